/*
 * Checks what happens around one batch of tool calls: leaving out calls that were already
 * completed, putting the results back in call order, and deciding whether the batch got the loop
 * any further. The positions that detect_duplicate_tool_calls returns with its skipped results are
 * what merge_batch_results needs to restore the order. check_tool_failure_repetition is called
 * batch after batch on one LoopState, whose guard carries the counts, plan ranks and feedback from
 * call to call, so the same batch can give a different answer later.
 */
#include "agent/loop/batch_checks.h"

#include <gtest/gtest.h>

namespace brackwen::loop {
namespace {

using protocol::WorkspaceToolCall;
using tools::WorkspaceToolCallResult;

// Text is fixed and no failure kind is set, so the checks have the name and the JSON result to go
// by.
WorkspaceToolCallResult ok_record(std::string name, Json result, std::string id = "tool-1") {
    WorkspaceToolCallResult r;
    r.id = std::move(id);
    r.name = std::move(name);
    r.text = "Workspace tool result: ok";
    r.result = std::move(result);
    r.ok = true;
    return r;
}

// The invalid_path kind makes this a correctable failure, and the path is kept in
// attemptedArguments. Two records for the same path therefore count as the same failure.
WorkspaceToolCallResult failed_read(std::string path = "missing.md") {
    WorkspaceToolCallResult r;
    r.id = "tool-2";
    r.name = "read_file";
    r.text = "Unable to resolve path: " + path;
    // Reads r.text for the error entry, so the text has to be set first.
    r.result = Json{{"attemptedArguments", {{"path", path}}}, {"error", r.text}};
    r.failure_kind = ErrorKind::invalid_path;
    return r;
}

TEST(BatchChecks, DuplicatesKeepTheirCallPositions) {
    LoopGuardState state;
    state.completed_call_ids = {"call_b"};
    // This call has no id, so its serialized name and arguments are the one thing a later call can
    // match.
    const WorkspaceToolCall keyed{std::nullopt, "read_file", Json{{"path", "k.md"}}};
    state.completed_action_keys = {*tools::serialize_workspace_tool_calls({keyed})};
    // call_b matches by completed id. The third call's id is blank, so it matches by its action
    // key, the read of k.md. call_a and call_d match neither and are left to run.
    const std::vector<WorkspaceToolCall> calls = {
        {"call_a", "read_file", Json{{"path", "a.md"}}},
        {"call_b", "read_file", Json{{"path", "b.md"}}},
        {"   ", "read_file", Json{{"path", "k.md"}}},
        {"call_d", "list_workspace", Json::object()},
    };
    auto split = detect_duplicate_tool_calls(state, calls);
    ASSERT_EQ(split.to_execute.size(), 2u);
    EXPECT_EQ(split.to_execute[0].id, "call_a");
    EXPECT_EQ(split.to_execute[1].id, "call_d");
    ASSERT_EQ(split.skipped.size(), 2u);
    // The first member is the index in calls, from zero: call_b was at 1 and the blank-id call at
    // 2.
    EXPECT_EQ(split.skipped[0].first, 1u);
    const auto& by_id = split.skipped[0].second;
    EXPECT_EQ(by_id.id, "call_b");
    EXPECT_TRUE(by_id.ok);
    EXPECT_EQ(
        by_id.text,
        "Workspace tool skipped: read_file (call_b) already completed before the interrupted run resumed.");
    EXPECT_EQ(by_id.result, (Json{{"actionKey", R"([{"arguments":{"path":"b.md"},"name":"read_file"}])"},
                                  {"recovered", true},
                                  {"skippedDuplicate", true},
                                  {"summary", by_id.text}}));
    // A blank id cannot name the result, so a fixed one is put in its place.
    EXPECT_EQ(split.skipped[1].second.id, "recovered-duplicate-tool");
    // The record says ok, yet nothing ran in this batch, so a skipped duplicate must not count as
    // progress.
    EXPECT_FALSE(is_progress_tool_result(by_id));

    // Results follow the calls' order, so each pairs with its own call.
    std::vector<WorkspaceToolCallResult> executed = {ok_record("read_file", Json::object(), "call_a"),
                                                     ok_record("list_workspace", Json::object(), "call_d")};
    // Of the four places, the skipped results take 1 and 2, and the executed ones fill 0 and 3 in
    // the order they are given.
    const auto merged = merge_batch_results(calls.size(), std::move(split.skipped), std::move(executed));
    std::vector<std::string> ids;
    for (const auto& r : merged)
        ids.push_back(r.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"call_a", "call_b", "recovered-duplicate-tool", "call_d"}));
}

TEST(BatchChecks, ProgressRules) {
    struct Case {
        const char* name;
        WorkspaceToolCallResult record;
        bool progress;
    };
    // For some tools ok is not enough: read_many needs a file that is itself ok, run_command needs
    // success without a timeout, and get_diagnostics needs to be available. timedOut counts when
    // it is the boolean true, so the string "yes" is ignored.
    const std::vector<Case> cases = {
        {"read_many with one good file",
         ok_record("read_many", Json{{"files", {{{"ok", false}}, {{"ok", true}}}}}), true},
        {"read_many without files", ok_record("read_many", Json::object()), false},
        {"run_command success", ok_record("run_command", Json{{"success", true}}), true},
        {"run_command timed out", ok_record("run_command", Json{{"success", true}, {"timedOut", true}}),
         false},
        {"run_command odd timedOut", ok_record("run_command", Json{{"success", true}, {"timedOut", "yes"}}),
         true},
        {"run_command failed", ok_record("run_command", Json{{"success", false}}), false},
        {"diagnostics unavailable", ok_record("get_diagnostics", Json{{"available", false}}), false},
        {"diagnostics available", ok_record("get_diagnostics", Json{{"available", true}}), true},
        {"any other tool", ok_record("write_file", Json::object()), true},
        {"failure", failed_read(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_progress_tool_result(c.record), c.progress) << c.name;
}

TEST(BatchChecks, ResultsAreFiledIntoTheWaitingEntry) {
    LoopState state;
    WorkspaceToolBatchEntry waiting;
    waiting.request = Json{{"toolName", "read_file"}};
    state.trajectory.emplace_back(waiting);
    state.guard.pending_action = PendingLoopAction{"f", {"read_file"}};
    // The return value is an optional error that stops the loop; empty means it may go on. The
    // results go into the entry that was waiting for them, so the trajectory keeps its single
    // entry, and the pending action is cleared.
    EXPECT_FALSE(check_tool_failure_repetition(state, {ok_record("read_file", Json{{"text", "a"}})}, false));
    ASSERT_EQ(state.trajectory.size(), 1u);
    EXPECT_EQ(std::get<WorkspaceToolBatchEntry>(state.trajectory[0]).results.size(), 1u);
    EXPECT_FALSE(state.guard.pending_action);
    EXPECT_EQ(state.guard.no_progress_batches, 0u);

    // Results without a recorded request get an entry of their own.
    EXPECT_FALSE(check_tool_failure_repetition(state, {failed_read()}, false));
    ASSERT_EQ(state.trajectory.size(), 2u);
    const auto& own = std::get<WorkspaceToolBatchEntry>(state.trajectory[1]);
    EXPECT_EQ(own.request, (Json{{"type", "runtime-recovered-or-parse-error"}}));
    EXPECT_FALSE(own.request_source);
    EXPECT_TRUE(state.guard.batch_had_correctable_failure);
    EXPECT_TRUE(state.guard.stagnation_window.back().completed);  // a failed synthetic outcome completes
    EXPECT_EQ(state.guard.stagnation_window.back().labels, std::vector<std::string>{"read_file"});
}

TEST(BatchChecks, EmptyBatch) {
    LoopState state;
    EXPECT_FALSE(check_tool_failure_repetition(state, {}, false));
    EXPECT_TRUE(state.trajectory.empty());
    // A batch without results leaves the trajectory alone but still raises the counter and adds an
    // entry to the stagnation window.
    EXPECT_EQ(state.guard.no_progress_batches, 1u);
    EXPECT_FALSE(state.guard.stagnation_window.back().completed);
    state.guard.pending_action = PendingLoopAction{"f", {}};
    // Now an action is pending and the last argument is true. Even with no results the counter
    // returns to 0 and the window entry is completed.
    EXPECT_FALSE(check_tool_failure_repetition(state, {}, true));
    EXPECT_EQ(state.guard.no_progress_batches, 0u);
    EXPECT_TRUE(state.guard.stagnation_window.back().completed);
}

TEST(BatchChecks, RepeatedCorrectableFailureStopsOnTheThird) {
    LoopState state;
    EXPECT_FALSE(check_tool_failure_repetition(state, {failed_read(), failed_read()}, false));
    EXPECT_EQ(state.guard.failure_signature_counts.begin()->second, 1u);  // twice in one batch counts once
    EXPECT_FALSE(check_tool_failure_repetition(state, {failed_read()}, false));
    // The signature's count goes 1, 2, 3 over the three batches, and the third returns the stop
    // error.
    const auto stop = check_tool_failure_repetition(state, {failed_read()}, false);
    ASSERT_TRUE(stop);
    EXPECT_EQ(
        stop->message,
        "Agent loop stagnation detected: kind=repeated_correctable_failure; The model repeatedly returned "
        "workspace tool calls that failed with the same correctable argument or schema error. Brackwen "
        "stopped the tool loop to avoid repeating failed actions. Tool `read_file` failed 3 times with the "
        "same arguments.");
    ASSERT_EQ(state.guard.feedback_texts.size(), 1u);
    const Json item = Json::parse(state.guard.feedback_texts[0]);
    EXPECT_EQ(item["kind"], "repeated_correctable_workspace_tool_failure");
    EXPECT_EQ(item["count"], 3);
    EXPECT_EQ(item["attemptedArguments"], (Json{{"path", "missing.md"}}));

    // Progress between the failures resets the count.
    LoopState reset;
    // Two failures, a success and one more failure: without the reset the last would be the third
    // of its kind and stop the loop.
    check_tool_failure_repetition(reset, {failed_read()}, false);
    check_tool_failure_repetition(reset, {failed_read()}, false);
    check_tool_failure_repetition(reset, {ok_record("list_workspace", Json{{"entries", {"a"}}})}, false);
    EXPECT_FALSE(check_tool_failure_repetition(reset, {failed_read()}, false));
}

TEST(BatchChecks, TruncatedReads) {
    LoopState state;
    const auto truncated = [](const std::string& path) {
        return ok_record("read_file", Json{{"originalChars", 90000}, {"path", path}, {"truncated", true}});
    };
    // The first truncated read of a path is silent, the second adds feedback with a count of 2,
    // and the third adds nothing, so a path is reported once.
    check_tool_failure_repetition(state, {truncated("big.txt")}, false);
    EXPECT_TRUE(state.guard.feedback_texts.empty());
    check_tool_failure_repetition(state, {truncated("big.txt")}, false);
    ASSERT_EQ(state.guard.feedback_texts.size(), 1u);
    const Json item = Json::parse(state.guard.feedback_texts[0]);
    EXPECT_EQ(item["kind"], "repeated_truncated_read");
    EXPECT_EQ(item["count"], 2);
    EXPECT_EQ(item["originalChars"], 90000);
    check_tool_failure_repetition(state, {truncated("big.txt")}, false);
    EXPECT_EQ(state.guard.feedback_texts.size(), 1u);
    // A 129th distinct path clears the counts, so the old path can report again.
    std::vector<WorkspaceToolCallResult> many;
    for (int i = 0; i < 128; ++i)
        many.push_back(truncated("f" + std::to_string(i)));
    // big.txt and f0 to f126 make 128 paths, and f127 is the 129th that clears the counts. big.txt
    // then needs two more reads before it is reported again.
    check_tool_failure_repetition(state, many, false);
    check_tool_failure_repetition(state, {truncated("big.txt")}, false);
    check_tool_failure_repetition(state, {truncated("big.txt")}, false);
    EXPECT_EQ(state.guard.feedback_texts.size(), 2u);
}

TEST(BatchChecks, PlanAdvancementAndApprovals) {
    LoopState state;
    const auto plan = [](Json items) { return ok_record("update_plan", Json{{"items", std::move(items)}}); };
    // Steps and statuses are trimmed and case is ignored in the status, so " IN_PROGRESS " ranks
    // 1. The blank step and the unknown status "later" are dropped, leaving build at 0 and test at
    // 1.
    const Json first = {{{"step", " build "}, {"status", "pending"}},
                        {{"step", "test"}, {"status", " IN_PROGRESS "}},
                        {{"step", "  "}, {"status", "completed"}},
                        {{"step", "ship"}, {"status", "later"}}};
    check_tool_failure_repetition(state, {plan(first)}, false);
    EXPECT_EQ(state.guard.no_progress_batches, 0u);
    EXPECT_EQ(state.guard.plan_step_statuses, (std::map<std::string, int>{{"build", 0}, {"test", 1}}));
    // The same plan raises no step's rank, so this batch counts as one without progress.
    check_tool_failure_repetition(state, {plan(first)}, false);
    EXPECT_EQ(state.guard.no_progress_batches, 1u);
    check_tool_failure_repetition(state, {plan(Json{{{"step", "build"}, {"status", "completed"}}})}, false);
    EXPECT_EQ(state.guard.no_progress_batches, 0u);
    check_tool_failure_repetition(state, {plan(Json{{{"step", "build"}, {"status", "pending"}}})}, false);
    EXPECT_EQ(state.guard.plan_step_statuses["build"], 2);  // ranks never go back
    EXPECT_EQ(state.guard.no_progress_batches, 1u);

    auto approval = failed_read("/outside/x");
    // With an access request attached, the failed read stands for a pending approval and not for a
    // correctable mistake. It makes the whole batch neutral, even though the other result is new.
    approval.externalFileRequest = protocol::AiExternalFileAccessRequest{};
    check_tool_failure_repetition(state, {approval, ok_record("read_file", Json{{"text", "new"}})}, false);
    EXPECT_EQ(state.guard.no_progress_batches, 1u);  // neutral: neither reset nor raised
    EXPECT_FALSE(state.guard.batch_had_correctable_failure);
}

TEST(BatchChecks, InspectionEvidenceCountsOnce) {
    LoopState state;
    const auto read = ok_record("read_file", Json{{"text", "same"}, {"elapsedMs", 3}});
    check_tool_failure_repetition(state, {read}, false);
    EXPECT_EQ(state.guard.no_progress_batches, 0u);
    // Differs from the first read in elapsedMs alone, 3 against 9. If timing were part of the
    // comparison, a repeated read would look new and the counter would not rise.
    auto again = read;
    again.result["elapsedMs"] = 9;
    check_tool_failure_repetition(state, {again}, false);
    EXPECT_EQ(state.guard.no_progress_batches, 1u);
    check_tool_failure_repetition(state, {again}, true);  // a workspace change is progress
    EXPECT_EQ(state.guard.no_progress_batches, 0u);
}

}  // namespace
}  // namespace brackwen::loop
