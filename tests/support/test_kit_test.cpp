/*
 * Exercises the shared test helpers against real resources: folders on disk, the process
 * environment, child processes, a loopback HTTP server and the reader of a request body's "stream"
 * member. Most file work happens inside a TempDir, often filled by a WorkspaceBuilder, and the
 * later tests change variables through an EnvGuard so that leaving the scope puts them back. The
 * HTTP tests register a route first, then connect to the port the server reports. The body test
 * uses the JSON parser as its reference.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mock_provider/request_body.h"
#include "support/env_guard.h"
#include "support/file_contents.h"
#include "support/golden_file.h"
#include "support/http_server.h"
#include "support/process_runner.h"
#include "support/program_on_path.h"
#include "support/temp_dir.h"
#include "support/workspace_builder.h"

namespace brackwen::testing {
namespace {

namespace fs = std::filesystem;

TEST(TempDir, ExistsThenRemovesItselfWithContents) {
    fs::path kept;
    {
        // The inner scope makes the destructor run before the final check; the path is copied out
        // because the object is gone by then.
        TempDir dir;
        kept = dir.path();
        ASSERT_TRUE(fs::is_directory(kept));
        fs::create_directories(dir / "a/b");
        // Leaves a file two folders deep, so removal has to be recursive: removing a non-empty
        // folder on its own would fail.
        WorkspaceBuilder(dir.path()).file("a/b/c.txt", "x");
    }
    EXPECT_FALSE(fs::exists(kept));
}

TEST(EnvGuard, RestoresSetAndUnsetVariables) {
    ::setenv("BRACKWEN_KIT_A", "before", 1);
    ::unsetenv("BRACKWEN_KIT_B");
    {
        EnvGuard guard;
        // A is set twice so that the guard must remember the value from before its first change;
        // saving on each call would bring back "during" instead of "before".
        guard.set("BRACKWEN_KIT_A", "during").set("BRACKWEN_KIT_B", "new").set("BRACKWEN_KIT_A", "again");
        EXPECT_STREQ(std::getenv("BRACKWEN_KIT_A"), "again");
        EXPECT_STREQ(std::getenv("BRACKWEN_KIT_B"), "new");
        guard.unset("BRACKWEN_KIT_A");
        EXPECT_EQ(std::getenv("BRACKWEN_KIT_A"), nullptr);
    }
    EXPECT_STREQ(std::getenv("BRACKWEN_KIT_A"), "before");
    // B had no value at the start, so it must be absent again, not left as an empty string.
    EXPECT_EQ(std::getenv("BRACKWEN_KIT_B"), nullptr);
    ::unsetenv("BRACKWEN_KIT_A");
}

TEST(WorkspaceBuilder, WritesExactBytesFoldersAndLinks) {
    TempDir dir;
    WorkspaceBuilder ws(dir.path());
    // The explicit length 3 keeps the NUL and the "b"; built from the bare literal, the string
    // would end after "a". The trailing slash in "empty/" selects a folder.
    ws.files({
        {"src/gbk.txt", "\xD6\xD0\xCE\xC4"},
        {"bom.txt", "\xEF\xBB\xBFhi\r\n"},
        {"nul.bin", std::string("a\0b", 3)},
        {"empty/", ""},
    });
    // The relative target resolves from the link's own folder, here the root, so reading the link
    // yields the bytes of bom.txt.
    ws.symlink("link.txt", "bom.txt");
    EXPECT_EQ(read_bytes(ws / "src/gbk.txt"), "\xD6\xD0\xCE\xC4");
    EXPECT_EQ(read_bytes(ws / "bom.txt"), "\xEF\xBB\xBFhi\r\n");
    EXPECT_EQ(read_bytes(ws / "nul.bin").size(), 3u);
    EXPECT_TRUE(fs::is_directory(ws / "empty"));
    EXPECT_TRUE(fs::is_symlink(ws / "link.txt"));
    EXPECT_EQ(read_bytes(ws / "link.txt"), "\xEF\xBB\xBFhi\r\n");
}

TEST(ProcessRunner, FeedsInputAndCapturesBothOutputs) {
    TempDir dir;
    ProcessSpec spec;
    spec.program = "sh";
    // Each command checks one field of the spec: folder, environment, input, error output, exit
    // code. cat returns only at end of input, so the runner has to close the child's stdin after
    // the data.
    spec.args = {"-c", "pwd; echo \"$KIT_VAR\"; cat; echo oops >&2; exit 3"};
    spec.cwd = dir.str();
    spec.env["KIT_VAR"] = "value";
    spec.stdin_data = "from stdin\n";
    const auto r = run_process(spec);
    EXPECT_EQ(r.spawn_error, "");
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_FALSE(r.timed_out);
    // Resolves symlinks in the temporary folder's path, so the expected text is the physical
    // location.
    EXPECT_EQ(r.out, fs::canonical(dir.path()).string() + "\nvalue\nfrom stdin\n");
    EXPECT_EQ(r.err, "oops\n");
}

TEST(ProcessRunner, KillsTheWholeGroupAfterTimeout) {
    TempDir dir;
    const auto marker = dir / "grandchild.pid";
    ProcessSpec spec;
    spec.program = "sh";
    // The shell starts sleep in the background, records its pid and waits, so the sleep is a
    // grandchild of the test. Killing just the shell would leave it running for 30 seconds.
    spec.args = {"-c", "sleep 30 & echo $! > " + marker.string() + "; wait"};
    spec.timeout = std::chrono::milliseconds(300);
    const auto r = run_process(spec);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.signal, SIGKILL);
    const std::string pid = read_bytes(marker);
    // An empty marker means the shell died before writing the pid, and std::stoi below would throw
    // on it.
    ASSERT_FALSE(pid.empty());
    // The background sleep belonged to the group and is gone (or a zombie
    // reaped by init); it must not keep running.
    bool gone = false;
    // The sleep's exit is not synchronised with run_process returning, so this polls up to 100
    // times with 10 ms pauses, about one second in all.
    for (int i = 0; i < 100 && !gone; ++i) {
        // std::stoi drops the line break that echo wrote after the pid. Once the process is gone
        // its stat file cannot be opened and read_bytes gives "".
        const std::string stat = read_bytes("/proc/" + std::to_string(std::stoi(pid)) + "/stat");
        // In /proc stat text the state letter follows the parenthesised command name, so ") Z"
        // marks a zombie.
        gone = stat.empty() || stat.find(") Z") != std::string::npos;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone);
}

TEST(ProcessRunner, ReportsMissingProgram) {
    ProcessSpec spec;
    spec.program = "/nonexistent/brackwen-no-such-program";
    const auto r = run_process(spec);
    EXPECT_FALSE(r.spawn_error.empty());
}

TEST(LoopbackHttpServer, RecordsRequestsAndStreamsPieces) {
    LoopbackHttpServer server;
    ASSERT_GT(server.port(), 0);
    server.respond("GET", "/models", 200, R"({"data":[]})");
    server.stream("POST", "/v1/chat/completions",
                  {200, "text/event-stream", {"data: one\n\n", "data: two\n\n", "data: [DONE]\n\n"},
                   std::chrono::milliseconds(5), {}});

    httplib::Client client("127.0.0.1", server.port());
    auto got = client.Get("/models");
    // An httplib result is false when no response arrived, so it is checked before being
    // dereferenced.
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body, R"({"data":[]})");

    std::vector<std::string> received;
    httplib::Headers headers{{"Authorization", "Bearer k"}};
    auto streamed = client.Post("/v1/chat/completions", headers, R"({"stream":true})", "application/json");
    ASSERT_TRUE(streamed);
    EXPECT_EQ(streamed->body, "data: one\n\ndata: two\n\ndata: [DONE]\n\n");
    EXPECT_EQ(streamed->get_header_value("Content-Type"), "text/event-stream");

    // Copied before the "/nothing" request below, hence two entries, in the order they were sent.
    // The lower-case lookup has to find the header sent as "Authorization".
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[1].path, "/v1/chat/completions");
    EXPECT_EQ(reqs[1].header("authorization"), "Bearer k");
    EXPECT_EQ(reqs[1].body, R"({"stream":true})");

    // An unregistered path still gets an HTTP answer, so the result itself is true and the status
    // carries the 404.
    auto missing = client.Get("/nothing");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

TEST(LoopbackHttpServer, DeliversPiecesBeforeTheResponseEnds) {
    LoopbackHttpServer server;
    server.stream("GET", "/slow", {200, "text/event-stream", {"a", "b", "c"}, std::chrono::milliseconds(30), {}});
    httplib::Client client("127.0.0.1", server.port());
    std::vector<std::string> chunks;
    // The receiver runs as body data arrives, and returning true keeps the transfer going. Three
    // separate calls show that the pieces were not merged into one "abc".
    auto res = client.Get("/slow", [&](const char* data, size_t len) {
        chunks.emplace_back(data, len);
        return true;
    });
    ASSERT_TRUE(res);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0] + chunks[1] + chunks[2], "abc");
}

// Only BRACKWEN_UPDATE_GOLDEN=1 rewrites a golden file, and a rewrite ends
// the test skipped with the file named, never passed.
TEST(GoldenFile, RewritesOnlyForOneAndThenSkips) {
    TempDir dir;
    const fs::path golden = dir / "sub/expected.txt";
    // nullopt stands for an unset variable, distinct from an empty one. "1" must stay last: its
    // rewrite creates the file that the earlier rounds expect to be absent.
    const std::optional<std::string> values[] = {std::nullopt, "", "0", "true", "yes", "1"};
    for (const auto& value : values) {
        SCOPED_TRACE(value.value_or("(unset)"));
        EnvGuard env;
        if (value) {
            env.set("BRACKWEN_UPDATE_GOLDEN", *value);
        } else {
            env.unset("BRACKWEN_UPDATE_GOLDEN");
        }
        const bool rewrite = value == "1";
        ::testing::TestPartResultArray results;
        // The reporter catches the skip that the helper records, which would otherwise mark this
        // test as skipped. Its scope ends before the checks below, so their failures reach the
        // real reporter.
        bool rewrote = false;
        {
            ::testing::ScopedFakeTestPartResultReporter intercept(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
            rewrote = rewrite_golden_if_requested(golden, "new bytes\n");
        }
        EXPECT_EQ(rewrote, rewrite);
        EXPECT_EQ(fs::exists(golden), rewrite);
        ASSERT_EQ(results.size(), rewrite ? 1 : 0);
        if (rewrite) {
            EXPECT_EQ(read_file_contents(golden), "new bytes\n");
            EXPECT_TRUE(results.GetTestPartResult(0).skipped());
            EXPECT_NE(std::string(results.GetTestPartResult(0).message()).find("golden file rewritten: " + golden.string()),
                      std::string::npos)
                << results.GetTestPartResult(0).message();
        }
    }
}

// The lookup a test makes before skipping for a missing tool: a relative
// folder (one that leads to the tool from here) and a folder of the tool's
// name do not count; the first runnable file in PATH's order does.
TEST(ProgramOnPath, FirstRunnableFileInAnAbsoluteFolder) {
    TempDir dir;
    WorkspaceBuilder ws(dir.path());
    ws.dir("folder/kit-tool/").file("first/kit-tool", "#!/bin/sh\n").file("second/kit-tool", "#!/bin/sh\n");
    // The builder sets no execute bit, so it is added here to make both files count as runnable.
    for (const char* runnable : {"first/kit-tool", "second/kit-tool"})
        fs::permissions(ws / runnable, fs::perms::owner_all);
    const std::string relative = fs::relative(ws / "first", fs::current_path()).string();
    ASSERT_NE(relative.front(), '/');
    EnvGuard env;
    // Entries in order: the relative folder, a folder holding a directory named kit-tool, an empty
    // entry, then second and first. The answer is second because it precedes first in PATH,
    // whatever their names or creation order.
    env.set("PATH", relative + ":" + (ws / "folder").string() + "::" + (ws / "second").string() + ":" +
                        (ws / "first").string());
    EXPECT_EQ(program_on_path("kit-tool"), ws / "second/kit-tool");
    env.set("PATH", relative + ":" + (ws / "folder").string());
    EXPECT_EQ(program_on_path("kit-tool"), std::nullopt);
    env.unset("PATH");
    EXPECT_EQ(program_on_path("kit-tool"), std::nullopt);
}

// The mock reads a body's "stream" member from the text; for every well-formed
// body that must agree with the parsed document, and anything else is left
// to the parser.
TEST(MockRequestBody, StreamMemberAgreesWithTheDocument) {
    // The traps are nested "stream" members, the same text inside strings, escaped quotes,
    // brackets within strings, and duplicate keys, where the parser keeps the last value: true
    // then false counts as false.
    const std::vector<std::string> well_formed = {
        R"({"stream":true})",
        R"({"model":"m","stream":false,"tools":[]})",
        R"({"model":"m"})",
        "  {\n \"stream\" :\ttrue }\n",
        R"({"a":{"stream":true},"b":[{"stream":true}]})",
        R"({"x":"\"stream\":true","y":"{[,"})",
        R"({"st\"ream":true})",
        R"({"stream":true,"stream":false})",
        R"({"stream":false,"stream":true})",
        R"({"stream":"true"})",
        R"({"stream":null,"z":[1,2,{"w":"}"}]})",
        R"({})",
    };
    for (const auto& body : well_formed) {
        const auto doc = nlohmann::json::parse(body);
        const auto member = doc.find("stream");
        // A missing, null or string "true" member counts as false, so a well-formed object yields
        // a value and not nullopt. The type test comes first because get<bool>() throws on other
        // types.
        const bool expected = member != doc.end() && member->is_boolean() && member->get<bool>();
        EXPECT_EQ(mock::stream_member(body), std::optional<bool>(expected)) << body;
    }
    // Unclosed, trailing or non-object text must give nullopt, which differs from false.
    for (const std::string body : {R"({"stream":true)", R"([{"stream":true}])", R"({"a":1}})", R"({"a":"1})",
                                   R"({"stream":true}{})", "", "{", "true"}) {
        EXPECT_EQ(mock::stream_member(body), std::nullopt) << body;
    }
}

}  // namespace
}  // namespace brackwen::testing
