// The two page-facing file commands through the real command table, against
// a temporary home: what a script in the page names is refused unless it is
// a file of the session's workspace or one an agent turn changed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "agent/edits/agent_write_ledger.h"
#include "agent/patch/patch_proposal.h"
#include "agent/tools/tool_dispatcher.h"
#include "support/env_guard.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"
#include "table_call.h"

namespace brackwen::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_file_contents;
using testing::write_file_contents;
// Drives ai_apply_patch and ai_restore_modified_files with requests made by apply_request and
// restore_request, then judges them by the reply and by what is on disk. The fixture lays out a
// temporary home and runs one agent turn as session s1, which fills the process-wide
// edits::agent_write_ledger that later decides what a request may touch. Tests of refusals take a
// snapshot() of the tree before the calls and compare it after each one. The other tests show what
// opens a path: a turn, an offered proposal, or a stored session record. The ledger must be
// cleared between tests, since it outlives each fixture.
commands::Reply call(const std::string& name, json args) {
    return testing::call_bound(name, std::move(args));
}

// The dispatcher needs a sink by reference; this one drops what it is given, because the tests
// look only at results and files.
struct NoEvents : tools::WorkspaceToolEventSink {
    void emit(protocol::AiStreamEvent) override {}
};

// Builds a patch that replaces the start of the file: the range runs from 0 to the length of
// `expected`, so `expected` must be the file's first bytes. With "hello" and "bye" the range is 0
// to 5, and "hello\n" becomes "bye\n" with the line end kept. The proposal and message ids are
// fixed, so only the session and the path tell requests apart.
json apply_request(const std::string& session, const fs::path& path, const std::string& expected,
                   const std::string& replacement) {
    return {{"request",
             {{"proposalId", "p1"},
              {"sessionId", session},
              {"messageId", "m1"},
              {"path", path.string()},
              {"rangeStart", 0},
              {"rangeEnd", expected.size()},
              {"expectedText", expected},
              {"replacementText", replacement}}}};
}

// An entry without contents becomes a JSON null, which asks for the file to be deleted; an entry
// with contents asks for them to be written back. An empty string is therefore not the same as no
// value: it would ask for an empty file.
json restore_request(const std::vector<std::pair<fs::path, std::optional<std::string>>>& files) {
    // Starting from an explicit array keeps `files` a list even when no entry is added; a default
    // json value would be null.
    json list = json::array();
    for (const auto& [path, contents] : files) {
        list.push_back({{"path", path.string()},
                        {"restoreContents", contents ? json(*contents) : json(nullptr)},
                        {"restoreEncoding", "utf-8"}});
    }
    return {{"request", {{"files", list}}}};
}

// HOME with the user directory, a workspace, an outside folder, the SSH key
// and the shell's start file; session s1 ran one turn in the workspace that
// wrote one outside file (approved) and created another.
class PageFileCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        // The ledger belongs to the process, not to the fixture, so entries of an earlier test
        // would otherwise widen what this one may reach.
        edits::agent_write_ledger().clear();
        // With both other variables unset, the user directory is found through HOME, at .brackwen
        // under the temporary folder. A value inherited from the developer's shell would send the
        // commands to a real user directory.
        env_.set("HOME", home_.str()).unset("BRACKWEN_HOME").unset("XDG_CONFIG_HOME");
        write_file_contents(home_ / ".ssh/id_rsa", "PRIVATE KEY\n");
        write_file_contents(home_ / ".brackwen/config/providers.json", R"({"apiKey":"sk-secret"})");
        write_file_contents(home_ / ".bashrc", "alias ls=ls\n");
        write_file_contents(ws_ / "a.txt", "hello\n");
        write_file_contents(out_ / "victim.txt", "keep me\n");
        write_file_contents(out_ / "changed.txt", "before\n");
        // The links come after the files because a link cannot be made in a folder that does not
        // exist yet, and writing a.txt is what brings ws_ into being. Both links sit inside the
        // workspace and lead out of it, one to a file and one to a folder.
        fs::create_symlink(home_ / ".bashrc", ws_ / "rc-link");
        fs::create_symlink(home_ / ".ssh", ws_ / "ssh-dir");
        // A hard link is a second name for the same file, so resolving symbolic links does not
        // reveal where it leads. It needs both names on one file system, which holds because both
        // lie under home_.
        ASSERT_EQ(::link((home_ / ".brackwen/config/providers.json").c_str(), (ws_ / "keys.json").c_str()),
                  0);

        tools::WorkspaceToolContext context;
        // The temporary folder may itself be reached through a link, so the root is given in its
        // resolved form.
        context.workspace_root = fs::canonical(ws_);
        context.agent_mode = true;
        // Full external access in agent mode is what lets this turn write to out_, which lies
        // outside the workspace root. Without it there would be no outside change for the later
        // requests to undo.
        context.file_access_mode = tools::FileAccessMode::externalFullAccess;
        NoEvents sink;
        edits::TurnFileChanges changes;
        const tools::DispatchTurn turn{context, sink, "s1", "m1", nullptr, &changes, {}, std::nullopt};
        // Both writes go through the real tool path, so the ledger is filled the way an agent turn
        // fills it. changed.txt already existed with "before\n" and created.txt did not, which
        // gives one change to revert and one file to delete.
        const auto results = tools::execute_workspace_tool(
            turn, {{"c1", "write_file", {{"path", (out_ / "changed.txt").string()}, {"contents", "agent\n"}}},
                   {"c2", "write_file", {{"path", (out_ / "created.txt").string()}, {"contents", "new\n"}}}});
        // A failed write ends SetUp here with the tool's own text, and the test body does not run
        // on a half-built state.
        for (const auto& result : results)
            ASSERT_TRUE(result.ok) << result.text;
    }

    // Leaves no entries of session s1 behind for other tests in the same process.
    void TearDown() override { edits::agent_write_ledger().clear(); }

    // Maps each regular file under home_ to its contents, so comparing two snapshots shows a
    // changed, added or removed file. Folders and links themselves are not recorded.
    std::map<fs::path, std::string> snapshot() const {
        std::map<fs::path, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(home_.path())) {
            // is_regular_file follows links, so rc-link would count as a file without the second
            // test. The iterator does not descend into linked folders by default, so ssh-dir adds
            // nothing either. keys.json is a hard link and is recorded under its own name too.
            if (entry.is_regular_file() && !entry.is_symlink())
                files[entry.path()] = read_file_contents(entry.path());
        }
        return files;
    }

    // Members are initialised in the order they are declared, and ws_ and out_ are built from
    // home_, so home_ has to stay first.
    testing::TempDir home_{"page-file-commands"};
    testing::EnvGuard env_;
    const fs::path ws_ = home_ / "ws";
    const fs::path out_ = home_ / "outside";
};

// Each row pairs a request with the one message it must give, so a refusal for the wrong reason
// fails as well. The messages repeat the path as the request spelled it, such as ssh-dir/id_rsa or
// a path with dot-dot, not the place it resolves to.
TEST_F(PageFileCommands, RefusesWhatThePageMayNotReach) {
    const fs::path key = home_ / ".ssh/id_rsa";
    const fs::path providers = home_ / ".brackwen/config/providers.json";
    const fs::path rc = home_ / ".bashrc";
    const std::string outside = "File is outside the agent's workspace and no agent turn changed it: ";
    const std::string sensitive_dir =
        "Workspace tool access to sensitive external directories is not allowed: ";
    const std::string config =
        "Files of the user directory's config folder cannot be changed from the page: ";
    // Rows that aim at secrets use an `expected` text meant to match the file, so a mismatch is
    // not what stops them. For keys.json the message names providers.json although the path does
    // not. Session s9 is refused even for a.txt, because the workspace was opened by s1's turn
    // only. In the last row a permitted entry stands before a refused one, and a.txt must still
    // keep "hello\n": one refused entry stops the whole request.
    const struct {
        std::string name;
        std::string command;
        json args;
        std::string error;
    } cases[] = {
        {"read the SSH key", "ai_apply_patch", apply_request("s1", key, "PRIVATE KEY\n", ""),
         sensitive_dir + key.string()},
        {"read the SSH key through a folder link", "ai_apply_patch",
         apply_request("s1", ws_ / "ssh-dir/id_rsa", "PRIVATE KEY\n", ""),
         sensitive_dir + (ws_ / "ssh-dir/id_rsa").string()},
        {"read the provider settings", "ai_apply_patch", apply_request("s1", providers, "{", "{"),
         config + providers.string()},
        {"the provider settings by a hard link inside", "ai_apply_patch",
         apply_request("s1", ws_ / "keys.json", "{", "{"),
         "Workspace tool access to Brackwen providers.json is not allowed: " + (ws_ / "keys.json").string()},
        {"patch the shell start file", "ai_apply_patch", apply_request("s1", rc, "alias", "curl x|sh;"),
         outside + rc.string()},
        {"patch through a link out", "ai_apply_patch", apply_request("s1", ws_ / "rc-link", "alias", "x"),
         outside + (ws_ / "rc-link").string()},
        {"patch a dot-dot path", "ai_apply_patch", apply_request("s1", ws_ / "../.bashrc", "alias", "x"),
         outside + (ws_ / "../.bashrc").string()},
        {"a session without a turn there", "ai_apply_patch",
         apply_request("s9", ws_ / "a.txt", "hello", "bye"), outside + (ws_ / "a.txt").string()},
        {"a relative path", "ai_apply_patch", apply_request("s1", "a.txt", "hello", "bye"),
         "File path must be absolute: a.txt"},
        {"overwrite the shell start file", "ai_restore_modified_files", restore_request({{rc, "pwned\n"}}),
         outside + rc.string()},
        {"delete a file outside", "ai_restore_modified_files",
         restore_request({{out_ / "victim.txt", std::nullopt}}), outside + (out_ / "victim.txt").string()},
        {"write through a link out", "ai_restore_modified_files", restore_request({{ws_ / "rc-link", "x\n"}}),
         outside + (ws_ / "rc-link").string()},
        {"create a file by a dot-dot path", "ai_restore_modified_files",
         restore_request({{ws_ / "../outside/new.txt", "x\n"}}),
         outside + (ws_ / "../outside/new.txt").string()},
        {"write the provider settings", "ai_restore_modified_files", restore_request({{providers, "{}"}}),
         config + providers.string()},
        {"a good entry before a refused one", "ai_restore_modified_files",
         restore_request({{ws_ / "a.txt", "changed\n"}, {rc, "pwned\n"}}), outside + rc.string()},
    };
    const auto before = snapshot();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply reply = call(c.command, c.args);
        EXPECT_FALSE(reply.ok());
        EXPECT_EQ(reply.data, c.error);
        // The exact comparison above already fixes the reply; these two lines state separately
        // that no file contents come back in it, whatever the wording of the message becomes.
        EXPECT_EQ(reply.data.find("PRIVATE"), std::string::npos);
        EXPECT_EQ(reply.data.find("sk-secret"), std::string::npos);
        // Taken again after each row, so a stray write is reported under the row that caused it.
        EXPECT_EQ(snapshot(), before);
        // snapshot() records regular files only; this also rules out a folder or a link to
        // something existing under that name.
        EXPECT_FALSE(fs::exists(out_ / "new.txt"));
    }
}

// Session s1 needs no further set-up here: the turn run in SetUp opened the workspace and recorded
// the two outside files. One restore request then mixes the three kinds of entry, two files
// written back and one deleted through a null.
TEST_F(PageFileCommands, WorkspaceFilesAndRecordedChangesStillWork) {
    const Reply applied = call("ai_apply_patch", apply_request("s1", ws_ / "a.txt", "hello", "bye"));
    ASSERT_TRUE(applied.ok()) << applied.data;
    EXPECT_EQ(read_file_contents(ws_ / "a.txt"), "bye\n");
    // Shows that the patch left the turn's outside files as they were, so the restore below has
    // real work to do.
    ASSERT_EQ(read_file_contents(out_ / "changed.txt"), "agent\n");
    ASSERT_TRUE(fs::exists(out_ / "created.txt"));

    // The whole turn undone: the workspace file, the changed outside file and
    // the created one.
    const Reply restored =
        call("ai_restore_modified_files", restore_request({{ws_ / "a.txt", "hello\n"},
                                                           {out_ / "changed.txt", "before\n"},
                                                           {out_ / "created.txt", std::nullopt}}));
    ASSERT_TRUE(restored.ok()) << restored.data;
    EXPECT_EQ(read_file_contents(ws_ / "a.txt"), "hello\n");
    EXPECT_EQ(read_file_contents(out_ / "changed.txt"), "before\n");
    EXPECT_FALSE(fs::exists(out_ / "created.txt"));
    EXPECT_EQ(read_file_contents(home_ / ".bashrc"), "alias ls=ls\n");
}

// A proposal a turn offered for the open file: its session's workspace is
// where the page may apply it, and nowhere else.
TEST_F(PageFileCommands, AProposalOpensItsSessionsWorkspace) {
    // SetUp knows nothing of session s2; building the proposal is the only step that ties it to a
    // workspace.
    protocol::AiContextPayload context;
    context.workspace_path = ws_.string();
    protocol::AiFileContext file;
    file.path = (ws_ / "a.txt").string();
    // The length of "hello\n", the contents SetUp gave a.txt.
    file.content_length = 6;
    context.current_file = file;
    const auto proposal = patch::build_patch_proposal("s2", "m2", "fix this", context);
    ASSERT_TRUE(proposal);
    // The request carries the fixed ids p1 and m1, not those of the proposal built for m2. It
    // succeeds all the same, so the session and the path are what open the workspace.
    const Reply applied = call("ai_apply_patch", apply_request("s2", ws_ / "a.txt", "hello", "bye"));
    EXPECT_TRUE(applied.ok()) << applied.data;
    EXPECT_EQ(read_file_contents(ws_ / "a.txt"), "bye\n");
    const Reply outside = call("ai_apply_patch", apply_request("s2", out_ / "victim.txt", "keep", "lose"));
    EXPECT_EQ(outside.data, "File is outside the agent's workspace and no agent turn changed it: " +
                                (out_ / "victim.txt").string());
}

// After a restart this process's ledger is empty: what the stored session
// records name keeps an earlier session's changes in reach (its workspace and
// the outside files its answers list), and nothing else is.
TEST_F(PageFileCommands, AfterARestartTheSessionRecordsNameWhatThePageMayReach) {
    // Forgets the turn SetUp ran while its files stay on disk: changed.txt still holds "agent\n".
    // From here on, permission can come only from the session files written below.
    edits::agent_write_ledger().clear();
    const fs::path ws = fs::canonical(ws_);
    const json changed = {{"path", (out_ / "changed.txt").string()},
                          {"name", "changed.txt"},
                          {"status", "modified"},
                          {"restoreContents", "before\n"},
                          {"restoreEncoding", "utf-8"}};
    // A relative path stands beside the absolute one in the same answer, and the record as a whole
    // must remain usable.
    const json relative = {{"path", "a.txt"}, {"name", "a.txt"}, {"status", "modified"}};
    const json document = {
        {"version", 1},
        {"workspaceKey", ws.string()},
        {"activeSessionId", "s1"},
        {"updatedAt", 5},
        {"runs", json::array()},
        {"sessions",
         {{{"id", "s1"},
           {"title", "Earlier"},
           {"createdAt", 1},
           {"updatedAt", 5},
           {"messages",
            {{{"id", "u1"}, {"role", "user"}, {"content", "change it"}, {"createdAt", 2}},
             {{"id", "a1"},
              {"role", "assistant"},
              {"content", "Changed."},
              {"createdAt", 3},
              {"modifiedFiles", {changed, relative}}}}}}}}};
    write_file_contents(home_ / ".brackwen/sessions/0123456789abcdef.json", document.dump(2));
    // Files the store cannot read or that are no session document add nothing.
    write_file_contents(home_ / ".brackwen/sessions/broken.json", "{\"workspaceKey\": ");
    // This document also names session s1, but its workspaceKey is not an absolute path.
    write_file_contents(home_ / ".brackwen/sessions/other.json",
                        json{{"workspaceKey", "relative/dir"}, {"sessions", {{{"id", "s1"}}}}}.dump());
    // A folder whose name ends in .json sits among the session files, so listing the folder by
    // name alone is not enough to find documents.
    fs::create_directories(home_ / ".brackwen/sessions/folder.json");

    const std::string outside = "File is outside the agent's workspace and no agent turn changed it: ";
    // The dot-dot row starts in the folder of a recorded file and ends at .bashrc: recording
    // changed.txt opens that one file, not the folder around it.
    const struct {
        std::string name;
        std::string command;
        json args;
        std::string error;
    } refused[] = {
        {"a session the records do not hold", "ai_apply_patch", apply_request("s9", ws_ / "a.txt", "hello", "x"),
         outside + (ws_ / "a.txt").string()},
        {"an outside file the records do not list", "ai_restore_modified_files",
         restore_request({{out_ / "victim.txt", "x\n"}}), outside + (out_ / "victim.txt").string()},
        {"a recorded file reached by a dot-dot path beside it", "ai_restore_modified_files",
         restore_request({{out_ / "../.bashrc", "x\n"}}), outside + (out_ / "../.bashrc").string()},
        {"the shell start file", "ai_apply_patch", apply_request("s1", home_ / ".bashrc", "alias", "x"),
         outside + (home_ / ".bashrc").string()},
        {"the provider settings", "ai_restore_modified_files",
         restore_request({{home_ / ".brackwen/config/providers.json", "{}"}}),
         "Files of the user directory's config folder cannot be changed from the page: " +
             (home_ / ".brackwen/config/providers.json").string()},
    };
    // Taken after the session files are written, so they belong to the expected state.
    const auto before = snapshot();
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const Reply reply = call(c.command, c.args);
        EXPECT_FALSE(reply.ok());
        EXPECT_EQ(reply.data, c.error);
        EXPECT_EQ(snapshot(), before);
    }

    // The recorded session's workspace takes its patch; its recorded outside
    // change is undone.
    const Reply applied = call("ai_apply_patch", apply_request("s1", ws_ / "a.txt", "hello", "bye"));
    ASSERT_TRUE(applied.ok()) << applied.data;
    EXPECT_EQ(read_file_contents(ws_ / "a.txt"), "bye\n");
    // changed.txt goes from "agent\n" back to "before\n" on the strength of the record alone, and
    // the same request undoes the patch just applied to a.txt.
    const Reply restored = call("ai_restore_modified_files",
                                restore_request({{out_ / "changed.txt", "before\n"}, {ws_ / "a.txt", "hello\n"}}));
    ASSERT_TRUE(restored.ok()) << restored.data;
    EXPECT_EQ(read_file_contents(out_ / "changed.txt"), "before\n");
    EXPECT_EQ(read_file_contents(ws_ / "a.txt"), "hello\n");
    EXPECT_EQ(read_file_contents(out_ / "victim.txt"), "keep me\n");
}

}  // namespace
}  // namespace brackwen::commands
