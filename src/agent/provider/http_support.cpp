#include "agent/provider/http_support.h"

#include <curl/curl.h>

#include <fstream>
#include <iterator>
#include <mutex>

namespace brackwen::provider {

HttpFailureClass classify_curl_code(int code, bool head_received) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return HttpFailureClass::TimedOut;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
        case CURLE_BAD_FUNCTION_ARGUMENT:
            return HttpFailureClass::RefusedToBuild;
        case CURLE_TOO_MANY_REDIRECTS:
            return HttpFailureClass::Redirect;
        default:
            break;
    }
    if (!head_received) {
        switch (code) {
            case CURLE_COULDNT_RESOLVE_PROXY:
            case CURLE_COULDNT_RESOLVE_HOST:
            case CURLE_COULDNT_CONNECT:
            case CURLE_SSL_CONNECT_ERROR:
            case CURLE_PEER_FAILED_VERIFICATION:
            case CURLE_SSL_CACERT_BADFILE:
            case CURLE_SSL_CLIENTCERT:
            case CURLE_PROXY:
                return HttpFailureClass::Connection;
            case CURLE_WEIRD_SERVER_REPLY:
            case CURLE_HTTP2:
            case CURLE_GOT_NOTHING:
            case CURLE_SEND_ERROR:
            case CURLE_RECV_ERROR:
            case CURLE_HTTP2_STREAM:
                return HttpFailureClass::Request;
            default:
                return HttpFailureClass::Other;
        }
    }
    switch (code) {
        case CURLE_BAD_CONTENT_ENCODING:
            return HttpFailureClass::Decoding;
        case CURLE_HTTP2:
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_HTTP2_STREAM:
            return HttpFailureClass::Interrupted;
        default:
            return HttpFailureClass::Other;
    }
}

Status check_header_values(const std::vector<HttpHeader>& headers) {
    for (const auto& h : headers) {
        for (const char c : h.value) {
            if (c == '\r' || c == '\n' || c == '\0') {
                const char* what = c == '\0'   ? "a NUL character"
                                   : c == '\r' ? "a carriage return"
                                               : "a line feed";
                return make_error("invalid value of the " + h.name + " header: it contains " + what);
            }
        }
    }
    return {};
}

CurlHeaderList::CurlHeaderList(const std::vector<HttpHeader>& headers) {
    for (const auto& h : headers) {
        // "Name;" sends a header with an empty value; "Name:" would remove it.
        const std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
        list_ = curl_slist_append(list_, line.c_str());
    }
}

void CurlHeaderList::append_raw(const std::string& line) {
    list_ = curl_slist_append(list_, line.c_str());
}

CurlHeaderList::~CurlHeaderList() {
    curl_slist_free_all(list_);
}

void ensure_curl_initialized() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

// The system store followed by the extra CA file, read once per path.
Result<std::string> ca_bundle_with(const std::string& extra) {
    static std::mutex mutex;
    static std::string cached_path;
    static std::string cached;
    std::lock_guard lock(mutex);
    if (cached_path == extra && !cached.empty()) return cached;
    std::string bundle;
    if (std::ifstream sys("/etc/ssl/certs/ca-certificates.crt", std::ios::binary); sys) {
        bundle.assign(std::istreambuf_iterator<char>(sys), {});
    }
    std::ifstream in(extra, std::ios::binary);
    if (!in) return make_error("cannot read the CA file " + extra);
    bundle += "\n";
    bundle.append(std::istreambuf_iterator<char>(in), {});
    cached_path = extra;
    cached = bundle;
    return bundle;
}

}  // namespace

Status apply_common_curl_options(CURL* easy, const std::string& extra_ca_file) {
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L);
    // Headers of a proxy's CONNECT answer are not the provider's head.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    if (!extra_ca_file.empty()) {
        auto bundle = ca_bundle_with(extra_ca_file);
        if (!bundle) return std::move(bundle).error();
        curl_blob blob{bundle->data(), bundle->size(), CURL_BLOB_COPY};
        curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    }
    return {};
}

std::string body_cap_message(std::uint64_t cap_bytes) {
    std::string size;
    if (cap_bytes % (1024 * 1024) == 0) {
        size = std::to_string(cap_bytes / (1024 * 1024)) + " MiB";
    } else {
        size = std::to_string(cap_bytes) + " bytes";
    }
    return "Provider response exceeded " + size + " and was not read to the end";
}

std::string curl_error_text(int code, const char* error_buffer) {
    if (error_buffer && error_buffer[0]) return error_buffer;
    return curl_easy_strerror(static_cast<CURLcode>(code));
}

}  // namespace brackwen::provider
