/*
 * Feeds before and after texts to record_file_change and checks what the turn's change set holds
 * afterwards. Calls for one path form a chain, the after text of one being the before text of the
 * next, so their order decides the result. The records by path, the baselines and the byte total
 * have to move together: a later edit is compared with the path's first baseline, and the total
 * follows the diffs held. sorted_modified_files then takes the records out for writing as JSON.
 */
#include "agent/edits/turn_file_changes.h"

#include <gtest/gtest.h>

#include "base/encoding/utf8.h"
#include "agent/patch/diff_check.h"

namespace brackwen::patch {
namespace {

using testing::expect_diff_applies;

// Every line carries its own index, so no two are equal: numbered_lines(2, "w") gives "w 0\nw
// 1\n". A count of zero gives an empty string.
std::string numbered_lines(size_t count, std::string_view word) {
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += std::string(word) + " " + std::to_string(i) + "\n";
    return text;
}

TEST(TurnFileChanges, CreatedThenDeletedLeavesNothingButCounts) {
    edits::TurnFileChanges changes;
    // A missing before text means the file did not exist, hence Added below. A missing after text,
    // as in the second call, means it was deleted.
    edits::record_file_change(changes, "n.txt", std::nullopt, std::nullopt, "x\n", false, std::nullopt);
    ASSERT_EQ(changes.records.count("n.txt"), 1u);
    EXPECT_EQ(changes.records.at("n.txt").status, protocol::FileChangeKind::Added);
    EXPECT_GT(changes.diffBytesUsed, 0u);
    edits::record_file_change(changes, "n.txt", "x\n", "utf-8", std::nullopt, false, std::nullopt);
    // The second call ends where the baseline began, with no file, so the record goes and its diff
    // bytes are given back. changeCount is not rolled back: both calls changed something.
    EXPECT_TRUE(changes.records.empty());
    EXPECT_EQ(changes.diffBytesUsed, 0u);
    EXPECT_EQ(changes.changeCount, 2u);
    // The first baseline stays: the file did not exist.
    EXPECT_FALSE(changes.baselines.at("n.txt").text.has_value());
}

TEST(TurnFileChanges, BackAtBaselineReturnsBytesAndSameTextCountsNothing) {
    edits::TurnFileChanges changes;
    edits::record_file_change(changes, "a.txt", "one\n", "utf-8", "two\n", false, std::nullopt);
    const auto used = changes.diffBytesUsed;
    EXPECT_EQ(used, changes.records.at("a.txt").unified_diff.size());
    edits::record_file_change(changes, "a.txt", "two\n", "utf-8", "one\n", false, std::nullopt);
    EXPECT_TRUE(changes.records.empty());
    EXPECT_EQ(changes.diffBytesUsed, 0u);
    EXPECT_EQ(changes.changeCount, 2u);
    // Before and after are equal, so this call is no change at all: the count stays at 2 and no
    // record appears.
    edits::record_file_change(changes, "a.txt", "one\n", "utf-8", "one\n", false, std::nullopt);
    EXPECT_EQ(changes.changeCount, 2u);
    EXPECT_TRUE(changes.records.empty());
}

TEST(TurnFileChanges, TwoEditsKeepTheFirstBaseline) {
    edits::TurnFileChanges changes;
    edits::record_file_change(changes, "src/a.cpp", "a\nb\nc\n", "gbk", "a\nB\nc\n", true, std::nullopt);
    // This call names utf-8 as the encoding before it, yet the record must still restore gbk. Text
    // and encoding both come from the first call, or a restore would write the old text in the
    // wrong encoding.
    edits::record_file_change(changes, "src/a.cpp", "a\nB\nc\n", "utf-8", "a\nB\nC\n", true, std::nullopt);
    const auto& record = changes.records.at("src/a.cpp");
    EXPECT_EQ(record.status, protocol::FileChangeKind::Modified);
    EXPECT_EQ(record.restore_contents, std::optional<std::optional<std::string>>(std::string("a\nb\nc\n")));
    EXPECT_EQ(record.restore_encoding, std::optional<std::optional<std::string>>(std::string("gbk")));
    // Counted from the first baseline, b and c were both replaced, giving 2 and 2. The second edit
    // alone would give 1 and 1.
    EXPECT_EQ(record.additions, 2u);
    EXPECT_EQ(record.deletions, 2u);
    EXPECT_TRUE(record.external);
    EXPECT_EQ(record.name, "a.cpp");
    expect_diff_applies(record.unified_diff, "a\nb\nc\n", "a\nB\nC\n");
    // The second call replaces the first diff's bytes instead of adding to them, so the total
    // equals the one diff now held.
    EXPECT_EQ(changes.diffBytesUsed, record.unified_diff.size());
}

TEST(TurnFileChanges, TheDigestIsTheLatestWrites) {
    edits::TurnFileChanges changes;
    edits::record_file_change(changes, "a.txt", "a\n", "utf-8", "b\n", false, "first");
    edits::record_file_change(changes, "a.txt", "b\n", "utf-8", "c\n", false, "second");
    // Unlike the restore fields, which stay with the first call, the digest is replaced by the
    // later call's value.
    EXPECT_EQ(changes.records.at("a.txt").after_sha256, "second");
    // Paths compare exactly: "A.txt" is another file with its own digest.
    edits::record_file_change(changes, "A.txt", std::nullopt, std::nullopt, "d\n", false, "third");
    EXPECT_EQ(changes.records.at("a.txt").after_sha256, "second");
    EXPECT_EQ(changes.records.at("A.txt").after_sha256, "third");
}

TEST(TurnFileChanges, RecordJsonWritesTwelveKeysInOrder) {
    edits::TurnFileChanges changes;
    edits::record_file_change(changes, "new.txt", std::nullopt, std::nullopt, "x\n", false, "00ff");
    // A deletion leaves no bytes, so it has no digest whatever it is given.
    edits::record_file_change(changes, "/o/ext.txt", "y\n", "utf-8-bom", std::nullopt, true, "11ee");
    // Taking the list empties the change set, so from here on the records exist just in this
    // vector. "/" (0x2F) sorts before "n" (0x6E), which puts the external file at index 0 and
    // new.txt at index 1.
    auto records = edits::sorted_modified_files(changes);
    EXPECT_TRUE(changes.records.empty());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(
        edits::modified_file_record_json(records[1]),
        R"({"path":"new.txt","name":"new.txt","status":"added","oldPath":null,)"
        R"("unifiedDiff":"--- /dev/null\n+++ b/new.txt\n@@ -0,0 +1 @@\n+x\n","additions":1,"deletions":0,)"
        R"("truncated":null,"external":null,"restoreContents":null,"restoreEncoding":null,"afterSha256":"00ff"})");
    // The header is "a/" followed by the path as given, so an absolute path yields two slashes in
    // a row.
    EXPECT_EQ(edits::modified_file_record_json(records[0]),
              R"({"path":"/o/ext.txt","name":"ext.txt","status":"deleted","oldPath":null,)"
              R"("unifiedDiff":"--- a//o/ext.txt\n+++ /dev/null\n@@ -1 +0,0 @@\n-y\n","additions":0,)"
              R"("deletions":1,"truncated":null,"external":true,"restoreContents":"y\n",)"
              R"("restoreEncoding":"utf-8-bom","afterSha256":null})");
}

TEST(TurnFileChanges, SortedByPathBytes) {
    edits::TurnFileChanges changes;
    // The third path is é in UTF-8. Its first byte, 0xC3, is above the ASCII letters when bytes
    // compare as unsigned, so it must sort last; a signed comparison would put it first.
    for (const char* path : {"b", "a/z", "\xC3\xA9", "A", "a"})
        edits::record_file_change(changes, path, std::nullopt, std::nullopt, "x", false, std::nullopt);
    std::vector<std::string> order;
    for (const auto& record : edits::sorted_modified_files(changes))
        order.push_back(record.path);
    EXPECT_EQ(order, (std::vector<std::string>{"A", "a", "a/z", "b", "\xC3\xA9"}));
    EXPECT_TRUE(edits::sorted_modified_files(changes).empty());
}

TEST(TurnFileChanges, NamesAfterEitherSeparator) {
    // The name is what follows the last separator of either kind. A path ending in a separator
    // would leave an empty name, so "dir/" and "a\\" are kept whole.
    const std::pair<const char*, const char*> cases[] = {
        {"src/main.rs", "main.rs"}, {"D:\\data\\a.txt", "a.txt"}, {"src\\app/main.rs", "main.rs"},
        {"dir/", "dir/"},           {"plain", "plain"},           {"a\\", "a\\"}};
    for (const auto& [path, name] : cases) {
        edits::TurnFileChanges changes;
        edits::record_file_change(changes, path, std::nullopt, std::nullopt, "x", false, std::nullopt);
        EXPECT_EQ(changes.records.at(path).name, name) << path;
    }
}

// A diff over the per-file limit is cut at a character boundary and marked.
TEST(TurnFileChanges, LargeDiffIsCutAtACharacter) {
    // Lines of "é" so that a cut at byte 204800 may land inside a character.
    std::string text;
    while (text.size() < 300000)
        text += "+\xC3\xA9\xC3\xA9\xC3\xA9 line " + std::to_string(text.size()) + "\n";
    edits::TurnFileChanges changes;
    edits::record_file_change(changes, "big.txt", std::nullopt, std::nullopt, text, false, std::nullopt);
    const auto& record = changes.records.at("big.txt");
    EXPECT_TRUE(record.truncated);
    // This has to be an ASSERT: the subtraction below would wrap around if the diff were shorter
    // than the marker line.
    ASSERT_TRUE(record.unified_diff.ends_with(edits::kDiffTruncatedLine));
    const std::string kept =
        record.unified_diff.substr(0, record.unified_diff.size() - edits::kDiffTruncatedLine.size());
    EXPECT_LE(kept.size(), edits::kFileDiffLimit);
    // A UTF-8 character has at most 4 bytes, so backing up to a boundary drops at most 3: a limit
    // of 204800 keeps 204797 to 204800 bytes.
    EXPECT_GT(kept.size(), edits::kFileDiffLimit - 4);
    EXPECT_TRUE(utf8::is_valid(kept));
    const std::string full = edits::unified_edit_diff("big.txt", std::nullopt, std::nullopt, text);
    EXPECT_EQ(full.substr(0, kept.size()), kept);
    // Counts cover the kept lines only (the cut last line counts too).
    const auto [added, removed] = edits::count_diff_lines(record.unified_diff);
    EXPECT_EQ(record.additions, added);
    EXPECT_LT(record.additions, edits::count_diff_lines(full).first);
    // The marker line is charged too, so the total is the size of the stored text and not of the
    // kept part alone.
    EXPECT_EQ(changes.diffBytesUsed, record.unified_diff.size());
}

// Once 1 MiB of diffs is held, the next file's diff is omitted; a file that
// returns to its baseline gives its bytes back.
TEST(TurnFileChanges, TurnBudgetIsReleased) {
    edits::TurnFileChanges changes;
    // 20000 lines of 22 fixed bytes plus 88890 digits make 528890 bytes, far over the limit for
    // one file.
    const std::string big = numbered_lines(20000, "line with some words");  // > 204800 bytes of diff
    // Five diffs cut to 204800 bytes each, then a sixth cut to what is left:
    // the turn's limit is reached.
    for (int i = 0; i < 6; ++i)
        edits::record_file_change(changes, "f" + std::to_string(i), std::nullopt, std::nullopt, big, false, std::nullopt);
    // Five cut diffs take 1024000 of 1048576 bytes plus their marker lines, leaving under 24576
    // for the sixth. The sixth adds its own marker after the cut, so the total may pass the limit
    // by one marker line.
    EXPECT_GE(changes.diffBytesUsed, edits::kTurnDiffLimit);
    EXPECT_LE(changes.diffBytesUsed, edits::kTurnDiffLimit + edits::kDiffTruncatedLine.size());
    edits::record_file_change(changes, "late.txt", "a\n", "utf-8", "b\n", false, std::nullopt);
    const auto* late = &changes.records.at("late.txt");
    // A file past the limit still gets a record, but with a fixed notice as its diff. The notice
    // has no diff lines, so both counts are 0.
    EXPECT_EQ(late->unified_diff, edits::kDiffOmittedText);
    EXPECT_EQ(late->unified_diff.size(), 63u);
    EXPECT_TRUE(late->truncated);
    EXPECT_EQ(late->additions + late->deletions, 0u);
    const auto before = changes.diffBytesUsed;
    // f0 goes back to its baseline (absent): its bytes are released.
    edits::record_file_change(changes, "f0", big, "utf-8", std::nullopt, false, std::nullopt);
    EXPECT_EQ(changes.records.count("f0"), 0u);
    EXPECT_LT(changes.diffBytesUsed, before);
    // With f0's bytes free again the diff is built anew. It runs from the baseline "a" to "c", so
    // the step through "b" does not show.
    edits::record_file_change(changes, "late.txt", "b\n", "utf-8", "c\n", false, std::nullopt);
    late = &changes.records.at("late.txt");
    EXPECT_FALSE(late->truncated);
    EXPECT_EQ(late->unified_diff, "--- a/late.txt\n+++ b/late.txt\n@@ -1 +1 @@\n-a\n+c\n");
    expect_diff_applies(late->unified_diff, "a\n", "c\n");
}

}  // namespace
}  // namespace brackwen::patch
