#pragma once

// The installed plugins: the list rebuilt from both plugin roots on every
// request, the state file of disabled ids, installation from a folder or a
// ZIP package with a swap through a backup, removal, and the plugin Agent
// tools the agent declares to the model.

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/plugin_manager/plugin_list_json.h"
#include "protocol/plugin_items.h"

namespace brackwen::core::plugins {

// ---- roots and the list -----------------------------------------------------

struct PluginRoots {
    std::optional<std::filesystem::path> bundled;  // `extensions` beside the program file
    std::filesystem::path user;                    // `extensions` in the user directory
};

// The roots of this process; fails only when the user directory cannot be
// resolved.
Result<PluginRoots> plugin_roots();

// Replaces where the roots come from (tests); returns the previous source.
using PluginRootsSource = std::function<Result<PluginRoots>()>;
PluginRootsSource set_plugin_roots_source(PluginRootsSource source);

// The built-in root of the running program, when it exists as a folder.
std::optional<std::filesystem::path> bundled_plugin_root();

// The items of one root in walk order.
Result<std::vector<PluginListItem>> scan_plugin_directory(const std::filesystem::path& root, std::string_view source,
                                                          const std::set<std::string>& disabled);

// The container's icon when it lies inside the plugin folder, is a regular
// file of at most 256 KiB and its leading bytes fit its extension (PNG,
// WebP, or SVG passing `check_svg_icon`); nothing otherwise.
std::optional<PluginIcon> plugin_icon(const std::filesystem::path& plugin_folder,
                                      const manifest::ActivityBarContribution& container);

// Appends the icon's data URL as a JSON string, the file read and checked
// again now; false, with nothing appended, when it no longer passes.
bool append_icon_data_url_json(std::string& out, const PluginIcon& icon);
// The same data URL as plain text.
std::optional<std::string> plugin_icon_data_url(const PluginIcon& icon);

bool check_svg_icon(std::string_view bytes);

// Both roots scanned, duplicates marked, sorted (user first, then the
// lower-cased name, then the id) and the assets reconciled.
Result<std::vector<PluginListItem>> list_plugins();

// ---- state ------------------------------------------------------------------

Result<std::filesystem::path> plugin_state_path();
Result<std::set<std::string>> load_plugin_state(const std::filesystem::path& path);
Status write_plugin_state(const std::filesystem::path& path, const std::set<std::string>& disabled);
// The written form of the state file.
std::string plugin_state_text(const std::set<std::string>& disabled);

Result<std::vector<PluginListItem>> set_plugin_enabled(std::string_view plugin_id, bool enabled);

// ---- installation -----------------------------------------------------------

struct ExpectedPluginIdentity {
    std::string id;
    std::string version;
};

struct InstalledPlugin {
    std::filesystem::path folder;
    manifest::ExtensionManifest manifest;
};

Result<InstalledPlugin> install_plugin_from_source(const std::filesystem::path& source,
                                                   const std::filesystem::path& user_root,
                                                   const std::optional<ExpectedPluginIdentity>& expected);

Status swap_installed_plugin(const std::filesystem::path& staged, const std::filesystem::path& target,
                             const std::filesystem::path& user_root, std::string_view stamp);

// A ZIP entry name as normal components below the payload folder ("/" and
// "\\" separate; a root, drive or UNC prefix dropped; ".." pops); nothing
// when it climbs past the top or holds a NUL.
std::optional<std::string> enclosed_entry_name(std::string_view raw);

Result<std::vector<PluginListItem>> install_plugin(std::string_view source_path);
Result<std::vector<PluginListItem>> install_downloaded_plugin_package(const std::filesystem::path& package,
                                                                      std::string_view expected_id,
                                                                      std::string_view expected_version);
Result<std::vector<PluginListItem>> uninstall_plugin(std::string_view plugin_id);

// ---- Agent tools --------------------------------------------------------------

// "plugin_" + the slug of "pluginId_toolId" (at most 40 characters) + "_" +
// its FNV-1a-64 in 16 hex digits.
std::string plugin_agent_tool_name(std::string_view plugin_id, std::string_view tool_id);

// The schema offered to the model: an object schema with `properties` and
// `additionalProperties` false.
manifest::Json normalize_plugin_tool_schema(const std::optional<manifest::Json>& schema);

// The tools of the usable items, sorted by name; a repeated name fails.
Result<std::vector<protocol::PluginAgentTool>> plugin_agent_tools_of(const std::vector<PluginListItem>& items);
Result<std::vector<protocol::PluginAgentTool>> collect_plugin_agent_tools();

}  // namespace brackwen::core::plugins
