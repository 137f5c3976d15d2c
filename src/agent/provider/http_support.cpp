/*
 * Sorts libcurl result codes into the failure classes that decide on retries and user texts, and
 * words the message for a body over its size limit.
 */
#include "agent/provider/http_support.h"

#include <curl/curl.h>

namespace brackwen::provider {

// The first switch holds codes that mean the same at any time. The rest depend on whether the
// response head had come: CURLE_RECV_ERROR is Request before it, which the exchange may retry, and
// Interrupted after it. Codes not listed become Other.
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

std::string body_cap_message(std::uint64_t cap_bytes) {
    std::string size;
    // Whole mebibytes are shown as such: 67108864 gives "64 MiB", while 1500000 gives "1500000
    // bytes".
    if (cap_bytes % (1024 * 1024) == 0) {
        size = std::to_string(cap_bytes / (1024 * 1024)) + " MiB";
    } else {
        size = std::to_string(cap_bytes) + " bytes";
    }
    return "Provider response exceeded " + size + " and was not read to the end";
}

}  // namespace brackwen::provider
