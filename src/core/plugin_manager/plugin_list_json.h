#pragma once

// The installed-plugin list and the enabled manifests as the interface
// receives them.

#include <string>
#include <vector>

#include "core/extension_registry/plugin_list_item.h"

namespace brackwen::core::plugins {

// The list as the interface receives it: an array of objects with the
// twelve keys in their fixed order, absent values written as null, each
// icon as a data URL read from its file now (an icon that no longer passes
// its checks is left out).
std::string plugin_list_json(const std::vector<PluginListItem>& items);

// The manifests of the enabled items, in list order, as a JSON array.
std::string enabled_manifests_json(const std::vector<PluginListItem>& items);

}  // namespace brackwen::core::plugins
