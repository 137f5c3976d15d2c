/*
 * Drives list_plugins through run_workspace_tool and compares its JSON result and summary text
 * with what two inputs should give. One input is the shared plugin inventory source, which
 * InventoryGuard swaps for the length of a test; the other is the list of plugin tools in the
 * fixture's context. A test puts its guard in place, fills the context if it needs callable tools,
 * and then makes the call while the guard is still alive. The outcome is unpacked by success_of or
 * failure_text, so an unexpected kind of outcome fails with its own text.
 */
#include "agent/tools/list_plugins.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent/tools/plugin_sources.h"
#include "agent/tools/tool_executor.h"
#include "agent/tools/tools_fixture.h"
#include "outcome.h"

namespace brackwen::tools {
namespace {

using nlohmann::json;
using testing::failure_text;
using testing::success_of;

// Fills the inventory for one test and restores the previous source after.
class InventoryGuard {
  public:
    // The setter hands back the source it replaces, so one call both installs the new source and
    // saves the old one.
    explicit InventoryGuard(PluginInventorySource source)
        : previous_(set_plugin_inventory_source(std::move(source))) {}
    // Runs also when an ASSERT leaves the test early, so the plugins of one test do not show up in
    // the next.
    ~InventoryGuard() { set_plugin_inventory_source(std::move(previous_)); }

  private:
    PluginInventorySource previous_;
};

// Texts derive from the id: "acme.off" gets the name "acme.off name". An empty manifest optional
// describes a plugin without a usable manifest; description and validation error are left for the
// test to set.
PluginListEntry plugin(std::string id, bool enabled, std::optional<PluginManifestSummary> manifest) {
    PluginListEntry entry;
    // Copied, not moved, because the next line still builds the name from it.
    entry.id = id;
    entry.name = id + " name";
    entry.version = "1.0.0";
    entry.source = "user";
    entry.enabled = enabled;
    entry.manifest = std::move(manifest);
    return entry;
}

// Expected values can be written by hand from the tool id: "fmt" gives "plugin_fmt", "fmt title",
// "fmt description" and "fmt-task".
protocol::PluginAgentTool callable(std::string plugin_id, std::string tool_id) {
    protocol::PluginAgentTool tool;
    tool.tool_name = "plugin_" + tool_id;
    tool.plugin_id = std::move(plugin_id);
    tool.tool_id = tool_id;
    tool.title = tool_id + " title";
    tool.description = tool_id + " description";
    tool.task_id = tool_id + "-task";
    return tool;
}

// Expected both for a plugin without a manifest and for one whose manifest declares nothing: the
// keys stay present with zeros and empty lists.
const json kEmptySummary = {{"activityBar", 0}, {"buildAdapters", json::array()}, {"commands", 0},
                            {"declaredAgentTools", 0}, {"languages", 0}, {"tasks", 0}, {"views", 0}};

class ListPluginsTest : public ::testing::Test, public testing::ToolsFixture {
  protected:
    WorkspaceToolOutcome call(const json& arguments) {
        const PathPolicy p = policy(FileAccessMode::workspaceLimited);
        return run_workspace_tool(ToolRun{context, p}, "list_plugins", arguments);
    }
};

TEST_F(ListPluginsTest, AcceptsOnlyAnEmptyObject) {
    InventoryGuard guard([] { return std::vector<PluginListEntry>{}; });
    const struct {
        json arguments;
        const char* message;
    } cases[] = {
        {{{"verbose", true}}, "list_plugins does not accept arguments"},
        {{{"x", nullptr}}, "list_plugins does not accept arguments"},
        {json::array(), "Workspace tool arguments must be a JSON object"},
        {"plugins", "Workspace tool arguments must be a JSON object"},
    };
    // A key with a null value still counts as an argument, while an array or a string is refused
    // earlier with the general message about objects.
    for (const auto& c : cases) EXPECT_EQ(failure_text(call(c.arguments)), c.message) << c.arguments.dump();
}

TEST_F(ListPluginsTest, NothingInstalledWhileTheSeamIsEmpty) {
    // A null source must read as no plugins at all, not as an error.
    InventoryGuard guard(nullptr);
    const auto success = success_of(call(json::object()));
    EXPECT_EQ(success.result,
              json({{"callableAgentToolCount", 0}, {"count", 0}, {"enabledCount", 0}, {"plugins", json::array()}}));
    EXPECT_EQ(success.text, "Workspace tool result: listed 0 plugins; 0 enabled; 0 callable Agent tools");
}

TEST_F(ListPluginsTest, PassesTheListingFailureOnUnchanged) {
    InventoryGuard guard([]() -> Result<std::vector<PluginListEntry>> { return make_error("plugin list is broken"); });
    EXPECT_EQ(failure_text(call(json::object())), "plugin list is broken");
}

TEST_F(ListPluginsTest, SummarisesEachPluginAndItsCallableTools) {
    PluginManifestSummary languages;
    languages.languages = 2;
    // Added to the other language count: 2 + 1 gives the 3 expected under "languages" below.
    languages.top_level_languages = 1;
    languages.activity_bar = 1;
    languages.views = 2;
    languages.commands = 3;
    languages.tasks = 4;
    languages.agent_tools = 5;
    languages.build_adapters = {{"keil", "keil.view", "keil"}};
    auto described = plugin("acme.lang", true, languages);
    described.description = "Languages";
    described.source = "bundled";
    auto broken = plugin("acme.broken", true, std::nullopt);
    broken.validation_error = "manifest.json: expected value at line 1";
    const auto disabled = plugin("acme.off", false, PluginManifestSummary{});
    InventoryGuard guard([=] { return std::vector<PluginListEntry>{described, broken, disabled}; });
    // Two tools of acme.lang, one of a plugin missing from the list.
    context.plugin_agent_tools = {callable("acme.lang", "fmt"), callable("acme.gone", "x"),
                                  callable("acme.lang", "lint")};

    const auto success = success_of(call(json::object()));
    const json& plugins = success.result["plugins"];
    ASSERT_EQ(plugins.size(), 3u);

    EXPECT_EQ(plugins[0]["contributions"],
              json({{"activityBar", 1},
                    {"buildAdapters", {{{"id", "keil"}, {"type", "keil"}, {"view", "keil.view"}}}},
                    {"commands", 3},
                    {"declaredAgentTools", 5},
                    {"languages", 3},
                    {"tasks", 4},
                    {"views", 2}}));
    EXPECT_EQ(plugins[0]["description"], "Languages");
    EXPECT_EQ(plugins[0]["source"], "bundled");
    EXPECT_EQ(plugins[0]["valid"], true);
    EXPECT_EQ(plugins[0]["validationError"], nullptr);
    // Only the tools whose plugin id matches are listed, in context order: fmt, then lint, with
    // the acme.gone tool between them left out.
    EXPECT_EQ(plugins[0]["callableAgentTools"],
              json({{{"description", "fmt description"},
                     {"id", "fmt"},
                     {"name", "plugin_fmt"},
                     {"task", "fmt-task"},
                     {"title", "fmt title"}},
                    {{"description", "lint description"},
                     {"id", "lint"},
                     {"name", "plugin_lint"},
                     {"task", "lint-task"},
                     {"title", "lint title"}}}));

    EXPECT_EQ(plugins[1]["valid"], false);
    EXPECT_EQ(plugins[1]["validationError"], "manifest.json: expected value at line 1");
    EXPECT_EQ(plugins[1]["contributions"], kEmptySummary);
    EXPECT_EQ(plugins[1]["description"], nullptr);

    // A disabled plugin is still listed; it is only left out of enabledCount.
    EXPECT_EQ(plugins[2]["enabled"], false);
    EXPECT_EQ(plugins[2]["callableAgentTools"], json::array());
    EXPECT_EQ(plugins[2]["contributions"], kEmptySummary);

    EXPECT_EQ(plugins[1]["id"], "acme.broken");
    EXPECT_EQ(plugins[1]["name"], "acme.broken name");
    EXPECT_EQ(plugins[1]["version"], "1.0.0");
    EXPECT_EQ(success.result["count"], 3);
    // Counts acme.lang and acme.broken: an invalid manifest does not make an enabled plugin count
    // as disabled.
    EXPECT_EQ(success.result["enabledCount"], 2);
    // The whole run's list, also the tool of the unlisted plugin.
    EXPECT_EQ(success.result["callableAgentToolCount"], 3);
    EXPECT_EQ(success.text, "Workspace tool result: listed 3 plugins; 2 enabled; 3 callable Agent tools");
}

}  // namespace
}  // namespace brackwen::tools
