/*
 * Tests two commands: ai_apply_patch, which replaces one range of a file, and
 * ai_restore_modified_files, which puts a list of files back. A patch range comes in UTF-16 units
 * and is turned into byte offsets, the text there must equal the expected text, and the result is
 * written in the file's own encoding. A restore works through its list in order and stops at the
 * first failure, keeping what is already done. The JSON replies are compared as whole strings, so
 * field order and nulls count too.
 */
#include "agent/patch/patch_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/clock.h"
#include "base/hash.h"
#include "diff_check.h"
#include "support/temp_dir.h"
#include "support/workspace_builder.h"

namespace brackwen::patch {
namespace {

namespace fs = std::filesystem;
using testing::file_bytes;

// 😀 takes two UTF-16 units and four bytes.
constexpr std::string_view kEmoji = "\xF0\x9F\x98\x80";

// The members are built in the order they are declared, and each needs the one before: root is the
// real path of dir, and w writes below root.
struct PatchCommands : ::testing::Test {
    brackwen::testing::TempDir dir{"patch-commands"};
    // Links in the temporary path are resolved here, so that paths in the replies can be compared
    // as plain strings.
    fs::path root = fs::canonical(dir.path());
    brackwen::testing::WorkspaceBuilder w{root};

    // Fills the request by position. Start and end share a type, and so do the neighbouring
    // strings, so a change in the order of the struct's fields could still compile and mix up the
    // values.
    protocol::ApplyAiPatchRequest request(const std::string& rel, std::uint64_t start, std::uint64_t end,
                                          std::string expected, std::string replacement) const {
        return {"patch-1",
                "s",
                "m",
                (root / rel).string(),
                start,
                end,
                std::move(expected),
                std::move(replacement)};
    }
};

TEST(Utf16Offsets, CountUnitsNotBytes) {
    // In units and bytes, a takes 1 and 1, the emoji 2 and 4, the accented letter 1 and 2, and z 1
    // and 1. Offset 3 is thus byte 1 + 4 = 5, and offset 4 is byte 7. Offset 5 is the end of the
    // text, byte 8, and still valid. Offset 2 falls inside the emoji and 6 lies past the end, so
    // neither has a byte offset.
    const std::string text = "a" + std::string(kEmoji) + "\xC3\xA9z";
    const std::pair<std::uint64_t, std::optional<size_t>> cases[] = {
        {0, 0}, {1, 1}, {2, std::nullopt}, {3, 5}, {4, 7}, {5, 8}, {6, std::nullopt}};
    for (const auto& [offset, bytes] : cases)
        EXPECT_EQ(utf16_offset_to_byte_offset(text, offset), bytes) << offset;
    EXPECT_EQ(utf16_offset_to_byte_offset("", 0), std::optional<size_t>(0));
    // A time before 1970 gives 0 instead of a negative value.
    EXPECT_EQ(unix_ms(timespec{-5, 0}), 0u);
    // 2 s are 2000 ms and 345678901 ns are 345.68 ms; the fraction is cut off, as rounding would
    // give 2346.
    EXPECT_EQ(unix_ms(timespec{2, 345678901}), 2345u);
}

TEST_F(PatchCommands, AppliesAndReplies) {
    w.file("a.ts", std::string(kEmoji) + "let x = 1;\n");
    // The range counts the emoji as two units.
    auto applied = ai_apply_patch(request("a.ts", 2, 12, "let x = 1;", "let x = 2;"));
    ASSERT_TRUE(applied) << applied.message();
    EXPECT_EQ(file_bytes(root / "a.ts"), std::string(kEmoji) + "let x = 2;\n");
    EXPECT_EQ(applied->contents, std::string(kEmoji) + "let x = 2;\n");
    // 4 bytes of emoji, 10 of text and a line feed.
    EXPECT_EQ(applied->size, 15u);
    EXPECT_GT(applied->modifiedMs, 0u);
    const auto& record = applied->modifiedFile;
    EXPECT_EQ(record.status, protocol::FileChangeKind::Modified);
    EXPECT_EQ(record.name, "a.ts");
    testing::expect_diff_applies(record.unified_diff, std::string(kEmoji) + "let x = 1;\n",
                                 std::string(kEmoji) + "let x = 2;\n");
    const std::string path = (root / "a.ts").string();
    // The whole reply is spelled out, so a new, renamed or moved field fails here. Inside the raw
    // strings \n is a backslash and an n, the way JSON escapes a line feed, while the emoji stays
    // plain UTF-8. The diff goes through dump to get the same escapes, and the time is taken from
    // the reply because it changes with each run.
    EXPECT_EQ(applied_patch_file_json(*applied),
              R"({"proposalId":"patch-1","path":")" + path + R"(","contents":")" + std::string(kEmoji) +
                  R"(let x = 2;\n","encoding":"utf-8","size":15,"modifiedMs":)" +
                  std::to_string(applied->modifiedMs) + R"(,"modifiedFile":{"path":")" + path +
                  R"(","name":"a.ts","status":"modified","oldPath":null,"unifiedDiff":)" +
                  nlohmann::json(record.unified_diff).dump() +
                  R"(,"additions":1,"deletions":1,"truncated":null,"external":null,"restoreContents":")" +
                  std::string(kEmoji) + R"(let x = 1;\n","restoreEncoding":"utf-8","afterSha256":")" +
                  sha256_hex(std::string(kEmoji) + "let x = 2;\n") + R"("}})");

    // An insertion at the end with nothing expected; GBK stays GBK.
    w.file("g.txt", "\xD6\xD0\xCE\xC4");
    // The file has 2 units but 4 bytes, so offset 2 is its end. With start equal to end and no
    // expected text, this is a pure insertion.
    auto appended = ai_apply_patch(request("g.txt", 2, 2, "", "\n# \xE4\xB8\xAD\n"));
    ASSERT_TRUE(appended) << appended.message();
    EXPECT_EQ(appended->encoding, "gbk");
    EXPECT_EQ(file_bytes(root / "g.txt"), "\xD6\xD0\xCE\xC4\n# \xD6\xD0\n");
}

TEST_F(PatchCommands, ApplyRefusals) {
    w.file("a.txt", "a" + std::string(kEmoji) + "bc");
    w.file("ro.txt", "x");
    ASSERT_EQ(::chmod((root / "ro.txt").c_str(), 0444), 0);
    w.dir("d/");
    auto blank = request("missing.txt", 0, 0, "", "x");
    // A session id of nothing but whitespace counts as missing.
    blank.session_id = " \t";
    auto no_message = request("a.txt", 0, 0, "", "x");
    no_message.message_id = "";
    // In a.txt the letter a is unit 0, the emoji units 1 and 2, b unit 3 and c unit 4, with the
    // end at 5. Offset 2 splits the emoji and 6 is past the end. For 3 to 1 both offsets are valid
    // on their own and only their order is wrong, hence the message that names neither start nor
    // end. Units 3 to 5 read bc, not the expected bb.
    const std::pair<protocol::ApplyAiPatchRequest, std::string> cases[] = {
        // The session is checked before the (missing) file is looked at.
        {blank, "Patch must be associated with a session message"},
        {no_message, "Patch must be associated with a session message"},
        {request("missing.txt", 0, 0, "", "x"),
         "Unable to inspect patch target: No such file or directory (os error 2)"},
        {request("d", 0, 0, "", "x"), "Patch target is not a file"},
        {request("ro.txt", 0, 0, "", "x"), "Patch target is read-only"},
        {request("a.txt", 2, 3, "", "x"), "Patch range start is invalid"},
        {request("a.txt", 0, 2, "", "x"), "Patch range end is invalid"},
        {request("a.txt", 0, 6, "", "x"), "Patch range end is invalid"},
        {request("a.txt", 3, 1, "", "x"), "Patch range is invalid"},
        // The user changed the text since the proposal.
        {request("a.txt", 3, 5, "bb", "x"), "Patch no longer matches the current file content"},
    };
    for (const auto& [req, message] : cases) {
        auto outcome = ai_apply_patch(req);
        ASSERT_FALSE(outcome) << req.path;
        EXPECT_EQ(outcome.message(), message) << req.path;
    }
    EXPECT_EQ(file_bytes(root / "a.txt"), "a" + std::string(kEmoji) + "bc");
    EXPECT_EQ(file_bytes(root / "ro.txt"), "x");
    // The writer's failure: the file stays as it was.
    const edits::TextFileWriter failing = [](const fs::path&, std::string_view, std::string_view) -> Status {
        return make_error("Unable to save file: No space left on device (os error 28)");
    };
    auto failed = ai_apply_patch(request("a.txt", 0, 1, "a", "A"), failing);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.message(),
              "Unable to apply patch; original contents were restored: Unable to save file: No space left on "
              "device "
              "(os error 28)");
    EXPECT_EQ(file_bytes(root / "a.txt"), "a" + std::string(kEmoji) + "bc");
}

TEST_F(PatchCommands, ApplyThroughALinkKeepsTheLink) {
    w.file("real.txt", "abc");
    fs::create_symlink("real.txt", root / "link.txt");
    // A save that put a new file at the given path would turn the link into a regular file and
    // leave real.txt as abc. The write has to reach the link's target instead.
    auto applied = ai_apply_patch(request("link.txt", 1, 2, "b", "B"));
    ASSERT_TRUE(applied) << applied.message();
    EXPECT_TRUE(fs::is_symlink(root / "link.txt"));
    EXPECT_EQ(file_bytes(root / "real.txt"), "aBc");
}

TEST_F(PatchCommands, Restores) {
    w.file("keep.txt", "changed");
    w.file("made.txt", "new file");
    w.dir("sub/");
    fs::create_symlink("keep.txt", root / "alias.txt");
    // Puts a space before each path and a line feed after it, to show that the command trims them;
    // the reply gives the bare path.
    const auto p = [&](const std::string& rel) { return " " + (root / rel).string() + "\n"; };
    // Null contents mean delete, and deleting never.txt, which does not exist, succeeds as well.
    // Without an encoding the text is written as UTF-8. The order counts: alias.txt links to
    // keep.txt and comes later, so it replaces what the first entry wrote.
    protocol::AiRestoreModifiedFilesRequest request{{
        {p("keep.txt"), std::string("orig\r\n"), std::string("utf-8-bom")},
        {p("made.txt"), std::nullopt, std::nullopt},
        {p("never.txt"), std::nullopt, std::nullopt},
        {p("g.txt"), std::string("\xE4\xB8\xAD"), std::string("GB2312")},
        {p("plain.txt"), std::string("p"), std::nullopt},
        {p("alias.txt"), std::string("via link"), std::string("utf-8")},
    }};
    auto restored = ai_restore_modified_files(request);
    ASSERT_TRUE(restored) << restored.message();
    ASSERT_EQ(restored->size(), 6u);
    EXPECT_EQ(file_bytes(root / "keep.txt"), "via link");  // the last entry wrote through the link
    EXPECT_TRUE(fs::is_symlink(root / "alias.txt"));
    EXPECT_FALSE(fs::exists(root / "made.txt"));
    EXPECT_EQ(file_bytes(root / "g.txt"), "\xD6\xD0");
    EXPECT_EQ(file_bytes(root / "plain.txt"), "p");
    const auto& first = restored->at(0);
    EXPECT_EQ(first.path, (root / "keep.txt").string());
    // The reply tells what this entry wrote, although keep.txt has since been overwritten through
    // the link. 6 bytes of text and 3 of BOM give the size 9.
    EXPECT_EQ(first.contents, std::optional<std::string>("orig\r\n"));
    EXPECT_EQ(first.encoding, std::optional<std::string>("utf-8-bom"));
    EXPECT_EQ(first.size, 9u);
    EXPECT_TRUE(restored->at(1).deleted);
    EXPECT_TRUE(restored->at(2).deleted);
    // Unlike write_file, which repeats the name it was given, a restore reports the standard one:
    // GB2312 comes back as gbk.
    EXPECT_EQ(restored->at(3).encoding, std::optional<std::string>("gbk"));
    // One deleted and one written entry cover both shapes of the reply. After a delete, contents
    // and encoding are null, and size and time are 0.
    const std::string json = restored_files_json({restored->at(1), restored->at(4)});
    EXPECT_EQ(json,
              R"({"files":[{"path":")" + (root / "made.txt").string() +
                  R"(","contents":null,"encoding":null,"size":0,"modifiedMs":0,"deleted":true},{"path":")" +
                  (root / "plain.txt").string() +
                  R"(","contents":"p","encoding":"utf-8","size":1,"modifiedMs":)" +
                  std::to_string(restored->at(4).modifiedMs) + R"(,"deleted":false}]})");
}

TEST_F(PatchCommands, RestoreRefusalsStopAtTheFailingEntry) {
    w.file("a.txt", "now");
    w.dir("folder/");
    const std::string a = (root / "a.txt").string();
    // The folder fails both ways: a delete is refused because it is not a file, and a write ends
    // in the system's own error. The missing parent gone must not be created, and g.txt must not
    // appear, since the emoji has to be rejected before a file is made.
    const std::pair<protocol::AiRestoreModifiedFileChange, std::string> cases[] = {
        {{" ", std::string("x"), std::nullopt}, "Restore path cannot be empty"},
        {{(root / "folder").string(), std::nullopt, std::nullopt}, "Restore delete target is not a file"},
        {{(root / "b.txt").string(), std::string("x"), std::string("latin1")},
         "Restore encoding must be utf-8, utf-8-bom, or gbk"},
        {{(root / "gone/b.txt").string(), std::string("x"), std::nullopt},
         "Restore parent directory does not exist"},
        {{(root / "folder").string(), std::string("x"), std::nullopt},
         "Unable to save file: Is a directory (os error 21)"},
        {{(root / "g.txt").string(), std::string(kEmoji), std::string("gbk")},
         "Contents cannot be encoded as GBK without replacement characters"},
    };
    for (const auto& [change, message] : cases) {
        // The entry before the failing one is done; the one after is not.
        protocol::AiRestoreModifiedFilesRequest request{
            {{a, std::string("first"), std::nullopt},
             change,
             {(root / "late.txt").string(), std::string("late"), std::nullopt}}};
        auto outcome = ai_restore_modified_files(request);
        ASSERT_FALSE(outcome) << message;
        EXPECT_EQ(outcome.message(), message);
        // There is no rollback: the earlier entry stays restored when a later one fails, so a
        // caller has to reckon with a list that is half done.
        EXPECT_EQ(file_bytes(root / "a.txt"), "first");
        EXPECT_FALSE(fs::exists(root / "late.txt"));
        EXPECT_FALSE(fs::exists(root / "gone"));
        EXPECT_FALSE(fs::exists(root / "g.txt"));
        EXPECT_TRUE(fs::is_directory(root / "folder"));
    }
}

}  // namespace
}  // namespace brackwen::patch
