/*
 * Implements the read-side workspace tools: a directory listing, a whole-file read, a line-range
 * read and a batch over the two reads. The three that take a single path validate their arguments,
 * have the run's policy resolve the path, look at what kind of thing is there, and pass the
 * resolved path through a second policy check before opening it. They then build a JSON result
 * with a one-line summary, or return a failure message. The batch opens nothing itself: it builds
 * fresh arguments per entry and calls the single-file tools, so their checks hold there too.
 */
#include "agent/tools/reading_tools.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "agent/tools/image_file.h"
#include "agent/tools/tool_arguments.h"
#include "agent/tools/path_policy.h"
#include "base/encoding/utf8.h"
#include "base/os_error.h"
#include "base/unicode.h"
#include "workspace/image_file.h"
#include "workspace/path_helpers.h"
#include "workspace/text_read.h"

namespace brackwen::tools {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::uint64_t kListDefault = 80;
constexpr std::uint64_t kListMaximum = 500;
constexpr std::uint64_t kReadDefault = 12000;
constexpr std::uint64_t kReadMaximum = 50000;
// The line-range read takes no size argument, so this fixed limit bounds its text however wide the
// range is.
constexpr std::uint64_t kLineCharLimit = 50000;
constexpr size_t kReadManyMaximum = 20;

// The path is the display form and also the sort key of the listing. The directory flag is false
// for links and special files as well as for regular files.
struct ListEntry {
    std::string path;
    std::string name;
    bool directory = false;
    bool readonly = false;
};

// Names match exactly, at each depth and for files as well as directories: a plain file called
// "dist" is left out, while ".github" stays. The starting directory itself is not tested, only the
// names found below it.
bool is_ignored_name(std::string_view name) {
    return name == "node_modules" || name == "target" || name == ".git" || name == "dist";
}

// Depth first, each directory's entries right after it, in the order the
// file system lists them; links are listed, never entered. Stops at the cap.
class Walker {
  public:
    Walker(const fs::path& root, bool external, bool recursive, std::uint64_t cap)
        : root_(root), external_(external), recursive_(recursive), cap_(cap) {}

    bool truncated() const { return truncated_; }
    std::vector<ListEntry>& entries() { return entries_; }

    void walk(const fs::path& dir) {
        if (stopped_) return;
        struct Item {
            std::string name;
            unsigned char type;
        };
        // All names are read and the handle is closed before any descent, so a deep tree keeps at
        // most one directory open at a time. A directory that cannot be opened stays in its
        // parent's listing with nothing below it.
        std::vector<Item> items;
        DIR* handle = ::opendir(dir.c_str());
        if (handle == nullptr) return;
        while (const dirent* entry = ::readdir(handle)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            items.push_back({std::string(name), entry->d_type});
        }
        ::closedir(handle);
        for (const auto& item : items) {
            if (stopped_) return;
            if (is_ignored_name(item.name)) continue;
            // The cap is tested only when a further candidate turns up, so a listing of exactly
            // cap entries counts as complete: with a cap of 2, two names leave truncated_ false
            // and a third sets it. The stopped_ flag then makes the outer levels of the recursion
            // return without adding more.
            if (entries_.size() >= cap_) {
                stopped_ = true;
                truncated_ = true;
                return;
            }
            const fs::path child = dir / item.name;
            struct stat st {};
            // Links are not followed, so a link to a directory is reported as a file and the
            // recursion cannot loop through it. An entry that has vanished since the directory was
            // read is skipped.
            if (::fstatat(AT_FDCWD, child.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            const bool directory = S_ISDIR(st.st_mode);
            ListEntry entry;
            entry.path = external_ ? utf8::decode_lossy(child.native())
                                   : workspace::workspace_display_path(root_, child);
            entry.name = utf8::decode_lossy(item.name);
            entry.directory = directory;
            // Read-only means that no write bit is set for owner, group or others: mode 0444
            // counts, 0644 does not. Whether this process may write is not tested.
            entry.readonly = (st.st_mode & 0222) == 0;
            entries_.push_back(std::move(entry));
            if (directory && recursive_) walk(child);
        }
    }

  private:
    // Held by reference, so the path given to the constructor must outlive the walker.
    const fs::path& root_;
    bool external_;
    bool recursive_;
    std::uint64_t cap_;
    std::vector<ListEntry> entries_;
    bool truncated_ = false;
    bool stopped_ = false;
};

enum class Kind { missing, directory, file, other };

// Follows links, unlike the walker, so a link given as the target is judged by what it points to.
// Any failure of stat, not just absence, comes back as missing.
Kind kind_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Kind::missing;
    if (S_ISDIR(st.st_mode)) return Kind::directory;
    if (S_ISREG(st.st_mode)) return Kind::file;
    return Kind::other;
}

// A success always holds a string, so callers dereference twice, first the result and then the
// optional. The second parameter lets each tool word its own message for an absent path.
Result<std::optional<std::string>> required_path(const json& arguments, std::string_view missing) {
    const json* value = present_member(arguments, "path");
    if (value == nullptr) return argument_error(std::string(missing));
    if (!value->is_string()) return argument_error(string_argument_error("path"));
    return std::optional<std::string>{value->get<std::string>()};
}

std::string external_prefix(bool external) {
    return external ? "external file " : "";
}

}  // namespace

// All arguments are checked before the path is resolved, so a malformed one fails before the file
// system is looked at. Without a path the listing starts at ".", and without a recursive flag it
// stays at one level.
WorkspaceToolOutcome list_workspace(const ToolRun& run, const json& arguments) {
    if (!arguments.is_object()) return tool_failure(argument_error(std::string(kArgumentsMustBeObject)));
    auto path = read_optional_string_argument(arguments, "path");
    if (!path) return tool_failure(std::move(path).error());
    auto recursive = read_optional_bool_argument(arguments, "recursive");
    if (!recursive) return tool_failure(std::move(recursive).error());
    auto max_entries = read_optional_count_argument(arguments, "maxEntries");
    if (!max_entries) return tool_failure(std::move(max_entries).error());
    const std::uint64_t cap = clamp_count(*max_entries, kListDefault, kListMaximum);
    const bool is_recursive = recursive->value_or(false);

    auto resolved = run.policy.resolve_tool_path(path->value_or("."), "read");
    if (!resolved) return tool_failure(std::move(resolved).error());
    if (kind_of(resolved->path) != Kind::directory)
        return tool_failure("list_workspace target is not a directory");
    if (auto status = run.policy.check_resolved_tool_path(resolved->path, resolved->external); !status) {
        return tool_failure(std::move(status).error());
    }

    Walker walker(run.policy.root(), resolved->external, is_recursive, cap);
    walker.walk(resolved->path);
    auto& entries = walker.entries();
    // The walk has already stopped at the cap, so a truncated listing holds the entries the file
    // system gave first, not the first ones by name. The comparison is by bytes: "src.txt" lands
    // between "src" and "src/a", so a directory's children need not follow it directly.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ListEntry& a, const ListEntry& b) { return a.path < b.path; });

    json list = json::array();
    for (auto& entry : entries) {
        list.push_back({{"kind", entry.directory ? "directory" : "file"},
                        {"name", std::move(entry.name)},
                        {"path", std::move(entry.path)},
                        {"readonly", entry.readonly}});
    }
    const std::string display =
        workspace::tool_display_path(run.policy.root(), resolved->path, resolved->external);
    // Taken before the list is moved into the result.
    const size_t count = list.size();
    json result = {{"entries", std::move(list)},
                   {"external", resolved->external},
                   {"path", display},
                   {"recursive", is_recursive},
                   {"truncated", walker.truncated()}};
    return ToolSuccess{std::move(result), "Workspace tool result: listed " + std::to_string(count) +
                                              " entries under " + display +
                                              (walker.truncated() ? " (truncated)" : "")};
}

WorkspaceToolOutcome read_file(const ToolRun& run, const json& arguments) {
    if (!arguments.is_object()) return tool_failure(argument_error(std::string(kArgumentsMustBeObject)));
    auto path = required_path(arguments, "read_file requires a path");
    if (!path) return tool_failure(std::move(path).error());
    auto max_chars = read_optional_count_argument(arguments, "maxChars");
    if (!max_chars) return tool_failure(std::move(max_chars).error());
    const std::uint64_t budget = clamp_count(*max_chars, kReadDefault, kReadMaximum);

    auto resolved = run.policy.resolve_tool_path(**path, "read");
    if (!resolved) return tool_failure(std::move(resolved).error());
    if (kind_of(resolved->path) != Kind::file) return tool_failure("read_file target is not a file");
    if (auto status = run.policy.check_resolved_tool_path(resolved->path, resolved->external); !status) {
        return tool_failure(std::move(status).error());
    }
    const std::string display =
        workspace::tool_display_path(run.policy.root(), resolved->path, resolved->external);

    // Images are picked by the file's name, before any text decoding. maxChars has been checked by
    // now but does not shorten an image.
    if (is_attachment_image_name(resolved->path.native())) {
        auto image = workspace::open_image_file(resolved->path.native());
        if (!image) return tool_failure(std::move(image).error());
        // The reported size is that of the file on disk; the base64 text in dataUrl is about a
        // third longer than the bytes it encodes.
        struct stat st {};
        if (::stat(resolved->path.c_str(), &st) != 0) {
            return tool_failure("Unable to inspect file: " + last_os_error_text());
        }
        json attachment = {{"dataUrl", "data:" + image->mime_type + ";base64," + image->data_base64},
                           {"mimeType", image->mime_type}};
        json result = {{std::string(kImageAttachmentKey), std::move(attachment)},
                       {"external", resolved->external},
                       {"kind", "image"},
                       {"mimeType", image->mime_type},
                       {"path", display},
                       {"size", static_cast<std::uint64_t>(st.st_size)}};
        return ToolSuccess{std::move(result), "Workspace tool result: read image " + display};
    }

    auto file = workspace::read_tool_text_file(resolved->path, "read_file target is not a file");
    if (!file) return tool_failure(std::move(file).error());
    // Counted before the cut, so the result tells the full length: a file of 30000 characters read
    // with a budget of 12000 reports originalChars 30000 and truncated true.
    const size_t original = workspace::count_chars(file->text);
    auto cut = workspace::truncate_chars(file->text, budget);
    json result = {{"contents", std::move(cut.text)},
                   {"encoding", file->encoding},
                   {"external", resolved->external},
                   {"originalChars", original},
                   {"path", display},
                   {"size", file->size},
                   {"truncated", cut.truncated}};
    return ToolSuccess{std::move(result),
                       "Workspace tool result: read " + external_prefix(resolved->external) + display + " (" +
                           std::to_string(original) + " chars" + (cut.truncated ? ", truncated" : "") + ")"};
}

WorkspaceToolOutcome read_line(const ToolRun& run, const json& arguments) {
    if (!arguments.is_object()) return tool_failure(argument_error(std::string(kArgumentsMustBeObject)));
    auto path = required_path(arguments, "read_line requires a path");
    if (!path) return tool_failure(std::move(path).error());
    auto start = read_optional_count_argument(arguments, "startLine");
    if (!start) return tool_failure(std::move(start).error());
    // Two layers are tested in turn: the result fails on a malformed value, and the empty optional
    // means that no value was given.
    if (!*start) return tool_failure("read_line requires startLine");
    auto end = read_optional_count_argument(arguments, "endLine");
    if (!end) return tool_failure(std::move(end).error());
    if (!*end) return tool_failure("read_line requires endLine");
    const std::uint64_t start_line = **start;
    const std::uint64_t end_line = **end;
    if (start_line == 0) return tool_failure(argument_error("read_line startLine must be at least 1"));
    // Lines are numbered from 1 and both bounds are inclusive, so equal bounds ask for one line.
    // With the past-the-end check below, this keeps the unsigned line count from wrapping.
    if (end_line < start_line)
        return tool_failure("read_line endLine must be greater than or equal to startLine");

    auto resolved = run.policy.resolve_tool_path(**path, "read");
    if (!resolved) return tool_failure(std::move(resolved).error());
    if (kind_of(resolved->path) != Kind::file) return tool_failure("read_line target is not a file");
    if (auto status = run.policy.check_resolved_tool_path(resolved->path, resolved->external); !status) {
        return tool_failure(std::move(status).error());
    }
    auto file = workspace::read_tool_text_file(resolved->path, "read_line target is not a file");
    if (!file) return tool_failure(std::move(file).error());

    // Lines keep their terminators; a final line feed starts no empty line.
    const std::string_view text = file->text;
    std::uint64_t total = 0;
    size_t range_begin = text.size();
    size_t range_end = text.size();
    size_t pos = 0;
    // The scan goes on past the requested range because the full total is reported and decides
    // whether startLine exists.
    while (pos < text.size()) {
        const size_t feed = text.find('\n', pos);
        const size_t next = feed == std::string_view::npos ? text.size() : feed + 1;
        ++total;
        if (total == start_line) range_begin = pos;
        if (total == end_line) range_end = next;
        pos = next;
    }
    // An empty file has a total of 0, so every startLine fails here. Past this point range_begin
    // has been set by the loop.
    if (start_line > total) {
        return tool_failure("read_line startLine " + std::to_string(start_line) +
                            " is past the end of file (" + std::to_string(total) + " lines)");
    }
    const std::uint64_t served_end = std::min(end_line, total);
    const std::uint64_t line_count = served_end - start_line + 1;
    // The character limit applies after the range is chosen, so endLine and lineCount describe the
    // selected range even when the text is cut.
    auto cut = workspace::truncate_chars(text.substr(range_begin, range_end - range_begin), kLineCharLimit);
    const std::string display =
        workspace::tool_display_path(run.policy.root(), resolved->path, resolved->external);
    json result = {{"contents", std::move(cut.text)},
                   {"encoding", file->encoding},
                   {"endLine", served_end},
                   {"external", resolved->external},
                   {"lineCount", line_count},
                   {"path", display},
                   {"requestedEndLine", end_line},
                   {"requestedStartLine", start_line},
                   {"size", file->size},
                   {"startLine", start_line},
                   {"totalLines", total},
                   {"truncated", cut.truncated}};
    return ToolSuccess{std::move(result), "Workspace tool result: read lines " + std::to_string(start_line) +
                                              "-" + std::to_string(served_end) + " of " +
                                              external_prefix(resolved->external) + display + " (" +
                                              std::to_string(line_count) + "/" + std::to_string(total) +
                                              " lines" + (cut.truncated ? ", truncated" : "") + ")"};
}

// Failures have two levels. A missing or wrongly typed argument in an entry ends the whole call
// and drops the outcomes gathered so far, while an entry that is no object, or whose read fails,
// is recorded with ok false and the loop goes on. Outcomes keep the order of the files array.
WorkspaceToolOutcome read_many(const ToolRun& run, const json& arguments) {
    if (!arguments.is_object()) return tool_failure(argument_error(std::string(kArgumentsMustBeObject)));
    const auto files = arguments.find("files");
    if (files == arguments.end() || !files->is_array())
        return tool_failure(argument_error("read_many requires a files array"));
    if (files->empty()) return tool_failure("read_many files cannot be empty");
    if (files->size() > kReadManyMaximum) {
        return tool_failure("read_many supports at most " + std::to_string(kReadManyMaximum) + " files");
    }

    json outcomes = json::array();
    for (const auto& entry : *files) {
        if (!entry.is_object()) {
            // This outcome carries no path, since there is no member to take one from.
            outcomes.push_back({{"error", "read_many file entries must be JSON objects"}, {"ok", false}});
            continue;
        }
        const json* path = present_member(entry, "path");
        if (path == nullptr) return tool_failure("read_many file entry requires path");
        if (!path->is_string()) return tool_failure(argument_error(string_argument_error("path")));

        // Only the path and the arguments checked below are copied, so other members of the entry
        // do not reach the single-file tools.
        json entry_arguments = {{"path", *path}};
        // Either key alone selects line mode, which then demands both. In that mode a maxChars
        // member is ignored.
        const bool line_mode = entry.contains("startLine") || entry.contains("endLine");
        if (line_mode) {
            for (const auto& [key, missing] :
                 {std::pair{"startLine", "read_many line entry requires startLine"},
                  std::pair{"endLine", "read_many line entry requires endLine"}}) {
                const json* value = present_member(entry, key);
                if (value == nullptr) return tool_failure(missing);
                if (!as_count(*value)) return tool_failure(argument_error(count_argument_error(key)));
                entry_arguments[key] = *value;
            }
        } else if (const json* max_chars = present_member(entry, "maxChars")) {
            if (!as_count(*max_chars)) return tool_failure(argument_error(count_argument_error("maxChars")));
            entry_arguments["maxChars"] = *max_chars;
        }

        // Range rules are left to the called tool: startLine 5 with endLine 3 passes the checks
        // above, and the refusal from read_line becomes this entry's error instead of ending the
        // batch.
        WorkspaceToolOutcome outcome =
            line_mode ? read_line(run, entry_arguments) : read_file(run, entry_arguments);
        if (auto* success = std::get_if<ToolSuccess>(&outcome)) {
            outcomes.push_back({{"ok", true}, {"result", std::move(success->result)}});
        } else {
            outcomes.push_back(
                {{"error", std::move(std::get<ToolFailure>(outcome).error)}, {"ok", false}, {"path", *path}});
        }
    }
    // Counts failed entries as well as successful ones, and is taken before the array is moved.
    const size_t count = outcomes.size();
    return ToolSuccess{json{{"files", std::move(outcomes)}}, "Workspace tool result: read_many returned " +
                                                                 std::to_string(count) + " file results"};
}

}  // namespace brackwen::tools
