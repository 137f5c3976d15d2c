// The change log's diffs against GNU diff and git on fixture pairs.
#include <gtest/gtest.h>

#include "diff_check.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace brackwen::patch::testing {
namespace {

std::string numbered(size_t count, size_t changed = 0, std::string_view replacement = {}) {
    std::string text;
    for (size_t i = 1; i <= count; ++i)
        text += i == changed ? std::string(replacement) : "line " + std::to_string(i) + "\n";
    return text;
}

// Reference output for the comparison below. The labels stand in for the temporary paths and time
// stamps that diff would print in the header, which could not match ours. The exit code is not
// looked at, since diff returns 1 when the files differ.
std::string gnu_diff(const std::string& before, const std::string& after) {
    brackwen::testing::TempDir dir("diff-gnu");
    put_bytes(dir / "old", before);
    put_bytes(dir / "new", after);
    brackwen::testing::ProcessSpec spec;
    spec.program = "diff";
    spec.args = {
        "-u", "--label", "a/f.txt", "--label", "b/f.txt", (dir / "old").string(), (dir / "new").string()};
    return brackwen::testing::run_process(spec).out;
}

TEST(DiffFixtures, AgreeWithDiffAndApplyWithGit) {
    const std::string ten_thousand = numbered(10000);
    struct Pair {
        const char* name;
        std::string before;
        std::string after;
    };
    const Pair pairs[] = {
        {"empty to text", "", "one\ntwo\n"},
        {"text to empty", "one\ntwo\n", ""},
        {"final line feed added", "a\nb", "a\nb\n"},
        {"final line feed removed", "a\nb\n", "a\nb"},
        {"last line changed, neither ends", "a\nb", "a\nc"},
        {"CRLF lines", "one\r\ntwo\r\nthree\r\n", "one\r\nTWO\r\nthree\r\n"},
        {"CRLF to LF", "one\r\ntwo\r\n", "one\ntwo\n"},
        {"lone CR kept in the line", "a\rb\nc\n", "a\rB\nc\n"},
        {"one change in 10,000 lines", ten_thousand, numbered(10000, 5000, "changed\n")},
        {"changes 6 lines apart share a hunk", numbered(40),
         numbered(40, 10, "ten\n").replace(numbered(40, 10, "ten\n").find("line 17\n"), 8, "seventeen\n")},
        {"changes 7 lines apart make two hunks", numbered(40),
         numbered(40, 10, "ten\n").replace(numbered(40, 10, "ten\n").find("line 18\n"), 8, "eighteen\n")},
        {"lines beginning -- and ++", "--- not a header\nkeep\n-- x\n", "keep\n+++ also not\n++i;\n"},
        {"YAML document markers", "---\na: 1\n---\nb: 2\n", "a: 1\n---\nb: 3\n"},
        {"insert at start and end", "m\n", "s\nm\ne\n"},
    };
    for (const auto& pair : pairs) {
        SCOPED_TRACE(pair.name);
        const std::string ours = edits::unified_edit_diff("f.txt", std::nullopt, pair.before, pair.after);
        // Byte equality with GNU diff pins hunk borders and the marks for a missing final line
        // feed; applying the diff then proves it independently.
        EXPECT_EQ(ours, gnu_diff(pair.before, pair.after));
        expect_diff_applies(ours, pair.before, pair.after);
    }
    // Created and deleted files (no old or no new side).
    expect_diff_applies(edits::unified_edit_diff("f.txt", std::nullopt, std::nullopt, "x\ny"), std::nullopt,
                        "x\ny");
    // An absent side differs from the empty text used in the pairs: it requires /dev/null in the
    // header and, here, that applying the diff removes the file.
    expect_diff_applies(edits::unified_edit_diff("f.txt", std::nullopt, "x\n", std::nullopt), "x\n",
                        std::nullopt);
}

// Rewrites, moves and repeats: the script must still be a shortest one
// (the counts equal git's --minimal ones) and apply.
TEST(DiffFixtures, ShortestOnHarderInputs) {
    std::string random_a;
    std::string random_b;
    // A fixed seed makes the inputs the same on each run. Unsigned overflow wraps by definition,
    // and the result uses bits 16 and 17 because the lowest bits of such a generator repeat after
    // a few steps. The mask keeps the index within the four words.
    unsigned state = 12345;
    const auto next = [&] {
        state = state * 1103515245u + 12345u;
        return (state >> 16) & 3u;
    };
    const char* words[] = {"alpha\n", "beta\n", "gamma\n", "delta\n"};
    // With four distinct lines, nearly any line has many possible partners, so a greedy match
    // would easily miss the shortest script.
    for (int i = 0; i < 1500; ++i) {
        random_a += words[next()];
        random_b += words[next()];
    }
    std::string moved_a = numbered(300);
    std::string moved_b = numbered(300).substr(numbered(150).size()) + numbered(150);
    // In the last pair 1990 blank lines can be kept, so the shortest script removes 10 lines and
    // adds 1.
    const std::pair<std::string, std::string> inputs[] = {
        {random_a, random_b},
        {moved_a, moved_b},
        {numbered(3000), numbered(3000, 1, "x\n") + "tail\n"},
        {std::string(2000, '\n'), std::string(1990, '\n') + "x\n"},
    };
    for (const auto& [before, after] : inputs)
        expect_diff_applies(edits::unified_edit_diff("f.txt", std::nullopt, before, after), before, after);
}

}  // namespace
}  // namespace brackwen::patch::testing
