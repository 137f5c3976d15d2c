#include "app/policy.h"

namespace brackwen::app {

std::string content_security_policy(std::string_view extra_connect) {
    std::string policy(kContentSecurityPolicy);
    if (!extra_connect.empty()) {
        const std::string key = "connect-src 'self'";
        const auto at = policy.find(key);
        policy.insert(at + key.size(), " " + std::string(extra_connect));
    }
    return policy;
}

bool is_app_uri(std::string_view uri) {
    const std::string prefix = std::string(kAppOrigin) + "/";
    return uri.substr(0, prefix.size()) == prefix;
}

std::string app_asset_path(std::string_view uri) {
    if (!is_app_uri(uri)) return {};
    std::string_view path = uri.substr(kAppOrigin.size());
    const auto cut = path.find_first_of("?#");
    if (cut != std::string_view::npos) path = path.substr(0, cut);
    if (path == "/") return "/index.html";
    return std::string(path);
}

std::string index_with_policy_meta(std::string_view html, std::string_view policy) {
    std::string out(html);
    const std::string meta =
        "<meta http-equiv=\"Content-Security-Policy\" content=\"" + std::string(policy) + "\" />";
    auto head = out.find("<head>");
    if (head == std::string::npos) {
        out.insert(0, meta);
    } else {
        out.insert(head + 6, meta);
    }
    return out;
}

}  // namespace brackwen::app
