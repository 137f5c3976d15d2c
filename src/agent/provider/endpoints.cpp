/*
 * Checks a base URL and derives from it the address of each provider call. The text is trimmed and
 * split into scheme, authority and path; the path loses a known endpoint ending, and the addresses
 * are built on what remains. Choosing by API kind then only picks one of them.
 */
#include "agent/provider/endpoints.h"

#include <vector>

#include "agent/provider/provider_text.h"
#include "core/broker_settings.h"

namespace brackwen::provider {

const std::string& ProviderEndpoints::endpoint_for(ProviderApiKind kind) const {
    switch (kind) {
        case ProviderApiKind::OpenAiResponses:
            return responses_url;
        case ProviderApiKind::AnthropicMessages:
            return messages_url;
        case ProviderApiKind::OpenAiChat:
            break;
    }
    return chat_completions_url;
}

Status validate_base_url_authority(std::string_view authority, std::string_view /*scheme*/) {
    return core::validate_broker_authority(authority);
}

std::string normalize_base_url_path(std::string_view path) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // The equal sign lets an empty path or one ending in a slash take a last pass, which adds no
    // piece.
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const auto end = slash == std::string_view::npos ? path.size() : slash;
        // Empty pieces are dropped, so "//a//b" becomes "/a/b".
        if (end > start) pieces.push_back(path.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    // Accepts a full endpoint address as input: "/v1/chat/completions" becomes "/v1". One ending
    // at most is removed.
    if (pieces.size() >= 2 && pieces[pieces.size() - 2] == "chat" && pieces.back() == "completions") {
        pieces.resize(pieces.size() - 2);
    } else if (!pieces.empty() && (pieces.back() == "messages" || pieces.back() == "responses")) {
        pieces.pop_back();
    }
    // Covers an empty path and one that was only an ending, such as "/messages".
    if (pieces.empty()) return "/v1";
    std::string out;
    for (const auto p : pieces) {
        out += '/';
        out += p;
    }
    return out;
}

Result<ProviderEndpoints> normalize_provider_base_url(std::string_view input) {
    std::string_view s = text::trim(input);
    while (!s.empty() && s.back() == '/')
        s.remove_suffix(1);
    if (s.find_first_of("?#") != std::string_view::npos) {
        return make_error("Base URL cannot contain query or fragment");
    }
    const auto sep = s.find("://");
    if (sep == std::string_view::npos) return make_error("Base URL must include http:// or https://");
    const auto scheme = s.substr(0, sep);
    // The comparison is exact, so "HTTPS" is refused.
    if (scheme != "http" && scheme != "https") return make_error("Base URL must use http or https");
    const auto rest = s.substr(sep + 3);
    const auto slash = rest.find('/');
    const auto authority = rest.substr(0, slash);
    const auto path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (authority.empty()) return make_error("Base URL host is required");
    if (authority.find('@') != std::string_view::npos) {
        return make_error("Base URL cannot contain embedded credentials");
    }
    if (auto st = validate_base_url_authority(authority, scheme); !st) return std::move(st).error();
    ProviderEndpoints e;
    e.base_url = std::string(scheme) + "://" + std::string(authority) + normalize_base_url_path(path);
    e.models_url = e.base_url + "/models";
    e.chat_completions_url = e.base_url + "/chat/completions";
    e.responses_url = e.base_url + "/responses";
    e.messages_url = e.base_url + "/messages";
    return e;
}

}  // namespace brackwen::provider
