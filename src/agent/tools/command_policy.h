#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/tools/tool_results.h"
#include "base/result.h"

namespace brackwen::tools {

// The executable names run_command may start, in the order the model is told.
inline constexpr std::array<std::string_view, 79> kApprovedCommands = {
    "corepack", "pnpm",    "npm",     "npx",     "yarn",     "cargo",      "rustc",   "python",  "python3",
    "py",       "pip",     "pip3",    "pytest",  "uv",       "poetry",     "node",    "nodejs",  "deno",
    "bun",      "tsc",     "tsx",     "ts-node", "go",       "java",       "javac",   "jshell",  "mvn",
    "gradle",   "gradlew", "gcc",     "g++",     "clang",    "clang++",    "cl",      "cmake",   "make",
    "ninja",    "dotnet",  "csc",     "php",     "composer", "ruby",       "gem",     "bundle",  "bundler",
    "rake",     "perl",    "cpan",    "lua",     "luajit",   "r",          "rscript", "julia",   "swift",
    "swiftc",   "kotlin",  "kotlinc", "scala",   "scalac",   "sbt",        "dart",    "flutter", "zig",
    "elixir",   "mix",     "erl",     "erlc",    "ghc",      "runghc",     "cabal",   "stack",   "ocaml",
    "ocamlc",   "dune",    "opam",    "git",     "where",    "powershell", "pwsh"};

// Limits of one run_command call.
inline constexpr std::size_t kMaxCommandArgs = 64;
inline constexpr std::size_t kMaxCommandArgChars = 2000;
inline constexpr std::size_t kMaxCommandEnvEntries = 16;
inline constexpr std::size_t kMaxCommandEnvNameChars = 64;
inline constexpr std::size_t kMaxCommandEnvValueChars = 4000;

// The summary of the approved Git recipes that a refused Git call is sent.
std::string_view approved_git_recipes_text();

// Trimmed, ASCII-lower-cased, without one trailing ".exe", ".cmd" or ".bat".
Result<std::string> normalize_command_name(std::string_view command);
bool is_approved_command(std::string_view normalized_name);

Status validate_command_args(const std::vector<std::string>& args);
Status validate_command_env(const std::map<std::string, std::string>& env);

// The first argument must not name the command again.
Status check_args_repeat_command(std::string_view normalized_name, const std::vector<std::string>& args);

// The workspace-relative path rule of the Git recipes: trimmed not empty, no
// leading "-" or ":", not absolute, no ".." component (split at "/" and "\").
bool is_safe_relative_git_path(std::string_view text);

// The name rules a PowerShell script inside the workspace must pass
// (ignored folders, sensitive names); supplied by the path policy.
using WorkspacePathCheck =
    std::function<Status(const std::filesystem::path& root, const std::filesystem::path& path)>;

// The repeat rule, the Git recipes and the PowerShell rules. Every other
// command passes. Pure apart from resolving a PowerShell script path.
Status check_command_policy(const std::filesystem::path& workspace_root,
                            const std::filesystem::path& working_directory, std::string_view normalized_name,
                            const std::vector<std::string>& args,
                            const WorkspacePathCheck& check_workspace_path = {});

// Whether a run may change workspace files, and is therefore bracketed by
// change snapshots: false only for the eight read-only or index-only Git
// subcommands.
bool needs_change_snapshot(std::string_view normalized_name, const std::vector<std::string>& args);

// Whether the arguments install or act globally: first argument "global"
// (any case), or any argument exactly "--global" or "-g".
bool is_global_package_manager_run(const std::vector<std::string>& args);

// Environment names whose values cannot make a program run other code or
// read other files; any other name needs approval like an outside run.
bool is_inert_environment_name(std::string_view name);

// Whether a run needs the user's approval where outside runs do: a working
// folder outside the workspace, a global package install, `where`, a
// PowerShell inline command, or an environment entry that is not inert.
bool command_runs_outside(bool working_directory_inside, std::string_view normalized_name,
                          const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env);

// The key that names one run exactly for approvals. Each argument, the cwd
// text and each env value is written bare only when it is non-empty and made
// of ASCII letters, digits and `_ - . / : @ % + =`, else as a JSON string;
// env entries as " env=[NAME=value,...]" sorted by name.
std::string command_approval_key(std::string_view command, const std::vector<std::string>& args,
                                 std::string_view cwd_display, const std::map<std::string, std::string>& env);

// A refusal that the model can mend from the approved recipes of one list.
Error command_refusal_error(CommandRefusal list, std::string message);

// The correction a refused run_command call gets, or nothing.
std::optional<nlohmann::json> command_allowlist_correction(CommandRefusal refusal);

}  // namespace brackwen::tools
