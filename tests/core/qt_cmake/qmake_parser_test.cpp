// The qmake statement parser: logical lines, scopes judged for Linux with
// GCC, single-line conditions, includes and value expansion.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/qt_cmake/qmake/qmake_parser.h"
#include "support/temp_dir.h"
#include "support/workspace_builder.h"

namespace brackwen::core::qt_cmake::qmake {
namespace {

namespace fs = std::filesystem;

// The texts of one variable, joined by "|", or "<absent>".
std::string texts(const QmakeVariables& map, const std::string& name) {
    // Uses find because a variable can exist without values: "E =" gives "" here, which the table
    // must tell apart from "<absent>".
    const auto it = map.find(name);
    if (it == map.end()) return "<absent>";
    std::string out;
    for (const auto& v : it->second) {
        if (!out.empty()) out += "|";
        out += v.text;
    }
    return out;
}

struct Parsed {
    QmakeParseContext context;
    Status status;
    fs::path root;
};

// Writes the text as p.pro and parses it with a fresh context and visited set, so a test may call
// this several times on one folder without values carrying over.
Parsed parse_text(const testing::TempDir& dir, const std::string& text) {
    testing::WorkspaceBuilder(dir.path()).file("p.pro", text);
    Parsed parsed;
    // Warnings and $$PWD show resolved paths, so expected texts must start from the canonical
    // folder, which can differ from `dir.path()` when a symbolic link is involved.
    parsed.root = fs::canonical(dir.path());
    QmakeVisitedSet visited;
    parsed.status = parse_qmake_statements(dir.path() / "p.pro", dir.path() / "p.pro", parsed.context, visited);
    return parsed;
}

// An empty `warning` demands that there are no warnings; any other text demands exactly one, equal
// to it.
struct EdgeCase {
    const char* name;
    const char* text;
    const char* variable;
    const char* expected;          // the public values
    const char* expected_private;  // the private values
    const char* warning;           // the text after the root folder, or ""
};

// Rows that are easy to misread: a ver_private scope sends its body to the private map and its
// else branch to the public one, so both survive. An unknown scope counts as active and so does
// its else, hence "-la|-lb". "B -= x" creates B without values, so $$B expands to nothing, while
// the unknown $$NOPE stays as text. In "-LC:/x" the colon belongs to the value and is no
// condition. The white space literal is split because "b" would otherwise be read as part of the
// hex escape.
const EdgeCase kEdgeCases[] = {
    {"continuation", "SOURCES += a.cpp \\\nb.cpp\n", "SOURCES", "a.cpp|b.cpp", "<absent>", ""},
    {"blank_line_ends_continuation", "SOURCES += a.cpp \\\n\nb.cpp\n", "SOURCES", "a.cpp", "<absent>", ""},
    {"comment_line_keeps_continuation", "SOURCES += a.cpp \\\n# note\nb.cpp\n", "SOURCES", "a.cpp|b.cpp", "<absent>",
     ""},
    {"two_backslashes", "SOURCES += a.cpp \\\\\nb.cpp\n", "SOURCES", "a.cpp|b.cpp", "<absent>", ""},
    {"quoted_words", "V = \"A B\" C\n", "V", "A B|C", "<absent>", ""},
    {"hash_in_quotes", "V = \"a#b\" c # gone\n", "V", "a#b|c", "<absent>", ""},
    {"empty_quotes_add_nothing", "V = \"\" x\n", "V", "x", "<absent>", ""},
    {"unicode_white_space", "V = a\xE3\x80\x80" "b\n", "V", "a|b", "<absent>", ""},
    {"win32_else", "win32 {\nLIBS += -lfoo\n} else {\nLIBS += -lbar\n}\n", "LIBS", "-lbar", "<absent>", ""},
    {"unix_else", "unix {\nLIBS += -lfoo\n} else {\nLIBS += -lbar\n}\n", "LIBS", "-lfoo", "<absent>", ""},
    {"else_on_own_line", "win32 {\nLIBS += -lfoo\n}\nelse {\nLIBS += -lbar\n}\n", "LIBS", "-lbar", "<absent>", ""},
    {"gcc_scope", "gcc {\nLIBS += -lg\n}\n", "LIBS", "-lg", "<absent>", ""},
    {"linux_prefix", "linux-g++ {\nLIBS += -ll\n}\n", "LIBS", "-ll", "<absent>", ""},
    {"msvc_macx_inactive", "msvc {\nLIBS += -lm\n}\nmacx-clang {\nLIBS += -lx\n}\n", "LIBS", "<absent>", "<absent>",
     ""},
    {"private_else", "contains(DEFINES, ver_private) {\nLIBS += -lp\n} else {\nLIBS += -lq\n}\n", "LIBS", "-lq", "-lp",
     ""},
    {"negated_scope_and_else", "!win32 {\nLIBS += -la\n} else {\nLIBS += -lb\n}\n", "LIBS", "-la|-lb", "<absent>",
     "Unknown qmake scope treated as active: !win32"},
    {"single_line_conditions", "win32:LIBS += x\nmacx:LIBS += y\nunix:LIBS += z\ngcc:LIBS += g\nLIBS += -LC:/x\n",
     "LIBS", "z|g|-LC:/x", "<absent>", ""},
    {"single_line_private", "contains(DEFINES, ver_private):LIBS += p\n", "LIBS", "<absent>", "p", ""},
    {"second_condition_not_recognised", "unix:linux:LIBS += w\n", "LIBS", "<absent>", "<absent>", ""},
    {"else_with_condition", "win32 {\nA = 1\n} else:gcc {\nA = 2\n}\n", "A", "2", "<absent>", ""},
    {"remove_values", "A = x y\nA -= x\n", "A", "y", "<absent>", ""},
    {"remove_creates_empty", "B -= x\nC = $$B z\n", "C", "z", "<absent>", ""},
    {"copy_values", "A = x y\nC = $$A z ${A}\n", "C", "x|y|z|${A}", "<absent>", ""},
    {"missing_reference_stays", "C = $$NOPE\n", "C", "$$NOPE", "<absent>", ""},
    {"empty_assignment_exists", "E =\n", "E", "", "<absent>", ""},
    {"unique_append_on_config_silent", "CONFIG *= c\n", "CONFIG", "<absent>", "<absent>", ""},
    {"root_brace_ignored", "}\nA = 1\n", "A", "1", "<absent>", ""},
    {"bare_brace", "{\nA = 1\n}\n", "A", "1", "<absent>", "Unknown qmake scope treated as active: "},
    {"capital_else", "win32 {\n}\nElse {\nA = 1\n}\n", "A", "1", "<absent>",
     "Unknown qmake scope treated as active: Else"},
    {"config_scope_silent", "CONFIG(debug, debug|release) {\nA = 1\n}\n", "A", "1", "<absent>", ""},
    {"greaterthan_scope", "greaterThan(QT_MAJOR_VERSION, 4) {\nA = 1\n}\n", "A", "1", "<absent>", ""},
};

class QmakeEdge : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(QmakeEdge, GivesItsValues) {
    const auto& c = GetParam();
    testing::TempDir dir("qmake-edge");
    const auto parsed = parse_text(dir, c.text);
    ASSERT_TRUE(parsed.status) << parsed.status.message();
    // Both maps are checked in every row, so a value that lands in the wrong one fails the test
    // even if the other map looks right.
    EXPECT_EQ(texts(parsed.context.variables, c.variable), c.expected);
    EXPECT_EQ(texts(parsed.context.private_variables, c.variable), c.expected_private);
    if (std::string(c.warning).empty()) {
        // The streamed text is evaluated only when the check fails, and then there is at least one
        // warning for front() to return.
        EXPECT_TRUE(parsed.context.warnings.empty()) << parsed.context.warnings.front();
    } else {
        ASSERT_EQ(parsed.context.warnings.size(), 1u);
        EXPECT_EQ(parsed.context.warnings[0], c.warning);
    }
}

// The row name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Table, QmakeEdge, ::testing::ValuesIn(kEdgeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(QmakeParser, UnsupportedStatementsWarn) {
    testing::TempDir dir("qmake-unsupported");
    // Three statements but two warnings: "*=" is reported for QMAKE_CXXFLAGS and silently skipped
    // for CONFIG.
    const auto parsed = parse_text(dir, "QMAKE_CXXFLAGS *= -O2\nfoo($$system(ls))\nCONFIG *= x\n");
    ASSERT_TRUE(parsed.status);
    const std::string file = (parsed.root / "p.pro").string();
    EXPECT_EQ(parsed.context.warnings,
              (std::vector<std::string>{"Unsupported qmake statement ignored in " + file + ": QMAKE_CXXFLAGS *= -O2",
                                        "Unsupported qmake statement ignored in " + file + ": foo($$system(ls))"}));
}

TEST(QmakeParser, IncludesAndPwd) {
    testing::TempDir dir("qmake-include");
    testing::WorkspaceBuilder(dir.path())
        .file("sub/common.pri", "SOURCES += $$PWD/c.cpp plain.cpp\nINCLUDEPATH += $$PWD\n")
        .file("self.pri", "include(self.pri)\n")
        .file("a.pri", "include(b.pri)\n")
        .file("b.pri", "include(a.pri)\n");
    // Including common.pri twice in a row is not recursion, so its values are appended twice. Only
    // a file that is still being parsed is refused: self.pri at once, and a.pri when b.pri asks
    // for it again.
    const auto parsed = parse_text(dir,
                                   "include(sub/common.pri)\ninclude(sub/common.pri)\ninclude($$PWD/self.pri)\n"
                                   "include(a.pri)\ninclude(missing.pri)\n");
    ASSERT_TRUE(parsed.status) << parsed.status.message();
    const auto root = parsed.root.string();
    EXPECT_EQ(texts(parsed.context.variables, "SOURCES"),
              root + "/sub/c.cpp|plain.cpp|" + root + "/sub/c.cpp|plain.cpp");
    const auto& sources = parsed.context.variables.at("SOURCES");
    // A value written with $$PWD has the folder of the included file as its base; a plain name
    // keeps the folder of the project file, in the unresolved spelling passed to the parser.
    EXPECT_EQ(sources[0].base, parsed.root / "sub");
    EXPECT_EQ(sources[1].base, dir.path());
    EXPECT_EQ(parsed.context.warnings,
              (std::vector<std::string>{"Recursive qmake include ignored: " + root + "/self.pri",
                                        "Recursive qmake include ignored: " + root + "/a.pri",
                                        "Missing qmake include `" + root + "/missing.pri` referenced by " + root +
                                            "/p.pro"}));
}

TEST(QmakeParser, DeepIncludeChainStopsAtTheLimit) {
    testing::TempDir dir("qmake-deep");
    testing::WorkspaceBuilder builder(dir.path());
    // The chain is longer than the limit, so the missing f71.pri is never reached and cannot add a
    // second warning.
    for (int i = 1; i <= 70; ++i)
        builder.file("f" + std::to_string(i) + ".pri", "D += " + std::to_string(i) + "\ninclude(f" +
                                                           std::to_string(i + 1) + ".pri)\n");
    const auto parsed = parse_text(dir, "include(f1.pri)\n");
    ASSERT_TRUE(parsed.status) << parsed.status.message();
    // p.pro is level 1, so f1 to f63 fill levels 2 to 64 and add one value each; f64 would be
    // level 65.
    EXPECT_EQ(parsed.context.variables.at("D").size(), 63u);
    ASSERT_EQ(parsed.context.warnings.size(), 1u);
    EXPECT_EQ(parsed.context.warnings[0],
              "qmake include nesting exceeds 64 levels; include ignored: " + parsed.root.string() + "/f64.pri");
}

TEST(QmakeParser, UnreadableFilesFail) {
    testing::TempDir dir("qmake-unreadable");
    // The explicit length keeps the trailing NUL, and the split stops "a" from being read as a hex
    // digit of the escape before it.
    testing::WorkspaceBuilder(dir.path()).dir("folder.pri").file("utf16.pri", std::string("\xFF\xFE" "a\0", 4));
    const auto root = fs::canonical(dir.path()).string();
    struct Case {
        std::string include;
        std::string error;
    };
    const Case cases[] = {
        {"folder.pri", ""},  // not a regular file: a missing include, no error
        {"utf16.pri", "Unable to read qmake file " + root +
                          "/utf16.pri: UTF-16 files are not supported in this milestone"},
    };
    for (const auto& c : cases) {
        // The include stands between two assignments, so the final value of A tells whether
        // parsing went on behind it: 2 after a mere warning, 1 after an error.
        const auto parsed = parse_text(dir, "A = 1\ninclude(" + c.include + ")\nA = 2\n");
        if (c.error.empty()) {
            EXPECT_TRUE(parsed.status);
            EXPECT_EQ(texts(parsed.context.variables, "A"), "2");
        } else {
            ASSERT_FALSE(parsed.status);
            EXPECT_EQ(parsed.status.message(), c.error);
            // Values read before the error stay in the context; a failed parse does not roll them
            // back.
            EXPECT_EQ(texts(parsed.context.variables, "A"), "1");
        }
    }
    QmakeParseContext context;
    QmakeVisitedSet visited;
    // Called directly because parse_text always creates its file. A missing root file is an error,
    // unlike a missing include, and its message shows the path as passed in.
    const auto missing = parse_qmake_statements(dir.path() / "nope.pro", dir.path() / "nope.pro", context, visited);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.message(),
              "Unable to resolve qmake include " + (dir.path() / "nope.pro").string() + ": No such file or directory");
}

TEST(QmakeHelpers, CommentElseAndPwd) {
    // A "#" inside quotes starts no comment, and outer blanks are trimmed as well.
    EXPECT_EQ(strip_qmake_comment("  a \"#b\" # c"), "a \"#b\"");
    // The closing brace becomes a statement of its own, so the scope ends before its else is
    // judged; this works with or without a blank between them.
    EXPECT_EQ(split_qmake_else("} else {"), (std::vector<std::string>{"}", "else {"}));
    EXPECT_EQ(split_qmake_else("}else:x {"), (std::vector<std::string>{"}", "else:x {"}));
    EXPECT_EQ(split_qmake_else("A = b"), (std::vector<std::string>{"A = b"}));
    EXPECT_EQ(expand_qmake_pwd("$$PWD/main.cpp $$PWD", "/p"), "/p/main.cpp /p");
    QmakeVariables vars;
    // A project without SUBDIRS gives an empty list and not an error.
    EXPECT_TRUE(qmake_subdirs_values(vars).empty());
    vars["SUBDIRS"] = {QmakeValue{"a", "/p"}};
    EXPECT_EQ(qmake_subdirs_values(vars).size(), 1u);
}

}  // namespace
}  // namespace brackwen::core::qt_cmake::qmake
