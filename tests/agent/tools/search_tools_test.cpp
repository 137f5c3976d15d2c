/*
 * Drives the workspace search tools end to end over a throwaway folder tree, and checks the byte
 * scans, the regex prefilter and the symbol rules beneath them directly. A tool test first writes
 * its files, then sends JSON arguments through `call()`, whose outcome the other fixture helpers
 * flatten into plain strings, so that expected failures sit in the same tables as expected hits.
 * The scan tests need no files: they compare each search with `std::string_view::find` or a
 * byte-by-byte loop. The prefilter test runs each search with the filter off and on, and wants
 * identical JSON.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "agent/tools/list_symbols.h"
#include "agent/tools/search_prefilter.h"
#include "agent/tools/search_text.h"
#include "tools_fixture.h"

namespace brackwen::tools {
namespace {

using nlohmann::json;
using testing::ToolsFixture;
namespace fs = std::filesystem;

class SearchTools : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture object for each TEST_F, so files written through `f` and
    // changes to `f.context` belong to one test. `f.w` writes below the folder `f.W`; `f.o` writes
    // below `f.O`, which the tests use as a place outside the workspace.
    ToolsFixture f;

    // Policy and run are rebuilt for each call, so a test may change `f.context` between two calls
    // and the next one sees the change. `policy` is a named local declared before `run`, which
    // keeps it alive until the tool has returned.
    WorkspaceToolOutcome call(std::string_view tool, const json& arguments) {
        const PathPolicy policy = f.policy(FileAccessMode::workspaceLimited);
        const ToolRun run{f.context, policy, nullptr, nullptr};
        return run_workspace_tool(run, tool, arguments);
    }
    // The result JSON of a success, or the failure text as a JSON string.
    json result(std::string_view tool, const json& arguments) {
        auto outcome = call(tool, arguments);
        if (auto* success = std::get_if<ToolSuccess>(&outcome)) return success->result;
        // The error becomes a JSON string while a success is an object, so callers tell the two
        // apart with `is_object()` or `is_string()`. An outcome that held neither alternative
        // would throw here and fail the test.
        return std::get<ToolFailure>(outcome).error;
    }
    // The human-readable text of the outcome. Failures get a "failed: " prefix so that one string
    // comparison covers both results.
    std::string summary(std::string_view tool, const json& arguments) {
        auto outcome = call(tool, arguments);
        if (auto* success = std::get_if<ToolSuccess>(&outcome)) return success->text;
        return "failed: " + std::get<ToolFailure>(outcome).error;
    }
    // Keeps the order in which the tool returned the paths, so comparing with a literal list also
    // checks the sorting. A failure comes back as a single "failed: ..." element, which no path in
    // these tests resembles.
    std::vector<std::string> found(const json& arguments) {
        std::vector<std::string> paths;
        const json listed = result("find_files", arguments);
        if (!listed.is_object()) return {"failed: " + listed.get<std::string>()};
        for (const auto& entry : listed["results"])
            paths.push_back(entry["path"]);
        return paths;
    }
    // "path:line:column" of each match, or the failure.
    std::vector<std::string> hits(const json& arguments) {
        std::vector<std::string> out;
        const json searched = result("search_text", arguments);
        if (!searched.is_object()) return {"failed: " + searched.get<std::string>()};
        // One string per record, in the tool's order. Lines with several matches give one record:
        // `bar foo foo` searched for `foo` yields only `a.txt:5:5`.
        for (const auto& record : searched["results"]) {
            out.push_back(record["path"].get<std::string>() + ":" +
                          std::to_string(record["line"].get<int>()) + ":" +
                          std::to_string(record["column"].get<int>()));
        }
        return out;
    }
};

using Paths = std::vector<std::string>;

// ---------------------------------------------------------------- find_files

TEST_F(SearchTools, FindFilesTable) {
    // `.env` and `k/server.pem` must stay out of every listing below, yet the folder `k` itself
    // still shows up when directories are asked for.
    f.w.file("b.txt", "")
        .file("src/lib.rs", "")
        .file("src/a/b.rs", "")
        .file(".env", "K=1")
        .file("k/server.pem", "");
    // Names with glob characters in them, next to files those globs would match if brackets and
    // braces were special. `[ab].txt` has to find only the file of that name and not `a.txt` or
    // `b.txt`.
    f.w.file("[ab].txt", "").file("a.txt", "").file("x.{js,ts}", "").file("x.js", "").file("main.rs", "");
    f.w.file("dist/out.js", "").file("node_modules/p/i.js", "").file("target/x", "").file(".git/HEAD", "");
    // A link to a folder is listed as one file entry and is not entered: the default listing has
    // `link` but no `link/lib.rs`, and the directory listing leaves it out.
    f.w.symlink("link", f.W / "src");
    struct Case {
        json arguments;
        Paths expected;
    };
    const std::vector<Case> cases = {
        {json::object(),
         {"[ab].txt", "a.txt", "b.txt", "link", "main.rs", "src/a/b.rs", "src/lib.rs", "x.js", "x.{js,ts}"}},
        {{{"patterns", "*.rs"}, {"path", "src"}}, {"src/a/b.rs", "src/lib.rs"}},
        {{{"patterns", json::array({"src/*.rs"})}}, {"src/lib.rs"}},
        {{{"pattern", "[ab].txt"}}, {"[ab].txt"}},
        {{{"pattern", "*.{js,ts}"}}, {"x.{js,ts}"}},
        {{{"pattern", "*.RS"}}, {}},
        {{{"kind", "directory"}}, {".", "k", "src", "src/a"}},
        {{{"kind", "directory"}, {"path", "src"}}, {"src", "src/a"}},
        {{{"kind", "ANY"}, {"path", "src"}}, {"src", "src/a", "src/a/b.rs", "src/lib.rs"}},
        {{{"exclude", "**/a/**"}, {"path", "src"}}, {"src/lib.rs"}},
        {{{"path", "src/lib.rs"}}, {"src/lib.rs"}},
        {{{"path", "src/lib.rs"}, {"pattern", "*.txt"}}, {}},
        {{{"kind", "dir"}}, {"failed: find_files kind must be file, directory, or any"}},
        {{{"pattern", ""}}, {"failed: find_files patterns: glob pattern cannot be empty"}},
        {{{"exclude", json::array({" "})}}, {"failed: find_files exclude: glob pattern cannot be empty"}},
        {{{"maxResults", 2.5}}, {"failed: Workspace tool argument `maxResults` must be a positive integer"}},
        {{{"maxResults", -1}}, {"failed: Workspace tool argument `maxResults` must be a positive integer"}},
        {{{"path", "dist"}}, {"failed: Workspace tool access to ignored directories is not allowed"}},
        {{{"path", ".env"}}, {"failed: Workspace tool access to sensitive local files is not allowed"}},
    };
    // The comparison is an EXPECT, so one bad row does not hide the rest, and the dumped arguments
    // tell which row it was.
    for (const auto& c : cases)
        EXPECT_EQ(found(c.arguments), c.expected) << c.arguments.dump();

    // `patterns` and `pattern` may be given together: the array's entries come first and the
    // single one is appended. The effective defaults are echoed in the result.
    const json full = result("find_files", {{"patterns", json::array({"*.rs"})}, {"pattern", "*.txt"}});
    EXPECT_EQ(full["patterns"], json::array({"*.rs", "*.txt"}));
    EXPECT_EQ(full["exclude"], json::array());
    EXPECT_EQ(full["kind"], "file");
    EXPECT_EQ(full["path"], ".");
    EXPECT_EQ(full["external"], false);
    // Pins the key order of the serialized text: the object sorts its keys, so `exclude` comes
    // first.
    EXPECT_EQ(full.dump().substr(0, 12), R"({"exclude":[)");
    const json missing = result("find_files", {{"path", "nope"}});
    ASSERT_TRUE(missing.is_string());
    EXPECT_TRUE(missing.get<std::string>().starts_with("Unable to resolve path")) << missing;
}

TEST_F(SearchTools, FindFilesCapAndTruncation) {
    for (int i = 0; i < 3; ++i)
        f.w.file("d/f" + std::to_string(i) + ".rs", "");
    // Exactly as many files as the cap is a complete answer. Only the fourth file, added next,
    // makes the same cap report truncation, so the tool has to look one entry past the cap.
    EXPECT_EQ(summary("find_files", {{"path", "d"}, {"maxResults", 3}}),
              "Workspace tool result: found 3 file entries under d");
    f.w.file("d/f3.rs", "");
    EXPECT_EQ(summary("find_files", {{"path", "d"}, {"maxResults", 3}, {"pattern", "*.rs"}}),
              "Workspace tool result: found 3 file entries under d (truncated)");
    // Zero is raised to one rather than refused, unlike the negative and fractional values in the
    // table above.
    EXPECT_EQ(found({{"path", "d"}, {"maxResults", 0}}).size(), 1U);
    for (int i = 0; i < 1005; ++i)
        f.w.file("many/" + std::to_string(i), "");
    // 1005 files against a request for 5000: the tool's own ceiling of 1000 wins.
    EXPECT_EQ(found({{"path", "many"}, {"maxResults", 5000}}).size(), 1000U);
    // Entries dropped by the name filter do not count as "one more entry".
    f.w.file("e/a", "").file("e/node_modules/x", "");
    EXPECT_EQ(summary("find_files", {{"path", "e"}, {"maxResults", 1}}),
              "Workspace tool result: found 1 file entries under e");
}

// A workspace folder named like an ignored directory is still searched: the
// policy accepted it, and only entries below it are filtered by name.
TEST_F(SearchTools, WorkspaceFolderNamedDist) {
    f.w.file("dist/src/a.rs", "needle\n").file("dist/dist/hidden.rs", "needle\n");
    // Moving the root also moves the base of the reported paths, hence `src/a.rs` and not
    // `dist/src/a.rs`. The inner `dist` is an ordinary entry below the root and is dropped.
    f.context.workspace_root = f.W / "dist";
    EXPECT_EQ(found(json::object()), (Paths{"src/a.rs"}));
    EXPECT_EQ(hits({{"query", "needle"}}), (Paths{"src/a.rs:1:1"}));
}

// ---------------------------------------------------------------- search_text

TEST_F(SearchTools, SearchTextTable) {
    f.w.file("a.txt", "Foo\nfoo\nFOO\nfOo\nbar foo foo\n");
    // `é` takes two bytes, which separates the two column rules: a plain search counts bytes and
    // puts `b` at 3, a regex search counts characters and puts it at 2.
    f.w.file("u.txt", "éb\n");
    f.w.file("crlf.txt", "one\r\ntwo\r\nthree");
    f.w.file("paren.txt", "call(x)\n");
    // The GBK bytes of the two characters queried below. The hit shows that the file is decoded
    // before it is searched, since the query arrives as UTF-8.
    f.w.file("gbk.txt", std::string("x \xD6\xD0\xCE\xC4\n", 7));
    // The explicit length is needed because the text contains NUL bytes: built from the bare
    // literal, the string would end after `n`. 14 is two bytes of byte order mark plus six
    // two-byte characters.
    f.w.file("utf16.txt", std::string("\xFF\xFEn\0e\0e\0d\0l\0e\0", 14));
    // Not decodable as text, so a folder search passes over the whole file even though `needle`
    // stands there in plain ASCII.
    f.w.file("bad.txt", "needle \xFF\xFF\n");
    f.w.file("ok.txt", "needle\n");
    f.w.file("src/test/t.rs", "needle\n")
        .file("src/m.rs", "needle\n")
        .file(".env", "needle")
        .file("k.pem", "needle");
    f.w.file("node_modules/n.js", "needle").file("dist/d.js", "needle");
    // The link's target is a match, but only `ok.txt` may be reported; otherwise the same line
    // would appear twice.
    f.w.symlink("ok-link.txt", f.W / "ok.txt");
    struct Case {
        json arguments;
        Paths expected;
    };
    const std::vector<Case> cases = {
        {{{"query", "Foo"}, {"path", "a.txt"}},
         {"a.txt:1:1", "a.txt:2:1", "a.txt:3:1", "a.txt:4:1", "a.txt:5:5"}},
        {{{"query", "Foo"}, {"path", "a.txt"}, {"caseSensitive", true}}, {"a.txt:1:1"}},
        {{{"query", "  foo "}, {"path", "a.txt"}, {"regex", true}, {"caseSensitive", true}},
         {"a.txt:2:1", "a.txt:5:5"}},
        {{{"query", "b"}, {"path", "u.txt"}}, {"u.txt:1:3"}},
        {{{"query", "b"}, {"path", "u.txt"}, {"regex", true}}, {"u.txt:1:2"}},
        {{{"query", "two"}, {"path", "crlf.txt"}}, {"crlf.txt:2:1"}},
        {{{"query", "three$"}, {"path", "crlf.txt"}, {"regex", true}}, {"crlf.txt:3:1"}},
        {{{"query", "two$"}, {"path", "crlf.txt"}, {"regex", true}}, {"crlf.txt:2:1"}},
        {{{"query", "e\r\nt"}, {"path", "crlf.txt"}}, {}},
        {{{"query", "e\nt"}, {"path", "crlf.txt"}, {"regex", true}}, {}},
        {{{"query", "\\btwo\\b"}, {"path", "crlf.txt"}, {"regex", true}}, {"crlf.txt:2:1"}},
        {{{"query", "o\\r?\\nt"}, {"path", "crlf.txt"}, {"regex", true}}, {}},
        {{{"query", "TWO"}, {"path", "crlf.txt"}}, {"crlf.txt:2:1"}},
        {{{"query", "("}, {"path", "paren.txt"}}, {"paren.txt:1:5"}},
        {{{"query", "x*"}, {"path", "paren.txt"}, {"regex", true}}, {"paren.txt:1:1"}},
        {{{"query", "中文"}}, {"gbk.txt:1:3"}},
        {{{"query", "needle"}, {"exclude", "**/test/**"}}, {"ok.txt:1:1", "src/m.rs:1:1"}},
        {{{"query", "needle"}, {"include", "*.rs"}}, {"src/m.rs:1:1", "src/test/t.rs:1:1"}},
        {{{"query", "needle"}, {"path", "ok.txt"}, {"include", "*.rs"}}, {}},
        {{{"query", "   "}}, {"failed: search_text requires a non-empty query"}},
        {json::object(), {"failed: search_text requires a non-empty query"}},
        {{{"query", 5}}, {"failed: Workspace tool argument `query` must be a string"}},
        {{{"query", "x"}, {"regex", "yes"}}, {"failed: Workspace tool argument `regex` must be a boolean"}},
        {{{"query", "x"}, {"include", ""}}, {"failed: search_text include: glob pattern cannot be empty"}},
        {{{"query", "x"}, {"path", "nope"}, {"regex", true}, {"maxResults", -2}},
         {"failed: Workspace tool argument `maxResults` must be a positive integer"}},
    };
    for (const auto& c : cases) {
        auto got = hits(c.arguments);
        // These rows search the whole tree, where this test does not rely on the order of files.
        // The other rows name a single file, and their line order is part of the check. The query
        // is compared through `dump()` because one row passes a number, on which a string
        // conversion would throw.
        if (c.arguments.contains("include") || c.arguments.contains("exclude") ||
            c.arguments.value("query", json()).dump() == "\"中文\"")
            std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.expected) << c.arguments.dump();
    }
    // Only the prefix is compared here, as the rest of the message carries the reason for the
    // rejection.
    const json invalid = result("search_text", {{"query", "("}, {"regex", true}});
    ASSERT_TRUE(invalid.is_string());
    EXPECT_TRUE(invalid.get<std::string>().starts_with("search_text regex is invalid: ")) << invalid;
    // RE2 has no lookahead, so a pattern that other regex engines accept is reported as invalid.
    // The text is cut to 30 characters to match the prefix alone.
    EXPECT_EQ(hits({{"query", "(?=x)"}, {"regex", true}}).at(0).substr(0, 30),
              "failed: search_text regex is i");
    // Neither the link, the undecodable and UTF-16 files, the sensitive names nor the ignored
    // folders may add a record.
    auto whole = hits({{"query", "needle"}});
    std::sort(whole.begin(), whole.end());
    EXPECT_EQ(whole, (Paths{"ok.txt:1:1", "src/m.rs:1:1", "src/test/t.rs:1:1"}));
}

TEST_F(SearchTools, SearchTextRecordShape) {
    // Longer than the 240 characters to which previews and context lines are cut.
    std::string long_line(300, 'x');
    f.w.file("c.txt", "\tfirst\nneedle one needle\n  third  \n" + long_line + "\n");
    f.w.file("s.txt", "\u00A0\u3000needle here\u3000\n");
    // 50 context lines are reduced to 10. The file has only one line before the match and two
    // after it, so the arrays simply end at the file's edges.
    const json r = result("search_text", {{"query", "needle"}, {"path", "c.txt"}, {"contextLines", 50}});
    EXPECT_EQ(r["contextLines"], 10);
    EXPECT_EQ(r["query"], "needle");
    // Context lines are trimmed like the preview: the tab before `first` and the spaces around
    // `third` are gone. The extra parentheses keep the preprocessor from splitting the macro's
    // arguments at the commas inside the braces.
    EXPECT_EQ(r["results"][0], (json{{"after", json::array({"third", std::string(240, 'x')})},
                                     {"before", json::array({"first"})},
                                     {"column", 1},
                                     {"line", 2},
                                     {"path", "c.txt"},
                                     {"preview", "needle one needle"}}));
    EXPECT_EQ(result("search_text", {{"query", "x"}, {"path", "c.txt"}})["results"][0]["preview"],
              std::string(240, 'x'));
    const json plain = result("search_text", {{"query", "needle"}, {"path", "s.txt"}});
    // The no-break space and the ideographic spaces are trimmed as well, not just ASCII blanks.
    EXPECT_EQ(plain["results"][0]["preview"], "needle here");
    EXPECT_EQ(plain["results"][0]["before"], json::array());
    EXPECT_EQ(plain["results"][0]["after"], json::array());
    EXPECT_EQ(summary("search_text", {{"query", "needle"}, {"path", "c.txt"}}),
              "Workspace tool result: found 1 matches under c.txt");
}

TEST_F(SearchTools, SearchTextCaps) {
    std::string ten;
    for (int i = 0; i < 10; ++i)
        ten += "hit\n";
    f.w.file("one/ten.txt", ten);
    const json single = result("search_text", {{"query", "hit"}, {"path", "one/ten.txt"}, {"maxResults", 3}});
    EXPECT_EQ(single["results"].size(), 3U);
    // Ten matching lines with a cap of three, and `truncated` is still false when the target is a
    // single file.
    EXPECT_EQ(single["truncated"], false);
    f.w.file("tree/a.txt", "hit\nhit\nhit\n");
    // For a folder the flag is set once the cap is reached, even though this tree holds exactly
    // three matches. This differs from `find_files`, which needs a further entry.
    EXPECT_EQ(summary("search_text", {{"query", "hit"}, {"path", "tree"}, {"maxResults", 3}}),
              "Workspace tool result: found 3 matches under tree (truncated)");
    EXPECT_EQ(result("search_text", {{"query", "hit"}, {"path", "one"}, {"maxResults", 0}})["results"].size(),
              1U);
}

// Full lower-casing as ICU's root locale does it.
TEST_F(SearchTools, SearchTextUnicodeCase) {
    // A sigma at the end of a word lower-cases to its final form `ς`, not `σ`, so the mapping
    // depends on the neighbouring letters and cannot be done character by character.
    EXPECT_EQ(full_lower_case("ΟΔΟΣ"), "οδος");
    // One character becomes two, `i` plus a combining dot, so offsets in the lowered text differ
    // from those in the original.
    EXPECT_EQ(full_lower_case("\u0130x"), "i\u0307x");
    EXPECT_EQ(full_lower_case("ABC"), "abc");
    f.w.file("greek.txt", "ΟΔΟΣ\n").file("dot.txt", "\u0130x\n");
    EXPECT_EQ(hits({{"query", "οδος"}, {"path", "greek.txt"}}), (Paths{"greek.txt:1:1"}));
    EXPECT_EQ(hits({{"query", "ΟΔΟΣ"}, {"path", "greek.txt"}, {"caseSensitive", true}}),
              (Paths{"greek.txt:1:1"}));
    // The lowered line ends in `ς`, so a query spelled with the ordinary `σ` does not match it.
    EXPECT_EQ(hits({{"query", "οδοσ"}, {"path", "greek.txt"}}), (Paths{}));
    // The column counts bytes of the lower-cased line: U+0130 grows to three.
    EXPECT_EQ(hits({{"query", "x"}, {"path", "dot.txt"}}), (Paths{"dot.txt:1:4"}));
    // The regex search counts characters of the line as written, where U+0130 is a single one, so
    // `x` is at 2 here.
    EXPECT_EQ(hits({{"query", "x"}, {"path", "dot.txt"}, {"regex", true}}), (Paths{"dot.txt:1:2"}));
    // The only characters beyond ASCII that lower-case to ASCII letters must
    // still be found by an ASCII query, though the quick whole-file test
    // folds ASCII only.
    f.w.file("kelvin.txt", "300 \u212A\n").file("dotted.txt", "\u0130D\n").file("plain.txt", "Kelvin\n");
    // The file has no ASCII `k` in either case; a quick test that only folded ASCII would skip it
    // and lose this match.
    EXPECT_EQ(hits({{"query", "300 k"}, {"path", "kelvin.txt"}}), (Paths{"kelvin.txt:1:1"}));
    // U+0130 lowers to `i` plus a combining dot, which stands between `i` and `d`; `i` alone is
    // found by the next check.
    EXPECT_EQ(hits({{"query", "id"}, {"path", "dotted.txt"}}), (Paths{}));
    EXPECT_EQ(hits({{"query", "i"}, {"path", "dotted.txt"}}), (Paths{"dotted.txt:1:1"}));
    EXPECT_EQ(hits({{"query", "KELVIN"}, {"path", "plain.txt"}}), (Paths{"plain.txt:1:1"}));
}

TEST_F(SearchTools, SearchTextFaults) {
    f.w.file("tree/ok.txt", "needle\n");
    // Opening a pipe for reading normally blocks until a writer appears, and here none does. The
    // folder search must therefore pass over it without waiting, while naming it directly is an
    // error.
    ASSERT_EQ(::mkfifo((f.W / "tree/pipe").c_str(), 0600), 0);
    EXPECT_EQ(hits({{"query", "needle"}, {"path", "tree"}}), (Paths{"tree/ok.txt:1:1"}));
    EXPECT_EQ(hits({{"query", "needle"}, {"path", "tree/pipe"}}),
              (Paths{"failed: search_text target is not a file or directory"}));
    // `find_files` only lists names, so the pipe counts as a file entry.
    EXPECT_EQ(found({{"path", "tree"}}), (Paths{"tree/ok.txt", "tree/pipe"}));

    f.w.file("big/huge.txt", "needle\n");
    // Extends the file to one byte over 20 MiB (20 * 1024 * 1024 = 20971520). Its first line still
    // says `needle`, so a record for it would show that the limit was not applied.
    ASSERT_EQ(::truncate((f.W / "big/huge.txt").c_str(), 20971521), 0);
    f.w.file("big/small.txt", "needle\n");
    EXPECT_EQ(hits({{"query", "needle"}, {"path", "big"}}), (Paths{"big/small.txt:1:1"}));
    // A folder search leaves the oversized file out silently, but a tool asked for that very file
    // has to say why it refuses.
    const json refused = result("list_symbols", {{"path", "big/huge.txt"}});
    ASSERT_TRUE(refused.is_string());
    EXPECT_NE(refused.get<std::string>().find("20 MiB"), std::string::npos) << refused;

    f.o.file("secret.txt", "needle\n");
    // The link lies in the workspace but its target does not, so the text behind it must not turn
    // up in the results.
    f.w.symlink("out/link.txt", f.O / "secret.txt");
    EXPECT_EQ(hits({{"query", "needle"}, {"path", "out"}}), (Paths{}));
}

// The vector byte searches against the plain library ones, for every needle
// position in texts of every length around the vector width.
TEST(SearchBytes, AgreeWithStringFind) {
    // Lowers A to Z only and keeps the length, so bytes of 0x80 or more stay as they are and
    // offsets remain comparable.
    const auto lower = [](std::string text) {
        for (char& c : text)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        return text;
    };
    for (size_t length = 0; length <= 70; ++length) {
        std::string text;
        // The text repeats every six bytes, which puts each needle at shifting distances from the
        // block edges as the length grows. `zaA` spans two repeats, while `q` and `zz` never occur
        // and test the miss.
        for (size_t i = 0; i < length; ++i)
            text += "aAb_\xC4z"[i % 6];
        for (const std::string needle : {"a", "ab", "Ab", "b_\xC4", "zaA", "q", "_\xC4zaAb_", "zz"}) {
            // The offsets include the end of the text and, for the empty text, one position past
            // it, where `std::string_view::find` answers `npos` for these needles.
            for (size_t from : {size_t{0}, size_t{1}, length / 2, length}) {
                EXPECT_EQ(find_bytes(text, needle, from), std::string_view(text).find(needle, from))
                    << length << " " << needle << " " << from;
            }
            // The folded search gets a needle that is already lower-case; only the text is folded
            // during the scan.
            const std::string low = lower(needle);
            EXPECT_EQ(find_ascii_folded(text, low), lower(text).find(low) != std::string::npos)
                << length << " " << needle;
        }
        for (const std::string partner : {"\u0130", "\u017F", "\u212A"}) {
            // A partner lacking its last byte at the very end of the text must not count, nor make
            // the scan look beyond the buffer.
            EXPECT_FALSE(has_ascii_case_partner(text + partner.substr(0, partner.size() - 1)));
            EXPECT_TRUE(has_ascii_case_partner(text + partner)) << length;
            EXPECT_TRUE(has_ascii_case_partner(partner + text)) << length;
        }
    }
    // As in the standard library, an empty needle is found at any offset up to and including the
    // length, and not beyond.
    EXPECT_EQ(find_bytes("abc", "", 3), 3U);
    EXPECT_EQ(find_bytes("abc", "", 4), std::string_view::npos);
}

// The same over the lengths where the scans go 32 and 64 bytes at a time,
// with every kind of byte the searches pick on (needle ends in either case,
// the lead and following bytes of the case partners, digits and other
// bytes of 0x80 or more) at every density: against plain loops, offsets
// included.
TEST(SearchBytes, WideScansAgreeWithPlainLoops) {
    const auto lower = [](std::string text) {
        for (char& c : text)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        return text;
    };
    // `at` must not exceed the text's size, or `substr` throws; the loops below stay under
    // `length`. A tail too short for the character simply compares unequal.
    const auto partner_at = [](std::string_view text, size_t at) {
        return text.substr(at).starts_with("\u0130") || text.substr(at).starts_with("\u017F") ||
               text.substr(at).starts_with("\u212A");
    };
    const auto high = [](char c) { return static_cast<unsigned char>(c) >= 0x80; };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // The last `0` is a separate literal because a hex escape takes as many hex digits as follow:
    // `\xFF0` would be one value too large for a char. Bytes are drawn one at a time, so complete
    // partners arise only by chance and broken ones are common.
    const std::string rare =
        "kK7\xC4\xB0\xC5\xBF\xE2\x84\xAA\x80\xFF"
        "0";
    // A fixed seed gives the same texts on each run, so a failing round number can be reproduced.
    // The unsigned arithmetic wraps by definition, and each draw uses 15 of the upper bits.
    unsigned seed = 7;
    const auto next = [&seed] { return seed = seed * 1103515245U + 12345U, (seed >> 16) & 0x7FFF; };
    for (int round = 0; round < 3000; ++round) {
        const size_t length = next() % 300;
        // From 1, where each byte comes from `rare`, to 40, where about one in forty does. The
        // scans thus meet both constant false starts and long quiet stretches.
        const unsigned density = 1 + next() % 40;
        std::string text(length, 'a');
        for (char& c : text)
            c = next() % density == 0 ? rare[next() % rare.size()] : "bc 1\n"[next() % 5];
        for (const std::string needle : {"k", "Kb", "k7", "bk", "c k", "7K"}) {
            // An empty text has no valid remainder to take, so the start is fixed at 0 to avoid
            // dividing by zero.
            const size_t from = length == 0 ? 0 : next() % length;
            EXPECT_EQ(find_bytes(text, needle, from), std::string_view(text).find(needle, from)) << round;
            const std::string low = lower(needle);
            EXPECT_EQ(workspace::find_ascii_folded_at(text, low, from), lower(text).find(low, from)) << round;
            // The one-pass form: a needle or a partner anywhere, a partner's
            // lead byte on either side of where the wide loads stop.
            const bool any_partner =
                std::string_view(text).find("\u0130") != std::string_view::npos ||
                std::string_view(text).find("\u017F") != std::string_view::npos ||
                std::string_view(text).find("\u212A") != std::string_view::npos;
            EXPECT_EQ(workspace::find_ascii_folded_or_partner(text, low),
                      lower(text).find(low) != std::string::npos || any_partner)
                << round;
        }
        size_t partner = std::string_view::npos;
        // Set by four neighbouring bytes of the form high, digit, high, digit, such as 0x80 `7`
        // 0xFF `0`. The bound on `at + 3` comes first so that the later reads stay inside the
        // text.
        bool four = false;
        for (size_t at = 0; at < length; ++at) {
            if (partner == std::string_view::npos && partner_at(text, at)) partner = at;
            four = four || (at + 3 < length && high(text[at]) && digit(text[at + 1]) && high(text[at + 2]) &&
                            digit(text[at + 3]));
        }
        EXPECT_EQ(workspace::find_ascii_case_partner(text), partner) << round;
        EXPECT_EQ(has_ascii_case_partner(text), partner != std::string_view::npos) << round;
        // The raw-bytes test answers true for a partner spelled out in UTF-8 or for the four-byte
        // form, wherever either begins.
        EXPECT_EQ(workspace::may_decode_to_ascii_case_partner(text),
                  partner != std::string_view::npos || four)
            << round;
        // The one-pass form of the raw-bytes test: the second look begins
        // at the first byte beyond ASCII, wherever the wide loads saw it.
        for (const std::string needle : {"k", "kb", "k7", "c k"}) {
            // These needles are already lower-case, as the folded search expects. True means that
            // the needle, a partner or the four-byte form occurs; it does not tell which.
            EXPECT_EQ(workspace::find_ascii_folded_or_raw_partner(text, needle),
                      lower(text).find(needle) != std::string::npos || partner != std::string_view::npos || four)
                << round << " " << needle;
        }
        // Resumes one byte after the first partner, which is inside that character, so its
        // remaining bytes must not be taken for a new one.
        if (partner != std::string_view::npos) {
            size_t second = std::string_view::npos;
            for (size_t at = partner + 1; at < length && second == std::string_view::npos; ++at)
                if (partner_at(text, at)) second = at;
            EXPECT_EQ(workspace::find_ascii_case_partner(text, partner + 1), second) << round;
        }
    }
}

// The required-literal filter may only rule out files that hold no match:
// every expression gives the same records with and without it.
TEST_F(SearchTools, RegexPrefilterKeepsResults) {
    f.w.file("code.cpp", "int foo_alpha_bar(int x);\nFOO_BETA_BAR(y)\nreturn foo_bar;\n");
    f.w.file("words.txt", "Hello World\nhello world\nHELLO\ncolour color\nabcdef\nabXdef\ndef\n");
    f.w.file("unicode.txt", "ÉCOLE école\nstraße STRASSE\nΟΔΟΣ οδος\n日本語テキスト\n");
    // The Kelvin sign and, in the next file, the long s stand where the patterns have plain `k`
    // and `s`. Looking for the pattern's bytes alone would drop files that a case-insensitive
    // regex does match.
    f.w.file("kelvin.txt", "300 \u212Aelvin\n");
    f.w.file("longs.txt", "\u017Ftop here\n");
    f.w.file("dotted.txt", "\u0130stanbul\n");
    f.w.file("anchors.txt", "start middle end\nend start\n\n");
    f.w.file("crlf.txt", "first line\r\nsecond line\r\n");
    f.w.file("empty.txt", "");
    f.w.file("none.txt", "nothing relevant here\n");
    // Optional parts and alternatives must not be taken as required: `(abc)?def` also matches the
    // line `def`, and `hello|world` needs only one of its words. Patterns that can match nothing
    // at all, such as `x*` and `^$`, leave no literal to demand.
    const std::vector<std::string> patterns = {
        "foo_[a-z]+_bar\\(",
        "\\bfoo_[a-z]+_bar\\(",
        "hello|world",
        "colou?r",
        "(abc)?def",
        "ab[cX]def",
        "[Hh]ello",
        "(foo|bar)_(alpha|beta)",
        "return foo_bar;",
        "(?i)kelvin",
        "kelvin",
        "\\x{212A}elvin",
        "stop here",
        "istanbul",
        "(?i)\\x{130}stanbul",
        "école",
        "ÉCOLE",
        "straße",
        "strasse",
        "οδοσ",
        "ΟΔΟΣ",
        "日本",
        "x*",
        "(?:)",
        "a?",
        "^end",
        "end$",
        "^start.*end$",
        "\\Aint",
        "^$",
        "line$",
        "line\\r",
        "nothing_here_at_all",
        "\\d+",
        "[^a]bcdef",
        "(?s)first.line",
        "(?i)FOO_beta",
        "fo+_ba?r",
    };
    for (const auto& pattern : patterns) {
        for (const bool case_sensitive : {true, false}) {
            // A line gives at most one record and the files hold 23 lines in all, so the cap of
            // 200 never cuts a result and cannot hide a difference.
            const json arguments = {
                {"query", pattern}, {"regex", true}, {"caseSensitive", case_sensitive}, {"maxResults", 200}};
            // The switch is a setting outside the tool's arguments and lasts beyond the call. Each
            // pass turns it off and then on again, so the loop leaves the filter on.
            set_search_text_regex_prefilter(false);
            const json plain = result("search_text", arguments);
            set_search_text_regex_prefilter(true);
            const json filtered = result("search_text", arguments);
            EXPECT_EQ(filtered, plain) << arguments.dump();
        }
    }
    // The filter does its work: it rules out the files without the literals
    // and lets through the ones whose match only case folding finds.
    const RegexPrefilter bench_pattern("\\bfoo_[a-z]+_bar\\(", true);
    ASSERT_TRUE(bench_pattern.active());
    // Both literals are required, so `foo_ only` is ruled out. The list is compared in this order,
    // which is not the order in the pattern.
    EXPECT_EQ(bench_pattern.literals(), (std::vector<std::string>{"_bar(", "foo_"}));
    EXPECT_FALSE(bench_pattern.may_match("nothing relevant here\n"));
    EXPECT_FALSE(bench_pattern.may_match("foo_ only\n"));
    // The literals are looked for without regard to ASCII case, so a pass only means that a match
    // is possible; the regex still has to decide.
    EXPECT_TRUE(bench_pattern.may_match("x FOO_ and _BAR(\n"));
    const RegexPrefilter kelvin("kelvin", false);
    ASSERT_TRUE(kelvin.active());
    EXPECT_FALSE(kelvin.may_match("Celsius\n"));
    EXPECT_TRUE(kelvin.may_match("300 \u212Aelvin\n"));
    EXPECT_TRUE(kelvin.may_match("KELVIN\n"));
    // With no literal that each match must contain, the filter is inactive: `x*` can match
    // nothing, and `a|b` shares no text between its branches.
    EXPECT_FALSE(RegexPrefilter("x*", false).active());
    EXPECT_FALSE(RegexPrefilter("a|b", true).active());
    // A text without the accented letter still gets through, which is allowed: a needless pass
    // costs time, a wrong refusal loses a match.
    EXPECT_TRUE(RegexPrefilter("école", false).may_match("ECOLE"));
}

// Linear time: these return promptly with RE2; the test TIMEOUT guards
// against a hang only.
TEST_F(SearchTools, PathologicalPatternsStayLinear) {
    // The final `b` makes `(a+)+$` fail. A backtracking engine would first try the countless ways
    // of dividing the run of `a` between the two loops.
    f.w.file("a.txt", std::string(100000, 'a') + "b\n");
    f.w.file("x.txt", std::string(100000, 'x') + "\n");
    EXPECT_EQ(hits({{"query", "(a+)+$"}, {"path", "a.txt"}, {"regex", true}, {"caseSensitive", true}}),
              (Paths{}));
    EXPECT_EQ(hits({{"query", "(x+x+)+y"}, {"path", "x.txt"}, {"regex", true}}), (Paths{}));
    // About a million bytes of one-letter words on a single line, none of which is a declaration.
    // This gives the symbol rules many places to start and nothing to find.
    std::string spaced;
    while (spaced.size() < 1000000)
        spaced += "a ";
    f.w.file("s.txt", spaced + "a");
    EXPECT_EQ(result("list_symbols", {{"path", "s.txt"}})["symbols"], json::array());
}

// ---------------------------------------------------------------- list_symbols

TEST(ListSymbols, RulesTable) {
    struct Case {
        std::string line;
        std::string kind;  // empty: no symbol
        std::string name;
        int column;
    };
    // Columns count characters from 1: the wide space before `fn wide` is three bytes but one
    // column, so the name is at 5. The rules go by the shape of the line: `typedef` reports the
    // word after it, here `struct`, a definition is accepted with or without its opening brace,
    // and a prototype ending in `;` is not.
    const std::vector<Case> cases = {
        {"pub async fn run(x: u8) {", "fn", "run", 14},
        {"export default class Widget {", "class", "Widget", 22},
        {"const limit = 5;", "const", "limit", 7},
        {"#define MAX 10", "#define", "MAX", 9},
        {"typedef struct node node_t;", "typedef", "struct", 9},
        {"int main(void) {", "function", "main", 5},
        {"int main(void)", "function", "main", 5},
        {"int main(void);", "", "", 0},
        {"else if (ready) {", "function", "if", 6},
        {"// struct Comment", "", "", 0},
        {"\u3000fn wide() {", "fn", "wide", 5},
        {"\u00A0\u00A0static size_t é_count(void) {", "function", "", 0},
        {"plain words here", "", "", 0},
    };
    for (const auto& c : cases) {
        const json symbols = list_symbols_by_regex("f.c", c.line + "\n");
        // An empty kind must be tested before an empty name, because rows expecting no symbol
        // leave both empty and would otherwise skip their check.
        if (c.kind.empty()) {
            EXPECT_EQ(symbols, json::array()) << c.line;
            continue;
        }
        if (c.name.empty()) continue;  // only checks that nothing blows up
        ASSERT_EQ(symbols.size(), 1U) << c.line;
        EXPECT_EQ(symbols[0]["kind"], c.kind) << c.line;
        EXPECT_EQ(symbols[0]["name"], c.name) << c.line;
        EXPECT_EQ(symbols[0]["column"], c.column) << c.line;
        EXPECT_EQ(symbols[0]["line"], 1) << c.line;
        EXPECT_EQ(symbols[0]["path"], "f.c");
    }
    // The blank line and the indentation let the comparison cover line numbers and columns too: CR
    // LF must change neither these nor the previews.
    const std::string text = "fn a() {}\n\nstruct B {}\n  int c(int x)\n";
    std::string crlf;
    for (char ch : text)
        crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    EXPECT_EQ(list_symbols_by_regex("f", text), list_symbols_by_regex("f", crlf));
    EXPECT_EQ(list_symbols_by_regex("f", text).size(), 3U);
    EXPECT_EQ(list_symbols_by_regex("f", crlf)[2]["preview"], "int c(int x)");
}

TEST_F(SearchTools, ListSymbolsTool) {
    std::string many;
    for (int i = 0; i < 1500; ++i)
        many += "fn f" + std::to_string(i) + "() {}\n";
    f.w.file("many.rs", many);
    f.w.file("gbk.c", std::string("struct \xD6\xD0;\nstruct S {\n", 19));
    f.w.file("utf16.c", std::string("\xFF\xFEs\0", 4));
    f.w.dir("folder");
    // 1500 symbols are available, so each size below is set by a limit: 200 by default, 1 for a
    // request of zero and 1000 for a request of 5000.
    const json all = result("list_symbols", {{"path", "many.rs"}});
    EXPECT_EQ(all["symbols"].size(), 200U);
    EXPECT_EQ(all["truncated"], true);
    EXPECT_EQ(all["path"], "many.rs");
    EXPECT_EQ(result("list_symbols", {{"path", "many.rs"}, {"maxResults", 0}})["symbols"].size(), 1U);
    EXPECT_EQ(summary("list_symbols", {{"path", "many.rs"}, {"maxResults", 5000}}),
              "Workspace tool result: listed 1000 symbols");
    const json gbk = result("list_symbols", {{"path", "gbk.c"}});
    // The GBK file is decoded and read on, but its first line, whose name is not ASCII, gives no
    // symbol. The ASSERT stops the test before `[0]` is read from a list of the wrong size.
    ASSERT_EQ(gbk["symbols"].size(), 1U);
    EXPECT_EQ(gbk["symbols"][0]["name"], "S");
    EXPECT_EQ(summary("list_symbols", {{"path", "folder"}}), "failed: list_symbols target is not a file");
    EXPECT_EQ(summary("list_symbols", json::object()), "failed: list_symbols requires a path");
    EXPECT_EQ(summary("list_symbols", {{"path", 3}}),
              "failed: Workspace tool argument `path` must be a string");
    // A file named directly and not readable as text is a failure, not an empty list of symbols.
    EXPECT_TRUE(summary("list_symbols", {{"path", "utf16.c"}}).starts_with("failed: ")) << "utf-16";
    EXPECT_EQ(summary("list_symbols", json::array()),
              "failed: Workspace tool arguments must be a JSON object");
}

}  // namespace
}  // namespace brackwen::tools
