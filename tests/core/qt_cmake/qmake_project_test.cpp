// The qmake project model: project search and selection, subproject loading,
// target records, library translation and the Qt installation guess.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/qt_cmake/qmake/qmake_project.h"
#include "support/file_contents.h"
#include "support/golden_file.h"
#include "support/temp_dir.h"
#include "support/workspace_builder.h"

namespace brackwen::core::qt_cmake::qmake {
namespace {

namespace fs = std::filesystem;

// An empty list gives an empty text, so describe prints it as "qt[]". The comma depends on what
// has been collected so far: {"a", "b"} gives "a,b", while an empty first text adds nothing and
// the next one starts without a comma.
std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& t : texts) out += (out.empty() ? "" : ",") + t;
    return out;
}

// One line per target: its fields in declared order.
std::string describe(const QmakeTarget& t) {
    // The conditionals need their parentheses because + binds tighter than ?:. A kind other than
    // library prints as "app", a false flag prints nothing, and a missing icon looks the same as
    // an empty one. Changing this layout changes the expected texts below and the golden of the
    // examples tree.
    return t.name + " " + (t.kind == QmakeTargetKind::library ? "lib" : "app") + (t.console ? " console" : "") +
           (t.requires_private_build ? " private" : "") + " qt[" + joined(t.qt_modules) + "] src[" +
           joined(t.sources) + "] inc[" + joined(t.include_directories) + "] def[" + joined(t.defines) + "] libs[" +
           joined(t.libraries) + "] priv[" + joined(t.private_libraries) + "] dirs[" + joined(t.library_directories) +
           "] icon[" + t.icon.value_or("") + "]";
}

// The inspection summed up: chosen file (workspace-relative), targets, then
// warnings with the root replaced by "<ws>"; or "error: " and the message.
std::string inspect(const fs::path& ws, std::optional<std::string> project = std::nullopt) {
    // An error comes back with its message untouched, so a test that expects a path in an error
    // must build the absolute path itself, as LoadFailuresEndTheInspection does.
    auto r = inspect_qmake_project(ws.string(), project);
    if (!r) return "error: " + r.message();
    const auto root = r->source_directory.string();
    std::string out = relative_slash_path(r->source_directory, r->project_file) + "\n";
    for (const auto& t : r->targets) out += describe(t) + "\n";
    // Taken by value because the loop edits the text. The search restarts from the front after
    // each replacement and still ends, since the root is an absolute path and "<ws>" holds no
    // slash, so a replacement cannot bring the root back.
    for (auto w : r->warnings) {
        for (std::size_t at; (at = w.find(root)) != std::string::npos;) w.replace(at, root.size(), "<ws>");
        out += "warning: " + w + "\n";
    }
    return out;
}

// The files cover the filter one rule at a time: a commented-out TEMPLATE is ignored, spacing and
// letter case of the value do not matter, nor does the case of the extension, "+=" does not count,
// and a folder named like a project is not a file. Among folder names case does matter: "build-x"
// is skipped but "Build-y" is searched.
TEST(QmakeProjects, SearchListsSubdirsProjectsInPathOrder) {
    testing::TempDir dir("qmake-search");
    testing::WorkspaceBuilder(dir.path())
        .file("top.pro", "# TEMPLATE = app\nTEMPLATE = subdirs\n")
        .file("a/b/nested.pro", "  TEMPLATE=Subdirs\n")
        .file("a/z.PRO", "TEMPLATE = subdirs\n")
        .file("a/app.pro", "TEMPLATE = app\n")
        .file("a/append.pro", "TEMPLATE += subdirs\n")
        .file("build-x/skip.pro", "TEMPLATE = subdirs\n")
        .file("Build-y/kept.pro", "TEMPLATE = subdirs\n")
        .file("Debug/skip.pro", "TEMPLATE = subdirs\n")
        .file("node_modules/skip.pro", "TEMPLATE = subdirs\n")
        .dir("folder.pro")
        .file("1/2/3/4/5/6/7/deep.pro", "TEMPLATE = subdirs\n")
        .file("1/2/3/4/5/6/7/8/too_deep.pro", "TEMPLATE = subdirs\n");
    const auto root = fs::canonical(dir.path());
    std::vector<std::string> listed;
    for (const auto& p : find_qmake_projects(root)) listed.push_back(relative_slash_path(root, p));
    // Shallower files come first, and at equal depth "Build-y" precedes "a" because capitals sort
    // before small letters in byte order. The deepest file listed sits seven folders below the
    // root; the one eight folders down is left out.
    EXPECT_EQ(listed, (std::vector<std::string>{"top.pro", "Build-y/kept.pro", "a/z.PRO", "a/b/nested.pro",
                                                "1/2/3/4/5/6/7/deep.pro"}));
}

TEST(QmakeProjects, SelectionAndPathChecks) {
    testing::TempDir dir("qmake-select");
    testing::WorkspaceBuilder(dir.path())
        .file("top.pro", "TEMPLATE = subdirs\nSUBDIRS = app\n")
        .file("app/app.pro", "SOURCES = main.cpp\n")
        .file("app/main.cpp", "")
        .file("other/other.pro", "TARGET = other\n");
    testing::TempDir only_app("qmake-only-app");
    testing::WorkspaceBuilder(only_app.path()).file("app.pro", "TEMPLATE = app\n");

    // The same target is expected whether app.pro is reached through top.pro or selected directly.
    // Without a TARGET its name comes from the project, and without an INCLUDEPATH the project's
    // own folder becomes the include directory.
    const std::string app_target = "app app qt[] src[app/main.cpp] inc[app] def[] libs[] priv[] dirs[] icon[]\n";
    // The cases point at the paths held by the two TempDir objects, which therefore must outlive
    // the table. A blank project text counts as no choice, and backslashes work as separators,
    // which is why "\\x.pro" is refused as an absolute path just like "/x.pro".
    const struct {
        const fs::path* ws;
        std::optional<std::string> project;
        std::string expected;
    } cases[] = {
        {&dir.path(), std::nullopt, "top.pro\n" + app_target},
        {&dir.path(), "  ", "top.pro\n" + app_target},
        {&dir.path(), "./app/app.pro", "app/app.pro\n" + app_target},
        {&dir.path(), "other\\other.pro", "other/other.pro\nother app qt[] src[] inc[other] def[] libs[] priv[] "
                                          "dirs[] icon[]\n"},
        {&dir.path(), "../other/x.pro", "error: qmake project path must be workspace-relative"},
        {&dir.path(), "C:\\x.pro", "error: qmake project path must be workspace-relative"},
        {&dir.path(), "\\x.pro", "error: qmake project path must be workspace-relative"},
        {&dir.path(), "/x.pro", "error: qmake project path must be workspace-relative"},
        {&dir.path(), "missing.pro", "error: Unable to resolve qmake project: No such file or directory"},
        {&dir.path(), "app", "error: qmake project path is outside the workspace or is not a file"},
        {&only_app.path(), std::nullopt, "error: No qmake .pro project was found in the workspace"},
        {&only_app.path(), "app.pro", "error: No qmake .pro project was found in the workspace"},
    };
    // The last two cases show that naming a file does not get round the search: a workspace whose
    // only project is an app is refused even when "app.pro" is given, while app/app.pro is
    // accepted in a workspace that also has a subdirs project.
    for (const auto& c : cases) EXPECT_EQ(inspect(*c.ws, c.project), c.expected) << c.project.value_or("<none>");

    // An existing file and a missing path fail at different steps, so they give different
    // messages: the first resolves and then turns out not to be a directory, the second cannot be
    // resolved at all.
    EXPECT_EQ(inspect(dir.path() / "top.pro"), "error: Workspace path is not a directory");
    EXPECT_EQ(inspect(dir.path() / "nope"), "error: Unable to resolve workspace path: No such file or directory");
}

// Entries resolve in several ways: "app" to app/app.pro, "lib.pro" to the file itself, "srcapp"
// through its .file variable, and "odd" to b.pro because odd/odd.pro is missing and a.pro is a
// folder. "shared" and "twin" lead back to app and lib, which must not be listed again.
TEST(QmakeProjects, SubdirsEntriesResolveAndLoadOnce) {
    testing::TempDir dir("qmake-subdirs");
    testing::WorkspaceBuilder(dir.path())
        .file("top.pro",
              "TEMPLATE = subdirs\nSUBDIRS = app lib.pro gui shared odd srcapp twin\nsrcapp.file = src/app.pro\n"
              "contains(DEFINES, ver_private) {\nSUBDIRS += priv ghost\n}\n")
        .file("app/app.pro", "TEMPLATE = App\n")
        .file("src/app.pro", "TARGET = fromsrc\n")
        .file("lib.pro", "TEMPLATE = LIB\n")
        .file("shared/shared.pro", "TEMPLATE = subdirs\nSUBDIRS = ../app ../vc\n")
        .file("vc/vc.pro", "TEMPLATE = vcapp\n")
        .dir("odd/a.pro")
        .file("odd/b.pro", "TARGET = oddb\n")
        .file("twin/twin.pro", "TEMPLATE = subdirs\nSUBDIRS = ../lib.pro\n")
        .file("priv/priv.pro", "TEMPLATE = subdirs\nSUBDIRS = inner\n")
        .file("priv/inner/inner.pro", "TARGET = inner\n");
    // Targets follow the order of the SUBDIRS entries, not their names, so oddb comes before
    // fromsrc. The ver_private block marks what it adds, and the mark passes down: inner is
    // private because priv was. Warnings are expected in byte order of their text, "SUBDIRS"
    // before "private" before "Unsupported".
    EXPECT_EQ(inspect(dir.path()),
              "top.pro\n"
              "app app qt[] src[] inc[app] def[] libs[] priv[] dirs[] icon[]\n"
              "lib lib qt[] src[] inc[.] def[] libs[] priv[] dirs[] icon[]\n"
              "oddb app qt[] src[] inc[odd] def[] libs[] priv[] dirs[] icon[]\n"
              "fromsrc app qt[] src[] inc[src] def[] libs[] priv[] dirs[] icon[]\n"
              "inner app private qt[] src[] inc[priv/inner] def[] libs[] priv[] dirs[] icon[]\n"
              "warning: Unable to resolve SUBDIRS entry `gui` from <ws>/top.pro\n"
              "warning: Unable to resolve private SUBDIRS entry `ghost` from <ws>/top.pro\n"
              "warning: Unsupported TEMPLATE `vcapp` in <ws>/vc/vc.pro\n");
}

// The good project is listed before the bad one, yet its target is not returned: one unreadable
// file turns the whole inspection into an error. An entry that cannot be resolved is milder and
// only warns, but if no target remains the result is an error as well.
TEST(QmakeProjects, LoadFailuresEndTheInspection) {
    testing::TempDir broken("qmake-broken");
    testing::WorkspaceBuilder(broken.path())
        .file("top.pro", "TEMPLATE = subdirs\nSUBDIRS = good bad\n")
        .file("good/good.pro", "")
        .file("bad/bad.pro", std::string("\xFE\xFF\0a", 4));
    // The message names the file by its canonical path, so the expected text starts from the
    // canonical root. The length of 4 given for bad.pro matters, since the content has a zero byte
    // that would otherwise end the string after the UTF-16 byte order mark.
    const auto root = fs::canonical(broken.path()).string();
    EXPECT_EQ(inspect(broken.path()), "error: Unable to read qmake file " + root +
                                          "/bad/bad.pro: UTF-16 files are not supported in this milestone");

    testing::TempDir empty("qmake-no-targets");
    testing::WorkspaceBuilder(empty.path()).file("top.pro", "TEMPLATE = subdirs\nSUBDIRS = gone\n");
    EXPECT_EQ(inspect(empty.path()), "error: The selected qmake project does not contain app or lib targets");
}

// Only the LIBS line is inside the ver_private block, so the target itself is not private;
// "secret" moves to the private libraries instead. SOURCES, HEADERS, FORMS and RESOURCES feed one
// list, where main.cpp, named twice, appears once.
TEST(QmakeProjects, TargetFieldsFromVariables) {
    testing::TempDir dir("qmake-target");
    testing::WorkspaceBuilder(dir.path())
        .file("top.pro", "TEMPLATE = subdirs\nSUBDIRS = app\n")
        .file("app/app.pro",
              "TARGET = first second\nCONFIG += Console\nQT = widgets core \" \" core\nDEFINES = B A B\n"
              "SOURCES = main.cpp missing.cpp\nHEADERS = main.cpp z.h\nFORMS = w.ui\nRESOURCES = r.qrc\n"
              "INCLUDEPATH = inc ..\nLIBS = -framework Cocoa -L -Llib -Lnolib -lz -l -Wl,--as-needed \" \" "
              "-framework\nRC_ICONS = gone.ico app.ico alsogone.ico\n"
              "contains(DEFINES, ver_private) {\nLIBS += -lsecret -Lprivlib -Lprivgone\n}\n")
        .file("app/main.cpp", "")
        .file("app/z.h", "")
        .file("app/w.ui", "")
        .file("app/r.qrc", "")
        .file("app/app.ico", "")
        .dir("app/inc")
        .dir("app/lib")
        .dir("app/privlib");
    // TARGET keeps its first word, and lists are sorted without blanks or repeats. INCLUDEPATH
    // replaces the default folder, so "." here comes from "..". The bare -L stands for the project
    // folder and gives "app", while the bare -l and the last -framework add nothing. The icon
    // search stops at app.ico, so alsogone.ico causes no warning although gone.ico does.
    EXPECT_EQ(inspect(dir.path()),
              "top.pro\n"
              "first app console qt[core,widgets] src[app/main.cpp,app/r.qrc,app/w.ui,app/z.h] inc[.,app/inc] "
              "def[A,B] libs[-Wl,--as-needed,z] priv[secret] dirs[app,app/lib] icon[app/app.ico]\n"
              "warning: LIBS -L path does not exist and was omitted: <ws>/app/nolib\n"
              "warning: LIBS -L path does not exist and was omitted: <ws>/app/privgone\n"
              "warning: RC_ICONS path does not exist and was omitted: <ws>/app/gone.ico\n"
              "warning: SOURCES path does not exist and was omitted: <ws>/app/missing.cpp\n"
              "warning: macOS framework `Cocoa` was omitted from the Linux CMake conversion\n");
}

TEST(QmakePaths, RelativeSlashPathAndSortedTexts) {
    const struct {
        const char* base;
        const char* target;
        const char* expected;
    } cases[] = {
        {"/w", "/w", "."},
        {"/w", "/w/a/b", "a/b"},
        {"/w/x", "/w/y/z", "../y/z"},
        {"/w", "/usr/include", "../usr/include"},
        {"/w", "rel/x", "rel/x"},
    };
    // A target equal to the base gives "." rather than an empty text, and a relative target
    // against an absolute base comes back unchanged, as there is no path from one to the other.
    for (const auto& c : cases) EXPECT_EQ(relative_slash_path(c.base, c.target), c.expected) << c.target;

    // The blank entry is dropped and the repeated "b" is kept once, which is the same treatment QT
    // and DEFINES get in the target test.
    const std::vector<QmakeValue> values{{"b", "/"}, {" ", "/"}, {"a", "/"}, {"b", "/"}};
    EXPECT_EQ(sorted_value_texts(values), (std::vector<std::string>{"a", "b"}));
}

TEST(QtDetection, ShadowBuildFolderBesideTheWorkspace) {
    testing::TempDir dir("qt-detect");
    testing::WorkspaceBuilder(dir.path())
        .file("ws/top.pro", "TEMPLATE = subdirs\n")
        .file("build-a/Makefile", "# header\nQMAKE         = /usr/lib/qt5/bin/qmake\n")
        .file("build-b/Makefile", "QMAKE = " + (dir.path() / "Qt/5.15.2/gcc_64/bin/qmake").string() + "\n")
        .dir("Qt/5.15.2/gcc_64/lib/cmake/Qt5")
        .file("build-/Makefile", "no qmake line\n");
    // The workspace is the folder "ws", and the build folders are its siblings. Three of them
    // compete: build-a names a system qmake, build-b one inside a Qt folder, and "build-" has no
    // QMAKE line.
    const auto root = fs::canonical(dir.path() / "ws");
    const auto found = detect_qt_prefix(root);
    // The prefix is the folder above bin in build-b's QMAKE line. The qmake file itself is not
    // created; the lib/cmake/Qt5 folder is what this prefix has on disk. The result is compared in
    // canonical form although the Makefile holds the path as TempDir gave it.
    EXPECT_EQ(found.qt_prefix.value_or("<none>"), (fs::canonical(dir.path()) / "Qt/5.15.2/gcc_64").string());
    EXPECT_EQ(found.generator, "Ninja Multi-Config");
    EXPECT_EQ(found.architecture, "");

    // With build-b gone, build-a's qmake path still parses but leads to no prefix, so a QMAKE line
    // alone is not enough. The generator keeps its value even then.
    fs::remove_all(dir.path() / "build-b");
    const auto none = detect_qt_prefix(root);
    EXPECT_FALSE(none.qt_prefix.has_value());
    EXPECT_EQ(none.generator, "Ninja Multi-Config");
    EXPECT_EQ(none.architecture, "");
}

TEST(QtDetection, MakefileOfDebiansQmakeGivesNoPrefix) {
    const fs::path qmake = "/usr/lib/qt5/bin/qmake";
    if (!fs::exists(qmake)) GTEST_SKIP() << "qt5-qmake is not installed";
    testing::TempDir dir("qt-detect-debian");
    testing::WorkspaceBuilder(dir.path())
        .file("ws/app.pro", "TEMPLATE = app\nSOURCES = main.cpp\n")
        .file("ws/main.cpp", "int main() { return 0; }\n")
        .dir("build-x");
    // qmake runs from inside build-x, so the Makefile lands there and ../ws/app.pro resolves from
    // there. The quotes keep the cd working when the temporary path has spaces.
    const std::string command = "cd '" + (dir.path() / "build-x").string() + "' && " + qmake.string() +
                                " ../ws/app.pro > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // Makes sure there is a Makefile to read; without it the missing prefix expected below would
    // prove nothing.
    ASSERT_TRUE(fs::is_regular_file(dir.path() / "build-x/Makefile"));
    const auto found = detect_qt_prefix(fs::canonical(dir.path() / "ws"));
    // The streamed value is evaluated only when the expectation fails, which is when a prefix
    // exists, so the dereference does not touch an empty optional.
    EXPECT_FALSE(found.qt_prefix.has_value()) << *found.qt_prefix;
    EXPECT_EQ(found.generator, "Ninja Multi-Config");
    EXPECT_EQ(found.architecture, "");
}

// Every project file of Debian's Qt examples parses as a root without error.
TEST(QmakeCorpus, EveryExampleProjectParses) {
    const fs::path examples = "/usr/lib/x86_64-linux-gnu/qt5/examples";
    if (!fs::is_directory(examples)) GTEST_SKIP() << "qtbase5-examples is not installed";
    std::size_t parsed = 0;
    for (const auto& entry : fs::recursive_directory_iterator(examples)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".pro") continue;
        // Context and visited set are new for each file, so variables or visits from one example
        // cannot affect how the next one parses.
        QmakeParseContext context;
        QmakeVisitedSet visited;
        const auto status = parse_qmake_statements(entry.path(), entry.path(), context, visited);
        EXPECT_TRUE(status) << entry.path() << ": " << status.message();
        ++parsed;
    }
    // A lower bound instead of an exact count: it stops the test from passing on an almost empty
    // examples folder, without tying it to one package's number of projects.
    EXPECT_GT(parsed, 300u);
}

// The examples' top project lists its folders with a `$$files` loop, which
// the reader does not evaluate (only "$$PWD" and plain variables expand).
// This writes the list that loop computes, a folder `d` with a `d/d.pro`
// in name order, so the whole tree loads from the top as qmake loads it.
void write_static_examples_project(const fs::path& ws) {
    std::vector<std::string> folders;
    for (const auto& entry : fs::directory_iterator(ws)) {
        const auto name = entry.path().filename().string();
        // The name must match on both levels: "widgets" is taken if widgets/widgets.pro is a file,
        // but not if the folder holds just other projects. The list is sorted afterwards because
        // directory_iterator gives no fixed order.
        if (entry.is_directory() && fs::is_regular_file(entry.path() / (name + ".pro"))) folders.push_back(name);
    }
    std::sort(folders.begin(), folders.end());
    std::string text = "TEMPLATE = subdirs\nSUBDIRS =";
    for (const auto& f : folders) text += " " + f;
    // This writes into the tree it is given, so the caller passes its temporary copy and not the
    // installed examples.
    testing::write_file_contents(ws / "examples.pro", text + "\n");
}

// The whole examples tree inspected from its top project: every target with
// its project file, and every warning, checked against a reviewed golden.
// BRACKWEN_UPDATE_GOLDEN=1 rewrites the golden instead (see
// tests/core/qt_cmake/regenerate-examples-golden.sh), so a change in the
// model shows as a diff of that file.
TEST(QmakeCorpus, WholeExamplesTreeMatchesTheGolden) {
    const fs::path examples = "/usr/lib/x86_64-linux-gnu/qt5/examples";
    if (!fs::is_directory(examples)) GTEST_SKIP() << "qtbase5-examples is not installed";
    testing::TempDir dir("qmake-examples");
    const fs::path ws = dir.path() / "examples";
    // The target folder does not exist yet, so the content of the examples lands directly in ws.
    // The copy has to come before the top project is written, and both before the inspection.
    fs::copy(examples, ws, fs::copy_options::recursive);
    write_static_examples_project(ws);
    const auto inspection = inspect_qmake_project(ws.string(), std::nullopt);
    ASSERT_TRUE(inspection) << inspection.message();

    const auto root = inspection->source_directory;
    std::string text = "project " + relative_slash_path(root, inspection->project_file) + "\n";
    for (const auto& p : inspection->available_projects) text += "available " + relative_slash_path(root, p) + "\n";
    for (const auto& t : inspection->targets)
        text += "target " + relative_slash_path(root, t.project_file) + ": " + describe(t) + "\n";
    for (const auto& w : inspection->warnings) text += "warning: " + w + "\n";
    // Warnings and "$$PWD" defines carry the copy's absolute path.
    const std::string where = root.string();
    // Done once on the finished text, so it covers defines inside target lines as well as
    // warnings. Without it the golden would hold a temporary path that changes from run to run.
    for (std::size_t at; (at = text.find(where)) != std::string::npos;) text.replace(at, where.size(), "<ws>");

    const fs::path golden = fs::path(BRACKWEN_QT_CMAKE_FIXTURES) / "examples-inspection.txt";
    // In rewrite mode the test ends here without a comparison, so a pass then says nothing about
    // the model; the diff of the golden does.
    if (testing::rewrite_golden_if_requested(golden, text)) return;
    EXPECT_EQ(text, testing::read_file_contents(golden));
}

}  // namespace
}  // namespace brackwen::core::qt_cmake::qmake
