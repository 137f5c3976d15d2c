/*
 * Answers a tool call with a JSON report on the installed plugins. The handler refuses every
 * argument, asks list_extensions for the entries and turns each entry into one JSON object, with
 * two helpers that handle absent texts and absent manifests. The plugin tools callable in this run
 * come from the run's context, not from the entries, and are looked up by plugin id. This code
 * keeps no state between calls.
 */
#include "agent/tools/list_plugins.h"

#include <nlohmann/json.hpp>

#include "agent/tools/plugin_sources.h"
#include "agent/tools/tool_arguments.h"
#include "agent/tools/path_policy.h"

namespace brackwen::tools {

namespace {

using nlohmann::json;

// An absent text becomes null, so the key stays in the object and differs from an empty text.
json optional_text(const std::optional<std::string>& text) {
    return text ? json(*text) : json(nullptr);
}

// Zeros and an empty adapter list for a plugin whose manifest did not load.
json contribution_summary(const std::optional<PluginManifestSummary>& manifest) {
    // The default-constructed summary lets the code below run without a separate case for a
    // missing manifest.
    const PluginManifestSummary counts = manifest.value_or(PluginManifestSummary{});
    json adapters = json::array();
    for (const auto& adapter : counts.build_adapters)
        adapters.push_back(json{{"id", adapter.id}, {"type", adapter.type}, {"view", adapter.view}});
    // Two language counts are merged here: 2 in `languages` and 1 in `top_level_languages` are
    // reported as 3.
    return json{{"activityBar", counts.activity_bar},
                {"buildAdapters", std::move(adapters)},
                {"commands", counts.commands},
                {"declaredAgentTools", counts.agent_tools},
                {"languages", counts.languages + counts.top_level_languages},
                {"tasks", counts.tasks},
                {"views", counts.views}};
}

}  // namespace

WorkspaceToolOutcome list_plugins_tool(const ToolRun& run, const json& arguments) {
    if (!arguments.is_object()) return tool_failure(argument_error(std::string(kArgumentsMustBeObject)));
    if (!arguments.empty()) return tool_failure(argument_error("list_plugins does not accept arguments"));
    auto listed = list_extensions();
    if (!listed) return tool_failure(std::move(listed).error());

    // The total reported below is the size of this whole list, not a sum over the plugins
    // reported.
    const auto& callable = run.context.plugin_agent_tools;
    json plugins = json::array();
    std::uint64_t enabled = 0;
    for (const auto& entry : *listed) {
        // An enabled entry counts even when it carries a validation error, so `enabled` and
        // `valid` are independent.
        if (entry.enabled) ++enabled;
        plugins.push_back(json{{"callableAgentTools", protocol::callable_agent_tool_items(entry.id, callable)},
                               {"contributions", contribution_summary(entry.manifest)},
                               {"description", optional_text(entry.description)},
                               {"enabled", entry.enabled},
                               {"id", entry.id},
                               {"name", entry.name},
                               {"source", entry.source},
                               {"valid", !entry.validation_error.has_value()},
                               {"validationError", optional_text(entry.validation_error)},
                               {"version", entry.version}});
    }
    // The counts are taken from the source lists because `plugins` is moved into the result before
    // the summary text is built.
    const std::uint64_t count = listed->size();
    const std::uint64_t callable_count = callable.size();
    json result = {{"callableAgentToolCount", callable_count},
                   {"count", count},
                   {"enabledCount", enabled},
                   {"plugins", std::move(plugins)}};
    return ToolSuccess{std::move(result), "Workspace tool result: listed " + std::to_string(count) + " plugins; " +
                                              std::to_string(enabled) + " enabled; " +
                                              std::to_string(callable_count) + " callable Agent tools"};
}

}  // namespace brackwen::tools
