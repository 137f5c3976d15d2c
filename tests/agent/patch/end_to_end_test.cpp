// A turn's edits through the dispatcher, shown, restored, then a proposal
// applied, as the desktop program drives them.
#include <gtest/gtest.h>

#include <map>

#include "agent/patch/patch_commands.h"
#include "agent/patch/patch_proposal.h"
#include "agent/tools/tool_dispatcher.h"
#include "base/encoding/text_encoding.h"
#include "editing_fixture.h"

namespace brackwen::patch::testing {
namespace {

namespace fs = std::filesystem;

// Drops the events the dispatcher emits. A turn takes a sink, but this test judges the returned
// records, the log and the disk.
class NullSink : public tools::WorkspaceToolEventSink {
  public:
    void emit(protocol::AiStreamEvent) override {}
};

// Maps the path of each regular file, relative to root, to its raw bytes. Comparing bytes instead
// of text makes a lost BOM, a changed encoding or different line endings show up. Directories are
// left out, so an empty one makes no difference between two snapshots.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), root).string()] = file_bytes(entry.path());
    }
    return files;
}

// The order of the stages matters: the diffs need the edited files, the restore needs the log, and
// the proposal quotes "return 0;", which is back in src/main.c only after the restore.
TEST_F(EditingFixture, TurnEditsShowRestoreAndPropose) {
    w.file("src/main.c", "int main() {\n    return 0;\n}\n");
    w.file("gbk.txt", "\xD6\xD0\xCE\xC4 one\ntwo\n");
    w.file("crlf.txt", "first\r\nsecond\r\nthird\r\n");
    const auto start = snapshot(W);

    NullSink sink;
    // The turn gets the log by pointer, so the records of its calls collect in changes, where the
    // restore below finds them.
    tools::DispatchTurn turn{context, sink,     "s1", "m1",
                             nullptr, &changes, {},   tools::inspect_user_directory(H)};
    const std::vector<protocol::WorkspaceToolCall> calls = {
        {std::string("c1"), "write_file", {{"path", "notes/../new.md"}, {"contents", "# New\n"}}},
        {std::string("c2"),
         "replace_text",
         {{"path", "src/main.c"}, {"oldText", "return 0;"}, {"newText", "return 1;"}}},
        {std::string("c3"),
         "apply_patch",
         {{"edits",
           {{{"path", "gbk.txt"},
             {"oldText", "\xE4\xB8\xAD\xE6\x96\x87 one\n"},
             {"newText", "\xE4\xB8\xAD!\n"}},
            {{"path", "crlf.txt"}, {"oldText", "first\nsecond"}, {"newText", "1st\n2nd"}}}}}},
    };
    // Made after the start snapshot, which does not upset the final comparison because the folder
    // stays empty. The first call's path leads through it.
    w.dir("notes/");
    const auto records = tools::execute_workspace_tool(turn, calls);
    for (const auto& record : records)
        ASSERT_TRUE(record.ok) << record.name << ": " << record.text;
    ASSERT_TRUE(records[0].createdFile);
    // notes/../new.md is reported in its shortened form, and the log uses that form too.
    EXPECT_EQ(records[0].createdFile->path, "new.md");
    EXPECT_EQ(bytes("gbk.txt"), "\xD6\xD0!\ntwo\n");
    EXPECT_EQ(bytes("crlf.txt"), "1st\r\n2nd\r\nthird\r\n");
    // One for each changed file, although gbk.txt and crlf.txt come from a single call.
    EXPECT_EQ(changes.changeCount, 4u);

    const auto modified = edits::sorted_modified_files(changes);
    std::vector<std::string> paths;
    protocol::AiRestoreModifiedFilesRequest restore;
    for (const auto& record : modified) {
        paths.push_back(record.path);
        auto now = text::read_text_file(W / record.path);
        ASSERT_TRUE(now);
        // Has to run before the restore, while the disk still holds the text the diff leads to. An
        // absent value and a recorded null both become nullopt here, meaning no earlier text.
        expect_diff_applies(record.unified_diff, record.restore_contents.value_or(std::nullopt), now->text);
        // Log paths are relative to the workspace, so they are made absolute for the restore
        // command. Null contents ask it to delete the file.
        restore.files.push_back({(W / record.path).string(), record.restore_contents.value_or(std::nullopt),
                                 record.restore_encoding.value_or(std::nullopt)});
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"crlf.txt", "gbk.txt", "new.md", "src/main.c"}));
    auto restored = ai_restore_modified_files(restore);
    ASSERT_TRUE(restored) << restored.message();
    // Index 2 is new.md in the sorted order checked above. It did not exist before the turn, so
    // restoring it means deleting it.
    EXPECT_TRUE(restored->at(2).deleted);
    EXPECT_EQ(snapshot(W), start);

    // "please fix this" with a selection of "return 0;" (UTF-16 offsets).
    protocol::AiContextPayload editor;
    editor.current_file =
        protocol::AiFileContext{(W / "src/main.c").string(), "main.c", "C", 29, false, false};
    protocol::AiSelectionContext selection;
    selection.path = (W / "src/main.c").string();
    selection.text = "    return 0;\n";
    // The first line has 12 characters and a line feed, so the second starts at 13. That one is 4
    // + 9 + 1 = 14 units long and ends at 27, line feed included.
    selection.start_offset = 13;
    selection.end_offset = 27;
    editor.selection = selection;
    const auto proposal = build_patch_proposal("s1", "m1", "please fix this", editor);
    ASSERT_TRUE(proposal);
    auto applied = ai_apply_patch({proposal->id, "s1", "m1", proposal->path, proposal->range_start,
                                   proposal->range_end, proposal->expected_text, proposal->replacement_text});
    ASSERT_TRUE(applied) << applied.message();
    EXPECT_EQ(bytes("src/main.c"), "int main() {\n    return 0;\n/* Brackwen AI patch placeholder */\n}\n");
    expect_diff_applies(applied->modifiedFile.unified_diff, "int main() {\n    return 0;\n}\n",
                        "int main() {\n    return 0;\n/* Brackwen AI patch placeholder */\n}\n");
    // Applying it again finds the range changed.
    auto again =
        ai_apply_patch({proposal->id, "s1", "m1", proposal->path, proposal->range_start + 1,
                        proposal->range_end + 1, proposal->expected_text, proposal->replacement_text});
    // The placeholder was added after the selected line, so that line still stands at its old
    // place. Moving the range by one unit is what makes the text there differ from the expected
    // text.
    ASSERT_FALSE(again);
    EXPECT_EQ(again.message(), std::string(kPatchNoLongerMatches));
}

}  // namespace
}  // namespace brackwen::patch::testing
