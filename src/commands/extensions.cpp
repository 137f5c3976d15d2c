/*
 * Binds the plugin rows of the command table, whose bodies call the plugin manager inside the
 * row's lambda and encode its result as JSON text. Listing, installing, uninstalling and switching
 * share one reply builder, so a change answers in the same form as a plain listing. An error is
 * passed on unchanged.
 */
#include "commands/bindings.h"
#include "core/plugin_manager/plugin_manager.h"

namespace brackwen::commands {

namespace plugins = core::plugins;

namespace {

Result<JsonText> plugin_list_reply(Result<std::vector<plugins::PluginListItem>> list) {
    if (!list) return std::move(list).error();
    return JsonText{plugins::plugin_list_json(*list)};
}

}  // namespace

void bind_extension_commands(CommandTable& table) {
    bind<>(table, {"list_plugins"}, {}, [] { return plugin_list_reply(plugins::list_plugins()); });
    // Starts from the same list as `list_plugins` and differs only in the writer, so a failed
    // listing fails both rows.
    bind<>(table, {"list_extensions"}, {}, []() -> Result<JsonText> {
        auto list = plugins::list_plugins();
        if (!list) return std::move(list).error();
        return JsonText{plugins::enabled_manifests_json(*list)};
    });
    bind<arg::Text>(table, {"install_plugin"}, {"sourcePath"},
                    [](std::string source) { return plugin_list_reply(plugins::install_plugin(source)); });
    bind<arg::Text>(table, {"uninstall_plugin"}, {"pluginId"},
                    [](std::string id) { return plugin_list_reply(plugins::uninstall_plugin(id)); });
    bind<arg::Text, arg::Flag>(table, {"set_plugin_enabled"}, {"pluginId", "enabled"},
                               [](std::string id, bool enabled) {
                                   return plugin_list_reply(plugins::set_plugin_enabled(id, enabled));
                               });
}

}  // namespace brackwen::commands
