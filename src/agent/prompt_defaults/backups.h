#pragma once

// Backups, exclusive writes, verification and rollback of the prompt files.
// None of these operations overwrites an existing file: backups and new files
// are created exclusively, moves never replace a name, and a restore is
// skipped when its target has come back. Callers hold the synchronisation locks.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace brackwen::prompt_defaults {

inline constexpr std::string_view PROMPT_LABEL = "agent prompt";
inline constexpr std::string_view ROLLBACK_LABEL = "agent prompt rollback";
inline constexpr std::string_view BACKUP_LABEL = "agent prompt backup";
inline constexpr std::string_view BACKUPS_FOLDER = "backups";

// One prompt file written by the current run, in the order of writing.
struct PromptWriteRecord {
    std::filesystem::path target;
    std::string written_hash;                   // sha256 hex of the bytes written
    std::optional<std::string> previous_bytes;  // absent when the file was new
};

struct MovedBackup {
    std::filesystem::path path;
    std::string bytes;  // as read back from the backup
};

// The milliseconds clock for backup names (0 before 1970).
std::uint64_t prompt_backup_clock_ms();

// "<file name>.<ms>.<8 hex digits>[.<n>].<kind>", n = 0 meaning no suffix.
std::string backup_file_name(std::string_view file_name, std::uint64_t ms, std::string_view bytes_hash,
                             unsigned suffix, std::string_view kind);

// Moves `target` into `<folder>/backups` (kinds "bak" and "rollback") and reads
// the backup back.
Result<MovedBackup> move_prompt_to_backup(const std::filesystem::path& folder,
                                          const std::filesystem::path& target, std::string_view file_name,
                                          std::string_view current_bytes, std::string_view kind);

// Puts a moved file back; nullopt when restored, else the reason it was not.
std::optional<std::string> restore_moved_backup(const std::filesystem::path& target,
                                                const std::filesystem::path& backup);

// Copies the state file into a backup (kinds "corrupt" and "unsupported"),
// verifies the copy, then removes the state file. Returns the backup path.
Result<std::filesystem::path> backup_prompt_defaults_state(const std::filesystem::path& folder,
                                                           const std::filesystem::path& state_path,
                                                           std::string_view state_bytes,
                                                           std::string_view kind);

// Creates a new file that must not exist yet. The bytes go to a temporary
// name beside it first and are moved into place without replacing anything,
// so readers never see a half-written file.
Status write_new_prompt_file(const std::filesystem::path& path, std::string_view bytes,
                             std::string_view label);

// Reads the file back and compares its hash (ignoring ASCII case).
Status verify_written_file_hash(const std::filesystem::path& path, std::string_view expected_hash,
                                std::string_view label);

// Takes one written file back out of the way (into a "rollback" backup) and
// puts its previous bytes back, refusing when the file is no longer what the
// run wrote.
Status rollback_prompt_target(const PromptWriteRecord& record);

// Rolls back every record, newest first, and returns the final failure message.
std::string rollback_prompt_changes(std::string_view message, const std::vector<PromptWriteRecord>& records);

// ASCII case-insensitive equality of hex hashes.
bool hashes_equal_ignoring_case(std::string_view a, std::string_view b);

}  // namespace brackwen::prompt_defaults
