// The terminal and watcher rows through the real table: argument decoding
// before the bodies run, and the replies' encodings.
#include <gtest/gtest.h>

#include <future>

#include "commands/bindings.h"
#include "support/temp_dir.h"
#include "table_call.h"
#include "workspace/terminal.h"
#include "workspace/terminal_support.h"

namespace brackwen::commands {
namespace {

// Checks the terminal and workspace watcher commands by the exact text of their replies. The first
// test sends arguments that are malformed or name nothing that exists, so it starts no terminal.
// The second spawns a real one, takes its id from the reply, kills it by that id and then waits
// for the background threads to end.
Reply call(const std::string& name, nlohmann::json args) {
    return testing::call_bound(name, std::move(args));
}

TEST(TerminalRows, ArgumentsAreReadBeforeTheBody) {
    // 65536 is one above the largest 16-bit value and -1 is below the smallest. An array request
    // must have exactly three elements, and too few and too many are worded differently. An
    // unknown terminal id is not an error: the reply is the plain text "false".
    struct Case {
        const char* name;
        nlohmann::json args;
        std::string reply;
    } cases[] = {
        {"terminal_resize",
         {{"terminalId", "terminal-1"}, {"cols", 80}, {"rows", 65536}},
         "invalid args `rows` for command `terminal_resize`: invalid value: integer `65536`, expected u16"},
        {"terminal_resize", {{"terminalId", "terminal-1"}, {"cols", 80}, {"rows", 24}}, "false"},
        {"terminal_write", {{"terminalId", "terminal-1"}, {"data", "x"}}, "false"},
        {"terminal_kill", {{"terminalId", "terminal-1"}}, "false"},
        {"terminal_spawn",
         {{"request", {"/", 100}}},
         "invalid args `request` for command `terminal_spawn`: invalid length 2, expected struct "
         "TerminalSpawnRequest with 3 elements"},
        {"terminal_spawn",
         {{"request", {"/", 100, 40, 1}}},
         "invalid args `request` for command `terminal_spawn`: invalid length 4, expected fewer elements in "
         "array"},
        {"terminal_spawn",
         {{"request", {{"cwd", "/"}, {"cols", -1}}}},
         "invalid args `request` for command `terminal_spawn`: invalid value: integer `-1`, expected u16"},
        {"stop_workspace_watcher", nlohmann::json::object(), "false"},
        {"start_workspace_watcher",
         {{"path", "/nonexistent-watch-root"}},
         "Unable to inspect workspace: No such file or directory (os error 2)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call(c.name, c.args).data, c.reply) << c.name << " " << c.args.dump();
}

TEST(TerminalRows, ArrayRequestSpawnsAndTheIdKills) {
    testing::TempDir dir;
    const Reply spawned = call("terminal_spawn", {{"request", {dir.str(), 100, 40}}});
    ASSERT_TRUE(spawned.ok()) << spawned.data;
    // The ordered variant keeps the keys as they were written, so begin() really is the first key
    // of the reply; plain json would sort them.
    const auto reply = nlohmann::ordered_json::parse(spawned.data);
    EXPECT_EQ(reply.begin().key(), "terminalId");
    EXPECT_EQ(reply.at("cwd"), dir.str());
    const std::string id = reply.at("terminalId");
    EXPECT_EQ(id.rfind("terminal-", 0), 0u);
    EXPECT_EQ(call("terminal_kill", {{"terminalId", id}}).data, "true");
    // The first kill used up the id, so the second finds nothing and says so without an error.
    EXPECT_EQ(call("terminal_kill", {{"terminalId", id}}).data, "false");
    // Threads serving the terminal may still be running after the kill; waiting for them keeps
    // them from running on into later tests.
    workspace::kill_all_terminal_sessions();
    EXPECT_TRUE(workspace::join_background_threads(std::chrono::seconds(30)));
}

}  // namespace
}  // namespace brackwen::commands
