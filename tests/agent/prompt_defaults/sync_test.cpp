// Whole runs: first run, kept edits, replaced outdated files, a run with
// nothing to do, and the mode prompt loader.

#include <sys/stat.h>

#include "fixture.h"

namespace brackwen::prompt_defaults::test {
namespace {

// Everything that would reveal a write below the user directory. Two snapshots are equal only if
// the same paths exist with the same inode, size and modification time, and the log has the same
// text.
struct Snapshot {
    struct Entry {
        // Differs when a file was replaced by a new one, even if the contents are identical.
        ino_t inode;
        off_t size;
        long mtime_s;
        // Catches a rewrite within the same second as the first snapshot.
        long mtime_ns;
        bool operator==(const Entry&) const = default;
    };
    // Keyed by full path, so an added or removed entry also makes two snapshots differ.
    std::map<std::string, Entry> entries;
    std::string log;
    bool operator==(const Snapshot&) const = default;
};

// Walks everything below the home folder. lstat() describes a symbolic link itself instead of its
// target.
Snapshot snapshot(const fs::path& home) {
    Snapshot s;
    for (const auto& e : fs::recursive_directory_iterator(home)) {
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        s.entries[e.path().string()] = {st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    }
    s.log = read_bytes(home / "logs" / "debug.log");
    return s;
}

TEST_F(PromptDefaultsTest, FirstRunCreatesAllThreeFilesAndLogsThem) {
    // The locked call returns a failure or nothing, so an empty optional means success.
    ASSERT_FALSE(sync_agent_prompt_defaults_locked().has_value());
    for (const auto* n : {"agent.md", "ask.md", "plan.md"})
        EXPECT_EQ(read_bytes(agents() / n), builtin(n)) << n;
    EXPECT_EQ(read_bytes(state_path()), current_state_text());
    // The complete listing: a backups folder or a leftover temporary file would break it. Names
    // with a leading dot sort before the letters.
    EXPECT_EQ(list(agents()), (std::vector<std::string>{".defaults-state.json", ".defaults-sync.lock",
                                                        "agent.md", "ask.md", "plan.md"}));
    auto info = lines_with("INFO", "Agent prompt defaults synchronized");
    ASSERT_EQ(info.size(), 1u) << log();
    // ends_with also checks that nothing follows "backups=", since a first run has nothing to back
    // up.
    EXPECT_TRUE(
        info[0].ends_with("Agent prompt defaults synchronized updated=agent.md,ask.md,plan.md backups="))
        << info[0];
    EXPECT_EQ(read_bytes(agents() / ".defaults-sync.lock"), "");
}

TEST_F(PromptDefaultsTest, ReportListsWhatChangedInOrder) {
    // The unlocked call returns a report with full paths, whereas the log line of the locked one
    // shows bare file names.
    auto first = sync_agent_prompt_defaults(agents());
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first.report().updated,
              (std::vector<fs::path>{agents() / "agent.md", agents() / "ask.md", agents() / "plan.md"}));
    EXPECT_TRUE(first.report().backups.empty());
    EXPECT_TRUE(first.report().preserved.empty());
}

TEST_F(PromptDefaultsTest, EditOfTheCurrentDefaultIsPreserved) {
    ASSERT_TRUE(sync_agent_prompt_defaults(agents()).ok());
    put(agents() / "plan.md", "# My plan mode\n");
    auto state_before = read_bytes(state_path());
    // The record from the first run equals the packaged hash, so the difference can only come from
    // the user and the file is left alone. It is reported as preserved, not as updated.
    auto result = sync_agent_prompt_defaults(agents());
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result.report().preserved, std::vector<fs::path>{agents() / "plan.md"});
    EXPECT_TRUE(result.report().updated.empty());
    EXPECT_EQ(read_bytes(agents() / "plan.md"), "# My plan mode\n");
    EXPECT_FALSE(fs::exists(agents() / "backups"));
    // Keeping an edit does not touch the record: the state stores the hash of the applied default,
    // not that of the file.
    EXPECT_EQ(read_bytes(state_path()), state_before);
}

TEST_F(PromptDefaultsTest, OlderReleaseStateReplacesAnEditWithABackup) {
    // 0.6.1 applied another agent.md default; the user then edited the file.
    const std::string old_default_hash(64, 'b');
    // Only the agent.md record differs from the packaged hash. The other two match both record and
    // file, so they must appear neither in the log line nor among the backups.
    put(state_path(),
        "{\"schemaVersion\":2,\"packageVersion\":\"0.6.1\",\"appliedDefaults\":{\"agent.md\":\"" +
            old_default_hash + "\",\"ask.md\":\"" + packaged_hash("ask.md") + "\",\"plan.md\":\"" +
            packaged_hash("plan.md") + "\"}}");
    put(agents() / "agent.md", "edited old default\n");
    put(agents() / "ask.md", builtin("ask.md"));
    put(agents() / "plan.md", builtin("plan.md"));

    ASSERT_FALSE(sync_agent_prompt_defaults_locked().has_value());

    EXPECT_EQ(read_bytes(agents() / "agent.md"), builtin("agent.md"));
    auto baks = backups_of_kind(agents(), "bak");
    ASSERT_EQ(baks.size(), 1u);
    EXPECT_EQ(read_bytes(baks[0]), "edited old default\n");
    EXPECT_TRUE(baks[0].filename().string().starts_with("agent.md."));
    // Counts every kind of backup, so the valid older state must not have been backed up either.
    EXPECT_EQ(list(agents() / "backups").size(), 1u);
    EXPECT_EQ(read_bytes(state_path()), current_state_text());
    auto info = lines_with("INFO", "Agent prompt defaults synchronized");
    ASSERT_EQ(info.size(), 1u);
    // The log names the updated file briefly but gives the backup's full path, so the user can
    // find the old text.
    EXPECT_TRUE(info[0].ends_with("synchronized updated=agent.md backups=" + baks[0].string())) << info[0];
}

TEST_F(PromptDefaultsTest, RunWithNothingToDoWritesNothing) {
    ASSERT_FALSE(sync_agent_prompt_defaults_locked().has_value());
    put(agents() / "plan.md", "# kept edit\n");  // a preserved edit is nothing to do as well
    ASSERT_FALSE(sync_agent_prompt_defaults_locked().has_value());
    // Taken only after a run has already seen the edit, so that whatever it might have written is
    // part of the baseline.
    auto before = snapshot(home());
    for (int i = 0; i < 3; ++i)
        ASSERT_FALSE(sync_agent_prompt_defaults_locked().has_value());
    EXPECT_TRUE(snapshot(home()) == before);
    // The one line comes from the first run, which created the files; runs that change nothing log
    // nothing.
    EXPECT_EQ(lines_with("INFO", "Agent prompt defaults synchronized").size(), 1u);
}

TEST_F(PromptDefaultsTest, StartupReturnsTheFailureMessage) {
    // The text has no version or hashes, yet the message is about the schema: a newer schema is
    // refused before the other fields are looked at.
    put(state_path(), "{\"schemaVersion\":7}");
    auto status = sync_agent_prompt_defaults_at_startup();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.message(), "Agent prompt defaults state schema 7 is newer than supported schema 2");
    // With the state gone, the same call succeeds, so the failure was not remembered.
    fs::remove(state_path());
    EXPECT_TRUE(sync_agent_prompt_defaults_at_startup().ok());
}

TEST_F(PromptDefaultsTest, AgentsFolderThatCannotBeCreated) {
    // A plain file where the folder belongs makes creating it fail with EEXIST, before there is
    // any place for a lock file.
    put(agents(), "a file where the agents folder belongs");
    auto failed = sync_agent_prompt_defaults_locked();
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->message, "Unable to create agents directory: File exists (os error 17)");
    EXPECT_FALSE(failed->use_embedded_defaults);
}

TEST_F(PromptDefaultsTest, LoaderReturnsTheFileText) {
    // Nothing has been synchronised yet, so the loader has to do it itself before it can return
    // this text.
    EXPECT_EQ(load_agent_mode_prompt(protocol::AgentMode::Agent), builtin("agent.md"));
    put(agents() / "ask.md", "my ask prompt\n");
    EXPECT_EQ(load_agent_mode_prompt(protocol::AgentMode::Ask), "my ask prompt\n");
    // An empty file is a valid choice by the user and does not bring back the built-in text.
    put(agents() / "plan.md", "");
    EXPECT_EQ(load_agent_mode_prompt(protocol::AgentMode::Plan), "");
    // EF BB BF is the UTF-8 byte order mark, which must not reach the prompt.
    put(agents() / "plan.md", "\xEF\xBB\xBFwith a mark\n");
    EXPECT_EQ(load_agent_mode_prompt(protocol::AgentMode::Plan), "with a mark\n");
    // These bytes are not valid UTF-8, as D0 cannot follow D6 there. They are decoded as GBK, and
    // the loader returns the same two characters in UTF-8.
    put(agents() / "plan.md", "\xD6\xD0\xCE\xC4\n");  // GBK
    EXPECT_EQ(load_agent_mode_prompt(protocol::AgentMode::Plan), "\xE4\xB8\xAD\xE6\x96\x87\n");
    // None of these files, not even the empty or the GBK one, is worth a warning.
    EXPECT_TRUE(lines_with("WARN", "Agent prompt").empty()) << log();
}

TEST_F(PromptDefaultsTest, LoaderUsesBuiltInTextsForANewerRelease) {
    // A state left by a newer version makes synchronisation fail with the flag for embedded
    // defaults, so the loader passes over the readable files on disk.
    put(state_path(), "{\"schemaVersion\":2,\"packageVersion\":\"0.7.0\",\"appliedDefaults\":{}}");
    for (const auto* n : {"agent.md", "ask.md", "plan.md"})
        put(agents() / n, std::string("newer ") + n + "\n");
    EXPECT_EQ(load_agent_mode_prompt(protocol::AgentMode::Agent), builtin("agent.md"));
    EXPECT_EQ(load_agent_mode_prompt(protocol::AgentMode::Plan), builtin("plan.md"));
    EXPECT_EQ(read_bytes(agents() / "agent.md"), "newer agent.md\n");
    // Each of the two loads tries to synchronise again and logs its own warning.
    auto warns = lines_with("WARN", "Unable to synchronize Agent prompt defaults: ");
    ASSERT_EQ(warns.size(), 2u);
    EXPECT_TRUE(
        warns[0].ends_with("Unable to synchronize Agent prompt defaults: Agent prompt defaults were applied "
                           "by newer Brackwen version 0.7.0; current version " +
                           std::string(PACKAGE_VERSION) + " will not replace them"))
        << warns[0];
}

TEST_F(PromptDefaultsTest, LoaderFallsBackWhenTheFileCannotBeRead) {
    // A folder named ask.md breaks two steps in turn: the synchronisation, which is rolled back,
    // and then the loader's own read of the file. Each logs a warning, and the built-in text is
    // returned in the end.
    fs::create_directories(agents() / "ask.md");
    EXPECT_EQ(load_agent_mode_prompt(protocol::AgentMode::Ask), builtin("ask.md"));
    auto sync_warn = lines_with("WARN", "Unable to synchronize Agent prompt defaults: ");
    ASSERT_EQ(sync_warn.size(), 1u) << log();
    EXPECT_TRUE(
        sync_warn[0].ends_with("Unable to synchronize Agent prompt defaults: ask.md: Unable to read existing "
                               "prompt file: Is a directory (os error 21); prompt target changes were "
                               "rolled back"))
        << sync_warn[0];
    auto file_warn = lines_with("WARN", "Agent prompt file unavailable");
    ASSERT_EQ(file_warn.size(), 1u);
    // Only the part up to "error=" is compared; the reason after it is left open.
    EXPECT_NE(file_warn[0].find("Agent prompt file unavailable; using embedded default file=ask.md error="),
              std::string::npos)
        << file_warn[0];
    // agent.md, written before ask.md failed, went to a rollback backup.
    EXPECT_FALSE(fs::exists(agents() / "agent.md"));
    EXPECT_EQ(backups_of_kind(agents(), "rollback").size(), 1u);
}

TEST_F(PromptDefaultsTest, LoaderWithoutAUserDirectoryUsesTheBuiltInText) {
    // With all three variables unset there is no user directory to synchronise or read from, and
    // the loader still returns a usable text for each mode.
    env_.unset("BRACKWEN_HOME").unset("USERPROFILE").unset("HOME");
    EXPECT_EQ(load_agent_mode_prompt(protocol::AgentMode::Plan), builtin("plan.md"));
    EXPECT_EQ(load_agent_mode_prompt(protocol::AgentMode::Agent), builtin("agent.md"));
}

}  // namespace
}  // namespace brackwen::prompt_defaults::test
