/*
 * Brings the prompt files of a folder up to the texts built into the program, and records in a
 * state file which text was last applied to each. The locked entry point takes the process mutex,
 * then the lock file, and then starts the run proper. A run loads the state, refuses a conflicting
 * build of the same version, handles the files in turn and writes the state last. Each file
 * written leaves a record, and a later failure hands these records to the rollback. Loading a
 * mode's prompt runs all this first, then reads the file or falls back to the built-in text.
 */
#include "agent/prompt_defaults/sync.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <exception>
#include <mutex>
#include <thread>

#include "agent/prompt_defaults/backups.h"
#include "agent/prompt_defaults/files.h"
#include "agent/prompt_defaults/seams.h"
#include "agent/prompt_defaults/state.h"
#include "base/atomic_file.h"
#include "base/debug_log.h"
#include "base/encoding/text_encoding.h"
#include "base/hash.h"
#include "base/os_error.h"
#include "base/semver.h"
#include "base/unique_fd.h"
#include "base/user_dir.h"

#ifndef BRACKWEN_PACKAGE_VERSION
#error "BRACKWEN_PACKAGE_VERSION must come from the build"
#endif

namespace brackwen::prompt_defaults {

const std::string_view PACKAGE_VERSION = BRACKWEN_PACKAGE_VERSION;

namespace {

using namespace prompt_defaults;
namespace fs = std::filesystem;

constexpr std::string_view STATE_LABEL = "agent prompt defaults state";
// With the sleep below, 100 attempts of 50 ms each wait about 5 seconds before a run gives up.
constexpr int LOCK_ATTEMPTS = 100;
constexpr std::chrono::milliseconds LOCK_RETRY_SLEEP{50};

// Runs inside one process are serialised here; the lock file serialises processes.
std::mutex PROMPT_DEFAULTS_SYNC_LOCK;
// Set when a run ended by an exception while holding the mutex; later runs refuse.
bool sync_lock_poisoned = false;

// Taken when the program was built, so no run hashes its own texts.
const std::array<std::string, 3>& packaged_hashes() {
    // Filled once, on first use. Slot i belongs to entry i of the embedded table, and callers
    // index both with the same i, so the table must not outgrow the three slots.
    static const std::array<std::string, 3> hashes = [] {
        std::array<std::string, 3> out;
        for (std::size_t i = 0; i < EMBEDDED_PROMPT_DEFAULTS.size(); ++i) {
            out[i] = std::string(EMBEDDED_PROMPT_DEFAULTS[i].sha256);
        }
        return out;
    }();
    return hashes;
}

const SemVer& current_version() {
    static const SemVer version = [] {
        auto parsed = parse_semver(PACKAGE_VERSION);
        // A build version that does not parse becomes a default SemVer instead of an error, and
        // the comparisons then run against that.
        return parsed ? *parsed : SemVer{};
    }();
    return version;
}

// With the flag left false, a prompt reader still tries the file on disk after the failure; true
// makes it use the built-in text at once.
PromptDefaultsSyncError fail(std::string message, bool use_embedded = false) {
    return PromptDefaultsSyncError{std::move(message), use_embedded};
}

// Loads `.defaults-state.json`, moving an invalid or outdated one to a backup.
// On success `state` holds what to start from.
std::optional<PromptDefaultsSyncError> load_state(const fs::path& folder, const fs::path& state_path,
                                                  AgentPromptDefaultsState& state) {
    // Set first, so that a missing file and a backed-up one both leave the caller with the
    // defaults. Only a valid file replaces them.
    state = default_prompt_defaults_state();
    auto read = read_whole_file(state_path);
    if (!read.ok()) {
        if (read.missing) return std::nullopt;
        return fail("Unable to read agent prompt defaults state: " + read.failure.cause);
    }
    auto inspection = inspect_prompt_defaults_state(*read.bytes, current_version());
    // Passed to the backup call below; an older schema is the one case that changes it.
    const char* kind = "corrupt";
    std::string warn_head;
    std::string warn_tail;
    switch (inspection.verdict) {
        case StateVerdict::Valid:
            state = std::move(inspection.state);
            return std::nullopt;
        // Both "newer" cases return before the backup step, so the file stays where it is for the
        // release that wrote it. With schema 2 supported, a file of schema 3 ends here.
        case StateVerdict::NewerSchema:
            return fail("Agent prompt defaults state schema " + inspection.detail +
                            " is newer than supported schema " + std::to_string(SUPPORTED_STATE_SCHEMA),
                        true);
        case StateVerdict::NewerVersion:
            return fail("Agent prompt defaults were applied by newer Brackwen version " + inspection.detail +
                            "; current version " + std::string(PACKAGE_VERSION) + " will not replace them",
                        true);
        case StateVerdict::NotJson:
        case StateVerdict::BadShape:
            warn_head = "Invalid Agent prompt defaults state backed up path=";
            warn_tail = " error=" + inspection.detail;
            break;
        case StateVerdict::BadSchema:
            warn_head = "Invalid Agent prompt defaults schema backed up path=";
            break;
        case StateVerdict::OlderSchema:
            kind = "unsupported";
            warn_head = "Unsupported Agent prompt defaults state backed up path=";
            warn_tail = " schema=" + inspection.detail;
            break;
        case StateVerdict::BadHashes:
            warn_head = "Invalid Agent prompt defaults hashes backed up path=";
            break;
        case StateVerdict::BadVersion:
            warn_head = "Invalid Agent prompt defaults package version backed up path=";
            warn_tail = " error=" + inspection.detail;
            break;
    }
    // The backup must succeed before the run goes on with the default state, because the state
    // written at the end takes this path and would replace the old contents.
    auto backup = backup_prompt_defaults_state(folder, state_path, *read.bytes, kind);
    if (!backup) return fail(backup.message());
    write_debug_log("WARN", warn_head + display(*backup) + warn_tail);
    return std::nullopt;
}

// A state of this very release must agree with this binary's defaults;
// another build of the same version with other texts is left alone.
std::optional<PromptDefaultsSyncError> check_same_version(const fs::path& folder,
                                                          const AgentPromptDefaultsState& state) {
    // Only an equal version is examined. A state from an older release passes here, and its files
    // are then brought up to date one by one.
    auto stored = parse_semver(state.package_version);
    if (!stored || compare_semver(*stored, current_version()) != 0) return std::nullopt;
    for (std::size_t i = 0; i < EMBEDDED_PROMPT_DEFAULTS.size(); ++i) {
        const std::string name(EMBEDDED_PROMPT_DEFAULTS[i].file_name);
        const std::string& packaged = packaged_hashes()[i];
        bool agrees = true;
        // A recorded hash decides alone and the file is not read, so a prompt the user has edited
        // does not count as a conflict.
        if (auto entry = state.applied_defaults.find(name); entry != state.applied_defaults.end()) {
            agrees = hashes_equal_ignoring_case(entry->second, packaged);
        } else {
            auto target = folder / name;
            auto read = read_whole_file(target);
            // Without a record the file itself must hold the built-in text. A missing file agrees
            // too, since the run will create it.
            if (read.ok()) {
                agrees = *read.bytes == EMBEDDED_PROMPT_DEFAULTS[i].content;
            } else if (!read.missing) {
                return fail("Unable to inspect same-version Agent prompt file " + display(target) + ": " +
                            read.failure.cause);
            }
        }
        if (!agrees) {
            return fail(
                "Agent prompt defaults conflict for Brackwen version " + std::string(PACKAGE_VERSION) +
                    " file=" + name +
                    ": the recorded packaged hash differs from this binary; refusing an ambiguous same-version replacement",
                true);
        }
    }
    return std::nullopt;
}

// Brings one prompt file up to its default. Returns the file failure, if any.
std::optional<std::string> sync_one_file(const fs::path& folder, std::string_view name,
                                         std::string_view content, const std::string& packaged,
                                         const std::string* recorded, PromptDefaultsSyncReport& report,
                                         std::vector<PromptWriteRecord>& records) {
    const fs::path target = folder / name;
    auto read = read_whole_file(target);
    // Any read error but a missing file stops here, before anything is moved or written.
    if (!read.ok() && !read.missing) return "Unable to read existing prompt file: " + read.failure.cause;
    if (read.missing) {
        if (auto written = write_new_prompt_file(target, content, PROMPT_LABEL); !written)
            return written.message();
        report.updated.push_back(target);
        // The empty third field says there were no former bytes, unlike the record of a replaced
        // file further down.
        records.push_back(PromptWriteRecord{target, packaged, std::nullopt});
        return std::nullopt;
    }
    // The same bytes have the packaged hash; comparing them spares hashing
    // the file on every run.
    if (*read.bytes == content) return std::nullopt;
    // Reached only when the file differs from the built-in text. If the record equals the packaged
    // hash, the default has not changed since it was applied, so the difference is an edit. With
    // record A and packaged hash B, or with no record, the file goes to a backup and is replaced,
    // even if the user had edited it.
    if (recorded && hashes_equal_ignoring_case(*recorded, packaged)) {
        // The user edited the current default: theirs stays.
        report.preserved.push_back(target);
        return std::nullopt;
    }
    // The move frees the name for the new file. From here on, every failure has to try to bring
    // the original back.
    auto moved = move_prompt_to_backup(folder, target, name, *read.bytes, "bak");
    if (!moved) return moved.message();
    const std::string backup_note = "; original backup=" + display(moved->path);
    if (auto written = write_new_prompt_file(target, content, PROMPT_LABEL); !written) {
        // An empty reason means the original is back in place. Otherwise the message names the
        // backup, so that the user can find the text.
        auto reason = restore_moved_backup(target, moved->path);
        if (!reason) return written.message() + "; original prompt restored";
        return written.message() + backup_note + "; restore skipped or failed: " + *reason;
    }
    // Built before the check, because undoing a failed check needs it, but added to the list only
    // after the check passes. A file that fails is thus undone here, and the caller's rollback
    // covers only the files before it.
    PromptWriteRecord record{target, packaged, moved->bytes};
    if (auto verified = verify_written_file_hash(target, packaged, PROMPT_LABEL); !verified) {
        auto rolled = rollback_prompt_target(record);
        if (rolled) return verified.message() + backup_note + "; original prompt restored";
        return verified.message() + backup_note + "; rollback failed: " + rolled.message();
    }
    report.updated.push_back(target);
    report.backups.push_back(moved->path);
    records.push_back(std::move(record));
    return std::nullopt;
}

// Replaces the state through a temporary file, so that a crash leaves the
// old or the new state and never half of one.
Status write_state_file(const fs::path& state_path, std::string_view bytes) {
    const std::string label(STATE_LABEL);
    if (!state_path.has_parent_path()) return make_error(label + " file has no parent directory");
    if (auto made = create_private_directories(state_path.parent_path()); !made) {
        return make_error("Unable to create " + label + " directory: " + made.message());
    }
    WriteFailure failure;
    auto written = write_file_atomically(state_path, bytes, AtomicWriteOptions{}, &failure);
    if (written) return ok_status();
    // The failing step picks the wording, so the message tells whether the temporary file or the
    // replacement of the real one failed.
    switch (failure.step) {
        case WriteStep::create_temp:
            return make_error("Unable to create temporary " + label + " file: " + written.message());
        case WriteStep::write:
        case WriteStep::sync:
            return make_error("Unable to write temporary " + label + " file: " + written.message());
        default:
            return make_error("Unable to replace " + label + " file: " + written.message());
    }
}

// Closes the lock file (and so releases its lock) on every path out.
class LockFile {
  public:
    std::optional<PromptDefaultsSyncError> acquire(const fs::path& path) {
        std::string last_error;
        for (int attempt = 0; attempt < LOCK_ATTEMPTS; ++attempt) {
            // Opened afresh on each attempt and created if absent. O_CLOEXEC keeps a program
            // started meanwhile from inheriting the descriptor, which would hold the lock beyond
            // this run.
            int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0)
                return fail("Unable to open Agent prompt synchronization lock: " + os_error_text(errno));
            // LOCK_NB makes the call return at once when another holder has the lock, so the loop
            // bounds the wait.
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                fd_ = UniqueFd(fd);
                return std::nullopt;
            }
            // Saved first, since close may overwrite errno.
            int e = errno;
            ::close(fd);
            // A held lock and an interrupted call are worth another attempt; other errors would
            // not pass by waiting.
            if (e != EWOULDBLOCK && e != EINTR) {
                return fail("Unable to open Agent prompt synchronization lock: " + os_error_text(e));
            }
            // Interruptions are not remembered, so a run that met nothing else reports an unknown
            // lock error.
            if (e == EWOULDBLOCK) last_error = os_error_text(e);
            const auto& seams = prompt_defaults_seams();
            // A sleep set in the seams replaces the real one, so the retries can run without
            // waiting.
            if (seams.sleep) {
                seams.sleep(LOCK_RETRY_SLEEP);
            } else {
                std::this_thread::sleep_for(LOCK_RETRY_SLEEP);
            }
        }
        return fail("Timed out waiting for Agent prompt synchronization lock: " +
                    (last_error.empty() ? std::string("unknown lock error") : last_error));
    }

  private:
    UniqueFd fd_;
};

std::optional<PromptDefaultsSyncError> run_locked() {
    auto user_dir = resolve_user_directory();
    if (!user_dir) return fail(user_dir.message());
    const fs::path folder = user_paths::agents_dir(*user_dir);
    // The folder has to exist before the lock file can be created inside it.
    if (auto made = create_private_directories(folder); !made) {
        return fail("Unable to create agents directory: " + made.message());
    }
    // Lives until this function returns, so the synchronisation and the log line below both happen
    // under the lock.
    LockFile lock;
    if (auto failed = lock.acquire(folder / PROMPT_DEFAULTS_LOCK_FILE)) return failed;
    auto result = sync_agent_prompt_defaults(folder);
    if (!result) return result.error();
    const auto& report = result.report();
    // Preserved files do not count, so a run that only kept edits logs nothing.
    if (report.updated.empty() && report.backups.empty()) return std::nullopt;
    std::string line = "Agent prompt defaults synchronized updated=";
    bool first = true;
    for (const auto& path : report.updated) {
        std::string name = path.filename().string();
        if (display(path.filename()) != name) continue;  // names that are not valid UTF-8 are left out
        if (!first) line += ',';
        line += name;
        first = false;
    }
    line += " backups=";
    for (std::size_t i = 0; i < report.backups.size(); ++i) {
        if (i) line += ',';
        line += display(report.backups[i]);
    }
    write_debug_log("INFO", line);
    return std::nullopt;
}

}  // namespace

PromptDefaultsSyncResult sync_agent_prompt_defaults(const fs::path& folder) {
    // Repeated here because this function can also be called directly with a folder of the
    // caller's choice.
    if (auto made = create_private_directories(folder); !made) {
        return fail("Unable to create agents directory: " + made.message());
    }
    const fs::path state_path = folder / PROMPT_DEFAULTS_STATE_FILE;
    AgentPromptDefaultsState state = default_prompt_defaults_state();
    if (auto failed = load_state(folder, state_path, state)) return *failed;
    // Kept to tell at the end whether the state file needs writing at all.
    const AgentPromptDefaultsState loaded = state;
    if (auto failed = check_same_version(folder, state)) return *failed;

    PromptDefaultsSyncReport report;
    std::vector<PromptWriteRecord> records;
    for (std::size_t i = 0; i < EMBEDDED_PROMPT_DEFAULTS.size(); ++i) {
        const auto& builtin = EMBEDDED_PROMPT_DEFAULTS[i];
        const std::string name(builtin.file_name);
        const std::string& packaged = packaged_hashes()[i];
        auto entry = state.applied_defaults.find(name);
        // Points into the map, so it must be used before the entry is assigned below.
        const std::string* recorded = entry == state.applied_defaults.end() ? nullptr : &entry->second;
        if (auto failure =
                sync_one_file(folder, name, builtin.content, packaged, recorded, report, records)) {
            // The state file has not been touched yet, so after the rollback it still describes
            // the files on disk.
            return fail(rollback_prompt_changes(name + ": " + *failure, records));
        }
        // Also set for a file that already held the built-in text without a record, which is
        // tracked from now on. Names outside the embedded table keep their entries.
        state.applied_defaults[name] = packaged;
    }

    state.schema_version = SUPPORTED_STATE_SCHEMA;
    state.package_version = std::string(PACKAGE_VERSION);
    // When nothing changed, the run ends without writing to the state file.
    if (state != loaded) {
        auto bytes = serialize_prompt_defaults_state(state);
        if (!bytes) {
            return fail(rollback_prompt_changes(
                "Unable to serialize agent prompt defaults state: " + bytes.message(), records));
        }
        // The state goes last. If the process dies before this write, the next run finds the new
        // texts in place, leaves them alone and only records them.
        if (auto written = write_state_file(state_path, *bytes); !written) {
            return fail(rollback_prompt_changes(written.message(), records));
        }
    }
    return report;
}

std::optional<PromptDefaultsSyncError> sync_agent_prompt_defaults_locked() {
    std::lock_guard<std::mutex> guard(PROMPT_DEFAULTS_SYNC_LOCK);
    // Read and set only under the mutex, so a plain bool is enough. Nothing clears it, so refusals
    // last until the process ends.
    if (sync_lock_poisoned) return fail("Agent prompt synchronization lock is poisoned");
    try {
        return run_locked();
    } catch (const std::exception& e) {
        // Only an exception gets here; an ordinary failure is returned as an error and leaves
        // later runs free to try again.
        sync_lock_poisoned = true;
        return fail(std::string("Agent prompt synchronization failed: ") + e.what());
    } catch (...) {
        sync_lock_poisoned = true;
        return fail("Agent prompt synchronization failed");
    }
}

Status sync_agent_prompt_defaults_at_startup() {
    if (auto failed = sync_agent_prompt_defaults_locked()) return make_error(failed->message);
    return ok_status();
}

std::string load_agent_mode_prompt(protocol::AgentMode mode) {
    const std::string file_name(agent_mode_prompt_file_name(mode));
    const std::string builtin(embedded_agent_mode_prompt(mode));
    if (auto failed = sync_agent_prompt_defaults_locked()) {
        write_debug_log("WARN", "Unable to synchronize Agent prompt defaults: " + failed->message);
        // Other failures, such as a lock timeout, fall through, and the file on disk is still
        // tried.
        if (failed->use_embedded_defaults) return builtin;
    }
    auto user_dir = resolve_user_directory();
    if (!user_dir) {
        write_debug_log("WARN", "Agent prompt directory unavailable; using embedded default file=" +
                                    file_name + " error=" + user_dir.message());
        return builtin;
    }
    auto text = text::read_text_file(user_paths::agents_dir(*user_dir) / file_name);
    if (!text) {
        write_debug_log("WARN", "Agent prompt file unavailable; using embedded default file=" + file_name +
                                    " error=" + text.message());
        return builtin;
    }
    return std::move(text->text);
}

}  // namespace brackwen::prompt_defaults
