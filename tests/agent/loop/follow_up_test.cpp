/*
 * Pins how a model reply is normalised, when it counts as a promise of action that was not carried
 * out, and how the prompts that ask the model to act are worded. The detector takes a flag for
 * tool results, the user's request and the reply, and a table of cases fixes its rules one by one.
 * The prompt builders then quote the reply, cut to a character limit. The tests share no state and
 * can run in any order.
 */
#include "agent/loop/follow_up.h"

#include <gtest/gtest.h>

#include "agent/loop/repair.h"

namespace brackwen::loop {
namespace {

TEST(FollowUp, Normalisation) {
    // A run of mixed white space, here a tab or U+00A0 beside a plain space, becomes one space,
    // and the ends are trimmed. The apostrophe stays.
    EXPECT_EQ(normalize_phrase_text("  I'LL\tRead \u00A0the\u3000File \n"), "i'll read the file");
    // Full lower-casing: one character may become several.
    EXPECT_EQ(normalize_phrase_text("\u0130STANBUL"), "i\u0307stanbul");
    // Lower-casing depends on position: the first capital sigma becomes U+03C3, but the one ending
    // the word becomes U+03C2.
    EXPECT_EQ(normalize_phrase_text("\u03a3\u039f\u03a6\u039f\u03a3"), "\u03c3\u03bf\u03c6\u03bf\u03c2");
    EXPECT_EQ(normalize_phrase_text(" \n\t"), "");
}

TEST(FollowUp, WorkedExamples) {
    const std::string facts =
        "[Brackwen tool usage facts for this assistant message]\n- Tool call count: 2\n";
    struct Case {
        const char* name;
        bool has_results;
        std::string request;
        std::string reply;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"facts block alone, no results", false, "fix it", facts, true},
        {"facts block alone, with results", true, "fix it", facts, true},
        {"facts block in capitals with doubled spaces", true, "",
         "[BRACKWEN TOOL  USAGE FACTS FOR THIS ASSISTANT MESSAGE]\n- Tool call count: 1", true},
        {"text before the block is judged whole", true, "fix it", "The file is fixed. Done.\n" + facts,
         false},
        {"text before the block that promises", true, "fix it", "I will read the file now.\n" + facts, true},
        {"confirmation wait", false, "提交前 wait for my confirmation", "I will commit after you confirm.",
         false},
        {"re-run after approval", false, "", "Approved. I will rerun the command.", true},
        {"announced tool", false, "", "I'll use read_file to inspect it", true},
        {"done wins over the sentence scan", false, "", "I will read the file and then report. Done.", false},
        {"sentence scan, whole word", false, "", "I will read the file now.", true},
        {"reread is not a listed word", false, "", "I will reread it.", false},
        {"chinese intent and verb", false, "", "我先读取配置文件", true},
        {"typographic apostrophe", false, "", "I\u2019ll read the file", false},
        {"intent without a verb", false, "", "Let me know if you want changes.", false},
        {"empty", false, "", "", false},
        {"white space only", false, "", " \n\u3000 ", false},
        {"boundary splits intent from verb", false, "", "I will: read", false},
        {"full stop is no boundary", false, "", "I will. Then read", true},
        {"fullwidth boundary", false, "", "我来。读取", false},
        {"underscore separates words", false, "", "I will run_tests", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detect_unexecuted_followup(c.has_results, c.request, c.reply), c.expected) << c.name;
    }
}

TEST(FollowUp, RepairPrompts) {
    // Ends with the label line, so the trimmed reply follows it directly in the expected strings.
    const std::string head =
        "The previous assistant response only described an action but did not execute it.\n"
        "For this Brackwen request, either request the required Brackwen workspace tool call now, or state "
        "the "
        "concrete blocker that prevents execution.\n"
        "Use the registered provider-native workspace tool directly with its JSON arguments. Do not write a "
        "Markdown fenced, XML-tagged, bare JSON, or other text tool request.\n"
        "Do not answer with another plan or promise.\n\nPrevious assistant response:\n";
    EXPECT_EQ(build_followup_repair_prompt("  Fix README.md \n", "\n\n  I will read it. "),
              "Original user request:\nFix README.md\n\n" + head + "I will read it.");
    // A blank request leaves the instruction alone.
    EXPECT_EQ(build_followup_repair_prompt(" ", "x"), head + "x");

    const std::string omission = build_action_omission_repair_prompt("", "y");
    EXPECT_EQ(
        omission,
        "The previous assistant response only described an action but did not execute it.\n"
        "Provider-native workspace tools are not available in this turn, and Brackwen does not execute "
        "Markdown fenced or text brackwen-tool requests.\n"
        "State the concrete provider/tool capability blocker instead of promising action or writing a text "
        "tool request.\n\nPrevious assistant response:\ny");

    // 1200 characters stay whole; 1201 are cut at a character, never inside one.
    const std::string exact(1200, 'a');
    EXPECT_EQ(quoted_reply(exact), exact);
    // U+4E2D takes three bytes in UTF-8, so the reply is 3603 bytes long and the expected cut
    // falls at 3600. A limit counted in bytes would keep only 400 characters.
    std::string long_reply;
    for (int i = 0; i < 1201; ++i)
        long_reply += "\u4e2d";
    EXPECT_EQ(quoted_reply(long_reply), long_reply.substr(0, 1200 * 3) + "\n...(truncated)");
    // The limit covers the quoted text alone; the marker comes on top, giving 1215 bytes here.
    EXPECT_EQ(quoted_reply(std::string(1500, 'b')), std::string(1200, 'b') + "\n...(truncated)");
}

TEST(FollowUp, FixedInstructionLengths) {
    // size() counts bytes, so a rewording that changes the length has to update these numbers too.
    EXPECT_EQ(kSubagentFollowupInstruction.size(), 296u);
    EXPECT_EQ(kTextOnlyBlockerInstruction.size(), 335u);
}

}  // namespace
}  // namespace brackwen::loop
