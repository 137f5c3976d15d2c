// One short life of a workspace's sessions through the command dispatcher,
// compared with golden files byte for byte: two sessions created, one
// selected, the whole document written by the interface, and a run left
// "streaming" by a crash found by the inspection.
//
// BRACKWEN_UPDATE_GOLDEN=1 rewrites the golden files (see support/golden_file.h).
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "commands/bindings.h"
#include "support/env_guard.h"
#include "support/golden_file.h"
#include "support/temp_dir.h"
#include "support/workspace_builder.h"

namespace brackwen::session_store {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Built from the source directory given at build time, so the goldens are found whatever the
// working directory is.
const fs::path kGoldenDir = fs::path(BRACKWEN_SOURCE_DIR) / "tests/agent/session_store/golden";

// Sends one command through the dispatcher and waits on the future until the sink has delivered
// the reply, on whichever thread that happens. The sink holds the promise by reference, so this
// function must not return before an accepted command has replied.
std::string call(const std::string& name, const Json& args) {
    static const commands::CommandTable table = commands::build_command_table();
    std::promise<commands::Reply> promise;
    commands::CommandCall c{name, args, "main", nullptr,
                            commands::ReplySink([&](commands::Reply r) { promise.set_value(std::move(r)); })};
    if (!commands::dispatch_command(table, c, commands::DispatchEnv{})) return "not found: " + name;
    const commands::Reply reply = promise.get_future().get();
    // The "ok " prefix is three characters long, and the test below cuts it off with substr(3).
    return (reply.ok() ? "ok " : "error ") + reply.data;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // string is not replaced again. The searched string must not be empty, because an empty one
    // matches at every position.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

void expect_golden(const std::string& name, const std::string& actual) {
    const fs::path path = kGoldenDir / name;
    // When a rewrite was requested and done there is nothing left to compare, so such a run says
    // nothing about the behaviour.
    if (testing::rewrite_golden_if_requested(path, actual)) return;
    EXPECT_EQ(testing::read_bytes(path), actual) << "golden " << path;
}

TEST(SessionFlow, RepliesAndFileMatchTheGoldens) {
    testing::TempDir home;
    testing::EnvGuard env;
    // Has to come before the first command, so that the session files land in the temporary
    // folder.
    env.set("BRACKWEN_HOME", home.str());
    const std::string key = "/home/u/proj/";

    const Json first = Json::parse(R"({"id":"session-261214-0901-1a2b","title":"New session","createdAt":1000,
        "updatedAt":1000,"messages":[]})");
    const Json second = Json::parse(R"({"id":"session-261214-0902-3c4d","title":"Fix the build",
        "createdAt":2000,"updatedAt":2000,"completedNoticeAt":2500,"completedNoticeMessageId":"assistant-2400-9f",
        "messages":[{"id":"user-2100-aa","role":"user","content":"Why does the build fail? 中文","createdAt":2100}]})");
    // Still "streaming" with no outcome, so the inspection reports it as interrupted. The blank
    // blocker reason, the padded path and the empty path exercise the trimming in the summary.
    const Json run = Json::parse(R"({"id":"session-261214-0902-3c4d:assistant-2400-9f",
        "sessionId":"session-261214-0902-3c4d","messageId":"assistant-2400-9f","turnId":"turn-1",
        "createdAt":2400,"updatedAt":2450,"status":"streaming","phase":"running_tool",
        "blocker":{"reason":"  ","nextAction":"retry"},"modifiedFiles":[" src/main.cpp ",""],
        "events":[{"id":"runtime-meta-2400-1","type":"meta","createdAt":2400,"turnId":"turn-1"}]})");

    std::string transcript;
    auto step = [&](const std::string& name, const Json& args) {
        transcript += name + " " + args.dump() + "\n" + call(name, args) + "\n\n";
    };
    step("ai_read_workspace_sessions", {{"workspaceKey", key}});
    step("ai_create_workspace_session", {{"workspaceKey", key}, {"session", first}});
    step("ai_create_workspace_session",
         {{"workspaceKey", key}, {"session", second}, {"runs", Json::array({run})}});
    step("ai_select_workspace_session",
         {{"workspaceKey", key}, {"sessionId", "session-261214-0902-3c4d"}, {"viewedAt", 3000}});

    // The interface then saves the whole document as it keeps it, with a
    // patch proposal the backend does not know.
    Json doc = Json::parse(call("ai_read_workspace_sessions", {{"workspaceKey", key}}).substr(3));
    // The reply carries the document as a JSON string, hence the second parse. That read used call
    // and not step, which keeps it out of the transcript.
    Json stored = Json::parse(doc["contents"].get<std::string>());
    // Index 0 is the session created last, because create puts the new session in front. The
    // message id equals the messageId of the run.
    stored["sessions"][0]["messages"].push_back(Json::parse(R"({"id":"assistant-2400-9f","role":"assistant",
        "content":"","createdAt":2400,"status":"streaming","patchProposal":{"id":"p1","path":"src/main.cpp",
        "rangeStart":0,"rangeEnd":4,"expectedText":"int ","replacementText":"auto ","diff":"-int\n+auto\n"}})"));
    stored["updatedAt"] = 3100;
    step("ai_write_workspace_sessions", {{"workspaceKey", key}, {"contents", stored.dump(1)}});
    step("ai_inspect_workspace_session_runs", {{"workspaceKey", key}});

    // The key has a trailing slash, yet the file name is the one for "/home/u/proj", since the key
    // is made canonical first.
    const fs::path file = home.path() / "sessions/143becae573131b5.json";
    // The temporary folder differs from run to run and would otherwise break the byte comparison.
    expect_golden("flow_replies.txt", replace_all(transcript, home.str(), "$BRACKWEN_HOME"));
    expect_golden("flow_session_file.json", testing::read_bytes(file));
}

}  // namespace
}  // namespace brackwen::session_store
