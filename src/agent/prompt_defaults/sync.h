#pragma once

// Keeps the mode prompt files in the user's `agents` folder in step with the
// built-in texts without destroying an edit: an unchanged default is
// refreshed, an edited current default is kept, an outdated file is moved to a
// backup before it is replaced, every write is verified, and a run that fails
// half-way rolls back what it wrote. Both programs run it on the same user
// directory, serialised by a process mutex and a lock file.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/prompt_defaults/embedded_prompts.h"
#include "base/result.h"

namespace brackwen::prompt_defaults {

// This program's own semantic version, from the build.
extern const std::string_view PACKAGE_VERSION;

inline constexpr std::string_view PROMPT_DEFAULTS_STATE_FILE = ".defaults-state.json";
inline constexpr std::string_view PROMPT_DEFAULTS_LOCK_FILE = ".defaults-sync.lock";

// The paths a successful run touched, in processing order.
struct PromptDefaultsSyncReport {
    std::vector<std::filesystem::path> updated;    // prompt files created or replaced
    std::vector<std::filesystem::path> backups;    // "bak" backups of replaced files
    std::vector<std::filesystem::path> preserved;  // user edits of the current default kept
};

struct PromptDefaultsSyncError {
    std::string message;
    // Set only when the files on disk belong to another release (newer schema,
    // newer version, same-version conflict): readers then use the built-in texts.
    bool use_embedded_defaults = false;
};

class [[nodiscard]] PromptDefaultsSyncResult {
  public:
    PromptDefaultsSyncResult(PromptDefaultsSyncReport report) : report_(std::move(report)) {}  // NOLINT
    PromptDefaultsSyncResult(PromptDefaultsSyncError error) : error_(std::move(error)) {}      // NOLINT

    bool ok() const { return report_.has_value(); }
    explicit operator bool() const { return ok(); }
    const PromptDefaultsSyncReport& report() const { return *report_; }
    const PromptDefaultsSyncError& error() const { return error_; }

  private:
    std::optional<PromptDefaultsSyncReport> report_;
    PromptDefaultsSyncError error_;
};

// One run over the `agents` folder. Callers must hold both locks.
PromptDefaultsSyncResult sync_agent_prompt_defaults(const std::filesystem::path& agents_folder);

// Takes the process mutex and the lock file of the user's `agents` folder,
// runs the synchronisation, releases both and logs what changed. The report
// is dropped; an empty optional means success.
std::optional<PromptDefaultsSyncError> sync_agent_prompt_defaults_locked();

// For the desktop program's start-up hook: the failure's message, if any.
Status sync_agent_prompt_defaults_at_startup();

// The prompt text of a mode: synchronises first, then reads the mode's file
// from the user's `agents` folder, falling back to the built-in text (with a
// WARN line in the debug log) whenever the file cannot or must not be used.
// Never fails.
std::string load_agent_mode_prompt(protocol::AgentMode mode);

}  // namespace brackwen::prompt_defaults
