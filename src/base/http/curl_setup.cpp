/*
 * Prepares what a libcurl request needs before it runs: checked header values, an owned header
 * list, one global initialisation and the shared options. Callers run check_header_values first
 * and then build a CurlHeaderList, which does no checking of its own. apply_common_curl_options
 * changes only the handle it is given, apart from the process-wide cache of CA text behind
 * ca_bundle_with.
 */
#include "base/http/curl_setup.h"

#include <curl/curl.h>

#include <fstream>
#include <iterator>
#include <mutex>

namespace brackwen::http {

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
        // The append copies the text, so the temporary line may go; it returns the list's head,
        // which is stored again each time.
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
    // call_once makes threads that arrive together wait until the one initialisation is done.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

// The system store followed by the extra CA file, read once per path.
Result<std::string> ca_bundle_with(const std::string& extra) {
    static std::mutex mutex;
    static std::string cached_path;
    static std::string cached;
    // The lock is held during the file reads too, so concurrent callers cannot mix one path with
    // another's text.
    std::lock_guard lock(mutex);
    // The key is the path alone: a file changed later is not read again while its path stays
    // cached. A different path replaces the single entry.
    if (cached_path == extra && !cached.empty()) return cached;
    std::string bundle;
    if (std::ifstream sys("/etc/ssl/certs/ca-certificates.crt", std::ios::binary); sys) {
        bundle.assign(std::istreambuf_iterator<char>(sys), {});
    }
    std::ifstream in(extra, std::ios::binary);
    if (!in) return make_error("cannot read the CA file " + extra);
    // Keeps the first line of the extra file from joining a last line that has no line end.
    bundle += "\n";
    bundle.append(std::istreambuf_iterator<char>(in), {});
    // Stored only after both reads, so a failed read leaves the old entry and is tried again next
    // time.
    cached_path = extra;
    cached = bundle;
    return bundle;
}

}  // namespace

Status apply_common_curl_options(CURL* easy, const std::string& extra_ca_file) {
    // Keeps libcurl from using signals for time-outs, which would affect the whole multi-threaded
    // process.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L);
    // Headers of a proxy's CONNECT answer are not the provider's head.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    if (!extra_ca_file.empty()) {
        auto bundle = ca_bundle_with(extra_ca_file);
        if (!bundle) return std::move(bundle).error();
        // libcurl must copy the bytes, because bundle is destroyed when this block ends, before
        // the transfer runs.
        curl_blob blob{bundle->data(), bundle->size(), CURL_BLOB_COPY};
        curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    }
    return {};
}

std::string curl_error_text(int code, const char* error_buffer) {
    if (error_buffer && error_buffer[0]) return error_buffer;
    return curl_easy_strerror(static_cast<CURLcode>(code));
}

}  // namespace brackwen::http
