/*
 * Checks the text that build_editor_context makes from a context payload and the workspace on
 * disk, and the listing of skill folders. Two golden cases build a payload with many sections
 * filled and compare the whole English or Chinese text; the other cases vary one thing and look at
 * single lines. WorkspaceBuilder creates the files before the call, since the listings, AGENTS.md
 * and the references are read from disk while the text is built. Limits are tested at or just past
 * their edge, such as 80 entries against 85.
 */
#include "agent/context/editor_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/context/skills.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"
#include "support/workspace_builder.h"

namespace brackwen::context {
namespace {

namespace fs = std::filesystem;
using protocol::AiContextPayload;
using protocol::AiContextReference;
using protocol::AiRuntimeRecoveryContext;
using protocol::AiRuntimeRecoveryEvent;
using testing::TempDir;
using testing::WorkspaceBuilder;

// Keeps the piece after the last newline, even when it is empty: "a\n" gives "a" and "", and an
// empty text gives one empty line. Tests that count lines depend on this.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        // On the last piece end is npos, so the length is far too large, and substr cuts it to
        // what is left.
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

AiContextPayload workspace_only(const fs::path& root) {
    AiContextPayload context;
    context.workspace_path = root.string();
    return context;
}

AiContextReference reference(std::string kind, std::string label, std::string path) {
    AiContextReference ref;
    ref.kind = std::move(kind);
    ref.label = std::move(label);
    ref.path = std::move(path);
    return ref;
}

// The lines of the root listing between its header and the next section.
std::vector<std::string> root_entry_lines(const std::string& context) {
    const auto lines = split_lines(context);
    std::vector<std::string> entries;
    bool inside = false;
    for (const auto& line : lines) {
        if (line == "- Workspace root entries:") {
            inside = true;
            continue;
        }
        // Entries are indented by two blanks and section headers are not, so the first line
        // without the indent ends the listing. Without this stop, the indented lines of later
        // sections would be collected as well.
        if (inside && !line.starts_with("  ")) break;
        if (inside) entries.push_back(line);
    }
    return entries;
}

TEST(EditorContext, EnglishGolden) {
    TempDir tmp;
    // The path appears in the expected text, so links in the temporary path are resolved up front.
    // The workspace is a subfolder, which keeps the refs folder beside it out of the root listing.
    const fs::path root = fs::canonical(tmp.path()) / "ws";
    WorkspaceBuilder ws(root);
    // The names are chosen for the listing's rules. Capitals sort before small letters, as bytes
    // do; dist is dropped although it is a plain file; the link to a folder gets a slash like a
    // folder. Of the entries in .ai/skills, just the two folders count as skills. AGENTS.md has 8
    // + 2 + 8 + 1 = 19 characters, so the count includes the carriage return that the shown lines
    // lose.
    ws.file("AGENTS.md", "Rule one\r\nRule two\n")
        .file("Beta", "b")
        .file("Zeta", "z")
        .dir("alpha/")
        .file("dist", "ignored by name")
        .file("node_modules/x.js", "")
        .dir(".git/")
        .file(".ai/skills/notes.md", "not a skill")
        .dir(".ai/skills/build-tools/")
        .dir(".ai/skills/Docs/")
        .symlink("link-to-alpha", root / "alpha");
    WorkspaceBuilder refs(tmp / "refs");
    // A folder reference skips node_modules as well and lists paths relative to the folder, hence
    // both sub/ and sub/b.txt. ref.txt counts 5 characters, again with its carriage return.
    refs.file("ref.txt", "x\r\ny\n").file("dir/sub/b.txt", "").file("dir/node_modules/c.txt", "");

    AiContextPayload context = workspace_only(root);
    context.current_file = protocol::AiFileContext{"/p/main.cpp", "main.cpp", "C++", 1234, true, false};
    protocol::AiSelectionContext selection;
    selection.path = "/p/main.cpp";
    selection.start_line = 3;
    selection.start_column = 1;
    selection.end_line = 4;
    selection.end_column = 7;
    selection.original_length = 42;
    selection.truncated = true;
    // The editor's selection is reported by position and length alone, so this text must not turn
    // up in the result. The text of a selection reference further down is printed.
    selection.text = "not shown";
    context.selection = selection;
    // Six tabs, one more than is listed: the header still says 6, and no line tells that t6 was
    // left out.
    for (int i = 1; i <= 6; ++i) {
        context.open_tabs.push_back({"/p/t" + std::to_string(i), "t" + std::to_string(i), "Text", i == 1});
    }
    // 118 + 3 = 121 characters, one above the limit of 120 for a search result, so the S is cut
    // off.
    context.search_results.push_back({"/p/a.txt", 7, 2, std::string(118, 'p') + "QRS"});
    context.slash_commands.push_back({"internal:web-search", protocol::AiSlashCommandDomain::Internal,
                                      "web-search", "Web", "", "Search it", false});
    context.references.push_back(reference("file", "ref.txt", (tmp / "refs/ref.txt").string()));
    AiContextReference sel = reference("selection", "main.cpp:3", "/p/main.cpp");
    sel.start_line = 3;
    sel.start_column = 1;
    sel.end_line = 4;
    sel.end_column = 2;
    sel.language_name = "C++";
    sel.text = "int a;\nint b;";
    // The given length wins over the 13 characters of the text, which is how a cut selection still
    // reports its full size.
    sel.original_length = 90;
    sel.truncated = true;
    context.references.push_back(sel);
    context.references.push_back(reference("directory", "dir", (tmp / "refs/dir").string()));
    // A kind without a label of its own falls back to "Reference" with label and path, and nothing
    // is fetched or read for it.
    context.references.push_back(reference("url", "site", "https://example.invalid"));
    AiRuntimeRecoveryContext recovery;
    recovery.previous_message_id = "msg-1";
    recovery.previous_turn_id = "turn-1";
    recovery.phase = "tool";
    recovery.event_count = 5;
    recovery.completed_tool_results = 2;
    recovery.failed_tool_results = 1;
    recovery.modified_files = {"src/a.cpp"};
    recovery.last_safe_event =
        AiRuntimeRecoveryEvent{"ev-2", "tool_result", 10, "read_file", {}, {}, true, {}};
    recovery.recent_events.push_back(AiRuntimeRecoveryEvent{"ev-2", "tool_result", 10, "read_file", "call-1",
                                                            "read:a", true, "read 3 lines"});
    // Tests the short form of an event: without a tool name, call id or action key those parts are
    // left out, and a blank summary drops the colon as well. False in the seventh place reads as
    // "failed".
    recovery.recent_events.push_back(
        AiRuntimeRecoveryEvent{"ev-3", "tool_result", 11, {}, {}, {}, false, "  "});
    context.runtime_recovery = recovery;

    // Spelled out in full, so section order, indents and the missing newline at the end are all
    // part of the check.
    const std::string expected =
        "- Workspace: " + root.string() + "\n" +
        "- Workspace root entries:\n"
        "  - .ai/\n"
        "  - AGENTS.md\n"
        "  - Beta\n"
        "  - Zeta\n"
        "  - alpha/\n"
        "  - link-to-alpha/\n"
        "- Workspace AGENTS.md: 19 chars\n"
        "  Rule one\n"
        "  Rule two\n"
        "- Workspace AI skills: Docs, build-tools\n"
        "- Current file: main.cpp (C++, 1234 chars, dirty: true, readonly: false)\n"
        "- Current path: /p/main.cpp\n"
        "- Selection: 3:1 to 4:7 (42 chars, truncated)\n"
        "- Selection path: /p/main.cpp\n"
        "- Open tabs: 6\n"
        "  - t1 (Text, dirty: true) - /p/t1\n"
        "  - t2 (Text, dirty: false) - /p/t2\n"
        "  - t3 (Text, dirty: false) - /p/t3\n"
        "  - t4 (Text, dirty: false) - /p/t4\n"
        "  - t5 (Text, dirty: false) - /p/t5\n"
        "- Search results: 1\n"
        "  - /p/a.txt:7:2 " +
        std::string(118, 'p') + "QR\n" +
        "- Slash commands: 1\n"
        "  - /web-search [Web]: Search it\n"
        "- Manual references: 4\n"
        "  - File: ref.txt (" +
        (tmp / "refs/ref.txt").string() + ")\n" +
        "    Content: 5 chars\n"
        "      x\n"
        "      y\n"
        "  - Code selection: main.cpp:3 (/p/main.cpp)\n"
        "    Range: 3:1 to 4:2\n"
        "    Language: C++\n"
        "    Content: 90 chars, truncated\n"
        "      int a;\n"
        "      int b;\n"
        "  - Folder: dir (" +
        (tmp / "refs/dir").string() + ")\n" +
        "    Directory entries:\n"
        "      sub/\n"
        "      sub/b.txt\n"
        "  - Reference: site (https://example.invalid)\n"
        "- Runtime recovery checkpoint: interrupted previous Agent turn\n"
        "  - Previous assistant message: msg-1\n"
        "  - Previous turn id: turn-1\n"
        "  - Last recorded phase: tool\n"
        "  - Runtime events before interruption: 5\n"
        "  - Tool results before interruption: 2 completed, 1 failed\n"
        "  - Resume boundary: after tool_result read_file (ev-2)\n"
        "  - Files already modified before interruption:\n"
        "    - src/a.cpp\n"
        "  - Recent recorded tool/runtime results:\n"
        "    - tool_result read_file ok at 10 call=call-1 actionKey=read:a: read 3 lines\n"
        "    - tool_result failed at 11";
    EXPECT_EQ(build_editor_context(context, true), expected);
}

// The root listing, AGENTS.md and recovery sections stay in English, and so does the fallback
// label "Reference".
TEST(EditorContext, ChineseLabelsKeepTheEnglishOnlySections) {
    TempDir tmp;
    const fs::path root = fs::canonical(tmp.path());
    // The file is found in any letter case, and its header still spells AGENTS.md. There is no .ai
    // folder, so the skills line is absent.
    WorkspaceBuilder(root).file("agents.md", "hi").dir("d/");
    AiContextPayload context = workspace_only(root);
    context.current_file = protocol::AiFileContext{"/p/a.rs", "a.rs", "Rust", 9, false, true};
    protocol::AiSelectionContext selection;
    selection.path = "/p/a.rs";
    selection.start_line = 1;
    selection.start_column = 2;
    selection.end_line = 3;
    selection.end_column = 4;
    selection.original_length = 5;
    selection.truncated = true;
    context.selection = selection;
    context.open_tabs.push_back({"/p/a.rs", "a.rs", "Rust", true});
    context.search_results.push_back({"/p/a.rs", 1, 1, "fn"});
    context.slash_commands.push_back(
        {"internal:review", protocol::AiSlashCommandDomain::Internal, "review", "Review", "", "Look", false});
    // The next three references cover a missing file, an empty folder and a file given as a
    // folder. Each problem becomes a line below its own reference, and the references after it are
    // still shown.
    context.references.push_back(reference("file", "gone", (root / "gone.txt").string()));
    context.references.push_back(reference("directory", "d", (root / "d").string()));
    context.references.push_back(reference("directory", "not a dir", (root / "agents.md").string()));
    // Set just in part on purpose: with no end position there is no range line, with no language
    // name no language line, and without a given length the text's own length, 1, is shown.
    AiContextReference sel = reference("selection", "s", "/p/a.rs");
    sel.start_line = 1;
    sel.text = "x";
    context.references.push_back(sel);
    // Makes 4 + 8 = 12 references. Ten are written out, so six of these appear and the last line
    // counts 2.
    for (int i = 0; i < 8; ++i)
        context.references.push_back(reference("other", "o", "/o"));
    // Holds a message id and zero counts. The missing turn id, phase, files and events produce no
    // lines, but the resume boundary is still written, saying that no safe event was recorded.
    context.runtime_recovery = AiRuntimeRecoveryContext{"m", {}, {}, 0, 0, 0, {}, {}, {}};

    const std::string expected =
        "- 工作区：" + root.string() + "\n" +
        "- Workspace root entries:\n"
        "  - agents.md\n"
        "  - d/\n"
        "- Workspace AGENTS.md: 2 chars\n"
        "  hi\n"
        "- 当前文件：a.rs（Rust，9 字符，未保存：否，只读：是）\n"
        "- 当前路径：/p/a.rs\n"
        "- 选区：1:2 到 3:4（5 字符，已截断）\n"
        "- 选区路径：/p/a.rs\n"
        "- 打开标签页：1\n"
        "  - a.rs（Rust，未保存：是）- /p/a.rs\n"
        "- 搜索结果：1\n"
        "  - /p/a.rs:1:1 fn\n"
        "- Slash 指令：1\n"
        "  - /review [Review]: Look\n"
        "- 手动引用：12\n"
        "  - 文件: gone (" +
        (root / "gone.txt").string() + ")\n" +
        "    无法读取文件：Unable to inspect file: No such file or directory (os error 2)\n"
        "  - 文件夹: d (" +
        (root / "d").string() + ")\n" +
        "    目录内容：\n"
        "      (空)\n"
        "  - 文件夹: not a dir (" +
        (root / "agents.md").string() + ")\n" +
        "    无法读取目录：Path is not a directory\n"
        "  - 代码段: s (/p/a.rs)\n"
        "    内容：1 字符\n"
        "      x\n"
        "  - Reference: o (/o)\n"
        "  - Reference: o (/o)\n"
        "  - Reference: o (/o)\n"
        "  - Reference: o (/o)\n"
        "  - Reference: o (/o)\n"
        "  - Reference: o (/o)\n"
        "  - 另有 2 个引用未展开\n"
        "- Runtime recovery checkpoint: interrupted previous Agent turn\n"
        "  - Previous assistant message: m\n"
        "  - Runtime events before interruption: 0\n"
        "  - Tool results before interruption: 0 completed, 0 failed\n"
        "  - Resume boundary: no completed safe tool/result event was recorded";
    EXPECT_EQ(build_editor_context(context, false), expected);
}

// A blank path counts as no workspace and gives an empty text. A path that is a file or doesn't
// exist keeps its line, and the sections that would need the folder are left out without an error.
TEST(EditorContext, BlankOrUnusableWorkspacePaths) {
    TempDir tmp;
    WorkspaceBuilder(tmp.path()).file("file.txt", "x");
    AiContextPayload blank;
    blank.workspace_path = "   ";
    EXPECT_EQ(build_editor_context(blank, true), "");
    EXPECT_EQ(build_editor_context(AiContextPayload{}, true), "");
    const std::string file = (tmp / "file.txt").string();
    EXPECT_EQ(build_editor_context(workspace_only(file), true), "- Workspace: " + file);
    const std::string missing = (tmp / "missing").string();
    EXPECT_EQ(build_editor_context(workspace_only(missing), true), "- Workspace: " + missing);
}

TEST(EditorContext, RootListingCapsWhileReading) {
    struct Case {
        int files;
        bool truncated;
    };
    // 85 goes over the cap, 80 meets it exactly and must not be marked as truncated, and 0 asks
    // for the "(empty)" line.
    for (const Case c : {Case{85, true}, Case{80, false}, Case{0, false}}) {
        TempDir tmp;
        WorkspaceBuilder ws(tmp.path());
        for (int i = 0; i < c.files; ++i)
            ws.file("f" + std::to_string(1000 + i), "");
        // Ignored folders don't use up the cap: with 80 files they must not cause a truncation
        // mark, and with none the listing still counts as empty.
        ws.file("node_modules/pkg.json", "").file("target/out", "");
        const auto entries = root_entry_lines(build_editor_context(workspace_only(tmp.path()), true));
        std::vector<std::string> names;
        for (const auto& e : entries) {
            if (e != "  - ...truncated" && e != "  (empty)") names.push_back(e);
        }
        // Checks the number and order of names but not which ones were kept, since with 85 files
        // that can depend on the order in which the system returns them.
        EXPECT_EQ(names.size(), static_cast<std::size_t>(std::min(c.files, 80))) << c.files;
        EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << c.files;
        EXPECT_EQ(!entries.empty() && entries.back() == "  - ...truncated", c.truncated) << c.files;
        if (c.files == 0) {
            EXPECT_EQ(entries, std::vector<std::string>{"  (empty)"});
        }
    }
}

TEST(EditorContext, AgentsFileIsCutAtSixThousandCharacters) {
    struct Case {
        std::size_t chars;
        const char* name;
        const char* count_line;
    };
    const Case cases[] = {
        {6000, "AGENTS.md", "- Workspace AGENTS.md: 6000 chars"},
        {6001, "AGENTS.md", "- Workspace AGENTS.md: 6001 chars, truncated"},
        {10, "Agents.MD", "- Workspace AGENTS.md: 10 chars"},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        // Two-byte characters, so a byte cut would show.
        std::string body;
        // Each hundredth character is a newline and the rest take two bytes, so 6000 characters
        // are 60 + 2 * 5940 = 11940 bytes. A limit counted in bytes would stop near the middle.
        for (std::size_t i = 0; i < c.chars; ++i)
            body += (i % 100 == 99) ? "\n" : "\xC3\xA9";
        WorkspaceBuilder(tmp.path()).file(c.name, body);
        const auto lines = split_lines(build_editor_context(workspace_only(tmp.path()), true));
        const auto it = std::find(lines.begin(), lines.end(), c.count_line);
        ASSERT_NE(it, lines.end()) << c.name << " " << c.chars;
        std::string kept;
        // Removes the two-blank indent and puts back the line ends, up to the next section header
        // or the end of the text.
        for (auto line = it + 1; line != lines.end() && line->starts_with("  "); ++line) {
            kept += line->substr(2) + "\n";
        }
        // The kept text is the first 6000 characters, shown line by line.
        std::size_t chars = 0;
        std::size_t cut = 0;
        // Finds the byte offset of the 6000th character by stepping one byte over a newline and
        // two over the other character. This works for this body alone, not for UTF-8 text in
        // general.
        while (cut < body.size() && chars < 6000) {
            cut += body[cut] == '\n' ? 1 : 2;
            ++chars;
        }
        std::string expected = body.substr(0, cut);
        // Joined lines end with a newline in any case, while the body of 10 characters has none,
        // so one is added before comparing.
        if (!expected.ends_with("\n")) expected += "\n";
        EXPECT_EQ(kept, expected) << c.chars;
    }
}

TEST(EditorContext, AgentsFileMustBeAFileWithTheExactName) {
    TempDir tmp;
    // A folder with the right name, a longer name and a name that merely ends the same way: none
    // may be taken for the workspace's AGENTS.md.
    WorkspaceBuilder(tmp.path()).dir("AGENTS.md/").file("AGENTS.md.bak", "x").file("my-agents.md", "x");
    const std::string context = build_editor_context(workspace_only(tmp.path()), true);
    // Searches for the section header with its dash, because the root listing may rightly contain
    // the bare name.
    EXPECT_EQ(context.find("- Workspace AGENTS.md"), std::string::npos) << context;
}

TEST(EditorContext, GbkReferenceIsDecoded) {
    TempDir tmp;
    // The GBK bytes come from the iconv program, so the test needs it installed. Its input is
    // given as UTF-8 text in the last field, and the exit code is checked before the output is
    // used.
    const auto outcome =
        testing::run_process({"iconv", {"-f", "utf-8", "-t", "gbk"}, {}, {}, false, "中文说明\n第二行\n"});
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    WorkspaceBuilder(tmp.path()).file("gbk.txt", outcome.out);
    AiContextPayload context;
    context.references.push_back(reference("file", "gbk.txt", (tmp / "gbk.txt").string()));
    // The count is in decoded characters: 4 + 1 + 3 + 1 = 9 with both newlines, where the GBK file
    // has 16 bytes.
    EXPECT_EQ(build_editor_context(context, true),
              "- Manual references: 1\n"
              "  - File: gbk.txt (" +
                  (tmp / "gbk.txt").string() +
                  ")\n"
                  "    Content: 9 chars\n"
                  "      中文说明\n"
                  "      第二行");
}

TEST(EditorContext, ReferenceFailuresAndCaps) {
    TempDir tmp;
    WorkspaceBuilder ws(tmp.path());
    for (int i = 0; i < 100; ++i)
        ws.file("many/f" + std::to_string(i), "");
    // FF FF FF is neither valid UTF-8 nor valid GBK, so decoding fails in both encodings.
    ws.dir("empty/").file("bad.bin", "\xFF\xFF\xFF");
    ws.file("loop/a.txt", "").symlink("loop/self", tmp / "loop");
    // One character above the 12000 that a file reference shows; the header still gives the full
    // 12001.
    ws.file("big.txt", std::string(12001, 'a'));

    struct Case {
        AiContextReference ref;
        std::vector<std::string> lines;  // after the reference's first line
    };
    const Case cases[] = {
        {reference("file", "folder", (tmp / "many").string()),
         {"    Unable to read file: Path is not a file"}},
        {reference("file", "bin", (tmp / "bad.bin").string()),
         {"    Unable to read file: File is not valid UTF-8 or GBK text"}},
        {reference("directory", "empty", (tmp / "empty").string()),
         {"    Directory entries:", "      (empty)"}},
        {reference("directory", "missing", (tmp / "nothing").string()),
         {"    Unable to read directory: Unable to inspect directory: No such file or directory (os error "
          "2)"}},
        {reference("file", "big", (tmp / "big.txt").string()),
         {"    Content: 12001 chars, truncated", "      " + std::string(12000, 'a')}},
    };
    for (const auto& c : cases) {
        AiContextPayload context;
        context.references.push_back(c.ref);
        auto lines = split_lines(build_editor_context(context, true));
        ASSERT_GE(lines.size(), 2u);
        // Drops the count line and the reference's own line, so the rows list just what follows
        // them. The assertion above makes sure that both exist.
        lines.erase(lines.begin(), lines.begin() + 2);
        EXPECT_EQ(lines, c.lines) << c.ref.label;
    }

    AiContextPayload many;
    many.references.push_back(reference("directory", "many", (tmp / "many").string()));
    auto lines = split_lines(build_editor_context(many, true));
    // The count line and the reference line, then "Directory entries:", 80 of the 100 files and
    // the truncation mark: 84 lines.
    ASSERT_EQ(lines.size(), 2u + 1u + 80u + 1u);
    EXPECT_EQ(lines.back(), "      ...truncated");

    // A link back to its own folder is listed, not followed.
    AiContextPayload loop;
    loop.references.push_back(reference("directory", "loop", (tmp / "loop").string()));
    lines = split_lines(build_editor_context(loop, true));
    lines.erase(lines.begin(), lines.begin() + 3);
    // Sorted here so that the check doesn't rest on the order of the listing. The link shows no
    // slash, unlike a folder link in the workspace root listing.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"      a.txt", "      self"}));
}

// Each list is one longer than its limit: 11 references for 10, 9 commands for 8, 13 files for 12
// and 9 events for 8. The checks then look for the last item shown and for the absence of the next
// one. There is no workspace path, so nothing is read from disk.
TEST(EditorContext, ListCapsAndCuts) {
    AiContextPayload context;
    for (int i = 0; i < 11; ++i)
        context.references.push_back(reference("other", "r", "/r"));
    for (int i = 0; i < 9; ++i) {
        context.slash_commands.push_back({"id", protocol::AiSlashCommandDomain::UserSkill,
                                          "c" + std::to_string(i), "L", "", std::string(300, 'p'), false});
    }
    // A turn id of blanks and an empty phase count as missing, and the last check confirms that
    // their lines are left out.
    AiRuntimeRecoveryContext recovery{"m", "  ", "", 1, 0, 0, {}, {}, {}};
    for (int i = 0; i < 13; ++i)
        recovery.modified_files.push_back("f" + std::to_string(i));
    for (int i = 0; i < 9; ++i) {
        // The summary of 270 characters is cut to 260. The tool name is a single blank and is
        // skipped, and with no success flag set the line says neither "ok" nor "failed".
        recovery.recent_events.push_back(
            AiRuntimeRecoveryEvent{"e", "t" + std::to_string(i), 1, " ", {}, {}, {}, std::string(270, 'z')});
    }
    recovery.last_safe_event = AiRuntimeRecoveryEvent{"e9", "tool_start", 1, {}, {}, {}, {}, {}};
    context.runtime_recovery = recovery;
    const auto lines = split_lines(build_editor_context(context, true));
    // Compares whole lines, so a text that is one character too long or too short doesn't match.
    auto has = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(has("- Slash commands: 9"));
    EXPECT_TRUE(has("  - /c7 [L]: " + std::string(300, 'p')));  // prompts are not cut
    EXPECT_FALSE(has("  - /c8 [L]: " + std::string(300, 'p')));
    EXPECT_TRUE(has("  - 1 additional references were not expanded"));
    EXPECT_TRUE(has("    - f11"));
    EXPECT_FALSE(has("    - f12"));
    EXPECT_TRUE(has("    - ... 1 more files omitted"));
    EXPECT_TRUE(has("    - t7 at 1: " + std::string(260, 'z')));
    EXPECT_FALSE(has("    - t8 at 1: " + std::string(260, 'z')));
    EXPECT_TRUE(has("  - Resume boundary: after tool_start  (e9)"));  // both blanks around the empty name
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.starts_with("  - Previous turn id") || l.starts_with("  - Last recorded phase");
    }));
}

TEST(Skills, DirectoriesOnlyByteSortedWithRepeats) {
    TempDir tmp;
    WorkspaceBuilder(tmp.path())
        .dir(".ai/skills/b/")
        .dir(".ai/skills/A/")
        .dir(".ai/skills/a/")
        .file(".ai/skills/c.md", "");
    // Added after the folders above, so the target of linked already exists. A link to a folder
    // counts as a skill, while one that leads nowhere is left out, as is the plain file c.md.
    WorkspaceBuilder(tmp.path())
        .symlink(".ai/skills/linked", tmp / ".ai/skills/b")
        .symlink(".ai/skills/dangling", tmp / "nowhere");
    // Takes the workspace root and looks in .ai/skills below it, while list_skill_names takes the
    // skills folder itself. Byte order puts "A" before "a".
    EXPECT_EQ(list_workspace_ai_dir(tmp.path()), (std::vector<std::string>{"A", "a", "b", "linked"}));
    // A missing folder and a path that is a file both give an empty list, not an error.
    EXPECT_TRUE(list_skill_names(tmp / "missing").empty());
    EXPECT_TRUE(list_skill_names(tmp / ".ai/skills/c.md").empty());
    // A name that is not valid UTF-8 is left out.
    fs::create_directory(tmp / ".ai/skills/bad\xFF");
    // Still the four names from before, so one bad name neither fails the listing nor hides the
    // others.
    EXPECT_EQ(list_workspace_ai_dir(tmp.path()).size(), 4u);
}

}  // namespace
}  // namespace brackwen::context
