// Delegating agent turns end to end: in-process turns against the loopback
// mock provider in each dialect, with a temporary user directory and
// workspace. The mock tells the workers apart by the task prompt in their
// request bodies; its gate orders their answers, so nothing here waits on a
// clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "agent/loop/loop_text.h"
#include "agent/prompt_defaults/sync.h"
#include "agent/subagents/subagent_batch.h"
#include "agent/turn/turn_driver.h"
#include "base/app_handle.h"
#include "base/cancel.h"
#include "mock_provider/local_turn.h"
#include "mock_provider/mock_provider.h"
#include "mock_provider/request_body.h"
#include "mock_provider/turn_dialects.h"
#include "support/env_guard.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"
#include "support/workspace_builder.h"

namespace brackwen::subagents {
namespace {

namespace fs = std::filesystem;
namespace mock = brackwen::testing::mock;
using nlohmann::json;

// The stream id is needed only to start a turn; the session and message ids set in request() are
// the ones the log assertions below look for.
constexpr const char* kStreamId = "stream-sub";
constexpr const char* kMessage = "What do the notes say?";
// These two prompts are repeated by hand at the end of kDocsWorker and kCodeWorker. Change a
// prompt here and its marker must change too, or the worker's request no longer matches the reply
// scripted for it.
constexpr const char* kDocsPrompt = "Read the docs slice";
constexpr const char* kCodePrompt = "Read the code slice";
// A worker's request carries its task after this line (JSON-escaped).
constexpr const char* kDocsWorker = "Delegated subagent task:\\nRead the docs slice";
// The doubled backslash leaves the two characters \n in the marker, because it is searched for in
// the raw request body, where JSON has escaped the line break. A real line break here would never
// match.
constexpr const char* kCodeWorker = "Delegated subagent task:\\nRead the code slice";
// The main model's request after a batch carries the results record.
constexpr const char* kResultsMarker = "subagentResults";

using mock::Dialect;
using mock::kChat;
using mock::kMessages;
using mock::kResponses;

using StreamHandle = mock::StreamCapture;

mock::TurnScript text_reply(std::string text) {
    mock::TurnScript turn;
    turn.text = {std::move(text)};
    return turn;
}

// The arguments travel as JSON text inside the call, hence the dump(). The finish value is the
// same for each dialect the tests run in.
mock::TurnScript call_reply(std::string id, std::string name, const json& arguments) {
    mock::TurnScript turn;
    turn.tool_calls = {{std::move(id), std::move(name), arguments.dump()}};
    turn.finish = "tool_calls";
    return turn;
}

// nlohmann reads a braced list of string-keyed pairs as an object and other lists as arrays, so
// "tasks" becomes an array of two objects. Their order is the order the tests expect for starts
// and results. Only "code" has a role, which lets the tests compare a task with a role to one
// without.
json two_tasks() {
    return json{{"tasks",
                 {{{"id", "docs"}, {"name", "Docs"}, {"prompt", kDocsPrompt}},
                  {{"id", "code"}, {"name", "Code"}, {"role", "reviewer"}, {"prompt", kCodePrompt}}}}};
}

mock::TurnScript delegate_two() {
    return call_reply("call_delegate", "delegate_subagents", two_tasks());
}

// Null or a non-string gives an empty string instead of the type error get<std::string>() would
// throw, so an odd event shows up as a failed comparison rather than an exception.
std::string str(const json& value) {
    return value.is_string() ? value.get<std::string>() : std::string();
}

// The tool names a request declares, in any dialect.
std::vector<std::string> declared_tools(const json& body) {
    // A body without "tools" gives an empty list, so declares() is false for whatever name is
    // asked. Checks that a tool is absent therefore mean more next to one that expects a tool to
    // be present.
    std::vector<std::string> names;
    for (const auto& tool : body.value("tools", json::array())) {
        // Chat-style requests wrap each tool in a "function" object, while the flat form has the
        // name on the tool itself.
        if (tool.contains("function")) {
            names.push_back(str(tool["function"]["name"]));
        } else {
            names.push_back(str(tool["name"]));
        }
    }
    return names;
}

bool declares(const json& body, std::string_view name) {
    const auto names = declared_tools(body);
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The lines of the debug log at `level` that contain `text`.
std::size_t log_lines(const std::string& log, std::string_view level, std::string_view text) {
    std::size_t n = 0;
    std::size_t start = 0;
    while (start < log.size()) {
        auto end = log.find('\n', start);
        // A last line without a line break still counts. For "[DEBUG] a\n[ERROR] b" the first pass
        // ends at 9 and restarts at 10; the second finds no break, takes 19, the size, as its end,
        // and start becomes 20, which ends the loop.
        if (end == std::string::npos) end = log.size();
        const std::string_view line(log.data() + start, end - start);
        // The level has to open the line in brackets, so a message that merely mentions the level
        // is not counted.
        if (line.starts_with("[" + std::string(level) + "]") && line.find(text) != std::string_view::npos)
            ++n;
        start = end + 1;
    }
    return n;
}

// error stays empty when the turn succeeds; events is filled on success and on failure, so tests
// can check what was streamed before a turn failed.
struct TurnOutcome {
    bool ok = false;
    std::string error;
    std::vector<json> events;
};

// "start docs", "result code error", ... for the subagent events.
std::vector<std::string> subagent_shape(const std::vector<json>& events) {
    std::vector<std::string> shape;
    for (const auto& e : events) {
        // Other event types are skipped, and the entries keep stream order, so comparing the whole
        // vector checks both which events came and their sequence. Each event must have a "type",
        // as const operator[] needs the key to exist.
        const std::string type = str(e["type"]);
        if (type == "subagent_start") shape.push_back("start " + str(e["subagent"]["id"]));
        if (type == "subagent_result")
            shape.push_back("result " + str(e["subagent"]["id"]) + " " + str(e["subagent"]["status"]));
    }
    return shape;
}

// Returns a copy of the first matching "subagent" object, or JSON null if there is none. Reading a
// field from that null throws when it is held in a const json and gives null when it is a
// temporary, so a missing result still fails a test that expects a value.
json subagent_result(const std::vector<json>& events, std::string_view id) {
    for (const auto& e : events) {
        if (e["type"] == "subagent_result" && e["subagent"]["id"] == id) return e["subagent"];
    }
    return nullptr;
}

// GoogleTest builds a new fixture for each test and dialect, so directories, mock, worker count
// and seams start fresh. live_, seams_ and services_ are declared in that order because each later
// one holds a pointer to the one before it and must be destroyed first.
class SubagentTurns : public ::testing::TestWithParam<Dialect> {
  protected:
    SubagentTurns() {
        // The user directory and the proxy settings are in place before a turn runs. A proxy taken
        // from the developer's environment could otherwise catch the requests meant for the
        // loopback mock; both spellings are set because HTTP clients differ in which they read.
        env_.set("BRACKWEN_HOME", home_.str())
            .set("no_proxy", "127.0.0.1")
            .set("NO_PROXY", "127.0.0.1")
            .unset("http_proxy")
            .unset("HTTP_PROXY");
        // The temporary directory may be reached through a symbolic link, so the root is resolved
        // once, in the same way as the outside path in the blocked-read test.
        root_ = fs::canonical(workspace_.path());
        testing::WorkspaceBuilder(root_).file("README.md", "# Notes\n\nThree notes.\n");
        mock_.set_tool_call_checks(true);
        seams_.live_workers = &live_;
        // services_ keeps a pointer, so a test can change seams_ after construction and the next
        // run() sees the change.
        services_.subagent_seams = &seams_;
    }

    // The destructor body runs before the members are destroyed, so the mock is stopped while the
    // rest of the fixture still exists.
    ~SubagentTurns() override { mock_.stop(); }

    protocol::AiProviderConfig provider(const std::string& model) const {
        return mock::local_provider_config(mock_.base_url(), GetParam().provider_type, model);
    }

    // Main and worker configurations point at the same mock and differ only in model name, so the
    // "model" field of a recorded body tells which configuration sent it.
    turn::TurnPlan request(protocol::AgentMode mode = protocol::AgentMode::Agent) const {
        turn::TurnPlan r;
        r.stream_id = kStreamId;
        r.session_id = "session-sub";
        r.message_id = "m-1";
        r.message = kMessage;
        r.config = provider("mock-model");
        r.config.subagent_config = Box<protocol::AiProviderConfig>(provider("sub-model"));
        r.context.workspace_path = root_.string();
        r.english = true;
        r.mode = mode;
        return r;
    }

    // Blocks until the turn has ended, so a test that cancels has to do it from another thread.
    // The events are collected after the turn returns. The default token is a fresh one that
    // nobody cancels.
    TurnOutcome run(const turn::TurnPlan& r, const CancellationToken& cancel = CancellationToken()) {
        StreamHandle handle;
        auto reply = turn::run_chat_turn(&handle, r, cancel, services_);
        TurnOutcome outcome;
        outcome.ok = reply.ok();
        if (!reply) outcome.error = reply.message();
        outcome.events = handle.events();
        return outcome;
    }

    // `when` ties a reply to a request whose body contains that text, and nullopt leaves it open.
    // The tests queue the marked replies first and the open one last for the main model's opening
    // request, which contains none of the markers. A nonzero `hold` keeps the reply back until the
    // mock has seen that many requests in total.
    void script(std::optional<std::string> when, mock::TurnScript turn, std::size_t hold = 0) {
        mock::Action action;
        action.route = GetParam().route;
        action.when_body_contains = std::move(when);
        action.what = std::move(turn);
        action.hold_until_requests = hold;
        mock_.enqueue(std::move(action));
    }

    // The matching request gets no response head, so the worker behind it cannot finish by itself
    // and has to be ended by cancellation.
    void stall(std::string when) {
        mock::Action action;
        action.route = GetParam().route;
        action.when_body_contains = std::move(when);
        mock::RawAction raw;
        raw.stall_before_head = true;
        action.what = raw;
        mock_.enqueue(std::move(action));
    }

    // The recorded bodies that contain `marker`, in order.
    std::vector<json> bodies_with(std::string_view marker) const {
        // The search is on the raw text and parsing comes after, so markers must be written in
        // their escaped form.
        std::vector<json> out;
        for (const auto& req : mock_.requests()) {
            if (req.body.find(marker) != std::string::npos) out.push_back(json::parse(req.body));
        }
        return out;
    }

    std::string debug_log() const { return testing::read_file_contents(home_.path() / "logs" / "debug.log"); }

    testing::TempDir home_;
    testing::TempDir workspace_;
    testing::TempDir outside_;
    testing::EnvGuard env_;
    fs::path root_;
    mock::MockProvider mock_;
    std::atomic<int> live_{0};
    SubagentBatchSeams seams_;
    turn::TurnServices services_;
};

TEST_P(SubagentTurns, TwoWorkersRunSideBySideAndReportInTaskOrder) {
    // The docs worker's answer waits until the code worker has asked: run
    // one after the other, the batch never ends.
    script(kDocsWorker, text_reply("Docs: two typos."), 3);
    // With a hold of 3, the docs answer needs the main request and both worker requests to have
    // arrived. This one has no hold, so the code worker can finish first, and the expected order
    // still puts the docs result ahead of it.
    script(kCodeWorker, text_reply("Code: clean."));
    script(kResultsMarker, text_reply("Summary done."));
    script(std::nullopt, delegate_two());

    const auto outcome = run(request());
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(subagent_shape(outcome.events),
              (std::vector<std::string>{"start docs", "start code", "result docs done", "result code done"}));
    const json docs = subagent_result(outcome.events, "docs");
    EXPECT_EQ(docs["result"], "Docs: two typos.");
    // The docs task was given no role, and the event reports that as null.
    EXPECT_EQ(docs["role"], nullptr);
    EXPECT_EQ(docs["model"], "sub-model");
    EXPECT_EQ(subagent_result(outcome.events, "code")["role"], "reviewer");
    EXPECT_EQ(live_.load(), 0);

    // What each worker asked the model.
    const std::string ask_prompt = prompt_defaults::load_agent_mode_prompt(protocol::AgentMode::Ask);
    for (const char* worker : {kDocsWorker, kCodeWorker}) {
        const auto bodies = bodies_with(worker);
        // One request per worker, since each gets a plain text answer and has no tool call to
        // follow up.
        ASSERT_EQ(bodies.size(), 1u) << worker;
        const json& body = bodies[0];
        EXPECT_EQ(body["model"], "sub-model");
        EXPECT_TRUE(declares(body, "read_file")) << body.dump();
        for (const char* refused : {"replace_text", "write_file", "run_command", "delegate_subagents"})
            EXPECT_FALSE(declares(body, refused)) << refused;
        const std::string system = mock::system_text(body);
        EXPECT_TRUE(system.starts_with(ask_prompt.substr(0, 40))) << system.substr(0, 200);
        EXPECT_TRUE(system.ends_with("\n\n" + std::string(kSubagentWorkerPrompt)));
        // The role appears in the result event but is not passed on to the worker's model. The
        // check covers both workers, including "code", whose task does have the role.
        EXPECT_EQ(body.dump().find("reviewer"), std::string::npos);
    }

    // The main model gets the delegation back as its own call with one result.
    const auto follow_up = bodies_with(kResultsMarker);
    ASSERT_EQ(follow_up.size(), 1u);
    EXPECT_EQ(follow_up[0]["model"], "mock-model");
    const auto calls = mock::replayed_calls(follow_up[0]);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, "delegate_subagents");
    // The replayed call has an id with the application's own prefix, not the scripted
    // "call_delegate", and the result must be filed under that same id.
    EXPECT_TRUE(calls[0].id.starts_with("brackwen_sub_")) << calls[0].id;
    const auto results = mock::replayed_results(follow_up[0]);
    ASSERT_EQ(results.count(calls[0].id), 1u);
    const std::string& text = results.at(calls[0].id);
    EXPECT_LT(text.find("Docs: two typos."), text.find("Code: clean."));
    // Four requests: the opening one, one for each of the two workers, and the follow-up with the
    // results.
    EXPECT_EQ(mock_.request_count(), 4u);
}

TEST_P(SubagentTurns, StopWhileBothWorkersStallEndsEveryWorker) {
    stall(kDocsWorker);
    stall(kCodeWorker);
    script(std::nullopt, delegate_two());
    const CancellationToken cancel;
    // run() blocks this thread, so the cancel comes from another. The third request means the
    // opening request and both workers' requests have arrived, so both workers are waiting on the
    // model when the stop comes. The ten minutes are only an upper limit.
    std::jthread stopper([&] {
        if (mock_.wait_for_requests(3, std::chrono::minutes(10))) cancel.cancel();
    });
    const auto outcome = run(request(), cancel);
    stopper.join();
    ASSERT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, "AI generation cancelled");
    EXPECT_EQ(
        subagent_shape(outcome.events),
        (std::vector<std::string>{"start docs", "start code", "result docs error", "result code error"}));
    EXPECT_EQ(subagent_result(outcome.events, "docs")["error"], "AI generation cancelled");
    EXPECT_EQ(subagent_result(outcome.events, "code")["error"], "AI generation cancelled");
    // The workers' results come before the turn's own end.
    std::size_t last_result = 0;
    // The size stands for "no error seen yet", so failure keeps the first error event while
    // last_result moves to the latest result. With results at 4 and 5 and errors at 6 and 7, the
    // comparison is 5 < 6.
    std::size_t failure = outcome.events.size();
    for (std::size_t i = 0; i < outcome.events.size(); ++i) {
        if (outcome.events[i]["type"] == "subagent_result") last_result = i;
        if (outcome.events[i]["type"] == "error" && failure == outcome.events.size()) failure = i;
    }
    EXPECT_LT(last_result, failure);
    // No follow-up goes to the main model after the stop, so the count stays at the opening
    // request plus two workers.
    EXPECT_EQ(mock_.request_count(), 3u);
    EXPECT_EQ(live_.load(), 0);
}

TEST_P(SubagentTurns, AWorkerReadingOutsideTheWorkspaceStopsWithTheBlocker) {
    testing::WorkspaceBuilder(outside_.path()).file("secret.txt", "outside\n");
    const std::string outside = (fs::canonical(outside_.path()) / "secret.txt").string();
    // The docs worker has a single reply scripted: the blocked read ends that worker, with no
    // second question to its model. The turn itself still succeeds and the blocker comes back as
    // the task's error.
    script(kDocsWorker, call_reply("call_out", "read_file", {{"path", outside}}));
    script(kCodeWorker, text_reply("Code: clean."));
    script(kResultsMarker, text_reply("Summary done."));
    script(std::nullopt, delegate_two());

    const auto outcome = run(request());
    ASSERT_TRUE(outcome.ok) << outcome.error;
    const json docs = subagent_result(outcome.events, "docs");
    EXPECT_EQ(docs["status"], "error");
    const std::string error = str(docs["error"]);
    EXPECT_TRUE(
        error.starts_with("Delegated subagent cannot continue because external read requires main-session "
                          "approval: "))
        << error;
    EXPECT_NE(error.find("secret.txt"), std::string::npos) << error;
    EXPECT_NE(error.find("External file access is disabled in workspace-limited mode"), std::string::npos)
        << error;
    // The worker's tool events, approval request included, stay with it.
    for (const auto& e : outcome.events) {
        EXPECT_NE(e["type"], "tool_result") << e.dump();
        EXPECT_NE(e["type"], "tool_start") << e.dump();
    }
    EXPECT_EQ(subagent_result(outcome.events, "code")["status"], "done");
}

TEST_P(SubagentTurns, DelegationOutsideAgentModeFails) {
    // A worker that delegates in turn ends with the refusal as its error.
    script(kDocsWorker, call_reply("call_nested", "delegate_subagents",
                                   {{"tasks", {{{"id", "deeper"}, {"prompt", "Go deeper"}}}}}));
    script(kCodeWorker, text_reply("Code: clean."));
    script(kResultsMarker, text_reply("Summary done."));
    script(std::nullopt, delegate_two());
    const auto agent = run(request());
    ASSERT_TRUE(agent.ok) << agent.error;
    EXPECT_EQ(subagent_result(agent.events, "docs")["error"], std::string(loop::kSubagentsUnavailableError));
    // Two starts and two results: the nested task "deeper" adds no events of its own.
    EXPECT_EQ(subagent_shape(agent.events).size(), 4u);

    // In Ask mode the main run itself is refused, with one error event.
    mock_.reset();
    script(std::nullopt, delegate_two());
    const auto ask = run(request(protocol::AgentMode::Ask));
    ASSERT_FALSE(ask.ok);
    EXPECT_EQ(ask.error, loop::kSubagentsUnavailableError);
    std::size_t errors = 0;
    for (const auto& e : ask.events)
        errors += e["type"] == "error" ? 1 : 0;
    EXPECT_EQ(errors, 1u);
    EXPECT_TRUE(subagent_shape(ask.events).empty());
    // Ask mode keeps the tool out of the request, and the scripted model calls it anyway, so the
    // refusal does not depend on what was declared.
    EXPECT_FALSE(declares(mock_.request_bodies().at(0), "delegate_subagents"));
}

TEST_P(SubagentTurns, TheSubagentCommandGetsOneRepairThatRequiresATool) {
    auto r = request();
    protocol::AiSlashCommandSelection command;
    command.id = "internal:subagent";
    command.domain = protocol::AiSlashCommandDomain::Internal;
    command.name = "subagent";
    r.context.slash_commands.push_back(command);
    // The delegation needs an action: the transport is probed first.
    script("You are validating whether this provider/model preserves",
           call_reply("call_probe", "read_file", {{"path", "AGENTS.md"}}));
    script("did not call Brackwen subagents", text_reply("Blocker: the notes are one file."));
    // After the probe, this plain answer without a delegation is what triggers the repair. The
    // repair is answered with text as well, and the turn then ends successfully instead of asking
    // again.
    script(std::nullopt, text_reply("The notes list three items."));
    const auto outcome = run(r);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    const auto repairs = bodies_with("did not call Brackwen subagents");
    ASSERT_EQ(repairs.size(), 1u);
    EXPECT_TRUE(mock::forces_tool_call(repairs[0]));
    EXPECT_TRUE(declares(repairs[0], "delegate_subagents"));
    EXPECT_EQ(log_lines(debug_log(), "DEBUG",
                        "Subagent required repair requested session=session-sub message=m-1 "),
              1u);
}

TEST_P(SubagentTurns, InjectedWorkerFaults) {
    // A worker that throws fails the turn after every worker is joined, and
    // no subagent event follows. The first task throws, whichever worker runs
    // first: workers are joined in task order, and a later task's throw would
    // only be seen after the first task's wait ends.
    seams_.session = [&](SubagentWorkerInput input,
                         const CancellationToken& cancel) -> loop::SubagentTaskResult {
        if (input.task.prompt.find(kDocsPrompt) != std::string::npos)
            throw std::runtime_error("worker broke");
        // This worker returns when cancelled or after a day, so the turn can end promptly only if
        // the first worker's throw leads to the others being cancelled before they are joined.
        cancel.wait_for(std::chrono::hours(24));
        return loop::SubagentTaskResult{input.task, "", std::string(kGenerationCancelledMessage), false};
    };
    script(std::nullopt, delegate_two());
    const auto panicked = run(request());
    ASSERT_FALSE(panicked.ok);
    EXPECT_EQ(panicked.error, "Subagent worker panicked");
    // Both starts were already streamed when the worker threw; what is missing is a result for
    // either task, even for the one that returned normally.
    EXPECT_EQ(subagent_shape(panicked.events), (std::vector<std::string>{"start docs", "start code"}));
    EXPECT_EQ(live_.load(), 0);
    EXPECT_EQ(
        log_lines(debug_log(), "ERROR",
                  "Subagent worker panicked session=session-sub message=m-1 task=docs error=worker broke"),
        1u);

    // A worker the system will not start fails alone; the batch goes on.
    seams_.session = {};
    int starts = 0;
    // The first start is refused with EAGAIN, the usual error when a thread cannot be created, and
    // its body never runs. Tasks are started in order, so that is "docs", which is why no docs
    // reply is scripted below.
    seams_.start = [&](std::function<void()> body) {
        if (++starts == 1) return std::error_code(EAGAIN, std::generic_category());
        return start_worker_thread(std::move(body));
    };
    mock_.reset();
    script(kCodeWorker, text_reply("Code: clean."));
    script(kResultsMarker, text_reply("Summary done."));
    script(std::nullopt, delegate_two());
    const auto refused = run(request());
    ASSERT_TRUE(refused.ok) << refused.error;
    EXPECT_EQ(
        subagent_shape(refused.events),
        (std::vector<std::string>{"start docs", "start code", "result docs error", "result code done"}));
    EXPECT_EQ(subagent_result(refused.events, "docs")["error"],
              "Unable to start subagent worker: " + std::generic_category().message(EAGAIN));
    EXPECT_EQ(live_.load(), 0);
}

// The lambda makes the dialect name the test's suffix. GoogleTest needs these names to be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Dialects, SubagentTurns, ::testing::Values(kChat, kResponses, kMessages),
                         [](const auto& info) { return std::string(info.param.name); });

// Messages with thinking: the request after a delegation replays the
// thinking block before the delegation call, as the service demands.
class SubagentThinking : public SubagentTurns {};

// The derived fixture adds nothing; it makes a separate suite, so this test can be instantiated
// for one dialect while the others run in all three.
TEST_P(SubagentThinking, TheDelegationsThinkingIsReplayedBeforeItsCall) {
    script(kDocsWorker, text_reply("Docs: two typos."));
    script(kCodeWorker, text_reply("Code: clean."));
    script(kResultsMarker, text_reply("Summary done."));
    auto delegation = delegate_two();
    delegation.reasoning = {"Two independent slices."};
    script(std::nullopt, delegation);
    const auto outcome = run(request());
    ASSERT_TRUE(outcome.ok) << outcome.error;
    const auto follow_up = bodies_with(kResultsMarker);
    ASSERT_EQ(follow_up.size(), 1u);
    bool found = false;
    for (const auto& message : follow_up[0]["messages"]) {
        // Content can be a plain string instead of a list of blocks, and a string has no block to
        // look at.
        if (message["role"] != "assistant" || !message["content"].is_array()) continue;
        const auto& content = message["content"];
        for (std::size_t i = 0; i < content.size(); ++i) {
            if (content[i]["type"] != "tool_use" || content[i]["name"] != "delegate_subagents") continue;
            found = true;
            // i is unsigned, so without this stop content[i - 1] would wrap around when the call
            // is the first block.
            ASSERT_GT(i, 0u) << message.dump();
            EXPECT_EQ(content[i - 1]["type"], "thinking") << message.dump();
            EXPECT_EQ(content[i - 1]["thinking"], "Two independent slices.");
        }
    }
    // Without this, a follow-up that held no delegation call would pass, because the checks in the
    // loop would not run.
    EXPECT_TRUE(found) << follow_up[0].dump();
}

INSTANTIATE_TEST_SUITE_P(Messages, SubagentThinking, ::testing::Values(kMessages),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brackwen::subagents
