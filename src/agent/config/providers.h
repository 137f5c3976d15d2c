#pragma once

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace brackwen::config {

// The six text settings the backend reads from providers.json.
struct ProviderSettings {
    std::string mode = "default";
    std::string base_url = "http://127.0.0.1:11434/v1";
    std::string api_key;
    std::string model = "glm-5.2";
    std::string reasoning_effort = "medium";
    std::string file_access_mode = "workspaceLimited";
};

// The reply of ai_read_models_config and ai_write_models_config.
struct ModelsConfigSnapshot {
    std::string path;        // providers.json as text
    std::string rules_path;  // the rules folder as text
    std::string contents;    // the file text
    ProviderSettings settings;
};

// {"mode", "baseUrl", "apiKey", "model", "reasoningEffort", "fileAccessMode"} in that order.
nlohmann::ordered_json to_json(const ProviderSettings& settings);
// {"path", "rulesPath", "contents", "settings"} in that order.
nlohmann::ordered_json to_json(const ModelsConfigSnapshot& snapshot);

// config/providers.json of the user directory resolved now.
Result<std::filesystem::path> providers_file_path();

// The text written when providers.json is missing: two-space indented, members
// in their fixed order (not sorted), ending in "}\n". Endpoint and key are the
// deployment's values (the key is empty unless the build sets one).
std::string builtin_providers_json();

// "providers.json cannot be empty" for a blank text, else the parsed value or
// "providers.json is not valid JSON: " and the parser's description.
Result<nlohmann::json> parse_providers_json(std::string_view text);

// The settings of a parsed file, checked in order: object, then mode, baseUrl,
// apiKey, model, reasoningEffort, fileAccessMode. An unknown fileAccessMode
// silently reads as "workspaceLimited".
Result<ProviderSettings> read_provider_settings(const nlohmann::json& value);

// Checks the text as above and re-serialises it: two-space indentation, the
// members of every object sorted by bytes, a final "\n".
Result<std::string> format_providers_json(std::string_view text);

// Writes the text atomically with mode 0600, creating the missing folders.
// "Unable to create providers.json directory: …" / "Unable to write providers.json: …".
Status write_providers_file(const std::filesystem::path& path, std::string_view text);

// Makes sure providers.json exists (migrating models.json from the legacy
// folder when one is given and holds it, else writing the built-in text) and
// returns the snapshot of the file as read. The console program passes none.
Result<ModelsConfigSnapshot> bootstrap_providers_file(const std::optional<std::filesystem::path>& legacy_dir);

// The body of ai_write_models_config: format, write, and reply with the
// formatted text. Nothing is written when the text fails a check.
Result<ModelsConfigSnapshot> write_models_config(std::string_view contents);

}  // namespace brackwen::config
