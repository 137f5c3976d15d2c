/*
 * Turns the JSON arguments of three git tools into git command lines and wraps the output in a
 * tool result. Each tool validates its arguments, runs git once in the workspace root with the
 * caller's cancellation token, and passes an error on as a tool failure. Successful results echo
 * the effective settings beside the captured output, so defaults the caller left out become
 * visible. Status and log return the output whole, while diff cuts it to a fixed number of
 * characters.
 */
#include "agent/tools/git_tools.h"

#include <nlohmann/json.hpp>

#include "agent/tools/git_command.h"
#include "agent/tools/tool_arguments.h"
#include "agent/tools/path_policy.h"
#include "agent/tools/tool_context.h"
#include "base/unicode.h"
#include "workspace/path_helpers.h"

namespace brackwen::tools {

namespace {

using json = nlohmann::json;

// The tool name goes into the summary line alone; the JSON result passes through unchanged.
WorkspaceToolOutcome success(json result, std::string_view tool) {
    return ToolSuccess{std::move(result), "Workspace tool result: " + std::string(tool) + " completed"};
}

}  // namespace

WorkspaceToolOutcome git_status_tool(const ToolRun& run, const json& arguments) {
    if (!arguments.is_object()) return tool_failure(argument_error(std::string(kArgumentsMustBeObject)));
    auto short_flag = read_optional_bool_argument(arguments, "short");
    if (!short_flag) return tool_failure(std::move(short_flag).error());
    // Short output is the default, and then --branch adds a header line naming the current branch.
    // With short set to false git prints its long form, which names the branch by itself.
    const bool is_short = short_flag->value_or(true);
    std::vector<std::string> args = {"status"};
    if (is_short) args.insert(args.end(), {"--short", "--branch"});
    auto out = run_git(run.context.workspace_root, args, run.cancel);
    if (!out) return tool_failure(std::move(out).error());
    return success({{"command", "git status"}, {"short", is_short}, {"stdout", std::move(*out)}},
                   "git_status");
}

WorkspaceToolOutcome git_diff_tool(const ToolRun& run, const json& arguments) {
    if (!arguments.is_object()) return tool_failure(argument_error(std::string(kArgumentsMustBeObject)));
    auto cached = read_optional_bool_argument(arguments, "cached");
    if (!cached) return tool_failure(std::move(cached).error());
    auto mode_text = read_optional_string_argument(arguments, "mode");
    if (!mode_text) return tool_failure(std::move(mode_text).error());
    const std::string mode = ascii_lower(mode_text->value_or("full"));
    // Renames are switched off, so a moved file shows as one deletion and one addition.
    std::vector<std::string> args = {"diff", "--no-renames"};
    if (cached->value_or(false)) args.emplace_back("--cached");
    // The mode was lowercased above, so "STAT" works. It is matched against fixed words and never
    // passed to git as given, and "full" adds no option because it is git's plain diff.
    if (mode == "stat")
        args.emplace_back("--stat");
    else if (mode == "check")
        args.emplace_back("--check");
    else if (mode == "name-status")
        args.emplace_back("--name-status");
    else if (mode != "full")
        return tool_failure("git_diff mode must be full, stat, name-status, or check");

    auto listed = read_optional_string_list_argument(arguments, "paths");
    if (!listed) return tool_failure(std::move(listed).error());
    std::vector<std::string> given = listed->value_or(std::vector<std::string>{});
    auto single = read_optional_string_argument(arguments, "path");
    if (!single) return tool_failure(std::move(single).error());
    // The single path joins the list, so both arguments can be used together: paths ["a"] with
    // path "b" limits the diff to a and b.
    if (*single) given.push_back(**single);
    json paths = json::array();
    for (const auto& text : given) {
        // One bad path fails the whole call before git runs, rather than giving a diff that
        // silently covers less than was asked for. The normalized form is what git receives and
        // what the result echoes.
        auto normalized = normalize_git_path(run.context.workspace_root, text);
        if (!normalized) return tool_failure(std::move(normalized).error());
        paths.push_back(*normalized);
    }
    if (!paths.empty()) {
        // Everything after "--" is read by git as a path, so a file name that begins with a dash
        // or equals a branch name is not taken for an option or revision. Without paths the diff
        // is not narrowed.
        args.emplace_back("--");
        for (const auto& path : paths)
            args.push_back(path.get<std::string>());
    }
    auto out = run_git_capped(run.context.workspace_root, args, kGitDiffKeptBytes, run.cancel);
    if (!out) return tool_failure(std::move(out).error());
    // The byte cap and the character cut work together. A diff of 30000 ASCII characters fits into
    // the 80004 kept bytes and is cut here to 20000. A much longer one loses its tail in the
    // runner first, which is why truncated combines both flags.
    auto cut = workspace::truncate_chars(out->text, kGitDiffChars);
    return success({{"cached", cached->value_or(false)},
                    {"command", "git diff"},
                    {"mode", mode},
                    {"paths", std::move(paths)},
                    {"stdout", std::move(cut.text)},
                    {"truncated", cut.truncated || out->truncated}},
                   "git_diff");
}

WorkspaceToolOutcome git_log_tool(const ToolRun& run, const json& arguments) {
    if (!arguments.is_object()) return tool_failure(argument_error(std::string(kArgumentsMustBeObject)));
    auto count = read_optional_count_argument(arguments, "maxCount");
    if (!count) return tool_failure(std::move(count).error());
    // The limit defaults to 20 and has a ceiling of 200. The result reports the number handed to
    // git, which can differ from the one requested.
    const std::uint64_t max_count = clamp_count(*count, 20, 200);
    auto out = run_git(run.context.workspace_root,
                       {"log", "--oneline", "--max-count=" + std::to_string(max_count)}, run.cancel);
    if (!out) return tool_failure(std::move(out).error());
    return success({{"command", "git log"}, {"maxCount", max_count}, {"stdout", std::move(*out)}}, "git_log");
}

}  // namespace brackwen::tools
