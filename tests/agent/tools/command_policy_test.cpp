/*
 * Checks what the command policy decides by comparing verdicts with exact texts, so rewording a
 * refusal breaks a test here. Two small helpers flatten a Status to a string, with the empty
 * string for a pass, which lets the tables hold nothing but input and expected text. Name
 * normalization, argument and environment limits, git and PowerShell rules, outside runs and
 * approval keys are tested apart, without feeding one stage's output into the next. Beside its
 * text a refusal may carry a CommandRefusal, which picks the correction shown to the model; the
 * last two tests cover that link.
 */
#include "agent/tools/command_policy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace brackwen::tools {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// "" for a pass, else the refusal.
std::string verdict(const Status& status) {
    // A refusal with an empty message would look like a pass here, so the tables depend on
    // refusals having text.
    return status.ok() ? "" : status.message();
}

// The default root and cwd are one made-up path that no test creates, so the git rows are judged
// from their text without a workspace on disk. The PowerShell rows pass a real root instead.
std::string policy(const std::string& name, const Args& args, const fs::path& root = "/w/ws",
                   const fs::path& cwd = "/w/ws") {
    // The checked function takes root and cwd first, while this helper puts name and arguments
    // first so that both paths can be defaulted.
    return verdict(check_command_policy(root, cwd, name, args));
}

TEST(CommandPolicy, ApprovedTableAndRecipesText) {
    // Both ends, one inner index and the count are pinned, so adding, dropping or moving entries
    // around git shows up. With 79 entries the last index is 78, which leaves three entries after
    // git at 75.
    EXPECT_EQ(kApprovedCommands.size(), 79u);
    EXPECT_EQ(kApprovedCommands.front(), "corepack");
    EXPECT_EQ(kApprovedCommands[75], "git");
    EXPECT_EQ(kApprovedCommands.back(), "pwsh");
    // The size is in bytes of the whole text. The ending shows that the last recipe has no newline
    // after it.
    EXPECT_EQ(approved_git_recipes_text().size(), 464u);
    EXPECT_TRUE(approved_git_recipes_text().ends_with("- git commit -m \"<message>\"\n- git push"));
}

TEST(CommandPolicy, NormalizesCommandNames) {
    // The message quotes the input after trimming: the row " npm install " expects `npm install`
    // between the backquotes.
    const std::string single =
        "run_command command must be a single executable name; put arguments in the args array. Received "
        "command "
        "`npm install`. Example: "
        "{\"command\":\"corepack\",\"args\":[\"pnpm\",\"release:setup\"],\"cwd\":\".\"}";
    // A name is trimmed, lower-cased and loses one known suffix. "  Python3.bat\t" becomes
    // python3, but x.exe.exe keeps its inner suffix and becomes x.exe. Lower-casing touches ASCII
    // letters alone, so the first letter of ÄPFEL stays as it is. The ideographic space U+3000
    // counts as whitespace inside a name, just like a plain space.
    struct Case {
        std::string input;
        std::string name;   // expected name, or
        std::string error;  // expected message
    } cases[] = {
        {"NPM.EXE", "npm", ""},
        {"npm.cmd", "npm", ""},
        {"  Python3.bat\t", "python3", ""},
        {".exe", "", ""},
        {"x.exe.exe", "x.exe", ""},
        {"   ", "", "run_command command cannot be empty"},
        {" npm install ", "", single},
        {"npm\u3000x", "",
         "run_command command must be a single executable name; put arguments in the args "
         "array. Received command `npm\u3000x`. Example: {\"command\":\"corepack\",\"args\":"
         "[\"pnpm\",\"release:setup\"],\"cwd\":\".\"}"},
        {"bin/npm", "", "run_command command must be a command name, not a path"},
        {"bin\\npm", "", "run_command command must be a command name, not a path"},
        {"ÄPFEL", "Äpfel", ""},
    };
    for (const auto& c : cases) {
        auto name = normalize_command_name(c.input);
        // The error column tells success from failure. The name column cannot, because ".exe"
        // succeeds with an empty name.
        if (c.error.empty()) {
            // ASSERT leaves the test at once, which keeps the next line from dereferencing a
            // result that holds an error.
            ASSERT_TRUE(name.ok()) << c.input;
            EXPECT_EQ(*name, c.name) << c.input;
        } else {
            ASSERT_FALSE(name.ok()) << c.input;
            EXPECT_EQ(name.message(), c.error);
        }
    }
    EXPECT_TRUE(is_approved_command("npm"));
    // This is where the empty name that normalization makes from ".exe" gets stopped.
    EXPECT_FALSE(is_approved_command(""));
    EXPECT_FALSE(is_approved_command("sh"));
    EXPECT_FALSE(is_approved_command("bash"));
}

TEST(CommandPolicy, ArgumentAndEnvironmentLimits) {
    // 64 arguments is the largest accepted count, and one more is refused.
    EXPECT_TRUE(validate_command_args(Args(64, "a")).ok());
    EXPECT_EQ(verdict(validate_command_args(Args(65, "a"))), "run_command supports at most 64 arguments");
    std::string wide;
    // The limit counts characters, not bytes: 2000 two-byte letters take 4000 bytes and still
    // pass, and adding one x makes 2001 and fails.
    for (int i = 0; i < 2000; ++i)
        wide += "\u00e9";  // 2000 characters, 4000 bytes
    EXPECT_TRUE(validate_command_args({wide}).ok());
    // The long argument stands second, so a check that looked at the first element alone would
    // fail here.
    EXPECT_EQ(verdict(validate_command_args({"ok", wide + "x"})),
              "run_command arguments must be at most 2000 characters each");
    // The length is given because a string built from the bare literal would end at the NUL and
    // hold just "a".
    EXPECT_EQ(verdict(validate_command_args({std::string("a\0b", 3)})),
              "run_command arguments cannot contain NUL bytes");

    const std::string name_error = "run_command env names must be ASCII letters, numbers, or underscore";
    const std::string value_error =
        "run_command env values must be at most 4000 characters and cannot contain NUL bytes";
    std::map<std::string, std::string> sixteen;
    // Fills V0 to V15, exactly sixteen names; V16 below is the seventeenth.
    for (int i = 0; i < 16; ++i)
        sixteen["V" + std::to_string(i)] = "x";
    EXPECT_TRUE(validate_command_env(sixteen).ok());
    sixteen["V16"] = "x";
    EXPECT_EQ(verdict(validate_command_env(sixteen)),
              "run_command supports at most 16 environment variables");
    // A name that is too long, empty or holds a hyphen gets the same message. The longest accepted
    // name has 64 characters.
    EXPECT_EQ(verdict(validate_command_env({{std::string(65, 'A'), "x"}})), name_error);
    EXPECT_TRUE(validate_command_env({{std::string(64, 'A'), "x"}}).ok());
    EXPECT_EQ(verdict(validate_command_env({{"", "x"}})), name_error);
    EXPECT_EQ(verdict(validate_command_env({{"A-B", "x"}})), name_error);
    // Excess length and a NUL share one message. The explicit length 2 in the next case keeps the
    // trailing NUL in the value.
    EXPECT_EQ(verdict(validate_command_env({{"A", std::string(4001, 'x')}})), value_error);
    EXPECT_EQ(verdict(validate_command_env({{"A", std::string("a\0", 2)}})), value_error);
}

TEST(CommandPolicy, RepeatedCommandName) {
    const std::string git_repeat =
        "run_command args must not repeat the command name `git`. Put the executable only in `command`; args "
        "must "
        "start with the first real argument. Example: "
        "{\"command\":\"git\",\"args\":[\"-NoProfile\",\"-Command\","
        "\"Write-Output ok\"],\"cwd\":\".\"}";
    // The first argument is normalized before it is compared, so Git.EXE counts as git. The
    // message shows the normalized name, not the spelling that was passed.
    EXPECT_EQ(policy("git", {"Git.EXE", "status"}), git_repeat);
    // Surrounding quotes and blanks are removed before the comparison too. These two cases check
    // just that a refusal happens, not its text.
    EXPECT_NE(policy("npm", {"\"npm\""}), "");
    EXPECT_NE(policy("npm", {" 'NPM.cmd' "}), "");
    EXPECT_EQ(policy("npm", {"npx"}), "");
    // With no arguments there is nothing to compare, and the call passes.
    EXPECT_EQ(policy("npm", {}), "");
}

TEST(CommandPolicy, GitRecipes) {
    const std::string diff_arg = "run_command git diff contains an unapproved argument";
    const std::string diff_path = "run_command git diff contains an unapproved path";
    const std::string log_arg = "run_command git log contains an unapproved argument";
    const std::string add = "run_command git add is only approved for staging all workspace changes";
    // Arguments are matched by exact spelling and position: -sb passes and -bs does not, "-A ."
    // passes and ". -A" does not. Paths for diff must follow "--", and at least one is needed
    // there. Log counts run from 1 to 200, with a plus sign or leading zeros accepted, so -005
    // reads as 5. 65537 would wrap to 1 in sixteen bits, so that row catches a parser that
    // truncates before checking the range.
    struct Case {
        Args args;
        std::string expected;
    } cases[] = {
        {{}, "run_command git requires a subcommand"},
        {{"diff"}, ""},
        {{"diff", "--stat"}, ""},
        {{"diff", "--stat", "--", "src/a.rs"}, ""},
        {{"diff", "--"}, diff_path},
        {{"diff", "--", "../x"}, diff_path},
        {{"diff", "--", "src\\..\\x"}, diff_path},
        {{"diff", "--", "/etc/passwd"}, diff_path},
        {{"diff", "--", ":(top)x"}, diff_path},
        {{"diff", "--color"}, diff_arg},
        {{"diff", "src/a.rs"}, diff_arg},
        {{"log"}, "run_command git log requires approved arguments"},
        {{"log", "--oneline", "-20"}, ""},
        {{"log", "-0"}, log_arg},
        {{"log", "-201"}, log_arg},
        {{"log", "--max-count="}, log_arg},
        {{"log", "--max-count=-5"}, log_arg},
        {{"log", "--max-count=+200"}, ""},
        {{"log", "--max-count=65537"}, log_arg},
        {{"log", "-+5"}, ""},
        {{"log", "-005"}, ""},
        {{"log", "-p"}, log_arg},
        {{"log", "--graph", "--decorate", "--no-decorate"}, ""},
        {{"add", "."}, add},
        {{"add", "-A", "."}, ""},
        {{"add", ".", "-A"}, add},
        {{"add", "--all"}, ""},
        {{"add"}, add},
        {{"add", "-A", ".", "."}, add},
        {{"commit", "-m", "fix"}, ""},
        {{"commit", "-m", "a", "--message", "b"}, ""},
        {{"commit"}, "run_command git commit requires a message"},
        {{"commit", "-m"}, "run_command git commit message flag requires a value"},
        {{"commit", "-m", " \t"}, "run_command git commit message cannot be empty"},
        {{"commit", "-am", "x"}, "run_command git commit is only approved with message flags"},
        {{"commit", "-m", "x", "--amend"}, "run_command git commit is only approved with message flags"},
        {{"status", "-bs"}, "run_command git status contains an unapproved argument"},
        {{"status", "-sb"}, ""},
        {{"status", "--porcelain=v3"}, "run_command git status contains an unapproved argument"},
        {{"status"}, ""},
        {{"status", "--", "x"}, "run_command git status contains an unapproved argument"},
        {{"ls-files"}, "run_command git ls-files contains an unapproved argument"},
        {{"ls-files", "--others", "--exclude-standard"}, ""},
        {{"push", "origin"}, "run_command git push is only approved for the current upstream"},
        {{"push"}, ""},
        {{"check-ignore", "-v"}, "run_command git check-ignore requires approved paths"},
        {{"check-ignore", "--no-index", "a"}, "run_command git check-ignore contains an unapproved argument"},
        {{"check-ignore", "a", "--"}, "run_command git check-ignore contains an unapproved argument"},
        {{"check-ignore", "-v", "src/a.rs"}, ""},
        {{"check-ignore", ""}, "run_command git check-ignore requires approved paths"},
        {{"Status"}, "run_command git subcommand is not approved: Status"},
        {{"-C", "/tmp", "status"}, "run_command git subcommand is not approved: -C"},
        {{"config", "core.fsmonitor"}, "run_command git subcommand is not approved: config"},
    };
    for (const auto& c : cases) {
        // The joined arguments label a failing row. Since each is followed by a comma, an empty
        // argument still shows up as a lone comma.
        std::string joined;
        for (const auto& a : c.args)
            joined += a + ",";
        EXPECT_EQ(policy("git", c.args), c.expected) << joined;
    }
}

TEST(CommandPolicy, PowerShellRules) {
    brackwen::testing::TempDir tmp;
    // The temp directory may be reached through a symlink, so it is resolved first; otherwise a
    // resolved script path might not begin with this root. canonical needs an existing path, which
    // is why ws is appended afterwards and created on the next line.
    const fs::path root = fs::canonical(tmp.path()) / "ws";
    fs::create_directories(root / "scripts");
    // The temporary stream is closed at the end of the statement, which leaves an empty file
    // behind. The files have to exist because a script path is resolved on disk.
    std::ofstream(root / "scripts/build.ps1") << "";
    std::ofstream(root / "build.PS1") << "";
    std::ofstream(root / "tool.cmd") << "";
    std::ofstream(root / "notes.txt") << "";
    // This script lies beside ws, not in it. It exists and has the right extension, so its refusal
    // can come only from its location.
    std::ofstream(tmp / "outside.ps1") << "";
    const std::string destructive = "run_command rejected a potentially destructive PowerShell command";
    const std::string not_ps1 = "PowerShell -File is only allowed for workspace .ps1 scripts";
    // Flags and the script extension match in any letter case: -file with build.PS1 passes. A -f
    // after -Command is still treated as -File, so notes.txt is refused as not being a .ps1
    // script. For missing.txt the resolution error wins over the extension message, which shows
    // that the path is resolved before its extension is judged.
    struct Case {
        std::string name;
        Args args;
        std::string expected;
    } cases[] = {
        {"powershell", {"-Command", "Remove-Item x"}, destructive},
        {"powershell", {"-Command", "Get-Item -Confirm x"}, destructive},
        {"powershell", {"-Command", "del"}, ""},
        {"pwsh", {"-EncodedCommand", "abc"}, "run_command does not allow PowerShell -EncodedCommand"},
        {"pwsh", {"-ENCODEDCOMMAND", "abc"}, "run_command does not allow PowerShell -EncodedCommand"},
        {"pwsh", {"-enc", "Zm9v"}, ""},
        {"pwsh", {"-enc", "rm x"}, destructive},
        {"pwsh", {"-File", "scripts/build.ps1", "rm"}, ""},
        {"pwsh", {"-file", "build.PS1"}, ""},
        {"pwsh", {"-File", "tool.cmd"}, not_ps1},
        {"pwsh", {"-File"}, "PowerShell -File requires a script path"},
        {"pwsh",
         {"-File", (tmp / "outside.ps1").string()},
         "run_command path is outside the current workspace"},
        {"pwsh", {"-File", "../outside.ps1"}, "run_command path is outside the current workspace"},
        {"powershell", {"-Command", "Get-Content", "-f", "notes.txt"}, not_ps1},
        {"powershell",
         {"-Command", "Get-Content", "-f", "missing.txt"},
         "Unable to resolve command path: No such file or directory (os error 2)"},
        {"powershell", {}, ""},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args)
            joined += a + ",";
        EXPECT_EQ(policy(c.name, c.args, root, root), c.expected) << c.name << " " << joined;
    }
    // The path policy's name rules apply to the script.
    auto refuse_all = [](const fs::path&, const fs::path&) -> Status { return make_error("ignored"); };
    // The same script passes in the table above without a callback, so the text "ignored" proves
    // that the callback was consulted and its error returned unchanged.
    EXPECT_EQ(verdict(check_command_policy(root, root, "pwsh", {"-File", "build.PS1"}, refuse_all)),
              "ignored");
    // Any other command passes whatever its arguments.
    EXPECT_EQ(policy("python3", {"-c", "import shutil; shutil.rmtree('/')"}), "");
}

TEST(CommandPolicy, ChangeSnapshotsAndGlobalRuns) {
    // A snapshot is skipped for these git subcommands, spelled exactly. An unclear case falls on
    // the side of taking one: no subcommand, the capitalized Status, and a different command with
    // the argument status.
    EXPECT_FALSE(needs_change_snapshot("git", {"status"}));
    EXPECT_FALSE(needs_change_snapshot("git", {"check-ignore", "x"}));
    EXPECT_TRUE(needs_change_snapshot("git", {}));
    EXPECT_TRUE(needs_change_snapshot("git", {"Status"}));
    EXPECT_TRUE(needs_change_snapshot("npm", {"status"}));

    // The word global matches in any case, but the flag does not: -g counts and -G does not.
    EXPECT_TRUE(is_global_package_manager_run({"GLOBAL", "add"}));
    EXPECT_TRUE(is_global_package_manager_run({"install", "-g", "x"}));
    EXPECT_FALSE(is_global_package_manager_run({"install", "-G", "x"}));
    EXPECT_FALSE(is_global_package_manager_run({}));
}

TEST(CommandPolicy, OutsideRuns) {
    using Env = std::map<std::string, std::string>;
    // A single reason is enough for a run to count as outside. A plain cargo build does so when
    // the inside flag is false, and git status does so once a GIT_ variable is set. For corepack,
    // a lone -g is not a global run, while -g after "pnpm add" is.
    struct Case {
        bool inside;
        std::string name;
        Args args;
        Env env;
        bool outside;
    } cases[] = {
        {true, "npm", {"install", "-g", "x"}, {}, true},
        {true, "npm", {"install", "x"}, {}, false},
        {true, "corepack", {"pnpm", "add", "-g", "x"}, {}, true},
        {true, "corepack", {"-g"}, {}, false},
        {true, "pwsh", {"-C", "x"}, {}, true},
        {true, "pwsh", {"-Com", "x"}, {}, false},
        {true, "where", {}, {}, true},
        {false, "cargo", {"build"}, {}, true},
        {true, "cargo", {"build"}, {{"RUST_BACKTRACE", "1"}, {"LC_ALL", "C"}, {"CI", "1"}}, false},
        // Variables that make programs load other code need approval.
        {true, "git", {"status"}, {{"GIT_CONFIG_COUNT", "1"}}, true},
        {true, "git", {"diff"}, {{"GIT_EXTERNAL_DIFF", "x"}}, true},
        {true, "node", {"x.js"}, {{"NODE_OPTIONS", "--require ./x"}}, true},
        {true, "python3", {"x.py"}, {{"PYTHONPATH", "."}}, true},
        {true, "make", {}, {{"PATH", "/tmp"}}, true},
        {true, "make", {}, {{"LD_PRELOAD", "x.so"}}, true},
        {true, "make", {}, {{"BASH_ENV", "x"}}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(command_runs_outside(c.inside, c.name, c.args, c.env), c.outside) << c.name;
}

TEST(CommandPolicy, ApprovalKeysNameOneRunExactly) {
    // Tokens without blanks stay unquoted, so the key reads like the command line.
    EXPECT_EQ(command_approval_key("npm", {"install", "-g", "typescript@5"}, ".", {}),
              "command:npm install -g typescript@5 (cwd=.)");
    // Without quoting, one argument "a b" and two arguments a and b would give the same key, and
    // an approval of one would cover the other.
    EXPECT_NE(command_approval_key("x", {"a b"}, ".", {}), command_approval_key("x", {"a", "b"}, ".", {}));
    // An empty argument is written as a pair of quotes, so it does not vanish from the key. The
    // cwd is quoted by the same rule.
    EXPECT_EQ(command_approval_key("x", {"a b", ""}, "my dir", {}),
              "command:x \"a b\" \"\" (cwd=\"my dir\")");
    // B is listed first here but comes out second: the map sorts by name, so the order in which
    // variables were given does not change the key.
    EXPECT_EQ(command_approval_key("x", {}, ".", {{"B", "2"}, {"A", "x y"}}),
              "command:x (cwd=.) env=[A=\"x y\",B=2]");
    // Values are part of the key, so an approval given for one value does not carry over to
    // another.
    EXPECT_NE(command_approval_key("git", {"status"}, ".", {{"GIT_CONFIG_VALUE_0", "a"}}),
              command_approval_key("git", {"status"}, ".", {{"GIT_CONFIG_VALUE_0", "b"}}));
    EXPECT_NE(command_approval_key("x", {"a"}, ".", {{"A", "1"}}),
              command_approval_key("x", {"a"}, ".", {{"B", "1"}}));
    // A crafted argument cannot imitate the cwd or env part.
    EXPECT_NE(command_approval_key("x", {"(cwd=/)"}, ".", {}).find("\"(cwd=/)\""), std::string::npos);
}

TEST(CommandPolicy, Corrections) {
    auto git = command_allowlist_correction(CommandRefusal::git_allowlist);
    ASSERT_TRUE(git);
    EXPECT_EQ((*git)["kind"], "run_command_git_allowlist");
    EXPECT_EQ((*git)["approvedGitRecipes"], std::string(approved_git_recipes_text()));
    EXPECT_EQ((*git)["exampleToolRequest"]["calls"][0]["id"], "git-status");
    // The two corrections stay apart: a git refusal shows the git recipes without the command
    // table.
    EXPECT_FALSE(git->contains("approvedCommands"));

    auto command = command_allowlist_correction(CommandRefusal::command_allowlist);
    ASSERT_TRUE(command);
    EXPECT_EQ((*command)["kind"], "run_command_allowlist");
    EXPECT_EQ((*command)["approvedCommands"].size(), 79u);
    // dump writes object keys in sorted order, so the expected text is alphabetical whatever order
    // the keys were set in.
    EXPECT_EQ((*command)["providerNativeExampleToolCall"]["arguments"].dump(),
              R"({"args":["-m","pytest","-q"],"command":"python3","cwd":".","timeoutSeconds":30})");
    EXPECT_TRUE((*command)["instruction"].get<std::string>().ends_with(
        "Do not wrap commands in sh -c or bash -c. No shell is approved: pass every token as its own args "
        "element."));
    EXPECT_FALSE(command_allowlist_correction(CommandRefusal::none));
}

// Each refusal says which approved list it went against, so the model is
// shown that list's recipes; limits and destructive commands name none.
TEST(CommandPolicy, RefusalsNameTheirList) {
    const fs::path root = "/w";
    // A refusal without a detail gives a null pointer, which is read as none. EXPECT is used
    // because ASSERT cannot stand in a function that returns a value.
    const auto list_of = [](const Status& status) {
        EXPECT_FALSE(status.ok());
        const auto* list = status.error().detail_as<CommandRefusal>();
        return list ? *list : CommandRefusal::none;
    };
    // Hides the helper of the same name above, which reduces the Status to text and would lose the
    // detail needed here.
    const auto policy = [&](std::string_view name, const Args& args) {
        return check_command_policy(root, root, name, args);
    };
    EXPECT_EQ(list_of(policy("git", {"log"})), CommandRefusal::git_allowlist);
    EXPECT_EQ(list_of(policy("git", {"rebase"})), CommandRefusal::git_allowlist);
    EXPECT_EQ(list_of(policy("git", {})), CommandRefusal::git_allowlist);
    EXPECT_EQ(list_of(policy("npm", {"npm", "i"})), CommandRefusal::command_allowlist);
    EXPECT_EQ(list_of(policy("powershell", {"-EncodedCommand", "x"})), CommandRefusal::command_allowlist);
    EXPECT_EQ(list_of(check_args_repeat_command("npm", {"npm"})), CommandRefusal::command_allowlist);
    // Normalization returns a name or an error, not a Status, so it needs its own way to the
    // detail.
    const auto name_list = [&](std::string_view command) {
        auto name = normalize_command_name(command);
        EXPECT_FALSE(name.ok());
        const auto* list = name.error().detail_as<CommandRefusal>();
        return list ? *list : CommandRefusal::none;
    };
    EXPECT_EQ(name_list("npm install"), CommandRefusal::command_allowlist);
    EXPECT_EQ(name_list("./build.sh"), CommandRefusal::command_allowlist);
    // A blank name is refused as well, but it went against no list, so there is no list to show.
    EXPECT_EQ(name_list("  "), CommandRefusal::none);
    EXPECT_EQ(list_of(validate_command_args(Args(65, "a"))), CommandRefusal::none);
}

}  // namespace
}  // namespace brackwen::tools
