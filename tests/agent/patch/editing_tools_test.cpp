/*
 * Checks the three tools that change workspace files, write_file, replace_text and apply_patch, by
 * running calls through the fixture and comparing the outcome, the bytes on disk and the change
 * records. The tests use the fixture's workspace W, its builder w, the call context, the access
 * mode and the log named changes, which successful edits feed. File contents are compared as raw
 * bytes, while the diffs in the log are checked against decoded text, so a silent change of
 * encoding shows in the first and a wrong diff in the second. A refused call is held to a further
 * rule: the file keeps its bytes and the log gains nothing.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/encoding/text_encoding.h"
#include "editing_fixture.h"

namespace brackwen::patch::testing {
namespace {

namespace fs = std::filesystem;

// 中文 in GBK and in UTF-8.
constexpr std::string_view kGbkWord = "\xD6\xD0\xCE\xC4";
// Both constants hold the same two characters, four bytes in GBK and six in UTF-8. Tool arguments
// carry the UTF-8 form and the GBK files the other, so passing one and reading back the other
// proves that a conversion took place.
constexpr std::string_view kUtf8Word = "\xE4\xB8\xAD\xE6\x96\x87";

// Reads a file the way a diff sees it, as decoded text with the encoding left out. A file that
// cannot be read or decoded gives nullopt, and the caller's check decides what that means. The
// tests hand it to expect_records_apply as the reader.
std::optional<std::string> decoded_text(const fs::path& path) {
    auto decoded = text::read_text_file(path);
    if (!decoded) return std::nullopt;
    return decoded->text;
}

TEST_F(EditingFixture, WriteFileCreatesAndReplaces) {
    w.dir("notes/");
    // Empty contents are a valid write, not a missing argument: the file is made with 0 chars and
    // 0 bytes. Null or absent contents are refused, as WriteFileRefusals checks.
    const auto& empty = success_of(run(Tool::write_file, {{"path", "notes/empty.txt"}, {"contents", ""}}));
    EXPECT_EQ(empty.text, "Workspace tool result: wrote notes/empty.txt (0 chars, utf-8)");
    EXPECT_EQ(empty.result, json({{"chars", 0},
                                  {"created", true},
                                  {"encoding", "utf-8"},
                                  {"external", false},
                                  {"path", "notes/empty.txt"},
                                  {"size", 0}}));
    EXPECT_TRUE(fs::is_regular_file(W / "notes/empty.txt"));

    // Five letters, one of two bytes.
    const auto& word = success_of(run(Tool::write_file, {{"path", "w.txt"}, {"contents", "h\xC3\xA9llo"}}));
    EXPECT_EQ(word.result["chars"], 5);
    EXPECT_EQ(word.result["size"], 6);

    // GBK stays GBK; a BOM asked for is written and counted in the size only.
    w.file("g.txt", std::string(kGbkWord) + "\n");
    // No encoding is given, so that of the existing file decides. The contents arrive as 8 bytes
    // of UTF-8 (6 + 2) and land on disk as 6 bytes of GBK (4 + 2).
    const auto& gbk =
        success_of(run(Tool::write_file, {{"path", "g.txt"}, {"contents", std::string(kUtf8Word) + "!\n"}}));
    EXPECT_EQ(gbk.result["encoding"], "gbk");
    EXPECT_FALSE(gbk.result["created"].get<bool>());
    EXPECT_EQ(bytes("g.txt"), std::string(kGbkWord) + "!\n");
    // A named encoding wins over the GBK the file already has. The size is 3 bytes of BOM plus 2
    // letters, so 5, while chars stays at 2.
    const auto& bom =
        success_of(run(Tool::write_file, {{"path", "g.txt"}, {"contents", "ab"}, {"encoding", "utf-8-bom"}}));
    EXPECT_EQ(bytes("g.txt"),
              "\xEF\xBB\xBF"
              "ab");
    EXPECT_EQ(bom.result["size"], 5);
    EXPECT_EQ(bom.result["chars"], 2);
    // A file that already has a BOM keeps it.
    success_of(run(Tool::write_file, {{"path", "g.txt"}, {"contents", "cd"}}));
    EXPECT_EQ(bytes("g.txt"),
              "\xEF\xBB\xBF"
              "cd");
    // The name is echoed as given.
    const auto& loose =
        success_of(run(Tool::write_file, {{"path", "u.txt"}, {"contents", "x"}, {"encoding", "UTF8"}}));
    EXPECT_EQ(loose.result["encoding"], "UTF8");
    EXPECT_EQ(loose.text, "Workspace tool result: wrote u.txt (1 chars, UTF8)");

    // The log: g.txt runs from its first baseline; every diff applies.
    EXPECT_EQ(changes.records.at("g.txt").restore_encoding, std::optional<std::optional<std::string>>("gbk"));
    EXPECT_EQ(changes.records.at("notes/empty.txt").status, protocol::FileChangeKind::Added);
    // The diffs are checked against the text now on disk, so this has to come after the last
    // write.
    expect_records_apply([&](const std::string& rel) { return decoded_text(W / rel); });
}

// Failures that must leave the disk as it was, in the order the checks run.
TEST_F(EditingFixture, WriteFileRefusals) {
    // 0x81 opens a two-byte GBK character, but 0x20 cannot be its second byte, and 0x81 cannot
    // begin a UTF-8 character either, so the bytes are valid in neither encoding.
    w.file("bad.bin", "\x81\x20\xFF\xFE");
    w.file("keep.txt", "old\n");
    w.file("ro.txt", "read only\n");
    make_read_only(W / "ro.txt");
    w.dir("folder/");
    w.file("huge.txt", "");
    // 20 MiB is 20 * 1024 * 1024 = 20971520 bytes, so this file is one byte over the limit.
    // Resizing gets there without building such a string in memory.
    fs::resize_file(W / "huge.txt", 20971521);
    struct Case {
        json arguments;
        std::string message;
    };
    // The cases share one workspace with no reset between calls, which works because a refused
    // call changes nothing. Two of them differ in the encoding alone: nope/a.txt with latin1
    // reports the encoding, and without it the missing folder, which fixes the order of those
    // checks. Null contents count as absent. bad.bin is refused although the new contents are
    // plain ASCII, since the text already there has to be decodable too.
    const Case cases[] = {
        {json::array(), "Workspace tool arguments must be a JSON object"},
        {{{"contents", "x"}}, "write_file requires a path"},
        {{{"path", 5}, {"contents", "x"}}, "Workspace tool argument `path` must be a string"},
        {{{"path", "a.txt"}}, "write_file requires contents"},
        {{{"path", "a.txt"}, {"contents", nullptr}}, "write_file requires contents"},
        {{{"path", "a.txt"}, {"contents", "x"}, {"encoding", 1}},
         "Workspace tool argument `encoding` must be a string"},
        // The encoding is judged before the (missing) folder is looked at.
        {{{"path", "nope/a.txt"}, {"contents", "x"}, {"encoding", "latin1"}},
         "write_file encoding must be utf-8, utf-8-bom, or gbk"},
        {{{"path", "nope/a.txt"}, {"contents", "x"}},
         "Unable to resolve parent directory: No such file or directory (os error 2)"},
        {{{"path", "folder"}, {"contents", "x"}}, "write_file target is a directory"},
        {{{"path", "bad.bin"}, {"contents", "x"}}, "File is not valid UTF-8 or GBK text"},
        {{{"path", "keep.txt"}, {"contents", "\xF0\x9F\x98\x80"}, {"encoding", "gbk"}},
         "Contents cannot be encoded as GBK without replacement characters"},
        {{{"path", "huge.txt"}, {"contents", "x"}},
         "File exceeds the 20 MiB workspace tool read limit (20971521 bytes)"},
        {{{"path", "ro.txt"}, {"contents", "x"}}, "Unable to save file: Permission denied (os error 13)"},
        {{{"path", ".env"}, {"contents", "x"}},
         "Workspace tool access to sensitive local files is not allowed"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure_of(run(Tool::write_file, c.arguments)), c.message) << c.arguments.dump();
    }
    EXPECT_EQ(bytes("bad.bin"), std::string("\x81\x20\xFF\xFE", 4));
    EXPECT_EQ(bytes("keep.txt"), "old\n");
    EXPECT_EQ(bytes("ro.txt"), "read only\n");
    // Comparing the size is enough here: writing the contents x would leave a file of one byte.
    EXPECT_EQ(fs::file_size(W / "huge.txt"), 20971521u);
    EXPECT_FALSE(fs::exists(W / "nope"));
    EXPECT_FALSE(fs::exists(W / ".env"));
    // Neither the records nor the counter may move for a refused call, as the log has to match
    // what happened on disk.
    EXPECT_TRUE(changes.records.empty());
    EXPECT_EQ(changes.changeCount, 0u);
    // No temporary file is left behind.
    for (const auto& entry : fs::directory_iterator(W))
        EXPECT_EQ(entry.path().filename().string().find(".brackwen-"), std::string::npos) << entry.path();

    // This comes last because the flag stays off for the rest of the test and would get in the way
    // of the refusals above. The arguments are valid in themselves, so the refusal comes from the
    // mode.
    context.agent_mode = false;
    EXPECT_EQ(failure_of(run(Tool::write_file, {{"path", "a.txt"}, {"contents", "x"}})),
              "write_file is only available in Agent mode");
}

// Walks through one approval: the first call fails and writes nothing, and its failure text
// carries a request with an operation and a key. Once that key is among the context's approved
// entries, the very same call goes through.
TEST_F(EditingFixture, StrictApprovalAsksOnceThenWrites) {
    mode = FileAccessMode::strictApproval;
    const json call = {{"path", "a.txt"}, {"contents", "x"}};
    const auto first = failure_of(run(Tool::write_file, call));
    const auto request = tools::testing::approval_of(first);
    ASSERT_TRUE(request) << first;
    EXPECT_EQ(request->operation, "write");
    ASSERT_TRUE(request->approval_key);
    // Checked before the key is granted. After the second call the file exists and could no longer
    // show that the first one held back.
    EXPECT_FALSE(fs::exists(W / "a.txt"));
    // The key goes back exactly as received. The list is named for external entries, yet it also
    // lets this write inside the workspace pass.
    context.approved_external_entries.push_back(*request->approval_key);
    success_of(run(Tool::write_file, call));
    EXPECT_EQ(bytes("a.txt"), "x");
}

TEST_F(EditingFixture, ReplaceTextCases) {
    struct Case {
        std::string file;      // bytes before
        json arguments;        // without path
        std::string expected;  // bytes after, or the failure message
        // Decides how expected is read. In a failing case the file is also compared with its
        // starting bytes.
        bool fails = false;
        // Left empty where only the bytes matter; the loop then skips the check of the summary.
        std::string summary = {};
    };
    // Line endings adapt only when oldText has a line feed. On the CRLF file p\nq is found as
    // p\r\nq, and the feeds in newText become CRLF too. On the LF file q\r\nr is found as q\nr,
    // R\r\n becomes R\n, and the file's own last feed follows, hence two feeds at the end. For the
    // plain q, newText goes in unchanged and the file ends up with mixed endings. Two matches
    // without replaceAll are refused, not settled by taking the first.
    const Case cases[] = {
        {"a\nx\na\n",
         {{"oldText", "a"}, {"newText", "b"}},
         "replace_text oldText matched 2 times; provide a more specific oldText or set replaceAll true",
         true},
        {"a\nx\na\n",
         {{"oldText", "a"}, {"newText", "b"}, {"replaceAll", true}},
         "b\nx\nb\n",
         false,
         "Workspace tool result: replaced text in f.txt (2 replacements)"},
        {"a\nx\n",
         {{"oldText", "a"}, {"newText", "b"}, {"replaceAll", true}},
         "b\nx\n",
         false,
         "Workspace tool result: replaced text in f.txt (1 replacement)"},
        {"a\nx\n",
         {{"oldText", "x"}, {"newText", "y"}, {"replaceAll", false}},
         "a\ny\n",
         false,
         "Workspace tool result: replaced text in f.txt (1 replacement)"},
        // LF edits on a CRLF file get CRLF, and the reverse.
        {"p\r\nq\r\nr\r\n", {{"oldText", "p\nq"}, {"newText", "P\nQ\nQ2"}}, "P\r\nQ\r\nQ2\r\nr\r\n"},
        {"p\nq\nr\n", {{"oldText", "q\r\nr"}, {"newText", "R\r\n"}}, "p\nR\n\n"},
        // No line feed in oldText: only the exact pair is tried.
        {"p\r\nq\r\n", {{"oldText", "q"}, {"newText", "1\n2"}}, "p\r\n1\n2\r\n"},
        {"keep delete keep", {{"oldText", " delete"}, {"newText", ""}}, "keep keep"},
        // GBK stays GBK and a BOM stays.
        {std::string(kGbkWord) + "a",
         {{"oldText", "a"}, {"newText", std::string(kUtf8Word)}},
         std::string(kGbkWord) + std::string(kGbkWord)},
        {"\xEF\xBB\xBF"
         "abc",
         {{"oldText", "b"}, {"newText", "B"}},
         "\xEF\xBB\xBF"
         "aBc"},
        // GBK cannot hold an emoji: the file keeps its bytes.
        {std::string(kGbkWord),
         {{"oldText", std::string(kUtf8Word)}, {"newText", "\xF0\x9F\x98\x80"}},
         "Unable to replace text; original contents were restored: Contents cannot be encoded as GBK without "
         "replacement characters",
         true},
        {"abc", {{"oldText", "zzz"}, {"newText", "y"}}, "replace_text oldText was not found", true},
        {"abc", {{"oldText", ""}, {"newText", "y"}}, "replace_text oldText cannot be empty", true},
        {"abc", {{"newText", "y"}}, "replace_text requires oldText", true},
        {"abc", {{"oldText", "a"}}, "replace_text requires newText", true},
        {"abc",
         {{"oldText", "a"}, {"newText", 1}},
         "Workspace tool argument `newText` must be a string",
         true},
        {"abc",
         {{"oldText", "a"}, {"newText", "b"}, {"replaceAll", "yes"}},
         "Workspace tool argument `replaceAll` must be a boolean",
         true},
        {"\x81\x20\xFF", {{"oldText", "a"}, {"newText", "b"}}, "File is not valid UTF-8 or GBK text", true},
    };
    for (const auto& c : cases) {
        // The builder writes the starting bytes directly, so this step is no tool call and leaves
        // no record.
        w.file("f.txt", c.file);
        // f.txt is used again in each case. With the old log, the text from an earlier case would
        // remain the baseline, and the diff check below would start from the wrong text.
        changes = {};
        json arguments = c.arguments;
        // The table is const and leaves the path out, so the path is added to a copy.
        arguments["path"] = "f.txt";
        const auto outcome = run(Tool::replace_text, arguments);
        SCOPED_TRACE(arguments.dump());
        if (c.fails) {
            EXPECT_EQ(failure_of(outcome), c.expected);
            // This holds for the emoji case as well, where the match succeeds and only encoding
            // the new text fails.
            EXPECT_EQ(bytes("f.txt"), c.file);
            EXPECT_TRUE(changes.records.empty());
            continue;
        }
        // failure_of returns a fixed success marker for a call that worked, so a mismatch here
        // prints the tool's actual message.
        ASSERT_EQ(failure_of(outcome), "<success>");
        EXPECT_EQ(bytes("f.txt"), c.expected);
        if (!c.summary.empty()) {
            EXPECT_EQ(success_of(outcome).text, c.summary);
        }
        // Runs inside the loop because the next case overwrites both the file and the log.
        expect_records_apply([&](const std::string& rel) { return decoded_text(W / rel); });
    }
}

// A text the tools could not read back whole (its bytes, with a mark where
// the encoding adds one, pass 20 MiB) is refused before anything is written,
// so no file changes without its change record.
TEST_F(EditingFixture, WriteFileRefusesWhatNoToolCouldReadBack) {
    w.file("keep.txt", "old\n");
    const std::string at_limit(20971520, 'x');
    // The lengths sit right at the limit. 20971520 + 1 is one byte too many. With utf-8-bom the 3
    // bytes of the mark count as well: 20971520 - 3 + 3 fits exactly, while 20971520 - 2 + 3 =
    // 20971521 does not. The limit is thus on the bytes to be written, not on the contents passed
    // in.
    const struct {
        std::string path;
        std::string contents;
        std::optional<std::string> encoding;
        std::string message;  // "" when written
    } cases[] = {
        {"keep.txt", at_limit + "y", std::nullopt, "File exceeds the 20 MiB workspace tool read limit (20971521 bytes)"},
        {"new.txt", at_limit.substr(3), "utf-8-bom", ""},
        {"new2.txt", at_limit.substr(2), "utf-8-bom",
         "File exceeds the 20 MiB workspace tool read limit (20971521 bytes)"},
    };
    for (const auto& c : cases) {
        json arguments = {{"path", c.path}, {"contents", c.contents}};
        if (c.encoding) arguments["encoding"] = *c.encoding;
        const std::string outcome = failure_of(run(Tool::write_file, arguments));
        // Only the path is printed on a mismatch, since dumping the arguments would print about 20
        // MiB.
        EXPECT_EQ(outcome, c.message.empty() ? "<success>" : c.message) << c.path;
        // keep.txt is there from the start, so its existence says nothing and it is taken out of
        // the comparison; its bytes are checked after the loop. The other two files must exist
        // exactly when no message is expected.
        EXPECT_EQ(fs::exists(W / c.path) && c.path != "keep.txt", c.message.empty()) << c.path;
    }
    EXPECT_EQ(bytes("keep.txt"), "old\n");
    EXPECT_EQ(fs::file_size(W / "new.txt"), 20971520u);
    // One record for three calls: the two refused ones added none.
    EXPECT_EQ(changes.records.size(), 1u);
    EXPECT_EQ(changes.records.at("new.txt").status, protocol::FileChangeKind::Added);
}

// Runs each unusable target through both replace_text and apply_patch, which must judge it alike.
// ro.txt does contain the letter searched for, so its refusal comes from the target and not from a
// failed match.
TEST_F(EditingFixture, ReplaceTextTargets) {
    w.file("ro.txt", "abc");
    // write_file reports such a file as a failed save (os error 13), while the two replacing tools
    // name the read-only state itself.
    make_read_only(W / "ro.txt");
    w.dir("d/");
    w.file("big.txt", "");
    fs::resize_file(W / "big.txt", 20971521);
    const std::pair<std::string, std::string> cases[] = {
        {"ro.txt", "replace_text target is read-only"},
        {"d", "replace_text target is not a file"},
        {"missing.txt", "Unable to resolve path: No such file or directory (os error 2)"},
        {"big.txt", "File exceeds the 20 MiB workspace tool read limit (20971521 bytes)"},
    };
    for (const auto& [path, message] : cases) {
        EXPECT_EQ(failure_of(run(Tool::replace_text, {{"path", path}, {"oldText", "a"}, {"newText", "b"}})),
                  message);
        // Messages that begin with the tool's name differ in that name alone. replace_text has 12
        // characters, so substr(12) cuts it off and apply_patch takes its place: "replace_text
        // target is read-only" becomes "apply_patch target is read-only". The other messages carry
        // no tool name and must be equal for both.
        EXPECT_EQ(failure_of(run(Tool::apply_patch,
                                 {{"edits", {{{"path", path}, {"oldText", "a"}, {"newText", "b"}}}}})),
                  message.starts_with("replace_text") ? "apply_patch" + message.substr(12) : message);
    }
    EXPECT_EQ(bytes("ro.txt"), "abc");
    // A FIFO is no file, and nothing blocks on it.
    ASSERT_EQ(::mkfifo((W / "pipe").c_str(), 0644), 0);
    // An ordinary open of a FIFO for reading waits until a writer appears, and there is none here.
    // The type therefore has to be checked before the contents are read, or this call would hang
    // the test.
    EXPECT_EQ(failure_of(run(Tool::replace_text, {{"path", "pipe"}, {"oldText", "a"}, {"newText", "b"}})),
              "replace_text target is not a file");
}

// Each edit works on the text left by the one before it. The lines of a.txt go from one, two to
// ONE, inserted, two and then to ONE, 2, so the second edit can match only after the first.
TEST_F(EditingFixture, ApplyPatchEditsInOrder) {
    w.file("a.txt", "one\ntwo\n");
    w.file("b.txt", "p\r\nq\r\n");
    // The relative and the absolute name must lead to the same file in memory. If they were kept
    // apart, the second edit would start from the text on disk and not find "inserted". A null
    // replaceAll counts as not given.
    const json edits = {
        {{"path", "a.txt"}, {"oldText", "one"}, {"newText", "ONE\ninserted"}},
        // Sees the first edit's text; named by its absolute path.
        {{"path", (W / "a.txt").string()}, {"oldText", "inserted\ntwo"}, {"newText", "2"}},
        {{"path", "b.txt"}, {"oldText", "p\nq\n"}, {"newText", "PQ\n"}, {"replaceAll", nullptr}},
    };
    const auto& ok = success_of(run(Tool::apply_patch, {{"edits", edits}}));
    EXPECT_EQ(ok.text, "Workspace tool result: applied 3 patch edits across 2 files");
    // Line endings count as chars: ONE, a feed, 2 and a feed make 6, and PQ with CRLF makes 4.
    // Replacements add up per file, so a.txt has 2 from its two edits.
    EXPECT_EQ(ok.result, json({{"edits", 3},
                               {"files",
                                {{{"chars", 6},
                                  {"encoding", "utf-8"},
                                  {"external", false},
                                  {"path", "a.txt"},
                                  {"replacements", 2}},
                                 {{"chars", 4},
                                  {"encoding", "utf-8"},
                                  {"external", false},
                                  {"path", "b.txt"},
                                  {"replacements", 1}}}}}));
    EXPECT_EQ(bytes("a.txt"), "ONE\n2\n");
    EXPECT_EQ(bytes("b.txt"), "PQ\r\n");
    // Counted per file written, not per edit: three edits, two files.
    EXPECT_EQ(changes.changeCount, 2u);
    expect_records_apply([&](const std::string& rel) { return decoded_text(W / rel); });
}

// All edits have to match in memory before the first file is written, so one bad edit keeps the
// whole call from touching the disk.
TEST_F(EditingFixture, ApplyPatchRefusesBeforeWriting) {
    w.file("a.txt", "alpha\n");
    w.file("b.txt", "beta beta\n");
    // 51 entries are one over the limit. Null entries would also fail for not being JSON objects,
    // so the expected message about the number shows that the count is checked first.
    json many = json::array();
    for (int i = 0; i < 51; ++i)
        many.push_back(nullptr);  // never looked at
    // A valid edit placed ahead of the failing one. If files were written as their edits matched,
    // a.txt would hold A at the end and the check after the loop would fail.
    const json good = {{"path", "a.txt"}, {"oldText", "alpha"}, {"newText", "A"}};
    // The entry with a number for both path and oldText also lacks newText, and the path is what
    // gets reported, so it is judged first. In the last case alpha has already become A in memory
    // when the same edit looks for it again.
    const std::pair<json, std::string> cases[] = {
        {json::object(), "apply_patch requires an edits array"},
        {{{"edits", "x"}}, "apply_patch requires an edits array"},
        {{{"edits", json::array()}}, "apply_patch edits cannot be empty"},
        {{{"edits", many}}, "apply_patch supports at most 50 edits"},
        {{{"edits", {good, 5}}}, "apply_patch edit entries must be JSON objects"},
        {{{"edits", {good, {{"oldText", "a"}, {"newText", "b"}}}}}, "apply_patch edit requires path"},
        {{{"edits", {good, {{"path", "b.txt"}, {"newText", "b"}}}}}, "apply_patch edit requires oldText"},
        {{{"edits", {good, {{"path", "b.txt"}, {"oldText", "b"}}}}}, "apply_patch edit requires newText"},
        {{{"edits", {good, {{"path", 1}, {"oldText", 2}}}}},
         "Workspace tool argument `path` must be a string"},
        {{{"edits", {good, {{"path", "b.txt"}, {"oldText", "beta"}, {"newText", "b"}, {"replaceAll", 1}}}}},
         "Workspace tool argument `replaceAll` must be a boolean"},
        {{{"edits", {good, {{"path", "b.txt"}, {"oldText", ""}, {"newText", "b"}}}}},
         "apply_patch oldText cannot be empty"},
        {{{"edits", {good, {{"path", "b.txt"}, {"oldText", "gamma"}, {"newText", "b"}}}}},
         "apply_patch oldText was not found in b.txt"},
        {{{"edits", {good, {{"path", "b.txt"}, {"oldText", "beta"}, {"newText", "b"}}}}},
         "apply_patch oldText matched 2 times in b.txt; provide a more specific oldText or set replaceAll "
         "true"},
        // The second edit no longer finds what the first replaced.
        {{{"edits", {good, good}}}, "apply_patch oldText was not found in a.txt"},
    };
    for (const auto& [arguments, message] : cases) {
        EXPECT_EQ(failure_of(run(Tool::apply_patch, arguments)), message) << arguments.dump();
    }
    EXPECT_EQ(bytes("a.txt"), "alpha\n");
    EXPECT_EQ(bytes("b.txt"), "beta beta\n");
    EXPECT_TRUE(changes.records.empty());
}

}  // namespace
}  // namespace brackwen::patch::testing
