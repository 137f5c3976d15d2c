/*
 * Checks how single lines of clangd output turn into LspDiagnostic values and how a whole text
 * turns into a list of them. Two tables, one of located compiler lines and one of check-mode
 * lines, go through the same helper, which compares the complete result of
 * parse_clang_diagnostic_line for each row. The last test gives a mixed text to
 * collect_clang_diagnostics and checks order and repeats. The input is plain strings, so clangd
 * need not be installed.
 */
#include <gtest/gtest.h>

#include "lsp/clangd.h"

namespace brackwen::lsp {
namespace {

// An empty `expected` means the line must yield no diagnostic.
struct LineCase {
    std::string line;
    std::optional<LspDiagnostic> expected;
};

// The fallback path is the same for each row, so an expected path of /w/src/a.c shows that the
// line named no file itself. A failing row prints its line and the loop goes on.
void expect_lines(const std::vector<LineCase>& cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(parse_clang_diagnostic_line("/w/src/a.c", c.line), c.expected) << c.line;
    }
}

TEST(ClangOutput, LocatedLinesFollowTheirEdgeList) {
    // Line and column are the last two fields before the severity, which leaves the drive colon of
    // C:\src\a.cpp in the path. A plus sign is accepted, a minus or a lone sign is not.
    // 18446744073709551615 is the largest 64-bit value; one more overflows and gives no
    // diagnostic.
    expect_lines({
        {"C:\\src\\a.cpp:12:5: warning: unused variable 'x'",
         LspDiagnostic{"C:\\src\\a.cpp", 12, 5, "warning", "unused variable 'x'"}},
        {":3:4: error: bad", LspDiagnostic{"/w/src/a.c", 3, 4, "error", "bad"}},
        {"a.c:x:4: error: bad", std::nullopt},
        {"a.c:4: error: bad", std::nullopt},
        {"a.c:+:4: error: bad", std::nullopt},
        {"a.c:-3:4: error: bad", std::nullopt},
        {"a.c:3::4: error: bad", std::nullopt},
        {"a.c:+3:4: error: bad", LspDiagnostic{"a.c", 3, 4, "error", "bad"}},
        {"a.c:18446744073709551615:1: note: last",
         LspDiagnostic{"a.c", 18446744073709551615u, 1, "note", "last"}},
        {"a.c:18446744073709551616:1: note: over", std::nullopt},
        // Both markers: an error, split at " error: ".
        {"a.c:2:7: error: not a warning: really",
         LspDiagnostic{"a.c", 2, 7, "error", "not a warning: really"}},
        {"a.c:2:7: warning: says error: here", std::nullopt},
        {"a.c:2:7:: note:   spaced  ", LspDiagnostic{"a.c", 2, 7, "note", "spaced"}},
        {"a.c:2:7: Error: capital", std::nullopt},
        {"a.c:2:7:error: glued", std::nullopt},
        {"", std::nullopt},
    });
}

// Lines of clangd 14's check mode as real runs print them.
TEST(ClangOutput, CheckModeLinesFromRealRuns) {
    expect_lines({
        {"E[11:57:39.208] [undeclared_var_use] Line 4: use of undeclared identifier 'y'",
         LspDiagnostic{"/w/src/a.c", 4, 1, "error", "use of undeclared identifier 'y'"}},
        {"E[11:57:39.208] [invalid_token_after_toplevel_declarator] Line 6: expected ';' after top level declarator",
         LspDiagnostic{"/w/src/a.c", 6, 1, "error", "expected ';' after top level declarator"}},
        // The message itself holds " error: ": the check-mode form wins.
        {"E[12:00:01.000] [pp_hash_error] Line 2: #error error: stop here ",
         LspDiagnostic{"/w/src/a.c", 2, 1, "error", "#error error: stop here"}},
        {"E[11:58:02.113] Failed to resolve path \"/w/src/missing.c\": No such file or directory",
         std::nullopt},
        {"I[11:57:38.900] Testing on source file /w/src/a.c", std::nullopt},
        {"I[11:57:39.208] [undeclared_var_use] Line 4: use of undeclared identifier 'y'", std::nullopt},
        {"E[11:57:39.208] [x] Line : empty", std::nullopt},
        {"E[11:57:39.208] [x] Line 4 no colon", std::nullopt},
    });
}

TEST(ClangOutput, CollectsEveryLineInOrder) {
    const std::string text =
        "\nI[1] Loaded compilation database\n"
        "E[2] [a] Line 9: first\n"
        "b.c:1:2: warning: second\n"
        "E[3] [a] Line 9: first\n";
    const auto all = collect_clang_diagnostics("p.c", text);
    // Stops here on a wrong size, since the indexes below would run past the end.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], (LspDiagnostic{"p.c", 9, 1, "error", "first"}));
    EXPECT_EQ(all[1], (LspDiagnostic{"b.c", 1, 2, "warning", "second"}));
    // Repeated lines stay separate entries; merging them would lose the third one.
    EXPECT_EQ(all[2], all[0]);
    EXPECT_TRUE(collect_clang_diagnostics("p.c", "\n").empty());
}

}  // namespace
}  // namespace brackwen::lsp
