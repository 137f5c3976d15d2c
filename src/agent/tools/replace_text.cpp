/*
 * Replaces text in one existing file, doing the work in memory first and touching the disk last.
 * The tool entry point checks its arguments, has the path resolved and allowed by the run's
 * policy, reads the whole text, computes the new text, asks for approval and only then calls the
 * writer. Each step returns at once on failure, so a refusal at any point before the writer leaves
 * the file unwritten. The text, encoding and display path obtained along the way are reused for
 * the change record and the result.
 */
#include "agent/tools/replace_text.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "agent/edits/edit_diff.h"
#include "agent/edits/turn_file_changes.h"
#include "agent/tools/tool_arguments.h"
#include "agent/tools/path_policy.h"
#include "agent/tools/tool_context.h"
#include "base/os_error.h"
#include "workspace/path_helpers.h"
#include "workspace/text_read.h"

namespace brackwen::tools {

using nlohmann::json;

// Works on the matched pair that match_old_text_candidates returns, not on the raw arguments, so
// the strings searched for and inserted may differ from what the caller passed. With text "a b a",
// old "a" and new "x", a single replacement is ambiguous with count 2, while replace_all gives "x
// b x" with count 2.
TextReplacement replace_in_text(std::string_view text, std::string_view old_text, std::string_view new_text,
                                bool replace_all) {
    TextReplacement out;
    auto match = edits::match_old_text_candidates(text, old_text, new_text);
    // The default kind is not_found, so an untouched result already reports a missing match.
    if (!match) return out;
    if (match->count >= 2 && !replace_all) {
        out.kind = TextReplacement::Kind::ambiguous;
        out.count = match->count;
        return out;
    }
    out.kind = TextReplacement::Kind::replaced;
    const size_t limit = replace_all ? match->count : 1;
    out.text.reserve(text.size());
    size_t pos = 0;
    // Each search resumes behind the match in the source text, so inserted text is not searched
    // again and replacing "a" by "aa" still ends. The counter records the replacements made, as
    // the loop may stop before the limit.
    for (size_t done = 0; done < limit; ++done) {
        const size_t hit = text.find(match->oldText, pos);
        if (hit == std::string_view::npos) break;
        out.text.append(text.substr(pos, hit - pos));
        out.text.append(match->newText);
        pos = hit + match->oldText.size();
        ++out.count;
    }
    out.text.append(text.substr(pos));
    return out;
}

// stat follows symbolic links, so a link is judged by the file it leads to. The mask 0222 covers
// the owner, group and other write bits: 0644 leaves 0200 and passes, 0444 leaves 0 and is
// refused.
Status check_edit_target(const std::filesystem::path& path, std::string_view tool) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return make_error("Unable to inspect " + std::string(tool) + " target: " + last_os_error_text());
    if (!S_ISREG(st.st_mode)) return make_error(std::string(tool) + " target is not a file");
    if ((st.st_mode & 0222) == 0) return make_error(std::string(tool) + " target is read-only");
    return ok_status();
}

Result<std::string> required_string_argument(const json& arguments, std::string_view key,
                                             std::string_view missing, ErrorKind missing_kind) {
    // Two layers come back: the outer result fails on a bad value, the inner optional is empty
    // when nothing was given. An empty string is not tested here, so a caller that cannot take one
    // must check for itself.
    auto value = read_optional_string_argument(arguments, key);
    if (!value) return std::move(value).error();
    if (!*value) return make_error(missing_kind, std::string(missing));
    return std::move(**value);
}

WorkspaceToolOutcome replace_text_tool(const ToolRun& run, const json& arguments,
                                       const edits::TextFileWriter& writer) {
    if (!run.context.agent_mode) return tool_failure("replace_text is only available in Agent mode");
    if (!arguments.is_object()) return tool_failure(argument_error(std::string(kArgumentsMustBeObject)));
    auto path = required_string_argument(arguments, "path", "replace_text requires a path",
                                         ErrorKind::invalid_argument);
    if (!path) return tool_failure(std::move(path).error());
    auto old_text = required_string_argument(arguments, "oldText", "replace_text requires oldText");
    if (!old_text) return tool_failure(std::move(old_text).error());
    auto new_text = required_string_argument(arguments, "newText", "replace_text requires newText");
    if (!new_text) return tool_failure(std::move(new_text).error());
    auto replace_all = read_optional_bool_argument(arguments, "replaceAll");
    if (!replace_all) return tool_failure(std::move(replace_all).error());
    const bool all = replace_all->value_or(false);
    // An empty search text would match at the current position without moving forward. An empty
    // newText stays allowed and deletes the match.
    if (old_text->empty()) return tool_failure("replace_text oldText cannot be empty");

    // The target must be an existing text file the path policy allows; it is
    // read whole, in its own encoding.
    auto target = run.policy.resolve_tool_path(*path, "replace");
    if (!target) return tool_failure(std::move(target).error());
    // Comes before the read, so a directory or a device is refused by its type instead of being
    // opened as text.
    if (auto kind = check_edit_target(target->path, "replace_text"); !kind)
        return tool_failure(std::move(kind).error());
    if (auto policy = run.policy.check_resolved_tool_path(target->path, target->external); !policy)
        return tool_failure(std::move(policy).error());
    auto file = workspace::read_tool_text_file(target->path, "replace_text target is not a file");
    if (!file) return tool_failure(std::move(file).error());

    // The replacement is made in memory; a missing or ambiguous match fails
    // before the user is asked anything.
    auto replaced = replace_in_text(file->text, *old_text, *new_text, all);
    if (replaced.kind == TextReplacement::Kind::not_found)
        return tool_failure("replace_text oldText was not found");
    if (replaced.kind == TextReplacement::Kind::ambiguous) {
        return tool_failure("replace_text oldText matched " + std::to_string(replaced.count) +
                            " times; provide a more specific oldText or set replaceAll true");
    }

    // Approval, before anything is written.
    const std::string display =
        workspace::tool_display_path(run.policy.root(), target->path, target->external);
    // The approval names the same display path that the change record and the result use later.
    if (auto approval = run.policy.workspace_change_approval("replace_text", arguments, "replace", {display},
                                                             target->external);
        !approval)
        return tool_failure(std::move(approval).error());

    // The writer never touches the old file when it fails, so the
    // original contents are still there.
    if (auto written = writer(target->path, replaced.text, file->encoding); !written)
        return tool_failure("Unable to replace text; original contents were restored: " + written.message());

    // The change is the computed text; the file is not read back.
    if (run.changes) {
        // The last argument is computed from the path after the write, so it describes the new
        // file on disk.
        edits::record_file_change(*run.changes, display, file->text, file->encoding, replaced.text,
                                  target->external, edits::file_bytes_sha256(target->path));
    }
    // Without replaceAll a success means exactly one replacement, since two or more matches were
    // refused above.
    const std::uint64_t replacements = all ? replaced.count : 1;
    json result = {{"chars", workspace::count_chars(replaced.text)},
                   {"encoding", file->encoding},
                   {"external", target->external},
                   {"path", display},
                   {"replacements", replacements}};
    std::string summary = "Workspace tool result: replaced text in " +
                          std::string(target->external ? "external file " : "") + display + " (" +
                          std::to_string(replacements) + " replacement" +
                          (all && replacements != 1 ? "s" : "") + ")";
    return ToolSuccess{std::move(result), std::move(summary)};
}

}  // namespace brackwen::tools
