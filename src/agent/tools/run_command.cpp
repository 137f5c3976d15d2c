/*
 * Runs one program for the agent and reports its output, exit code and the workspace files it
 * changed. A call passes through argument checks, command policy and an access check before any
 * process starts, and the first failure ends it. For commands that may change files, a picture of
 * the workspace is taken before the run and compared with a second git snapshot afterwards. The
 * normalized command name serves the checks, while the trimmed command text is what gets started,
 * shown and used for the approval key.
 */
#include "agent/tools/run_command.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <system_error>

#include "agent/edits/turn_file_changes.h"
#include "agent/tools/command_policy.h"
#include "agent/tools/path_policy.h"
#include "agent/tools/process_runner.h"
#include "agent/tools/tool_arguments.h"
#include "base/cancel.h"
#include "base/os_error.h"
#include "base/path_text.h"
#include "base/unicode.h"
#include "workspace/path_helpers.h"

namespace brackwen::tools {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Both limits are in seconds.
constexpr std::uint64_t kDefaultTimeoutSeconds = 120;
constexpr std::uint64_t kMaxTimeoutSeconds = 600;
constexpr std::string_view kCommandAccessReason =
    "Terminal command access is disabled in workspace-limited mode";
// Programs that would run a text of the plugin's choosing as a command
// line, which the execute list cannot judge; the later names are the shells
// and launchers of Linux.
constexpr std::array<std::string_view, 16> kShellWrappers = {
    "sh",   "cmd", "wsl", "bash", "pwsh", "command", "powershell", "dash",
    "zsh",  "ksh", "mksh", "fish", "csh", "tcsh",   "busybox",    "env"};

// Absent args give an empty list. One element that is not a string rejects the whole list, so a
// program is not started with part of its arguments.
Result<std::vector<std::string>> read_args(const json& arguments) {
    std::vector<std::string> args;
    const json* value = present_member(arguments, "args");
    if (value == nullptr) return args;
    const auto error = [] { return argument_error("Workspace tool argument `args` must be a string array"); };
    if (!value->is_array()) return error();
    for (const auto& element : *value) {
        if (!element.is_string()) return error();
        args.push_back(element.get<std::string>());
    }
    return args;
}

}  // namespace

// The map is sorted by name, so the same variables given in a different order produce the same
// entries for the approval key.
Result<std::map<std::string, std::string>> read_env_argument(const json& arguments) {
    std::map<std::string, std::string> env;
    const json* value = present_member(arguments, "env");
    if (value == nullptr) return env;
    if (!value->is_object()) return argument_error("Workspace tool argument `env` must be an object");
    for (const auto& [name, entry] : value->items()) {
        if (!entry.is_string()) return argument_error("Workspace tool argument `env` values must be strings");
        env.emplace(name, entry.get<std::string>());
    }
    return env;
}

// The canonical path has its symbolic links resolved, so a link inside the workspace is later
// judged by the folder it leads to. The path must exist, but may still be a plain file; the caller
// checks for that.
Result<fs::path> resolve_command_cwd(const fs::path& workspace_root, std::string_view cwd) {
    auto joined = workspace::resolve_workspace_path(workspace_root, cwd);
    if (!joined) return std::move(joined).error();
    std::error_code error;
    fs::path canonical = fs::canonical(*joined, error);
    if (error)
        return make_error(ErrorKind::invalid_path, "Unable to resolve path: " + os_error_text(error.value()));
    return canonical;
}

// Decides by mode, place and earlier approvals. Outside strict mode a run that stays in the
// workspace passes at once, and full external access passes everything else. In strict mode even a
// run inside the workspace needs its key among the approved entries: the first call returns a
// request carrying the key, and the same call passes once that key is listed.
Status classify_command_access(const WorkspaceToolContext& context, const fs::path& working_directory,
                               std::string_view command, std::string_view normalized_name,
                               const std::vector<std::string>& args,
                               const std::map<std::string, std::string>& env) {
    const bool inside = workspace::path_within_root(context.workspace_root, working_directory);
    // A folder inside the root does not settle the question, because the command name, arguments
    // and environment are weighed too.
    const bool outside = command_runs_outside(inside, normalized_name, args, env);
    const bool strict = context.file_access_mode == FileAccessMode::strictApproval;
    if (!strict && !outside) return ok_status();
    const std::string display =
        inside ? workspace::workspace_display_path(context.workspace_root, working_directory)
               : path_to_text(working_directory);
    // The key is built from the command, arguments, folder and environment together and compared
    // as a whole, so an approval is tied to this exact text and not to the program alone.
    const std::string key = command_approval_key(command, args, display, env);
    if (context.file_access_mode == FileAccessMode::externalFullAccess) return ok_status();
    for (const auto& entry : context.approved_external_entries)
        if (entry == key) return ok_status();
    if (strict) return build_access_approval_request("runCommand", {key}, key, outside);
    // Only runs judged to be outside reach this point, since the first return took the inside ones
    // and strict mode was answered above.
    return external_access_request("runCommand", key, kCommandAccessReason);
}

std::string exit_code_text(std::optional<int> code) {
    return code ? std::to_string(*code) : "unknown";
}

WorkspaceToolOutcome run_command_tool(const ToolRun& run, const json& arguments,
                                      const CommandChangeRecorder& record_change,
                                      const RunCommandOptions& options) {
    const auto& declared_executable = options.declared_executable;
    const WorkspaceToolContext& context = run.context;
    if (!context.agent_mode) return tool_failure("run_command is only available in Agent mode");
    if (!arguments.is_object()) return tool_failure(argument_error(std::string(kArgumentsMustBeObject)));

    // The command itself: a built-in call may run only an approved program; a
    // plugin tool only the executable it declared, and never a shell.
    const json* command_value = present_member(arguments, "command");
    if (command_value == nullptr) return tool_failure(argument_error("run_command requires a command"));
    if (!command_value->is_string())
        return tool_failure(argument_error("Workspace tool argument `command` must be a string"));
    // White space around the command is dropped before anything uses it, so a command made only of
    // blanks gets the same error as a missing one.
    const std::string command(trim_white_space(command_value->get_ref<const std::string&>()));
    if (command.empty()) return tool_failure(argument_error("run_command requires a command"));
    auto name = normalize_command_name(command);
    if (!name) return tool_failure(std::move(name).error());
    if (!declared_executable) {
        if (!is_approved_command(*name))
            return tool_failure(command_refusal_error(CommandRefusal::command_allowlist,
                                                      "run_command command is not approved: " + command));
    } else {
        // Both sides are normalized before they are compared, so the declared executable and the
        // command need not be spelled identically.
        auto declared = normalize_command_name(*declared_executable);
        if (!declared) return tool_failure(std::move(declared).error());
        if (*declared != *name)
            return tool_failure("Plugin Agent tool command `" + command +
                                "` does not match declared executable `" +
                                std::string(trim_white_space(*declared_executable)) + "`");
        // The comparison uses the normalized name, so entries in kShellWrappers must be written in
        // that form. The list has a fixed size, which must be raised when a name is added.
        if (std::find(kShellWrappers.begin(), kShellWrappers.end(), *name) != kShellWrappers.end())
            return tool_failure("Plugin Agent tools cannot execute shell wrapper `" + *name + "`");
    }

    auto args = read_args(arguments);
    if (!args) return tool_failure(std::move(args).error());
    if (auto valid = validate_command_args(*args); !valid) return tool_failure(std::move(valid).error());
    if (auto repeat = check_args_repeat_command(*name, *args); !repeat)
        return tool_failure(std::move(repeat).error());
    auto env = read_env_argument(arguments);
    if (!env) return tool_failure(std::move(env).error());
    if (auto valid = validate_command_env(*env); !valid) return tool_failure(std::move(valid).error());

    // The working folder defaults to the workspace root and must be a folder.
    auto cwd_text = read_optional_string_argument(arguments, "cwd");
    if (!cwd_text) return tool_failure(std::move(cwd_text).error());
    auto cwd = resolve_command_cwd(context.workspace_root, cwd_text->value_or("."));
    if (!cwd) return tool_failure(std::move(cwd).error());
    std::error_code error;
    // The error_code overload returns false instead of throwing when the folder cannot be
    // inspected.
    if (!fs::is_directory(*cwd, error)) return tool_failure("run_command cwd is not a directory");

    // The command policy first, then the access check that may ask the user
    // for approval.
    if (auto policy =
            check_command_policy(context.workspace_root, *cwd, *name, *args, check_ignored_workspace_path);
        !policy)
        return tool_failure(std::move(policy).error());
    // A needed approval also comes back as a failure here, before any snapshot is taken or process
    // started.
    if (auto access = classify_command_access(context, *cwd, command, *name, *args, *env); !access)
        return tool_failure(std::move(access).error());

    // The picture before a run that may change files. A run whose
    // picture failed stays untracked: nothing it did is recorded, so that
    // a restore can never treat an existing file as new.
    std::optional<GitChangeSnapshot> before;
    // Holds usable data only when `before` is set; the two are filled together.
    WorkspacePicture picture;
    // A failed snapshot or capture does not fail the call. The command still runs, and `before`
    // stays empty, which switches off the change detection below.
    if (needs_change_snapshot(*name, *args)) {
        auto snapshot = git_change_snapshot(context.workspace_root, run.cancel);
        if (snapshot) {
            auto states = capture_workspace_file_states(context.workspace_root, run.cancel,
                                                        options.picture_total_limit);
            if (states) {
                before = std::move(*snapshot);
                picture = std::move(*states);
            }
        }
    }

    // The time-out is read only now so that a bad value never hides a policy
    // refusal or an approval request.
    auto timeout = read_optional_count_argument(arguments, "timeoutSeconds");
    if (!timeout) return tool_failure(std::move(timeout).error());
    // With the result held to at most 600, the cast to 32 bits below loses nothing.
    const std::uint64_t seconds = clamp_count(*timeout, kDefaultTimeoutSeconds, kMaxTimeoutSeconds);

    // An error here means there is no run to report. A program that ran and exited with a failure
    // still yields a result, and the tool then returns ToolSuccess with `success` set to false.
    auto result =
        spawn_tool_process(command, *args, *cwd, *env, static_cast<std::uint32_t>(seconds), run.cancel);
    if (!result) return tool_failure(std::move(result).error());

    // Changes are recorded whatever the exit code, and before a
    // cancellation ends the call. The after snapshot ignores the token: the
    // files already changed.
    if (before) {
        // The null token keeps a cancelled run from also cancelling this snapshot, so files
        // changed before the stop are still found.
        auto after = git_change_snapshot(context.workspace_root, nullptr);
        // An empty recorder is skipped, because calling an empty std::function throws.
        if (after && record_change)
            for (auto& change : detect_command_file_changes(context.workspace_root, *before, *after, picture)) {
                // The hash is taken from the file on disk, and only for changes that carry a text
                // after the run. The change's path is relative to the workspace root.
                if (change.after_text)
                    change.after_sha256 = edits::file_bytes_sha256(context.workspace_root / change.path);
                record_change(change);
            }
    }

    // Cancellation discards the output collected so far. A time-out does not end the call here; it
    // is reported through `timedOut` with the output that was kept.
    if (result->cancelled) return tool_failure(cancelled_error());
    json args_json = json::array();
    for (const auto& arg : *args)
        args_json.push_back(arg);
    // The output strings are moved into the object, so the code after this may read only the plain
    // values of the result. A missing exit code becomes null here and "unknown" in the summary.
    json object = {{"command", command},
                   {"args", std::move(args_json)},
                   {"cwd", workspace::workspace_display_path(context.workspace_root, *cwd)},
                   {"exitCode", result->exit_code ? json(*result->exit_code) : json(nullptr)},
                   {"success", result->success},
                   {"timedOut", result->timed_out},
                   {"durationMs", result->duration_ms},
                   {"stdout", std::move(result->stdout_text)},
                   {"stderr", std::move(result->stderr_text)},
                   {"stdoutTruncated", result->stdout_truncated},
                   {"stderrTruncated", result->stderr_truncated}};
    // A failed run with exit code 2 after 35 ms reads "command failed with exit code 2 in 35 ms".
    std::string summary = "Workspace tool result: command " +
                          std::string(result->success ? "succeeded" : "failed") + " with exit code " +
                          exit_code_text(result->exit_code) + " in " + std::to_string(result->duration_ms) +
                          " ms";
    return ToolSuccess{std::move(object), std::move(summary)};
}

}  // namespace brackwen::tools
