#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/session_store/session_document.h"
#include "agent/session_store/session_keys.h"

namespace brackwen::session_store {

// The one process-wide lock of the store. Every session command holds it
// from before it normalises the key until its reply or failure is complete;
// RAII releases it when a command throws, leaving the file as it was.
std::unique_lock<std::mutex> lock_session_store();

// A whole file as UTF-8 text; nothing when it does not exist.
Result<std::optional<std::string>> read_optional_session_file(const std::filesystem::path& path);

// What one key form of a workspace holds, with its session file's path.
struct SessionSource {
    std::optional<std::string> text;
    std::filesystem::path path;
};

Result<SessionSource> read_session_source(const SessionPaths& paths, std::string_view key);

// Rebuilds a document from the older per-session layout (index.json plus one
// file per session), or nothing when it holds no usable session.
Result<std::optional<std::string>> load_older_session_layout(const SessionPaths& paths, std::string_view key);

// Checks, formats and writes a migrated document; returns the written text.
Result<std::string> write_migrated_session_text(const std::filesystem::path& path, std::string_view text);

// Older spellings of a key whose files are merged into the key's own file.
// Linux paths have a single spelling, so this is empty there; the merge
// behind it is kept for stores carried over from other systems.
std::vector<std::string> older_workspace_key_forms(std::string_view key);

// Loads the workspace's document text exactly as stored (it may not even be
// JSON), migrating the older layout and merging `older_forms` on the way.
Result<SessionSource> load_workspace_sessions(const SessionPaths& paths, std::string_view key,
                                              const std::vector<std::string>& older_forms);
Result<SessionSource> load_workspace_sessions(const SessionPaths& paths, std::string_view key);

// The stored document, or the empty one; a document of another key or with a
// version other than 1 fails with the mismatch text.
Result<Json> load_session_document_or_empty(const SessionPaths& paths, std::string_view key);

// Renames a merged source to <name>.migrated (or .migrated.1, .2, ...).
Status archive_migrated_session_path(const std::filesystem::path& path);

// Temp file beside the target (mode 0600), written, synced, renamed over the
// target, folder synced; the temp file is removed on every failure. Stray
// temp files older than an hour, left by a killed process, are removed first.
Status write_session_file_atomically(const std::filesystem::path& path, std::string_view text);

Result<std::string> write_session_document(const std::filesystem::path& path, const Json& document);

}  // namespace brackwen::session_store
