/*
 * Runs the session commands, each as a lambda that locked_command calls with the workspace already
 * resolved. The commands that change something obtain a document, edit it in memory and finish in
 * write_reply, so an early return at any check comes before the write. Reading and inspecting
 * start from load_workspace_sessions and do not call write_reply. Errors travel back as Result
 * values, including those made from standard exceptions.
 */
#include "agent/session_store/session_commands.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "agent/session_store/session_store.h"
#include "base/unicode.h"
#include "base/user_dir.h"

namespace brackwen::session_store {

namespace {

// The normalised key and the paths computed from it; kept together so that a command checks
// documents against the same key that chose the file.
struct Workspace {
    std::string key;
    SessionPaths paths;
};

// Steps two to four of every command (the caller holds the lock).
Result<Workspace> open_workspace(std::string_view workspace_key) {
    auto key = normalize_workspace_key(workspace_key);
    if (!key) return std::move(key).error();
    auto user_dir = resolve_user_directory();
    if (!user_dir) return std::move(user_dir).error();
    auto paths = session_file_paths(user_paths::sessions_dir(*user_dir), *key);
    if (!paths) return std::move(paths).error();
    return Workspace{std::move(key).value(), std::move(paths).value()};
}

// Runs a command body under the store lock. The JSON library may throw (out
// of memory, say); the lock is released by its guard and, since the body only
// writes at its end, the file is left as it was.
template <typename T, typename Body>
Result<T> locked_command(std::string_view workspace_key, Body&& body) {
    try {
        const auto lock = lock_session_store();
        auto workspace = open_workspace(workspace_key);
        if (!workspace) return std::move(workspace).error();
        return body(*workspace);
    } catch (const std::exception& e) {
        return make_error(std::string("AI session command failed: ") + e.what());
    }
}

// Hands out a pointer into the document, so edits through it change the document itself. Null
// covers a missing member, one that is not an array and a document that is not an object; the
// pointer must not be used after that member is replaced.
Json::array_t* array_member(Json& document, const char* key) {
    const auto it = document.find(key);
    if (it == document.end() || !it->is_array()) return nullptr;
    return &it->get_ref<Json::array_t&>();
}

// The reply carries the text that write_session_document returned rather than the sender's text,
// so the caller sees the formatted document.
Result<SessionRunsReadResult> write_reply(const Workspace& workspace, const Json& document) {
    auto text = write_session_document(workspace.paths.file, document);
    if (!text) return std::move(text).error();
    return SessionRunsReadResult{display_session_path(workspace.paths.file), std::move(text).value()};
}

}  // namespace

Result<SessionRunsReadResult> ai_read_workspace_sessions(std::string_view workspace_key) {
    return locked_command<SessionRunsReadResult>(
        workspace_key, [&](const Workspace& workspace) -> Result<SessionRunsReadResult> {
            auto source = load_workspace_sessions(workspace.paths, workspace.key);
            if (!source) return std::move(source).error();
            // The path comes from the loaded source, not from workspace.paths.file, so the reply
            // names the place the loader reported.
            return SessionRunsReadResult{display_session_path(source->path), std::move(source->text)};
        });
}

Result<SessionRunsReadResult> ai_write_workspace_sessions(std::string_view workspace_key,
                                                          std::string_view contents) {
    return locked_command<SessionRunsReadResult>(
        workspace_key, [&](const Workspace& workspace) -> Result<SessionRunsReadResult> {
            auto document = validate_session_document(contents, workspace.key);
            if (!document) return std::move(document).error();
            // What is written is the validated document, not the raw contents: for the workspace
            // /w, a sent workspaceKey of "/w/" is stored as "/w".
            return write_reply(workspace, *document);
        });
}

// Adds a session at the front of the list and makes it active, replacing a stored session with the
// same id together with its runs. The session is stored as given; its id is trimmed just for
// comparing and for activeSessionId.
Result<SessionRunsReadResult> ai_create_workspace_session(std::string_view workspace_key, const Json& session,
                                                          const std::optional<std::vector<Json>>& runs) {
    return locked_command<SessionRunsReadResult>(
        workspace_key, [&](const Workspace& workspace) -> Result<SessionRunsReadResult> {
            auto id = trimmed_text_member(session, "id");
            if (!id || id->empty()) return make_error("AI session entry is missing id");

            // The session's own updatedAt wins, and the runs are consulted just when it has none.
            // The result is then raised to the document's time, so creating never moves it back.
            // With runs at 5 and 9 and a document at 7, a session without a time gives 9, while a
            // session at 3 gives 7.
            std::uint64_t time = 0;
            if (auto updated = integer_member(session, "updatedAt")) {
                time = *updated;
            } else if (runs) {
                for (const Json& run : *runs)
                    time = std::max(time, integer_member(run, "updatedAt").value_or(0));
            }

            auto loaded = load_session_document_or_empty(workspace.paths, workspace.key);
            if (!loaded) return std::move(loaded).error();
            Json& document = *loaded;
            time = std::max(time, integer_member(document, "updatedAt").value_or(0));

            Json::array_t* sessions = array_member(document, "sessions");
            if (!sessions) return make_error("AI session file sessions must be an array");
            // Removes every entry with this id, so repeating a create leaves one copy. Entries
            // without a text id compare as empty optionals, never equal to the id, and stay.
            std::erase_if(*sessions,
                          [&](const Json& entry) { return trimmed_text_member(entry, "id") == id; });
            sessions->insert(sessions->begin(), session);

            Json::array_t* stored_runs = array_member(document, "runs");
            if (!stored_runs) return make_error("AI session file runs must be an array");
            // Stored runs of this session go even when the caller passes none, so an absent list
            // clears them. Runs of other sessions keep their order and the new ones follow them.
            std::erase_if(*stored_runs,
                          [&](const Json& entry) { return trimmed_text_member(entry, "sessionId") == id; });
            if (runs) stored_runs->insert(stored_runs->end(), runs->begin(), runs->end());

            document["activeSessionId"] = *id;
            document["updatedAt"] = time;
            return write_reply(workspace, document);
        });
}

Result<SessionRunsReadResult> ai_select_workspace_session(std::string_view workspace_key,
                                                          std::string_view session_id,
                                                          std::uint64_t viewed_at) {
    return locked_command<SessionRunsReadResult>(
        workspace_key, [&](const Workspace& workspace) -> Result<SessionRunsReadResult> {
            auto loaded = load_session_document_or_empty(workspace.paths, workspace.key);
            if (!loaded) return std::move(loaded).error();
            Json& document = *loaded;
            Json::array_t* sessions = array_member(document, "sessions");
            if (!sessions) return make_error("AI session file sessions must be an array");
            const auto found = std::find_if(sessions->begin(), sessions->end(), [&](const Json& entry) {
                const auto id = trimmed_text_member(entry, "id");
                // The stored id is trimmed but the requested one is not, so " a" does not find
                // "a". The empty test keeps an empty request from matching a blank id; with
                // duplicates the first entry is taken.
                return id && !id->empty() && *id == session_id;
            });
            if (found == sessions->end()) {
                return make_error("AI session id is not present in the workspace sessions file");
            }
            (*found)["lastViewedAt"] = viewed_at;
            // Viewing the session clears its completion notice; erasing a key that is not there
            // does nothing.
            found->erase("completedNoticeAt");
            found->erase("completedNoticeMessageId");
            // The document time follows the selection even when it moves
            // backwards: the interface uses it as "last touched".
            document["activeSessionId"] = std::string(session_id);
            document["updatedAt"] = viewed_at;
            return write_reply(workspace, document);
        });
}

Result<WorkspaceSessionRunsInspection> ai_inspect_workspace_session_runs(std::string_view workspace_key) {
    return locked_command<WorkspaceSessionRunsInspection>(
        workspace_key, [&](const Workspace& workspace) -> Result<WorkspaceSessionRunsInspection> {
            auto source = load_workspace_sessions(workspace.paths, workspace.key);
            if (!source) return std::move(source).error();
            WorkspaceSessionRunsInspection inspection;
            // Missing or blank text is no error: the inspection keeps its default values and just
            // gets its path.
            if (source->text && !trim_white_space(*source->text).empty()) {
                auto document = parse_session_text(*source->text);
                if (!document) return std::move(document).error();
                if (!document->is_object()) return make_error("AI session file must contain a JSON object");
                inspection = inspect_session_document(*document);
            }
            // Set after the inspection, because the assignment above replaces the whole struct and
            // would wipe an earlier path.
            inspection.path = display_session_path(source->path);
            return inspection;
        });
}

}  // namespace brackwen::session_store
