#include "agent/context/intent.h"

#include <gtest/gtest.h>

#include <string>

namespace brackwen::context {
namespace {

using protocol::AiSlashCommandDomain;
using protocol::AiSlashCommandSelection;

struct IntentCase {
    const char* text;
    bool expected;
};

TEST(IntentAnalysis, WorkedExamples) {
    const IntentCase cases[] = {
        {"Please build the project", true},
        {"Don't build anything, just explain the error", false},
        {"Fix it but don't deploy", true},
        {"Don't deploy but fix the tests", true},
        {"How do I run the tests?", false},
        {"Explain how to fix it", false},
        {"Explain and fix the failing test", true},
        {"Can you fix the bug?", true},
        {"Update status?", false},
        {"Please update status?", true},
        {"What is the latest build status?", false},
        {"Rebuild the app", true},
        {"先分析原因，不要修改代码", false},
        {"测试结果如何", false},
        // Further cases around the rules.
        {"", false},
        {"rebuilding", false},                  // no whole word
        {"Don\u2019t deploy", false},           // typographic apostrophe
        {"Do not build. Run the tests", true},  // the negation stays in its clause
        {"Could you please   run\r\nthe build", true},
        {"run the latest result", true},  // "the latest" is not a status word alone
        {"What changed in the last run result", false},
        {"Check the last run result", false},  // recency, then a status word
        {"Summarize and also fix it", true},
        {"Explain why it fails then run the tests", true},
        {"Why does it fail and run", false},  // a question before the conjunction
        {"Describe the build", false},
        {"请运行测试", true},
        {"请问如何运行测试", false},
        {"运行状态是什么", false},
        {"We should not commit yet but push now", true},
        {"BUILD THE PROJECT", true},  // lower-cased first
        {"skip the build", false},
        {"update status", true},            // not asked, no recency
        {"update the last status", true},   // rest is "the last status"
        {"the last update status", false},  // recency in the prefix, rest "status"
        {"Fix_it", false},                  // "_" joins words
        {"fix2", false},
        {"修复一下", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(analyze_user_message_intent(c.text), c.expected) << c.text;
    }
}

// Each separator ends a clause, and with it the reach of a negation before
// it; a character that is no separator leaves the action negated.
TEST(IntentAnalysis, EverySeparatorEndsTheNegatedClause) {
    for (const char* separator : {"\r", "\n", ",", ";", ":", ".", "!", "，", "；", "：", "。", "！"}) {
        EXPECT_TRUE(analyze_user_message_intent(std::string("Don't deploy") + separator + "fix it"))
            << separator;
    }
    for (const char* other : {"-", "?", "、", "？"}) {
        EXPECT_FALSE(analyze_user_message_intent(std::string("Don't deploy") + other + "fix it")) << other;
    }
}

TEST(IntentAnalysis, ScopeAfterLastContrastWord) {
    EXPECT_EQ(text_after_last_contrast("don't do it but then however run"), "run");
    EXPECT_EQ(text_after_last_contrast("不要这样但是"), "");
    EXPECT_EQ(text_after_last_contrast("nothing here"), "nothing here");
    // The greatest end wins, not the item order.
    EXPECT_EQ(text_after_last_contrast("a but b yet c"), "c");
}

TEST(IntentAnalysis, RequiresWorkspaceActionLooksAtSkillCommandsOnlyInAgentMode) {
    AiSlashCommandSelection init{
        "internal:init", AiSlashCommandDomain::Internal, "init", "Init", "", "Build an AGENTS.md", false};
    AiSlashCommandSelection skill{"workspaceSkill:build-tools",
                                  AiSlashCommandDomain::WorkspaceSkill,
                                  "build-tools",
                                  "build-tools",
                                  "",
                                  "Use the skill",
                                  false};
    EXPECT_FALSE(requires_workspace_action("", {init}, true));
    EXPECT_TRUE(requires_workspace_action("", {skill}, true));
    EXPECT_FALSE(requires_workspace_action("", {skill}, false));
    EXPECT_FALSE(requires_workspace_action("Please build the project", {}, false));
    EXPECT_TRUE(requires_workspace_action("Please build the project", {}, true));
}

}  // namespace
}  // namespace brackwen::context
