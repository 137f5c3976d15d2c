/*
 * Works out where the user directory is, names the fixed files and folders inside it, and creates
 * folders readable by their owner alone. The path helpers only join names onto the `home` they are
 * given: they touch neither the disk nor the environment, so a path they return may not exist yet.
 * Nothing is cached between calls, and a caller who needs a consistent set of paths resolves
 * `home` once and passes it along.
 */
#include "base/user_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "base/os_error.h"

namespace brackwen {

namespace fs = std::filesystem;

namespace {

const char* non_empty_env(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

}  // namespace

Result<fs::path> resolve_user_directory() {
    // BRACKWEN_HOME names the directory itself, so nothing is appended: with /data/bw the
    // providers file is /data/bw/config/providers.json, while HOME=/data/bw puts it under
    // /data/bw/.brackwen.
    if (const char* home = non_empty_env("BRACKWEN_HOME")) return fs::path(home);
    if (const char* profile = non_empty_env("USERPROFILE")) return fs::path(profile) / ".brackwen";
    if (const char* home = non_empty_env("HOME")) return fs::path(home) / ".brackwen";
    return make_error(std::string(kUserDirectoryUnresolved));
}

namespace user_paths {
fs::path config_dir(const fs::path& home) {
    return home / "config";
}
fs::path providers_file(const fs::path& home) {
    return config_dir(home) / "providers.json";
}
fs::path user_profile_file(const fs::path& home) {
    return config_dir(home) / "user_profile.json";
}
fs::path plugins_file(const fs::path& home) {
    return config_dir(home) / "plugins.json";
}
fs::path mcp_servers_file(const fs::path& home) {
    return config_dir(home) / "mcp_servers.json";
}
fs::path rules_dir(const fs::path& home) {
    return home / "rules";
}
fs::path global_rules_file(const fs::path& home) {
    return rules_dir(home) / "global_rules.md";
}
fs::path skills_dir(const fs::path& home) {
    return home / "skills";
}
fs::path extensions_dir(const fs::path& home) {
    return home / "extensions";
}
fs::path agents_dir(const fs::path& home) {
    return home / "agents";
}
fs::path capabilities_dir(const fs::path& home) {
    return home / "capabilities";
}
fs::path tool_transports_file(const fs::path& home) {
    return capabilities_dir(home) / "tool-transports.json";
}
fs::path sessions_dir(const fs::path& home) {
    return home / "sessions";
}
fs::path logs_dir(const fs::path& home) {
    return home / "logs";
}
fs::path debug_log_file(const fs::path& home) {
    return logs_dir(home) / "debug.log";
}
fs::path session_logs_dir(const fs::path& home) {
    return logs_dir(home) / "sessions";
}
}  // namespace user_paths

Status create_private_directories(const fs::path& dir) {
    // An empty path ends the recursion for relative paths, whose topmost parent is empty.
    if (dir.empty()) return ok_status();
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return ok_status();
        return make_error(os_error_text(EEXIST));
    }
    const fs::path parent = dir.parent_path();
    // The root is its own parent, so the comparison stops endless recursion there. For /a/b/c with
    // only /a present, the calls climb to /a, then make /a/b and /a/b/c on the way back.
    if (!parent.empty() && parent != dir) BRACKWEN_TRY_STATUS(create_private_directories(parent));
    // EEXIST is let through because the entry may be a folder made meanwhile; the second stat
    // decides whether it really is one.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return make_error(last_os_error_text());
    // Another thread or process may have made it between the checks.
    if (::stat(dir.c_str(), &st) != 0) return make_error(last_os_error_text());
    if (!S_ISDIR(st.st_mode)) return make_error(os_error_text(EEXIST));
    return ok_status();
}

std::optional<fs::path> legacy_app_config_directory() {
    // A relative XDG_CONFIG_HOME is ignored and HOME is tried instead.
    if (const char* xdg = non_empty_env("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
        return fs::path(xdg) / "com.brackwen.app";
    }
    if (const char* home = non_empty_env("HOME")) return fs::path(home) / ".config" / "com.brackwen.app";
    return std::nullopt;
}

}  // namespace brackwen
