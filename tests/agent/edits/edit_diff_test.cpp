/*
 * Checks the two halves of showing an edit: finding the text to replace, and printing and counting
 * the resulting unified diff. The matching test covers texts whose line endings differ from those
 * of the search text. The diff tests compare exact output for small inputs and the frame of a
 * large one, then use the system's diff program as the reference for how hunks are split.
 */
#include "agent/edits/edit_diff.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace brackwen::tools {
namespace {

TEST(EditDiff, MatchCandidatesFollowLineEndings) {
    // The search text has LF and the file CR LF, so it matches only after conversion. The new text
    // is converted the same way, which keeps the file's line endings uniform.
    const auto crlf = edits::match_old_text_candidates("x\r\na\r\nb\r\na\r\nb\r\n", "a\nb", "c\nd");
    ASSERT_TRUE(crlf);
    EXPECT_EQ(crlf->oldText, "a\r\nb");
    EXPECT_EQ(crlf->newText, "c\r\nd");
    EXPECT_EQ(crlf->count, 2u);
    // Found in its given form: other forms are not counted.
    const auto given = edits::match_old_text_candidates("a\nb and a\r\nb", "a\nb", "z");
    EXPECT_EQ(given->oldText, "a\nb");
    EXPECT_EQ(given->count, 1u);
    const auto lf = edits::match_old_text_candidates("a\nb", "a\r\nb", "q\r\n");
    EXPECT_EQ(lf->oldText, "a\nb");
    EXPECT_EQ(lf->newText, "q\n");
    EXPECT_FALSE(edits::match_old_text_candidates("abc", "zzz", "y"));
    // Matches are counted without overlap: "aa" starts at 0, 1 and 2 in "aaaa", but only 0 and 2
    // count.
    EXPECT_EQ(edits::match_old_text_candidates("aaaa", "aa", "b")->count, 2u);
}

TEST(EditDiff, CreatedDeletedAndEqual) {
    // An absent text means that the file does not exist on that side, which gives /dev/null and
    // the range 0,0.
    const std::string created = edits::unified_edit_diff("src/new.rs", std::nullopt, std::nullopt, "a\nb\n");
    EXPECT_EQ(created, "--- /dev/null\n+++ b/src/new.rs\n@@ -0,0 +1,2 @@\n+a\n+b\n");
    EXPECT_EQ(edits::count_diff_lines(created), (std::pair<size_t, size_t>{2, 0}));
    const std::string deleted = edits::unified_edit_diff("old.rs", std::nullopt, "a\nb", std::nullopt);
    EXPECT_EQ(deleted,
              "--- a/old.rs\n+++ /dev/null\n@@ -1,2 +0,0 @@\n-a\n-b\n\\ No newline at end of file\n");
    // The marker for the missing final newline is not counted as a change.
    EXPECT_EQ(edits::count_diff_lines(deleted), (std::pair<size_t, size_t>{0, 2}));
    EXPECT_EQ(edits::unified_edit_diff("same", std::nullopt, "x\n", "x\n"), "");
    EXPECT_EQ(edits::unified_edit_diff("new", "old", "x\n", "y\n"), "--- a/old\n+++ b/new\n@@ -1 +1 @@\n-x\n+y\n");
    // Lines that begin with "--" or "++" are changes like any other: only
    // the two header lines at the top are skipped.
    const std::string dashes = edits::unified_edit_diff("d", std::nullopt, "--x\nkeep\n", "keep\n++y\n");
    EXPECT_NE(dashes.find("\n---x\n"), std::string::npos);
    EXPECT_EQ(edits::count_diff_lines(dashes), (std::pair<size_t, size_t>{1, 1}));
    EXPECT_EQ(edits::count_diff_lines("+a\r\n-b\r\n\n+c"), (std::pair<size_t, size_t>{2, 1}));
}

TEST(EditDiff, LargeRewritesStayBounded) {
    std::string before;
    std::string after;
    for (int i = 0; i < 3000; ++i) {
        before += "old " + std::to_string(i) + "\n";
        after += "new " + std::to_string(i) + "\n";
    }
    // No line between "same" and "tail" is shared, so the diff has 6000 changes. Together with
    // those two lines each side has 3002.
    const std::string diff =
        edits::unified_edit_diff("big.txt", std::nullopt, "same\n" + before + "tail\n", "same\n" + after + "tail\n");
    EXPECT_TRUE(diff.starts_with("--- a/big.txt\n+++ b/big.txt\n@@ -1,3002 +1,3002 @@\n same\n-old 0\n"));
    EXPECT_EQ(edits::count_diff_lines(diff), (std::pair<size_t, size_t>{3000, 3000}));
}

// The same hunks as GNU diff -u.
TEST(EditDiff, AgreesWithGnuDiff) {
    std::string base;
    for (int i = 1; i <= 40; ++i)
        base += "line " + std::to_string(i) + "\n";
    auto edit = [&](std::initializer_list<std::pair<std::string, std::string>> changes) {
        std::string text = base;
        for (const auto& [from, to] : changes)
            text.replace(text.find(from), from.size(), to);
        return text;
    };
    const std::pair<std::string, std::string> cases[] = {
        {base, edit({{"line 20\n", "changed 20\n"}})},
        {base, edit({{"line 5\n", ""}, {"line 30\n", "line 30\nextra\n"}})},
        {base, edit({{"line 10\n", "ten\n"}, {"line 16\n", "sixteen\n"}})},
        {base, edit({{"line 10\n", "ten\n"}, {"line 18\n", "eighteen\n"}})},
        {base, base + "tail without newline"},
        {"a\nb\nc", "a\nb\nc\n"},
        {"", "only\n"},
    };
    brackwen::testing::TempDir dir("tools-diff");
    for (const auto& [before, after] : cases) {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // diff starts.
        std::ofstream(dir / "old", std::ios::binary) << before;
        std::ofstream(dir / "new", std::ios::binary) << after;
        brackwen::testing::ProcessSpec spec;
        spec.program = "diff";
        // The labels replace the file names and times in the header, which would differ on every
        // run.
        spec.args = {
            "-u", "--label", "a/f.txt", "--label", "b/f.txt", (dir / "old").string(), (dir / "new").string()};
        const auto gnu = brackwen::testing::run_process(spec);
        // diff exits with 1 when the files differ, 0 when they are equal and 2 on trouble, so this
        // also shows that the program ran properly.
        ASSERT_EQ(gnu.exit_code, 1) << gnu.err;
        EXPECT_EQ(edits::unified_edit_diff("f.txt", std::nullopt, before, after), gnu.out) << after;
    }
}

}  // namespace
}  // namespace brackwen::tools
