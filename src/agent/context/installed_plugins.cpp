/*
 * Converts plugin manager records into the types the agent's tools read. use_installed_plugins
 * hands over two callables instead of finished lists: one forwards to collect_plugin_agent_tools,
 * the other is inventory, which runs list_plugins and condenses each manifest through
 * manifest_summary.
 */
#include "agent/context/installed_plugins.h"

#include "agent/context/workspace_tool_context.h"
#include "agent/tools/plugin_sources.h"
#include "core/extension_registry/manifest/manifest.h"
#include "core/plugin_manager/plugin_manager.h"

namespace brackwen::context {

namespace {

namespace plugins = core::plugins;

// Reduces most contributions to counts; only build adapters keep details, with their type turned
// into its name. Languages under `contributes` and at the manifest's top level are counted apart,
// not summed.
tools::PluginManifestSummary manifest_summary(const core::manifest::ExtensionManifest& manifest) {
    const auto& c = manifest.contributes;
    tools::PluginManifestSummary summary;
    summary.activity_bar = c.activity_bar.size();
    summary.views = c.views.size();
    summary.commands = c.commands.size();
    summary.tasks = c.tasks.size();
    summary.agent_tools = c.agent_tools.size();
    summary.languages = c.languages.size();
    summary.top_level_languages = manifest.languages.size();
    for (const auto& adapter : c.build_adapters)
        summary.build_adapters.push_back(
            {adapter.id, adapter.view, std::string(core::manifest::build_adapter_type_name(adapter.type))});
    return summary;
}

Result<std::vector<tools::PluginListEntry>> inventory() {
    auto items = plugins::list_plugins();
    // A failed listing is passed on as an error, so a caller can tell it from an empty plugin
    // list.
    if (!items) return std::move(items).error();
    std::vector<tools::PluginListEntry> entries;
    entries.reserve(items->size());
    for (const auto& item : *items) {
        tools::PluginListEntry entry;
        entry.id = item.id;
        entry.name = item.name;
        entry.version = item.version;
        entry.description = item.description;
        entry.source = item.source;
        entry.enabled = item.enabled;
        entry.validation_error = item.validation_error;
        // A plugin without a manifest is still listed, with its validation_error, and its summary
        // stays at the default.
        if (item.manifest) entry.manifest = manifest_summary(*item.manifest);
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace

void use_installed_plugins() {
    set_plugin_agent_tool_source([] { return plugins::collect_plugin_agent_tools(); });
    tools::set_plugin_inventory_source(inventory);
}

}  // namespace brackwen::context
