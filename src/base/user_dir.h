#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.h"

namespace brackwen {

inline constexpr std::string_view kUserDirectoryUnresolved =
    "Unable to resolve Brackwen user directory: BRACKWEN_HOME, USERPROFILE or HOME is not set";

// The user directory, resolved from the environment on every call (no cache):
// BRACKWEN_HOME as it stands, else USERPROFILE/.brackwen, else HOME/.brackwen;
// a variable set to an empty value counts as unset. Fails with
// kUserDirectoryUnresolved.
Result<std::filesystem::path> resolve_user_directory();

// Fixed places inside a user directory `home`.
namespace user_paths {
std::filesystem::path config_dir(const std::filesystem::path& home);
std::filesystem::path providers_file(const std::filesystem::path& home);     // config/providers.json
std::filesystem::path user_profile_file(const std::filesystem::path& home);  // config/user_profile.json
std::filesystem::path plugins_file(const std::filesystem::path& home);       // config/plugins.json
std::filesystem::path mcp_servers_file(const std::filesystem::path& home);   // config/mcp_servers.json
std::filesystem::path rules_dir(const std::filesystem::path& home);          // rules
std::filesystem::path global_rules_file(const std::filesystem::path& home);  // rules/global_rules.md
std::filesystem::path skills_dir(const std::filesystem::path& home);         // skills
std::filesystem::path extensions_dir(const std::filesystem::path& home);     // extensions
std::filesystem::path agents_dir(const std::filesystem::path& home);         // agents
std::filesystem::path capabilities_dir(const std::filesystem::path& home);   // capabilities
std::filesystem::path tool_transports_file(
    const std::filesystem::path& home);                                   // capabilities/tool-transports.json
std::filesystem::path sessions_dir(const std::filesystem::path& home);    // sessions
std::filesystem::path logs_dir(const std::filesystem::path& home);        // logs
std::filesystem::path debug_log_file(const std::filesystem::path& home);  // logs/debug.log
std::filesystem::path session_logs_dir(const std::filesystem::path& home);  // logs/sessions
}  // namespace user_paths

// Creates every missing folder of `dir` (parents first) with mode 0700, as
// new folders in the user directory are private. Existing folders are left
// as they are. The failure message is the cause only, for example
// "Not a directory (os error 20)", so each caller can put its own prefix.
Status create_private_directories(const std::filesystem::path& dir);

// The desktop program's legacy configuration folder, which may hold a
// models.json to migrate: $XDG_CONFIG_HOME/com.brackwen.app when that variable
// is an absolute path, else $HOME/.config/com.brackwen.app; none without HOME.
std::optional<std::filesystem::path> legacy_app_config_directory();

}  // namespace brackwen
