/*
 * Moves prompt files aside, writes replacements and undoes a run's writes, keeping the displaced
 * bytes on disk. Rollback walks the write records backwards; for each one it checks the target's
 * hash, moves the file into the backups folder, checks the bytes that really moved, and then
 * writes the previous bytes as a new file. If a later step fails, the moved file is put back
 * unless its name is occupied again. The unusable state file takes another path: it is copied,
 * verified and flushed before the original is removed.
 */
#include "agent/prompt_defaults/backups.h"

#include <chrono>

#include "agent/prompt_defaults/files.h"
#include "agent/prompt_defaults/seams.h"
#include "base/clock.h"
#include "base/debug_log.h"
#include "base/hash.h"
#include "base/user_dir.h"

namespace brackwen::prompt_defaults {
namespace {

// Suffixes 0 to 999 are tried, so one name, time, hash and kind allows 1000 backups before
// allocation fails.
constexpr unsigned MAX_BACKUP_SUFFIX = 999;
constexpr std::string_view ALLOCATION_FAILURE = "Unable to allocate a unique agent prompt backup file name";
constexpr std::string_view RECREATED_REASON =
    "Target was recreated after backup; preserving both the new target and backup";

// Keeps the first failure in front and adds the restore failure only when there was one, so a
// message without the note means the file is back at its target.
std::string with_restore_note(std::string message, const std::optional<std::string>& reason) {
    if (reason) message += "; restore failed: " + *reason;
    return message;
}

}  // namespace

// An installed clock seam wins over the system clock, which lets tests predict backup names.
std::uint64_t prompt_backup_clock_ms() {
    const auto& seams = prompt_defaults_seams();
    if (seams.now_ms) return seams.now_ms();
    return unix_now_ms();
}

// For example, "ask.md", 1700000000000, a hash starting "ab12cd34ef", suffix 2 and kind "bak" give
// "ask.md.1700000000000.ab12cd34.2.bak"; with suffix 0 the ".2" is left out.
std::string backup_file_name(std::string_view file_name, std::uint64_t ms, std::string_view bytes_hash,
                             unsigned suffix, std::string_view kind) {
    std::string name(file_name);
    name += '.';
    name += std::to_string(ms);
    name += '.';
    name += bytes_hash.substr(0, 8);
    if (suffix > 0) {
        name += '.';
        name += std::to_string(suffix);
    }
    name += '.';
    name += kind;
    return name;
}

bool hashes_equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        // Only A to Z are folded, by hand, so the result does not depend on the locale.
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The given bytes serve only to name the backup. The returned bytes are read after the move, so a
// caller can compare them to learn whether the file changed in between.
Result<MovedBackup> move_prompt_to_backup(const std::filesystem::path& folder,
                                          const std::filesystem::path& target, std::string_view file_name,
                                          std::string_view current_bytes, std::string_view kind) {
    auto backups = folder / BACKUPS_FOLDER;
    if (auto made = create_private_directories(backups); !made) {
        return make_error("Unable to create agent prompt backup directory: " + made.message());
    }
    // Time and hash are taken once, so the attempts below differ only in their suffix.
    const std::uint64_t ms = prompt_backup_clock_ms();
    const std::string hash = sha256_hex(current_bytes);
    std::optional<std::filesystem::path> moved_to;
    for (unsigned suffix = 0; suffix <= MAX_BACKUP_SUFFIX && !moved_to; ++suffix) {
        auto candidate = backups / backup_file_name(file_name, ms, hash, suffix, kind);
        if (path_entry_exists(candidate)) continue;
        // The no-replace move turns a name taken meanwhile into EEXIST
        // instead of silently overwriting someone else's backup.
        auto f = rename_no_replace(target, candidate, candidate);
        if (!f) {
            moved_to = candidate;
        } else if (f->error_number != EEXIST && !path_entry_exists(candidate)) {
            // EEXIST, or another error while the candidate name exists, leads to the next suffix.
            // Any other error ends the search, since a different name would not cure it.
            return make_error("Unable to atomically move prompt into backup: " + f->cause);
        }
    }
    if (!moved_to) return make_error(std::string(ALLOCATION_FAILURE));
    // The move changed the entries of two folders, so both are flushed.
    sync_folder(backups);
    sync_folder(target.parent_path());

    auto read = read_whole_file(*moved_to);
    if (!read.ok()) {
        // A backup that cannot be read back is not accepted as one, so the file returns to its old
        // name before the failure is reported.
        auto reason = restore_moved_backup(target, *moved_to);
        return make_error(
            with_restore_note("Prompt was moved to backup " + display(*moved_to) +
                                  ", but the backup could not be verified: " + read.failure.cause,
                              reason));
    }
    return MovedBackup{*moved_to, std::move(*read.bytes)};
}

std::optional<std::string> restore_moved_backup(const std::filesystem::path& target,
                                                const std::filesystem::path& backup) {
    // This check catches a target that is already back; the no-replace move below catches one that
    // appears after the check. Both give the same reason and leave the backup where it is.
    if (path_entry_exists(target)) return std::string(RECREATED_REASON);
    if (auto f = rename_no_replace(backup, target, target)) {
        if (f->error_number == EEXIST) return std::string(RECREATED_REASON);
        return "Unable to restore moved backup: " + f->cause;
    }
    sync_folder(target.parent_path());
    return std::nullopt;
}

// Unlike the prompt move, this writes the caller's bytes to a new file, so the state file stays in
// place until the copy has been verified.
Result<std::filesystem::path> backup_prompt_defaults_state(const std::filesystem::path& folder,
                                                           const std::filesystem::path& state_path,
                                                           std::string_view state_bytes,
                                                           std::string_view kind) {
    auto backups = folder / BACKUPS_FOLDER;
    if (auto made = create_private_directories(backups); !made) {
        return make_error("Unable to create agent prompt backup directory: " + made.message());
    }
    const std::uint64_t ms = prompt_backup_clock_ms();
    const std::string hash = sha256_hex(state_bytes);
    const std::string file_name = state_path.filename().string();
    std::optional<std::filesystem::path> made;
    for (unsigned suffix = 0; suffix <= MAX_BACKUP_SUFFIX && !made; ++suffix) {
        auto candidate = backups / backup_file_name(file_name, ms, hash, suffix, kind);
        if (auto f = create_exclusive_file(candidate, state_bytes, candidate)) {
            if (f->step == CreateStep::Create) {
                // Only a taken name moves on to the next suffix; other create failures and all
                // write failures end the attempt with the state file untouched.
                if (f->failure.error_number == EEXIST) continue;
                return make_error("Unable to create agent prompt backup: " + f->failure.cause);
            }
            return make_error("Unable to write agent prompt backup: " + f->failure.cause);
        }
        if (auto verified = verify_written_file_hash(candidate, hash, BACKUP_LABEL); !verified) {
            // A copy that fails verification is deleted so that it cannot be mistaken for a good
            // backup.
            remove_file(candidate);
            return verified.error();
        }
        made = candidate;
    }
    if (!made) return make_error(std::string(ALLOCATION_FAILURE));
    // Flushing the backup's folder entry comes before the removal; in the other order a crash
    // could lose both the state file and its copy.
    sync_folder(backups);
    if (auto f = remove_file(state_path)) {
        return make_error("Agent prompt defaults state backup was created at " + display(*made) +
                          ", but the invalid state could not be removed: " + f->cause);
    }
    sync_folder(state_path.parent_path());
    return *made;
}

Status write_new_prompt_file(const std::filesystem::path& path, std::string_view bytes,
                             std::string_view label) {
    const std::string l(label);
    if (!path.has_parent_path() || !path.has_filename())
        return make_error(l + " file has no parent directory");
    auto parent = path.parent_path();
    if (auto made = create_private_directories(parent); !made) {
        return make_error("Unable to create " + l + " directory: " + made.message());
    }
    // The temporary file sits in the target's own folder, so the final rename stays within one
    // directory.
    auto temp = temporary_sibling(path);
    // The final path is passed as the subject, so the test hook sees the target's name and not the
    // temporary one.
    if (auto f = create_exclusive_file(temp, bytes, path)) {
        if (f->step == CreateStep::Create)
            return make_error("Unable to create " + l + " file: " + f->failure.cause);
        return make_error("Unable to write " + l + " file: " + f->failure.cause);
    }
    // If the target name has been taken by now, the rename fails, the temporary file is removed
    // and the existing file keeps its contents.
    if (auto f = rename_no_replace(temp, path, path)) {
        remove_file(temp);
        return make_error("Unable to create " + l + " file: " + f->cause);
    }
    sync_folder(parent);
    return ok_status();
}

// The hook runs before the read, so a change made by a test is seen by the hash comparison.
Status verify_written_file_hash(const std::filesystem::path& path, std::string_view expected_hash,
                                std::string_view label) {
    const auto& seams = prompt_defaults_seams();
    if (seams.before_verify) seams.before_verify(path);
    auto read = read_whole_file(path);
    if (!read.ok()) return make_error("Unable to verify " + std::string(label) + ": " + read.failure.cause);
    std::string actual = sha256_hex(*read.bytes);
    if (!hashes_equal_ignoring_case(actual, expected_hash)) {
        return make_error(std::string(label) + " hash mismatch after write: expected=" +
                          std::string(expected_hash) + " actual=" + actual);
    }
    return ok_status();
}

// Compares the hash twice, before and after the move. Without a previous version the rollback ends
// once the written file is in the backup folder.
Status rollback_prompt_target(const PromptWriteRecord& record) {
    auto read = read_whole_file(record.target);
    if (!read.ok()) {
        if (read.missing) {
            // A missing target is already the wanted result if the run had created it. If it
            // replaced older bytes, someone else removed it and the rollback refuses.
            if (!record.previous_bytes) return ok_status();
            return make_error("Target disappeared after synchronization; refusing an unsafe rollback");
        }
        return make_error("Unable to inspect target before rollback: " + read.failure.cause);
    }
    if (sha256_hex(*read.bytes) != record.written_hash) {
        return make_error("Target changed after synchronization; refusing to overwrite it during rollback");
    }
    if (!record.target.has_parent_path()) {
        return make_error("Agent prompt rollback target has no parent directory");
    }
    std::string file_name = record.target.filename().string();
    // The name becomes part of the backup's name, so one that does not survive conversion to
    // display text unchanged is refused.
    if (file_name.empty() || display(record.target.filename()) != file_name) {
        return make_error("Agent prompt rollback target has no valid file name");
    }
    auto moved =
        move_prompt_to_backup(record.target.parent_path(), record.target, file_name, *read.bytes, "rollback");
    if (!moved) return moved.error();
    // The file could change between the first read and the move. After the move the bytes are
    // checked again, and a foreign version goes back to the target.
    if (sha256_hex(moved->bytes) != record.written_hash) {
        auto reason = restore_moved_backup(record.target, moved->path);
        return make_error(with_restore_note(
            "Target changed while rollback was starting; preserved the latest bytes", reason));
    }
    if (record.previous_bytes) {
        if (auto written = write_new_prompt_file(record.target, *record.previous_bytes, ROLLBACK_LABEL);
            !written) {
            // With the old bytes not written, the run's own version is put back so that the target
            // does not stay missing.
            auto reason = restore_moved_backup(record.target, moved->path);
            return make_error(with_restore_note(written.message(), reason));
        }
    }
    write_debug_log("WARN", "Agent prompt rollback safety backup retained path=" + display(moved->path));
    return ok_status();
}

std::string rollback_prompt_changes(std::string_view message, const std::vector<PromptWriteRecord>& records) {
    std::vector<std::string> failures;
    // Newest first matters when one target has two records: the later write must be undone before
    // the earlier record's hash can match. A failure is collected and the remaining records are
    // still tried.
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        if (auto rolled = rollback_prompt_target(*it); !rolled) {
            failures.push_back(display(it->target) + ": " + rolled.message());
        }
    }
    std::string out(message);
    if (failures.empty()) return out + "; prompt target changes were rolled back";
    out += "; prompt rollback failed: ";
    for (std::size_t i = 0; i < failures.size(); ++i) {
        if (i) out += "; ";
        out += failures[i];
    }
    return out;
}

}  // namespace brackwen::prompt_defaults
