// The app scheme handler of the desktop host.
#include "app/scheme.h"

#include <webkit2/webkit2.h>

#include <string>

#include "app/page_settings.h"
#include "app/policy.h"
#include "app/startup_trace.h"

namespace brackwen::app {

namespace {

// Answers one request in two steps: first it settles on an asset from the bytes store,
// extra_assets or load_asset, then it sends that asset, or a 404 text, through one shared response
// path. The policy is fetched once at the top, so the header and the meta tag of the same response
// agree.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer sources_ptr) {
    const auto* sources = static_cast<const AppSchemeSources*>(sources_ptr);
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    const std::string policy = sources->policy ? sources->policy() : std::string(kContentSecurityPolicy);
    std::string path = app_asset_path(uri);
    std::optional<Asset> asset;
    bool no_store = false;
    // rfind with position 0 tests for a prefix. This branch comes first, so a bytes path never
    // reaches extra_assets or load_asset.
    if (path.rfind(kBytesPathPrefix, 0) == 0) {
        WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
        auto bytes = sources->bytes->take(std::string_view(path).substr(kBytesPathPrefix.size()), view);
        if (bytes) asset = Asset{std::move(*bytes), "application/octet-stream"};
        // Set even when take gave nothing, so the 404 for a used-up address is not cached either.
        no_store = true;
    } else if (!path.empty()) {
        startup_mark("request " + path);
        if (sources->extra_assets) asset = sources->extra_assets(path);
        if (!asset) asset = load_asset(path);
        if (asset && path == "/index.html") {
            asset->bytes = index_with_policy_meta(asset->bytes, policy);
            // The notification window's page never connects to the service.
            if (uri.find("brackwenWindow=") == std::string::npos) remember_shown_page_policy(policy);
        }
    }

    int status = 200;
    // Also reached with an empty path, when the URI is not an app address.
    if (!asset) {
        status = 404;
        asset = Asset{"Not found", "text/plain; charset=utf-8"};
    }
    // The GBytes borrows this string's buffer instead of copying it. The string therefore lives on
    // the heap and is deleted by the callback once the last reference to the GBytes goes, which
    // can be after this function returns. Only the bytes are moved out; content_type is still read
    // below.
    auto* holder = new std::string(std::move(asset->bytes));
    GBytes* body = g_bytes_new_with_free_func(
        holder->data(), holder->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, holder);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status),
                                          status == 200 ? "OK" : "Not Found");
    const std::string type(asset->content_type);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    // A bytes address loaded by a classic <script> must not run as one.
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    if (no_store) soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    // These drop only the local references; the stream keeps the body and the response keeps the
    // stream for as long as WebKit reads.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
}

}  // namespace

// The handler gets `sources` back as its data pointer and treats it as const, so the cast allows
// no writes. No destroy callback is given: ownership stays with the caller.
void register_app_scheme(WebKitWebContext* context, const AppSchemeSources* sources) {
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme.data());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme.data());
    webkit_web_context_register_uri_scheme(context, kAppScheme.data(), &on_scheme_request,
                                           const_cast<AppSchemeSources*>(sources), nullptr);
}

}  // namespace brackwen::app
