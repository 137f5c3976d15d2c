// The two bundled plugins on a fresh user directory, through the program's
// command table and dispatcher.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/table_call.h"
#include "plugin_home.h"

namespace brackwen::core::plugins {
namespace {

using nlohmann::json;
using testing::call_bound;
using testing::file_text;

// A home whose built-in root is the source tree's `extensions` folder.
class BundledHome {
  public:
    // The roots callback captures this, so the object has to stay where it was built for as long
    // as the callback is installed. The source that was set before is kept in previous_, which
    // lets one test's roots end with that test.
    BundledHome() {
        env_.set("BRACKWEN_HOME", home_.str());
        previous_ = set_plugin_roots_source([this]() -> Result<PluginRoots> {
            return PluginRoots{std::filesystem::path(BRACKWEN_SOURCE_DIR) / "extensions",
                               user_paths::extensions_dir(home_.path())};
        });
        reset_plugin_asset_reconciliation_for_tests();
    }
    // The destructor body runs before the members are destroyed, so the callback is replaced while
    // home_ still exists. No call can reach it through a dead object.
    ~BundledHome() { set_plugin_roots_source(std::move(previous_)); }
    std::filesystem::path home() const { return home_.path(); }

  private:
    testing::TempDir home_{"brackwen-bundled-home"};
    testing::EnvGuard env_;
    PluginRootsSource previous_;
};

// A failed reply is recorded without ending the test, and the null value returned has size 0. A
// caller that asserts the size first therefore stops there instead of indexing an empty list.
json ok_json(const commands::Reply& reply) {
    EXPECT_TRUE(reply.ok()) << reply.data;
    return reply.ok() ? json::parse(reply.data) : json();
}

TEST(BundledPlugins, ListedValidEnabledWithIcons) {
    BundledHome home;
    const json list = ok_json(call_bound("list_plugins", json::object()));
    ASSERT_EQ(list.size(), 2u) << list.dump();
    // "Keil uVision Build" sorts before "Qt qmake to CMake".
    EXPECT_EQ(list[0]["id"], "brackwen.keil-build");
    EXPECT_EQ(list[1]["id"], "brackwen.qt-qmake-cmake");
    for (const auto& item : list) {
        // Counting the keys makes a field added to the reply fail here, even when the known fields
        // still hold their values.
        EXPECT_EQ(item.size(), 12u);
        EXPECT_EQ(item["source"], "bundled");
        EXPECT_EQ(item["enabled"], true);
        EXPECT_EQ(item["canToggle"], true);
        EXPECT_EQ(item["canUninstall"], false);
        EXPECT_TRUE(item["validationError"].is_null()) << item["validationError"];
        EXPECT_EQ(item["version"], "1.1.0");
        EXPECT_EQ(item["manifest"]["engines"]["brackwen"], ">=0.6.0 <1.0.0");
        EXPECT_EQ(item["manifest"]["publisher"], "brackwen");
        ASSERT_EQ(item["activityBarIcons"].size(), 1u);
        // The icons form an object keyed by icon id, so begin() takes its single entry. Searching
        // backwards from position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(item["activityBarIcons"].begin()->get<std::string>().rfind("data:image/svg+xml;base64,", 0), 0u);
    }
    EXPECT_EQ(list[0]["manifest"]["contributes"]["buildAdapters"][0]["type"], "keil-uvprojx");
    EXPECT_EQ(list[1]["manifest"]["contributes"]["buildAdapters"][0]["type"], "qt-qmake-cmake");

    // With both plugins enabled, the second command has to give the same manifests in the same
    // order as the full list.
    const json manifests = ok_json(call_bound("list_extensions", json::object()));
    ASSERT_EQ(manifests.size(), 2u);
    EXPECT_EQ(manifests[0], list[0]["manifest"]);
    EXPECT_EQ(manifests[1], list[1]["manifest"]);
}

TEST(BundledPlugins, DisablingKeilWritesTheStateFile) {
    BundledHome home;
    const json list = ok_json(call_bound("set_plugin_enabled", {{"pluginId", "brackwen.keil-build"}, {"enabled", false}}));
    EXPECT_EQ(list[0]["enabled"], false);
    EXPECT_EQ(file_text(user_paths::plugins_file(home.home())),
              "{\n  \"disabled\": [\n    \"brackwen.keil-build\"\n  ]\n}\n");
    // A disabled plugin stays in the full list with enabled false, but its manifest leaves this
    // one, so two entries become one.
    const json manifests = ok_json(call_bound("list_extensions", json::object()));
    ASSERT_EQ(manifests.size(), 1u);
    EXPECT_EQ(manifests[0]["id"], "brackwen.qt-qmake-cmake");
    // Uninstalling looks only for user plugins, so a bundled id gets the same answer as an id that
    // is not installed.
    const commands::Reply refused = call_bound("uninstall_plugin", {{"pluginId", "brackwen.keil-build"}});
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused.data, "User plugin `brackwen.keil-build` is not installed");
}

TEST(BundledPlugins, AgentToolsOfTheBundledPlugins) {
    BundledHome home;
    const auto tools = collect_plugin_agent_tools();
    ASSERT_TRUE(tools) << tools.message();
    std::vector<std::string> ids;
    for (const auto& tool : *tools)
        ids.push_back(tool.plugin_id + "/" + tool.tool_id + "/" + tool.task.command.program);
    // Sorting first keeps the check independent of the order in which the tools are collected.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"brackwen.keil-build/build/UV4", "brackwen.keil-build/rebuild/UV4",
                                             "brackwen.qt-qmake-cmake/build/cmake"}));
    for (const auto& tool : *tools) {
        EXPECT_EQ(tool.input_schema["additionalProperties"], false);
        if (tool.plugin_id == "brackwen.keil-build") {
            EXPECT_EQ(tool.input_schema["required"], json::array({"projectFile", "target"}));
        }
    }
}

}  // namespace
}  // namespace brackwen::core::plugins
