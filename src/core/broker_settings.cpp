/*
 * Turns the optional web search broker settings into a checked form with a ready search address,
 * or into the message of the first fault found. Normalisation trims each text, reads the fallback
 * mode and the login hint, and returns early while the broker is off or has no address. Otherwise
 * it cuts the address into scheme, authority and path, checks each, and puts them back together
 * with the search path. The authority and port checks keep no state and can be called alone.
 */
#include "core/broker_settings.h"

#include "base/unicode.h"

namespace brackwen::core {

namespace {

std::optional<std::string> trimmed_or_absent(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    const auto t = trim_white_space(*value);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

}  // namespace

bool is_valid_port_number(std::string_view port) {
    if (!port.empty() && port.front() == '+') port.remove_prefix(1);
    if (port.empty()) return false;
    unsigned long value = 0;
    for (const char c : port) {
        if (c < '0' || c > '9') return false;
        // The range test after each digit keeps the value at 65535 or less before the next one, so
        // a long run of digits cannot overflow. For "65536" the value goes from 6553 to 65536 and
        // is refused; leading zeros are accepted.
        value = value * 10 + static_cast<unsigned long>(c - '0');
        if (value > 65535) return false;
    }
    return true;
}

Status validate_broker_authority(std::string_view authority) {
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return make_error("IPv6 host must be enclosed in brackets");
        if (close + 1 < authority.size() && authority[close + 1] == ':') {
            // The colon at close + 1 exists, so close + 2 is at most the size and substr cannot
            // throw. A colon with nothing after it gives an empty port, which is refused.
            if (!is_valid_port_number(authority.substr(close + 2))) return make_error("Port is invalid");
        }
        return {};
    }
    const auto colon = authority.find(':');
    if (colon == std::string_view::npos) return {};
    // With two or more colons and no brackets, the port could not be told from the last group of
    // an IPv6 address.
    if (authority.find(':', colon + 1) != std::string_view::npos) {
        return make_error("IPv6 host must be enclosed in brackets");
    }
    const auto host = authority.substr(0, colon);
    const auto port = authority.substr(colon + 1);
    if (host.empty() || port.empty()) return make_error("Host or port is invalid");
    if (!is_valid_port_number(port)) return make_error("Port is invalid");
    return {};
}

std::string web_search_broker_search_url(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    // An empty path gives "/search", "/v1/" gives "/v1/search", and "/v1/search/" only loses its
    // slash. The slash in the tested suffix makes "/research" count as a different segment, giving
    // "/research/search".
    if (path.ends_with("/search")) return std::string(path);
    return std::string(path) + "/search";
}

Result<NormalizedWebSearchBrokerConfig> normalize_web_search_broker_config(
    const std::optional<protocol::AiWebSearchBrokerConfig>& config) {
    NormalizedWebSearchBrokerConfig out;
    if (!config) return out;
    // Read before the enabled test, so an unknown mode fails even for a broker that is off. An
    // absent or blank mode keeps the default of the result type.
    if (const auto mode = trimmed_or_absent(config->fallback_mode)) {
        if (*mode == "never") {
            out.fallback_mode = WebSearchBrokerFallbackMode::Never;
        } else if (*mode == "whenProviderSearchUnavailable") {
            out.fallback_mode = WebSearchBrokerFallbackMode::WhenProviderSearchUnavailable;
        } else if (*mode == "alwaysForWebSearchRequests") {
            out.fallback_mode = WebSearchBrokerFallbackMode::AlwaysForWebSearchRequests;
        } else {
            return make_error("webSearchBroker.fallbackMode is invalid");
        }
    }
    // Set ahead of the early returns, so a broker that is off or lacks an address can still report
    // that a login is needed. A broker that passes every check clears it at the end.
    out.login_required = config->disabled_reason &&
                         trim_white_space(*config->disabled_reason) == "remoteAgentLoginRequired";
    if (!config->enabled.value_or(false)) return out;

    // An enabled broker without an address is a broker not yet set up, not a
    // fault: the settings page writes exactly that by default and its own
    // requests send the broker switched off, so both programs read it as off.
    // An address that is there is checked in full.
    const auto base = trimmed_or_absent(config->base_url);
    if (!base) return out;
    std::string_view s = *base;
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    if (s.find_first_of("?#") != std::string_view::npos) {
        return make_error("webSearchBroker.baseUrl cannot contain query or fragment");
    }
    const auto sep = s.find("://");
    if (sep == std::string_view::npos) return make_error("webSearchBroker.baseUrl must include http:// or https://");
    const auto scheme = s.substr(0, sep);
    if (scheme != "http" && scheme != "https") return make_error("webSearchBroker.baseUrl must use http or https");
    const auto rest = s.substr(sep + 3);
    const auto slash = rest.find('/');
    // Without a slash the position is npos, and substr then takes all of the rest as authority.
    const auto authority = rest.substr(0, slash);
    const auto path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (authority.empty()) return make_error("webSearchBroker.baseUrl host is required");
    if (authority.find('@') != std::string_view::npos) {
        return make_error("webSearchBroker.baseUrl cannot contain embedded credentials");
    }
    if (auto st = validate_broker_authority(authority); !st) return std::move(st).error();

    out.search_url = std::string(scheme) + "://" + std::string(authority) + web_search_broker_search_url(path);
    out.token = trimmed_or_absent(config->token);
    out.account_username = trimmed_or_absent(config->account_username);
    out.account_device_id = trimmed_or_absent(config->account_device_id);
    out.account_device_trust_token = trimmed_or_absent(config->account_device_trust_token);
    out.enabled = true;
    out.login_required = false;
    return out;
}

}  // namespace brackwen::core
