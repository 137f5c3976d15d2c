/*
 * Redirects the plugin manager to two temporary folders while a PluginHome lives. Its constructor
 * sets `BRACKWEN_HOME`, installs a plugin roots source and resets asset reconciliation; its
 * destructor puts the earlier source back and resets again. Tests then write manifests below
 * bundled() or user(), call the manager and read the results with file_text. The roots source is
 * shared by the process, so objects that overlap must end in reverse order of creation.
 */
#pragma once

// A temporary user directory and built-in plugin root for the plugin tests,
// with helpers that write plugin folders and read back what the manager
// wrote.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "base/file_io.h"
#include "base/user_dir.h"
#include "core/plugin_assets/plugin_assets.h"
#include "core/plugin_manager/plugin_manager.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace brackwen::testing {

// Creates missing parent folders, and opens in binary mode with truncation so that tests can place
// exact bytes, such as a byte order mark or invalid UTF-8.
inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A failed read gives the text `<missing>`, so a comparison fails with a readable value and the
// result is not dereferenced.
inline std::string file_text(const std::filesystem::path& path) {
    auto bytes = read_file_bytes(path);
    return bytes ? *bytes : std::string("<missing>");
}

// The smallest valid manifest of `id`, with `extra` merged over it.
inline nlohmann::json plugin_manifest(const std::string& id, const nlohmann::json& extra = nlohmann::json::object()) {
    nlohmann::json m = {{"id", id}, {"name", id}, {"version", "1.0.0"}};
    // A JSON merge patch merges objects key by key, replaces arrays whole and removes a key whose
    // patch value is null.
    m.merge_patch(extra);
    return m;
}

class PluginHome {
  public:
    PluginHome() {
        env_.set("BRACKWEN_HOME", home_.str());
        std::filesystem::create_directories(bundled());
        // The lambda keeps `this` and works out both roots at each call.
        previous_ = core::plugins::set_plugin_roots_source([this]() -> Result<core::plugins::PluginRoots> {
            return core::plugins::PluginRoots{bundled(), user_paths::extensions_dir(home_.path())};
        });
        core::plugins::reset_plugin_asset_reconciliation_for_tests();
    }
    ~PluginHome() {
        core::plugins::set_plugin_roots_source(std::move(previous_));
        core::plugins::reset_plugin_asset_reconciliation_for_tests();
    }
    // A copy would leave the installed lambda pointing at the first object, and both destructors
    // would try to restore a source.
    PluginHome(const PluginHome&) = delete;
    PluginHome& operator=(const PluginHome&) = delete;

    std::filesystem::path home() const { return home_.path(); }
    std::filesystem::path bundled() const { return bundled_.path() / "extensions"; }
    std::filesystem::path user() const { return user_paths::extensions_dir(home_.path()); }
    std::filesystem::path state_file() const { return user_paths::plugins_file(home_.path()); }
    std::filesystem::path skills() const { return user_paths::skills_dir(home_.path()); }
    std::filesystem::path rules() const { return user_paths::rules_dir(home_.path()); }
    EnvGuard& env() { return env_; }

    // Writes `folder`/extension.json.
    static void put_manifest(const std::filesystem::path& folder, const nlohmann::json& manifest) {
        write_file(folder / "extension.json", manifest.dump(2));
    }

  private:
    // Members are destroyed in reverse order, so `env_` goes before the folder that its variable
    // names.
    TempDir home_{"brackwen-plugins-home"};
    TempDir bundled_{"brackwen-plugins-bundled"};
    EnvGuard env_;
    core::plugins::PluginRootsSource previous_;
};

}  // namespace brackwen::testing
