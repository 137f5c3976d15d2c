// Backup names, exclusive writes, verification and rollback, with the clock
// and the file operations under the test's control.

#include "agent/prompt_defaults/backups.h"

#include <cerrno>

#include "agent/prompt_defaults/seams.h"
#include "fixture.h"

namespace brackwen::prompt_defaults::test {
namespace {

// Only the clock is set. Callers can add further hooks to the returned object before installing
// it.
PromptDefaultsSeams fixed_clock(std::uint64_t ms) {
    PromptDefaultsSeams seams;
    seams.now_ms = [ms] { return ms; };
    return seams;
}

// The recorded digests are 64 letters b, the length of a SHA-256 in hex, and plan.md is not
// listed. With this state in place the tests below expect the synchronisation to back up and
// replace an edited agent.md.
std::string outdated_state() {
    return "{\"schemaVersion\":2,\"packageVersion\":\"0.6.1\",\"appliedDefaults\":{\"agent.md\":\"" +
           std::string(64, 'b') + "\",\"ask.md\":\"" + std::string(64, 'b') + "\"}}";
}

// No temporary file of a write is left in the agents folder.
void expect_no_temporary_files(const fs::path& agents) {
    // The walk is recursive, so the backups folder is covered as well.
    for (const auto& e : fs::recursive_directory_iterator(agents)) {
        EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
    }
}

TEST_F(PromptDefaultsTest, TwoBackupsInOneMillisecondGetNoSuffixThenOne) {
    ScopedPromptDefaultsSeams seams(fixed_clock(1234567));
    // The name holds the first eight hex digits of the content's hash. With equal bytes and a
    // stopped clock both names would be the same, so only the numeric suffix can tell them apart.
    const std::string hash8 = sha256_hex("same bytes\n").substr(0, 8);
    for (const char* expected : {".bak", ".1.bak"}) {
        // Each move takes the file away, so it is written again for the second round.
        put(agents() / "agent.md", "same bytes\n");
        auto moved =
            move_prompt_to_backup(agents(), agents() / "agent.md", "agent.md", "same bytes\n", "bak");
        ASSERT_TRUE(moved.ok()) << moved.message();
        EXPECT_EQ(moved->path, agents() / "backups" / ("agent.md.1234567." + hash8 + expected));
        EXPECT_EQ(moved->bytes, "same bytes\n");
        EXPECT_FALSE(fs::exists(agents() / "agent.md"));
    }
}

TEST_F(PromptDefaultsTest, BackupNameAllocationEndsAfter999) {
    ScopedPromptDefaultsSeams seams(fixed_clock(0));
    // Has to be the hash of the very bytes moved below; otherwise the occupied names would differ
    // from those the move tries.
    const std::string hash = sha256_hex("x");
    fs::create_directories(agents() / "backups");
    // Occupies all 1,000 candidates: suffix 0, which adds nothing to the name, and 1 to 999.
    for (unsigned suffix = 0; suffix <= 999; ++suffix) {
        put(agents() / "backups" / backup_file_name("agent.md", 0, hash, suffix, "bak"), "taken");
    }
    put(agents() / "agent.md", "x");
    auto moved = move_prompt_to_backup(agents(), agents() / "agent.md", "agent.md", "x", "bak");
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.message(), "Unable to allocate a unique agent prompt backup file name");
    // When no name is free the prompt must stay in place with its bytes unchanged.
    EXPECT_EQ(read_bytes(agents() / "agent.md"), "x");
    EXPECT_EQ(backup_file_name("agent.md", 0, hash, 999, "bak"),
              "agent.md.0." + hash.substr(0, 8) + ".999.bak");
}

TEST_F(PromptDefaultsTest, MoveFailureIsReported) {
    PromptDefaultsSeams s;
    // The hook returns the errno an operation shall fail with, or 0 to let it run. EXDEV is 18 on
    // Linux, the number in the expected message.
    s.fail_op = [](PromptFileOp op, const fs::path&) { return op == PromptFileOp::Rename ? EXDEV : 0; };
    ScopedPromptDefaultsSeams seams(s);
    put(agents() / "agent.md", "x");
    auto moved = move_prompt_to_backup(agents(), agents() / "agent.md", "agent.md", "x", "bak");
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.message(),
              "Unable to atomically move prompt into backup: Invalid cross-device link (os error 18)");
    EXPECT_EQ(read_bytes(agents() / "agent.md"), "x");
}

TEST_F(PromptDefaultsTest, StateBackupSkipsATakenNameAndRemovesTheStateAfterVerifying) {
    const std::string bytes = "{broken";
    const std::string hash8 = sha256_hex(bytes).substr(0, 8);
    put(state_path(), bytes);
    // This is the name the backup would get first, with clock 42 and the same hash, so the backup
    // has to move on to suffix 1.
    const auto taken = agents() / "backups" / (".defaults-state.json.42." + hash8 + ".corrupt");
    put(taken, "someone else's backup");
    bool state_present_at_verify = false;
    PromptDefaultsSeams s = fixed_clock(42);
    // Records whether the state file still exists when verification starts. The flag begins as
    // false, so the test also fails if the hook is never called.
    s.before_verify = [&](const fs::path&) { state_present_at_verify = fs::exists(state_path()); };
    ScopedPromptDefaultsSeams seams(s);

    auto backup = backup_prompt_defaults_state(agents(), state_path(), bytes, "corrupt");
    ASSERT_TRUE(backup.ok()) << backup.message();
    EXPECT_EQ(*backup, agents() / "backups" / (".defaults-state.json.42." + hash8 + ".1.corrupt"));
    EXPECT_EQ(read_bytes(*backup), bytes);
    EXPECT_EQ(read_bytes(taken), "someone else's backup");
    EXPECT_TRUE(state_present_at_verify);
    EXPECT_FALSE(fs::exists(state_path()));
}

TEST_F(PromptDefaultsTest, StateBackupThatFailsVerificationIsRemovedAndTheStateKept) {
    const std::string bytes = "{broken";
    put(state_path(), bytes);
    PromptDefaultsSeams s = fixed_clock(7);
    // Overwrites the backup between its writing and its check, so the bytes read back no longer
    // match the expected hash.
    s.before_verify = [](const fs::path& p) { put(p, "changed"); };
    ScopedPromptDefaultsSeams seams(s);
    auto backup = backup_prompt_defaults_state(agents(), state_path(), bytes, "corrupt");
    ASSERT_FALSE(backup.ok());
    EXPECT_EQ(backup.message(), "agent prompt backup hash mismatch after write: expected=" +
                                    sha256_hex(bytes) + " actual=" + sha256_hex("changed"));
    EXPECT_TRUE(list(agents() / "backups").empty());
    // The state may go only once a verified copy exists; here there is none.
    EXPECT_EQ(read_bytes(state_path()), bytes);
}

TEST_F(PromptDefaultsTest, StateBackupWriteFailureRemovesThePartialBackup) {
    const std::string bytes = "{broken";
    put(state_path(), bytes);
    PromptDefaultsSeams s;
    // Failing at the flush rather than at creation means the backup file already exists, so there
    // is something to clean up.
    s.fail_op = [](PromptFileOp op, const fs::path&) { return op == PromptFileOp::Flush ? ENOSPC : 0; };
    ScopedPromptDefaultsSeams seams(s);
    auto backup = backup_prompt_defaults_state(agents(), state_path(), bytes, "corrupt");
    ASSERT_FALSE(backup.ok());
    EXPECT_EQ(backup.message(), "Unable to write agent prompt backup: No space left on device (os error 28)");
    EXPECT_TRUE(list(agents() / "backups").empty());
    EXPECT_EQ(read_bytes(state_path()), bytes);
}

TEST_F(PromptDefaultsTest, RestoreKeepsARecreatedTarget) {
    put(agents() / "agent.md", "old");
    auto moved = move_prompt_to_backup(agents(), agents() / "agent.md", "agent.md", "old", "bak");
    ASSERT_TRUE(moved.ok());
    put(agents() / "agent.md", "recreated");
    auto reason = restore_moved_backup(agents() / "agent.md", moved->path);
    // A returned string is the reason why nothing was restored; an empty optional means success.
    ASSERT_TRUE(reason.has_value());
    EXPECT_EQ(*reason, "Target was recreated after backup; preserving both the new target and backup");
    EXPECT_EQ(read_bytes(agents() / "agent.md"), "recreated");
    EXPECT_EQ(read_bytes(moved->path), "old");
    // Without the recreated file the backup goes back.
    fs::remove(agents() / "agent.md");
    // The refusal above left the backup untouched, so the same path can be used again.
    EXPECT_FALSE(restore_moved_backup(agents() / "agent.md", moved->path).has_value());
    EXPECT_EQ(read_bytes(agents() / "agent.md"), "old");
}

TEST_F(PromptDefaultsTest, WriteNewFileRefusesAnExistingTarget) {
    put(agents() / "agent.md", "mine");
    // No hook is installed: the error comes from the real file system.
    auto written = write_new_prompt_file(agents() / "agent.md", "new", PROMPT_LABEL);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.message(), "Unable to create agent prompt file: File exists (os error 17)");
    EXPECT_EQ(read_bytes(agents() / "agent.md"), "mine");
    expect_no_temporary_files(agents());
    // A bare file name has an empty parent path, which is refused with a message of its own.
    auto no_parent = write_new_prompt_file("agent.md", "x", PROMPT_LABEL);
    EXPECT_EQ(no_parent.message(), "agent prompt file has no parent directory");
}

TEST_F(PromptDefaultsTest, RollbackOfANewFileMovesItAway) {
    ASSERT_TRUE(write_new_prompt_file(agents() / "plan.md", "written", PROMPT_LABEL).ok());
    // A record holds the path, the hash of what the run wrote and the bytes that were there
    // before. std::nullopt says the file did not exist, so rolling back means taking it away.
    PromptWriteRecord record{agents() / "plan.md", sha256_hex("written"), std::nullopt};
    auto rolled = rollback_prompt_target(record);
    ASSERT_TRUE(rolled.ok()) << rolled.message();
    EXPECT_FALSE(fs::exists(agents() / "plan.md"));
    // The written file is not deleted but kept as a "rollback" backup, and its path is logged as a
    // warning.
    auto rollbacks = backups_of_kind(agents(), "rollback");
    ASSERT_EQ(rollbacks.size(), 1u);
    EXPECT_EQ(read_bytes(rollbacks[0]), "written");
    auto warn =
        lines_with("WARN", "Agent prompt rollback safety backup retained path=" + rollbacks[0].string());
    EXPECT_EQ(warn.size(), 1u) << log();
    // A vanished new file needs nothing; a vanished replaced file is refused.
    EXPECT_TRUE(rollback_prompt_target(record).ok());
    // Previous bytes turn the same record into that of a replaced file. Its absence now means
    // someone else removed it, so the old bytes are not written back.
    record.previous_bytes = "before";
    EXPECT_EQ(rollback_prompt_target(record).message(),
              "Target disappeared after synchronization; refusing an unsafe rollback");
}

TEST_F(PromptDefaultsTest, RollbackRefusesAChangedFileButRollsBackTheOthers) {
    // The run replaced agent.md and created ask.md; the user then edited ask.md.
    put(agents() / "agent.md", "previous agent");
    // Repeats the steps of a real replacement: the old file moves into a "bak" backup, then the
    // new text is written under the free name.
    ASSERT_TRUE(
        move_prompt_to_backup(agents(), agents() / "agent.md", "agent.md", "previous agent", "bak").ok());
    ASSERT_TRUE(write_new_prompt_file(agents() / "agent.md", "new agent", PROMPT_LABEL).ok());
    ASSERT_TRUE(write_new_prompt_file(agents() / "ask.md", "new ask", PROMPT_LABEL).ok());
    std::vector<PromptWriteRecord> records = {
        {agents() / "agent.md", sha256_hex("new agent"), std::string("previous agent")},
        {agents() / "ask.md", sha256_hex("new ask"), std::nullopt},
    };
    // The file no longer has the recorded hash, which is how the rollback notices the edit.
    put(agents() / "ask.md", "user edit after the run");

    // The first argument is the error that caused the rollback; failures of single files are
    // appended to it, and the remaining files are still rolled back.
    auto message = rollback_prompt_changes("plan.md: boom", records);
    EXPECT_EQ(message,
              "plan.md: boom; prompt rollback failed: " + (agents() / "ask.md").string() +
                  ": Target changed after synchronization; refusing to overwrite it during rollback");
    EXPECT_EQ(read_bytes(agents() / "ask.md"), "user edit after the run");
    EXPECT_EQ(read_bytes(agents() / "agent.md"), "previous agent");
    auto rollbacks = backups_of_kind(agents(), "rollback");
    ASSERT_EQ(rollbacks.size(), 1u);
    EXPECT_EQ(read_bytes(rollbacks[0]), "new agent");
    // The "bak" copy from the setup stays, although agent.md has its old bytes again.
    EXPECT_EQ(backups_of_kind(agents(), "bak").size(), 1u);
}

TEST_F(PromptDefaultsTest, FailureOnTheSecondFileRollsBackTheFirst) {
    PromptDefaultsSeams s;
    s.fail_op = [](PromptFileOp op, const fs::path& p) {
        // Only ask.md fails, so agent.md, which is handled before it, has already been written and
        // must be undone.
        return op == PromptFileOp::Write && p.filename() == "ask.md" ? EIO : 0;
    };
    ScopedPromptDefaultsSeams seams(s);
    auto result = sync_agent_prompt_defaults(agents());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message,
              "ask.md: Unable to write agent prompt file: Input/output error (os error 5); prompt target "
              "changes were "
              "rolled back");
    EXPECT_FALSE(result.error().use_embedded_defaults);
    EXPECT_FALSE(fs::exists(agents() / "agent.md"));
    EXPECT_FALSE(fs::exists(agents() / "ask.md"));
    EXPECT_FALSE(fs::exists(state_path()));
    auto rollbacks = backups_of_kind(agents(), "rollback");
    // The single rollback copy shows that plan.md had not been written when the run stopped.
    ASSERT_EQ(rollbacks.size(), 1u);
    EXPECT_EQ(read_bytes(rollbacks[0]), builtin("agent.md"));
    expect_no_temporary_files(agents());
}

TEST_F(PromptDefaultsTest, FailureAfterAReplacementRestoresThePreviousBytes) {
    put(state_path(), outdated_state());
    put(agents() / "agent.md", "edited agent\n");
    put(agents() / "ask.md", "edited ask\n");
    PromptDefaultsSeams s;
    s.fail_op = [](PromptFileOp op, const fs::path& p) {
        // Creation fails after the edited ask.md was moved to its backup, so that file has to be
        // moved back before the earlier changes are undone.
        return op == PromptFileOp::Create && p.filename() == "ask.md" ? ENOSPC : 0;
    };
    ScopedPromptDefaultsSeams seams(s);
    auto result = sync_agent_prompt_defaults(agents());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(
        result.error().message,
        "ask.md: Unable to create agent prompt file: No space left on device (os error 28); original prompt "
        "restored; prompt target changes were rolled back");
    EXPECT_EQ(read_bytes(agents() / "agent.md"), "edited agent\n");
    EXPECT_EQ(read_bytes(agents() / "ask.md"), "edited ask\n");
    EXPECT_FALSE(fs::exists(agents() / "plan.md"));
    EXPECT_EQ(read_bytes(state_path()), outdated_state());
    // agent.md's old bytes stay in its "bak" backup, the run's copy in a "rollback" one.
    ASSERT_EQ(backups_of_kind(agents(), "bak").size(), 1u);
    EXPECT_EQ(read_bytes(backups_of_kind(agents(), "bak")[0]), "edited agent\n");
    ASSERT_EQ(backups_of_kind(agents(), "rollback").size(), 1u);
    EXPECT_EQ(read_bytes(backups_of_kind(agents(), "rollback")[0]), builtin("agent.md"));
    expect_no_temporary_files(agents());
}

TEST_F(PromptDefaultsTest, VerificationMismatchCannotBeRolledBack) {
    put(state_path(), outdated_state());
    put(agents() / "agent.md", "edited agent\n");
    const std::string tampered = builtin("agent.md") + "tampered\n";
    PromptDefaultsSeams s;
    // Alters agent.md after it was written and before it is checked. The file then matches neither
    // the packaged hash nor the run's record, so the rollback refuses to touch it.
    s.before_verify = [&](const fs::path& p) {
        if (p.filename() == "agent.md") put(p, tampered);
    };
    ScopedPromptDefaultsSeams seams(s);
    auto result = sync_agent_prompt_defaults(agents());
    ASSERT_FALSE(result.ok());
    auto baks = backups_of_kind(agents(), "bak");
    ASSERT_EQ(baks.size(), 1u);
    EXPECT_EQ(result.error().message,
              "agent.md: agent prompt hash mismatch after write: expected=" + packaged_hash("agent.md") +
                  " actual=" + sha256_hex(tampered) + "; original backup=" + baks[0].string() +
                  "; rollback failed: Target changed after synchronization; refusing to overwrite it during "
                  "rollback"
                  "; prompt target changes were rolled back");
    EXPECT_EQ(read_bytes(agents() / "agent.md"), tampered);
    // As agent.md was left as found, the user's text survives in this backup, whose path the error
    // message gives.
    EXPECT_EQ(read_bytes(baks[0]), "edited agent\n");
    EXPECT_EQ(read_bytes(state_path()), outdated_state());
}

TEST_F(PromptDefaultsTest, StateWriteFailureRollsBackAndLeavesNoTemporaryFile) {
    // The state is a link into a folder that does not exist: it reads as
    // missing, and its replacement cannot be created.
    fs::create_directories(agents());
    fs::create_symlink(home() / "gone" / "state.json", state_path());
    auto result = sync_agent_prompt_defaults(agents());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message,
              "Unable to create temporary agent prompt defaults state file: No such file or directory (os "
              "error 2); "
              "prompt target changes were rolled back");
    for (const auto* n : {"agent.md", "ask.md", "plan.md"})
        EXPECT_FALSE(fs::exists(agents() / n)) << n;
    // Three rollback copies show that the state is written last, after all three prompts.
    EXPECT_EQ(backups_of_kind(agents(), "rollback").size(), 3u);
    // fs::exists would follow the dangling link and report false, so the link itself is tested.
    EXPECT_TRUE(fs::is_symlink(state_path()));
    expect_no_temporary_files(agents());
}

}  // namespace
}  // namespace brackwen::prompt_defaults::test
