#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

typedef void CURL;
struct curl_slist;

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

// One header, checked before it is handed to libcurl.
struct HttpHeader {
    std::string name;
    std::string value;
};

// Refuses a header value holding a carriage return, line feed or NUL, which
// libcurl would send as it stands. The message names the header and the
// problem, never the value.
Status check_header_values(const std::vector<HttpHeader>& headers);

// An owned libcurl header list built from checked headers.
class CurlHeaderList {
  public:
    CurlHeaderList() = default;
    explicit CurlHeaderList(const std::vector<HttpHeader>& headers);
    ~CurlHeaderList();
    CurlHeaderList(const CurlHeaderList&) = delete;
    CurlHeaderList& operator=(const CurlHeaderList&) = delete;
    curl_slist* get() const { return list_; }
    // Appends a line as libcurl takes it ("Expect:" removes a default header).
    void append_raw(const std::string& line);

  private:
    curl_slist* list_ = nullptr;
};

// Initialises libcurl once for the process.
void ensure_curl_initialized();

// Applies the settings every provider request shares: no signals, no
// redirects, no verbose output, the connect behaviour of the platform, and
// an extra trusted CA file when one is given (added to the system store).
Status apply_common_curl_options(CURL* easy, const std::string& extra_ca_file);

// "Provider response exceeded 64 MiB and was not read to the end".
std::string body_cap_message(std::uint64_t cap_bytes);

// The HTTP client's error text: the error buffer, else libcurl's words.
std::string curl_error_text(int code, const char* error_buffer);

}  // namespace brackwen::provider
