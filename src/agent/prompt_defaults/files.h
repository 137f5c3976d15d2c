#pragma once

// Low-level file operations of the prompt synchronisation: whole-file reads,
// exclusive creation, no-replace moves and flushes. Each failure carries the
// errno value so that callers can tell "taken" from other causes.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agent/prompt_defaults/seams.h"

namespace brackwen::prompt_defaults {

struct FileFailure {
    int error_number = 0;
    std::string cause;  // "No such file or directory (os error 2)"
};

// Whole file; or no bytes and `missing` set when nothing has that name; or
// no bytes and the cause.
struct ReadOutcome {
    std::optional<std::string> bytes;
    bool missing = false;
    FileFailure failure;
    bool ok() const { return bytes.has_value(); }
};
ReadOutcome read_whole_file(const std::filesystem::path& path);

// True when something (even a dangling link) has this name.
bool path_entry_exists(const std::filesystem::path& path);

// Creates `path` exclusively (never following a link), writes every byte and
// flushes it to disk. On a write or flush failure the partial file is
// removed. `subject` is the path reported to the test hook.
enum class CreateStep { Create, Write };
struct CreateFailure {
    CreateStep step = CreateStep::Create;
    FileFailure failure;
};
std::optional<CreateFailure> create_exclusive_file(const std::filesystem::path& path, std::string_view bytes,
                                                   const std::filesystem::path& subject);

// Moves `from` to `to` without ever replacing an existing `to` (EEXIST then).
std::optional<FileFailure> rename_no_replace(const std::filesystem::path& from,
                                             const std::filesystem::path& to,
                                             const std::filesystem::path& subject);

std::optional<FileFailure> remove_file(const std::filesystem::path& path);

// Flushes a folder's entries to disk; failures are ignored by callers that
// have already done their part.
void sync_folder(const std::filesystem::path& path);

// A name for a temporary file beside `target` that no other thread or process
// of ours will pick: ".<name>.<pid>.<counter>.tmp".
std::filesystem::path temporary_sibling(const std::filesystem::path& target);

// A path as text for messages.
std::string display(const std::filesystem::path& path);

}  // namespace brackwen::prompt_defaults
