/*
 * Loads, checks and stores the JSON file that holds the model providers, and extracts from it the
 * few text settings the backend needs. Text to be stored is parsed, its settings are validated,
 * and then the entire value is re-serialised and written atomically. Bootstrapping creates the
 * file first if needed, from a legacy file or from built-in text, and then reads it back. Both
 * public commands end in the same snapshot step, which parses the text again so that the settings
 * in a reply match its contents.
 */
#include "agent/config/providers.h"

#include <nlohmann/json.hpp>

#include "agent/config/build_defaults.h"
#include "base/atomic_file.h"
#include "base/file_io.h"
#include "base/json/json_text.h"
#include "base/path_text.h"
#include "base/unicode.h"
#include "base/user_dir.h"

namespace brackwen::config {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

// The ordered JSON type keeps insertion order, so the order of these assignments is the order of
// the output.
nlohmann::ordered_json to_json(const ProviderSettings& s) {
    ordered_json out = ordered_json::object();
    out["mode"] = s.mode;
    out["baseUrl"] = s.base_url;
    out["apiKey"] = s.api_key;
    out["model"] = s.model;
    out["reasoningEffort"] = s.reasoning_effort;
    out["fileAccessMode"] = s.file_access_mode;
    return out;
}

nlohmann::ordered_json to_json(const ModelsConfigSnapshot& s) {
    ordered_json out = ordered_json::object();
    out["path"] = s.path;
    out["rulesPath"] = s.rules_path;
    out["contents"] = s.contents;
    out["settings"] = to_json(s.settings);
    return out;
}

Result<fs::path> providers_file_path() {
    auto home = resolve_user_directory();
    if (!home) return std::move(home).error();
    return user_paths::providers_file(*home);
}

// The endpoint, key and model name appear twice, in the provider entry and at the root.
// `read_provider_settings` looks at the root copies, so a change to one place needs the same
// change in the other.
std::string builtin_providers_json() {
    const std::string base_url = kDefaultAiBaseUrl;
    const std::string api_key = kDefaultAiApiKey;
    ordered_json model = ordered_json::object();
    // This id and the provider's id below are repeated in the root's selected ids; change them
    // together or the selection points at nothing.
    model["id"] = "model-default";
    model["apiModel"] = "deepseek-v4-pro";
    model["displayName"] = "deepseek-v4-pro";
    model["thinking"] = true;
    model["thinkingLevel"] = "high";
    model["contextTokenLimit"] = 1000000;
    model["contextTokenLimitForMaxMode"] = 1000000;
    model["maxOutputTokens"] = 393216;
    model["supportsAgent"] = true;
    model["supportsImages"] = false;
    model["supportsCmdK"] = true;
    model["supportsFastApply"] = false;
    model["parameters"] = ordered_json{{"reasoning", ordered_json::array({"high", "max"})}};
    ordered_json provider = ordered_json::object();
    provider["id"] = "provider-default";
    provider["name"] = "DeepSeek";
    provider["type"] = "openai-chat";
    provider["baseUrl"] = base_url;
    provider["auth"] = api_key;
    provider["models"] = ordered_json::array({model});
    ordered_json root = ordered_json::object();
    root["$schemaVersion"] = 1;
    // The mode and reasoning effort must be values `read_provider_settings` accepts, since
    // bootstrapping runs this text through that check right after writing it.
    root["mode"] = "user_key";
    root["selectedProviderId"] = "provider-default";
    root["selectedModelId"] = "model-default";
    root["baseUrl"] = base_url;
    root["apiKey"] = api_key;
    root["model"] = "deepseek-v4-pro";
    root["reasoningEffort"] = "high";
    root["fileAccessMode"] = "workspaceLimited";
    root["providers"] = ordered_json::array({provider});
    return root.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

Result<json> parse_providers_json(std::string_view text) {
    // Blank text gets its own message here instead of the parser's description of a syntax error.
    if (trim_white_space(text).empty()) return make_error("providers.json cannot be empty");
    auto parsed = brackwen::json::parse_json_text(text);
    if (!parsed) return make_error("providers.json is not valid JSON: " + parsed.message());
    return parsed;
}

namespace {

// Absent or null: the default; a string as it is; anything else an error.
Status read_settings_string(const json& object, const char* name, std::string& out) {
    const auto it = object.find(name);
    // `out` stays untouched, so the default is whatever the initialisers of `ProviderSettings` put
    // there.
    if (it == object.end() || it->is_null()) return ok_status();
    if (!it->is_string()) {
        return make_error(std::string("providers.json field `") + name + "` must be a string");
    }
    // An empty string counts as a value. An empty `mode` or `reasoningEffort` then fails its
    // check, while an empty `apiKey` or `model` is accepted.
    out = it->get<std::string>();
    return ok_status();
}

}  // namespace

Result<ProviderSettings> read_provider_settings(const json& value) {
    if (!value.is_object()) return make_error("providers.json must contain a JSON object");
    ProviderSettings s;
    BRACKWEN_TRY_STATUS(read_settings_string(value, "mode", s.mode));
    // The check runs on the value after defaulting, so a file without `mode` passes as "default".
    if (s.mode != "default" && s.mode != "user_key" && s.mode != "local") {
        return make_error("providers.json field `mode` is invalid");
    }
    BRACKWEN_TRY_STATUS(read_settings_string(value, "baseUrl", s.base_url));
    BRACKWEN_TRY_STATUS(read_settings_string(value, "apiKey", s.api_key));
    BRACKWEN_TRY_STATUS(read_settings_string(value, "model", s.model));
    BRACKWEN_TRY_STATUS(read_settings_string(value, "reasoningEffort", s.reasoning_effort));
    const std::string& e = s.reasoning_effort;
    if (e != "low" && e != "medium" && e != "high" && e != "xhigh" && e != "max" && e != "minimal") {
        return make_error("providers.json field `reasoningEffort` is invalid");
    }
    BRACKWEN_TRY_STATUS(read_settings_string(value, "fileAccessMode", s.file_access_mode));
    const std::string& f = s.file_access_mode;
    // The fallback covers unknown strings; a number or an object in this field has already failed
    // as a non-string.
    if (f != "strictApproval" && f != "workspaceLimited" && f != "externalFullAccess") {
        s.file_access_mode = "workspaceLimited";
    }
    return s;
}

Result<std::string> format_providers_json(std::string_view text) {
    auto parsed = parse_providers_json(text);
    if (!parsed) return std::move(parsed).error();
    // The settings are read for their checks and then dropped. What gets formatted is the full
    // parsed value, so members the backend does not read, such as the provider list, survive a
    // save.
    auto settings = read_provider_settings(*parsed);
    if (!settings) return std::move(settings).error();
    return brackwen::json::format_json_pretty(*parsed);
}

Status write_providers_file(const fs::path& path, std::string_view text) {
    if (auto made = create_private_directories(path.parent_path()); !made) {
        return make_error("Unable to create providers.json directory: " + made.message());
    }
    AtomicWriteOptions options;
    options.mode = 0600;  // it holds API keys
    if (auto written = write_file_atomically(path, text, options); !written) {
        return make_error("Unable to write providers.json: " + written.message());
    }
    return ok_status();
}

namespace {

Result<ModelsConfigSnapshot> snapshot_of(const fs::path& home, const fs::path& file, std::string contents) {
    // Parsing has to come before `contents` is moved into the snapshot below. A file whose text
    // fails a check yields an error here and is not replaced by defaults.
    auto parsed = parse_providers_json(contents);
    if (!parsed) return std::move(parsed).error();
    auto settings = read_provider_settings(*parsed);
    if (!settings) return std::move(settings).error();
    ModelsConfigSnapshot snapshot;
    snapshot.path = path_to_text(file);
    snapshot.rules_path = path_to_text(user_paths::rules_dir(home));
    snapshot.contents = std::move(contents);
    snapshot.settings = std::move(*settings);
    return snapshot;
}

}  // namespace

Result<ModelsConfigSnapshot> bootstrap_providers_file(const std::optional<fs::path>& legacy_dir) {
    auto home = resolve_user_directory();
    if (!home) return std::move(home).error();
    const fs::path file = user_paths::providers_file(*home);

    // The legacy file counts only while providers.json is missing, so an existing file is not
    // overwritten by a migration. The legacy file itself stays where it is.
    if (!path_exists(file) && legacy_dir) {
        const fs::path legacy = *legacy_dir / "models.json";
        if (path_exists(legacy)) {
            auto text = read_utf8_file(legacy);
            // An unreadable or invalid legacy file ends the call, so the built-in text does not
            // silently take the place of settings the user already had.
            if (!text) return make_error("Unable to read legacy models.json: " + text.message());
            auto formatted = format_providers_json(*text);
            if (!formatted) return std::move(formatted).error();
            BRACKWEN_TRY_STATUS(write_providers_file(file, *formatted));
        }
    }
    // Existence is tested again because the migration above may just have created the file.
    if (!path_exists(file)) BRACKWEN_TRY_STATUS(write_providers_file(file, builtin_providers_json()));

    // Read back from disk in each case, so a file that was already there is returned in its own
    // formatting and not re-serialised.
    auto contents = read_utf8_file(file);
    if (!contents) return make_error("Unable to read providers.json: " + contents.message());
    return snapshot_of(*home, file, std::move(*contents));
}

Result<ModelsConfigSnapshot> write_models_config(std::string_view contents) {
    auto home = resolve_user_directory();
    if (!home) return std::move(home).error();
    const fs::path file = user_paths::providers_file(*home);
    auto formatted = format_providers_json(contents);
    if (!formatted) return std::move(formatted).error();
    BRACKWEN_TRY_STATUS(write_providers_file(file, *formatted));
    // The reply uses the text just written, without reading the file again.
    return snapshot_of(*home, file, std::move(*formatted));
}

}  // namespace brackwen::config
