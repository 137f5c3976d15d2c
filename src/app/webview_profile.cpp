#include "app/webview_profile.h"

#include <glib.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "base/user_dir.h"

namespace brackwen::app {
namespace {

// Where older versions kept the web view's data, shared by every user directory.
std::filesystem::path shared_webview_folder(const char* base) {
    return std::filesystem::path(base) / "com.brackwen.app" / "webview";
}

// The default user directory takes a copy of the data older versions kept in
// the shared folder, once: when it has no web view data yet. A user directory
// named by BRACKWEN_HOME starts afresh, as it never had data of its own. The
// shared folder stays as it was, for an older version.
void adopt_shared_webview_data(const std::filesystem::path& target, const WarnLine& warn) {
    namespace fs = std::filesystem;
    const char* named = g_getenv("BRACKWEN_HOME");
    if (named && *named) return;
    const fs::path shared = shared_webview_folder(g_get_user_data_dir());
    std::error_code ec;
    if (fs::symlink_status(target, ec).type() != fs::file_type::not_found) return;
    if (!fs::is_directory(fs::symlink_status(shared, ec))) return;
    // Copied beside the target first: a copy cut short is never taken for the data.
    const fs::path partial = target.parent_path() / ("data.partial-" + std::to_string(getpid()));
    fs::remove_all(partial, ec);
    fs::copy(shared, partial, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (!ec) fs::rename(partial, target, ec);
    if (ec) {
        warn("Unable to copy the web view data of " + shared.string() + ": " + ec.message());
        std::error_code ignored;
        fs::remove_all(partial, ignored);
    }
}

}  // namespace

std::pair<std::string, std::string> webview_folders(const WarnLine& warn) {
    auto home = resolve_user_directory();
    if (!home) {
        return {shared_webview_folder(g_get_user_data_dir()).string(),
                shared_webview_folder(g_get_user_cache_dir()).string()};
    }
    const std::filesystem::path base = *home / "webview";
    if (auto made = create_private_directories(base); !made) {
        warn("Unable to create " + base.string() + ": " + made.message());
    } else {
        adopt_shared_webview_data(base / "data", warn);
    }
    return {(base / "data").string(), (base / "cache").string()};
}

}  // namespace brackwen::app
