/*
 * Checks the navigation layer from request to reply: reading an LspRequest from JSON, settling on
 * a symbol, finding its references or its counterpart, and writing results as JSON text. Most
 * tests are tables of input and expected result, run in one loop. Symbol and reference tests work
 * on the text held in the request, while the combined lookup also needs files in a temporary
 * workspace. Language ids are compared exactly, and an id without a server is refused with the
 * same message by each call tried here.
 */
#include "lsp/navigation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "lsp/clangd.h"
#include "lsp/source_text.h"
#include "support/temp_dir.h"
#include "support/workspace_builder.h"

namespace brackwen::lsp {
namespace {

using nlohmann::json;

// A request may be an object or an array. The array is positional, with two to seven elements:
// path, language id, content, workspace path, symbol, line, column. Unknown object keys are
// ignored and a null line counts as absent.
TEST(LspRequestReader, ObjectAndArrayForms) {
    struct Case {
        json value;
        std::string error;  // empty: read
    } cases[] = {
        {{{"path", "a.c"}, {"languageId", "c"}}, ""},
        {{{"path", "a.c"}, {"languageId", "c"}, {"unknown", 5}, {"line", nullptr}}, ""},
        {{{"languageId", "c"}}, "missing field `path`"},
        {{{"path", "a.c"}, {"languageId", "c"}, {"line", -1}}, "invalid value"},
        {{{"path", "a.c"}, {"languageId", 3}}, "invalid type"},
        {json::array({"a.c", "c"}), ""},
        {json::array({"a.c", "c", "x", "/w", nullptr, 3, 4}), ""},
        {json::array({"a.c", "c", "x", "/w", nullptr, 3, 4, 5}), "invalid length 8"},
        {json::array({"a.c"}), "invalid length 1"},
        {"a.c", "invalid type"},
    };
    for (const auto& c : cases) {
        const auto read = read_lsp_request(c.value);
        if (c.error.empty()) {
            EXPECT_TRUE(read) << c.value.dump() << ": " << (read ? "" : read.message());
        } else {
            ASSERT_FALSE(read) << c.value.dump();
            // Only a part of the message is compared, so the reader may add context around it.
            EXPECT_NE(read.message().find(c.error), std::string::npos) << read.message();
        }
    }
    // Seven different values, so two swapped positions would show up.
    const auto full = read_lsp_request(json::array({"a.c", "cpp", "int x;", "/w", "x", 2, 3}));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->content, "int x;");
    EXPECT_EQ(full->workspace_path, "/w");
    EXPECT_EQ(full->symbol, "x");
    EXPECT_EQ(full->line, 2u);
    EXPECT_EQ(full->column, 3u);
    // Left-out content becomes an empty string, while a left-out line stays unset.
    const auto bare = read_lsp_request(json::array({"a.c", "c"}));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->content, "");
    EXPECT_FALSE(bare->line);
}

// The replies are compared as text because parsing them into nlohmann::json would sort the keys
// and hide a change of order. A missing server is written as null, not dropped.
TEST(LspReplies, KeepDeclaredKeyOrder) {
    EXPECT_EQ(
        to_json_text(LspStatus{"C", std::nullopt, false, "No LSP server configured for C"}),
        R"({"languageId":"C","server":null,"available":false,"message":"No LSP server configured for C"})");
    EXPECT_EQ(to_json_text(LspDiagnostic{"a.c", 4, 1, "error", "m"}),
              R"({"path":"a.c","line":4,"column":1,"severity":"error","message":"m"})");
    EXPECT_EQ(
        to_json_text(LspNavigationResult{LspTargetKind::declaration, {{"a.c", 1, 2, "int f();"}}}),
        R"({"targetKind":"declaration","locations":[{"path":"a.c","line":1,"column":2,"preview":"int f();"}]})");
}

TEST(LspSymbol, ResolvedFromTheChoiceOrTheCursor) {
    struct Case {
        std::optional<std::string> symbol;
        std::string content;
        std::optional<std::uint64_t> line, column;
        std::optional<std::string> expected;
    } cases[] = {
        {"  foo_1  ", "bar", 1, 1, "foo_1"},
        {"1abc", "bar", 1, 1, "bar"},
        {"a.b", "bar", 1, 1, "bar"},
        {"ns::name", "baz qux", 1, 5, "qux"},
        {"a$b", "baz", 1, 1, "baz"},
        {"", "baz", 1, 1, "baz"},
        {std::nullopt, "foo(x)", 1, 4, "foo"},
        {std::nullopt, "  foo", 1, 1, std::nullopt},
        {std::nullopt, "123", 1, 2, std::nullopt},
        {std::nullopt, "x = 12ab;", 1, 6, std::nullopt},
        {std::nullopt, "int tail", 1, 400, "tail"},
        {std::nullopt, "first\nsecond", 0, 2, "first"},
        {std::nullopt, "first\nsecond", std::nullopt, std::nullopt, "first"},
        {std::nullopt, "first\nsecond", 3, 1, std::nullopt},
        {std::nullopt, "first\n\nthird", 2, 1, std::nullopt},
        {std::nullopt, "a $el", 1, 4, "el"},
        {std::nullopt, "\xC3\xA9t\xC3\xA9 x", 1, 2, "t"},
        {std::nullopt, "\xE4\xB8\xAD = val", 1, 5, "val"},
    };
    for (const auto& c : cases) {
        LspRequest request{"a.c", "c", c.content, std::nullopt, c.symbol, c.line, c.column};
        EXPECT_EQ(resolve_lsp_symbol(request), c.expected) << c.content << " @" << c.column.value_or(0);
    }
}

// symbol_at_text_position is looser than resolve_lsp_symbol: "$" belongs to a symbol and a digit
// may start one, so "$el" and "12ab" are returned whole.
TEST(LspSymbol, TextPositionAndLanguageHelpers) {
    struct Case {
        std::string text;
        std::uint64_t line, column;
        std::optional<std::string> expected;
    } positions[] = {
        {"let $el = 1;", 1, 6, "$el"}, {"x 12ab", 1, 3, "12ab"},    {" y", 1, 1, std::nullopt},
        {"a\r\nbb\r\n", 2, 9, "bb"},   {"a\n", 2, 1, std::nullopt}, {"", 0, 0, std::nullopt},
        {"f(ab)", 1, 5, "ab"},
    };
    for (const auto& c : positions)
        EXPECT_EQ(symbol_at_text_position(c.text, c.line, c.column), c.expected) << c.text;

    // Extensions are matched without regard to case. A header ending in .h maps to "text", an id
    // for which no server is configured, and a leading dot as in ".c" does not start an extension.
    const std::pair<const char*, const char*> languages[] = {
        {"a.c", "c"},
        {"a.C", "c"},
        {"x/a.cpp", "cpp"},
        {"a.HH", "cpp"},
        {"a.cxx", "cpp"},
        {"a.h", "text"},
        {"a.rs", "rust"},
        {"a.tsx", "typescript"},
        {"a.jsx", "javascript"},
        {".c", "text"},
        {"dir.c/file", "text"},
        {"a.\xFF", "text"},
        {"Makefile", "text"},
        {"a.ino", "text"},
    };
    for (const auto& [path, id] : languages)
        EXPECT_EQ(language_id_for_path(path), id) << path;

    // The numbers are a byte offset and a byte length. Offset 1 with length 3 covers "$el" in both
    // strings; the "a" before it continues the symbol, the "(" does not.
    EXPECT_FALSE(is_text_symbol_boundary("a$el", 1, 3));
    EXPECT_TRUE(is_text_symbol_boundary("($el)", 1, 3));
    // The literal is split because "\xA9" followed directly by "e" would be read as one longer hex
    // escape.
    EXPECT_TRUE(
        is_text_symbol_boundary("\xC3\xA9"
                                "el",
                                2, 2));
}

// In "a+a_a+ a" the word is found at columns 1 and 8 but not inside "a_a". On the second line the
// two-byte first character counts as one column, giving 3 and 5 where bytes would give 4 and 6.
TEST(LspReferences, WholeWordsOfTheOpenDocumentOnly) {
    LspRequest request{"rel/a.c",    "c",         "a+a_a+ a\n\xC3\xA9 a;a\n", std::nullopt, "a",
                       std::nullopt, std::nullopt};
    const auto found = lsp_find_references(request);
    ASSERT_TRUE(found);
    const std::vector<LspLocation> expected = {{"rel/a.c", 1, 1, "a+a_a+ a"},
                                               {"rel/a.c", 1, 8, "a+a_a+ a"},
                                               {"rel/a.c", 2, 3, "\xC3\xA9 a;a"},
                                               {"rel/a.c", 2, 5, "\xC3\xA9 a;a"}};
    EXPECT_EQ(*found, expected);

    // With neither a chosen symbol nor a word in the text, the reply is an empty list, not an
    // error.
    request.symbol.reset();
    request.content = "  ";
    ASSERT_TRUE(lsp_find_references(request));
    EXPECT_TRUE(lsp_find_references(request)->empty());
}

// Case, trailing spaces and aliases all matter: "C", "cpp " and "c++" are refused.
TEST(LspLanguage, OnlyCAndCppAreServed) {
    for (const char* id : {"C", "c++", "", "cpp ", "text"}) {
        LspRequest request{"a.c", id, "int a;", std::nullopt, "a", 1, 1};
        const std::string refused = std::string("No LSP server configured for ") + id;
        EXPECT_EQ(check_lsp_language(id).message(), refused);
        EXPECT_EQ(lsp_find_references(request).message(), refused);
        EXPECT_EQ(lsp_goto_definition(request).message(), refused);
        EXPECT_EQ(lsp_goto_declaration(request).message(), refused);
        EXPECT_EQ(lsp_goto_definition_or_declaration(request).message(), refused);
        EXPECT_EQ(run_clangd_check(request).message(), refused);
        // The status never fails and starts nothing for these ids.
        ClangdOptions nowhere;
        nowhere.search_path = "";
        const LspStatus status = lsp_status(id, nowhere);
        EXPECT_EQ(status.server, std::nullopt);
        EXPECT_FALSE(status.available);
        EXPECT_EQ(status.message, refused);
    }
}

// The counterpart of the symbol under the cursor, by the kind of its line.
TEST(LspCombined, FollowsTheDecisionTableInOrder) {
    brackwen::testing::TempDir dir("lsp-combined");
    brackwen::testing::WorkspaceBuilder w(dir.path());
    w.file("lib.h", "int f(int a);\n#define RUN(x) run_impl(x)\nvoid RUN(int x);\n");
    // No document includes impl.c, so a hit in it has to come from the workspace scan.
    w.file("impl.c", "int f(int a) {\n  return a;\n}\nint g(void) { return 0; }\n");
    // main.c is not written to the folder; its text travels in the request's content.
    const std::string doc = (dir.path() / "main.c").string();
    const std::string lib = (dir.path() / "lib.h").string();
    const std::string impl = (dir.path() / "impl.c").string();
    // `kind` is checked even when `where` is empty, as a reply without locations still says what
    // was looked for.
    struct Case {
        std::string content;
        std::optional<std::uint64_t> line;
        std::string symbol;
        LspTargetKind kind;
        std::vector<std::pair<std::string, std::uint64_t>> where;  // path, line
    } cases[] = {
        // #define of the symbol: a declaration reply without a search.
        {"#define MAX 10\n", 1, "MAX", LspTargetKind::declaration, {}},
        // A definition line: its declarations.
        {"#include \"lib.h\"\nint f(int a) {\n}\n", 2, "f", LspTargetKind::declaration, {{lib, 1}}},
        // A declaration line: the definitions, found by the workspace scan.
        {"int f(int a);\n", 1, "f", LspTargetKind::definition, {{impl, 1}}},
        // NAME( at the start of a definition line: its macro definition.
        {"#include \"lib.h\"\nRUN(int x) {\n}\n", 2, "RUN", LspTargetKind::definition, {{lib, 2}}},
        // A definition line of a symbol without declarations.
        {"int g(void) {\n}\n", 1, "g", LspTargetKind::declaration, {}},
        // No cursor line: definitions first.
        {"int f(int a);\n", std::nullopt, "f", LspTargetKind::definition, {{impl, 1}}},
        // The cursor line does not hold the symbol as a word: definitions, then declarations.
        {"#include \"lib.h\"\nint unrelated;\n", 2, "RUN", LspTargetKind::definition, {{lib, 2}}},
        {"x = f_(1);\n", 1, "nowhere", LspTargetKind::definition, {}},
        // A call ends with ";" and reads like a prototype: definitions.
        {"  f(2);\n", 1, "f", LspTargetKind::definition, {{impl, 1}}},
    };
    for (const auto& c : cases) {
        // The symbol is given outright, so the cursor line only decides which kind of target is
        // wanted.
        LspRequest request{doc, "c", c.content, dir.str(), c.symbol, c.line, 1};
        const auto result = lsp_goto_definition_or_declaration(request);
        ASSERT_TRUE(result) << c.content;
        EXPECT_EQ(result->target_kind, c.kind) << c.content;
        std::vector<std::pair<std::string, std::uint64_t>> where;
        for (const auto& l : result->locations)
            where.emplace_back(l.path, l.line);
        // Compares path, line and order; column and preview are left out.
        EXPECT_EQ(where, c.where) << c.content;
    }
    // Blank text and no chosen symbol leave nothing to look up, which gives a definition reply
    // without locations.
    LspRequest nothing{doc, "c", "   \n", dir.str(), std::nullopt, 1, 1};
    const auto empty = lsp_goto_definition_or_declaration(nothing);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->target_kind, LspTargetKind::definition);
    EXPECT_TRUE(empty->locations.empty());
}

}  // namespace
}  // namespace brackwen::lsp
