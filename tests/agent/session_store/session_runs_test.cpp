/*
 * Checks how stored runs are judged, from single values up to a whole document, without touching
 * the disk. Classification turns status, phase and outcome into one word and a recoverable flag.
 * The summary trims and validates one run and classifies it, and the inspection summarizes the
 * runs of a document, drops those without a summary and picks the latest and the active one. The
 * tests follow the same path, so a failure in the first table usually explains failures further
 * down.
 */
#include "agent/session_store/session_runs.h"

#include <gtest/gtest.h>

namespace brackwen::session_store {
namespace {

using Opt = std::optional<std::string>;

// The rows pin an order of precedence: a known outcome decides first, then the status, then the
// phase. For example "queued" with phase "completed" is interrupted, because the status wins,
// while "sent" decides nothing and leaves "completed" to the phase. An unlisted outcome is
// skipped, and the last row shows that matching is case-sensitive.
TEST(SessionRunClassification, TableInOrder) {
    const struct {
        Opt status, phase, outcome;
        const char* classification;
        // True in the rows for blocked, interrupted and the outcome "failed_recoverable"; a plain
        // failure is not recoverable.
        bool recoverable;
    } cases[] = {
        {{}, {}, "answered", "completed", false},
        {"streaming", {}, "completed", "completed", false},
        {"streaming", {}, "blocked", "blocked", true},
        {{}, {}, "failed_recoverable", "failed", true},
        {{}, "running_tool", "failed", "failed", false},
        {"done", {}, "cancelled", "cancelled", false},
        {"done", "running_tool", "unlisted", "completed", false},
        {"cancelled", {}, {}, "cancelled", false},
        {"failed", {}, {}, "failed", false},
        {"error", {}, {}, "failed", false},
        {"steering", "starting", {}, "failed", false},
        {"queued", "completed", {}, "interrupted", true},
        {"streaming", {}, {}, "interrupted", true},
        {"sent", "completed", {}, "completed", false},
        {{}, "blocked", {}, "blocked", true},
        {{}, "failed", {}, "failed", false},
        {{}, "cancelled", {}, "cancelled", false},
        {"sent", "running_tool", {}, "interrupted", true},
        {{}, "starting", {}, "interrupted", true},
        {{}, "calling_model", {}, "interrupted", true},
        {{}, "waiting_for_tool", {}, "interrupted", true},
        {{}, "synthesizing", {}, "interrupted", true},
        {"sent", {}, {}, "unknown", false},
        {{}, {}, {}, "unknown", false},
        {"Streaming", "Running_tool", "Blocked", "unknown", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status.value_or("-") + "/" + c.phase.value_or("-") + "/" + c.outcome.value_or("-"));
        const auto got = classify_session_run(c.status, c.phase, c.outcome);
        EXPECT_EQ(got.classification, c.classification);
        EXPECT_EQ(got.recoverable, c.recoverable);
    }
}

// A run with just the required values and three events. The blanks around the id are there for the
// trimming test.
Json base_run() {
    return Json::parse(R"({"id":" s:m ","sessionId":"s","messageId":"m","turnId":"t","createdAt":1,
                           "updatedAt":2,"events":[{},{},{}]})");
}

TEST(SessionRunSummary, RequiredValues) {
    // Proves that the unspoiled run is accepted, so each refusal below comes from the one value
    // changed.
    ASSERT_TRUE(summarize_session_run(base_run()));
    const struct {
        const char* key;
        // Times must be JSON integers and not negative: 2.0 is refused although it equals 2, and
        // so is the string "2".
        Json value;  // null erases the key
    } spoilers[] = {
        {"id", nullptr},    {"id", "  "},        {"id", 5},          {"sessionId", Json::array()},
        {"messageId", ""},  {"turnId", nullptr}, {"createdAt", 1.5}, {"createdAt", -1},
        {"updatedAt", "2"}, {"updatedAt", 2.0},
    };
    for (const auto& s : spoilers) {
        SCOPED_TRACE(std::string(s.key) + "=" + s.value.dump());
        // A fresh copy for each case keeps one spoiled value from hiding the next.
        Json run = base_run();
        if (s.value.is_null()) {
            run.erase(s.key);
        } else {
            run[s.key] = s.value;
        }
        EXPECT_FALSE(summarize_session_run(run));
    }
    EXPECT_FALSE(summarize_session_run(Json::array()));
}

// A wrong type or a blank string in an optional value counts as absent and does not reject the
// run. Here the phase is blank and the outcome is a number, so the status "streaming" alone leads
// to "interrupted".
TEST(SessionRunSummary, OptionalValuesAreTrimmedOrNull) {
    Json run = base_run();
    run["status"] = " streaming ";
    run["phase"] = "  ";
    run["outcome"] = 3;
    run["modifiedFiles"] = Json::parse(R"([" a.txt ", "", "  ", 4, "b"])");
    run["blocker"] = Json::parse(R"({"reason":" needs approval ","nextAction":"  "})");
    auto s = summarize_session_run(run);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->id, "s:m");
    EXPECT_EQ(s->status, "streaming");
    EXPECT_EQ(s->phase, std::nullopt);
    EXPECT_EQ(s->outcome, std::nullopt);
    EXPECT_EQ(s->classification, "interrupted");
    EXPECT_TRUE(s->recoverable);
    EXPECT_EQ(s->event_count, 3u);
    // Of five entries two remain: the blank ones and the number 4 are dropped, and " a.txt " is
    // trimmed.
    EXPECT_EQ(s->modified_files, (std::vector<std::string>{"a.txt", "b"}));
    ASSERT_TRUE(s->blocker);
    EXPECT_EQ(s->blocker->reason, "needs approval");
    EXPECT_EQ(s->blocker->next_action, std::nullopt);

    // A blocker needs a reason that is not blank; a next action alone does not make one, nor does
    // a plain string.
    for (const char* blocker : {R"({"reason":"  ","nextAction":"x"})", R"({"nextAction":"x"})", R"("x")"}) {
        run["blocker"] = Json::parse(blocker);
        EXPECT_FALSE(summarize_session_run(run)->blocker) << blocker;
    }
    // Containers of the wrong type count as empty, and the run itself stays valid.
    run["events"] = Json::object();
    run["modifiedFiles"] = "a";
    EXPECT_EQ(summarize_session_run(run)->event_count, 0u);
    EXPECT_TRUE(summarize_session_run(run)->modified_files.empty());
}

// Three runs share updatedAt 9, so position breaks the tie. r4 has a fractional createdAt and r5
// lacks a turnId; both are dropped, otherwise their times 99 and 100 would win.
TEST(SessionRunInspection, LatestAndActiveRunsPreferTheLaterOnTies) {
    const Json doc = Json::parse(R"({"runs":[
        {"id":"r1","sessionId":"s","messageId":"m1","turnId":"t","createdAt":1,"updatedAt":9,"status":"streaming"},
        {"id":"r2","sessionId":"s","messageId":"m2","turnId":"t","createdAt":1,"updatedAt":9,"status":"streaming"},
        {"id":"r3","sessionId":"s","messageId":"m3","turnId":"t","createdAt":1,"updatedAt":9,"status":"done"},
        {"id":"r4","sessionId":"s","messageId":"m4","turnId":"t","createdAt":1.5,"updatedAt":99,"status":"queued"},
        {"id":"r5","sessionId":"s","messageId":"m5","createdAt":1,"updatedAt":100,"status":"queued"},
        "not a run"]})");
    const auto inspection = inspect_session_document(doc);
    ASSERT_EQ(inspection.runs.size(), 3u);
    ASSERT_TRUE(inspection.latest_run);
    EXPECT_EQ(inspection.latest_run->id, "r3");
    ASSERT_TRUE(inspection.active_run);
    // r3 is later but done, so the active run is the last of the two interrupted ones.
    EXPECT_EQ(inspection.active_run->id, "r2");
    EXPECT_TRUE(inspection.has_interrupted_run);

    // An object in place of the runs array gives an empty inspection and no error.
    const auto none = inspect_session_document(Json::parse(R"({"runs":{}})"));
    EXPECT_TRUE(none.runs.empty());
    EXPECT_FALSE(none.latest_run);
    EXPECT_FALSE(none.active_run);
    EXPECT_FALSE(none.has_interrupted_run);
}

}  // namespace
}  // namespace brackwen::session_store
