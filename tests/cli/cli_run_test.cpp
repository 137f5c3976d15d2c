/*
 * Runs the command line program's entry function in process and checks its exit status, its output
 * and error text, and the events file it leaves behind. The fixture points BRACKWEN_HOME at a
 * temporary folder with a valid settings file and swaps the output writers and the chat turn for
 * lambdas. A test first adjusts events_, turn_error_ or the runtime hooks, then calls run, then
 * reads out_, err_, seen_ and turns_. Captured text adds up across runs, so a test must clear a
 * buffer before checking it again after another run.
 */
#include "cli/cli_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/env_guard.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"

namespace brackwen::cli {
namespace {

using brackwen::testing::EnvGuard;
using brackwen::testing::read_file_contents;
using brackwen::testing::TempDir;
using brackwen::testing::write_file_contents;
namespace fs = std::filesystem;

protocol::AiStreamEvent event(std::string type) {
    protocol::AiStreamEvent e;
    e.type = std::move(type);
    return e;
}

// cli_main in process, with a turn that the test scripts.
class CliRunTest : public ::testing::Test {
  protected:
    CliRunTest() {
        env_.set("BRACKWEN_HOME", home_.str());
        // A run gets as far as the turn only with usable settings: SettingsFailures shows it stop
        // earlier when the mode, address, key or model is missing. The turn below is replaced and
        // never connects to the address.
        write_file_contents(
            home_ / "config" / "providers.json",
            R"({"mode":"user_key","baseUrl":"http://127.0.0.1:9/v1","apiKey":"k","model":"m",)"
            R"("$schemaVersion":1})");
        // Returning true reports the text as written. FailedStandardOutputIsAFailure returns false
        // here to make the run fail.
        runtime_.write_stdout = [this](std::string_view t) {
            out_ += t;
            return true;
        };
        runtime_.write_stderr = [this](std::string_view t) {
            err_ += t;
            return true;
        };
        // The request is stored and counted before the error branch, so seen_ and turns_ also tell
        // about a turn that fails. The session id is echoed back from the request.
        runtime_.turn = [this](const protocol::AiChatRequest& request, const CancellationToken&) {
            seen_ = request;
            ++turns_;
            if (turn_error_) return Result<HeadlessTurnResult>(make_error(*turn_error_));
            HeadlessTurnResult r;
            r.session_id = request.session_id;
            r.events = events_;
            return Result<HeadlessTurnResult>(std::move(r));
        };
        // The default turn is the shortest one the tests use: meta first, done last.
        // ApprovalStopSucceeds relies on this order when it inserts its events between the two.
        auto meta = event("meta");
        meta.model = "m";
        meta.reasoning_effort = "medium";
        auto done = event("done");
        events_ = {meta, done};
    }

    // The program path goes in separately, so args starts at the first option. The return value is
    // the exit status.
    int run(std::vector<std::string> args) { return cli_main("/usr/bin/brackwen-agent-cli", args, runtime_); }

    // Settings and workspace live in separate folders. Members are destroyed in reverse order, so
    // env_ goes before the folder that BRACKWEN_HOME names.
    TempDir home_;
    TempDir work_;
    EnvGuard env_;
    CliRuntime runtime_;
    std::string out_, err_;
    std::vector<protocol::AiStreamEvent> events_;
    // When set, the turn fails with this text and events_ is ignored.
    std::optional<std::string> turn_error_;
    protocol::AiChatRequest seen_;
    int turns_ = 0;
};

TEST_F(CliRunTest, BuildsOneAgentRequest) {
    // The blanks and the newline around the workspace and the message are deliberate: the request
    // must carry both trimmed.
    ASSERT_EQ(run({"--workspace", "  " + work_.str() + "\n", "--message", " Do it ", "--locale", "en-US"}), 0)
        << err_;
    EXPECT_EQ(turns_, 1);
    EXPECT_EQ(seen_.message, "Do it");
    EXPECT_EQ(seen_.context.workspace_path, work_.str());
    EXPECT_EQ(seen_.mode, "agent");
    // The locale match is case-sensitive: "en-US" becomes "en", while "en-us" at the end of this
    // test must not.
    EXPECT_EQ(seen_.locale, "en");
    EXPECT_FALSE(seen_.stream_id);
    EXPECT_TRUE(seen_.history.empty());
    EXPECT_TRUE(seen_.context.external_file_approvals.empty());
    EXPECT_EQ(seen_.config.mode, "user_key");
    // rfind from position 0 can match only at the very start, so a result of 0 is a prefix test.
    // The rest of the id differs per run and is not pinned.
    EXPECT_EQ(seen_.session_id.rfind("cli-session-", 0), 0u);
    ASSERT_TRUE(seen_.message_id);
    EXPECT_EQ(seen_.message_id->rfind("cli-assistant-", 0), 0u);
    // One line per event, then the completion line. The session id is made during the run, so the
    // expected text takes it from the captured request.
    EXPECT_EQ(out_,
              "meta model=m reasoning=medium\ndone modified_files=0\nbrackwen-agent-cli completed session=" +
                  seen_.session_id + "\n");
    EXPECT_EQ(err_, "");

    ASSERT_EQ(run({"--workspace", work_.str(), "--message", "x", "--locale", "en-us"}), 0);
    EXPECT_NE(seen_.locale, "en");
}

TEST_F(CliRunTest, EventsFileComesBeforeTheChecks) {
    const auto events = work_ / "events.json";
    const auto target = work_ / "out.txt";
    write_file_contents(target, "hello world");
    // The file holds "hello world", so the first expected text is found and the second is not. The
    // error naming `goodbye` shows that checking goes on past a match.
    ASSERT_EQ(
        run({"--workspace", work_.str(), "--message", "m", "--events-json", events.string(), "--require-file",
             target.string(), "--expect-contains", "hello", "--expect-contains", "goodbye"}),
        1);
    EXPECT_EQ(err_, "brackwen-agent-cli failed: Expected output file `" + target.string() +
                        "` does not contain `goodbye`\n");
    // A failed check leaves standard output empty, even though the turn itself succeeded with two
    // events.
    EXPECT_EQ(out_, "");
    // The file exists although the run failed, which pins the order: events are saved first, then
    // the required file is checked. The prefix also fixes the two-space indent.
    const std::string text = read_file_contents(events);
    EXPECT_EQ(text.rfind("[\n  {\n    \"type\": \"meta\"", 0), 0u) << text;
}

TEST_F(CliRunTest, RequiredFileChecks) {
    const auto target = work_ / "out.txt";
    struct Case {
        const char* name;
        std::string contents;  // empty: no file
        std::vector<std::string> expected;
        int status;
        std::string error;
    };
    const std::string path = target.string();
    // "World " with its trailing blank matches only if neither side is trimmed. The bytes ff fe
    // can never be UTF-8, and that case lists no expected texts, so the file must be readable as
    // text even when nothing is searched for.
    const std::vector<Case> cases = {
        {"all present, case-sensitive, untrimmed", "Hello World ", {"Hello", "World "}, 0, ""},
        {"case differs",
         "Hello",
         {"hello"},
         1,
         "Expected output file `" + path + "` does not contain `hello`"},
        {"missing file", "", {}, 1, "Expected output file was not readable: " + path + ": "},
        {"not UTF-8", "\xff\xfe", {}, 1, "Expected output file was not readable: " + path + ": "},
    };
    for (const auto& c : cases) {
        // Removes what the previous case wrote, so that "missing file" really finds none. Removing
        // a file that is not there is no error, which covers the first pass.
        fs::remove(target);
        if (!c.contents.empty()) write_file_contents(target, c.contents);
        out_.clear();
        err_.clear();
        std::vector<std::string> args = {"--workspace", work_.str(),      "--message",
                                         "m",           "--require-file", path};
        for (const auto& e : c.expected) {
            args.push_back("--expect-contains");
            args.push_back(e);
        }
        EXPECT_EQ(run(args), c.status) << c.name;
        if (c.status == 0) {
            EXPECT_EQ(err_, "") << c.name;
        } else {
            // A prefix match, because the unreadable-file messages continue after the path with a
            // reason that is not pinned.
            EXPECT_EQ(err_.rfind("brackwen-agent-cli failed: " + c.error, 0), 0u) << c.name << ": " << err_;
            EXPECT_EQ(out_, "") << c.name;
        }
    }
    // Expected texts without a required file are not checked.
    out_.clear();
    EXPECT_EQ(run({"--workspace", work_.str(), "--message", "m", "--expect-contains", "nowhere"}), 0);
}

TEST_F(CliRunTest, EventsFileFailures) {
    struct Case {
        const char* name;
        fs::path path;
    };
    // This folder must exist beforehand, so that the second case tries to write a file where a
    // directory stands.
    fs::create_directories(work_ / "a-folder");
    const std::vector<Case> cases = {
        {"missing folder", work_ / "missing" / "events.json"},
        {"a folder in the way", work_ / "a-folder"},
    };
    for (const auto& c : cases) {
        out_.clear();
        err_.clear();
        EXPECT_EQ(run({"--workspace", work_.str(), "--message", "m", "--events-json", c.path.string()}), 1)
            << c.name;
        EXPECT_EQ(err_.rfind("brackwen-agent-cli failed: Unable to write events JSON: ", 0), 0u) << err_;
        EXPECT_EQ(out_, "") << c.name;
    }
    // The failed write must not create the parent folder on its way.
    EXPECT_FALSE(fs::exists(work_ / "missing"));
}

TEST_F(CliRunTest, FailedTurnWritesNothingElse) {
    turn_error_ = "Provider returned HTTP 401: nope";
    const auto events = work_ / "events.json";
    EXPECT_EQ(run({"--workspace", work_.str(), "--message", "m", "--events-json", events.string()}), 1);
    // The turn's error text is passed on unchanged after the program's own prefix.
    EXPECT_EQ(err_, "brackwen-agent-cli failed: Provider returned HTTP 401: nope\n");
    EXPECT_EQ(out_, "");
    EXPECT_FALSE(fs::exists(events));
}

TEST_F(CliRunTest, ApprovalStopSucceeds) {
    auto start = event("tool_start");
    start.tool_name = "write_file";
    start.tool_call_id = "c1";
    auto result = event("tool_result");
    result.tool_name = "write_file";
    result.tool_ok = false;
    // Inserting at begin() + 1 places both tool events after meta and before done, the order in
    // which they must be printed.
    events_.insert(events_.begin() + 1, {start, result});
    // A tool result with ok=false does not fail the run: the status stays 0 and the completion
    // line still appears.
    ASSERT_EQ(run({"--workspace", work_.str(), "--message", "m"}), 0);
    EXPECT_NE(out_.find("tool_start name=write_file id=c1\ntool_result name=write_file ok=false\ndone "
                        "modified_files=0\nbrackwen-agent-cli completed"),
              std::string::npos)
        << out_;
}

TEST_F(CliRunTest, SettingsFailures) {
    const std::string providers = (home_ / "config" / "providers.json").string();
    struct Case {
        const char* name;
        std::string contents;
        std::string error;
    };
    // The first three cases fail while the file is read, the others on values that were read. A
    // model of one blank counts as missing. The "local" cases leave out the key and are still
    // reported for the other field.
    const std::vector<Case> cases = {
        {"not JSON", "{", "providers.json is not valid JSON: "},
        {"no mode", R"({"baseUrl":"x"})", "providers.json is invalid: missing field `mode`"},
        {"wrong type", R"({"mode":"user_key","providers":7})", "providers.json is invalid: "},
        // Settings the turn could not use: the message first, then the file.
        {"no key", R"({"mode":"user_key","baseUrl":"http://h/v1","model":"m"})",
         "API key is required: put your provider's key in \"apiKey\" of " + providers + "\n"},
        {"no address", R"({"mode":"local","model":"m"})",
         "Base URL is required: put your provider's address in \"baseUrl\" of " + providers + "\n"},
        {"no model", R"({"mode":"local","baseUrl":"http://h/v1","model":" "})",
         "Model is required: put the model's name in \"model\" of " + providers + "\n"},
        {"broker address", R"({"mode":"local","baseUrl":"h","model":"m","webSearchBroker":{"enabled":true,"baseUrl":"ftp://b"}})",
         "webSearchBroker.baseUrl must use http or https (settings: " + providers + ")\n"},
    };
    for (const auto& c : cases) {
        // Replaces the valid settings that the fixture wrote.
        write_file_contents(home_ / "config" / "providers.json", c.contents);
        err_.clear();
        turns_ = 0;
        EXPECT_EQ(run({"--workspace", work_.str(), "--message", "m"}), 1) << c.name;
        // Each of these is found before the turn starts, so no request is made with bad settings.
        EXPECT_EQ(turns_, 0) << c.name;
        EXPECT_EQ(err_.rfind("brackwen-agent-cli failed: ", 0), 0u) << err_;
        EXPECT_NE(err_.find(c.error), std::string::npos) << c.name << ": " << err_;
    }
}

TEST_F(CliRunTest, InterruptedRunWritesNothing) {
    bool interrupted = false;
    // The flag is read at each call, so writing is allowed until the turn has run and refused from
    // then on.
    runtime_.may_write = [&] { return !interrupted; };
    // The turn itself returns success with events, so the status 1 and the silence can come only
    // from the interruption. Even the error line is held back.
    runtime_.turn = [&](const protocol::AiChatRequest& request, const CancellationToken&) {
        interrupted = true;
        HeadlessTurnResult r;
        r.session_id = request.session_id;
        r.events = events_;
        return Result<HeadlessTurnResult>(std::move(r));
    };
    const auto events = work_ / "events.json";
    EXPECT_EQ(run({"--workspace", work_.str(), "--message", "m", "--events-json", events.string()}), 1);
    EXPECT_EQ(out_, "");
    EXPECT_EQ(err_, "");
    EXPECT_FALSE(fs::exists(events));
}

TEST_F(CliRunTest, FailedStandardOutputIsAFailure) {
    runtime_.write_stdout = [](std::string_view) { return false; };
    EXPECT_EQ(run({"--workspace", work_.str(), "--message", "m"}), 1);
    EXPECT_EQ(err_.rfind("brackwen-agent-cli failed: ", 0), 0u);
    err_.clear();
    // Help text goes through the same writer, so a failed write turns --help into a failure as
    // well.
    EXPECT_EQ(run({"--help"}), 1);
    EXPECT_EQ(err_.rfind("brackwen-agent-cli failed: ", 0), 0u);
}

}  // namespace
}  // namespace brackwen::cli
