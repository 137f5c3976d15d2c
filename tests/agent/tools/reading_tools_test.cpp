/*
 * Checks four read-only workspace tools (list, read file, read line range, read many) against real
 * temporary files. The fixture calls a tool function directly and flattens its success-or-failure
 * outcome into JSON or a text line, so expectations can compare exact wording as well as values.
 * Files are created before the tool runs, and approvals are put into the shared context before the
 * call that needs them. The last test goes through the dispatcher instead, following one refused
 * read from its approval request to a successful replay.
 */
#include "agent/tools/reading_tools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "agent/tools/image_file.h"
#include "agent/tools/tool_dispatcher.h"
#include "agent/tools/tool_validation.h"
#include "base/base64.h"
#include "tools_fixture.h"

namespace brackwen::tools {
namespace {

using nlohmann::json;
using testing::approval_of;
using testing::ToolsFixture;
namespace fs = std::filesystem;

// The explicit length is needed because the literal holds zero bytes; building from a plain C
// string would stop at the first one, after 8 bytes. The 16 also comes back as the expected `size`
// of the picture in the read_file test.
const std::string kPng("\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR", 16);

class ReadingTools : public ::testing::Test {
  protected:
    ToolsFixture f;

    // The policy and the run are built afresh for each call, so a test may change `f.context`
    // between two calls and the second one sees the change. `policy` is a local that stays alive
    // until the tool has returned. `result` and `summary` both leave `mode` at its default, so the
    // fixture tests run workspace-limited.
    WorkspaceToolOutcome call(WorkspaceToolOutcome (*tool)(const ToolRun&, const json&),
                              const json& arguments, FileAccessMode mode = FileAccessMode::workspaceLimited) {
        const PathPolicy policy = f.policy(mode);
        const ToolRun run{f.context, policy, nullptr, nullptr};
        return tool(run, arguments);
    }
    // The result JSON of a success, or the failure text as a JSON string.
    json result(WorkspaceToolOutcome (*tool)(const ToolRun&, const json&), const json& arguments) {
        auto outcome = call(tool, arguments);
        // Because a failure becomes a JSON string, a test that indexes the result with a key such
        // as "contents" after an unexpected failure gets a type error thrown by the JSON library,
        // not a null that might pass unnoticed.
        if (auto* success = std::get_if<ToolSuccess>(&outcome)) return success->result;
        return std::get<ToolFailure>(outcome).error;
    }
    // Returns the one-line text instead of the JSON. The "failed: " prefix is 8 characters long,
    // and the approval test cuts off exactly that many to get back the bare error, so the two must
    // change together.
    std::string summary(WorkspaceToolOutcome (*tool)(const ToolRun&, const json&), const json& arguments) {
        auto outcome = call(tool, arguments);
        if (auto* success = std::get_if<ToolSuccess>(&outcome)) return success->text;
        return "failed: " + std::get<ToolFailure>(outcome).error;
    }
    // Keeps the order in which the tool returned the entries and does no sorting, so comparing
    // with a literal vector checks order as well as content.
    std::vector<std::string> listed_paths(const json& arguments) {
        std::vector<std::string> paths;
        const json listed = result(list_workspace, arguments);
        for (const auto& entry : listed["entries"])
            paths.push_back(entry["path"]);
        return paths;
    }
};

TEST_F(ReadingTools, ListWorkspaceEntriesAndSummary) {
    // Seven names end up at the top level, and three must not be listed: the directories
    // `node_modules` and `target`, and `dist`, which is a plain file here. The skip therefore goes
    // by name and also hits files.
    f.w.file("b.txt", "x").file("src/main.rs", "fn main(){}").file("src/b/z.rs", "").file(".env", "K=1");
    f.w.file("dist", "a file named dist").file("node_modules/pkg/index.js", "").file("target/debug/x", "");
    f.w.symlink("src-link", f.W / "src");
    EXPECT_EQ(summary(list_workspace, json::object()), "Workspace tool result: listed 4 entries under .");
    // Dotfiles are listed, even `.env`, whose contents read_file refuses. Order is by byte value,
    // which puts the leading dot before the letters.
    EXPECT_EQ(listed_paths(json::object()), (std::vector<std::string>{".env", "b.txt", "src", "src-link"}));
    const json root = result(list_workspace, json::object());
    EXPECT_EQ(root["path"], ".");
    EXPECT_EQ(root["recursive"], false);
    EXPECT_EQ(root["external"], false);
    EXPECT_EQ(root["truncated"], false);
    // A link to a directory is reported with kind "file", because the listing describes the link
    // as an entry and does not follow it. Index 3 relies on the sorted order checked above.
    EXPECT_EQ(root["entries"][3],
              (json{{"kind", "file"}, {"name", "src-link"}, {"path", "src-link"}, {"readonly", false}}));
    EXPECT_EQ(root["entries"][2]["kind"], "directory");

    const json src = result(list_workspace, {{"path", "src"}});
    EXPECT_EQ(src["entries"][1],
              (json{{"kind", "file"}, {"name", "main.rs"}, {"path", "src/main.rs"}, {"readonly", false}}));
    // A target given as a link is listed through it; links below are not entered.
    EXPECT_EQ(listed_paths({{"path", "src-link"}}), (std::vector<std::string>{"src/b", "src/main.rs"}));
    // Ordering compares whole path strings, not tree levels: `-` sorts before `/`, so `src-link`
    // falls between `src` and `src/b`. Nothing appears beneath `src-link`, which shows that the
    // walk did not enter it.
    EXPECT_EQ(
        listed_paths({{"recursive", true}}),
        (std::vector<std::string>{".env", "b.txt", "src", "src-link", "src/b", "src/b/z.rs", "src/main.rs"}));
    EXPECT_EQ(summary(list_workspace, {{"path", "b.txt"}}),
              "failed: list_workspace target is not a directory");
    // As an explicit target, the file `dist` fails for not being a directory, while the real
    // directory `node_modules` below gets the ignored-directory refusal.
    EXPECT_EQ(summary(list_workspace, {{"path", "dist"}}),
              "failed: list_workspace target is not a directory");
    EXPECT_EQ(summary(list_workspace, {{"path", "node_modules"}}),
              "failed: Workspace tool access to ignored directories is not allowed");
    EXPECT_TRUE(summary(list_workspace, {{"path", "nope"}})
                    .starts_with("failed: Unable to resolve path: No such file"));

    ::chmod((f.W / "b.txt").c_str(), 0444);
    // Entry 1 is `b.txt`, since `.env` sorts ahead of it. With mode 0444 no write bit is left, and
    // the flag turns true.
    EXPECT_EQ(result(list_workspace, json::object())["entries"][1]["readonly"], true);
}

TEST_F(ReadingTools, ListWorkspaceArgumentsAndCaps) {
    for (int i = 0; i < 5; ++i)
        f.w.file("f" + std::to_string(i), "");
    // Zero is raised to 1, while negative numbers, fractions and numeric strings are rejected. An
    // explicit null counts as an absent argument, so all five files are listed. With five files, a
    // limit of 5 is not truncated but 4 is: the flag means that entries were left out, not that
    // the limit was reached.
    struct Row {
        json arguments;
        std::string outcome;
    } rows[] = {
        {{{"maxEntries", 0}}, "Workspace tool result: listed 1 entries under . (truncated)"},
        {{{"maxEntries", 5}}, "Workspace tool result: listed 5 entries under ."},
        {{{"maxEntries", 4}}, "Workspace tool result: listed 4 entries under . (truncated)"},
        {{{"maxEntries", nullptr}}, "Workspace tool result: listed 5 entries under ."},
        {{{"maxEntries", -1}}, "failed: Workspace tool argument `maxEntries` must be a positive integer"},
        {{{"maxEntries", 2.5}}, "failed: Workspace tool argument `maxEntries` must be a positive integer"},
        {{{"maxEntries", "10"}}, "failed: Workspace tool argument `maxEntries` must be a positive integer"},
        {{{"recursive", "yes"}}, "failed: Workspace tool argument `recursive` must be a boolean"},
        {{{"path", 5}}, "failed: Workspace tool argument `path` must be a string"},
        {{{"path", " \t"}}, "failed: Workspace tool path cannot be empty"},
        {json::array(), "failed: Workspace tool arguments must be a JSON object"},
    };
    // The dumped arguments are added to a failure message so that the failing row can be
    // identified, as all rows share one expectation.
    for (const auto& row : rows)
        EXPECT_EQ(summary(list_workspace, row.arguments), row.outcome) << row.arguments.dump();
}

// Three directories with 300 files each make 903 entries, more than the 500 the tool returns at
// most, even though the call asks for 1000.
TEST_F(ReadingTools, ListWorkspaceCapsAtFiveHundredInWalkOrder) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 300; ++j)
            f.w.file("d" + std::to_string(i) + "/" + std::to_string(j), "");
    }
    const json listed = result(list_workspace, {{"recursive", true}, {"maxEntries", 1000}});
    EXPECT_EQ(listed["entries"].size(), 500u);
    EXPECT_EQ(listed["truncated"], true);
    std::vector<std::string> paths;
    for (const auto& entry : listed["entries"])
        paths.push_back(entry["path"]);
    // Byte order is meant here, so `d0/10` comes before `d0/2`. The check covers the order of the
    // returned paths, not which 500 of the 903 they are.
    EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
}

TEST_F(ReadingTools, ListApprovedOutsideDirectory) {
    f.o.file("data/a.txt", "x");
    // Approval is given for the directory, and its contents can then be listed. External results
    // carry the full outside path, both for the target and for its entries, where workspace
    // results are relative.
    f.context.approved_external_entries = {f.in_o("data")};
    const json listed = result(list_workspace, {{"path", f.in_o("data")}});
    EXPECT_EQ(listed["external"], true);
    EXPECT_EQ(listed["path"], f.in_o("data"));
    EXPECT_EQ(listed["entries"][0]["path"], f.in_o("data/a.txt"));
    // Approving `data` does not extend upwards: listing its parent still fails with an approval
    // request. `substr(8)` drops the "failed: " that `summary` put in front, and a listing asks
    // for the same "read" operation as a file read.
    const auto request = approval_of(summary(list_workspace, {{"path", f.O.string()}}).substr(8));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->operation, "read");
}

TEST_F(ReadingTools, ReadFileTextEncodingsAndBudgets) {
    // The UTF-16 samples contain a zero byte, so their length is passed explicitly; otherwise
    // `le.txt` would lose its last byte and `be.txt` would end after the byte order mark.
    f.w.file("bom.txt", "\xEF\xBB\xBFhi")
        .file("le.txt", std::string("\xFF\xFEh\0", 4))
        .file("be.txt", std::string("\xFE\xFF\0h", 4));
    f.w.file("word.txt", "h\xC3\xA9llo").file("crlf.txt", "a\r\nb\r\n").file("bad.txt", "\xFF\xFF\xFF");
    f.w.file("n12000.txt", std::string(12000, 'x')).file("n12001.txt", std::string(12001, 'x'));
    f.w.file("n60000.txt", std::string(60000, 'y')).file("icon.ico", "not an icon").file("pic.bmp", "BM");
    f.w.file("bad-bom.txt", "\xEF\xBB\xBF\xC3");

    const json bom = result(read_file, {{"path", "bom.txt"}});
    // `size` counts bytes on disk, 3 for the byte order mark plus 2 for the text, while
    // `originalChars` counts only the decoded text. The mark itself is removed from `contents`.
    EXPECT_EQ(bom, (json{{"contents", "hi"},
                         {"encoding", "utf-8-bom"},
                         {"external", false},
                         {"originalChars", 2},
                         {"path", "bom.txt"},
                         {"size", 5},
                         {"truncated", false}}));
    EXPECT_EQ(result(read_file, {{"path", "le.txt"}}), "UTF-16 files are not supported in this milestone");
    EXPECT_EQ(result(read_file, {{"path", "be.txt"}}), "UTF-16 files are not supported in this milestone");
    EXPECT_EQ(result(read_file, {{"path", "bad.txt"}}), "File is not valid UTF-8 or GBK text");
    // After a UTF-8 byte order mark the rest must be UTF-8, with no fallback to GBK. The lone lead
    // byte 0xC3 therefore gives a different message from `bad.txt`, which has no mark and fails as
    // both encodings.
    EXPECT_TRUE(result(read_file, {{"path", "bad-bom.txt"}})
                    .get<std::string>()
                    .starts_with("File is not valid UTF-8: "));
    EXPECT_EQ(result(read_file, {{"path", "crlf.txt"}})["contents"], "a\r\nb\r\n");
    // The budget counts characters, not bytes: 2 characters of this word are 3 bytes, and the
    // accented letter is not split. As with `maxEntries`, a budget of 0 is raised to 1.
    EXPECT_EQ(result(read_file, {{"path", "word.txt"}, {"maxChars", 2}})["contents"], "h\xC3\xA9");
    EXPECT_EQ(result(read_file, {{"path", "word.txt"}, {"maxChars", 0}})["contents"], "h");
    // A request for 100000 is cut to the hard limit of 50000. Each `y` is one byte, so the string
    // size equals the character count.
    EXPECT_EQ(result(read_file, {{"path", "n60000.txt"}, {"maxChars", 100000}})["contents"]
                  .get<std::string>()
                  .size(),
              50000u);
    // Without `maxChars` the budget is 12000 characters. The pair of files sits on both sides of
    // that edge, and `originalChars` still gives the full 12001 when the contents are cut.
    EXPECT_EQ(summary(read_file, {{"path", "n12001.txt"}}),
              "Workspace tool result: read n12001.txt (12001 chars, truncated)");
    EXPECT_EQ(result(read_file, {{"path", "n12001.txt"}})["originalChars"], 12001);
    EXPECT_EQ(summary(read_file, {{"path", "n12000.txt"}}),
              "Workspace tool result: read n12000.txt (12000 chars)");
    // The `.ico` and `.bmp` extensions are not handled as pictures: both files go down the text
    // path, with no signature check.
    EXPECT_EQ(result(read_file, {{"path", "icon.ico"}})["encoding"], "utf-8");
    EXPECT_EQ(result(read_file, {{"path", "pic.bmp"}})["contents"], "BM");
    for (const json& bad : {json(-5), json(2.5), json("100")}) {
        EXPECT_EQ(result(read_file, {{"path", "word.txt"}, {"maxChars", bad}}),
                  "Workspace tool argument `maxChars` must be a positive integer");
    }
}

TEST_F(ReadingTools, ReadFileGbk) {
    // These four bytes are not valid UTF-8, since 0xD6 would need a continuation byte after it and
    // 0xD0 is not one. They decode as two GBK characters, which come back as six bytes of UTF-8,
    // while `size` stays at the 4 bytes on disk.
    f.w.file("gbk.txt", "\xD6\xD0\xCE\xC4");
    const json gbk = result(read_file, {{"path", "gbk.txt"}});
    EXPECT_EQ(gbk["contents"], "\xE4\xB8\xAD\xE6\x96\x87");
    EXPECT_EQ(gbk["encoding"], "gbk");
    EXPECT_EQ(gbk["size"], 4);
}

TEST_F(ReadingTools, ReadFileRefusalsAndKinds) {
    f.w.files({{".env", "K=1"}, {".env.local", "K=1"}, {"server.pem", "-----"}, {"dir/a", ""}});
    // Opening a FIFO for reading normally blocks until a writer appears, so a tool that did so
    // before checking the file kind would hang this test. One has a picture extension and one a
    // text extension, to cover both ways of reading.
    ASSERT_EQ(::mkfifo((f.W / "a.png").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((f.W / "a.txt").c_str(), 0600), 0);
    f.w.symlink("dangling.txt", f.W / "gone.txt");
    // The sensitive names are refused although the files exist and are readable. A null path is
    // reported like a missing one, while a number gets a type error. The last row passes a bare
    // string in place of the arguments object.
    struct Row {
        json arguments;
        std::string outcome;
    } rows[] = {
        {{{"path", ".env"}}, "Workspace tool access to sensitive local files is not allowed"},
        {{{"path", ".env.local"}}, "Workspace tool access to sensitive local files is not allowed"},
        {{{"path", "server.pem"}}, "Workspace tool access to sensitive local files is not allowed"},
        {{{"path", "a.png"}}, "read_file target is not a file"},
        {{{"path", "a.txt"}}, "read_file target is not a file"},
        {{{"path", "dir"}}, "read_file target is not a file"},
        {{{"path", "dangling.txt"}}, "Unable to resolve path: No such file or directory (os error 2)"},
        {json::object(), "read_file requires a path"},
        {{{"path", nullptr}}, "read_file requires a path"},
        {{{"path", 7}}, "Workspace tool argument `path` must be a string"},
        {"a.txt", "Workspace tool arguments must be a JSON object"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(result(read_file, row.arguments), row.outcome) << row.arguments.dump();
    EXPECT_EQ(result(read_line, {{"path", "a.txt"}, {"startLine", 1}, {"endLine", 1}}),
              "read_line target is not a file");
}

TEST_F(ReadingTools, ReadFilePicturesAndSizeCaps) {
    f.w.file("Photo.PNG", kPng).file("fake.png", "just text").file("big.png", kPng).file("bigger.png", kPng);
    f.w.file("sparse.txt", "");
    // `truncate` grows the files with zero bytes and leaves the PNG signature at the front intact.
    // 20 MiB is 20 * 1024 * 1024 = 20971520 bytes, which is still accepted; one byte more is
    // refused.
    ASSERT_EQ(::truncate((f.W / "big.png").c_str(), 20971520), 0);
    ASSERT_EQ(::truncate((f.W / "bigger.png").c_str(), 20971521), 0);
    ASSERT_EQ(::truncate((f.W / "sparse.txt").c_str(), 20971521), 0);

    const json photo = result(read_file, {{"path", "Photo.PNG"}});
    // The upper-case extension is recognised as PNG. The picture travels as a base64 data URL
    // under its own key, which is where the end-to-end test's attachment collection has to find
    // it, and there is no `contents` field.
    EXPECT_EQ(
        photo,
        (json{{"__brackwenImageAttachment",
               {{"dataUrl", "data:image/png;base64," + encode_base64(kPng)}, {"mimeType", "image/png"}}},
              {"external", false},
              {"kind", "image"},
              {"mimeType", "image/png"},
              {"path", "Photo.PNG"},
              {"size", 16}}));
    EXPECT_EQ(summary(read_file, {{"path", "Photo.PNG"}}), "Workspace tool result: read image Photo.PNG");
    EXPECT_EQ(result(read_file, {{"path", "fake.png"}}), "Image file signature does not match its extension");
    EXPECT_EQ(result(read_file, {{"path", "big.png"}})["size"], 20971520);
    EXPECT_EQ(result(read_file, {{"path", "bigger.png"}}), "Image file exceeds the 20 MiB size limit");
    EXPECT_EQ(result(read_file, {{"path", "sparse.txt"}}),
              "File exceeds the 20 MiB workspace tool read limit (20971521 bytes)");
    // read_line applies the limit to the whole file, even when only the first line is wanted.
    EXPECT_EQ(result(read_line, {{"path", "sparse.txt"}, {"startLine", 1}, {"endLine", 1}}),
              "File exceeds the 20 MiB workspace tool read limit (20971521 bytes)");
}

TEST_F(ReadingTools, ReadLineRanges) {
    f.w.file("notes.txt", "a\nb\nc")
        .file("crlf.txt", "a\r\nb\r\n")
        .file("empty.txt", "")
        .file("lf.txt", "\n");
    std::string ten;
    for (int i = 1; i <= 10; ++i)
        ten += "line" + std::to_string(i) + "\n";
    f.w.file("ten.txt", ten).file("wide.txt", std::string(60000, 'w') + "\nend\n");

    // The end is clamped to the last line: asking for 2 to 5 of a 3-line file gives `endLine` 3
    // and `lineCount` 2, and the requested numbers are reported separately. The final `c` counts
    // as a line although no newline follows it.
    EXPECT_EQ(result(read_line, {{"path", "notes.txt"}, {"startLine", 2}, {"endLine", 5}}),
              (json{{"contents", "b\nc"},
                    {"encoding", "utf-8"},
                    {"endLine", 3},
                    {"external", false},
                    {"lineCount", 2},
                    {"path", "notes.txt"},
                    {"requestedEndLine", 5},
                    {"requestedStartLine", 2},
                    {"size", 5},
                    {"startLine", 2},
                    {"totalLines", 3},
                    {"truncated", false}}));
    EXPECT_EQ(summary(read_line, {{"path", "notes.txt"}, {"startLine", 2}, {"endLine", 5}}),
              "Workspace tool result: read lines 2-3 of notes.txt (2/3 lines)");
    // Line terminators are kept as they are in the file, including the carriage return. A newline
    // at the end closes its line and does not start an empty one, hence 2 total lines here and a
    // single line in `lf.txt`.
    EXPECT_EQ(result(read_line, {{"path", "crlf.txt"}, {"startLine", 1}, {"endLine", 1}})["contents"],
              "a\r\n");
    EXPECT_EQ(result(read_line, {{"path", "crlf.txt"}, {"startLine", 1}, {"endLine", 1}})["totalLines"], 2);
    EXPECT_EQ(result(read_line, {{"path", "lf.txt"}, {"startLine", 1}, {"endLine", 1}})["contents"], "\n");
    EXPECT_EQ(result(read_line, {{"path", "ten.txt"}, {"startLine", 10}, {"endLine", 10}})["contents"],
              "line10\n");
    // The first line alone is 60001 characters, so the 50000 limit cuts inside it and no text of
    // the second line is returned. `lineCount` still says 2, because it counts the selected range
    // and not what survived the cut.
    const json wide = result(read_line, {{"path", "wide.txt"}, {"startLine", 1}, {"endLine", 2}});
    EXPECT_EQ(wide["contents"].get<std::string>().size(), 50000u);
    EXPECT_EQ(wide["truncated"], true);
    EXPECT_EQ(wide["lineCount"], 2);
    EXPECT_TRUE(summary(read_line, {{"path", "wide.txt"}, {"startLine", 1}, {"endLine", 2}})
                    .ends_with("(2/2 lines, truncated)"));

    struct Row {
        json arguments;
        std::string outcome;
    } rows[] = {
        {{{"path", "empty.txt"}, {"startLine", 1}, {"endLine", 1}},
         "read_line startLine 1 is past the end of file (0 lines)"},
        {{{"path", "ten.txt"}, {"startLine", 11}, {"endLine", 12}},
         "read_line startLine 11 is past the end of file (10 lines)"},
        {{{"path", "ten.txt"}, {"startLine", 0}, {"endLine", 0}}, "read_line startLine must be at least 1"},
        {{{"path", "ten.txt"}, {"startLine", 5}, {"endLine", 4}},
         "read_line endLine must be greater than or equal to startLine"},
        {{{"path", "ten.txt"}, {"startLine", 1.5}, {"endLine", 4}},
         "Workspace tool argument `startLine` must be a positive integer"},
        {{{"path", "ten.txt"}, {"startLine", "1"}, {"endLine", 4}},
         "Workspace tool argument `startLine` must be a positive integer"},
        {{{"path", "ten.txt"}, {"startLine", 0}}, "read_line requires endLine"},
        {{{"path", "ten.txt"}}, "read_line requires startLine"},
        {{{"startLine", 1}, {"endLine", 1}}, "read_line requires a path"},
        {{{"path", "."}, {"startLine", 1}, {"endLine", 1}}, "read_line target is not a file"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(result(read_line, row.arguments), row.outcome) << row.arguments.dump();
}

TEST_F(ReadingTools, ReadManyEntries) {
    f.w.file("a.txt", "one\ntwo\nthree\n").file("Photo.PNG", kPng);
    // The bare 5 fails on its own and the file before it is still read. The call as a whole
    // succeeds, and its summary counts both results, the failed one included. The error entry has
    // no `path`, as there was none to repeat.
    const json two = result(read_many, {{"files", json::array({{{"path", "a.txt"}}, 5})}});
    ASSERT_EQ(two["files"].size(), 2u);
    EXPECT_EQ(two["files"][0]["ok"], true);
    EXPECT_EQ(two["files"][0]["result"]["contents"], "one\ntwo\nthree\n");
    EXPECT_EQ(two["files"][1],
              (json{{"error", "read_many file entries must be JSON objects"}, {"ok", false}}));
    EXPECT_EQ(summary(read_many, {{"files", json::array({{{"path", "a.txt"}}, 5})}}),
              "Workspace tool result: read_many returned 2 file results");

    // Problems found while reading an entry stay with that entry: a reversed range or an empty
    // path does not stop the others. `maxChars` has no effect once a line range is given, so the
    // second entry returns all 4 characters of its line despite a budget of 1.
    const json entries =
        result(read_many,
               {{"files", json::array({{{"path", "a.txt"}, {"startLine", 3}, {"endLine", 2}},
                                       {{"path", "a.txt"}, {"startLine", 2}, {"endLine", 2}, {"maxChars", 1}},
                                       {{"path", ""}},
                                       {{"path", "Photo.PNG"}},
                                       {{"path", "a.txt"}, {"maxChars", 2}}})}});
    EXPECT_EQ(entries["files"][0],
              (json{{"error", "read_line endLine must be greater than or equal to startLine"},
                    {"ok", false},
                    {"path", "a.txt"}}));
    EXPECT_EQ(entries["files"][1]["result"]["contents"], "two\n");
    EXPECT_EQ(entries["files"][2]["error"], "Workspace tool path cannot be empty");
    EXPECT_EQ(entries["files"][3]["result"]["kind"], "image");
    EXPECT_EQ(entries["files"][4]["result"]["contents"], "on");

    // One more than the 20 files allowed.
    json many = json::array();
    for (int i = 0; i < 21; ++i)
        many.push_back({{"path", "a.txt"}});
    // Here a badly formed entry fails the whole call, and the result is a plain error string with
    // no `files`. That holds even when an earlier entry is good, as in the row whose second entry
    // lacks a path. A null `startLine` counts as missing.
    struct Row {
        json arguments;
        std::string outcome;
    } rows[] = {
        {{{"files", json::array({{{"path", "a.txt"}, {"endLine", 3}}})}},
         "read_many line entry requires startLine"},
        {{{"files", json::array({{{"path", "a.txt"}, {"startLine", nullptr}, {"endLine", 3}}})}},
         "read_many line entry requires startLine"},
        {{{"files", json::array({{{"path", "a.txt"}, {"startLine", 1}}})}},
         "read_many line entry requires endLine"},
        {{{"files", json::array({{{"path", "a.txt"}, {"maxChars", -1}}})}},
         "Workspace tool argument `maxChars` must be a positive integer"},
        {{{"files", json::array({{{"path", "a.txt"}}, {{"maxChars", 1}}})}},
         "read_many file entry requires path"},
        {{{"files", json::array({{{"path", 3}}})}}, "Workspace tool argument `path` must be a string"},
        {{{"files", many}}, "read_many supports at most 20 files"},
        {{{"files", json::array()}}, "read_many files cannot be empty"},
        {{{"files", "a.txt"}}, "read_many requires a files array"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(result(read_many, row.arguments), row.outcome) << row.arguments.dump();
}

// Keeps the emitted events in order, so that after a dispatch `events.back()` is the last one
// sent.
class RecordingSink : public WorkspaceToolEventSink {
  public:
    void emit(protocol::AiStreamEvent event) override { events.push_back(std::move(event)); }
    std::vector<protocol::AiStreamEvent> events;
};

// The real executor behind the dispatcher, workspace-limited, then the
// approval replayed.
TEST(ReadingToolsEndToEnd, ReadsThenAsksThenReplays) {
    ToolsFixture f;
    f.w.file("src/main.c", "int main(void)\n{\n  return 0;\n}\n").file("docs/Photo.PNG", kPng);
    f.w.file("notes-gbk.txt", "\xD6\xD0\xCE\xC4");
    f.o.file("outside.txt", "far away\n");
    f.context.file_access_mode = FileAccessMode::workspaceLimited;
    RecordingSink sink;
    // The same turn is used for the first dispatch and for the replay, so the approval added later
    // must reach it through `f.context`.
    DispatchTurn turn{
        f.context, sink, "session-e2e-1", "m1", nullptr, nullptr, {}, inspect_user_directory(f.H)};
    const std::string outside = f.in_o("outside.txt");
    auto records = execute_workspace_tool(
        turn, {{std::string("c1"), "list_workspace", {{"recursive", true}}},
               {std::string("c2"),
                "read_many",
                {{"files", json::array({{{"path", "notes-gbk.txt"}},
                                        {{"path", "docs/Photo.PNG"}},
                                        {{"path", "src/main.c"}, {"startLine", 2}, {"endLine", 3}}})}}},
               {std::string("c3"), "read_file", {{"path", outside}}}});
    ASSERT_EQ(records.size(), 3u);
    EXPECT_TRUE(records[0].ok);
    // The five entries are the directories `docs` and `src` and the three files. `outside.txt`
    // lies outside the workspace and is not counted.
    EXPECT_EQ(records[0].text, "Workspace tool result: listed 5 entries under .");
    ASSERT_TRUE(records[1].ok);
    // Results come back in the order of the request, so the indexes match the entries above: GBK
    // text, picture, line range.
    const json& files = records[1].result["files"];
    EXPECT_EQ(files[0]["result"]["contents"], "\xE4\xB8\xAD\xE6\x96\x87");
    EXPECT_EQ(files[1]["result"]["mimeType"], "image/png");
    EXPECT_EQ(files[2]["result"]["contents"], "{\n  return 0;\n");
    std::vector<protocol::AiImageAttachment> images;
    // The picture sits inside one entry of a read_many result, so the collection has to look into
    // nested results and not just at the top level.
    collect_tool_image_attachments(records[1].result, images);
    EXPECT_EQ(images.size(), 1u);

    const auto& asked = records[2];
    EXPECT_FALSE(asked.ok);
    EXPECT_EQ(asked.text,
              "Brackwen needs user approval in the chat approval card before external file read: " + outside);
    // The refusal carries the request as data next to the text, and its path is what the replay
    // approves.
    ASSERT_TRUE(asked.externalFileRequest);
    EXPECT_EQ(asked.externalFileRequest->path, outside);
    const json model = workspace_tool_result_json(asked);
    EXPECT_FALSE(model.contains("correction"));
    EXPECT_EQ(model["externalFileRequest"]["reason"],
              "External file access is disabled in workspace-limited mode");
    // The outside read was the last call, so its result is in the last event. The two requests are
    // compared in written form, which checks that the event and the record ask for the same thing.
    ASSERT_TRUE(sink.events.back().tool_result->external_file_request);
    EXPECT_EQ(protocol::write_external_file_access_request(*sink.events.back().tool_result->external_file_request),
              protocol::write_external_file_access_request(*asked.externalFileRequest));

    // The next request carries the approved path; the held call is replayed.
    f.context.approved_external_entries = {asked.externalFileRequest->path};
    // Identifier, tool and arguments are the same as in the refused call; only the context has
    // changed. The count of 9 characters includes the newline at the end.
    auto replay = execute_workspace_tool(turn, {{std::string("c3"), "read_file", {{"path", outside}}}});
    ASSERT_TRUE(replay[0].ok) << replay[0].text;
    EXPECT_EQ(replay[0].result["external"], true);
    EXPECT_EQ(replay[0].result["contents"], "far away\n");
    EXPECT_EQ(replay[0].text, "Workspace tool result: read external file " + outside + " (9 chars)");
}

}  // namespace
}  // namespace brackwen::tools
