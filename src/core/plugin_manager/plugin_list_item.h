#pragma once

// One installed plugin as every plugin operation speaks of it.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/extension_registry/manifest/manifest.h"

namespace brackwen::core::plugins {

struct PluginListItem {
    std::string id;
    std::string name;
    std::string version;
    std::optional<std::string> description;
    std::string source;  // "bundled" or "user"
    std::filesystem::path folder;  // as the scan produced it, not canonical
    std::string extension_path;    // `folder` as text
    bool enabled = false;
    bool can_toggle = false;
    bool can_uninstall = false;
    std::optional<std::string> validation_error;
    std::optional<manifest::ExtensionManifest> manifest;
    std::map<std::string, std::string> activity_bar_icons;  // container id to data URL
};

// The list as the interface receives it: an array of objects with the
// twelve keys in their fixed order, absent values written as null.
std::string plugin_list_json(const std::vector<PluginListItem>& items);

// The manifests of the enabled items, in list order, as a JSON array.
std::string enabled_manifests_json(const std::vector<PluginListItem>& items);

}  // namespace brackwen::core::plugins
