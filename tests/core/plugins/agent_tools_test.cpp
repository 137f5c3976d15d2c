// The plugin Agent tools offered to the model: names, schemas, order and
// which plugins contribute.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "plugin_home.h"

namespace brackwen::core::plugins {
namespace {

using nlohmann::json;
using testing::PluginHome;
using testing::plugin_manifest;

// Checks how plugin Agent tools are named, how their input schemas are completed and which plugins
// reach the final list. The first test pins the naming function to fixed strings, and later tests
// call that function to build their expected values. For the collection tests, small manifests are
// written into a test home, collected, and flattened to "plugin/tool" strings for comparison.
// Manifests and the state file have to be in place before the collecting call.
TEST(PluginAgentTools, NameVectors) {
    struct Case {
        std::string plugin;
        std::string tool;
        std::string name;
    };
    const std::vector<Case> cases = {
        {"demo.tools", "run-build", "plugin_demo_tools_run_build_df0e34810a035f74"},
        {"demo.tools", "run.build", "plugin_demo_tools_run_build_e4b857d23125beeb"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plugin_agent_tool_name(c.plugin, c.tool), c.name) << c.plugin << " " << c.tool;
    // The length is 7 for "plugin_", 10 for "demo_tools", 1 for "_", 9 for "run_build", 1 for "_"
    // and 16 for the suffix. Both vectors share their first 28 characters because "-" and "." each
    // turn into "_", so the suffix alone keeps them apart.
    EXPECT_EQ(plugin_agent_tool_name("demo.tools", "run-build").size(), 44u);
    // A key of 60 characters keeps 40 slug characters: 64 in all.
    const std::string plugin(40, 'p');
    const std::string tool(19, 't');
    // The plugin id fills the whole slug, so no part of the tool id is readable in this name: 7 +
    // 40 + 1 + 16 = 64.
    const std::string name = plugin_agent_tool_name(plugin, tool);
    EXPECT_EQ(name.size(), 64u);
    EXPECT_EQ(name.substr(0, 47), "plugin_" + plugin);
    // Any character outside a-z and 0-9 becomes one "_", whatever its length.
    EXPECT_EQ(plugin_agent_tool_name("é", "A").substr(0, 11), "plugin_____");
}

TEST(PluginAgentTools, SchemaNormalisation) {
    EXPECT_EQ(normalize_plugin_tool_schema(std::nullopt),
              (json{{"type", "object"}, {"properties", json::object()}, {"additionalProperties", false}}));
    EXPECT_EQ(normalize_plugin_tool_schema(json{{"type", "object"}}),
              (json{{"type", "object"}, {"properties", json::object()}, {"additionalProperties", false}}));
    const json kept = {{"type", "object"}, {"properties", {{"a", {{"type", "string"}}}}}, {"required", {"a"}}};
    json expected = kept;
    expected["additionalProperties"] = false;
    EXPECT_EQ(normalize_plugin_tool_schema(kept), expected);
}

json tool_plugin(const std::string& id, const std::vector<std::string>& tools) {
    json agent_tools = json::array();
    for (const auto& tool : tools)
        agent_tools.push_back({{"id", tool}, {"title", tool}, {"description", "d"}, {"task", "t"}});
    // The extra pair of braces around the task makes "tasks" an array holding one object. Each
    // tool refers to that task by its id "t", and the task's program is the one the execute
    // permission names.
    return plugin_manifest(id, {{"permissions", {{"process", {{"execute", {"cmake"}}}}}},
                                {"contributes",
                                 {{"tasks", {{{"id", "t"}, {"label", "T"}, {"command", {{"program", "cmake"}, {"args", {"-E", "echo"}}}}}}},
                                  {"agentTools", agent_tools}}}});
}

std::vector<std::string> names(const Result<std::vector<protocol::PluginAgentTool>>& tools) {
    std::vector<std::string> out;
    // A failure becomes a one-element list holding its message, so a failed comparison prints the
    // reason.
    if (!tools) return {tools.message()};
    for (const auto& tool : *tools)
        out.push_back(tool.plugin_id + "/" + tool.tool_id);
    return out;
}

TEST(PluginAgentTools, UsablePluginsOnlySortedByName) {
    PluginHome home;
    // Tools are declared as b, a and must come back as a, b.
    PluginHome::put_manifest(home.user() / "z", tool_plugin("zeta", {"b", "a"}));
    PluginHome::put_manifest(home.user() / "a", tool_plugin("alpha", {"x"}));
    PluginHome::put_manifest(home.user() / "off", tool_plugin("off", {"x"}));
    // The same plugin id sits in both roots, and the bundled copy wins: "dup/first" is listed and
    // "second" is not.
    PluginHome::put_manifest(home.bundled() / "dup", tool_plugin("dup", {"first"}));
    PluginHome::put_manifest(home.user() / "dup", tool_plugin("dup", {"second"}));
    testing::write_file(home.user() / "bad" / "extension.json", "{}");
    testing::write_file(home.state_file(), "{\"disabled\":[\"off\"]}");
    const auto tools = collect_plugin_agent_tools();
    EXPECT_EQ(names(tools), (std::vector<std::string>{"alpha/x", "dup/first", "zeta/a", "zeta/b"}));
    ASSERT_TRUE(tools);
    const auto& first = (*tools)[0];
    EXPECT_EQ(first.tool_name, plugin_agent_tool_name("alpha", "x"));
    EXPECT_EQ(first.plugin_name, "alpha");
    EXPECT_EQ(first.task_id, "t");
    EXPECT_EQ(first.task.command.program, "cmake");
    EXPECT_EQ(first.allowed_programs, (std::vector<std::string>{"cmake"}));
    EXPECT_EQ(first.input_schema,
              (json{{"type", "object"}, {"properties", json::object()}, {"additionalProperties", false}}));

    ASSERT_TRUE(set_plugin_enabled("off", true));
    // Enabling "off" adds its one tool to the four above. A failed collection would give a size of
    // 1.
    EXPECT_EQ(names(collect_plugin_agent_tools()).size(), 5u);
}

TEST(PluginAgentTools, RepeatedNameEmptiesTheList) {
    PluginHome home;
    PluginHome::put_manifest(home.user() / "one", tool_plugin("same", {"x"}));
    auto items = list_plugins();
    ASSERT_TRUE(items);
    // The repeated item is passed in directly, since collecting from folders keeps one plugin per
    // id, as the "dup" case shows.
    std::vector<PluginListItem> twice = {(*items)[0], (*items)[0]};
    const auto tools = plugin_agent_tools_of(twice);
    ASSERT_FALSE(tools);
    EXPECT_EQ(tools.message(), "Duplicate plugin Agent tool name `" + plugin_agent_tool_name("same", "x") + "`");
}

}  // namespace
}  // namespace brackwen::core::plugins
