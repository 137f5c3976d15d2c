// CMake generation: names and texts for CMake, the file layout against
// goldens, private blocks, link lists and the conversion report.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/qt_cmake/cmake_generation.h"
#include "support/file_contents.h"
#include "support/golden_file.h"
#include "support/temp_dir.h"

namespace brackwen::core::qt_cmake {
namespace {

namespace fs = std::filesystem;
using qmake::QmakeProjectInspection;
using qmake::QmakeTarget;
using qmake::QmakeTargetKind;

// The macro must expand to something a path can be built from; the demo input and its goldens are
// both looked up below it.
const fs::path kFixtures = BRACKWEN_QT_CMAKE_FIXTURES;

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// matched again. `from` must not be empty: an empty string is found at every position and the loop
// would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

TEST(CmakeTexts, NamesStringsAndScriptNames) {
    // The two bytes of the accented letter give one underscore, so replacement goes by character
    // and not by byte.
    const std::pair<const char*, const char*> safe[] = {
        {"my core", "my_core"}, {"a-b.c_D9", "a-b.c_D9"}, {"caf\xC3\xA9", "caf_"}, {"", ""}, {"x/y", "x_y"},
    };
    for (const auto& [in, out] : safe) EXPECT_EQ(cmake_safe_name(in), out) << in;
    // Backslashes turn into slashes, while quotes and the dollar sign are escaped so that CMake
    // neither ends the string nor expands a variable. The semicolon stays as it is.
    EXPECT_EQ(to_cmake_string("C:\\x \"q\" $; "), "C:/x \\\"q\\\" $; ");

    // The NUL case needs an explicit length, or the string would end after "n". The last row is
    // 201 bytes long: a cut at byte 200 would split the two-byte letter, so the whole letter goes
    // and 199 bytes remain.
    const std::pair<std::string, std::string> scripts[] = {
        {"../../../x", ".._.._.._x"}, {"a\\b", "a_b"},   {std::string("n\0l", 3), "n_l"}, {"tab\there", "tab_here"},
        {"", "qmake_target"},         {".", "qmake_target"}, {"..", "qmake_target"},      {"with blank", "with blank"},
        {std::string(250, 'x'), std::string(200, 'x')},
        {std::string(199, 'x') + "\xC3\xA9", std::string(199, 'x')},
    };
    for (const auto& [in, out] : scripts) EXPECT_EQ(icon_script_name(in), out) << in;

    EXPECT_EQ(map_qt_module("WIDGETS").value_or("-"), "Widgets");
    EXPECT_EQ(map_qt_module("serialbus").value_or("-"), "SerialBus");
    EXPECT_FALSE(map_qt_module("widgets-private").has_value());
    EXPECT_FALSE(map_qt_module("sql").has_value());
}

// The demo fixture converted in a copy: every file equals its golden with
// the workspace root written as "<ws>", or rewrites the goldens (see
// support/golden_file.h).
TEST(CmakeGeneration, DemoProjectMatchesGoldens) {
    testing::TempDir dir("qt-cmake-demo");
    fs::copy(kFixtures / "demo", dir.path() / "demo", fs::copy_options::recursive);
    auto project = qmake::inspect_qmake_project((dir.path() / "demo").string(), std::nullopt);
    ASSERT_TRUE(project) << project.message();
    // Taken from the inspection and not from `dir`, so that the relative names and the "<ws>"
    // replacement use the same spelling of the root as the conversion.
    const auto root = project->source_directory;
    auto files = write_cmake_conversion(root, *project);
    ASSERT_TRUE(files) << files.message();

    const fs::path golden = kFixtures / "demo-golden";
    std::vector<std::string> names;
    for (const auto& file : *files) {
        const auto relative = fs::relative(file.path, root);
        names.push_back(relative.generic_string());
        const std::string contents = replace_all(file.contents, root.string(), "<ws>");
        if (testing::rewrite_golden_if_requested(golden / relative, contents)) continue;
        EXPECT_EQ(contents, testing::read_file_contents(golden / relative)) << relative;
    }
    // Checked even when goldens are rewritten, and in order, so an added, lost or moved file shows
    // up here.
    EXPECT_EQ(names, (std::vector<std::string>{"CMakeLists.txt", "cmake/brackwen/app_icon.rc",
                                               "cmake/brackwen/conversion-report.json"}));
}

QmakeTarget target(std::string name, QmakeTargetKind kind = QmakeTargetKind::application) {
    QmakeTarget t;
    t.name = std::move(name);
    t.kind = kind;
    return t;
}

QmakeProjectInspection project_of(std::vector<QmakeTarget> targets) {
    QmakeProjectInspection p;
    p.project_file = "/w/p.pro";
    p.source_directory = "/w";
    p.targets = std::move(targets);
    return p;
}

TEST(CmakeGeneration, BlocksAndItems) {
    auto tool = target("tool");
    tool.console = true;
    // The target is private as a whole and also has private libraries, which is why the link list
    // below sits in two nested conditions: the outer one from the target, the inner one from the
    // libraries.
    tool.requires_private_build = true;
    tool.sources = {"main.cpp"};
    // A semicolon separates list items in CMake, so the second name must come out quoted to stay
    // one item.
    tool.private_libraries = {"secret", "odd;item"};
    const auto text = render_cmake_lists(project_of({tool}), {});
    // No mapped module: no find_package line after the function.
    EXPECT_NE(text.find("endfunction()\n\nif(BRACKWEN_QT_PRIVATE_BUILD)\n  add_executable(tool\n    \"main.cpp\"\n  )\n"
                        "  brackwen_apply_output_directories(tool)\nendif()\n\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("if(BRACKWEN_QT_PRIVATE_BUILD)\n  if(BRACKWEN_QT_PRIVATE_BUILD)\n    target_link_libraries(tool "
                        "PRIVATE\n      secret\n      \"odd;item\"\n    )\n  endif()\nendif()\n\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("find_package"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n");

    auto lib = target("core", QmakeTargetKind::library);
    auto app = target("app");
    // A blank, "#" or "$" puts the item in quotes; a backslash or a quote alone is only converted
    // or escaped.
    app.defines = {"FOO=a b", "P=C:\\x", "Q=\"q\"", "H=#x", "V=${X}", "PLAIN"};
    // The output order is Core, core, m: names that differ only in case both stay, and capitals
    // sort first.
    app.libraries = {"core", "Core", "m"};
    // The last folder name picks the configuration whatever its case: "lib/Debug" is for Debug,
    // "lib/release" for every configuration but Debug. Relative folders get the source directory
    // in front, "/opt/lib" stays.
    app.library_directories = {"lib/Debug", "lib/release", "/opt/lib", "."};
    const auto two = render_cmake_lists(project_of({lib, app}), {});
    EXPECT_NE(two.find("add_library(core SHARED\n)\n"), std::string::npos);
    EXPECT_NE(two.find("target_compile_definitions(app PRIVATE\n  \"FOO=a b\"\n  P=C:/x\n  Q=\\\"q\\\"\n  \"H=#x\"\n"
                       "  \"V=\\${X}\"\n  PLAIN\n)\n"),
              std::string::npos)
        << two;
    EXPECT_NE(two.find("target_link_libraries(app PRIVATE\n  Core\n  core\n  m\n)\n"), std::string::npos) << two;
    EXPECT_NE(two.find("target_link_directories(app PRIVATE\n"
                       "  \"$<$<CONFIG:Debug>:${CMAKE_SOURCE_DIR}/lib/Debug>\"\n"
                       "  \"$<$<NOT:$<CONFIG:Debug>>:${CMAKE_SOURCE_DIR}/lib/release>\"\n"
                       "  \"/opt/lib\"\n"
                       "  \"${CMAKE_SOURCE_DIR}/.\"\n)\n"),
              std::string::npos)
        << two;
}

}  // namespace
}  // namespace brackwen::core::qt_cmake
