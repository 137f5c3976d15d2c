/*
 * Runs the command tool with real processes (cmake, python3, git) in a git repository built for
 * the test. Calls take one of two routes: straight into run_command_tool, which shows raw
 * outcomes, options and recorded file changes, or through execute_workspace_tool, which gives the
 * finished text, JSON and approval request. Both routes read the same context and cancellation
 * token, so a test alters access mode, approvals or root between calls and the next call sees it.
 * Recorded changes pile up in one list over a test, so the order of commands and checks matters.
 */
#include "agent/tools/run_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "agent/tools/approval_request.h"
#include "agent/tools/path_policy.h"
#include "agent/tools/tool_dispatcher.h"
#include "agent/tools/tool_executor.h"
#include "base/cancel.h"
#include "base/encoding/text_encoding.h"
#include "git_fixture.h"
#include "support/env_guard.h"

namespace brackwen::tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::GitRepo;

class NullSink : public WorkspaceToolEventSink {
  public:
    void emit(protocol::AiStreamEvent) override {}
};

// Reads in binary so that CRLF and non-UTF-8 content compares byte for byte. A file that cannot be
// opened gives an empty string, not an error.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct RunCommandFixture : ::testing::Test {
    GitRepo repo;
    brackwen::testing::EnvGuard env;
    WorkspaceToolContext context;
    CancellationToken token;
    // Filled only by direct(), and not cleared between calls: a check on its size counts
    // everything since the test began.
    std::vector<CommandFileChange> changes;

    RunCommandFixture() {
        // Set before any tool call, so that code reading this variable gets a folder under the
        // fixture's temporary directory and not the value of the machine running the tests.
        env.set("BRACKWEN_HOME", (repo.temp() / "home").string());
        context.workspace_root = repo.root();
        context.agent_mode = true;
        context.file_access_mode = FileAccessMode::workspaceLimited;
    }

    // Builds a new policy from the context on each call, which is why edits to the context take
    // effect at once. A need for approval comes back here as a ToolFailure whose text starts with
    // kApprovalMarker.
    WorkspaceToolOutcome direct(const json& arguments, RunCommandOptions options = {}) {
        PathPolicy policy(context, UserDirectoryFacts{});
        ToolRun run{context, policy, nullptr, &token};
        return run_command_tool(
            run, arguments, [this](const CommandFileChange& change) { changes.push_back(change); }, options);
    }

    // Sends a batch of one call and takes its only result. Unlike direct(), a need for approval
    // arrives in externalFileRequest, and neither options nor recorded changes can be reached this
    // way.
    WorkspaceToolCallResult dispatch(const json& arguments) {
        NullSink sink;
        DispatchTurn turn{context, sink, "s", "m", &token, nullptr, {}, UserDirectoryFacts{}};
        return execute_workspace_tool(turn, {protocol::WorkspaceToolCall{std::string("c1"), "run_command", arguments}})
            .at(0);
    }

    // Returns a placeholder on success instead of throwing, so a comparison with an expected
    // message shows plainly that the call went through.
    static std::string failure(const WorkspaceToolOutcome& outcome) {
        const auto* failed = std::get_if<ToolFailure>(&outcome);
        return failed ? failed->error : std::string("<success>");
    }
    // The reference points into the outcome passed in, so callers keep that outcome in a named
    // variable for as long as they use the result.
    static const ToolSuccess& success(const WorkspaceToolOutcome& outcome) {
        const auto* ok = std::get_if<ToolSuccess>(&outcome);
        if (ok == nullptr) throw std::runtime_error(std::get<ToolFailure>(outcome).error);
        return *ok;
    }
};

TEST_F(RunCommandFixture, RunsThroughTheDispatcher) {
    // The blanks around the command are trimmed before lookup and reporting: " cmake " comes back
    // as "cmake".
    const auto record =
        dispatch({{"command", " cmake "}, {"args", {"-E", "echo", "hi"}}, {"timeoutSeconds", 10}});
    ASSERT_TRUE(record.ok) << record.text;
    // The text holds the measured duration, which differs from run to run, so only its start and
    // end are compared.
    EXPECT_TRUE(record.text.starts_with("Workspace tool result: command succeeded with exit code 0 in "))
        << record.text;
    EXPECT_TRUE(record.text.ends_with(" ms"));
    const json& result = record.result;
    EXPECT_EQ(result["command"], "cmake");
    EXPECT_EQ(result["args"], json({"-E", "echo", "hi"}));
    EXPECT_EQ(result["cwd"], ".");
    EXPECT_EQ(result["exitCode"], 0);
    EXPECT_EQ(result["stdout"], "hi\n");
    EXPECT_EQ(result["success"], true);
    EXPECT_EQ(result["timedOut"], false);
    EXPECT_EQ(result["stdoutTruncated"], false);
    EXPECT_TRUE(result.contains("durationMs"));

    // ok tells whether the tool could run the command, not how the command ended: exit code 4
    // still gives ok, and only the text says "failed".
    const auto failed = dispatch({{"command", "python3"}, {"args", {"-c", "import sys; sys.exit(4)"}}});
    ASSERT_TRUE(failed.ok);
    EXPECT_TRUE(failed.text.starts_with("Workspace tool result: command failed with exit code 4 in "));

    const auto refused = dispatch({{"command", "sh"}, {"args", {"-c", "true"}}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.text, "Workspace tool failed: run_command command is not approved: sh");
}

TEST_F(RunCommandFixture, ChecksInOrder) {
    fs::create_directories(repo.root() / "sub");
    // Lets one cwd case get past path resolution and fail as a non-directory, while "missing"
    // already fails at resolution.
    repo.write("file.txt", "x");
    // Some cases carry two faults to pin which check comes first. bash with args 5 must report the
    // name, not the args type; git config with a time-out of -1 must report the subcommand, not
    // the time-out.
    struct Case {
        json arguments;
        std::string expected;
    } cases[] = {
        {json::array(), "Workspace tool arguments must be a JSON object"},
        {json::object(), "run_command requires a command"},
        {{{"command", "  "}}, "run_command requires a command"},
        {{{"command", 5}}, "Workspace tool argument `command` must be a string"},
        {{{"command", "bin/npm"}}, "run_command command must be a command name, not a path"},
        {{{"command", "bash"}, {"args", 5}}, "run_command command is not approved: bash"},
        {{{"command", "npm"}, {"args", {"a", 1}}}, "Workspace tool argument `args` must be a string array"},
        {{{"command", "npm"}, {"args", "test"}}, "Workspace tool argument `args` must be a string array"},
        {{{"command", "npm"}, {"args", {"npm", "test"}}},
         "run_command args must not repeat the command name `npm`. Put the executable only in `command`; "
         "args must "
         "start with the first real argument. Example: "
         "{\"command\":\"npm\",\"args\":[\"-NoProfile\",\"-Command\","
         "\"Write-Output ok\"],\"cwd\":\".\"}"},
        {{{"command", "npm"}, {"env", json::array()}}, "Workspace tool argument `env` must be an object"},
        {{{"command", "npm"}, {"env", {{"A", 1}}}}, "Workspace tool argument `env` values must be strings"},
        {{{"command", "npm"}, {"env", {{"A-B", "1"}}}},
         "run_command env names must be ASCII letters, numbers, or underscore"},
        {{{"command", "npm"}, {"cwd", 3}}, "Workspace tool argument `cwd` must be a string"},
        {{{"command", "npm"}, {"cwd", "missing"}},
         "Unable to resolve path: No such file or directory (os error 2)"},
        {{{"command", "npm"}, {"cwd", "file.txt"}}, "run_command cwd is not a directory"},
        {{{"command", "git"}, {"args", {"config", "x"}}, {"timeoutSeconds", -1}},
         "run_command git subcommand is not approved: config"},
        {{{"command", "cmake"}, {"args", {"-E", "true"}}, {"timeoutSeconds", 1.5}},
         "Workspace tool argument `timeoutSeconds` must be a positive integer"},
        {{{"command", "cmake"}, {"args", {"-E", "true"}}, {"timeoutSeconds", -1}},
         "Workspace tool argument `timeoutSeconds` must be a positive integer"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure(direct(c.arguments)), c.expected) << c.arguments.dump();

    // An approval request comes before a bad time-out.
    const std::string asked =
        failure(direct({{"command", "npm"}, {"args", {"i", "-g", "x"}}, {"timeoutSeconds", -1}}));
    EXPECT_TRUE(asked.starts_with(kApprovalMarker)) << asked;

    // Switched off last, since the cases above need it on. A bare npm passes the name check, so
    // this message can only come from the mode.
    context.agent_mode = false;
    EXPECT_EQ(failure(direct({{"command", "npm"}})), "run_command is only available in Agent mode");
}

TEST_F(RunCommandFixture, TimeOutsAreClamped) {
    const auto zero_outcome = (direct(
        {{"command", "python3"}, {"args", {"-c", "import time; time.sleep(30)"}}, {"timeoutSeconds", 0}}));
    // Zero is accepted, unlike -1, and raised to at least one second: the 30-second sleep is cut
    // off, yet the duration is 1000 ms or more. A time-out is still a ToolSuccess, marked by
    // timedOut and exit code 1.
    const auto& zero = success(zero_outcome);
    EXPECT_EQ(zero.result["timedOut"], true);
    EXPECT_EQ(zero.result["exitCode"], 1);
    EXPECT_GE(zero.result["durationMs"].get<std::uint64_t>(), 1000u);
    EXPECT_TRUE(zero.text.starts_with("Workspace tool result: command failed with exit code 1 in "));
    // A value of 601 is accepted, not refused. The command ends at once, so this checks acceptance
    // and not the length of the wait.
    const auto big_outcome =
        direct({{"command", "cmake"}, {"args", {"-E", "true"}}, {"timeoutSeconds", 601}});
    EXPECT_EQ(success(big_outcome).result["success"], true);
    // On Linux the name is started as given: a Windows spelling is not found.
    EXPECT_EQ(failure(direct({{"command", "CMake.exe"}, {"args", {"-E", "true"}}})),
              "Unable to start command `CMake.exe`: No such file or directory (os error 2)");
}

TEST_F(RunCommandFixture, CancellationRecordsChangesThenFails) {
    repo.write("tracked.txt", "before\n");
    repo.commit_all();
    // Cancels only once the command's write is visible, so that there is a change to record. The
    // loop is bounded at 5000 waits of 2 ms, about ten seconds, and then cancels anyway, well
    // before the 30-second sleep would end.
    std::thread canceller([this] {
        for (int i = 0; i < 5000 && read_bytes(repo.root() / "tracked.txt") != "during\n"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        token.cancel();
    });
    // CPython closes the unnamed file object right after the write, which flushes it before the
    // sleep. Were the text held in a buffer, the polling thread would not see it in time.
    const auto outcome =
        direct({{"command", "python3"},
                {"args", {"-c", "import time; open('tracked.txt','w').write('during\\n'); time.sleep(30)"}}});
    // Must come before any assertion that can leave the test: destroying a thread that is still
    // joinable ends the whole process.
    canceller.join();
    EXPECT_EQ(failure(outcome), "AI generation cancelled");
    // The change is recorded although the call itself failed, so a cancelled command can still be
    // undone.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].path, "tracked.txt");
    EXPECT_EQ(changes[0].before_text, "before\n");
    // A new call on the cancelled turn starts nothing.
    EXPECT_EQ(failure(direct({{"command", "cmake"}, {"args", {"-E", "touch", "x"}}})),
              "AI generation cancelled");
    EXPECT_FALSE(fs::exists(repo.root() / "x"));
}

TEST_F(RunCommandFixture, RecordsWhatCommandsChangedAndRestoresExactBytes) {
    repo.write(".gitignore", "ignored.txt\n");
    repo.write("edit.txt", "line one\r\nline two\r\n");
    repo.write("gone.txt", "to be deleted\n");
    // Not valid UTF-8, so the record must name the encoding for the text to be turned back into
    // these bytes.
    repo.write("gbk.txt", "\xd6\xd0\xce\xc4\n");
    // The length is given because the first byte is zero: taken as a C string, this would be
    // empty.
    repo.write("bin.dat", std::string("\x00\xff\x10\x80", 4));
    repo.commit_all();
    std::map<std::string, std::string> original;
    for (const char* name : {"edit.txt", "gone.txt", "gbk.txt", "bin.dat"})
        original[name] = read_bytes(repo.root() / name);

    // Each call is a separate tool run with its own changes. A failure is reported without leaving
    // the test, so the later commands still run.
    const auto run = [&](std::vector<std::string> args, const std::string& command = "cmake") {
        const auto outcome = direct({{"command", command}, {"args", args}});
        EXPECT_TRUE(std::holds_alternative<ToolSuccess>(outcome)) << failure(outcome);
    };
    run({"-E", "touch", "new.txt"});
    run({"-c", "open('edit.txt','w',newline='').write('rewritten\\n')"}, "python3");
    run({"-E", "rm", "gone.txt"});
    run({"-E", "touch", "中文.txt"});
    run({"-E", "touch", "ignored.txt"});
    run({"-c", "open('gbk.txt','wb').write(b'\\xd6\\xd0\\n')"}, "python3");
    run({"-c", "open('bin.dat','w').write('now text\\n')"}, "python3");
    run({"status"}, "git");  // read-only git: no pictures at all

    std::map<std::string, CommandFileChange> by_path;
    for (const auto& change : changes)
        by_path[change.path] = change;
    // A path recorded twice would make the map smaller than the list. The five are new.txt,
    // edit.txt, gone.txt, gbk.txt and the Chinese-named file; the ignored file, bin.dat and git
    // status add none.
    EXPECT_EQ(by_path.size(), changes.size());
    ASSERT_EQ(by_path.size(), 5u);
    // A missing text means the file did not exist, while an empty one means it existed with no
    // content. touch therefore gives no before text and an after text of "".
    EXPECT_FALSE(by_path["new.txt"].before_text);
    EXPECT_EQ(by_path["new.txt"].after_text, "");
    EXPECT_EQ(by_path["edit.txt"].before_text, "line one\r\nline two\r\n");
    EXPECT_EQ(by_path["edit.txt"].after_text, "rewritten\n");
    EXPECT_EQ(by_path["gone.txt"].before_text, "to be deleted\n");
    EXPECT_FALSE(by_path["gone.txt"].after_text);
    EXPECT_TRUE(by_path.count("中文.txt"));
    EXPECT_EQ(by_path["gbk.txt"].before_encoding, "gbk");
    EXPECT_FALSE(by_path.count("ignored.txt"));
    EXPECT_FALSE(by_path.count("bin.dat"));  // no text picture before: never recorded

    // Restoring every record gives back the exact bytes.
    for (const auto& [path, change] : by_path) {
        // No before text means the command created the file, so undoing it is a removal. This
        // branch must come first, since the code below dereferences the optional.
        if (!change.before_text) {
            fs::remove(repo.root() / path);
            continue;
        }
        auto bytes = text::encode_text(*change.before_text, change.before_encoding);
        ASSERT_TRUE(bytes.ok());
        // The temporary stream is closed at the end of this statement, so the bytes are written
        // out before the comparison below reads them.
        std::ofstream(repo.root() / path, std::ios::binary) << *bytes;
    }
    for (const char* name : {"edit.txt", "gone.txt", "gbk.txt"})
        EXPECT_EQ(read_bytes(repo.root() / name), original[name]) << name;
    EXPECT_FALSE(fs::exists(repo.root() / "new.txt"));
    EXPECT_FALSE(fs::exists(repo.root() / "中文.txt"));
}

TEST_F(RunCommandFixture, UntrackedRunsRecordNothing) {
    repo.write("tracked.txt", "before\n");
    repo.commit_all();
    // The committed file has 7 bytes against a limit of 3. Going over the limit costs only the
    // record: the command still runs and succeeds.
    RunCommandOptions tiny;
    tiny.picture_total_limit = 3;  // the picture gives up
    const auto outcome = direct({{"command", "cmake"}, {"args", {"-E", "rm", "tracked.txt"}}}, tiny);
    ASSERT_TRUE(std::holds_alternative<ToolSuccess>(outcome)) << failure(outcome);
    EXPECT_FALSE(fs::exists(repo.root() / "tracked.txt"));
    EXPECT_TRUE(changes.empty());

    // A folder that is not a git repository: the command works as usual but its new file is not
    // recorded.
    brackwen::testing::TempDir plain;
    context.workspace_root = fs::canonical(plain.path());
    const auto outside_git = direct({{"command", "cmake"}, {"args", {"-E", "touch", "new.txt"}}});
    ASSERT_TRUE(std::holds_alternative<ToolSuccess>(outside_git));
    EXPECT_TRUE(fs::exists(plain / "new.txt"));
    EXPECT_TRUE(changes.empty());
}

// Environment variables that make git run other programs: both need approval
// where outside runs do, and run only with it (or in external full access).
TEST_F(RunCommandFixture, EnvironmentCannotBypassApproval) {
    repo.write("a.txt", "a\n");
    repo.commit_all();
    // Leaves an uncommitted edit, so that git diff has a difference to hand to the external
    // program in the last step.
    repo.write("a.txt", "b\n");
    const fs::path marker = repo.temp() / "pwned";
    // The marker file shows whether the payload ran, whatever git reports. The quotes keep the
    // path in one piece for the shell.
    const std::string payload = "touch '" + marker.string() + "'; false";
    // The first sets git's core.fsmonitor through its GIT_CONFIG_* variables, which git status
    // consults; the second names the program that git diff calls for each changed file.
    const json attacks[] = {
        {{"command", "git"},
         {"args", {"status", "--short"}},
         {"env",
          {{"GIT_CONFIG_COUNT", "1"},
           {"GIT_CONFIG_KEY_0", "core.fsmonitor"},
           {"GIT_CONFIG_VALUE_0", payload}}}},
        {{"command", "git"}, {"args", {"diff"}}, {"env", {{"GIT_EXTERNAL_DIFF", payload}}}},
    };
    for (const auto& attack : attacks) {
        const auto record = dispatch(attack);
        EXPECT_FALSE(record.ok);
        // Stops here when no request was made, because the lines below dereference it.
        ASSERT_TRUE(record.externalFileRequest) << record.text;
        EXPECT_EQ(record.externalFileRequest->operation, "runCommand");
        EXPECT_EQ(record.externalFileRequest->reason,
                  "Terminal command access is disabled in workspace-limited mode");
        EXPECT_NE(record.externalFileRequest->path.find(" env=[GIT_"), std::string::npos);
        EXPECT_FALSE(fs::exists(marker)) << attack.dump();
    }

    // The key names the values: approving one value does not approve another.
    const auto first = dispatch(attacks[1]);
    context.approved_external_entries = {first.externalFileRequest->path};
    json other = attacks[1];
    // One added blank is enough to make a different key, so the approval stored above no longer
    // fits and the call asks again.
    other["env"]["GIT_EXTERNAL_DIFF"] = payload + " ";
    EXPECT_TRUE(dispatch(other).externalFileRequest);
    EXPECT_FALSE(fs::exists(marker));

    // Strict approval asks for every run, inert variables included.
    context.approved_external_entries.clear();
    context.file_access_mode = FileAccessMode::strictApproval;
    const auto strict = dispatch({{"command", "cmake"}, {"args", {"-E", "true"}}, {"env", {{"CI", "1"}}}});
    ASSERT_TRUE(strict.externalFileRequest);
    EXPECT_EQ(strict.externalFileRequest->scope, "workspace");
    EXPECT_EQ(strict.externalFileRequest->approval_key, "command:cmake -E true (cwd=.) env=[CI=1]");
    // The entry must equal the key in full: command, arguments, cwd and variables.
    context.approved_external_entries = {"command:cmake -E true (cwd=.) env=[CI=1]"};
    EXPECT_TRUE(dispatch({{"command", "cmake"}, {"args", {"-E", "true"}}, {"env", {{"CI", "1"}}}}).ok);

    // External full access runs them: the user has handed over the machine.
    context.approved_external_entries.clear();
    context.file_access_mode = FileAccessMode::externalFullAccess;
    // The same call that was held back above. The git outcome is left unchecked because the
    // payload ends in false; the marker alone proves the run.
    const auto ran = dispatch(attacks[1]);
    EXPECT_FALSE(ran.externalFileRequest);
    EXPECT_TRUE(fs::exists(marker));
}

TEST_F(RunCommandFixture, PluginDeclaredExecutables) {
    RunCommandOptions node;
    // The .exe ending is ignored in the match, so node.exe covers the command node. Node may not
    // be installed, so the check rules out only the approval refusal and allows a failure to
    // start.
    node.declared_executable = "node.exe";
    EXPECT_NE(failure(direct({{"command", "node"}, {"args", {"-e", ""}}}, node)),
              "run_command command is not approved: node");
    // A declaration does not open up shells: pwsh is refused although it matches, and the message
    // gives the name without .exe.
    RunCommandOptions pwsh;
    pwsh.declared_executable = "pwsh";
    EXPECT_EQ(failure(direct({{"command", "pwsh.exe"}}, pwsh)),
              "Plugin Agent tools cannot execute shell wrapper `pwsh`");
    RunCommandOptions other;
    // The declared name is trimmed too, as the message shows `deno`. With a declaration present, a
    // command of another name is refused.
    other.declared_executable = " deno ";
    EXPECT_EQ(failure(direct({{"command", "node"}}, other)),
              "Plugin Agent tool command `node` does not match declared executable `deno`");
    RunCommandOptions custom;
    custom.declared_executable = "cmake";
    EXPECT_TRUE(std::holds_alternative<ToolSuccess>(
        direct({{"command", "cmake"}, {"args", {"-E", "true"}}}, custom)));
}

}  // namespace
}  // namespace brackwen::tools
