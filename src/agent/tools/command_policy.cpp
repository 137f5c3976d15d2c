/*
 * Decides which commands may run and in what form, and what an approval of one covers.
 * normalize_command_name comes first, because the later checks compare against lower-case names
 * without an extension. check_command_policy then applies rules specific to git and PowerShell,
 * while the name list and the limits on arguments and environment are separate checks. Allowlist
 * refusals carry a CommandRefusal as error detail, which command_allowlist_correction turns into
 * advice for a retry. command_runs_outside and command_approval_key describe a command for
 * approval; neither refuses one.
 */
#include "agent/tools/command_policy.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>
#include <system_error>

#include "agent/tools/tool_arguments.h"
#include "base/encoding/utf8.h"
#include "base/os_error.h"
#include "base/unicode.h"
#include "workspace/path_helpers.h"

namespace brackwen::tools {

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// Text for the reader of a refusal; nothing parses it. The rules themselves are in
// check_git_recipes and its helpers, so a change to one needs the matching change to the other.
constexpr std::string_view kRecipes =
    "Approved Git run_command recipes:\n"
    "- git status --short --branch\n"
    "- git diff --stat\n"
    "- git diff --name-status\n"
    "- git diff --cached --name-status\n"
    "- git diff --cached --check\n"
    "- git diff -- <workspace-relative-path>\n"
    "- git diff --check -- <workspace-relative-path>...\n"
    "- git ls-files --others --exclude-standard\n"
    "- git log --oneline -20\n"
    "- git log --oneline --max-count=20\n"
    "- git check-ignore -v <workspace-relative-path>...\n"
    "- git add -A\n"
    "- git commit -m \"<message>\"\n"
    "- git push";

// Kept in lower case, because the command line is lowered before the search. The trailing space in
// entries such as "del " keeps "delta" from matching.
constexpr std::array<std::string_view, 13> kDestructivePowerShellWords = {"remove-item",
                                                                          "del ",
                                                                          "erase ",
                                                                          "rm ",
                                                                          "rmdir",
                                                                          "rd ",
                                                                          "move-item",
                                                                          "stop-process",
                                                                          "set-itemproperty",
                                                                          "new-itemproperty",
                                                                          "reg delete",
                                                                          "format-volume",
                                                                          "clear-content"};

// The subcommands for which needs_change_snapshot answers false. The list includes add, commit and
// push, so an entry here does not mean that the subcommand changes nothing.
constexpr std::array<std::string_view, 8> kReadOnlyGitSubcommands = {
    "log", "add", "diff", "push", "status", "commit", "ls-files", "check-ignore"};

// This and the two lists below are compared as whole arguments, so a flag with a value attached,
// such as "--stat=80", is not covered by "--stat".
constexpr std::array<std::string_view, 4> kGitLogFlags = {"--graph", "--oneline", "--decorate",
                                                          "--no-decorate"};
constexpr std::array<std::string_view, 7> kGitDiffFlags = {
    "--stat", "--check", "--cached", "--staged", "--relative", "--no-renames", "--name-status"};
constexpr std::array<std::string_view, 11> kGitStatusFlags = {"-s",
                                                              "-b",
                                                              "-sb",
                                                              "--short",
                                                              "--branch",
                                                              "--porcelain",
                                                              "--porcelain=v1",
                                                              "--porcelain=v2",
                                                              "--untracked-files=no",
                                                              "--untracked-files=normal",
                                                              "--untracked-files=all"};

// Variables that do not by themselves make command_runs_outside answer true. The comparison is
// case-sensitive, so "ci" is not "CI".
constexpr std::array<std::string_view, 13> kInertEnvironmentNames = {"CI",
                                                                     "NO_COLOR",
                                                                     "FORCE_COLOR",
                                                                     "TERM",
                                                                     "LANG",
                                                                     "LANGUAGE",
                                                                     "TZ",
                                                                     "RUST_BACKTRACE",
                                                                     "RUST_LOG",
                                                                     "NODE_ENV",
                                                                     "PYTHONUNBUFFERED",
                                                                     "PYTHONDONTWRITEBYTECODE",
                                                                     "PYTHONIOENCODING"};

template <std::size_t N>
bool one_of(std::string_view value, const std::array<std::string_view, N>& set) {
    return std::find(set.begin(), set.end(), value) != set.end();
}

// Expects lowered text, as ".EXE" is not recognised. "npm.cmd" becomes "npm", and one extension at
// most is removed.
std::string drop_script_extension(std::string text) {
    // Keeps the subtraction below from wrapping around on short names.
    if (text.size() > 3) {
        const std::string_view tail = std::string_view(text).substr(text.size() - 4);
        if (tail == ".exe" || tail == ".cmd" || tail == ".bat") text.resize(text.size() - 4);
    }
    return text;
}

// Removes the whole run of c at both ends, not just one character.
std::string_view strip_char(std::string_view text, char c) {
    while (!text.empty() && text.front() == c)
        text.remove_prefix(1);
    while (!text.empty() && text.back() == c)
        text.remove_suffix(1);
    return text;
}

bool has_white_space(std::string_view text) {
    while (!text.empty()) {
        const auto step = utf8::decode_one(text);
        if (step.valid && is_white_space(step.code_point)) return true;
        // An advance of at least one byte makes the loop end even if decoding reports a length of
        // zero.
        text.remove_prefix(std::max<std::size_t>(step.length, 1));
    }
    return false;
}

// Counts characters where size() counts bytes: "é" is two bytes in UTF-8 and counts as one.
std::size_t scalar_count(std::string_view text) {
    std::size_t count = 0;
    while (!text.empty()) {
        text.remove_prefix(std::max<std::size_t>(utf8::decode_one(text).length, 1));
        ++count;
    }
    return count;
}

std::string compact(const json& value) {
    // The replace handler swaps invalid UTF-8 for U+FFFD; the default handler would throw on it.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// "-N" and "--max-count=N" of git log: an unsigned 16-bit decimal with an
// optional "+", 1 to 200.
bool is_git_log_count(std::string_view digits) {
    // from_chars does not accept a leading "+", so it is removed here. A second one fails the
    // digit test below.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return false;
    for (const char c : digits)
        if (c < '0' || c > '9') return false;
    std::uint16_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // "70000" does not fit 16 bits and ends here as a range error, while "201" is parsed and then
    // fails the range test on the next line.
    if (error != std::errc() || end != digits.data() + digits.size()) return false;
    return value >= 1 && value <= 200;
}

// A plain error without a CommandRefusal detail, for refusals that no allowlist advice would help
// with.
Status refuse(std::string message) {
    return make_error(std::move(message));
}

}  // namespace

// The detail records which allowlist refused, so that code handling the error need not inspect the
// message.
Error command_refusal_error(CommandRefusal list, std::string message) {
    Error error = argument_error(std::move(message));
    error.detail = list;
    return error;
}
namespace {

Status git_refusal(std::string message) {
    return command_refusal_error(CommandRefusal::git_allowlist, std::move(message));
}
Status command_refusal(std::string message) {
    return command_refusal_error(CommandRefusal::command_allowlist, std::move(message));
}

// Accepts approved flags and counts in any order, but at least one of them: a bare "git log" is
// refused. Revisions and paths match none of the forms and are refused too.
Status check_git_log(const std::vector<std::string>& options) {
    if (options.empty()) return git_refusal("run_command git log requires approved arguments");
    for (const auto& option : options) {
        const std::string_view text = option;
        if (one_of(text, kGitLogFlags)) continue;
        // The prefix is 12 characters long, so "--max-count=20" leaves "20" for the count check.
        if (text.starts_with("--max-count=") && is_git_log_count(text.substr(12))) continue;
        // Excluding "--" keeps long options out of the short count form: "-20" is tested as "20".
        if (text.starts_with("-") && !text.starts_with("--") && is_git_log_count(text.substr(1))) continue;
        return git_refusal("run_command git log contains an unapproved argument");
    }
    return ok_status();
}

// Splits the options at the first "--": flags from the list before it, relative paths after it.
// "--stat -- src/a.cpp" passes, while "src/a.cpp" without the separator is taken for an unknown
// flag.
Status check_git_diff(const std::vector<std::string>& options) {
    const auto separator = std::find(options.begin(), options.end(), "--");
    for (auto it = options.begin(); it != separator; ++it)
        if (!one_of(std::string_view(*it), kGitDiffFlags))
            return git_refusal("run_command git diff contains an unapproved argument");
    if (separator == options.end()) return ok_status();
    // A separator with nothing after it is refused rather than read as a diff of the whole tree.
    if (separator + 1 == options.end())
        return git_refusal("run_command git diff contains an unapproved path");
    for (auto it = separator + 1; it != options.end(); ++it)
        if (!is_safe_relative_git_path(*it))
            return git_refusal("run_command git diff contains an unapproved path");
    return ok_status();
}

Status check_git_commit(const std::vector<std::string>& options) {
    if (options.empty()) return git_refusal("run_command git commit requires a message");
    // Reads the options as pairs of flag and message. With "-m", "a", "-m" the third option at i =
    // 2 has no partner and is refused. Several complete pairs are accepted.
    for (std::size_t i = 0; i < options.size(); i += 2) {
        if (options[i] != "-m" && options[i] != "--message")
            return git_refusal("run_command git commit is only approved with message flags");
        if (i + 1 == options.size())
            return git_refusal("run_command git commit message flag requires a value");
        if (trim_white_space(options[i + 1]).empty())
            return git_refusal("run_command git commit message cannot be empty");
    }
    return ok_status();
}

// Flags and paths may be mixed, so the paths are gathered first and checked together. An option
// starting with "-" other than the verbose flag is refused wherever it stands, "--" included.
Status check_git_check_ignore(const std::vector<std::string>& options) {
    std::vector<std::string_view> paths;
    for (const auto& option : options) {
        if (option == "-v" || option == "--verbose") continue;
        if (option.starts_with("-"))
            return git_refusal("run_command git check-ignore contains an unapproved argument");
        paths.push_back(option);
    }
    if (paths.empty()) return git_refusal("run_command git check-ignore requires approved paths");
    for (const auto path : paths)
        if (!is_safe_relative_git_path(path))
            return git_refusal("run_command git check-ignore requires approved paths");
    return ok_status();
}

// The subcommand has to be the first argument. An option placed before it, as in "git -C dir
// status", is taken for the subcommand and refused.
Status check_git_recipes(const std::vector<std::string>& args) {
    if (args.empty()) return git_refusal("run_command git requires a subcommand");
    const std::string& subcommand = args.front();
    const std::vector<std::string> options(args.begin() + 1, args.end());
    if (subcommand == "log") return check_git_log(options);
    if (subcommand == "diff") return check_git_diff(options);
    if (subcommand == "status") {
        // With no options the loop does nothing, so a bare "git status" passes.
        for (const auto& option : options)
            if (!one_of(std::string_view(option), kGitStatusFlags))
                return git_refusal("run_command git status contains an unapproved argument");
        return ok_status();
    }
    if (subcommand == "commit") return check_git_commit(options);
    if (subcommand == "add") {
        const bool all = !options.empty() && (options[0] == "-A" || options[0] == "--all");
        // The accepted forms are "-A" or "--all", alone or followed by "."; single files cannot be
        // staged this way.
        if (all && (options.size() == 1 || (options.size() == 2 && options[1] == "."))) return ok_status();
        return git_refusal("run_command git add is only approved for staging all workspace changes");
    }
    if (subcommand == "push") {
        if (options.empty()) return ok_status();
        return git_refusal("run_command git push is only approved for the current upstream");
    }
    // Needs at least one option, because all_of is true for an empty list and would let a bare
    // "git ls-files" through.
    if (subcommand == "ls-files") {
        const bool approved =
            !options.empty() && std::all_of(options.begin(), options.end(), [](const auto& o) {
                return o == "--others" || o == "--exclude-standard";
            });
        if (approved) return ok_status();
        return git_refusal("run_command git ls-files contains an unapproved argument");
    }
    if (subcommand == "check-ignore") return check_git_check_ignore(options);
    return git_refusal("run_command git subcommand is not approved: " + subcommand);
}

Status check_powershell(const fs::path& root, const fs::path& working_directory,
                        const std::vector<std::string>& args,
                        const WorkspacePathCheck& check_workspace_path) {
    // Placed before the script form returns, so it applies to both forms.
    for (const auto& arg : args)
        if (ascii_iequals(arg, "-encodedcommand"))
            return command_refusal("run_command does not allow PowerShell -EncodedCommand");
    // Finds the first file flag in whatever case it is written. If there is one, the outcome
    // depends on the script's location and extension; otherwise the command text is searched for
    // the listed words.
    const auto file_flag = std::find_if(args.begin(), args.end(), [](const std::string& arg) {
        const std::string lowered = ascii_lower(arg);
        return lowered == "-f" || lowered == "-file";
    });
    if (file_flag != args.end()) {
        if (file_flag + 1 == args.end()) return refuse("PowerShell -File requires a script path");
        const fs::path given(std::string(trim_white_space(*(file_flag + 1))));
        const fs::path joined = given.is_absolute() ? given : working_directory / given;
        std::error_code error;
        // canonical needs an existing file and follows links, so the workspace test below sees
        // where the script really lies. A relative path starts at the working directory, not at
        // the workspace root.
        const fs::path script = fs::canonical(joined, error);
        if (error) return refuse("Unable to resolve command path: " + os_error_text(error.value()));
        if (!workspace::path_within_root(root, script))
            return refuse("run_command path is outside the current workspace");
        const std::string extension = script.extension().string();
        if (!utf8::is_valid(extension) || !ascii_iequals(extension, ".ps1"))
            return refuse("PowerShell -File is only allowed for workspace .ps1 scripts");
        // The caller's check is optional. When it is set, it has the last word on the script.
        if (check_workspace_path) return check_workspace_path(root, script);
        return ok_status();
    }
    // Joining with single spaces lets an entry that spans two arguments match: "reg" and "delete"
    // become "reg delete".
    std::string joined;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) joined.push_back(' ');
        joined += args[i];
    }
    joined = ascii_lower(joined);
    for (const auto word : kDestructivePowerShellWords)
        if (joined.find(word) != std::string::npos)
            return refuse("run_command rejected a potentially destructive PowerShell command");
    return ok_status();
}

// Characters an approval key may show without quotes. Empty text does not qualify, so that an
// empty argument stays visible as "".
bool is_bare_key_text(std::string_view text) {
    if (text.empty()) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("_-./:@%+=").find(c) != std::string_view::npos;
    });
}

// Quoting keeps argument borders apart: the one argument "a b" appears in quotes, while the two
// arguments a and b appear as a b.
std::string key_text(std::string_view text) {
    if (is_bare_key_text(text)) return std::string(text);
    return compact(json(std::string(text)));
}

json example_git_arguments() {
    return {{"command", "git"},
            {"args", {"status", "--short", "--branch"}},
            {"cwd", "."},
            {"timeoutSeconds", 30}};
}

json example_command_arguments() {
    return {{"command", "python3"}, {"args", {"-m", "pytest", "-q"}}, {"cwd", "."}, {"timeoutSeconds", 30}};
}

constexpr std::string_view kGitInstruction =
    "Retry with an approved Git recipe by calling run_command directly when provider-native tools are available, or use structured Brackwen Git tools such as git_status, git_diff, or git_log. Do not stop after an unapproved Git form when an approved equivalent exists.";

constexpr std::string_view kCommandInstruction =
    "Retry with an approved command name and a separate args array if command execution is still needed. Put the executable only in command; args must start with the first real argument and must not repeat the command name. Use the provider-native run_command tool directly. Do not write a text brackwen-tool request. Do not wrap commands in sh -c or bash -c. No shell is approved: pass every token as its own args element.";

}  // namespace

std::string_view approved_git_recipes_text() {
    return kRecipes;
}

// Turns " PNPM.CMD " into "pnpm". White space inside the name is tested before slashes, so
// "bin/tool x" gets the message about separate arguments. An empty name is a plain error without
// allowlist detail.
Result<std::string> normalize_command_name(std::string_view command) {
    const std::string_view trimmed = trim_white_space(command);
    if (trimmed.empty()) return make_error("run_command command cannot be empty");
    if (has_white_space(trimmed)) {
        return command_refusal_error(
            CommandRefusal::command_allowlist,
            "run_command command must be a single executable name; put arguments in the args array. Received command `" +
                std::string(trimmed) +
                "`. Example: {\"command\":\"corepack\",\"args\":[\"pnpm\",\"release:setup\"],\"cwd\":\".\"}");
    }
    // Both slash styles are refused, so the name is looked up in the approved list and cannot
    // point at a file of its own.
    if (trimmed.find_first_of("/\\") != std::string_view::npos)
        return command_refusal_error(CommandRefusal::command_allowlist,
                                     "run_command command must be a command name, not a path");
    return drop_script_extension(ascii_lower(trimmed));
}

// Expects the result of normalize_command_name; "Git" or "git.exe" would not be found.
bool is_approved_command(std::string_view normalized_name) {
    return one_of(normalized_name, kApprovedCommands);
}

Status validate_command_args(const std::vector<std::string>& args) {
    if (args.size() > kMaxCommandArgs)
        return refuse("run_command supports at most " + std::to_string(kMaxCommandArgs) + " arguments");
    for (const auto& arg : args) {
        if (scalar_count(arg) > kMaxCommandArgChars)
            return refuse("run_command arguments must be at most " + std::to_string(kMaxCommandArgChars) +
                          " characters each");
        // The system passes arguments as NUL-terminated strings, so whatever follows an embedded
        // NUL would be lost.
        if (arg.find('\0') != std::string::npos)
            return refuse("run_command arguments cannot contain NUL bytes");
    }
    return ok_status();
}

Status validate_command_env(const std::map<std::string, std::string>& env) {
    if (env.size() > kMaxCommandEnvEntries)
        return refuse("run_command supports at most " + std::to_string(kMaxCommandEnvEntries) +
                      " environment variables");
    for (const auto& [name, value] : env) {
        // The length is counted in bytes, which equals characters here because a valid name is
        // ASCII. Values may hold other characters and are therefore counted by scalar_count.
        const bool name_ok =
            !name.empty() && name.size() <= kMaxCommandEnvNameChars &&
            std::all_of(name.begin(), name.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
            });
        if (!name_ok) return refuse("run_command env names must be ASCII letters, numbers, or underscore");
        if (scalar_count(value) > kMaxCommandEnvValueChars || value.find('\0') != std::string::npos)
            return refuse("run_command env values must be at most " +
                          std::to_string(kMaxCommandEnvValueChars) +
                          " characters and cannot contain NUL bytes");
    }
    return ok_status();
}

// Catches a command given twice, such as python3 with "python3" as first argument. That argument
// is reduced like a command name, so "\"PWSH.EXE\"" is also seen as pwsh. Later arguments are not
// compared.
Status check_args_repeat_command(std::string_view normalized_name, const std::vector<std::string>& args) {
    if (args.empty()) return ok_status();
    std::string_view first = trim_white_space(args.front());
    first = strip_char(first, '"');
    first = strip_char(first, '\'');
    if (drop_script_extension(ascii_lower(first)) != normalized_name) return ok_status();
    const json example = {{"command", std::string(normalized_name)},
                          {"args", {"-NoProfile", "-Command", "Write-Output ok"}},
                          {"cwd", "."}};
    // Declared key order: command, args, cwd.
    const std::string example_text = "{\"command\":" + compact(example["command"]) +
                                     ",\"args\":" + compact(example["args"]) + ",\"cwd\":\".\"}";
    return command_refusal(
        "run_command args must not repeat the command name `" + std::string(normalized_name) +
        "`. Put the executable only in `command`; args must start with the first real argument. Example: " +
        example_text);
}

bool is_safe_relative_git_path(std::string_view text) {
    text = trim_white_space(text);
    // Git reads a leading "-" as an option and a leading ":" as pathspec magic; a leading "/"
    // makes the path absolute.
    if (text.empty() || text.front() == '-' || text.front() == ':' || text.front() == '/') return false;
    std::size_t start = 0;
    // Compares whole path components, split at either slash: "src/../x" is refused, "src/..x"
    // passes. The <= lets the empty piece after a final slash go through the same test.
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = text.size();
        if (text.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

// Expects a normalized name. The repeat check comes first and holds for each command. Names other
// than git and the two PowerShell ones then pass, so being on the approved list has to be tested
// separately.
Status check_command_policy(const fs::path& workspace_root, const fs::path& working_directory,
                            std::string_view normalized_name, const std::vector<std::string>& args,
                            const WorkspacePathCheck& check_workspace_path) {
    if (auto repeat = check_args_repeat_command(normalized_name, args); !repeat) return repeat;
    if (normalized_name == "git") return check_git_recipes(args);
    if (normalized_name == "pwsh" || normalized_name == "powershell")
        return check_powershell(workspace_root, working_directory, args, check_workspace_path);
    return ok_status();
}

bool needs_change_snapshot(std::string_view normalized_name, const std::vector<std::string>& args) {
    // Git without arguments counts as needing a snapshot, as does a subcommand not on the list.
    // The emptiness test also guards the access to the first argument.
    return !(normalized_name == "git" && !args.empty() &&
             one_of(std::string_view(args.front()), kReadOnlyGitSubcommands));
}

// "global" counts only as the first argument, as in "yarn global add", whereas the two flags count
// at any position. The flags are case-sensitive, the word is not.
bool is_global_package_manager_run(const std::vector<std::string>& args) {
    if (args.empty()) return false;
    if (ascii_iequals(args.front(), "global")) return true;
    return std::any_of(args.begin(), args.end(),
                       [](const auto& arg) { return arg == "--global" || arg == "-g"; });
}

bool is_inert_environment_name(std::string_view name) {
    // The prefix covers the whole locale family, LC_ALL and LC_CTYPE among them.
    return one_of(name, kInertEnvironmentNames) || name.starts_with("LC_");
}

// Answers true when the working directory, the environment or the command itself can reach beyond
// the workspace. The first two are tested before the name, so even a git command counts as outside
// when it sets a variable that is not inert.
bool command_runs_outside(bool working_directory_inside, std::string_view name,
                          const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env) {
    if (!working_directory_inside) return true;
    for (const auto& [variable, value] : env)
        if (!is_inert_environment_name(variable)) return true;
    if (name == "npm" || name == "pnpm" || name == "yarn") return is_global_package_manager_run(args);
    if (name == "corepack") {
        if (args.empty() || (args[0] != "pnpm" && args[0] != "yarn" && args[0] != "npm")) return false;
        // Drops the manager's name so that its own arguments are judged: corepack with pnpm, add,
        // -g, x is tested as add, -g, x and counts as outside.
        return is_global_package_manager_run(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    if (name == "where") return true;
    if (name == "powershell" || name == "pwsh") {
        // Inline PowerShell code counts as outside; a call with -File and without these flags does
        // not.
        return std::any_of(args.begin(), args.end(), [](const auto& arg) {
            const std::string lowered = ascii_lower(arg);
            return lowered == "-c" || lowered == "-command";
        });
    }
    return false;
}

// Builds one line that names everything an approval covers, so a change of argument, directory or
// variable gives another key. Git with commit, -m and "a b" in "." gives command:git commit -m "a
// b" (cwd=.), and CI set to 1 adds env=[CI=1] after a space.
std::string command_approval_key(std::string_view command, const std::vector<std::string>& args,
                                 std::string_view cwd_display,
                                 const std::map<std::string, std::string>& env) {
    std::string key = "command:" + std::string(command);
    for (const auto& arg : args)
        key += " " + key_text(arg);
    key += " (cwd=" + key_text(cwd_display) + ")";
    if (!env.empty()) {
        key += " env=[";
        bool first = true;
        for (const auto& [name, value] : env) {  // a std::map: sorted by name
            if (!first) key.push_back(',');
            first = false;
            key += name + "=" + key_text(value);
        }
        key.push_back(']');
    }
    return key;
}

// Turns a refusal into advice with a working example, shown both as a direct tool call and as a
// request with a calls list. Other values of the refusal give nothing.
std::optional<json> command_allowlist_correction(CommandRefusal refusal) {
    if (refusal == CommandRefusal::git_allowlist) {
        const json arguments = example_git_arguments();
        // The explicit json::array keeps calls a list although it holds a single request.
        return json{
            {"kind", "run_command_git_allowlist"},
            {"instruction", kGitInstruction},
            {"approvedGitRecipes", kRecipes},
            {"providerNativeExampleToolCall", {{"name", "run_command"}, {"arguments", arguments}}},
            {"exampleToolRequest",
             {{"calls",
               json::array({{{"id", "git-status"}, {"name", "run_command"}, {"arguments", arguments}}})}}}};
    }
    if (refusal == CommandRefusal::command_allowlist) {
        const json arguments = example_command_arguments();
        // Filled from the same list that is_approved_command tests, so the advice cannot drift
        // from the rule.
        json names = json::array();
        for (const auto name : kApprovedCommands)
            names.push_back(name);
        return json{
            {"kind", "run_command_allowlist"},
            {"instruction", kCommandInstruction},
            {"approvedCommands", std::move(names)},
            {"providerNativeExampleToolCall", {{"name", "run_command"}, {"arguments", arguments}}},
            {"exampleToolRequest",
             {{"calls",
               json::array(
                   {{{"id", "retry-command"}, {"name", "run_command"}, {"arguments", arguments}}})}}}};
    }
    return std::nullopt;
}

}  // namespace brackwen::tools
