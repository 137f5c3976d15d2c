/*
 * Walks a folder of session JSON files and gathers the workspaces and modified-file paths they
 * record into one patch::RecordedPageFiles. Files that pass the checks are parsed and handed to
 * add_record, which settles the workspace root first because relative paths are joined to it. The
 * calls share one result, so duplicates and the entry limit are judged across files. The store
 * lock is held while the files are read.
 */
#include "agent/session_store/recorded_page_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "agent/session_store/session_document.h"
#include "agent/session_store/session_store.h"
#include "base/file_io.h"
#include "base/unicode.h"
#include "base/user_dir.h"

namespace brackwen::session_store {

namespace fs = std::filesystem;

namespace {

// Bounds of one look at the records: the folder holds one file per
// workspace, so these are far beyond real use.
constexpr std::size_t kMaxSessionFiles = 4096;
constexpr std::uintmax_t kMaxSessionFileBytes = 256ull * 1024 * 1024;
// Counts distinct paths over all session files together, not per file.
constexpr std::size_t kMaxRecordedFiles = 100000;

const Json* array_of(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found != object.end() && found->is_array() ? &*found : nullptr;
}

// Keeps first-seen order. Paths are compared as written, without touching the disk, so two
// spellings such as /w/a and /w/./a stay separate entries.
void add_unique(std::vector<fs::path>& list, fs::path path) {
    if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(std::move(path));
}

// The workspace a record names: an absolute path, by its real path when it
// exists (the guard compares real paths).
std::optional<fs::path> record_workspace(const Json& document) {
    const auto key = trimmed_text_member(document, "workspaceKey");
    if (!key || key->empty() || key->front() != '/') return std::nullopt;
    std::error_code error;
    fs::path real = fs::canonical(fs::path(*key), error);
    // Without a real path the text is tidied lexically: /a/b/../c becomes /a/c.
    if (error) return fs::path(*key).lexically_normal();
    return real;
}

void add_record(const Json& document, std::optional<std::string_view> session_id, patch::RecordedPageFiles& out) {
    const Json* sessions = array_of(document, "sessions");
    if (!sessions) return;
    const auto root = record_workspace(document);
    if (!root) return;
    bool named = false;
    for (const Json& session : *sessions) {
        if (!session.is_object()) continue;
        const auto id = trimmed_text_member(session, "id");
        if (session_id && (!id || *id != *session_id)) continue;
        // Set before the messages are looked at, so a matching session with no messages still
        // records its workspace, while a file with no matching session does not.
        named = true;
        const Json* messages = array_of(session, "messages");
        if (!messages) continue;
        for (const Json& message : *messages) {
            const Json* files = array_of(message, "modifiedFiles");
            if (!files) continue;
            for (const Json& file : *files) {
                if (out.files.size() >= kMaxRecordedFiles) return;
                const auto path = trimmed_text_member(file, "path");
                // JSON text can carry an embedded NUL, which would cut the path short wherever it
                // is passed on as a C string.
                if (!path || path->empty() || path->find('\0') != std::string::npos) continue;
                // With root /w, "src/a.cpp" is recorded as /w/src/a.cpp; an absolute path is taken
                // unchanged.
                add_unique(out.files, path->front() == '/' ? fs::path(*path) : *root / *path);
            }
        }
    }
    if (named) add_unique(out.workspaces, *root);
}

}  // namespace

patch::RecordedPageFiles recorded_page_files(const fs::path& sessions_folder,
                                             std::optional<std::string_view> session_id) {
    patch::RecordedPageFiles out;
    std::error_code error;
    fs::directory_iterator it(sessions_folder, error);
    if (error) return out;
    const auto lock = lock_session_store();
    std::size_t seen = 0;
    for (const auto& entry : it) {
        // Counts every directory entry, including those skipped below: the 4096th is still looked
        // at and the next one ends the scan.
        if (++seen > kMaxSessionFiles) break;
        const fs::path& path = entry.path();
        if (path.extension() != ".json") continue;
        // Regular files only (not through a link), within the size bound.
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (static_cast<std::uintmax_t>(st.st_size) > kMaxSessionFileBytes) continue;
        auto text = read_utf8_file(path);
        if (!text) continue;
        auto document = parse_session_text(*text);
        if (!document) continue;
        add_record(*document, session_id, out);
    }
    return out;
}

patch::RecordedPageFiles recorded_page_files(std::optional<std::string_view> session_id) {
    auto user_dir = resolve_user_directory();
    if (!user_dir) return {};
    return recorded_page_files(user_paths::sessions_dir(*user_dir), session_id);
}

}  // namespace brackwen::session_store
