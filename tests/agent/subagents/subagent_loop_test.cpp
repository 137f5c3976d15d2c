// The loop's delegation step with a stand-in batch runner: when delegation
// is offered, what a delegation records and returns to the model, how the
// run ends on each failure, and the one subagent-required repair.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "../loop/recording_sink.h"
#include "../loop/recorded_turn.h"
#include "agent/loop/failure.h"
#include "agent/loop/loop.h"
#include "agent/loop/loop_text.h"
#include "agent/loop/repair.h"
#include "support/env_guard.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"

namespace brackwen::loop {
namespace {

using protocol::NativeSubagentTaskRequest;

// Each test queues provider replies in Model, lets the fixture's run drive
// run_workspace_tool_loop, and then looks at three records: the requests the model saw, the
// batches handed to the runner and the failures filed in the sink. A turn beyond the queued
// replies gets an error, so an unexpected extra turn cannot pass unnoticed. The fixture's members
// last for a whole test, which is why tests that run several cases put fresh objects in place
// before each run. Settings are changed on input_ beforehand, since run hands it over as it
// stands.
provider::ProviderTurnResponse text_reply(std::string text) {
    provider::ProviderTurnResponse r;
    r.text_chunks = {std::move(text)};
    return r;
}

// An empty list still counts as a delegation and not as a plain reply; the empty-batch case
// depends on that.
provider::ProviderTurnResponse delegation(std::vector<NativeSubagentTaskRequest> tasks) {
    provider::ProviderTurnResponse r;
    r.native_subagent_requests = std::move(tasks);
    return r;
}

// The id is copied, not moved, because the name is built from it right after: docs gives "Task
// docs".
NativeSubagentTaskRequest task(std::string id, std::string prompt,
                               std::optional<std::string> role = std::nullopt) {
    return NativeSubagentTaskRequest{id, "Task " + id, std::move(role), std::move(prompt)};
}

// Replies in order; every request is kept.
struct Model : ModelTurnRunner {
    std::deque<provider::ProviderTurnResponse> replies;
    // Filled before the reply is chosen, so a turn that fails for lack of a reply is counted too.
    std::vector<RecordedTurn> requests;
    Result<provider::ProviderTurnResponse> run_model_turn(const provider::ModelTurnRequest& request) override {
        requests.emplace_back(request);
        // Returned as an error, not as an empty reply, so a loop that asks once too often ends
        // with a message that names the cause.
        if (replies.empty()) return make_error(std::string("script exhausted"));
        // The reply must be moved out before pop_front destroys it.
        auto reply = std::move(replies.front());
        replies.pop_front();
        return reply;
    }
};

// Both the probe and the cached lookup say that tool calls get through, so the scripts need no
// turn for settling that question.
struct CachedTransport : ToolTransportCheck {
    Result<bool> probe() override { return true; }
    std::optional<bool> lookup() override { return true; }
};

// The loop needs a sink for tool events, but these tests look at model requests and failures, so
// the events are dropped.
struct NoToolEvents : tools::WorkspaceToolEventSink {
    void emit(protocol::AiStreamEvent) override {}
};

// Answers each task with "<prompt> done" unless told otherwise.
struct Batches : SubagentBatchRunner {
    std::vector<std::vector<NativeSubagentTaskRequest>> calls;
    // Holds its own copy of each editor context, so it can still be read after the call is over.
    std::vector<std::string> contexts;
    // Left empty, this selects the default answer below; a test sets it to fail, cancel or choose
    // the result text.
    std::function<Result<std::vector<SubagentTaskResult>>(const SubagentBatchCall&)> answer;
    Result<std::vector<SubagentTaskResult>> run_batch(const SubagentBatchCall& call) override {
        // Recorded before answering, so batches that fail are counted as well.
        calls.push_back(call.tasks);
        contexts.emplace_back(call.editor_context);
        if (answer) return answer(call);
        std::vector<SubagentTaskResult> out;
        // Results follow task order, and each carries its task along, as the loop files them by
        // task.
        for (const auto& t : call.tasks)
            out.push_back(SubagentTaskResult{t, t.prompt + " done", std::nullopt, true});
        return out;
    }
};

// Holds what one run needs as members, so a test can adjust the plan before run and read the sink,
// the batches and the log afterwards.
class SubagentLoop : public ::testing::Test {
  protected:
    void SetUp() override {
        // Keeps the debug log inside the temporary folder, where debug_log reads it.
        env_.set("BRACKWEN_HOME", home_.str());
        // The read_file calls scripted further down need this file to exist.
        testing::write_file_contents(workspace_ / "notes.md", "Three notes.\n");
        context_.workspace_root = std::filesystem::canonical(workspace_.path());
        context_.agent_mode = true;
        context_.english = true;
        input_.user_message = "Look into the notes";
        // Compared later with the context the batch runner receives, which shows that the parent's
        // context is passed on unchanged.
        input_.editor_context = "Open file: notes.md";
        input_.session_id = "session-sub";
        input_.message_id = "m1";
        input_.provider.api_kind = provider::ProviderApiKind::OpenAiChat;
        input_.provider.model = "mock-model";
        input_.english = true;
        input_.agent_mode = true;
    }

    // The services refer to the fixture's own objects, so their state after the run is what the
    // test inspects. Without a runner the last entry is null, which is how the loop learns that
    // delegation is impossible.
    Result<provider::ProviderTurnResponse> run(bool with_runner = true) {
        LoopServices services{model_,   sink_,   transport_, context_, tool_events_,
                              &cancel_, nullptr, nullptr,    {},       with_runner ? &batches_ : nullptr};
        return run_workspace_tool_loop(input_, services);
    }

    // The log grows over all the runs of one test, so a count taken from it covers every case run
    // so far.
    std::string debug_log() const { return testing::read_file_contents(home_.path() / "logs" / "debug.log"); }

    testing::TempDir home_;
    testing::TempDir workspace_;
    testing::EnvGuard env_;
    tools::WorkspaceToolContext context_;
    TurnPlan input_;
    Model model_;
    CachedTransport transport_;
    NoToolEvents tool_events_;
    RecordingSink sink_;
    Batches batches_;
    CancellationToken cancel_;
};

TEST_F(SubagentLoop, DelegationIsOfferedOnlyInAgentModeWithARunner) {
    struct Case {
        const char* name;
        bool agent_mode;
        bool runner;
        bool offered;
    };
    // Each condition is switched off once while the other holds, which shows that neither is
    // enough alone.
    const Case cases[] = {
        {"agent mode with a runner", true, true, true},
        {"agent mode without a runner", true, false, false},
        {"ask mode (a subagent's own run)", false, true, false},
    };
    for (const auto& c : cases) {
        model_ = Model{};
        model_.replies = {text_reply("Nothing to do.")};
        // Only the plan's flag changes; the tool context stays in agent mode from SetUp. The
        // missing offer in ask mode therefore comes from the plan.
        input_.agent_mode = c.agent_mode;
        ASSERT_TRUE(run(c.runner)) << c.name;
        ASSERT_EQ(model_.requests.size(), 1u) << c.name;
        EXPECT_EQ(model_.requests[0].subagent_tool, c.offered) << c.name;
    }
}

// Here the model delegates although it may not, or delegates nothing. The run has to end at that
// point, without calling the runner or asking the model again.
TEST_F(SubagentLoop, RefusedDelegationsEndTheRun) {
    struct Case {
        const char* name;
        bool agent_mode;
        bool runner;
        std::vector<NativeSubagentTaskRequest> tasks;
        // A prefix only, because the stagnation message goes on after its kind.
        std::string error_head;
    };
    const std::vector<Case> cases = {
        {"ask mode", false, true, {task("a", "look")}, std::string(kSubagentsUnavailableError)},
        {"no runner", true, false, {task("a", "look")}, std::string(kSubagentsUnavailableError)},
        {"empty batch", true, true, {}, std::string(kStagnationPrefix) + ": kind=empty_subagent_batch;"},
    };
    for (const auto& c : cases) {
        // The counts below are per case, so the records of the previous case have to go.
        model_ = Model{};
        sink_ = RecordingSink{};
        batches_ = Batches{};
        model_.replies = {delegation(c.tasks)};
        input_.agent_mode = c.agent_mode;
        auto result = run(c.runner);
        ASSERT_FALSE(result) << c.name;
        EXPECT_TRUE(result.message().starts_with(c.error_head)) << c.name << ": " << result.message();
        // The message returned is also filed in the sink, exactly once. A batch that fails while
        // running is treated differently and files nothing there.
        EXPECT_EQ(sink_.failures, std::vector<std::string>{result.message()}) << c.name;
        EXPECT_TRUE(batches_.calls.empty()) << c.name;
        EXPECT_EQ(model_.requests.size(), 1u) << c.name;
    }
    // Pins the length of the message, so a change to its wording is noticed here.
    EXPECT_EQ(kSubagentsUnavailableError.size(), 57u);
}

TEST_F(SubagentLoop, ResultsReturnToTheModelInTaskOrderWithTheDelegationsThinking) {
    // One task without a role and one with it, so that the role can be followed into the recorded
    // arguments.
    auto reply = delegation({task("docs", "Read the docs"), task("code", "Read the code", "reviewer")});
    reply.reasoning_content = "Two slices.";
    // A signed thinking block has to go back to the provider unchanged, so the recorded entry must
    // hold it exactly as received.
    reply.provider_thinking_blocks = {
        Json{{"type", "thinking"}, {"thinking", "split"}, {"signature", "sig"}}};
    // The reply is copied into the script, which leaves the local one intact for the comparison
    // further down.
    model_.replies = {reply, text_reply("Both slices are read.")};
    auto result = run();
    ASSERT_TRUE(result) << result.message();
    // Two tasks from one reply form a single batch, not two.
    ASSERT_EQ(batches_.calls.size(), 1u);
    EXPECT_EQ(batches_.contexts[0], "Open file: notes.md");
    ASSERT_EQ(model_.requests.size(), 2u);

    const auto& history = model_.requests[1].history;
    // Guards the subtraction below: with one entry, size() - 2 would wrap around to a huge index.
    ASSERT_GE(history.size(), 2u);
    // The delegation and its results are the last two history entries, in that order; the model
    // sees what it asked before what came back.
    const auto& request = history[history.size() - 2];
    const auto& results = history.back();
    ASSERT_TRUE(request.runtime);
    // get_if yields null when the entry is of another kind, hence the check before it is used.
    const auto* call = std::get_if<protocol::SubagentRequestEntry>(&*request.runtime);
    ASSERT_NE(call, nullptr);
    EXPECT_TRUE(call->tool_call_id.starts_with("brackwen_sub_"));
    EXPECT_EQ(call->reasoning_content, "Two slices.");
    EXPECT_EQ(call->provider_thinking_blocks, reply.provider_thinking_blocks);
    EXPECT_EQ(call->arguments["tasks"][1]["role"], "reviewer");
    ASSERT_TRUE(results.runtime);
    const auto* filed = std::get_if<protocol::SubagentResultEntry>(&*results.runtime);
    ASSERT_NE(filed, nullptr);
    // The shared id is what ties the results to their request when the pair is replayed.
    EXPECT_EQ(filed->tool_call_id, call->tool_call_id);
    EXPECT_TRUE(results.content.starts_with("[Brackwen runtime subagent results]\n"));
    // The results are kept twice: as text under a heading in content, and as structured output
    // here.
    const Json& listed = filed->output["subagentResults"];
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["id"], "docs");
    // The runner's default answer, the prompt "Read the docs" followed by " done".
    EXPECT_EQ(listed[0]["result"], "Read the docs done");
    EXPECT_EQ(listed[1]["id"], "code");
    // After delegating, the model may go on with tools or answer; it is not
    // offered a second delegation only while a main action is pending.
    EXPECT_TRUE(model_.requests[1].subagent_tool);
}

TEST_F(SubagentLoop, ABatchThatFailsOrIsCancelledEndsTheRunWithoutAnEvent) {
    struct Case {
        const char* name;
        bool cancel;
        std::string error;
    };
    const Case cases[] = {
        {"batch error", false, "Subagent worker panicked"},
        {"cancelled during the batch", true, "AI generation cancelled"},
    };
    for (const auto& c : cases) {
        model_ = Model{};
        sink_ = RecordingSink{};
        // A token stays cancelled once used, so each case gets a fresh one; a cancelled one would
        // end the next run too early.
        cancel_ = CancellationToken();
        // The second reply must stay unused; the request count of one below shows that the model
        // was not asked again.
        model_.replies = {delegation({task("a", "look")}), text_reply("unused")};
        batches_.answer = [&](const SubagentBatchCall& call) -> Result<std::vector<SubagentTaskResult>> {
            if (!c.cancel) return make_error(c.error);
            // The batch returns a value here, with one failed task in it, so the loop has to
            // notice the cancellation after a batch that did not itself report an error.
            cancel_.cancel();
            return std::vector<SubagentTaskResult>{
                SubagentTaskResult{call.tasks[0], "", std::string(kGenerationCancelledMessage), false}};
        };
        auto result = run();
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.message(), c.error) << c.name;
        // The error goes back to the caller alone, with no failure filed in the sink, unlike a
        // refused delegation.
        EXPECT_TRUE(sink_.failures.empty()) << c.name;
        EXPECT_EQ(model_.requests.size(), 1u) << c.name;
    }
}

TEST_F(SubagentLoop, PendingMainActionAfterSubagentsAllowsNoFurtherDelegation) {
    // Marks the request as one that asks for a change, so after the batch the main run still owes
    // an action of its own.
    input_.action_request = true;
    model_.replies = {delegation({task("a", "look")}), delegation({task("b", "look again")})};
    auto result = run();
    ASSERT_FALSE(result);
    // The second reply delegates although the tool was not offered. It is not run; the run ends
    // with this error instead.
    EXPECT_EQ(result.message(), kPendingSubagentError);
    ASSERT_EQ(model_.requests.size(), 2u);
    EXPECT_FALSE(model_.requests[1].subagent_tool);
    // Requiring a tool while withholding the delegation tool leaves the model only its workspace
    // tools to go on with.
    EXPECT_EQ(model_.requests[1].tool_mode, provider::ToolMode::required);
    EXPECT_NE(model_.requests[1].prompt.find(kSubagentFollowupInstruction), std::string::npos);
}

TEST_F(SubagentLoop, TheSubagentCommandGetsExactlyOneRepairRequiringATool) {
    input_.subagent_selection = true;
    // An answer without delegating, the repair's answer, then after a read a
    // second answer without delegating, which is accepted.
    provider::ProviderTurnResponse read;
    // A successful read is real progress but not a delegation, so the answer after it would be
    // open to repair again if more than one were allowed.
    read.native_tool_calls = std::vector<protocol::WorkspaceToolCall>{
        protocol::WorkspaceToolCall{"call_1", "read_file", Json{{"path", "notes.md"}}}};
    model_.replies = {text_reply("I will answer directly."), read, text_reply("The notes hold three items.")};
    auto result = run();
    ASSERT_TRUE(result) << result.message();
    // Three requests: the first turn, the repair and the turn after the read. A fourth would mean
    // a second repair.
    ASSERT_EQ(model_.requests.size(), 3u);
    const auto& repair = model_.requests[1];
    EXPECT_TRUE(repair.subagent_tool);
    EXPECT_EQ(repair.tool_mode, provider::ToolMode::required);
    // The repair restates the user's message and quotes the answer that was turned down, so the
    // model sees what it is correcting.
    EXPECT_EQ(repair.prompt,
              compose_repair_request(input_.user_message,
                                     std::string(kSubagentRequiredRepairHead) + "I will answer directly."));
    const auto log = debug_log();
    // The ids come from SetUp, so the text matches only this run's message.
    const std::string text =
        "Subagent required repair requested session=session-sub message=m1 assistantPreview=";
    std::size_t lines = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
        // Finds the start of the matching line, which is one past the newline before it, or
        // position 0 when the match is on the first line. The seven characters there are the log
        // level.
        const auto head = log.rfind('\n', at);
        EXPECT_EQ(log.compare(head == std::string::npos ? 0 : head + 1, 7, "[DEBUG]"), 0) << log;
        ++lines;
    }
    EXPECT_EQ(lines, 1u) << log;
    // The main turns themselves stay as they were.
    EXPECT_TRUE(model_.requests[0].subagent_tool);
    // The stricter tool mode belongs to the repair alone; the next turn goes back to automatic.
    EXPECT_EQ(model_.requests[2].tool_mode, provider::ToolMode::automatic);
}

// Once the subagents have reported, the run has delegated: an answer after
// their results, or after a later read, is accepted without the repair.
TEST_F(SubagentLoop, TheSubagentCommandIsNotRepairedAfterABatch) {
    // The same selection that leads to a repair in the previous test, so the batch is what makes
    // the difference here.
    input_.subagent_selection = true;
    provider::ProviderTurnResponse read;
    read.native_tool_calls = std::vector<protocol::WorkspaceToolCall>{
        protocol::WorkspaceToolCall{"call_1", "read_file", Json{{"path", "notes.md"}}}};
    struct Case {
        const char* name;
        std::vector<provider::ProviderTurnResponse> replies;
    };
    // In the second case a tool turn lies between the batch and the answer, which shows that the
    // loop remembers the delegation beyond the very next turn.
    const Case cases[] = {
        {"answer after the batch", {delegation({task("a", "look")}), text_reply("Both are read.")}},
        {"answer after a later read", {delegation({task("a", "look")}), read, text_reply("Three notes.")}},
    };
    for (const auto& c : cases) {
        model_ = Model{};
        // The deque is built from the iterator range, so the case keeps its own replies for the
        // comparisons below.
        model_.replies = {c.replies.begin(), c.replies.end()};
        auto result = run();
        ASSERT_TRUE(result) << c.name << ": " << result.message();
        EXPECT_EQ(result->text_chunks, c.replies.back().text_chunks) << c.name;
        // As many requests as scripted replies, so no extra turn was slipped in.
        EXPECT_EQ(model_.requests.size(), c.replies.size()) << c.name;
        for (const auto& request : model_.requests)
            EXPECT_EQ(request.prompt.find(kSubagentRequiredRepairHead), std::string::npos) << c.name;
    }
    // One check is enough for both cases, as they write to the same log.
    EXPECT_EQ(debug_log().find("Subagent required repair requested"), std::string::npos);
}

// Two batches whose successful results are the same bring no new evidence:
// twelve of them in a row stop the run, while fresh results never do.
TEST_F(SubagentLoop, RepeatedResultsCountAsNoProgress) {
    struct Case {
        const char* name;
        bool same_results;
        bool stops;
    };
    const Case cases[] = {{"same results", true, true}, {"fresh results", false, false}};
    for (const auto& c : cases) {
        model_ = Model{};
        sink_ = RecordingSink{};
        batches_ = Batches{};
        // Thirteen delegations of different prompts under one name.
        for (int i = 0; i < 13; ++i)
            model_.replies.push_back(delegation(
                {NativeSubagentTaskRequest{"a", "Scan", std::nullopt, "Slice " + std::to_string(i)}}));
        // Reached only with fresh results, as the fourteenth turn; with repeated ones the run has
        // stopped by then.
        model_.replies.push_back(text_reply("Done."));
        batches_.answer = [&](const SubagentBatchCall& call) -> Result<std::vector<SubagentTaskResult>> {
            // The prompts run from "Slice 0" to "Slice 12", so the requests differ in both cases.
            // Only the result text decides whether a batch brings something new.
            const std::string text = c.same_results ? std::string("nothing new") : call.tasks[0].prompt;
            return std::vector<SubagentTaskResult>{
                SubagentTaskResult{call.tasks[0], text, std::nullopt, true}};
        };
        auto result = run();
        // Both cases run thirteen batches. With equal results the first is still new and the next
        // twelve repeat it, so the limit is reached exactly at the thirteenth.
        EXPECT_EQ(batches_.calls.size(), 13u) << c.name;
        if (c.stops) {
            ASSERT_FALSE(result) << c.name;
            EXPECT_NE(result.message().find("kind=consecutive_no_progress"), std::string::npos)
                << result.message();
        } else {
            EXPECT_TRUE(result) << c.name << ": " << result.message();
        }
    }
}

}  // namespace
}  // namespace brackwen::loop
