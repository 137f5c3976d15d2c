/*
 * Pins the stagnation guard of the agent loop: which JSON fields count towards a fingerprint, when
 * repeated, alternating or fruitless batches stop a run, and how labels, evidence keys, feedback
 * texts and the block log come out. Small helpers turn a short name into an action and a result
 * fingerprint, so a run can be written as a list of letters. History sits in a LoopGuardState that
 * is fed batch by batch, and a verdict depends on the batches before it, so the order of calls
 * within a test matters.
 */
#include "agent/loop/loop_guard.h"

#include <gtest/gtest.h>

#include "agent/loop/loop_events.h"
#include "recording_sink.h"
#include "support/env_guard.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"

namespace brackwen::loop {
namespace {

// Unwraps the result without checking it, so it takes only values that can be serialized.
std::string fp(const Json& value) {
    return *compute_loop_fingerprint(value);
}

// The name goes in twice: inside the fingerprinted JSON, where it makes actions equal or
// different, and as the action name that later shows up after "actions=" in a stop message.
PendingLoopAction action(const std::string& name) {
    return PendingLoopAction{fp(Json{{"a", name}}), {name}};
}

// Feeds one batch whose action and result both derive from the pair name, so equal names mean an
// equal action/result pair and different names differ in both. An empty return means the guard
// lets the run go on.
std::optional<std::string> judge(LoopGuardState& state, const std::string& pair, bool completed = true,
                                 BatchProgress progress = BatchProgress::Progress) {
    auto stop = detect_loop_stagnation(state, action(pair), fp(Json{{"r", pair}}), progress, completed);
    if (!stop) return std::nullopt;
    return stop->message;
}

TEST(LoopGuard, StableKeysAndFingerprints) {
    for (const char* key : {"elapsed_ms", "elapsedMs", "Created-At", "finishedAt", "TIMESTAMP", "updated_at",
                            "startedAt", "completed_at", "durationMs"}) {
        EXPECT_FALSE(is_stable_field_key(key)) << key;
    }
    // Near misses of the volatile names above: a bare "created", "duration" or "elapsed" still
    // counts towards the fingerprint, while "timestamp" is dropped without needing a suffix.
    for (const char* key : {"created", "duration", "path", "elapsed"})
        EXPECT_TRUE(is_stable_field_key(key)) << key;

    // The two values differ in three places, one of them nested under "items", so equality holds
    // only if volatile fields are removed at depth and not just at the top.
    const Json a = {{"items", {{{"durationMs", 5}, {"name", "x"}}}}, {"createdAt", 1}, {"timestamp", "t1"}};
    const Json b = {{"items", {{{"durationMs", 9}, {"name", "x"}}}}, {"createdAt", 2}, {"timestamp", "t2"}};
    EXPECT_EQ(fp(a), fp(b));
    // A SHA-256 digest is 32 bytes, which gives 64 hex digits.
    EXPECT_EQ(fp(a).size(), 64u);
    // Leaving out createdAt and timestamp makes no difference since they are dropped anyway; the
    // changed name alone must produce another fingerprint.
    const Json other_member = {{"items", {{{"durationMs", 5}, {"name", "y"}}}}};
    EXPECT_NE(fp(a), fp(other_member));
    // Array order is part of the value, unlike the order of object keys in the check that follows.
    EXPECT_NE(fp(Json{1, 2}), fp(Json{2, 1}));
    // SHA-256 of the compact JSON with keys in byte order.
    EXPECT_EQ(fp(Json::parse(R"({"b":1,"a":2})")),
              "d3626ac30a87e6f7a6428233b3c68299976865fa5508e4267c5415c76af7a772");
}

TEST(LoopGuard, RepetitionAndAlternation) {
    struct Case {
        const char* name;
        std::vector<std::string> pairs;
        std::vector<bool> completed;  // empty: all completed
        // Zero-based index of the batch that triggers the stop, so 2 means the third batch;
        // nullopt means the whole sequence passes.
        std::optional<std::size_t> stops_at;
        std::string kind;
    };
    // Repetition needs three equal pairs in direct succession, so the B in A, A, B, A breaks it.
    // Alternation needs three full A-B rounds, hence index 5. A batch that is not completed
    // defeats both rules: as the third of six it spoils the alternation, and as the third A it
    // prevents the repeat.
    const std::vector<Case> cases = {
        {"three in a row", {"A", "A", "A"}, {}, 2, "repeated_action_result"},
        {"interrupted repeat", {"A", "A", "B", "A"}, {}, std::nullopt, ""},
        {"alternation", {"A", "B", "A", "B", "A", "B"}, {}, 5, "alternating_action_result"},
        {"repeat before alternation", {"A", "A", "A", "B", "A", "B"}, {}, 2, "repeated_action_result"},
        {"alternation with an open batch",
         {"A", "B", "A", "B", "A", "B"},
         {true, true, false, true, true, true},
         std::nullopt,
         ""},
        {"repeat not completed", {"A", "A", "A"}, {true, true, false}, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        LoopGuardState state;
        std::optional<std::size_t> stopped;
        std::string text;
        // Ends at the first stop, so in A, A, A, B, A, B the last three batches are not fed.
        for (std::size_t i = 0; i < c.pairs.size() && !stopped; ++i) {
            const bool completed = c.completed.empty() ? true : c.completed[i];
            if (auto stop = judge(state, c.pairs[i], completed)) {
                stopped = i;
                text = *stop;
            }
        }
        EXPECT_EQ(stopped, c.stops_at) << c.name;
        if (c.stops_at) {
            // rfind with position 0 can match only at the start, which makes this a prefix test.
            EXPECT_EQ(text.rfind("Agent loop stagnation detected: kind=" + c.kind + "; ", 0), 0u) << text;
        }
        // Six entries are as many as the alternation rule looks at, so the window must not grow
        // past that.
        EXPECT_LE(state.stagnation_window.size(), 6u);
    }
    LoopGuardState state;
    judge(state, "read_file");
    judge(state, "read_file");
    EXPECT_EQ(
        *judge(state, "read_file"),
        "Agent loop stagnation detected: kind=repeated_action_result; the same completed action/result pair "
        "repeated 3 consecutive batches; actions=read_file");
}

TEST(LoopGuard, NoProgressCounter) {
    LoopGuardState state;
    // Distinct names keep the repetition and alternation rules quiet, leaving the no-progress
    // counter as the only possible cause of a stop.
    for (int i = 0; i < 11; ++i) {
        ASSERT_FALSE(judge(state, "p" + std::to_string(i), true, BatchProgress::NoProgress)) << i;
        if (i == 5) {
            // A neutral batch neither adds to the count nor clears it: 11 fruitless batches plus
            // this one still leave 11.
            ASSERT_FALSE(judge(state, "neutral", true, BatchProgress::Neutral));
        }
    }
    EXPECT_EQ(state.no_progress_batches, 11u);
    // The twelfth fruitless batch stops the run even though it is marked not completed; that flag
    // holds back the pair rules but not this counter.
    const auto stop = judge(state, "last", false, BatchProgress::NoProgress);
    ASSERT_TRUE(stop);
    EXPECT_EQ(*stop,
              "Agent loop stagnation detected: kind=consecutive_no_progress; 12 consecutive completed action "
              "batches "
              "produced no new file state, successful validation, plan advancement, or inspection/subagent "
              "evidence; last_actions=last");
    LoopGuardState reset;
    for (int i = 0; i < 11; ++i)
        judge(reset, "p" + std::to_string(i), true, BatchProgress::NoProgress);
    // One batch with progress takes the counter from 11 straight back to 0.
    judge(reset, "x", true, BatchProgress::Progress);
    EXPECT_EQ(reset.no_progress_batches, 0u);
}

TEST(LoopGuard, Labels) {
    LoopGuardState state;
    EXPECT_EQ(last_batch_outcome_label(state), "runtime_outcome");
    // A batch without action names gets the same fallback label as a state that has seen no batch.
    detect_loop_stagnation(state, PendingLoopAction{"f", {}}, "r", BatchProgress::Progress, true);
    EXPECT_EQ(last_batch_outcome_label(state), "runtime_outcome");
    detect_loop_stagnation(state, PendingLoopAction{"f", {"read_file", "git_diff"}}, "r",
                           BatchProgress::Progress, true);
    EXPECT_EQ(last_batch_outcome_label(state), "read_file,git_diff");
}

TEST(LoopGuard, EvidenceKeysEvictFirstInFirstOut) {
    LoopGuardState state;
    // Fills the store exactly to its capacity of 128 keys; true means the key was new.
    for (int i = 0; i < 128; ++i)
        ASSERT_TRUE(remember_tool_action_key(state, "k" + std::to_string(i)));
    EXPECT_FALSE(remember_tool_action_key(state, "k0"));  // a hit does not refresh its age
    // Adding k128 pushes out k0, the oldest. Adding k0 again then pushes out k1, so k2 is the
    // oldest key left and must still be known.
    EXPECT_TRUE(remember_tool_action_key(state, "k128"));
    EXPECT_TRUE(remember_tool_action_key(state, "k0"));  // k0 was evicted
    EXPECT_FALSE(remember_tool_action_key(state, "k2"));
    EXPECT_EQ(state.recent_evidence_keys.size(), 128u);
}

TEST(LoopGuard, Feedback) {
    LoopGuardState state;
    EXPECT_EQ(format_tool_loop_feedback(state), "");
    ASSERT_TRUE(serialize_tool_loop_feedback(state, Json{{"kind", "k"}, {"text", std::string(5000, 'x')}}));
    const auto& first = state.feedback_texts.front();
    EXPECT_TRUE(first.ends_with("\n...(truncated)"));
    // The text is cut at 4000 characters, and the marker adds 15: one newline and the 14
    // characters of "...(truncated)".
    EXPECT_EQ(first.size(), 4000u + 15u);
    ASSERT_TRUE(serialize_tool_loop_feedback(state, Json{{"kind", "second"}}));
    EXPECT_EQ(format_tool_loop_feedback(state),
              "Workspace tool loop feedback:\n" + first + "\n\n{\n  \"kind\": \"second\"\n}");
    // Two texts are already stored, so 15 more make 17. The limit of 16 drops the long first one
    // and leaves "second" at the front.
    for (int i = 0; i < 15; ++i)
        ASSERT_TRUE(serialize_tool_loop_feedback(state, Json{{"n", i}}));
    EXPECT_EQ(state.feedback_texts.size(), 16u);
    EXPECT_EQ(state.feedback_texts.front(), "{\n  \"kind\": \"second\"\n}");
}

TEST(LoopGuard, BlockLogsOnlyStagnation) {
    testing::TempDir home;
    testing::EnvGuard env;
    // Must be set before blocking, because the debug log is read back from under this directory.
    env.set("BRACKWEN_HOME", home.str());
    RecordingSink sink;
    block_on_loop_stagnation(sink, "session-1", "m1",
                             make_error("Unable to serialize Agent loop fingerprint: x"));
    // Both calls report a failure to the sink, but only this one carries a stagnation message and
    // reaches the log.
    block_on_loop_stagnation(sink, "session-1", "m1", reject_empty_subagent_batch());
    EXPECT_EQ(sink.failures.size(), 2u);
    EXPECT_EQ(reject_empty_subagent_batch().message,
              "Agent loop stagnation detected: kind=empty_subagent_batch; provider-native subagent request "
              "contained no tasks");
    const auto log = testing::read_file_contents(home.path() / "logs" / "debug.log");
    EXPECT_EQ(log.find("Unable to serialize"), std::string::npos);
    EXPECT_NE(log.find("[ERROR]"), std::string::npos);
    EXPECT_NE(
        log.find("Agent loop stagnation blocked session=session-1 message=m1 reason=Agent loop stagnation "
                 "detected: kind=empty_subagent_batch"),
        std::string::npos);
}

}  // namespace
}  // namespace brackwen::loop
