/*
 * Binds the search of the plugin catalogue and the installation from it. Both bodies are passed in
 * as functions, which the rows' lambdas then own; the default set calls the catalogue code. Errors
 * that a body returns are passed on without the row's prefix.
 */
#include "commands/plugin_catalog.h"

#include "commands/bindings.h"
#include "core/plugin_manager/plugin_manager.h"

namespace brackwen::commands {

namespace catalog = core::plugin_catalog;

// Fills `search` and then `install` by position, so the order has to follow the struct.
PluginCatalogBodies default_plugin_catalog_bodies() {
    return {
        [](const std::string& query) { return catalog::search_plugin_catalog(query); },
        [](const std::string& plugin_id) { return catalog::install_catalog_plugin(plugin_id); },
    };
}

// Both rows run on the blocking pool, where a body that throws answers with
// the row's prefix and the exception's text.
void bind_plugin_catalog_commands_with(CommandTable& table, PluginCatalogBodies bodies) {
    bind<arg::Text>(table, {"search_plugin_catalog", Mode::async, "Plugin catalog task failed: "}, {"query"},
                    [search = std::move(bodies.search)](std::string query) -> Result<JsonText> {
                        auto items = search(query);
                        if (!items) return std::move(items).error();
                        return JsonText{catalog::plugin_catalog_items_json(*items)};
                    });
    bind<arg::Text>(table, {"install_catalog_plugin", Mode::async, "Plugin installation task failed: "},
                    {"pluginId"}, [install = std::move(bodies.install)](std::string plugin_id) -> Result<JsonText> {
                        auto list = install(plugin_id);
                        if (!list) return std::move(list).error();
                        // Installing answers with the plugin list, written by the same function
                        // that serves `list_plugins`, and not with catalogue items.
                        return JsonText{core::plugins::plugin_list_json(*list)};
                    });
}

void bind_plugin_catalog_commands(CommandTable& table) {
    bind_plugin_catalog_commands_with(table, default_plugin_catalog_bodies());
}

}  // namespace brackwen::commands
