/*
 * Drives the update_plan tool through tables of JSON arguments. Refused calls are compared by
 * their exact failure message, and accepted calls by both the structured result and the display
 * text. Most cases go through the fixture's call(), which invokes the tool function directly; the
 * last test goes through run_workspace_tool to show that the name "update_plan" reaches the same
 * tool. The refusal table also pins down the order of the checks, because several rows break more
 * than one rule or place the bad item between good ones.
 */
#include "agent/tools/update_plan.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent/tools/tool_executor.h"
#include "agent/tools/tools_fixture.h"
#include "outcome.h"

namespace brackwen::tools {
namespace {

using nlohmann::json;
using testing::failure_text;
using testing::success_of;

class UpdatePlanTest : public ::testing::Test, public testing::ToolsFixture {
  protected:
    // Calls the tool function without the executor's lookup by name, so a failure here points at
    // the tool itself. The shared context comes from ToolsFixture.
    WorkspaceToolOutcome call(const json& arguments) {
        const PathPolicy p = policy(FileAccessMode::workspaceLimited);
        return update_plan_tool(ToolRun{context, p}, arguments);
    }
};

// Builds one plan item, leaving out a member whose value is discarded. A null is stored as a real
// member: item(kAbsent, "pending") gives {"status":"pending"}, while item(nullptr, "pending")
// gives {"step":null,"status":"pending"}.
json item(json step, json status) {
    json out = json::object();
    if (!step.is_discarded()) out["step"] = std::move(step);
    if (!status.is_discarded()) out["status"] = std::move(status);
    return out;
}

// A discarded value is distinct from JSON null, which lets the table below test a missing member
// and a null member separately.
const json kAbsent = json(json::value_t::discarded);

// The rows follow the order of the rules: argument shape, items array, item shape, step, status,
// then summary. The blank step includes U+3000, so trimming must cover more than ASCII spaces.
// Status is not trimmed, hence " pending" is refused although the bare word is accepted.
TEST_F(UpdatePlanTest, RefusesWithTheFirstFailingRule) {
    const struct {
        const char* name;
        json arguments;
        const char* message;
    } cases[] = {
        {"array arguments", json::array(), "Workspace tool arguments must be a JSON object"},
        {"string arguments", "plan", "Workspace tool arguments must be a JSON object"},
        {"no items", json::object(), "update_plan requires an items array"},
        {"items an object", {{"items", json::object()}}, "update_plan requires an items array"},
        {"empty items", {{"items", json::array()}}, "update_plan items cannot be empty"},
        {"item a string", {{"items", {"read"}}}, "update_plan items must be JSON objects"},
        {"step absent", {{"items", {item(kAbsent, "pending")}}}, "update_plan item requires step"},
        {"step null", {{"items", {item(nullptr, "pending")}}}, "update_plan item requires step"},
        {"step empty", {{"items", {item("", "pending")}}}, "update_plan item requires step"},
        {"step blanks", {{"items", {item(" \t\u3000 ", "pending")}}}, "update_plan item requires step"},
        {"step a number", {{"items", {item(3, "pending")}}}, "Workspace tool argument `step` must be a string"},
        {"status absent", {{"items", {item("Read", kAbsent)}}}, "update_plan item requires status"},
        {"status null", {{"items", {item("Read", nullptr)}}}, "update_plan item requires status"},
        {"status a bool", {{"items", {item("Read", true)}}}, "Workspace tool argument `status` must be a string"},
        {"status padded", {{"items", {item("Read", " pending")}}},
         "update_plan status must be pending, in_progress, or completed"},
        {"status unknown", {{"items", {item("Read", "done")}}},
         "update_plan status must be pending, in_progress, or completed"},
        {"second of three invalid",
         {{"items", {item("A", "pending"), item("B", "later"), item("C", "pending")}}},
         "update_plan status must be pending, in_progress, or completed"},
        {"summary a number", {{"items", {item("A", "pending")}}, {"summary", 3}},
         "Workspace tool argument `summary` must be a string"},
        {"invalid item wins over summary", {{"items", {item("A", "nope")}}, {"summary", 3}},
         "update_plan status must be pending, in_progress, or completed"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure_text(call(c.arguments)), c.message) << c.name;
}

// Shows what the tool changes and what it leaves alone. "In_Progress" becomes "in_progress", "
// Fix it\n" becomes "Fix it" and the extra priority member disappears, but the summary "  s "
// keeps its spaces. An absent summary comes back as an explicit null, the same as a null one.
TEST_F(UpdatePlanTest, NormalisesItemsAndKeepsTheSummary) {
    const struct {
        const char* name;
        json arguments;
        json result;
        const char* text;
    } cases[] = {
        {"one item still says items",
         {{"items", {item("Read the page", "pending")}}},
         {{"items", {{{"status", "pending"}, {"step", "Read the page"}}}}, {"summary", nullptr}},
         "Workspace tool result: update_plan recorded 1 items"},
        {"case folded, step trimmed, extra members dropped",
         {{"items", {{{"step", "  Fix it\n"}, {"status", "In_Progress"}, {"priority", 1}}}}, {"summary", "Plan"}},
         {{"items", {{{"status", "in_progress"}, {"step", "Fix it"}}}}, {"summary", "Plan"}},
         "Workspace tool result: update_plan recorded 1 items"},
        {"several in progress at once",
         {{"items", {item("A", "IN_PROGRESS"), item("B", "in_progress"), item("C", "in_progress")}},
          {"summary", nullptr}},
         {{"items",
           {{{"status", "in_progress"}, {"step", "A"}},
            {{"status", "in_progress"}, {"step", "B"}},
            {{"status", "in_progress"}, {"step", "C"}}}},
          {"summary", nullptr}},
         "Workspace tool result: update_plan recorded 3 items"},
        {"summary kept untrimmed", {{"items", {item("A", "COMPLETED")}}, {"summary", "  s "}},
         {{"items", {{{"status", "completed"}, {"step", "A"}}}}, {"summary", "  s "}},
         "Workspace tool result: update_plan recorded 1 items"},
    };
    for (const auto& c : cases) {
        const auto success = success_of(call(c.arguments));
        EXPECT_EQ(success.result, c.result) << c.name;
        EXPECT_EQ(success.text, c.text) << c.name;
    }
}

// Agent mode is switched off first, so this also shows that the executor offers the tool outside
// agent mode.
TEST_F(UpdatePlanTest, TheExecutorAnswersWithTheTool) {
    context.agent_mode = false;
    const PathPolicy p = policy(FileAccessMode::workspaceLimited);
    const auto outcome = run_workspace_tool(ToolRun{context, p}, "update_plan", {{"items", {item("A", "pending")}}});
    EXPECT_EQ(success_of(outcome).text, "Workspace tool result: update_plan recorded 1 items");
}

}  // namespace
}  // namespace brackwen::tools
