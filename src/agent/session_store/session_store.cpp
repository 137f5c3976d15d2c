/*
 * Loads, migrates, merges and atomically replaces the session file of a workspace.
 * load_workspace_sessions reads the key's own file through read_session_source, which first
 * rebuilds it from the older index layout when that is newer; texts found under older key forms
 * are then merged in, written back and their sources archived. Writes end in
 * write_session_file_atomically. The loading and writing functions take no lock themselves, so a
 * caller holds lock_session_store() across the whole read, compare and write sequence. A missing
 * file is an empty optional and not an error.
 */
#include "agent/session_store/session_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "base/atomic_file.h"
#include "base/file_io.h"
#include "base/os_error.h"
#include "base/unicode.h"
#include "base/user_dir.h"

namespace brackwen::session_store {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kReadFailure = "Unable to read AI session file: ";

// A temp file of the atomic writer for one of the store's JSON files:
// ".<target name>.tmp-<pid>-<n>-<random>".
bool is_writer_temp_name(std::string_view name) {
    // ".ab.json.tmp-12-0-x" matches; "ab.json" and "ab.json.migrated" do not, so live and archived
    // files stay out of the cleanup.
    return name.size() > 1 && name.front() == '.' && name.find(".json.tmp-") != std::string_view::npos;
}

// A process killed between creating and renaming its temp file leaves it
// behind; nobody reads such files, so stale ones are simply removed. Young
// ones may belong to a writer of another instance that is still running.
void remove_stale_temp_files(const fs::path& folder) {
    // The cleanup is a best effort: its error codes are dropped, because a stray file that stays
    // behind must not stop the write that follows.
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    // Taken from the file clock so that it compares directly with last_write_time. A file written
    // 59 minutes ago stays, one written 61 minutes ago goes.
    const auto cutoff = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& entry : it) {
        if (!is_writer_temp_name(entry.path().filename().native())) continue;
        std::error_code entry_ec;
        if (!entry.is_regular_file(entry_ec) || entry_ec) continue;
        const auto written = entry.last_write_time(entry_ec);
        if (!entry_ec && written < cutoff) fs::remove(entry.path(), entry_ec);
    }
}

// The older index's updatedAt when the index is usable for this key.
Result<std::optional<std::uint64_t>> usable_older_index_time(const SessionPaths& paths,
                                                             std::string_view key) {
    auto index_text = read_optional_session_file(paths.older_index);
    if (!index_text) return std::move(index_text).error();
    if (!*index_text) return std::optional<std::uint64_t>{};
    auto index = parse_session_text(**index_text);
    // An index that does not parse or belongs to another key counts as absent, which leaves the
    // decision to the session file. A failed read is an error all the same.
    if (!index || !older_index_matches_key(*index, key)) return std::optional<std::uint64_t>{};
    return integer_member(*index, "updatedAt");
}

}  // namespace

std::unique_lock<std::mutex> lock_session_store() {
    // A function-local static is initialised once even when threads race for the first call.
    // std::mutex is not recursive, so a thread that holds the returned lock must not call this
    // again.
    static std::mutex session_store_lock;
    return std::unique_lock<std::mutex>(session_store_lock);
}

Result<std::optional<std::string>> read_optional_session_file(const fs::path& path) {
    struct stat st {};
    // Just ENOENT means "no file yet". Other stat failures go on to the read, so that a file which
    // exists but cannot be reached is not taken for a missing one and overwritten.
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return std::optional<std::string>{};
    auto text = read_utf8_file(path);
    if (!text) return make_error(std::string(kReadFailure) + text.message());
    return std::optional<std::string>(std::move(text).value());
}

Result<std::optional<std::string>> load_older_session_layout(const SessionPaths& paths,
                                                             std::string_view key) {
    using Text = std::optional<std::string>;
    auto index_text = read_optional_session_file(paths.older_index);
    if (!index_text) return std::move(index_text).error();
    if (!*index_text) return Text{};
    auto parsed = parse_session_text(**index_text);
    if (!parsed || !older_index_matches_key(*parsed, key)) return Text{};
    const Json& index = *parsed;

    std::vector<std::string> ids;
    const auto listed = index.find("sessionIds");
    // Taken from the raw list before unusable entries are dropped: a list such as [7, " "] leaves
    // ids empty but still counts as naming sessions when the empty case is decided below.
    const bool has_ids = listed != index.end() && listed->is_array() && !listed->empty();
    if (listed != index.end() && listed->is_array()) {
        for (const Json& id : *listed) {
            if (!id.is_string()) continue;
            std::string_view trimmed = trim_white_space(id.get_ref<const std::string&>());
            if (!trimmed.empty()) ids.emplace_back(trimmed);
        }
    }

    Json sessions = Json::array();
    Json runs = Json::array();
    for (const std::string& id : ids) {
        const fs::path file = paths.older_folder / (sanitize_session_name_chars(id) + ".json");
        auto text = read_optional_session_file(file);
        if (!text) return std::move(text).error();
        // A session file that is missing, does not parse or fails the checks below is skipped, so
        // one bad entry does not cost the others. A failed read ends the whole migration instead,
        // before anything is written.
        if (!*text) continue;
        auto entry = parse_session_text(**text);
        if (!entry || !entry->is_object()) continue;
        const auto version = entry->find("version");
        // The version must be stored as an integer: 1 passes, while 1.0 and "1" are skipped.
        if (version == entry->end() || !version->is_number_integer() || non_negative_integer(*version) != 1u)
            continue;
        // The file name holds a sanitised form of the id and proves neither the workspace nor the
        // session, so the entry itself has to name both.
        if (trimmed_text_member(*entry, "workspaceKey") != std::optional<std::string>(key)) continue;
        if (trimmed_text_member(*entry, "sessionId") != std::optional<std::string>(id)) continue;
        if (const auto s = entry->find("session"); s != entry->end() && s->is_object())
            sessions.push_back(*s);
        if (const auto r = entry->find("runs"); r != entry->end() && r->is_array()) {
            for (const Json& run : *r)
                runs.push_back(run);
        }
    }

    auto active = trimmed_text_member(index, "activeSessionId");
    if (active && active->empty()) active.reset();
    const auto updated = index.find("updatedAt");
    // The index's own time goes into the document instead of the present one, because
    // read_session_source compares the two: a file with the same time passes its ">=" test and is
    // not migrated again.
    const Json updated_value = updated == index.end() ? Json(0) : *updated;

    // An index that names sessions of which none could be used yields nothing, so no empty
    // document replaces what the session file holds. An index with an empty or missing list still
    // yields a document without sessions. The index's active id wins; without one the first
    // session's id is taken.
    if (!sessions.empty()) {
        if (!active) active = trimmed_text_member(sessions.front(), "id").value_or("");
    } else if (has_ids) {
        return Text{};
    }
    Json doc = Json::object();
    doc["version"] = 1;
    doc["workspaceKey"] = std::string(key);
    doc["activeSessionId"] = active.value_or("");
    doc["sessions"] = std::move(sessions);
    doc["runs"] = std::move(runs);
    doc["updatedAt"] = updated_value;
    auto formatted = format_session_document(doc);
    if (!formatted) return std::move(formatted).error();
    return Text(std::move(formatted).value());
}

Result<std::string> write_migrated_session_text(const fs::path& path, std::string_view text) {
    if (trim_white_space(text).empty()) return make_error("AI session file cannot be empty");
    auto parsed = parse_session_text(text);
    if (!parsed) return std::move(parsed).error();
    if (!parsed->is_object()) return make_error("AI session file must contain a JSON object");
    // The parsed value is formatted again on its way to disk, so a caller goes on with the
    // returned text and not with its own argument.
    return write_session_document(path, *parsed);
}

// The session file wins unless a usable index of the same key has a later updatedAt. With the file
// at 100, an index at 100 changes nothing and one at 101 triggers the migration. Without a file, a
// usable index is enough, whatever its time.
Result<SessionSource> read_session_source(const SessionPaths& paths, std::string_view key) {
    auto file_text = read_optional_session_file(paths.file);
    if (!file_text) return std::move(file_text).error();
    auto index_time = usable_older_index_time(paths, key);
    if (!index_time) return std::move(index_time).error();

    SessionSource source{std::move(*file_text), paths.file};
    if (!*index_time) return source;
    if (source.text) {
        // A session file that does not parse counts as time 0 here; whoever
        // reads it later reports it.
        auto stored = parse_session_text(*source.text);
        const std::uint64_t file_time = stored ? integer_member(*stored, "updatedAt").value_or(0) : 0;
        if (file_time >= **index_time) return source;
    }
    auto migrated = load_older_session_layout(paths, key);
    if (!migrated) return std::move(migrated).error();
    // The index was newer but held nothing usable, so the text read before stays in force, which
    // may be none.
    if (!*migrated) return source;
    auto written = write_migrated_session_text(paths.file, **migrated);
    if (!written) return std::move(written).error();
    // Replaced after the write has succeeded, so the caller sees the text that is on disk.
    source.text = std::move(written).value();
    return source;
}

std::vector<std::string> older_workspace_key_forms(std::string_view) {
    return {};
}

Result<SessionSource> load_workspace_sessions(const SessionPaths& paths, std::string_view key) {
    // With an empty list of forms the call comes down to read_session_source for the key itself.
    return load_workspace_sessions(paths, key, older_workspace_key_forms(key));
}

Result<SessionSource> load_workspace_sessions(const SessionPaths& paths, std::string_view key,
                                              const std::vector<std::string>& older_forms) {
    auto primary = read_session_source(paths, key);
    if (!primary) return std::move(primary).error();

    std::vector<std::pair<std::string, SessionPaths>> older;
    for (const std::string& form : older_forms) {
        auto form_paths = session_file_paths(paths.folder, form);
        if (!form_paths) return std::move(form_paths).error();
        auto source = read_session_source(*form_paths, form);
        if (!source) return std::move(source).error();
        // The paths are kept beside the text because the sources are archived by them after the
        // merge. Forms without text are left out, so their paths are not touched.
        if (source->text) older.emplace_back(std::move(*source->text), *form_paths);
    }
    // Nothing to merge: the primary goes back without validation and without a rewrite.
    if (older.empty()) return primary;

    std::vector<Json> documents;
    // From here a document that fails validation stops the load before the first write or rename,
    // which leaves the sources as they were.
    if (primary->text) {
        auto doc = validate_session_document(*primary->text, key);
        if (!doc) return std::move(doc).error();
        documents.push_back(std::move(doc).value());
    }
    for (const auto& [text, form_paths] : older) {
        auto doc = validate_session_document(text, key);
        if (!doc) return std::move(doc).error();
        documents.push_back(std::move(doc).value());
    }
    auto text = format_session_document(merge_session_documents(documents, key));
    if (!text) return std::move(text).error();
    // The merged file has to be in place before a source is renamed away. If the process stops in
    // between, the older files are still found and merged again at the next load; the reverse
    // order could lose them.
    BRACKWEN_TRY_STATUS(write_session_file_atomically(paths.file, *text));
    for (const auto& [unused, form_paths] : older) {
        // An absent path counts as success, so a form that had a session file but no older folder
        // passes both calls.
        BRACKWEN_TRY_STATUS(archive_migrated_session_path(form_paths.older_folder));
        BRACKWEN_TRY_STATUS(archive_migrated_session_path(form_paths.file));
    }
    return SessionSource{std::move(text).value(), paths.file};
}

Result<Json> load_session_document_or_empty(const SessionPaths& paths, std::string_view key) {
    auto source = load_workspace_sessions(paths, key);
    if (!source) return std::move(source).error();
    if (!source->text) return empty_session_document(key);
    // The loader may hand back text as it was stored, so parsing and the key check happen here,
    // before a command builds on the document.
    auto doc = parse_session_text(*source->text);
    if (!doc) return std::move(doc).error();
    if (!older_index_matches_key(*doc, key)) {
        return make_error("AI session file workspaceKey does not match requested workspace");
    }
    return std::move(doc).value();
}

Status archive_migrated_session_path(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(fs::status(path, ec)) || ec) return ok_status();
    const fs::path parent = path.parent_path();
    if (parent.empty()) return make_error("AI session migration path has no parent directory");
    const fs::path name = path.filename();
    if (name.empty()) return make_error("AI session migration path has no file name");
    fs::path target = parent / (name.native() + ".migrated");
    // rename would silently replace an existing file, so a free name is searched first: with
    // "a.json.migrated" taken, the next try is "a.json.migrated.1". symlink_status does not follow
    // links, so a dangling link also counts as taken.
    for (unsigned n = 1; fs::symlink_status(target, ec).type() != fs::file_type::not_found; ++n) {
        target = parent / (name.native() + ".migrated." + std::to_string(n));
    }
    if (::rename(path.c_str(), target.c_str()) != 0) {
        return make_error("Unable to archive migrated AI session path: " + os_error_text(errno));
    }
    return ok_status();
}

Status write_session_file_atomically(const fs::path& path, std::string_view text) {
    const fs::path parent = path.parent_path();
    if (parent.empty()) return make_error("AI session file has no parent directory");
    if (auto made = create_private_directories(parent); !made) {
        return make_error("Unable to create AI sessions directory: " + made.message());
    }
    // Runs once the folder exists and before this call creates its own temp file.
    remove_stale_temp_files(parent);
    // Conversations are private: the file is the owner's alone, whatever
    // mode an older version of it had.
    WriteFailure failure;
    auto written = write_file_atomically(path, text, {FilePlace::user_directory, mode_t{0600}}, &failure);
    if (written) return ok_status();
    // The step picks the message. The three steps without a text of their own share the
    // replacement message after the switch.
    switch (failure.step) {
        case WriteStep::create_temp:
            return make_error("Unable to create temporary AI session file: " + written.message());
        case WriteStep::write:
        case WriteStep::sync:
            return make_error("Unable to write temporary AI session file: " + written.message());
        case WriteStep::resolve_target:
        case WriteStep::open_target:
        case WriteStep::rename:
            break;
    }
    return make_error("Unable to replace AI session file: " + written.message());
}

// Returns the exact text written, so callers need not read the file back.
Result<std::string> write_session_document(const fs::path& path, const Json& document) {
    auto text = format_session_document(document);
    if (!text) return std::move(text).error();
    BRACKWEN_TRY_STATUS(write_session_file_atomically(path, *text));
    return std::move(text).value();
}

}  // namespace brackwen::session_store
