/*
 * Collects the paths under one target that match a set of globs and returns them as a sorted JSON
 * list. Arguments are read and checked first, then the globs are compiled, then the path policy
 * resolves and checks the target, so bad input fails before the disk is searched. A directory
 * target is walked and a file target is tested alone, but both go through the same per-entry
 * decision, which appends to one shared result vector. That vector is capped, and reaching the cap
 * shows up as the truncated flag.
 */
#include "agent/tools/find_files.h"

#include <sys/stat.h>

#include <algorithm>

#include "agent/tools/tool_arguments.h"
#include "agent/tools/path_policy.h"
#include "base/encoding/utf8.h"
#include "base/unicode.h"
#include "workspace/path_helpers.h"
#include "workspace/walk.h"

namespace brackwen::tools {

using nlohmann::json;

namespace {

constexpr std::uint64_t kFindDefault = 100;
constexpr std::uint64_t kFindMaximum = 1000;

}  // namespace

// The decoding matters because nlohmann::json throws when it serializes a string that is not valid
// UTF-8.
json glob_texts_json(const std::vector<std::string>& texts) {
    json array = json::array();
    for (const auto& text : texts)
        array.push_back(utf8::decode_lossy(text));
    return array;
}

bool consider_find_files_entry(const std::string& workspace_root, const std::string& path, bool external,
                               bool directory, const FindFilesFilter& filter,
                               std::vector<FoundEntry>& results) {
    // The cap is tested on entry, so the call that adds the last allowed result still returns
    // false. With a cap of 100, the next entry offered after the 100th result returns true,
    // whether or not it would have matched.
    if (results.size() >= filter.cap) return true;
    if (filter.kind == "file" && directory) return false;
    if (filter.kind == "directory" && !directory) return false;
    // A file the policy refuses is left out silently instead of failing the search. Which check
    // applies depends on where the target lies: sensitive names outside the workspace, ignored
    // paths inside it. Directories skip both checks.
    if (!directory) {
        const auto status = external ? check_sensitive_external_path(path)
                                     : check_ignored_workspace_path(workspace_root, path);
        if (!status) return false;
    }
    std::string match_path = workspace::walk_match_path(workspace_root, path, external);
    // Exclusion is tested before the patterns, so a path that matches both lists is left out. A
    // null or empty exclude list excludes nothing, and a null pattern list lets every remaining
    // path through.
    if (filter.exclude != nullptr && !filter.exclude->empty() &&
        workspace::glob_list_matches(match_path, *filter.exclude))
        return false;
    if (filter.patterns != nullptr && !workspace::glob_list_matches(match_path, *filter.patterns))
        return false;
    // External entries keep the path as it was found, while workspace entries report the same text
    // the globs were matched against.
    results.push_back({external ? path : std::move(match_path), directory});
    return false;
}

WorkspaceToolOutcome find_files(const ToolRun& run, const json& arguments) {
    if (!arguments.is_object()) return tool_failure(argument_error(std::string(kArgumentsMustBeObject)));
    auto path = read_optional_string_argument(arguments, "path");
    if (!path) return tool_failure(std::move(path).error());
    auto patterns = read_optional_string_list_argument(arguments, "patterns");
    if (!patterns) return tool_failure(std::move(patterns).error());
    auto pattern = read_optional_string_argument(arguments, "pattern");
    if (!pattern) return tool_failure(std::move(pattern).error());
    auto exclude = read_optional_string_list_argument(arguments, "exclude");
    if (!exclude) return tool_failure(std::move(exclude).error());
    auto kind = read_optional_string_argument(arguments, "kind");
    if (!kind) return tool_failure(std::move(kind).error());
    // Lowercasing first means "Directory" is accepted, and the result echoes it as "directory".
    // Without the argument only files are listed.
    const std::string kind_text = ascii_lower(kind->value_or("file"));
    if (kind_text != "any" && kind_text != "directory" && kind_text != "file")
        return tool_failure("find_files kind must be file, directory, or any");
    auto max_results = read_optional_count_argument(arguments, "maxResults");
    if (!max_results) return tool_failure(std::move(max_results).error());

    // The list and the single pattern add up: patterns ["*.h"] with pattern "*.cpp" searches with
    // both, in that order. The catch-all is added only when neither gave anything, and it is then
    // echoed in the result like a given pattern.
    std::vector<std::string> pattern_texts = patterns->value_or(std::vector<std::string>{});
    if (*pattern) pattern_texts.push_back(**pattern);
    if (pattern_texts.empty()) pattern_texts.emplace_back("**/*");
    const std::vector<std::string> exclude_texts = exclude->value_or(std::vector<std::string>{});

    auto pattern_list = workspace::compile_glob_list(pattern_texts, "find_files patterns");
    if (!pattern_list) return tool_failure(std::move(pattern_list).error());
    auto exclude_list = workspace::compile_glob_list(exclude_texts, "find_files exclude");
    if (!exclude_list) return tool_failure(std::move(exclude_list).error());

    auto resolved = run.policy.resolve_tool_path(path->value_or("."), "read");
    if (!resolved) return tool_failure(std::move(resolved).error());
    if (auto status = run.policy.check_resolved_tool_path(resolved->path, resolved->external); !status)
        return tool_failure(std::move(status).error());

    // The filter holds plain pointers into the two compiled lists, so these locals must stay alive
    // and unmoved until the search below has finished.
    const FindFilesFilter filter{kind_text, &*pattern_list, &*exclude_list,
                                 clamp_count(*max_results, kFindDefault, kFindMaximum)};
    const std::string& root = run.policy.root().native();
    const std::string& target = resolved->path.native();
    const bool external = resolved->external;
    std::vector<FoundEntry> results;
    bool truncated = false;

    // lstat does not follow a final symbolic link, so a target that is still a link at this point
    // is refused by the type checks below.
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0)
        return tool_failure("find_files target is not a file or directory");
    // A file target gets the same kind, policy and glob tests as a walked entry, so it can yield
    // an empty list and still succeed.
    if (S_ISREG(st.st_mode)) {
        truncated = consider_find_files_entry(root, target, external, false, filter, results);
    } else if (S_ISDIR(st.st_mode)) {
        truncated = workspace::walk_tree(target, [&](const workspace::WalkEntry& entry) {
            return consider_find_files_entry(root, entry.path, external,
                                             entry.kind == workspace::WalkKind::directory, filter, results);
        });
    } else {
        return tool_failure("find_files target is not a file or directory");
    }

    // Sorting happens after the cap was applied. A truncated result therefore holds the first
    // matches in the order they were visited, not the first ones by path. The comparison uses the
    // raw bytes, before lossy decoding.
    std::stable_sort(results.begin(), results.end(),
                     [](const FoundEntry& a, const FoundEntry& b) { return a.path < b.path; });
    json list = json::array();
    for (auto& entry : results) {
        list.push_back(
            {{"kind", entry.directory ? "directory" : "file"}, {"path", utf8::decode_lossy(entry.path)}});
    }
    const std::string display = workspace::tool_display_path(run.policy.root(), resolved->path, external);
    // The count must be taken before the list is moved into the result, because the summary text
    // below still needs it.
    const size_t count = list.size();
    json result = {{"exclude", glob_texts_json(exclude_texts)},
                   {"external", external},
                   {"kind", kind_text},
                   {"path", display},
                   {"patterns", glob_texts_json(pattern_texts)},
                   {"results", std::move(list)},
                   {"truncated", truncated}};
    return ToolSuccess{std::move(result), "Workspace tool result: found " + std::to_string(count) +
                                              " file entries under " + display +
                                              (truncated ? " (truncated)" : "")};
}

}  // namespace brackwen::tools
