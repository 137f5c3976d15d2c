#pragma once

#include <string>
#include <vector>

#include "base/result.h"

typedef void CURL;
struct curl_slist;

// The libcurl set-up every outbound HTTP client shares: the AI provider's
// exchange and the bounded fetch.
namespace brackwen::http {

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

// Applies the settings every request shares: no signals, no redirects
// followed by libcurl, no verbose output, http and https only, and an extra
// trusted CA file when one is given (added to the system store).
Status apply_common_curl_options(CURL* easy, const std::string& extra_ca_file);

// The HTTP client's error text: the error buffer, else libcurl's words.
std::string curl_error_text(int code, const char* error_buffer);

}  // namespace brackwen::http
