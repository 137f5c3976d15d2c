#pragma once

// One installed plugin as every plugin operation speaks of it.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/extension_registry/manifest/manifest.h"

namespace brackwen::core::plugins {

// An activity bar icon that passed its checks when the list was built: the
// canonical file and its media type. Its Base64 data URL is encoded only when
// the list reply is written, so a listing made for an agent turn never reads
// or holds the icons whole.
struct PluginIcon {
    std::filesystem::path file;
    std::string media_type;  // "image/png", "image/webp" or "image/svg+xml"
    std::uint64_t size = 0;  // the file's length when listed
};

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
    std::map<std::string, PluginIcon> activity_bar_icons;  // by container id
};

// The list as the interface receives it: an array of objects with the
// twelve keys in their fixed order, absent values written as null, each
// icon as a data URL read from its file now (an icon that no longer passes
// its checks is left out).
std::string plugin_list_json(const std::vector<PluginListItem>& items);

// The manifests of the enabled items, in list order, as a JSON array.
std::string enabled_manifests_json(const std::vector<PluginListItem>& items);

}  // namespace brackwen::core::plugins
