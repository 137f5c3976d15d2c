#pragma once

// One installed plugin as every plugin operation speaks of it: the record
// the manager lists, the asset reconciler copies from and the catalogue marks
// as installed.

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

}  // namespace brackwen::core::plugins
