// The workspace tool loop driven by a scripted model-turn stub: real tools on
// a temporary workspace, every reply and every request visible to the test.

#include "agent/loop/loop.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <set>

#include "agent/loop/loop_text.h"
#include "agent/loop/trajectory.h"
#include "recording_sink.h"
#include "recorded_turn.h"
#include "support/env_guard.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"

namespace brackwen::loop {
namespace {

using protocol::WorkspaceToolCall;

// A reply with text and no native tool calls, which the loop may take as the final answer, as a
// mere promise to act, or as an attempt at the text tool protocol, depending on the wording and
// the request.
provider::ProviderTurnResponse text_reply(std::string text) {
    provider::ProviderTurnResponse r;
    r.text_chunks = {std::move(text)};
    return r;
}

// The calls are passed on as given; an empty list produces the empty batch that EmptyBatches feeds
// to the loop.
provider::ProviderTurnResponse calls_reply(std::vector<WorkspaceToolCall> calls) {
    provider::ProviderTurnResponse r;
    r.native_tool_calls = std::move(calls);
    return r;
}

// The default id stays the same on every use, so a script that repeats this call also repeats its
// id, and unique ids in the history must come from the loop.
WorkspaceToolCall read_call(std::string path, std::string id = "call_r") {
    return WorkspaceToolCall{std::move(id), "read_file", Json{{"path", std::move(path)}}};
}

// Stands in for the provider. Scripted replies go out first, in order, then the repeat reply if
// one is set, and after that an error, so a loop that asks more often than planned gets a failure
// instead of running on.
struct ScriptedModel : ModelTurnRunner {
    std::deque<provider::ProviderTurnResponse> replies;
    std::optional<provider::ProviderTurnResponse> repeat;  // answered once the script is used up
    std::vector<RecordedTurn> requests;
    const CancellationToken* cancel_during = nullptr;
    // Counts from 1, since the request is recorded before the comparison; the default 0 therefore
    // matches no request.
    std::size_t cancel_on_request = 0;

    Result<provider::ProviderTurnResponse> run_model_turn(const provider::ModelTurnRequest& request) override {
        requests.emplace_back(request);
        // Cancels while the turn is still under way and then goes on to return the scripted reply,
        // so the loop has to notice the cancellation after the turn comes back.
        if (cancel_during && requests.size() == cancel_on_request) cancel_during->cancel();
        if (!replies.empty()) {
            auto reply = std::move(replies.front());
            replies.pop_front();
            return reply;
        }
        if (repeat) return *repeat;
        return make_error(std::string("script exhausted"));
    }
};

// Counts live probes and cache lookups separately, so a test can tell which of the two the loop
// relied on. The probe can answer yes, no, or with an error, and the cached verdict may be
// missing.
struct StubTransport : ToolTransportCheck {
    Result<bool> probe_answer = true;
    std::optional<bool> cached;
    int probes = 0;
    int lookups = 0;
    Result<bool> probe() override {
        ++probes;
        return probe_answer;
    }
    std::optional<bool> lookup() override {
        ++lookups;
        return cached;
    }
};

// One object plays both the loop's event sink and the tool event sink. The deltas hold text that
// the loop itself sent out, not text marked as already streamed by the model.
struct Events : RecordingSink, tools::WorkspaceToolEventSink {
    std::vector<std::string> deltas;
    std::vector<protocol::AiStreamEvent> tool_events;
    void text_delta(std::string_view, std::string_view, std::string_view text) override {
        deltas.emplace_back(text);
    }
    void emit(protocol::AiStreamEvent event) override { tool_events.push_back(std::move(event)); }
    std::vector<std::string> tool_results() const {
        std::vector<std::string> out;
        for (const auto& e : tool_events) {
            // Anything but an explicit true counts as failed. The tool name is dereferenced, so
            // tool_result events are expected to carry one.
            if (e.type == "tool_result") out.push_back(*e.tool_name + (e.tool_ok == true ? ":ok" : ":failed"));
        }
        return out;
    }
};

// Holds everything a run touches. A test may call run() more than once, and the recorded requests,
// events and log lines then add up unless the test clears them.
class Loop : public ::testing::Test {
  protected:
    void SetUp() override {
        env_.set("BRACKWEN_HOME", home_.str());
        testing::write_file_contents(workspace_ / "README.md", "Helo world\n");
        // The canonical form resolves symbolic links; the approval tests give their outside paths
        // in the same form.
        context_.workspace_root = std::filesystem::canonical(workspace_.path());
        context_.agent_mode = true;
        context_.english = true;
        // The request names the misspelt README.md written above, and later checks expect this
        // sentence word for word in prompts and history.
        input_.user_message = "Please fix the typo in README.md";
        input_.session_id = "session-loop";
        input_.message_id = "m1";
        input_.provider.api_kind = provider::ProviderApiKind::OpenAiChat;
        input_.provider.model = "mock-model";
        input_.english = true;
        input_.agent_mode = true;
    }

    Result<provider::ProviderTurnResponse> run() {
        // The services are built anew for each run but use the fixture's members, which is how two
        // runs in one test share the model script, transport stub, events and cancellation token.
        // events_ is passed twice, once for each sink role.
        LoopServices services{model_, events_, transport_, context_, events_, &cancel_, nullptr, nullptr, {}};
        return run_workspace_tool_loop(input_, services);
    }

    std::string debug_log() const { return testing::read_file_contents(home_.path() / "logs" / "debug.log"); }
    std::size_t count_in_log(std::string_view needle) const {
        const auto log = debug_log();
        std::size_t n = 0;
        // Resumes one character after the last hit, so repeated log lines are counted one by one.
        for (auto pos = log.find(needle); pos != std::string::npos; pos = log.find(needle, pos + 1))
            ++n;
        return n;
    }

    // Turns the request into one that must act: the loop then probes the transport live and makes
    // tools mandatory on the opening turn, unless approved calls or recovered results already
    // count as action.
    void need_action() {
        input_.needs_action = true;
        input_.action_request = true;
    }

    testing::TempDir home_;
    testing::TempDir workspace_;
    // Lies beyond the workspace root, so reading from it needs approval.
    testing::TempDir outside_;
    testing::EnvGuard env_;
    tools::WorkspaceToolContext context_;
    TurnPlan input_;
    ScriptedModel model_;
    StubTransport transport_;
    Events events_;
    CancellationToken cancel_;
};

TEST_F(Loop, FinalAnswerOnTheOpeningTurn) {
    model_.replies = {text_reply("Nothing to do.")};
    auto result = run();
    ASSERT_TRUE(result) << result.message();
    // The model's reply was not streamed, so the loop sends the text itself and marks the result
    // as streamed.
    EXPECT_TRUE(result->streamed);
    EXPECT_EQ(events_.deltas, std::vector<std::string>{"Nothing to do."});
    ASSERT_EQ(model_.requests.size(), 1u);
    const auto& opening = model_.requests[0];
    EXPECT_EQ(opening.prompt, input_.user_message);
    EXPECT_TRUE(opening.history.empty());
    EXPECT_EQ(opening.tool_mode, provider::ToolMode::automatic);
    EXPECT_TRUE(opening.editing_tools);
    EXPECT_FALSE(opening.subagent_tool);
    EXPECT_EQ(transport_.probes, 0);  // no action needed: the cache only
    EXPECT_EQ(transport_.lookups, 1);
}

TEST_F(Loop, StreamedAnswerIsNotReplayed) {
    auto reply = text_reply("Shown live.");
    reply.streamed = true;
    model_.replies = {reply};
    ASSERT_TRUE(run());
    // The model had already shown this text live; sending it again would display the answer twice.
    EXPECT_TRUE(events_.deltas.empty());
}

TEST_F(Loop, ContinuationTurnsCarryTheTrajectory) {
    need_action();
    input_.editor_context = "Workspace: demo";
    const std::vector<protocol::AiConversationHistoryMessage> earlier = {
        protocol::AiConversationHistoryMessage{"user", "earlier", {}, std::nullopt}};
    input_.history = earlier;
    model_.replies = {calls_reply({read_call("README.md")}), text_reply("The typo is in line 1. Done.")};
    auto result = run();
    ASSERT_TRUE(result) << result.message();
    EXPECT_EQ(transport_.probes, 1);
    ASSERT_EQ(model_.requests.size(), 2u);
    EXPECT_EQ(model_.requests[0].tool_mode, provider::ToolMode::required);
    EXPECT_EQ(model_.requests[0].context, "Workspace: demo");
    const auto& second = model_.requests[1];
    // From the second turn on, the user's words move out of the prompt and into the history, and a
    // fixed continuation prompt takes their place.
    EXPECT_EQ(second.prompt, kRuntimeContinuationPrompt);
    // The opening turn demanded a tool; once a batch has run, the model is free to answer in text.
    EXPECT_EQ(second.tool_mode, provider::ToolMode::automatic);
    // The editor context is empty here because it is now folded into the user entry of the
    // history, checked below.
    EXPECT_EQ(second.context, "");
    // Four entries in order: the earlier message, the current request with its editor context, the
    // tool call, and the tool's result.
    ASSERT_EQ(second.history.size(), 4u);
    EXPECT_EQ(second.history[0].content, "earlier");
    EXPECT_EQ(second.history[1].content,
              std::string(kEnglishReplyLine) +
                  "\n\nEditor context:\nWorkspace: demo\n\nUser request:\nPlease fix the typo in README.md");
    const auto& request = std::get<protocol::WorkspaceToolRequestEntry>(*second.history[2].runtime);
    // The id the model sent, "call_r", is replaced by one the runtime makes, ending in the number
    // of the call.
    EXPECT_EQ(request.tool_call_id.rfind("brackwen_ws_", 0), 0u);
    EXPECT_TRUE(request.tool_call_id.ends_with("_1"));
    const auto& answer = std::get<protocol::WorkspaceToolResultEntry>(*second.history[3].runtime);
    EXPECT_EQ(answer.output["schema"], "brackwen_runtime_trajectory_v1");
    EXPECT_EQ(answer.output["toolResults"][0]["ok"], true);
    EXPECT_EQ(events_.tool_results(), std::vector<std::string>{"read_file:ok"});
}

TEST_F(Loop, OpeningPromiseGetsOneRepairThenFails) {
    need_action();
    // Each request gets the same promise, so the number of requests shows how many repairs the
    // loop is willing to make.
    model_.repeat = text_reply("I will read the file now.");
    auto result = run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.message(), kActionOmissionError);
    EXPECT_EQ(kActionOmissionError.size(), 87u);
    EXPECT_EQ(events_.failures, std::vector<std::string>{std::string(kActionOmissionError)});
    // The opening turn and a single repair. The log line reads 1/3, yet a promise made before any
    // tool has run gets no second try.
    ASSERT_EQ(model_.requests.size(), 2u);
    const auto& repair = model_.requests[1];
    EXPECT_EQ(repair.prompt.rfind(
                  "Original user request:\nPlease fix the typo in README.md\n\nThe previous assistant "
                  "response only described an action but did not execute it.\n",
                  0),
              0u);
    EXPECT_TRUE(repair.prompt.ends_with("Previous assistant response:\nI will read the file now."));
    // The repair turn insists on a tool again, leaving the model no room for another text-only
    // promise.
    EXPECT_EQ(repair.tool_mode, provider::ToolMode::required);
    EXPECT_EQ(repair.web_search_toggle, 2);
    EXPECT_TRUE(repair.history.empty());  // the reply travels only inside the prompt
    EXPECT_EQ(count_in_log("repair_attempt=1/3"), 1u);
}

TEST_F(Loop, LaterPromisesAreRepairedThreeTimes) {
    need_action();
    // The successful read comes first, which moves the promises past the opening turn and opens up
    // the full budget of three repairs.
    model_.replies = {calls_reply({read_call("README.md")})};
    model_.repeat = text_reply("I will read the file now.");
    auto result = run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.message(), kActionOmissionError);
    EXPECT_EQ(model_.requests.size(), 5u);  // the batch turn, the promise, three repairs
    for (const char* line : {"repair_attempt=1/3", "repair_attempt=2/3", "repair_attempt=3/3"}) {
        EXPECT_EQ(count_in_log(line), 1u) << line;
    }
    // The repairs themselves are not logged as errors; only giving up is, once.
    EXPECT_EQ(count_in_log("[ERROR]"), 1u);
    EXPECT_NE(debug_log().find(
                  "Workspace tool omission repair exhausted session=session-loop message=m1 "
                  "reason=action_promise_without_tool repair_attempts=3 assistantPreview=\"I will read "
                  "the file now.\""),
              std::string::npos);
    EXPECT_EQ(events_.failures.size(), 1u);
}

TEST_F(Loop, AnActionResetsTheRepairCount) {
    need_action();
    // Traced through: read, promise (1/3), promise (2/3), read, promise (1/3 again), answer. The
    // second read clears the count, so 1/3 is logged twice, 2/3 once and 3/3 not at all.
    model_.replies = {calls_reply({read_call("README.md", "a")}), text_reply("I will read the file now."),
                      text_reply("I will read the file now."),    calls_reply({read_call("README.md", "b")}),
                      text_reply("I will read the file now."),    text_reply("Fixed. Done.")};
    auto result = run();
    ASSERT_TRUE(result) << result.message();
    EXPECT_EQ(count_in_log("repair_attempt=1/3"), 2u);
    EXPECT_EQ(count_in_log("repair_attempt=2/3"), 1u);
    EXPECT_EQ(count_in_log("repair_attempt=3/3"), 0u);
    EXPECT_EQ(events_.deltas, std::vector<std::string>{"Fixed. Done."});
}

TEST_F(Loop, CorrectableFailureGetsOneRepair) {
    // The request needs no action here; the failed read alone is what triggers the repair.
    model_.replies = {calls_reply({read_call("missing.md")}), text_reply("The file does not exist."),
                      text_reply("Still missing, sorry.")};
    auto result = run();
    ASSERT_TRUE(result) << result.message();
    // The read, the first answer and the repair. The second answer is accepted although it again
    // calls no tool, since a correctable failure earns one repair and no more.
    ASSERT_EQ(model_.requests.size(), 3u);
    EXPECT_EQ(model_.requests[2].prompt.rfind("Original user request:\n", 0), 0u);
    EXPECT_NE(model_.requests[2].prompt.find("included a correctable tool-call failure"), std::string::npos);
    EXPECT_TRUE(
        model_.requests[2].prompt.ends_with("Previous assistant response:\nThe file does not exist."));
    EXPECT_EQ(model_.requests[2].tool_mode, provider::ToolMode::required);
    // The first answer was held back for the repair, so the user sees just the second.
    EXPECT_EQ(events_.deltas, std::vector<std::string>{"Still missing, sorry."});
    EXPECT_EQ(count_in_log("Correctable workspace tool failure repair requested"), 1u);
}

TEST_F(Loop, EmptyBatches) {
    // Without a required action, an empty batch that comes with text counts as a plain final
    // answer.
    model_.replies = {calls_reply({})};
    model_.replies.front().text_chunks = {"No tools needed."};
    auto accepted = run();
    ASSERT_TRUE(accepted) << accepted.message();
    EXPECT_EQ(events_.deltas, std::vector<std::string>{"No tools needed."});

    need_action();
    // The same empty batch, now without text and with an action required, is refused. The script
    // holds just this one reply, so the refusal has to come without another model turn.
    model_.replies = {calls_reply({})};
    auto refused = run();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.message(), kActionOmissionError);
}

TEST_F(Loop, SameReadEveryTurnStopsAsRepeated) {
    model_.repeat = calls_reply({read_call("README.md")});
    auto result = run();
    ASSERT_FALSE(result);
    EXPECT_EQ(
        result.message(),
        "Agent loop stagnation detected: kind=repeated_action_result; the same completed action/result pair "
        "repeated 3 consecutive batches; actions=read_file");
    // The verdict falls right after the third batch, before a fourth request is made.
    EXPECT_EQ(model_.requests.size(), 3u);
    EXPECT_EQ(events_.failures, std::vector<std::string>{result.message()});
    EXPECT_EQ(count_in_log("Agent loop stagnation blocked session=session-loop message=m1"), 1u);
    // Every call of the run has its own id in the last request.
    std::set<std::string> ids;
    for (const auto& m : model_.requests[2].history) {
        if (m.runtime && std::holds_alternative<protocol::WorkspaceToolRequestEntry>(*m.runtime)) {
            // insert reports false for an id already present, so a duplicate fails here even
            // though the model sent "call_r" each time.
            EXPECT_TRUE(
                ids.insert(std::get<protocol::WorkspaceToolRequestEntry>(*m.runtime).tool_call_id).second);
        }
    }
    // The third request was made before the third call ran, so its history holds two calls.
    EXPECT_EQ(ids.size(), 2u);
}

TEST_F(Loop, SameFailingReadStopsAsCorrectable) {
    model_.repeat = calls_reply({read_call("missing.md")});
    auto result = run();
    ASSERT_FALSE(result);
    // The same failing call three times also fits the plain repetition rule, but the run must end
    // with the more specific kind, whose message names the tool and the failure count.
    EXPECT_NE(result.message().find("kind=repeated_correctable_failure"), std::string::npos);
    EXPECT_NE(result.message().find("Tool `read_file` failed 3 times with the same arguments."),
              std::string::npos);
}

TEST_F(Loop, TextToolProtocolIsRefusedNotRun) {
    model_.replies = {text_reply("```brackwen-tool\n{\"calls\":[{\"name\":\"read_file\"}]}\n```"),
                      text_reply("README.md looks fine.")};
    auto result = run();
    ASSERT_TRUE(result) << result.message();
    // The reply spells out a tool call as text; no tool event may follow, as only native calls are
    // run.
    EXPECT_TRUE(events_.tool_events.empty());
    ASSERT_EQ(events_.results.size(), 1u);
    EXPECT_EQ(events_.results[0].name, "brackwen_tool_text_protocol_unsupported");
    ASSERT_EQ(model_.requests.size(), 2u);
    const auto& history = model_.requests[1].history;
    // The refusal is handed back to the model as the last history entry, so it can answer properly
    // on the next turn.
    ASSERT_FALSE(history.empty());
    EXPECT_NE(history.back().content.find(std::string("Brackwen no longer executes that protocol")),
              std::string::npos);
    EXPECT_EQ(events_.deltas, std::vector<std::string>{"README.md looks fine."});
}

// The refusal is a result the runtime filed itself, not a subagent's: an
// action request goes on as a plain continuation and may then answer.
TEST_F(Loop, TextToolProtocolInAnActionRequestIsNoSubagentResult) {
    need_action();
    model_.replies = {text_reply("```brackwen-tool\n{\"calls\":[{\"name\":\"read_file\"}]}\n```"),
                      text_reply("README.md looks fine.")};
    auto result = run();
    ASSERT_TRUE(result) << result.message();
    ASSERT_EQ(model_.requests.size(), 2u);
    // A plain continuation prompt rather than an omission repair: despite the required action, the
    // refused text is not treated as a broken promise.
    EXPECT_EQ(model_.requests[1].prompt, kRuntimeContinuationPrompt);
    EXPECT_EQ(events_.deltas, std::vector<std::string>{"README.md looks fine."});
}

TEST_F(Loop, ApprovalPausesTheRun) {
    testing::write_file_contents(outside_ / "notes.txt", "outside\n");
    const std::string outside_path = std::filesystem::canonical(outside_ / "notes.txt").string();
    model_.replies = {calls_reply({read_call(outside_path)})};
    auto paused = run();
    // Waiting for approval is a successful end of the run, not a failure.
    ASSERT_TRUE(paused) << paused.message();
    EXPECT_EQ(model_.requests.size(), 1u);
    // The second event is the tool result, and it carries the request for access to the outside
    // file.
    ASSERT_EQ(events_.tool_events.size(), 2u);
    EXPECT_TRUE(events_.tool_events[1].tool_result->external_file_request.has_value());
    EXPECT_EQ(count_in_log("Workspace tool loop paused for approval session=session-loop message=m1"), 1u);
}

TEST_F(Loop, ApprovedPendingCallsRunFirst) {
    testing::write_file_contents(outside_ / "notes.txt", "outside\n");
    const std::string outside_path = std::filesystem::canonical(outside_ / "notes.txt").string();
    need_action();
    const std::vector<WorkspaceToolCall> approved{read_call(outside_path, "call_p")};
    // These calls come from an earlier pause and are run before the model is asked anything.
    input_.context.pending_approved_workspace_tool_calls = approved;

    // Still not approved: the run ends at once with an empty output.
    auto waiting = run();
    ASSERT_TRUE(waiting) << waiting.message();
    EXPECT_TRUE(waiting->text_chunks.empty());
    EXPECT_TRUE(model_.requests.empty());
    EXPECT_EQ(count_in_log("Approved pending workspace tool calls still need approval"), 1u);

    context_.approved_external_entries = {outside_path};
    // Clears what the waiting run recorded, so that the exact comparison of tool results below
    // sees the second run alone.
    events_ = Events{};
    model_.replies = {text_reply("Read it. Done.")};
    auto result = run();
    ASSERT_TRUE(result) << result.message();
    EXPECT_EQ(transport_.probes, 0);  // approved calls ran: the cache decides
    EXPECT_EQ(events_.tool_results(), std::vector<std::string>{"read_file:ok"});
    ASSERT_EQ(model_.requests.size(), 1u);
    const auto& first = model_.requests[0];
    EXPECT_EQ(first.prompt, kRuntimeContinuationPrompt);  // a continuation turn from the start
    // Three entries this time, since there is no earlier conversation: the user request, the
    // approved call, and its result.
    ASSERT_EQ(first.history.size(), 3u);
    const auto& request = std::get<protocol::WorkspaceToolRequestEntry>(*first.history[1].runtime);
    EXPECT_EQ(request.request_source, "pending_approval_continuation");
}

TEST_F(Loop, TransportVerdicts) {
    need_action();
    // A negative verdict for a request that must act ends the run before the model is asked, with
    // a message naming the model.
    transport_.probe_answer = false;
    auto refused = run();
    ASSERT_FALSE(refused);
    EXPECT_EQ(
        refused.message(),
        "The selected provider/model is not certified for reliable Brackwen Agent workspace tool transport: "
        "The selected model `mock-model` is not certified for reliable Brackwen Agent workspace tool "
        "transport. Switch to a model/provider with provider-native workspace tool support before running "
        "this Agent task.");
    EXPECT_TRUE(model_.requests.empty());
    EXPECT_EQ(events_.failures.size(), 1u);
    EXPECT_EQ(count_in_log("Workspace tool transport unsupported session=session-loop message=m1 "
                           "providerKind=OpenAiChat model=mock-model"),
              1u);

    // A probe that fails is not the same as a negative verdict: its own error is passed through
    // unchanged.
    transport_.probe_answer = make_error(std::string("Provider returned HTTP 500"));
    auto failed = run();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.message(), "Provider returned HTTP 500");

    // A request that needs no action runs text-only under an unsupported verdict.
    input_.needs_action = false;
    // With no action needed the loop goes by the cache, and a cached no merely takes the tools
    // away while the answer still comes through.
    transport_.cached = false;
    model_.replies = {text_reply("Plain answer.")};
    auto text_only = run();
    ASSERT_TRUE(text_only) << text_only.message();
    EXPECT_EQ(model_.requests.back().tool_mode, provider::ToolMode::none);
}

TEST_F(Loop, CancelDuringAModelTurnRunsNoTool) {
    model_.replies = {calls_reply({read_call("README.md")})};
    model_.cancel_during = &cancel_;
    // Cancels on the very first request, whose reply still arrives with a tool call in it; that
    // call must not be run.
    model_.cancel_on_request = 1;
    auto result = run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.message(), "AI generation cancelled");
    EXPECT_TRUE(events_.tool_events.empty());
    // Cancellation is returned to the caller but not reported to the sink as a failure.
    EXPECT_TRUE(events_.failures.empty());
}

TEST_F(Loop, RecoveryReport) {
    protocol::AiRuntimeRecoveryContext recovery;
    recovery.previous_message_id = "m0";
    protocol::AiRuntimeRecoveryEvent event;
    event.id = "e1";
    event.type = "tool_result";
    event.tool_call_id = "   ";
    // The key is compact JSON of a call list with object keys in alphabetical order; the call
    // scripted further down has the same name and arguments and so is recognised as already done.
    event.action_key = R"([{"arguments":{"path":"README.md"},"name":"read_file"}])";
    event.ok = true;
    recovery.recent_events = {event};
    const std::string text = build_recovery_text(recovery);
    ASSERT_EQ(text.rfind("Recovered workspace tool results from interrupted run:\n{\n", 0), 0u);
    ASSERT_TRUE(text.ends_with("}\n\n"));
    // Parsing starts after the heading line; the two trailing newlines are whitespace that the
    // parser accepts.
    const Json report = Json::parse(text.substr(text.find('\n') + 1));
    // Fields that were not set in the recovery context appear as null instead of being left out.
    EXPECT_TRUE(report["phase"].is_null());
    EXPECT_TRUE(report["previousTurnId"].is_null());
    EXPECT_EQ(report["recovered"], true);
    // Keys are written in byte order: "recentEvents" before "recovered", and "toolResultSchema"
    // before "toolResults" because a capital S sorts ahead of a small one.
    EXPECT_LT(text.find("\"recentEvents\""), text.find("\"recovered\""));
    EXPECT_LT(text.find("\"toolResultSchema\""), text.find("\"toolResults\""));
    EXPECT_EQ(build_recovery_text(std::nullopt), "");

    // The completed call is answered without running again, and the evidence
    // makes the opening turn choose tools automatically.
    need_action();
    input_.context.runtime_recovery = recovery;
    model_.replies = {
        calls_reply({WorkspaceToolCall{std::nullopt, "read_file", Json{{"path", "README.md"}}}}),
        text_reply("Done.")};
    auto result = run();
    ASSERT_TRUE(result) << result.message();
    // The recovered result already counts as action, so no live probe is made.
    EXPECT_EQ(transport_.probes, 0);
    EXPECT_EQ(model_.requests[0].tool_mode, provider::ToolMode::automatic);
    // The report opens the history without its last two characters, the blank-line separator.
    EXPECT_EQ(model_.requests[0].history.at(0).content, text.substr(0, text.size() - 2));
    EXPECT_TRUE(events_.tool_events.empty());
    const auto& results = model_.requests[1].history.back();
    // The model still gets an answer to its call, marked as a skipped duplicate, while the empty
    // event list above shows that no tool ran.
    EXPECT_NE(results.content.find("skippedDuplicate"), std::string::npos);
}

}  // namespace
}  // namespace brackwen::loop
