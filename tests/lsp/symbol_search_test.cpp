/*
 * Checks symbol search at two levels: the line classifiers, fed from tables of single lines, and
 * whole searches over headers and sources written to a temporary folder. The fixture's find builds
 * a request, searches for definitions and reduces each location to a file name and a line number,
 * so expectations do not depend on where the temporary folder lies. The text of the open document
 * is passed in the request and is mostly never written to disk. Tests of include resolution call
 * resolve_include directly or compare full paths instead.
 */
#include "lsp/symbol_search.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "lsp/source_text.h"
#include "support/temp_dir.h"
#include "support/workspace_builder.h"

namespace brackwen::lsp {
namespace {

namespace fs = std::filesystem;
using brackwen::testing::TempDir;
using brackwen::testing::WorkspaceBuilder;

// Chooses which classifier a table row goes through. The failure message prints the value as a
// number, so definition shows as 0 and control as 5; reordering the names changes how those
// messages read.
enum class Rule { definition, declaration, define, variable, type_prefix, control };

// Each classifier on the lines it must tell apart; `next` is the line after.
TEST(SymbolClassifiers, TellLinesApart) {
    // The symbol stays empty in the type_prefix and control rows, whose classifiers take the line
    // alone.
    struct Case {
        Rule rule;
        std::string line;
        std::string next;
        std::string symbol;
        bool expected;
    } cases[] = {
        {Rule::definition, "int counter = 0;", "", "counter", true},
        {Rule::definition, "counter = 0;", "", "counter", false},
        {Rule::definition, "return counter;", "", "counter", false},
        {Rule::definition, "extern int counter;", "", "counter", false},
        {Rule::declaration, "extern int counter;", "", "counter", true},
        {Rule::declaration, "int counter = 0;", "", "counter", false},
        {Rule::declaration, "static int counter;", "", "counter", true},
        {Rule::definition, "struct point {", "", "point", true},
        {Rule::definition, "struct point", "  {", "point", true},
        {Rule::definition, "struct point", "int x;", "point", false},
        {Rule::definition, "struct points {", "", "point", false},
        {Rule::declaration, "struct point;", "", "point", true},
        {Rule::declaration, "struct point {", "", "point", false},
        {Rule::definition, "typedef struct point point_t;", "", "point_t", true},
        {Rule::definition, "void run(void) {", "", "run", true},
        {Rule::definition, "void run(void)", "{", "run", true},
        {Rule::definition, "void run(void)", "", "run", false},
        {Rule::definition, "void run(void);", "", "run", false},
        {Rule::declaration, "void run(void);", "", "run", true},
        {Rule::definition, "if (run()) {", "", "run", false},
        {Rule::declaration, "if (run());", "", "run", false},
        {Rule::definition, "iffy(run) {", "", "run", false},
        {Rule::definition, "format(run) {", "", "run", false},
        {Rule::definition, "#define run() start()", "", "run", true},
        {Rule::definition, "#define DEBUG", "", "DEBUG", true},
        {Rule::definition, "# define run 1", "", "run", true},
        {Rule::define, "#define run() start()", "", "run", true},
        {Rule::define, "  #  define\trun 1", "", "run", true},
        {Rule::define, "#define running 1", "", "run", false},
        {Rule::define, "#defined run", "", "run", false},
        {Rule::define, "#define", "", "run", false},
        {Rule::define, "define run", "", "run", false},
        {Rule::variable, "Foo* counter;", "", "counter", true},
        {Rule::variable, "int counter[4];", "", "counter", true},
        {Rule::variable, "Foo counter;", "", "counter", false},
        {Rule::variable, "obj.counter = 1;", "", "counter", false},
        {Rule::variable, "p->counter;", "", "counter", false},
        {Rule::variable, "ns::counter;", "", "counter", false},
        {Rule::variable, "using counter = int;", "", "counter", false},
        {Rule::variable, "unsigned counter + 1;", "", "counter", false},
        {Rule::type_prefix, "Foo *", "", "", true},
        {Rule::type_prefix, "ns::T", "", "", true},
        {Rule::type_prefix, "const Foo", "", "", true},
        {Rule::type_prefix, "**static&", "", "", true},
        {Rule::type_prefix, "Static Foo", "", "", false},
        {Rule::control, "iffy", "", "", true},
        {Rule::control, "format", "", "", true},
        {Rule::control, "returned", "", "", true},
        {Rule::control, "do", "", "", false},
    };
    for (const auto& c : cases) {
        // The views point into the strings of the row, which c binds by reference, so they stay
        // valid for the whole iteration.
        std::vector<std::string_view> lines = {c.line};
        // An empty next means that the text ends after the line, not that a blank line follows. So
        // "void run(void)" is a definition with "{" after it and none at the end of the text.
        if (!c.next.empty()) lines.push_back(c.next);
        bool got = false;
        switch (c.rule) {
            case Rule::definition:
                // Index 0 is the line under judgement; a second entry serves only as look-ahead,
                // as for "struct point" with its brace on the following line.
                got = is_definition_line(lines, 0, c.symbol);
                break;
            case Rule::declaration:
                got = is_declaration_line(lines, 0, c.symbol);
                break;
            case Rule::define:
                got = is_define_of_symbol(c.line, c.symbol);
                break;
            case Rule::variable:
                got = is_variable_declaration(c.line, c.symbol);
                break;
            case Rule::type_prefix:
                got = looks_like_type_prefix(c.line);
                break;
            case Rule::control:
                got = starts_with_control_keyword(c.line);
                break;
        }
        // A scoped enum has no stream output of its own, hence the cast. A failing row reads like
        // "3: Foo counter;", which points to the variable rule.
        EXPECT_EQ(got, c.expected) << static_cast<int>(c.rule) << ": " << c.line;
    }
}

// Covers the helpers that decide which names and files a search considers: include parsing, the
// file kinds of each language and the folder names to skip.
TEST(SymbolClassifiers, IncludeLinesAndFileKinds) {
    // The optional separates two outcomes: a line that is no usable include gives nullopt, while
    // an include of "" gives a present but empty name.
    const std::pair<std::string, std::optional<std::string>> includes[] = {
        {"#include <sys/types.h>", "sys/types.h"},
        {"  #include\t\"a.h\" // x", "a.h"},
        {"#  include <x.h>", std::nullopt},
        {"#include_next <x.h>", std::nullopt},
        {"#include x.h", std::nullopt},
        {"#include <x.h", std::nullopt},
        {"#include \"\"", ""},
        {"#include<y.h>", "y.h"},
    };
    for (const auto& [line, name] : includes)
        EXPECT_EQ(parse_include_directive(line), name) << line;
    // Names come back in the order of their lines, with LF and CRLF endings mixed, and the plain
    // code line between them adds nothing.
    EXPECT_EQ(collect_include_names("#include <a.h>\nint x;\r\n#include \"b.h\"\r\n"),
              (std::vector<std::string>{"a.h", "b.h"}));

    // Acceptance depends on the extension and the language together: a.hpp is refused for "c" and
    // accepted for "cpp". The a.H row shows that the case of the extension does not matter, and
    // the bare name .c counts as having no extension.
    struct Kind {
        const char* path;
        const char* language;
        bool expected;
    } kinds[] = {
        {"a.c", "c", true},     {"a.H", "c", true},      {"a.hpp", "c", false},  {"a.hpp", "cpp", true},
        {"a.ino", "cpp", true}, {"a.inl", "cpp", false}, {"a.c", "text", false}, {".c", "c", false},
    };
    for (const auto& k : kinds)
        EXPECT_EQ(is_c_family_source_file(k.path, k.language), k.expected) << k.path << " " << k.language;
    for (const char* name : {"build", ".git", "node_modules", ".workbuddy", "outputs"})
        EXPECT_TRUE(is_skipped_source_dir(name)) << name;
    // The whole name must match, in its exact case: "Build" differs from "build" only by a
    // capital, and "builds" only begins with it.
    for (const char* name : {"Build", "src", "builds", "OUT"})
        EXPECT_FALSE(is_skipped_source_dir(name)) << name;
}

// In "int x_x, x = x;" the x at columns 5 and 7 belongs to a longer identifier, so the first whole
// word is at column 10, counted from 1. The later use at column 14 gives no second location.
TEST(SymbolClassifiers, LocationsTakeTheFirstWholeWord) {
    LocationSet seen;
    std::vector<LspLocation> out;
    // The second a.c entry repeats the first and is dropped through seen, while A.c is kept
    // because paths that differ in case count as different.
    match_symbol_lines({{"a.c", "int x_x, x = x;\n"}, {"a.c", "int x_x, x = x;\n"}, {"A.c", "int x;\n"}}, "x",
                       SymbolSearchMode::definition, seen, out);
    EXPECT_EQ(out, (std::vector<LspLocation>{{"a.c", 1, 10, "int x_x, x = x;"}, {"A.c", 1, 5, "int x;"}}));
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own folder
// holding only doc.
class SymbolSearch : public ::testing::Test {
  protected:
    // Searches for definitions of the symbol and returns name and line pairs in the order the
    // search gives them. Without a root no workspace is named. Files of equal name in different
    // folders look the same in the result, so tests that care about the folder compare the full
    // path themselves.
    std::vector<std::pair<std::string, std::uint64_t>> find(const std::string& doc,
                                                            const std::string& content,
                                                            const std::string& symbol,
                                                            std::optional<std::string> root = std::nullopt,
                                                            const std::string& language = "c") {
        LspRequest request{doc, language, content, root, std::nullopt, std::nullopt, std::nullopt};
        std::vector<std::pair<std::string, std::uint64_t>> where;
        for (const auto& l : find_symbol_locations(request, symbol, SymbolSearchMode::definition))
            where.emplace_back(fs::path(l.path).filename().string(), l.line);
        return where;
    }
    using Where = std::vector<std::pair<std::string, std::uint64_t>>;

    // Must stay declared before w: members are initialised in declaration order, and the builder
    // takes its path from this folder.
    TempDir dir{"lsp-search"};
    WorkspaceBuilder w{dir.path()};

  public:
    // The folder of the open documents exists, as it does for a real file.
    SymbolSearch() { w.dir("doc"); }
};

// Nothing is written under this name, so the hit can only come from the content in the request.
TEST_F(SymbolSearch, TheOpenDocumentIsSearchedFromItsText) {
    // The parentheses around Where{...} keep the macro from splitting its argument at the commas
    // inside the braces.
    EXPECT_EQ(find((dir / "never_saved.c").string(), "int answer = 42;\n", "answer"),
              (Where{{"never_saved.c", 1}}));
}

// a.c includes f1.h, which includes f2.h, ... up to f14.h: the file of depth
// 12 is searched, its includes are not followed.
TEST_F(SymbolSearch, IncludeChainStopsBelowDepthTwelve) {
    for (int i = 1; i <= 14; ++i) {
        std::string text = "int deep" + std::to_string(i) + " = 0;\n";
        // The last header includes nothing, which ends the chain at f14.h.
        if (i < 14) text += "#include \"f" + std::to_string(i + 1) + ".h\"\n";
        w.file("chain/f" + std::to_string(i) + ".h", text);
    }
    // The document sits in doc and the headers in chain, outside the document's own folder, whose
    // sources are searched even without a root, as ReadCheckRefusesFilesAndTheirIncludes shows.
    // The system can follow doc/.. only because the fixture created doc.
    const std::string doc = (dir / "doc/a.c").string();
    const std::string content = "#include \"../chain/f1.h\"\n";
    EXPECT_EQ(find(doc, content, "deep1"), (Where{{"f1.h", 1}}));
    EXPECT_EQ(find(doc, content, "deep12"), (Where{{"f12.h", 1}}));
    // f13.h is named only by f12.h, whose own includes are not followed, so its definition stays
    // out of reach.
    EXPECT_EQ(find(doc, content, "deep13"), Where{});
}

// b.h can be reached directly and through a.h, and the two headers include each other. The single
// location shows that a header already taken is not searched again; its line is 2 because the
// include stands first.
TEST_F(SymbolSearch, MutualIncludesAreTakenOnce) {
    w.file("a.h", "#include \"b.h\"\nint in_a = 1;\n");
    w.file("b.h", "#include \"a.h\"\nint in_b = 1;\n");
    const std::string doc = (dir / "main.c").string();
    EXPECT_EQ(find(doc, "#include \"a.h\"\n#include \"b.h\"\n", "in_b"), (Where{{"b.h", 2}}));
}

TEST_F(SymbolSearch, FilesOverTwoMebibytesAndOtherLanguagesAreNotTaken) {
    // Builds a text of exactly size bytes: the line, blanks up to size - 1, then a newline. For
    // "int big_exact = 1;" with 18 characters and 2097152 bytes that is 2097133 blanks. The size
    // must exceed the length of the line, since the subtraction is unsigned.
    const auto padded = [](const std::string& line, size_t size) {
        std::string text = line;
        text.append(size - text.size() - 1, ' ');
        return text + "\n";
    };
    // 2097152 is 2 * 1024 * 1024, the largest size still taken; one byte more and the header is
    // passed over.
    w.file("sub/exact.h", padded("int big_exact = 1;", 2097152));
    w.file("sub/over.h", padded("int big_over = 1;", 2097153));
    w.file("sub/x.inl", "int inl_sym = 1;\n");
    w.file("sub/y.hpp", "int hpp_sym = 1;\n");
    const std::string doc = (dir / "doc/a.cpp").string();
    const std::string content =
        "#include \"../sub/exact.h\"\n#include \"../sub/over.h\"\n#include \"../sub/x.inl\"\n"
        "#include \"../sub/y.hpp\"\n";
    EXPECT_EQ(find(doc, content, "big_exact"), (Where{{"exact.h", 1}}));
    EXPECT_EQ(find(doc, content, "big_over"), Where{});
    // An include that names a file is not enough: the extension must also suit the language of the
    // request. That language counts, not the name of the document, so a.cpp searched as "c" does
    // not take y.hpp.
    EXPECT_EQ(find(doc, content, "inl_sym", std::nullopt, "cpp"), Where{});
    EXPECT_EQ(find(doc, content, "hpp_sym", std::nullopt, "c"), Where{});
    EXPECT_EQ(find(doc, content, "hpp_sym", std::nullopt, "cpp"), (Where{{"y.hpp", 1}}));
}

// The document text is empty here, so whatever is found comes from walking folders and not from an
// include.
TEST_F(SymbolSearch, WalksSkipBuildFoldersByExactName) {
    w.file("ws/build/a.c", "int in_build = 1;\n");
    w.file("ws/.git/a.c", "int in_git = 1;\n");
    // build and Build must be two folders, so this test needs a file system that tells case apart.
    w.file("ws/Build/a.c", "int in_capital_build = 1;\n");
    w.file("ws/src/deeper/b.c", "int in_src = 1;\n");
    const std::string root = (dir / "ws").string();
    const std::string doc = (dir / "ws/main.c").string();
    EXPECT_EQ(find(doc, "", "in_build", root), Where{});
    EXPECT_EQ(find(doc, "", "in_git", root), Where{});
    EXPECT_EQ(find(doc, "", "in_capital_build", root), (Where{{"a.c", 1}}));
    EXPECT_EQ(find(doc, "", "in_src", root), (Where{{"b.c", 1}}));
}

// The include folders are tried in every spelling, so include/x.h is found
// even when thousands of other files end the include-search walk first.
TEST_F(SymbolSearch, IncludeFolderFoundByTheCandidatesAmidDecoys) {
    // More decoys than the 4,095 files after which the include-search walk gives up, so that walk
    // cannot be relied on to reach the header.
    for (int i = 0; i < 5000; ++i)
        std::ofstream(dir / ("d" + std::to_string(i) + ".txt")) << "x";
    w.file("include/x.h", "int from_include = 1;\n");
    w.file("src/deep/y.c", "");
    const std::string doc = (dir / "src/deep/a.c").string();
    // Built by hand instead of through find, because the full path of the header is checked, not
    // only its name.
    LspRequest request{doc, "c", "#include <x.h>\n", dir.str(), std::nullopt, std::nullopt, std::nullopt};
    const auto found = find_symbol_locations(request, "from_include", SymbolSearchMode::definition);
    // Stops the test on any other count, as the next check reads the first element.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, (dir / "include/x.h").string());
    // Nothing names sub/Config.h exactly: the walk gives up after 4,095 files.
    w.file("deep/sub/Config.h", "");
    // The file exists, but under deep/, so only the walk could match it by its ending; nullopt
    // therefore shows the limit at work and not a missing header.
    EXPECT_EQ(resolve_include(doc, "sub/Config.h", dir.path()), std::nullopt);
}

// A requested name must equal the last whole components of a path, in exact case. "sub/Config.h"
// and "lib/sub/config.h" select different files of the same folder.
TEST_F(SymbolSearch, IncludeSearchWalkMatchesTrailingComponentsExactly) {
    w.file("ws/src/a.c", "");
    w.file("ws/third/lib/sub/Config.h", "int cfg = 1;\n");
    w.file("ws/third/lib/sub/config.h", "int cfg2 = 1;\n");
    const fs::path root = dir / "ws";
    const fs::path doc = root / "src/a.c";
    EXPECT_EQ(resolve_include(doc, "sub/Config.h", root), root / "third/lib/sub/Config.h");
    EXPECT_EQ(resolve_include(doc, "lib/sub/config.h", root), root / "third/lib/sub/config.h");
    // As plain text "ub/config.h" ends the path of sub/config.h, but "ub" is not a whole
    // component, so it must not match.
    EXPECT_EQ(resolve_include(doc, "ub/config.h", root), std::nullopt);
    // An empty name resolves nothing, though the walk would meet a file first.
    EXPECT_EQ(resolve_include(doc, "", root), std::nullopt);
    // Declarations are asked for because `int cfg = 1;` is a definition under the classifier
    // rules, so a walk over the root has nothing to report either.
    LspRequest request{doc.string(), "c", "#include \"\"\n#include <>\n", root.string(), std::nullopt, 1, 1};
    EXPECT_TRUE(find_symbol_locations(request, "cfg", SymbolSearchMode::declaration).empty());
}

// Both spellings are reported, in the order of the includes. Like the build folder test, this
// needs a file system that tells case apart.
TEST_F(SymbolSearch, NamesThatDifferInCaseAreTwoFiles) {
    w.file("Foo.h", "int shared = 1;\n");
    w.file("foo.h", "int shared = 2;\n");
    const std::string doc = (dir / "main.c").string();
    auto where = find(doc, "#include \"Foo.h\"\n#include \"foo.h\"\n", "shared");
    EXPECT_EQ(where, (Where{{"Foo.h", 1}, {"foo.h", 1}}));
}

// The two names lead to one file, so the second include adds nothing, and the location carries the
// name under which the file was first taken.
TEST_F(SymbolSearch, LinkedAliasOfAHeaderGivesItsLocationsOnce) {
    w.file("real.h", "int aliased = 1;\n");
    w.symlink("alias.h", dir / "real.h");
    const std::string doc = (dir / "main.c").string();
    EXPECT_EQ(find(doc, "#include \"alias.h\"\n#include \"real.h\"\n", "aliased"), (Where{{"alias.h", 1}}));
}

// FIFOs where a source file or a header is expected are passed over without
// being opened for reading, which would wait for a writer.
TEST_F(SymbolSearch, FifosAreSkippedWithoutBlocking) {
    // mkfifo creates no parent folders, so ws/sys has to exist first.
    fs::create_directories(dir / "ws/sys");
    // Asserted, because without the FIFO the test would pass and prove nothing.
    ASSERT_EQ(::mkfifo((dir / "ws/evil.c").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((dir / "ws/sys/types.h").c_str(), 0644), 0);
    w.file("ws/ok.c", "int present = 1;\n");
    const std::string root = (dir / "ws").string();
    const std::string doc = (dir / "ws/main.c").string();
    // A symbol that occurs nowhere gives the search no hit to end on, so it has to deal with both
    // FIFOs. A blocking open would show as a hang, not as a failed check.
    EXPECT_EQ(find(doc, "#include <sys/types.h>\n", "absent", root), Where{});
    EXPECT_EQ(find(doc, "#include <sys/types.h>\n", "present", root), (Where{{"ok.c", 1}}));
}

// b.h is named only by a.h, so refusing a.h must hide b.h as well. other.c lies beside the
// document and is found without an include or a root.
TEST_F(SymbolSearch, ReadCheckRefusesFilesAndTheirIncludes) {
    w.file("a.h", "#include \"b.h\"\nint in_a = 1;\n");
    w.file("b.h", "int in_b = 1;\n");
    w.file("doc/other.c", "int in_b = 2;\n");
    LspRequest request{(dir / "doc/main.c").string(),
                       "c",
                       "#include \"../a.h\"\n",
                       std::nullopt,
                       std::nullopt,
                       std::nullopt,
                       std::nullopt};
    SymbolSearchOptions options;
    // Refuses by file name alone, so b.h itself would be allowed if the search ever got to it.
    options.may_read = [](const fs::path& p) { return p.filename() != "a.h"; };
    const auto found = find_symbol_locations(request, "in_b", SymbolSearchMode::definition, options);
    // Had a.h been read, the definition in b.h would be a second location.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(fs::path(found[0].path).filename(), "other.c");
}

}  // namespace
}  // namespace brackwen::lsp
