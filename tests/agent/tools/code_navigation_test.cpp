/*
 * Runs the definition, reference and diagnostics tools on small files written for the purpose, and
 * checks both the summary text and the JSON they return. The fixture's constructor writes the
 * sources first, and its helpers then build a run for each call and reduce the outcome to a string
 * or a JSON value that can be compared. The expected line numbers, columns and counts follow from
 * the exact text of those sources, so a change to a source means changing the expectations too.
 * The last two tests call the text search directly, on temporary folders of their own.
 */
#include "agent/tools/code_navigation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/cancel.h"
#include "support/program_on_path.h"
#include "tools_fixture.h"

namespace brackwen::tools {
namespace {

using nlohmann::json;
using testing::ToolsFixture;
namespace fs = std::filesystem;

// Gives the constructor files whose line numbers and match counts can be worked out: with a
// one-line text and times = 149 it adds 149 lines. Zero or a negative count gives an empty string.
std::string repeated(const std::string& line, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += line;
    return out;
}

class CodeNavigation : public ::testing::Test {
  protected:
    CodeNavigation() {
        f.w.file("src/a.c", "int hits;\n" + repeated("hits++;\n", 149));
        f.w.file("src/defs.c", repeated("int d = 0;\n", 60) + repeated("n++;\n", 1200));
        f.w.file("src/space.c", " \n");
        f.w.file("include/lib.h", "int lib_call(int x);\n");
        f.w.file("src/use.c", "#include \"../include/lib.h\"\nint main(void) { return lib_call(1); }\n");
        f.w.file("main.rs", "fn main() {\n}\n");
        f.w.file("app.ts", "if (ready(x)) {\nready(x);\nlet ready = 1;\n");
        f.w.file("dollar.js", "let $el = 1;\nlet a$el = 2;\n$el.x();\n");
        f.w.file("tool.py", "x = 1\n");
        // Holds the same name as src/a.c and has a C extension, so only the file's own name can be
        // the ground for the refusal the table expects.
        f.w.file(".env.c", "int hits = 1;\n");
    }

    // The run is built anew from f.context on each call, so a test may change the workspace root
    // or the approved entries between two calls and the next call sees the change. The cancel
    // pointer is null unless a test passes a token, and that token has to outlive the call.
    WorkspaceToolOutcome call(std::string_view tool, const json& arguments,
                              FileAccessMode mode = FileAccessMode::workspaceLimited,
                              const CancellationToken* cancel = nullptr) {
        const PathPolicy policy = f.policy(mode);
        const ToolRun run{f.context, policy, nullptr, cancel};
        return run_workspace_tool(run, tool, arguments);
    }
    // A failure comes back as a JSON string instead of an object. Tests that go on to read keys
    // first assert is_object() and print the value, so a failed call shows its message there.
    json result(std::string_view tool, const json& arguments,
                FileAccessMode mode = FileAccessMode::workspaceLimited) {
        auto outcome = call(tool, arguments, mode);
        if (auto* success = std::get_if<ToolSuccess>(&outcome)) return success->result;
        return "failed: " + std::get<ToolFailure>(outcome).error;
    }
    std::string summary(std::string_view tool, const json& arguments,
                        const CancellationToken* cancel = nullptr) {
        auto outcome = call(tool, arguments, FileAccessMode::workspaceLimited, cancel);
        if (auto* success = std::get_if<ToolSuccess>(&outcome)) return success->text;
        return "failed: " + std::get<ToolFailure>(outcome).error;
    }

    ToolsFixture f;
};

TEST_F(CodeNavigation, ArgumentsPositionsAndLimitsTable) {
    const auto at = [](const char* path, int line, int column) {
        return json{{"path", path}, {"line", line}, {"column", column}};
    };
    // Takes the arguments by value, so a row gets its own copy with one key added or replaced, and
    // the object passed in stays as it was.
    const auto with = [](json arguments, const char* key, json value) {
        arguments[key] = std::move(value);
        return arguments;
    };
    struct Case {
        const char* tool;
        json arguments;
        std::string expected;  // the summary, or "failed: " and the failure
    } cases[] = {
        {"go_to_definition", json::array(), "failed: Workspace tool arguments must be a JSON object"},
        {"get_diagnostics", "x", "failed: Workspace tool arguments must be a JSON object"},
        {"go_to_definition", json::object(), "failed: go_to_definition requires a path"},
        {"find_references", {{"path", nullptr}}, "failed: find_references requires a path"},
        {"get_diagnostics", json::object(), "failed: get_diagnostics requires a path"},
        {"find_references", {{"path", 5}}, "failed: Workspace tool argument `path` must be a string"},
        {"get_diagnostics", {{"path", true}}, "failed: Workspace tool argument `path` must be a string"},
        {"find_references", {{"path", "src/a.c"}, {"column", "x"}}, "failed: find_references requires line"},
        {"go_to_definition", {{"path", "src/a.c"}, {"line", 1}}, "failed: go_to_definition requires column"},
        {"find_references",
         {{"path", "src/a.c"}, {"line", "2"}, {"column", 1}},
         "failed: Workspace tool argument `line` must be a positive integer"},
        {"find_references",
         {{"path", "src/a.c"}, {"line", 2.5}, {"column", 1}},
         "failed: Workspace tool argument `line` must be a positive integer"},
        {"go_to_definition", at("src/a.c", 1, -1),
         "failed: Workspace tool argument `column` must be a positive integer"},
        {"go_to_definition", with(at("src/a.c", 1, 5), "maxResults", "5"),
         "failed: Workspace tool argument `maxResults` must be a positive integer"},
        {"go_to_definition", at("src", 1, 1), "failed: go_to_definition target is not a file"},
        {"find_references", at("src", 1, 1), "failed: find_references target is not a file"},
        {"get_diagnostics", {{"path", "src"}}, "failed: get_diagnostics target is not a file"},
        {"go_to_definition", with(at("src/a.c", 1, 5), "languageId", 5),
         "failed: Workspace tool argument `languageId` must be a string"},
        {"find_references", at(".env.c", 1, 5),
         "failed: Workspace tool access to sensitive local files is not allowed"},
        // The service has nothing and the position holds no identifier.
        {"go_to_definition", at("src/space.c", 1, 1),
         "failed: go_to_definition could not identify a symbol at that position"},
        {"find_references", at("src/space.c", 1, 1),
         "failed: find_references could not identify a symbol at that position"},
        {"find_references", at("src/space.c", 9, 1),
         "failed: find_references could not identify a symbol at that position"},
        // Limits of the service's answer.
        {"find_references", at("src/a.c", 1, 5), "Workspace tool result: found 100 LSP references"},
        {"find_references", at("src/a.c", 0, 5), "Workspace tool result: found 100 LSP references"},
        {"find_references", with(at("src/defs.c", 61, 1), "maxResults", 5000),
         "Workspace tool result: found 1000 LSP references"},
        {"find_references", with(at("src/defs.c", 61, 1), "maxResults", 0),
         "Workspace tool result: found 1 LSP references"},
        {"go_to_definition", at("src/defs.c", 1, 5), "Workspace tool result: found 50 LSP definitions"},
        // A header is "text" unless the call names its language; the text
        // search takes no prototype for a definition, the C search takes
        // the line of the call that opens a block.
        {"go_to_definition", at("include/lib.h", 1, 6),
         "Workspace tool result: found 0 definition candidates"},
        {"go_to_definition", with(at("include/lib.h", 1, 6), "languageId", "cpp"),
         "Workspace tool result: found 1 LSP definitions"},
        {"go_to_definition", at("main.rs", 1, 4), "Workspace tool result: found 1 definition candidates"},
        {"go_to_definition", at("app.ts", 1, 5), "Workspace tool result: found 1 definition candidates"},
        {"find_references", at("dollar.js", 1, 5), "Workspace tool result: found 2 reference candidates"},
        {"get_diagnostics",
         {{"path", "tool.py"}},
         "Workspace tool result: diagnostics provider is unavailable"},
    };
    for (const auto& c : cases) {
        const std::string got = summary(c.tool, c.arguments);
        // This check does not end the loop, so the remaining rows still run; the tool and its
        // arguments in the message tell which row went wrong.
        EXPECT_EQ(got, c.expected) << c.tool << " " << c.arguments.dump();
        EXPECT_EQ(got.find("is not available yet"), std::string::npos) << got;
    }
}

TEST_F(CodeNavigation, ResultShapesAndKeyOrder) {
    const json lsp = result("find_references", {{"path", "src/a.c"}, {"line", 2}, {"column", 1}});
    ASSERT_TRUE(lsp.is_object()) << lsp;
    EXPECT_EQ(lsp["source"], "lsp");
    EXPECT_EQ(lsp["truncated"], true);
    EXPECT_EQ(lsp["path"], "src/a.c");
    EXPECT_EQ(
        lsp["locations"][0],
        (json{{"column", 5}, {"line", 1}, {"path", (f.W / "src/a.c").string()}, {"preview", "int hits;"}}));
    // Comparing JSON objects ignores the order of their keys, so the order is checked on the
    // serialized text, where the keys come out sorted by name.
    const std::string text = lsp.dump();
    EXPECT_TRUE(text.starts_with(R"({"column":1,"line":2,"locations":[{"column":5,"line":1,"path":)"))
        << text;

    const json fallback = result("go_to_definition", {{"path", "app.ts"}, {"line", 2}, {"column", 1}});
    EXPECT_EQ(
        fallback,
        (json{{"path", "app.ts"},
              {"line", 2},
              {"column", 1},
              {"symbol", "ready"},
              {"source", "text-fallback"},
              {"locations",
               json::array(
                   {{{"path", "app.ts"}, {"line", 3}, {"column", 5}, {"preview", "let ready = 1;"}}})}}));
    // When nothing was cut off, the fallback leaves the key out instead of setting it to false.
    EXPECT_FALSE(fallback.contains("truncated"));

    const json references = result("find_references", {{"path", "dollar.js"}, {"line", 3}, {"column", 2}});
    std::vector<std::pair<int, int>> where;
    for (const auto& l : references["locations"])
        where.emplace_back(l["line"].get<int>(), l["column"].get<int>());
    EXPECT_EQ(where, (std::vector<std::pair<int, int>>{{1, 5}, {3, 1}}));

    // A language without a server is not a failure of the tool: the call succeeds, with available
    // set to false and an empty list of diagnostics.
    const json unavailable = result("get_diagnostics", {{"path", "tool.py"}});
    EXPECT_EQ(unavailable, (json{{"path", "tool.py"},
                                 {"languageId", "text"},
                                 {"available", false},
                                 {"diagnostics", json::array()},
                                 {"message", "No LSP server configured for text"}}));
}

TEST_F(CodeNavigation, WorkspaceNamedLikeABuildFolderIsStillSearched) {
    f.w.file("dist/main.rs", "fn start() {\n}\nfn other() { start(); }\n");
    f.context.workspace_root = f.W / "dist";
    const json found = result("find_references", {{"path", "main.rs"}, {"line", 1}, {"column", 4}});
    ASSERT_TRUE(found.is_object()) << found;
    EXPECT_EQ(found["source"], "text-fallback");
    EXPECT_EQ(found["locations"].size(), 2u);
}

// An include that leaves the workspace is read only where the turn may read
// outside files.
TEST_F(CodeNavigation, OutsideIncludesFollowTheAccessMode) {
    f.o.file("secret.h", "#define API_KEY \"value\"\n");
    f.w.file("src/k.c", "#include \"" + (f.O / "secret.h").string() + "\"\nconst char* k = API_KEY;\n");
    const json arguments = {{"path", "src/k.c"}, {"line", 2}, {"column", 18}};
    const auto outside = [&](const json& found) {
        int count = 0;
        for (const auto& l : found["locations"]) {
            if (l["path"].get<std::string>().starts_with(f.O.string())) ++count;
        }
        return count;
    };
    const json limited = result("go_to_definition", arguments, FileAccessMode::workspaceLimited);
    ASSERT_TRUE(limited.is_object()) << limited;
    // Limited access does not make the call fail; it only keeps locations in the outside header
    // out of the answer.
    EXPECT_EQ(outside(limited), 0) << limited;
    const json full = result("go_to_definition", arguments, FileAccessMode::externalFullAccess);
    ASSERT_TRUE(full.is_object()) << full;
    EXPECT_EQ(full["source"], "lsp");
    EXPECT_EQ(outside(full), 1) << full;
    // Approving this one file is enough for the limited mode to give the location that full access
    // gave.
    f.context.approved_external_entries = {(f.O / "secret.h").string()};
    EXPECT_EQ(outside(result("go_to_definition", arguments, FileAccessMode::workspaceLimited)), 1);
}

TEST_F(CodeNavigation, CancelledTurnStopsTheFallbackAndTheCheck) {
    CancellationToken token;
    // Cancelled before either call, so the result does not depend on timing. The Rust file takes
    // the path of the text search, and the C file that of the diagnostics check.
    token.cancel();
    EXPECT_EQ(summary("go_to_definition", {{"path", "main.rs"}, {"line", 1}, {"column", 4}}, &token),
              "failed: AI generation cancelled");
    EXPECT_EQ(summary("get_diagnostics", {{"path", "src/a.c"}}, &token), "failed: AI generation cancelled");
}

TEST_F(CodeNavigation, DiagnosticsOfARealCheck) {
    // Looked up by the test itself, so that a fault in the product's lookup
    // fails here instead of reading as a missing clangd.
    if (!brackwen::testing::program_on_path("clangd"))
        GTEST_SKIP() << "clangd is not installed; scripts/install-deps.sh installs it";
    f.w.file("src/bad.c", "int main(void) {\n  int x = 1;\n  (void)x;\n  return y;\n}\n");
    const json found = result("get_diagnostics", {{"path", "src/bad.c"}});
    ASSERT_TRUE(found.is_object()) << found;
    EXPECT_EQ(found["available"], true);
    EXPECT_EQ(found["languageId"], "c");
    ASSERT_EQ(found["diagnostics"].size(), 1u) << found;
    EXPECT_EQ(found["diagnostics"][0], (json{{"column", 1},
                                             {"line", 4},
                                             {"message", "use of undeclared identifier 'y'"},
                                             {"path", (f.W / "src/bad.c").string()},
                                             {"severity", "error"}}));
}

TEST(TextSymbolSearch, StopsAtTheLimitInWalkOrder) {
    brackwen::testing::TempDir dir("text-symbols");
    brackwen::testing::WorkspaceBuilder w(dir.path());
    w.file("a.ts", "x(); x(); x();\nconst x = 1;\n");
    w.file("b.TS", "const x = 2;\n");
    w.file("node_modules/c.ts", "const x = 3;\n");
    const auto refs = text_symbol_search(dir.path(), dir / "a.ts", "x", 2, false);
    ASSERT_TRUE(refs);
    EXPECT_EQ(refs->size(), 2u);
    // With the last argument true only definitions count. Of the three files that define x, just
    // a.ts is expected: the limit of 10 is not reached, so b.TS and the file under node_modules
    // are left out by the search itself.
    const auto defs = text_symbol_search(dir.path(), dir / "a.ts", "x", 10, true);
    ASSERT_TRUE(defs);
    ASSERT_EQ(defs->size(), 1u);
    EXPECT_EQ((*defs)[0], (json{{"column", 7}, {"line", 2}, {"path", "a.ts"}, {"preview", "const x = 1;"}}));
}

// Files are passed over on their raw bytes before decoding; the symbol must
// still be found in every encoding the reader accepts, including a non-ASCII
// symbol whose UTF-8 bytes appear only once a GBK file is decoded.
TEST(TextSymbolSearch, FindsTheSymbolInEveryAcceptedEncoding) {
    struct Case {
        std::string_view name;
        std::string bytes;
        std::string symbol;
        json match;
    };
    // The byte order mark is a literal of its own because a hex escape takes in every hex digit
    // that follows, and the c of const is one. The mark must not shift the match, which stays at
    // column 7, nor appear in the preview.
    const std::vector<Case> cases = {
        {"utf-8", "// note\nconst total = 1;\n", "total",
         {{"column", 7}, {"line", 2}, {"path", "a.ts"}, {"preview", "const total = 1;"}}},
        {"utf-8 with a mark", "\xEF\xBB\xBF" "const total = 1;\n", "total",
         {{"column", 7}, {"line", 1}, {"path", "a.ts"}, {"preview", "const total = 1;"}}},
        {"gbk, ascii symbol", "// \xD6\xD0\xCE\xC4\nconst total = 1;\n", "total",
         {{"column", 7}, {"line", 2}, {"path", "a.ts"}, {"preview", "const total = 1;"}}},
        {"gbk, non-ascii symbol", "const \xB1\xE4\xC1\xBF = 1;\n", "\xE5\x8F\x98\xE9\x87\x8F",
         {{"column", 7}, {"line", 1}, {"path", "a.ts"}, {"preview", "const \xE5\x8F\x98\xE9\x87\x8F = 1;"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh folder, so no file from an earlier encoding can add a match. The
        // second file defines another name and must not be found.
        brackwen::testing::TempDir dir("text-symbols-encoding");
        brackwen::testing::WorkspaceBuilder w(dir.path());
        w.file("a.ts", c.bytes);
        w.file("b.ts", "const other = 2;\n");
        const auto found = text_symbol_search(dir.path(), dir / "a.ts", c.symbol, 10, true);
        ASSERT_TRUE(found);
        ASSERT_EQ(found->size(), 1u) << *found;
        EXPECT_EQ((*found)[0], c.match);
    }
}

}  // namespace
}  // namespace brackwen::tools
