// The files run_command changes reach the turn's change log through the
// dispatcher, and their restore data puts the workspace back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent/edits/turn_file_changes.h"
#include "agent/tools/git_fixture.h"
#include "agent/tools/tool_dispatcher.h"
#include "base/cancel.h"
#include "diff_check.h"
#include "support/env_guard.h"

namespace brackwen::patch {
namespace {

using nlohmann::json;
using testing::file_bytes;

class NullSink : public tools::WorkspaceToolEventSink {
  public:
    // Drops each streamed event; the test judges the run by the returned records and the change
    // log alone.
    void emit(protocol::AiStreamEvent) override {}
};

TEST(CommandChanges, RecordedInTheTurnLog) {
    tools::testing::GitRepo repo;
    brackwen::testing::EnvGuard env;
    // Points the home folder into the repository's temporary area, so the run does not depend on
    // the home of whoever starts the test.
    env.set("BRACKWEN_HOME", (repo.temp() / "home").string());
    repo.write("tracked.txt", "one\r\ntwo\r\n");
    repo.write("gone.txt", "bye\n");
    // Both files must be committed before the commands run, so that the edit and the removal start
    // from a known state.
    repo.commit_all();

    tools::WorkspaceToolContext context;
    context.workspace_root = repo.root();
    context.agent_mode = true;
    CancellationToken token;
    edits::TurnFileChanges changes;
    NullSink sink;
    tools::DispatchTurn turn{context, sink, "s", "m", &token, &changes, {}, tools::UserDirectoryFacts{}};
    // An ASSERT inside a lambda returns from the lambda alone, so after a failed command the test
    // goes on to the counts below.
    const auto call = [&](const json& arguments) {
        auto records = execute_workspace_tool(
            turn, {protocol::WorkspaceToolCall{std::string("c"), "run_command", arguments}});
        ASSERT_TRUE(records.at(0).ok) << records.at(0).text;
    };
    call({{"command", "cmake"}, {"args", {"-E", "touch", "new.txt"}}});
    // The doubled backslashes reach Python as its own escapes, and newline='' turns off line-end
    // translation, so the CRLF bytes land exactly as written.
    call({{"command", "python3"},
          {"args", {"-c", "open('tracked.txt','w',newline='').write('one\\r\\nTWO\\r\\n')"}}});
    call({{"command", "cmake"}, {"args", {"-E", "rm", "gone.txt"}}});
    EXPECT_EQ(changes.changeCount, 3u);
    // The indexes below rely on path order: gone.txt, new.txt, tracked.txt, which differs from the
    // order of the commands.
    auto records = edits::sorted_modified_files(changes);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].path, "gone.txt");
    EXPECT_EQ(records[0].status, protocol::FileChangeKind::Deleted);
    EXPECT_EQ(records[1].path, "new.txt");
    EXPECT_EQ(records[1].status, protocol::FileChangeKind::Added);
    EXPECT_EQ(records[2].path, "tracked.txt");
    EXPECT_EQ(records[2].status, protocol::FileChangeKind::Modified);
    // Two optionals: the outer one says restore data was kept, the inner one that the file existed
    // before. CRLF must survive in it.
    EXPECT_EQ(records[2].restore_contents, std::optional<std::optional<std::string>>("one\r\ntwo\r\n"));
    EXPECT_FALSE(records[2].external);
    testing::expect_diff_applies(records[0].unified_diff, "bye\n", std::nullopt);
    testing::expect_diff_applies(records[2].unified_diff, "one\r\ntwo\r\n", "one\r\nTWO\r\n");
    EXPECT_EQ(file_bytes(repo.root() / "tracked.txt"), "one\r\nTWO\r\n");
}

}  // namespace
}  // namespace brackwen::patch
