#pragma once

// A plugin's skills and rules, copied into the user's `skills` and `rules`
// folders under names that mark them as the plugin's ("plugin.<id>__<skill>",
// "plugin.<id>__<rule>.md"), removed again when it is disabled or
// uninstalled. Every pass that changes those folders holds an flock on
// `config/.plugin-assets.lock`, so two programs never copy at once.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/extension_registry/manifest/manifest.h"
#include "core/extension_registry/plugin_list_item.h"

namespace brackwen::core::plugins {

// The canonical path of a skill folder or rule file (`kind` "skill" or
// "rule"), which must lie inside the canonical plugin folder.
Result<std::filesystem::path> resolve_plugin_asset_path(const std::filesystem::path& plugin_folder,
                                                        std::string_view asset_path, std::string_view kind);

// Checks every skill (a folder with SKILL.md, at most 512 entries and 8 MiB,
// no links, only files and folders) and every rule (a regular file of at
// most 1 MiB). Changes nothing.
Status inspect_plugin_assets(const std::filesystem::path& plugin_folder,
                             const manifest::ExtensionManifest& manifest);

// Removes the plugin's owned assets, then copies them afresh when enabled.
Status activate_plugin_assets(const std::filesystem::path& plugin_folder,
                              const manifest::ExtensionManifest& manifest, bool enabled);

// Removes the owned assets of one plugin id.
Status remove_plugin_assets(std::string_view plugin_id);

// The first successful call of a process run activates or removes the
// assets of every valid item; later calls return at once. The first pass
// also deletes skill staging folders a crash left behind.
Status reconcile_plugin_assets(const std::vector<PluginListItem>& items);

// Runs `hook` inside every later reconciliation pass, after the pass took
// both locks and before it copies anything; an empty hook removes it. Tests
// throw from it to see an escaped exception poison the lock.
void set_plugin_asset_pass_hook_for_tests(std::function<void()> hook);

// Forgets that this process reconciled, and that the lock was poisoned
// (tests and benchmarks only).
void reset_plugin_asset_reconciliation_for_tests();

}  // namespace brackwen::core::plugins
