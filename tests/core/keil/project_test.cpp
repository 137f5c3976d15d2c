// Keil project inspection over temporary workspaces.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/keil/keil_project.h"
#include "keil_test_support.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"
#include "support/workspace_builder.h"

namespace brackwen::core::keil {
namespace {

namespace fs = std::filesystem;
using testing::keil_project_with_targets;
using testing::keil_project_xml;
using testing::keil_target_xml;

// Used where a test is about finding project files and their contents do not matter; it holds one
// Target named `T0`.
const std::string kOneTarget = keil_project_with_targets(1);

// The reply, or "error: " and the message.
std::string inspect(const fs::path& workspace, std::optional<std::string> project = std::nullopt) {
    auto r = inspect_keil_project(workspace.string(), project);
    // Compares the reply as text, so the order of the fields counts as well as their values.
    return r ? to_json_text(*r) : "error: " + r.message();
}

// The project list of a reply, or the error.
std::string chosen_and_listed(const fs::path& workspace, std::optional<std::string> project = std::nullopt) {
    // Gives, for example, "b.uvprojx | b.uvprojx a/a.uvprojx": the chosen project before the bar,
    // then the list in the order it was returned.
    auto r = inspect_keil_project(workspace.string(), project);
    if (!r) return "error: " + r.message();
    std::string out = r->project_file + " |";
    for (const auto& p : r->available_projects) out += " " + p;
    return out;
}

TEST(KeilInspection, FixtureProjectsGiveTheirTargets) {
    testing::TempDir dir("keil-ws");
    // Without the recursive option this copies the files directly inside the folder and leaves out
    // its subfolders.
    fs::copy(fs::path(BRACKWEN_KEIL_FIXTURES) / "blinky", dir.path() / "blinky");
    fs::copy_file(fs::path(BRACKWEN_KEIL_FIXTURES) / "gbk.uvprojx", dir.path() / "gbk.uvprojx");
    // With no project named, the first of the list is taken. `gbk.uvprojx` has one path component
    // and `blinky/Blinky.uvprojx` has two, so the former leads. Its Chinese names must come out as
    // UTF-8, while the backslashes of the output folder are kept and merely escaped for JSON.
    EXPECT_EQ(inspect(dir.path()),
              R"({"projectFile":"gbk.uvprojx","availableProjects":["gbk.uvprojx","blinky/Blinky.uvprojx"],)"
              R"("targets":[{"name":"固件 Release","device":"GD32F303RC","outputDirectory":".\\输出\\",)"
              R"("outputName":"固件","kind":"executable","compiler":"5060750::V5.06 update 6 (build 750)::ARMCC"}]})");
    // The choice is typed with a backslash and reported with a slash. The list stays in the same
    // order, whichever project is chosen.
    EXPECT_EQ(inspect(dir.path(), "blinky\\Blinky.uvprojx"),
              R"({"projectFile":"blinky/Blinky.uvprojx","availableProjects":["gbk.uvprojx","blinky/Blinky.uvprojx"],)"
              R"("targets":[{"name":"Blinky AC6","device":"STM32F407VGTx","outputDirectory":".\\Objects\\",)"
              R"("outputName":"blinky","kind":"executable","compiler":"Arm Compiler 6"},)"
              R"({"name":"Drivers Lib","device":"STM32F407VGTx","outputDirectory":".\\Objects\\lib\\",)"
              R"("outputName":"drivers","kind":"library","compiler":"5060960::V5.06 update 7 (build 960)::.\\ARMCC"}]})");
    auto r = inspect_keil_project(dir.str(), std::nullopt);
    ASSERT_TRUE(r);
    // The result object carries the resolved path for use inside the program, although the reply
    // text leaves it out.
    EXPECT_EQ(r->project_path, fs::canonical(dir.path() / "gbk.uvprojx"));
    EXPECT_EQ(to_json_text(*r).find(dir.str()), std::string::npos);  // the canonical path is never sent
}

// The rows fix how projects are found and ordered. Skipped folder names and the extension match
// without regard to case. Seven folders down is the deepest level searched. Fewer path components
// come first, and equal counts are ordered by bytes, so `B.uvprojx` (0x42) precedes `a.uvprojx`
// (0x61).
TEST(KeilInspection, ProjectSearchAndChoice) {
    struct Case {
        const char* name;
        std::vector<std::string> files;  // project files; a trailing "@" makes a link to a.uvprojx
        // No value and a blank string both mean the first project of the list. Other choices are
        // trimmed, and backslashes and a leading "./" are accepted. A parent step, a drive letter
        // or a leading backslash is refused as not relative.
        std::optional<std::string> project;
        // Two errors are kept apart: a file that does not exist fails to resolve, while one that
        // exists in a skipped or too deep folder is reported as not available.
        std::string expected;
    } cases[] = {
        {"skipped folders", {"Objects/a.uvprojx", "Listings/b.uvprojx", "NODE_MODULES/c.uvprojx", ".svn/d.uvprojx"},
         std::nullopt, "error: No Keil .uvprojx project was found in the workspace"},
        {"capital extension, link ignored", {"x/a.uvprojx", "App.UVPROJX", "l.uvprojx@"}, std::nullopt,
         "App.UVPROJX | App.UVPROJX x/a.uvprojx"},
        {"seven folders deep found, eight not", {"1/2/3/4/5/6/7/a.uvprojx", "1/2/3/4/5/6/7/8/b.uvprojx"}, std::nullopt,
         "1/2/3/4/5/6/7/a.uvprojx | 1/2/3/4/5/6/7/a.uvprojx"},
        {"fewer components first", {"a/a.uvprojx", "b.uvprojx"}, std::nullopt, "b.uvprojx | b.uvprojx a/a.uvprojx"},
        {"bytes order", {"a.uvprojx", "B.uvprojx"}, std::nullopt, "B.uvprojx | B.uvprojx a.uvprojx"},
        {"blank choice", {"a/a.uvprojx", "b.uvprojx"}, "  ", "b.uvprojx | b.uvprojx a/a.uvprojx"},
        {"dot and slash", {"sub/a.uvprojx", "b.uvprojx"}, "./sub/a.uvprojx", "sub/a.uvprojx | b.uvprojx sub/a.uvprojx"},
        {"backslash", {"sub/a.uvprojx", "b.uvprojx"}, " sub\\a.uvprojx ", "sub/a.uvprojx | b.uvprojx sub/a.uvprojx"},
        {"parent", {"a.uvprojx"}, "..\\x.uvprojx", "error: Keil project path must be workspace-relative"},
        {"drive", {"a.uvprojx"}, "C:x.uvprojx", "error: Keil project path must be workspace-relative"},
        {"root", {"a.uvprojx"}, "\\x.uvprojx", "error: Keil project path must be workspace-relative"},
        {"skipped choice", {"a.uvprojx", "debug/b.uvprojx"}, "debug/b.uvprojx",
         "error: Selected Keil project is not available in the workspace"},
        {"missing choice", {"a.uvprojx"}, "nope.uvprojx", "error: Unable to resolve Keil project: No such file or directory"},
        {"too deep choice", {"a.uvprojx", "1/2/3/4/5/6/7/8/b.uvprojx"}, "1/2/3/4/5/6/7/8/b.uvprojx",
         "error: Selected Keil project is not available in the workspace"},
    };
    for (const auto& c : cases) {
        // A new folder for each row, so files of earlier rows do not turn up in the list.
        testing::TempDir dir("keil-ws");
        for (const auto& f : c.files) {
            if (f.ends_with('@')) {
                // "l.uvprojx@" loses its last character and becomes a link `l.uvprojx`. The target
                // is fixed, so a row with a link also needs `x/a.uvprojx` for the link to lead to
                // a project.
                fs::create_symlink(dir.path() / "x/a.uvprojx", dir.path() / f.substr(0, f.size() - 1));
            } else {
                testing::WorkspaceBuilder(dir.path()).file(f, kOneTarget);
            }
        }
        EXPECT_EQ(chosen_and_listed(dir.path(), c.project), c.expected) << c.name;
    }
}

TEST(KeilInspection, WorkspaceFaults) {
    testing::TempDir dir("keil-ws");
    testing::WorkspaceBuilder(dir.path()).file("file.txt", "x");
    // The first path fails while it is being resolved, which adds the system's text to the
    // message. The second resolves and is then refused because it is a plain file.
    EXPECT_EQ(inspect(dir.path() / "missing"), "error: Unable to resolve workspace path: No such file or directory");
    EXPECT_EQ(inspect(dir.path() / "file.txt"), "error: Workspace path is not a directory");
}

// The rows run the XML reader on bare text, without a workspace. They cover the field rules, the
// handling of entities, the tolerance for odd nesting and the faults that refuse the whole
// document.
TEST(KeilInspection, TargetFieldsAndDocumentFaults) {
    const auto project = [](const std::string& targets) { return keil_project_xml(targets); };
    // The field rules of the first row: `uAC6` set to 1 wins over `pCCUsed`, and `CreateLib` wins
    // over `CreateExecutable`. Values are trimmed, so " 1 " counts as set, but "true" does not and
    // leaves the kind unknown. A blank device becomes null.
    struct Case {
        const char* name;
        // Entities are decoded only in the fields that are read, so `&foo;` fails inside `Device`
        // but passes inside `Vendor` or a comment. An entity declared in the DOCTYPE is refused as
        // well. In the mismatched row, `<P>` takes 3 bytes and `<Target>` 8, which puts the wrong
        // end tag at byte 11.
        std::string doc;
        // Among the errors, a missing name is reported ahead of a duplicate, even when the
        // nameless Target comes last. Duplicates are compared after trimming but with regard to
        // case: `app` is a different name from `App`, while " App " is the same. A Target still
        // open at the end is dropped without an error.
        std::string expected;  // the targets array, or the error
    } cases[] = {
        {"compiler and kind rules",
         project(keil_target_xml("A", "<uAC6>1</uAC6><pCCUsed>x</pCCUsed><CreateLib>1</CreateLib><CreateExecutable>1</CreateExecutable>") +
                 keil_target_xml("B", "<uAC6>0</uAC6><pCCUsed> armcc 5 </pCCUsed><CreateExecutable> 1 </CreateExecutable>") +
                 keil_target_xml("C", "<CreateExecutable>true</CreateExecutable><Device>  </Device>")),
         R"([{"name":"A","device":null,"outputDirectory":null,"outputName":null,"kind":"library","compiler":"Arm Compiler 6"},)"
         R"({"name":"B","device":null,"outputDirectory":null,"outputName":null,"kind":"executable","compiler":"armcc 5"},)"
         R"({"name":"C","device":null,"outputDirectory":null,"outputName":null,"kind":"unknown","compiler":null}])"},
        {"entities and CDATA", project(keil_target_xml("A", "<Device>A&amp;B</Device><OutputName><![CDATA[x&y]]></OutputName>")),
         R"([{"name":"A","device":"A&B","outputDirectory":null,"outputName":"x&y","kind":"unknown","compiler":null}])"},
        {"undeclared entity in tracked text", project(keil_target_xml("A", "<Device>&foo;</Device>")),
         "error: Unable to decode Keil project XML text: unrecognised entity `&foo;`"},
        {"undeclared entity outside tracked text", project(keil_target_xml("A", "<Vendor>&foo;</Vendor>")) + "<!-- &foo; -->",
         R"([{"name":"A","device":null,"outputDirectory":null,"outputName":null,"kind":"unknown","compiler":null}])"},
        {"declared entity is never expanded",
         "<!DOCTYPE Project [<!ENTITY dev \"STM32\">]>" + project(keil_target_xml("A", "<Device>&dev;</Device>")),
         "error: Unable to decode Keil project XML text: unrecognised entity `&dev;`"},
        {"end tag with blank, comment with dashes",
         "<Project><!-- -- --><Targets><Target><TargetName>A</TargetName ></Target ></Targets></Project>",
         R"([{"name":"A","device":null,"outputDirectory":null,"outputName":null,"kind":"unknown","compiler":null}])"},
        {"repeated element concatenates", project(keil_target_xml("A", "<Device>x</Device><Device>y</Device>")),
         R"([{"name":"A","device":"xy","outputDirectory":null,"outputName":null,"kind":"unknown","compiler":null}])"},
        {"nested Target discards the first",
         "<P><Target><TargetName>Lost</TargetName><Target><TargetName>Kept</TargetName></Target>",
         R"([{"name":"Kept","device":null,"outputDirectory":null,"outputName":null,"kind":"unknown","compiler":null}])"},
        {"second end of a nested Target",
         "<P><Target><TargetName>Lost</TargetName><Target><TargetName>Kept</TargetName></Target></Target></P>",
         "error: Keil project XML ended an unopened Target"},
        {"open Target at the end is dropped",
         "<P><Target><TargetName>A</TargetName></Target><Target><TargetName>B</TargetName>",
         R"([{"name":"A","device":null,"outputDirectory":null,"outputName":null,"kind":"unknown","compiler":null}])"},
        {"self-closing Target opens nothing", "<P><Target/><Targets></Targets></P>",
         "error: The selected Keil project does not contain any Targets"},
        {"blank name", project(keil_target_xml("  ")), "error: Keil project Target is missing TargetName"},
        {"nameless before duplicate", project(keil_target_xml("App") + keil_target_xml("App") + keil_target_xml("")),
         "error: Keil project Target is missing TargetName"},
        {"duplicate", project(keil_target_xml("App") + keil_target_xml("app") + keil_target_xml(" App ")),
         "error: Keil project contains duplicate Target `App`"},
        {"mismatched end tag", "<P><Target></P>",
         "error: Unable to parse Keil project XML: end tag `P` does not close element `Target` at byte 11"},
        {"257 Targets", keil_project_with_targets(257), "error: Keil project contains more than 256 Targets"},
    };
    for (const auto& c : cases) {
        auto targets = read_keil_targets(c.doc);
        std::string got;
        if (!targets) {
            got = "error: " + targets.message();
        } else {
            // Puts the Targets into an otherwise empty inspection, so that the real JSON writer
            // formats them and the expected text matches what a reply would hold.
            KeilProjectInspection i;
            i.targets = *targets;
            const std::string json = to_json_text(i);
            // `"targets":` is 10 characters long, so the text kept starts at the opening bracket
            // of the array.
            got = json.substr(json.find("\"targets\":") + 10);
            // Removes the closing brace of the outer object. This works because `targets` is its
            // last member.
            got.pop_back();
        }
        EXPECT_EQ(got, c.expected) << c.name;
    }
    // The other side of the 257 row: 256 Targets are accepted. They are numbered from 0, so a last
    // name of `T255` shows that none was dropped and that their order was kept.
    auto many = read_keil_targets(keil_project_with_targets(256));
    ASSERT_TRUE(many) << many.message();
    EXPECT_EQ(many->size(), 256u);
    EXPECT_EQ(many->back().name, "T255");
}

TEST(KeilInspection, SizeLimitIsInclusive) {
    testing::TempDir dir("keil-ws");
    const std::string base = keil_project_with_targets(1);
    // 16 MiB is 16 * 1024 * 1024 = 16777216 bytes. The first size is exactly the limit and has to
    // pass; the second is one byte more and has to fail.
    for (const std::size_t size : {std::size_t{16777216}, std::size_t{16777217}}) {
        // Padded with a comment so the file stays a valid project.
        const std::string padding(size - base.size() - 7, 'x');
        testing::write_file_contents(dir.path() / "a.uvprojx", base + "<!--" + padding + "-->");
        // Confirms the size on disk first, so a slip in the padding is not taken for a wrong
        // limit.
        ASSERT_EQ(fs::file_size(dir.path() / "a.uvprojx"), size);
        auto r = inspect_keil_project(dir.str(), std::nullopt);
        if (size == 16777216) {
            EXPECT_TRUE(r) << r.message();
        } else {
            EXPECT_EQ(r.message(), "Keil project exceeds the 16 MiB inspection limit");
        }
    }
}

TEST(KeilInspection, UnreadableProjectFaults) {
    testing::TempDir dir("keil-ws");
    // The first file opens with the UTF-16 little-endian byte order mark. The second is made of
    // 0xFF bytes, which are valid in neither UTF-8 nor GBK.
    testing::WorkspaceBuilder(dir.path()).file("a.uvprojx", "\xFF\xFE<\0P\0").file("b.uvprojx", "\xFF\xFF\xFF");
    // Each file is chosen by name, since both lie in the same workspace. The two messages differ,
    // so a UTF-16 file is named as such and not reported as undecodable text.
    EXPECT_EQ(inspect(dir.path(), "a.uvprojx"),
              "error: Unable to read Keil project: UTF-16 files are not supported in this milestone");
    EXPECT_EQ(inspect(dir.path(), "b.uvprojx"), "error: Unable to read Keil project: File is not valid UTF-8 or GBK text");
}

}  // namespace
}  // namespace brackwen::core::keil
