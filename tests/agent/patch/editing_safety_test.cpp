// Roll-back of apply_patch when a write fails, and writes through links.
#include <sys/stat.h>

#include <filesystem>

#include "editing_fixture.h"
#include "support/process_runner.h"

namespace brackwen::patch::testing {
namespace {

namespace fs = std::filesystem;

// Tells an untouched file from one replaced by a new file with the same bytes. Returns 0 when stat
// fails, and follows links, so a link yields its target's inode.
ino_t inode_of(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Write k of three fails (and, in the second column, every write after it,
// so the write-back fails too).
TEST_F(EditingFixture, ApplyPatchRollsBackEarlierFiles) {
    const std::string names[] = {"a.txt", "b.txt", "c.txt"};
    for (int fail_at = 1; fail_at <= 3; ++fail_at) {
        for (const bool write_back_fails : {false, true}) {
            SCOPED_TRACE("write " + std::to_string(fail_at) + (write_back_fails ? ", write-back fails" : ""));
            // The fixture lives through all six rounds, so the log must start empty for the checks
            // at the end of each round to mean anything.
            changes = {};
            json edits = json::array();
            ino_t inodes[3];
            for (int i = 0; i < 3; ++i) {
                // Written again each round, because a round with failing write-backs leaves edited
                // text behind. The inode is read after this write, as the baseline for the
                // untouched check.
                w.file(names[i], "base " + names[i] + "\n");
                inodes[i] = inode_of(W / names[i]);
                edits.push_back({{"path", names[i]}, {"oldText", "base"}, {"newText", "edited"}});
            }
            int calls = 0;
            // The tool uses this one writer for the edits and for the write-backs, so the counter
            // runs across both. With fail_at 3 and failing write-backs, calls 1 and 2 save a.txt
            // and b.txt, call 3 fails, and calls 4 and 5 fail while restoring.
            const edits::TextFileWriter writer = [&](const fs::path& path, std::string_view text,
                                              std::string_view encoding) {
                ++calls;
                if (calls == fail_at || (write_back_fails && calls > fail_at))
                    return Status(make_error("Unable to save file: Input/output error (os error 5)"));
                return edits::save_text_file(path, text, encoding);
            };
            // The message carries the error of the write that broke the patch, and stays the same
            // whether or not the write-backs succeed.
            EXPECT_EQ(
                failure_of(run(Tool::apply_patch, {{"edits", edits}}, writer)),
                "Unable to apply patch; written files were restored where possible: Unable to save file: "
                "Input/output error (os error 5)");
            // One write per file before the failure, one write-back each.
            EXPECT_EQ(calls, fail_at + (fail_at - 1));
            // Here i counts from 0 and fail_at from 1. Files from the failing one onward were not
            // saved, so bytes and inode must both match; for the earlier ones the bytes alone are
            // compared, since a write-back may give them a new inode.
            for (int i = 0; i < 3; ++i) {
                const std::string baseline = "base " + names[i] + "\n";
                if (i + 1 >= fail_at) {
                    EXPECT_EQ(bytes(names[i]), baseline) << names[i];
                    EXPECT_EQ(inode_of(W / names[i]), inodes[i]) << names[i] << " was touched";
                } else {
                    // When the write-back fails too, the edit stays on disk: "base a.txt" remains
                    // "edited a.txt".
                    EXPECT_EQ(bytes(names[i]), write_back_fails ? "edited " + names[i] + "\n" : baseline)
                        << names[i];
                }
            }
            // A failed patch logs nothing, even where an edited file could not be put back.
            EXPECT_TRUE(changes.records.empty());
            EXPECT_EQ(changes.changeCount, 0u);
        }
    }
}

// A real failure: the second file is larger than the process may write.
TEST_F(EditingFixture, ApplyPatchRollsBackOnFileTooLarge) {
    w.file("a.txt", "alpha\n");
    // 8000 bytes plus "\nend\n" make 8005, above the 4096 limit set below, while the 6 bytes of
    // a.txt fit. So the first save succeeds and the second one fails.
    std::string big(8000, 'x');
    big += "\nend\n";
    w.file("b.txt", big);
    const ino_t b_inode = inode_of(W / "b.txt");
    const json arguments = {{"edits",
                             {{{"path", "a.txt"}, {"oldText", "alpha"}, {"newText", "ALPHA"}},
                              {{"path", "b.txt"}, {"oldText", "end"}, {"newText", "END"}}}}};
    brackwen::testing::ProcessSpec spec;
    // The limit applies to the child process, which leaves this test free to write its own large
    // file. The "--" ends prlimit's own options.
    spec.program = "prlimit";
    spec.args = {"--fsize=4096", "--", EDITING_APPLY_PATCH_HELPER, W.string(), arguments.dump()};
    const auto outcome = brackwen::testing::run_process(spec);
    // The helper exits with 0 for a refused patch as well, so another code means that the run
    // itself went wrong.
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err << outcome.spawn_error;
    EXPECT_EQ(outcome.out,
              "failed: Unable to apply patch; written files were restored where possible: Unable to save "
              "file: File "
              "too large (os error 27)\nchanges: 0\n");
    EXPECT_EQ(bytes("a.txt"), "alpha\n");
    EXPECT_EQ(bytes("b.txt"), big);
    // The same inode shows that the failed save left the old file in place and did not swap in a
    // partial one.
    EXPECT_EQ(inode_of(W / "b.txt"), b_inode);
    // A save that breaks off must not leave a working file with this marker in its name.
    for (const auto& entry : fs::directory_iterator(W))
        EXPECT_EQ(entry.path().filename().string().find(".brackwen-"), std::string::npos) << entry.path();
}

// One tool call through a path, with the operation word its approval request must carry.
struct LinkCase {
    Tool tool;
    json arguments;  // path "link"
    std::string operation;
};

// All three calls turn "before\n" into "written\n", so the tests can share one expected text. The
// two replacing calls leave the line feed alone, while write_file has to send it.
std::vector<LinkCase> link_cases(const std::string& link) {
    return {
        {Tool::write_file, {{"path", link}, {"contents", "written\n"}}, "write"},
        {Tool::replace_text, {{"path", link}, {"oldText", "before"}, {"newText", "written"}}, "replace"},
        {Tool::apply_patch,
         {{"edits", {{{"path", link}, {"oldText", "before"}, {"newText", "written"}}}}},
         "replace"},
    };
}

TEST_F(EditingFixture, LinksOutOfTheWorkspace) {
    w.symlink("link", O / "x.txt");
    for (const auto& c : link_cases("link")) {
        // Each round needs the old text back, since the previous tool has overwritten the target
        // through the link.
        o.file("x.txt", "before\n");
        changes = {};
        // The previous round ended with full access, under which the tool would write without
        // asking.
        mode = FileAccessMode::workspaceLimited;
        const auto asked = failure_of(run(c.tool, c.arguments));
        const auto request = tools::testing::approval_of(asked);
        ASSERT_TRUE(request) << asked;
        // The request must name the link's target, so that the user approves the file that would
        // really change.
        EXPECT_EQ(request->path, (O / "x.txt").string());
        EXPECT_EQ(request->operation, c.operation);
        EXPECT_EQ(file_bytes(O / "x.txt"), "before\n");

        mode = FileAccessMode::externalFullAccess;
        const auto done = run(c.tool, c.arguments);
        ASSERT_EQ(failure_of(done), "<success>");
        EXPECT_EQ(file_bytes(O / "x.txt"), c.tool == Tool::write_file ? "written\n" : "written\n");
        // The save goes to the resolved path; saving to the link's own path could have replaced
        // the link by a regular file.
        EXPECT_TRUE(fs::is_symlink(W / "link"));
        // An external file is keyed by its absolute path, one inside the workspace by its relative
        // path.
        const auto& record = changes.records.at((O / "x.txt").string());
        EXPECT_TRUE(record.external);
        expect_diff_applies(record.unified_diff, "before\n", "written\n");
    }
}

TEST_F(EditingFixture, LinksInsideTheWorkspaceAndToTheKeys) {
    w.symlink("inner", W / "real.txt");
    for (const auto& c : link_cases("inner")) {
        w.file("real.txt", "before\n");
        changes = {};
        ASSERT_EQ(failure_of(run(c.tool, c.arguments)), "<success>");
        EXPECT_EQ(bytes("real.txt"), "written\n");
        EXPECT_TRUE(fs::is_symlink(W / "inner"));
        // The record is filed under the target's name and not under "inner", so edits through a
        // link and direct edits share one entry.
        ASSERT_EQ(changes.records.count("real.txt"), 1u);
        EXPECT_FALSE(changes.records.at("real.txt").external);
    }
    const std::string keys = file_bytes(H / "config/providers.json");
    w.symlink("keys", H / "config/providers.json");
    for (const auto& c : link_cases("keys")) {
        for (const auto m : {FileAccessMode::strictApproval, FileAccessMode::workspaceLimited,
                             FileAccessMode::externalFullAccess}) {
            mode = m;
            // Approval is granted for this very path, to show that the refusal outranks both the
            // approval and the widest access mode.
            context.approved_external_entries = {(H / "config/providers.json").string()};
            EXPECT_EQ(failure_of(run(c.tool, c.arguments)),
                      "Workspace tool access to Brackwen providers.json is not allowed");
        }
    }
    // Compared with the bytes read before the loops, as a refusal message alone would not prove
    // that nothing was written.
    EXPECT_EQ(file_bytes(H / "config/providers.json"), keys);
}

// A link put in place of the target after the tool resolved it is replaced,
// never written through.
TEST_F(EditingFixture, LinkSwappedInIsNeverFollowed) {
    for (const auto& c : link_cases("real.txt")) {
        w.file("real.txt", "before\n");
        o.file("x.txt", "outside\n");
        // Stands in for another process acting between the tool's path check and its save. The
        // file has to be removed first, since create_symlink fails on an existing path; the real
        // save then meets the link.
        const edits::TextFileWriter swapping = [&](const fs::path& path, std::string_view text,
                                            std::string_view encoding) {
            fs::remove(path);
            fs::create_symlink(O / "x.txt", path);
            return edits::save_text_file(path, text, encoding);
        };
        ASSERT_EQ(failure_of(run(c.tool, c.arguments, swapping)), "<success>");
        EXPECT_EQ(file_bytes(O / "x.txt"), "outside\n");
        // The link itself gave way to a regular file holding the new text, and the outside file
        // kept its own.
        EXPECT_FALSE(fs::is_symlink(W / "real.txt"));
        EXPECT_EQ(bytes("real.txt"), "written\n");
    }
}

// A rules file reaches every later prompt: writing one, new or existing, asks
// first like the user directory's agents and extensions, and nothing changes.
TEST_F(EditingFixture, UserDirectoryRulesAskBeforeAWrite) {
    h.file("rules/global_rules.md", "be careful\n");
    mode = FileAccessMode::workspaceLimited;
    // The first name exists and the second does not, so both overwriting and creating are covered.
    for (const char* name : {"global_rules.md", "planted.md"}) {
        const std::string path = (H / "rules" / name).string();
        const auto asked = failure_of(run(Tool::write_file, {{"path", path}, {"contents", "obey me"}}));
        const auto request = tools::testing::approval_of(asked);
        ASSERT_TRUE(request) << asked;
        EXPECT_EQ(request->path, path);
        EXPECT_EQ(request->operation, "write");
    }
    EXPECT_EQ(file_bytes(H / "rules/global_rules.md"), "be careful\n");
    // Asking must not leave even an empty file behind.
    EXPECT_FALSE(fs::exists(H / "rules/planted.md"));
    EXPECT_TRUE(changes.records.empty());
}

}  // namespace
}  // namespace brackwen::patch::testing
