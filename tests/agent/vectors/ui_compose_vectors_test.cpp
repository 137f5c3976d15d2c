// The shared vector files of the agent pane, read against the backend: the
// run classification (the backend's expectation where the two sides differ)
// and the token estimate.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "agent/provider/token_estimate.h"
#include "agent/session_store/session_runs.h"
#include "base/unicode.h"
#include "support/file_contents.h"

namespace brackwen::session_store {
namespace {

Json vector_file(const std::string& name) {
    const std::string text =
        testing::read_file_contents(std::string(BRACKWEN_SOURCE_DIR) + "/tests/vectors/" + name);
    return Json::parse(text.empty() ? "null" : text);
}

// The backend's expectation of a row: its own where the sides differ.
const Json& backend_expectation(const Json& row) {
    return row.contains("backend") ? row["backend"] : row["expected"];
}

std::optional<std::string> optional_text(const Json& row, const char* key) {
    if (!row.contains(key)) return std::nullopt;
    return row[key].get<std::string>();
}

// A stored run that qualifies for a summary: the vector rows name only the
// fields they are about, so the required ones are filled in here.
Json stored_run(const Json& row) {
    Json run = {
        {"id", row.value("id", "run")}, {"sessionId", "session-1"}, {"messageId", "message-1"},
        {"turnId", "turn-1"},           {"createdAt", 1},           {"updatedAt", row.value("updatedAt", 1)}};
    for (const char* key : {"status", "phase", "outcome"}) {
        if (row.contains(key)) run[key] = row[key];
    }
    return run;
}

TEST(RunClassificationVectors, EveryRowThroughTheSummaryAndTheTable) {
    const Json vectors = vector_file("run_classification.json");
    ASSERT_TRUE(vectors.is_object()) << "vector file missing";
    ASSERT_GE(vectors["classification"].size(), 15u);
    for (const Json& row : vectors["classification"]) {
        SCOPED_TRACE(row["name"].get<std::string>());
        const Json& want = backend_expectation(row);
        // The summary trims what it reads, then classifies.
        const auto summary = summarize_session_run(stored_run(row));
        ASSERT_TRUE(summary.has_value());
        EXPECT_EQ(summary->classification, want["classification"].get<std::string>());
        EXPECT_EQ(summary->recoverable, want["recoverable"].get<bool>());
        // The table itself compares exactly: trimmed values give the same
        // verdict.
        auto trimmed = [&](const char* key) -> std::optional<std::string> {
            auto text = optional_text(row, key);
            if (text) text = std::string(trim_white_space(*text));
            return text;
        };
        const auto verdict = classify_session_run(trimmed("status"), trimmed("phase"), trimmed("outcome"));
        EXPECT_EQ(verdict.classification, want["classification"].get<std::string>());
        EXPECT_EQ(verdict.recoverable, want["recoverable"].get<bool>());
    }
}

TEST(RunClassificationVectors, PaddedValuesAreNotClassifiedUntrimmed) {
    // The interface's reading of the padded rows (compared as stored) is
    // what the table gives for the untrimmed values.
    const Json vectors = vector_file("run_classification.json");
    int padded = 0;
    for (const Json& row : vectors["classification"]) {
        if (!row.contains("interface")) continue;
        SCOPED_TRACE(row["name"].get<std::string>());
        ++padded;
        const auto verdict = classify_session_run(optional_text(row, "status"), optional_text(row, "phase"),
                                                  optional_text(row, "outcome"));
        EXPECT_EQ(verdict.classification, row["interface"]["classification"].get<std::string>());
        EXPECT_EQ(verdict.recoverable, row["interface"]["recoverable"].get<bool>());
    }
    EXPECT_GE(padded, 3);
}

TEST(RunClassificationVectors, LatestAndActiveRunOfEachList) {
    const Json vectors = vector_file("run_classification.json");
    ASSERT_TRUE(vectors.is_object()) << "vector file missing";
    ASSERT_FALSE(vectors["selection"].empty());
    for (const Json& row : vectors["selection"]) {
        SCOPED_TRACE(row["name"].get<std::string>());
        Json runs = Json::array();
        for (const Json& run : row["runs"])
            runs.push_back(stored_run(run));
        const auto inspection = inspect_session_document(Json{{"runs", runs}});
        EXPECT_EQ(inspection.runs.size(), runs.size());
        const Json& want = backend_expectation(row);
        auto id_of = [](const std::optional<SessionRunSummary>& run) {
            return run ? Json(run->id) : Json(nullptr);
        };
        EXPECT_EQ(id_of(inspection.latest_run), want["latestRun"]);
        EXPECT_EQ(id_of(inspection.active_run), want["activeRun"]);
        EXPECT_EQ(inspection.has_interrupted_run, !want["activeRun"].is_null());
    }
}

TEST(TokenEstimateVectors, EveryText) {
    const Json vectors = vector_file("token_estimate.json");
    ASSERT_TRUE(vectors.is_object()) << "vector file missing";
    ASSERT_GE(vectors["cases"].size(), 10u);
    for (const Json& row : vectors["cases"]) {
        SCOPED_TRACE(row["name"].get<std::string>());
        EXPECT_EQ(provider::estimate_text_tokens(row["text"].get<std::string>()),
                  row["tokens"].get<std::uint64_t>());
    }
}

}  // namespace
}  // namespace brackwen::session_store
