#pragma once

// The callable plugin agent tools of a run, as the plugin inventory lists them.

#include <string>
#include <string_view>
#include <vector>

#include "protocol/json_value.h"
#include "protocol/task_records.h"

namespace brackwen::protocol {

// One callable plugin agent tool of a run.
struct PluginAgentTool {
    std::string tool_name;  // as declared to the model, begins "plugin_"
    std::string plugin_id;  // `id` of the declaring manifest
    std::string tool_id;    // `id` of the `agentTools` entry
    std::string title;
    std::string description;
    std::string task_id;      // the manifest task the tool runs
    std::string plugin_name;  // `name` of the declaring manifest
    Json input_schema;        // the contribution's `inputSchema`, any JSON value
    // The whole task the tool runs, so that the runner never reads the
    // manifest again, and the plugin's `permissions.process.execute` list
    // as written (empty without a process permission).
    TaskContribution task;
    std::vector<std::string> allowed_programs;
};

// The items of the run's tools whose plugin id equals `plugin_id` byte for
// byte, in list order: dynamic objects {description, id, name, task, title}.
Json callable_agent_tool_items(std::string_view plugin_id, const std::vector<PluginAgentTool>& tools);

}  // namespace brackwen::protocol
