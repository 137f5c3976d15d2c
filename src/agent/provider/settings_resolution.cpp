/*
 * Turns the AI settings of a request into the values one turn uses, or into the first error met.
 * resolve_request_provider_config fills in the API kind, search, model options and defaults, and
 * leaves base URL, key and model to resolve_provider_mode. That function reads them from the
 * settings for the modes "local" and "user_key", and from environment variables for "default".
 */
#include "agent/provider/settings_resolution.h"

#include <cstdlib>

#include "base/encoding/utf8.h"
#include "base/unicode.h"
#include "platform/withheld_env.h"

namespace brackwen::provider {

namespace {

// Used for each of the three variables, so the message does not tell which one is absent.
constexpr const char* kDefaultNotConfigured = "Default AI service is not configured on this machine";

}  // namespace

// Absent and blank give the same error. A present value comes back trimmed: " x " becomes "x".
Result<std::string> require_trimmed_setting(const std::optional<std::string>& value, const char* message) {
    if (value) {
        const auto t = trim_white_space(*value);
        if (!t.empty()) return std::string(t);
    }
    return make_error(message);
}

std::optional<std::string> default_service_variable(const char* name) {
    // The desktop program keeps the key in memory only (its children must not
    // inherit it): read it from there.
    auto value = platform::environment_value(name);
    // Text that is not valid UTF-8 is treated as if the variable were not set.
    if (!value || !utf8::is_valid(*value)) return std::nullopt;
    return value;
}

Result<ProviderTarget> resolve_provider_mode(const protocol::AiProviderConfig& config) {
    ProviderTarget t;
    // Both modes need a base URL and a model and differ in the key alone. The order of the checks
    // decides which message is shown when several settings are missing.
    if (config.mode == "local" || config.mode == "user_key") {
        auto base = require_trimmed_setting(config.base_url, "Base URL is required");
        if (!base) return std::move(base).error();
        t.base_url = std::move(*base);
        if (config.mode == "user_key") {
            auto key = require_trimmed_setting(config.api_key, "API key is required");
            if (!key) return std::move(key).error();
            t.api_key = std::move(*key);
        } else if (config.api_key) {
            // In "local" mode the key is optional: a blank one leaves api_key unset instead of
            // storing an empty string.
            const auto key = trim_white_space(*config.api_key);
            if (!key.empty()) t.api_key = std::string(key);
        }
        auto model = require_trimmed_setting(config.model, "Model is required");
        if (!model) return std::move(model).error();
        t.model = std::move(*model);
        return t;
    }
    if (config.mode == "default") {
        // These values are used exactly as found, without the trimming of the other modes. All
        // three must be set, the key included.
        auto base = default_service_variable("BRACKWEN_AI_BASE_URL");
        if (!base) return make_error(kDefaultNotConfigured);
        auto model = default_service_variable("BRACKWEN_AI_MODEL");
        if (!model) return make_error(kDefaultNotConfigured);
        auto key = default_service_variable("BRACKWEN_AI_API_KEY");
        if (!key) return make_error(kDefaultNotConfigured);
        t.base_url = std::move(*base);
        t.model = std::move(*model);
        t.api_key = std::move(*key);
        return t;
    }
    // Mode names are compared exactly, so an empty name or one in other letter case ends here.
    return make_error("Unknown provider mode. Check AI settings.");
}

Result<ResolvedProviderConfig> resolve_request_provider_config(const protocol::AiProviderConfig& config) {
    ResolvedProviderConfig r;
    r.api_kind = protocol::select_provider_api_kind(config);
    const auto* provider = protocol::find_selected_provider_config(config);
    const auto* model_entry = protocol::find_selected_model_config(config);
    // Web search stays on unless the selected provider explicitly says false; a missing provider
    // or an unset switch both mean true. Thinking below follows the same rule for the model entry.
    r.provider_web_search = provider && provider->web_search ? *provider->web_search : true;
    // Checked before the mode, so a broker error is the one returned when both are wrong, even for
    // a turn that makes no search.
    auto broker = core::normalize_web_search_broker_config(config.web_search_broker);
    if (!broker) return std::move(broker).error();
    r.web_search_broker = std::move(*broker);
    if (provider) r.provider_id = provider->id;
    if (model_entry) r.model_id = model_entry->id;
    r.thinking = model_entry && model_entry->thinking ? *model_entry->thinking : true;
    // A limit of 0 counts as not set and becomes 4096; any other value is taken over without a
    // bound.
    r.max_output_tokens = model_entry && model_entry->max_output_tokens && *model_entry->max_output_tokens != 0
                              ? *model_entry->max_output_tokens
                              : 4096;
    // A blank effort leaves the struct's default, "medium", in place; other text is trimmed but
    // not checked against a list.
    if (config.reasoning_effort) {
        const auto effort = trim_white_space(*config.reasoning_effort);
        if (!effort.empty()) r.reasoning_effort = std::string(effort);
    }
    auto target = resolve_provider_mode(config);
    if (!target) return std::move(target).error();
    r.base_url = std::move(target->base_url);
    r.api_key = std::move(target->api_key);
    r.model = std::move(target->model);
    return r;
}

}  // namespace brackwen::provider
