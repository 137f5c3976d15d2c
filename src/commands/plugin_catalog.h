#pragma once

#include <functional>
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "core/plugin_catalog/plugin_catalog.h"

namespace brackwen::commands {

// The two catalogue bodies the rows run on the blocking pool; tests put in
// their own to see how the rows answer a body that throws.
struct PluginCatalogBodies {
    std::function<Result<std::vector<core::plugin_catalog::PluginCatalogItem>>(const std::string& query)> search;
    std::function<Result<std::vector<core::plugins::PluginListItem>>(const std::string& plugin_id)> install;
};

PluginCatalogBodies default_plugin_catalog_bodies();

// `search_plugin_catalog` and `install_catalog_plugin` with the given bodies.
void bind_plugin_catalog_commands_with(CommandTable& table, PluginCatalogBodies bodies);

}  // namespace brackwen::commands
