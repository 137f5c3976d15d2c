// The Keil rows through the program's real command table.
#include <gtest/gtest.h>

#include <filesystem>

#include "commands/table_call.h"
#include "core/keil/keil_search.h"
#include "keil_test_support.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"
#include "support/workspace_builder.h"

namespace brackwen::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// UV4.exe is a script that echoes its fifth argument, the target name, and exits with 1. Build
// replies can thus be traced to the request, and the warnings-only status passes through the whole
// command layer.
TEST(KeilCommands, RepliesAndRejections) {
    testing::TempDir dir("keil-cmd");
    const fs::path root = fs::canonical(dir.path());
    testing::WorkspaceBuilder(root)
        .file("ws/app.uvprojx", testing::keil_project_xml(testing::keil_target_xml(
                                    "App", "<Device>STM32F103C8</Device><uAC6>1</uAC6><CreateExecutable>1</CreateExecutable>")))
        .file("Keil/UV4/UV4.exe", "#!/bin/sh\necho \"built $5\"\nexit 1\n");
    fs::permissions(root / "Keil/UV4/UV4.exe", fs::perms::owner_all);
    const std::string ws = (root / "ws").string();
    const std::string keil = (root / "Keil").string();
    const std::string uv4 = keil + "/UV4/UV4.exe";

    // A request may be an object, where unknown keys such as `extra` are ignored, or an array
    // holding the four fields in order. The array must have all four: three elements are refused
    // even though `projectFile` can be null. Surrounding blanks are dropped from the target and
    // the Keil folder. A project path that starts with a backslash is refused as not relative.
    struct Case {
        const char* command;
        json args;
        bool ok;
        // Build replies use the prefix form because the log path after `-o` differs on every run.
        std::string reply;  // whole reply, or with a trailing "*" its start
    } cases[] = {
        {"keil_inspect", {{"workspacePath", ws}, {"projectFile", nullptr}}, true,
         R"({"projectFile":"app.uvprojx","availableProjects":["app.uvprojx"],"targets":[{"name":"App","device":"STM32F103C8",)"
         R"("outputDirectory":null,"outputName":null,"kind":"executable","compiler":"Arm Compiler 6"}]})"},
        {"keil_inspect", {{"workspacePath", ws}, {"projectFile", " \\app.uvprojx"}}, false,
         "Keil project path must be workspace-relative"},
        {"keil_inspect", json::object(), false, "command keil_inspect missing required key workspacePath"},
        {"keil_detect_installation", {{"keilDirectory", " " + keil + " "}}, true,
         R"({"directory":")" + keil + R"(","executable":")" + uv4 + R"("})"},
        {"keil_detect_installation", {{"keilDirectory", ws}}, false, "The selected directory does not contain Keil UV4.exe"},
        {"keil_build", {{"request", {{"workspacePath", ws}, {"target", "App"}, {"keilDirectory", keil}, {"extra", 1}}}}, true,
         R"({"program":")" + uv4 + R"(","args":["-j0","-b",")" + ws + R"(/app.uvprojx","-t","App","-o",*)"},
        {"keil_rebuild", {{"request", json::array({ws, "app.uvprojx", " App ", keil})}}, true,
         R"({"program":")" + uv4 + R"(","args":["-j0","-r",*)"},
        {"keil_build", {{"request", json::array({ws, nullptr, "App"})}}, false,
         "invalid args `request` for command `keil_build`: invalid length 3, expected 4 fields"},
        {"keil_build", {{"request", {{"workspacePath", ws}}}}, false,
         "invalid args `request` for command `keil_build`: missing field `target`"},
        {"keil_build", {{"request", {{"workspacePath", ws}, {"target", 5}}}}, false,
         "invalid args `request` for command `keil_build`: invalid type: integer `5`, expected a string"},
        {"keil_rebuild", {{"request", {{"workspacePath", ws}, {"target", "Nope"}, {"keilDirectory", keil}}}}, false,
         "Unknown Keil Target: Nope"},
        {"keil_stop_installation_search", json::object(), true, "false"},
    };
    for (const auto& c : cases) {
        const Reply reply = testing::call_bound(c.command, c.args);
        EXPECT_EQ(reply.ok(), c.ok) << c.command << " " << reply.data;
        // Both sides are cut to the expected length without the star, so a reply shorter than the
        // expected start still fails.
        if (c.reply.ends_with('*')) {
            EXPECT_EQ(reply.data.substr(0, c.reply.size() - 1), c.reply.substr(0, c.reply.size() - 1)) << c.command;
        } else {
            EXPECT_EQ(reply.data, c.reply) << c.command;
        }
    }

    // The whole build reply: exit code 1 succeeds, and the log folder is gone.
    const Reply built = testing::call_bound(
        "keil_build", {{"request", {{"workspacePath", ws}, {"target", "App"}, {"keilDirectory", keil}}}});
    // Parsing an error text as JSON would throw and hide the message, so the test stops here
    // first.
    ASSERT_TRUE(built.ok()) << built.data;
    const auto reply = json::parse(built.data);
    EXPECT_EQ(reply.at("exitCode"), 1);
    EXPECT_EQ(reply.at("success"), true);
    EXPECT_EQ(reply.at("stdout"), "built App");
    EXPECT_EQ(reply.at("cwd"), ws);
    // Argument 6 is the log file and its parent is the folder made for this build. The path is
    // still reported after the folder has been deleted.
    EXPECT_FALSE(fs::exists(fs::path(reply.at("args").at(6).get<std::string>()).parent_path()));
    // Key order is checked on the raw text because a parsed `json` object sorts its keys and would
    // lose the order sent.
    EXPECT_LT(built.data.find("\"program\""), built.data.find("\"args\""));
    EXPECT_LT(built.data.find("\"exitCode\""), built.data.find("\"success\""));
    EXPECT_LT(built.data.find("\"stdout\""), built.data.find("\"stderr\""));
}

TEST(KeilCommands, SearchRowsWhileASearchHoldsTheFlag) {
    // A search of this machine's disks is not run here: the rows are checked
    // against a search that holds the running flag.
    auto& running = core::keil::keil_search_running();
    auto& stop = core::keil::keil_search_stop();
    // These flags belong to the whole process, so setting `running` by hand looks to the commands
    // like a search in progress. The search command is then refused before it scans any disk.
    running.store(true);
    stop.store(false);
    const Reply refused = testing::call_bound("keil_search_installation", json::object());
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused.data, "Keil installation search is already running");
    const Reply stopped = testing::call_bound("keil_stop_installation_search", json::object());
    // The stop command answers whether there was a search to stop. With the flag held it says true
    // and raises `stop`, whereas the idle case in the table above answers false.
    EXPECT_EQ(stopped.data, "true");
    EXPECT_TRUE(stop.load());
    EXPECT_TRUE(running.load());  // the refused call left the running search alone
    // Both flags must be put back, or later searches in this process would be refused as already
    // running. The checks above are all EXPECT, so a failed one does not skip this reset.
    running.store(false);
    stop.store(false);
}

}  // namespace
}  // namespace brackwen::commands
