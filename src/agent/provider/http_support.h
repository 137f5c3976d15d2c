#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/http/curl_setup.h"
#include "base/result.h"

namespace brackwen::provider {

// How a failed transfer is classed for retries and messages.
enum class HttpFailureClass {
    TimedOut,        // a connect, read or idle time-out
    Connection,      // name resolution, TCP connect, TLS, proxy tunnel
    Request,         // sending the request or waiting for the head
    RefusedToBuild,  // an invalid URL or header value; never retried
    Redirect,        // a redirect the client refused
    Decoding,        // the body could not be decoded
    Interrupted,     // the body stopped arriving
    Other,
};

// The class of a libcurl result, by whether a response head had arrived.
HttpFailureClass classify_curl_code(int code, bool head_received);

// The libcurl set-up shared with every other outbound client.
using http::check_header_values;
using http::CurlHeaderList;
using http::HttpHeader;
using http::apply_common_curl_options;
using http::curl_error_text;
using http::ensure_curl_initialized;

// "Provider response exceeded 64 MiB and was not read to the end".
std::string body_cap_message(std::uint64_t cap_bytes);

}  // namespace brackwen::provider
