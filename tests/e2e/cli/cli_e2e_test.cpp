// The console program end to end: the real binary against the loopback mock
// provider, in each of the three provider dialects.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "mock_provider/mock_provider.h"
#include "mock_provider/provider_types.h"
#include "support/file_contents.h"
#include "support/process_runner.h"
#include "support/program_on_path.h"
#include "support/temp_dir.h"

namespace brackwen::cli {
namespace {

using brackwen::testing::ProcessOutcome;
using brackwen::testing::ProcessSpec;
using brackwen::testing::read_file_contents;
using brackwen::testing::run_process;
using brackwen::testing::TempDir;
using brackwen::testing::write_file_contents;
namespace fs = std::filesystem;
namespace mock = brackwen::testing::mock;
using json = nlohmann::ordered_json;

// TearDown searches the outputs, the events file and the log for this text, so it must be
// distinctive enough not to turn up by chance.
constexpr const char* kKey = "sk-e2e-NOT-A-REAL-KEY";

// The search goes on behind the inserted text, so a replacement may contain what it replaces:
// turning a quote into backslash and quote would otherwise find the same quote forever. The text
// to find must not be empty, because an empty text matches at each position and the loop would not
// end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The ids of the tool calls a request body replays, in any of the three
// dialects: chat "tool_calls", responses "function_call" items and messages
// "tool_use" blocks.
void collect_tool_call_ids(const json& value, std::vector<std::string>& out) {
    if (value.is_object()) {
        if (value.contains("tool_calls") && value["tool_calls"].is_array()) {
            for (const auto& call : value["tool_calls"])
                if (call.contains("id")) out.push_back(call["id"].get<std::string>());
        }
        // A request body can also describe tools by JSON schema, where "type" may be an array or
        // the name of a property with an object as value. Reading those as a string would throw,
        // so they count as no type.
        const auto type =
            value.contains("type") && value["type"].is_string() ? value["type"].get<std::string>() : "";
        // Responses items are identified by "call_id", not by "id". The matching output item
        // carries the same call_id under another type and is not collected, so a call and its
        // result together give one id.
        if (type == "function_call" && value.contains("call_id"))
            out.push_back(value["call_id"].get<std::string>());
        if (type == "tool_use" && value.contains("id")) out.push_back(value["id"].get<std::string>());
        // The walk goes through the remaining members, since calls sit at different depths in each
        // dialect. "tool_calls" is left out because its ids were taken above, and walking it again
        // could report a call twice.
        for (const auto& [key, member] : value.items())
            if (key != "tool_calls") collect_tool_call_ids(member, out);
    } else if (value.is_array()) {
        for (const auto& item : value)
            collect_tool_call_ids(item, out);
    }
}

// Repeats are kept, in the order of the walk; the duplicate check in FixATypoKeepsCrlfAndBom
// depends on that.
std::vector<std::string> tool_call_ids(const json& body) {
    std::vector<std::string> out;
    collect_tool_call_ids(body, out);
    return out;
}

// One scenario: a fresh home and workspace, providers.json for the dialect,
// the mock with a script, and the program under a time-out.
class CliE2E : public ::testing::TestWithParam<std::string> {
  protected:
    // Creates empty folders and no providers.json. A test gets its settings from start_mock or
    // writes them itself, and FirstRunCreatesTheSettingsAndStops relies on there being none.
    void SetUp() override {
        home_ = root_ / "home";
        workspace_ = root_ / "workspace";
        fs::create_directories(home_);
        fs::create_directories(workspace_);
    }

    void TearDown() override {
        // The key never shows: not in the outputs, the events file or the log.
        for (const auto& text : {last_.out, last_.err, read_file_contents(events_path()),
                                 read_file_contents(home_ / "logs" / "debug.log")}) {
            // last_ holds the latest run only, so a test with several runs has the output of its
            // final one checked here. The failure message is cut to 2000 characters because a log
            // can be long.
            EXPECT_EQ(text.find(kKey), std::string::npos) << text.substr(0, 2000);
        }
        // A test that leaves an events file gets its shape checked here, without calling the check
        // itself.
        if (fs::exists(events_path())) check_events_file();
        // The count is compared after the test body, when no run is under way any more. It needs a
        // live mock and a set number: a test that stops the mock or leaves the number unset is not
        // counted.
        if (mock_ && expected_requests_) {
            EXPECT_EQ(mock_->request_count(), *expected_requests_);
        }
    }

    fs::path events_path() const { return root_ / "events.json"; }

    // Each extra member replaces the top-level member of the same name as a whole; nested objects
    // are not merged. The mock must be running, since its address goes into the file, and a second
    // call overwrites what start_mock wrote.
    void write_providers(json extra = json::object()) {
        json config = mock::providers_file(mock_->base_url(), GetParam(), kKey);
        for (auto it = extra.begin(); it != extra.end(); ++it)
            config[it.key()] = it.value();
        write_file_contents(home_ / "config" / "providers.json", config.dump(2) + "\n");
    }

    // Loads tests/e2e/cli/scripts/<name>.json with ${VAR} placeholders filled.
    std::size_t load_script(const std::string& name, const std::map<std::string, std::string>& vars = {}) {
        std::string text =
            read_file_contents(fs::path(BRACKWEN_SOURCE_DIR) / "tests/e2e/cli/scripts" / (name + ".json"));
        // Values go into the JSON text as they are, before it is parsed, so they must not contain
        // quotes or backslashes that would need escaping.
        for (const auto& [k, v] : vars)
            text = replace_all(text, "${" + k + "}", v);
        mock_->load_script_json(text);
        // The result is the number of requests the script is good for: an action with "times"
        // counts that often and one without counts once, so actions with times 2 and no times give
        // 3. Tests store it in expected_requests_, which makes a surplus or missing request fail
        // in TearDown.
        std::size_t requests = 0;
        for (const auto& action : json::parse(text))
            requests += action.contains("times") ? action["times"].get<std::size_t>() : 1;
        return requests;
    }

    // The mock comes first because the settings need its address. Calling this again replaces a
    // mock from an earlier round and rewrites the settings for the new one.
    void start_mock() {
        mock_.emplace();
        write_providers();
    }

    ProcessOutcome run_cli(std::vector<std::string> args, std::function<void(pid_t)> on_started = {}) {
        ProcessSpec spec;
        spec.program = BRACKWEN_CLI_PROGRAM;
        // The locale is fixed because the tests compare messages word for word, whatever language
        // the machine uses.
        spec.args = {"--locale", "en"};
        spec.args.insert(spec.args.end(), args.begin(), args.end());
        spec.cwd = root_.str();
        spec.env["BRACKWEN_HOME"] = home_.string();
        spec.env["HOME"] = home_.string();
        // Proxy and provider settings of the developer's machine must not reach the program, or
        // requests could bypass the mock. The names get no value here, and extra_env_ is applied
        // further down so that a test can set them again.
        for (const char* proxy :
             {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy", "NO_PROXY",
              "BRACKWEN_AI_BASE_URL", "BRACKWEN_AI_MODEL", "BRACKWEN_AI_API_KEY"})
            spec.env[proxy] = std::nullopt;
        spec.env["no_proxy"] = "127.0.0.1";
        for (const auto& [k, v] : extra_env_)
            spec.env[k] = v;
        // The loop has no iteration bound: the time-out is what ends a stray run.
        spec.timeout = std::chrono::seconds(90);
        // The callback receives the process id of the started program; the signal test uses it to
        // know whom to interrupt.
        spec.on_started = std::move(on_started);
        last_ = run_process(spec);
        // A non-fatal check, so that the outcome still reaches the caller and its own messages can
        // show what the program printed.
        EXPECT_FALSE(last_.timed_out);
        return last_;
    }

    std::vector<std::string> base_args(const std::string& message) const {
        return {"--workspace", workspace_.string(), "--message", message};
    }

    // 24-key events, meta first and done last.
    json check_events_file() const {
        const auto events = json::parse(read_file_contents(events_path()));
        EXPECT_TRUE(events.is_array());
        // The expectation above does not end the function, and front() and back() need at least
        // one element, so anything but a filled array leaves here. The fatal ASSERT macros cannot
        // be used in a function that returns a value.
        if (!events.is_array() || events.empty()) return events;
        for (const auto& e : events) {
            EXPECT_EQ(e.size(), 24u);
            // This holds only because json is ordered_json here, which keeps the members in file
            // order. The default json type would sort them by name, and begin() would be a
            // different key.
            EXPECT_EQ(e.begin().key(), "type");
        }
        EXPECT_EQ(events.front()["type"], "meta");
        EXPECT_EQ(events.back()["type"], "done");
        return events;
    }

    // Declared first and therefore destroyed last: the mock is gone before the folders are
    // removed.
    TempDir root_{"brackwen-cli-e2e"};
    fs::path home_, workspace_;
    // Empty until a test starts it, so tests without a provider can run too.
    std::optional<mock::MockProvider> mock_;
    std::optional<std::size_t> expected_requests_;
    std::map<std::string, std::string> extra_env_;
    ProcessOutcome last_;
};

// Each TEST_P below runs once per provider type. GetParam() is that type's name as it stands in
// providers.json.
INSTANTIATE_TEST_SUITE_P(Dialects, CliE2E, mock::provider_types(), mock::provider_type_test_name);

// No mock is started: the run must stop before it needs a provider, having written the settings
// file it complains about.
TEST_P(CliE2E, FirstRunCreatesTheSettingsAndStops) {
    const auto r = run_cli(base_args("hello"));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    // The built-in settings select a provider that still needs its key; the
    // message says which file to fill in.
    const auto providers = home_ / "config" / "providers.json";
    EXPECT_EQ(r.err, "brackwen-agent-cli failed: API key is required: put your provider's key in \"apiKey\" of " +
                         providers.string() + "\n");
    ASSERT_TRUE(fs::exists(providers));
    // Exactly read and write for the owner and nothing for others, since this is the file the user
    // is told to put the key into.
    EXPECT_EQ(fs::status(providers).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// A workspace that is not an existing folder ends the run before the
// provider hears anything.
TEST_P(CliE2E, WorkspaceMustBeAnExistingFolder) {
    start_mock();
    write_file_contents(root_ / "plain.txt", "x");
    // The third path continues below a plain file. The system reports that differently from a
    // missing name, yet the user should see the same "does not exist" message.
    const struct {
        std::string workspace;
        std::string message;
    } cases[] = {
        {"/no/such/dir", "Workspace folder does not exist: /no/such/dir"},
        {(root_ / "plain.txt").string(), "Workspace is not a folder: " + (root_ / "plain.txt").string()},
        {(root_ / "plain.txt" / "below").string(),
         "Workspace folder does not exist: " + (root_ / "plain.txt" / "below").string()},
    };
    for (const auto& c : cases) {
        const auto r = run_cli({"--workspace", c.workspace, "--message", "hi"});
        EXPECT_EQ(r.exit_code, 1) << c.workspace;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "brackwen-agent-cli failed: " + c.message + "\n");
    }
    // One mock serves the three runs, so zero here means that none of them sent a request.
    expected_requests_ = 0;
}

// The README's example for this provider type, with the mock's address and
// a key put in, runs a turn in a fresh user directory.
TEST_P(CliE2E, ReadmeProviderExampleRunsATurn) {
    const std::string readme = read_file_contents(fs::path(BRACKWEN_SOURCE_DIR) / "README.md");
    const auto section = readme.find("## Configure a provider");
    ASSERT_NE(section, std::string::npos);
    std::optional<json> example;
    // Looks at the JSON blocks from the heading on and stops at the first whose first provider has
    // this type. A block passed on the way must be valid JSON, because parse throws on anything
    // else.
    for (auto open = readme.find("```json\n", section); open != std::string::npos && !example;
         open = readme.find("```json\n", open + 1)) {
        // 8 is the length of the opening fence: three backticks, "json" and the line break.
        const auto body = open + 8;
        const auto close = readme.find("```", body);
        ASSERT_NE(close, std::string::npos);
        auto candidate = json::parse(readme.substr(body, close - body));
        if (candidate["providers"][0]["type"] == GetParam()) example = std::move(candidate);
    }
    ASSERT_TRUE(example) << "no README example for " << GetParam();
    // start_mock is not used here because it would write generated settings, and the point is to
    // run with the README's own.
    mock_.emplace();
    (*example)["baseUrl"] = mock_->base_url();
    (*example)["apiKey"] = kKey;
    write_file_contents(home_ / "config" / "providers.json", example->dump(2));
    expected_requests_ = load_script("create-file");
    auto args = base_args("Create hello.txt containing hello world");
    const auto r = run_cli(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_file_contents(workspace_ / "hello.txt"), "hello world");
    // The model name from the README reaches the provider, which shows that the example file and
    // not some default was in use.
    EXPECT_EQ(mock_->request_bodies().front()["model"], "your-model");
}

// The file the settings page saves (its writer's output, which the page's
// own test keeps equal to this fixture) runs a turn with the mock's address
// put in. Its broker is the page's default, on without an address, which
// both programs read as no broker; an address that is there but wrong still
// stops the run before the provider hears anything.
TEST_P(CliE2E, FileSavedBySettingsPageRunsATurn) {
    auto saved = json::parse(read_file_contents(fs::path(BRACKWEN_SOURCE_DIR) /
                                                "tests/e2e/cli/fixtures/providers-saved-by-settings-page.json"));
    ASSERT_EQ(saved["webSearchBroker"]["enabled"], true);
    ASSERT_EQ(saved["webSearchBroker"]["baseUrl"], "");
    mock_.emplace();
    saved["baseUrl"] = mock_->base_url();
    // The address is put in at the top level and in the provider entry, so the saved file does not
    // point elsewhere in either place.
    saved["providers"][0]["baseUrl"] = mock_->base_url();
    saved["providers"][0]["type"] = GetParam();
    const auto providers = home_ / "config" / "providers.json";
    write_file_contents(providers, saved.dump(2) + "\n");
    expected_requests_ = load_script("create-file");
    auto r = run_cli(base_args("Create hello.txt containing hello world"));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_file_contents(workspace_ / "hello.txt"), "hello world");
    EXPECT_EQ(mock_->request_bodies().front()["model"], "mock-model");

    saved["webSearchBroker"]["baseUrl"] = "broker.example/api";
    write_file_contents(providers, saved.dump(2) + "\n");
    r = run_cli(base_args("Say hello"));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "brackwen-agent-cli failed: webSearchBroker.baseUrl must include http:// or https:// (settings: " +
                         providers.string() + ")\n");
}

TEST_P(CliE2E, ProviderRefusesTheKey) {
    start_mock();
    expected_requests_ = load_script("status-401");
    // The lambda is called on the spot to build the argument list, since insert returns an
    // iterator and not the vector.
    const auto r = run_cli([&] {
        auto a = base_args("Say hello");
        a.insert(a.end(), {"--events-json", events_path().string()});
        return a;
    }());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    // rfind with position 0 can match only at the very start, so this reads as "begins with". The
    // rest of the message is left open.
    EXPECT_EQ(r.err.rfind("brackwen-agent-cli failed: Provider returned HTTP 401", 0), 0u) << r.err;
    // A turn that fails at the provider leaves no events file and no record of tool transports.
    // Compare RequiredFileCheckFails, where the turn itself completes and the file exists.
    EXPECT_FALSE(fs::exists(events_path()));
    EXPECT_FALSE(fs::exists(home_ / "capabilities" / "tool-transports.json"));
}

TEST_P(CliE2E, ServerErrorIsRetriedWithTheSameBody) {
    start_mock();
    expected_requests_ = load_script("status-500-then-ok");
    const auto r = run_cli(base_args("Say hello"));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const auto requests = mock_->requests();
    ASSERT_EQ(requests.size(), 2u);
    // The retry must repeat the request byte for byte, not build a new one.
    EXPECT_EQ(requests[0].body, requests[1].body);
    const std::string log = read_file_contents(home_ / "logs" / "debug.log");
    std::size_t retries = 0;
    for (std::size_t at = log.find("retry scheduled"); at != std::string::npos;
         at = log.find("retry scheduled", at + 1)) {
        ++retries;
        const auto line_end = log.find('\n', at);
        // If the hit is on the first line of the log, rfind gives npos, and adding 1 wraps to 0,
        // the start of the text.
        const auto line_start = log.rfind('\n', at) + 1;
        const std::string line = log.substr(line_start, line_end - line_start);
        EXPECT_NE(line.find("WARN"), std::string::npos) << line;
        EXPECT_NE(line.find("delayMs=800"), std::string::npos) << line;
        EXPECT_NE(line.find("reason=http_status"), std::string::npos) << line;
    }
    // Two requests mean one retry in between, so a second such line in the log would be wrong.
    EXPECT_EQ(retries, 1u) << log;
}

TEST_P(CliE2E, ThreeServerErrorsFail) {
    start_mock();
    // The number of attempts is checked through the script: an attempt beyond what it holds, or
    // one too few, fails in TearDown.
    expected_requests_ = load_script("status-500-thrice");
    const auto r = run_cli(base_args("Say hello"));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("brackwen-agent-cli failed: ", 0), 0u);
}

TEST_P(CliE2E, CreateAFile) {
    start_mock();
    expected_requests_ = load_script("create-file");
    auto args = base_args("Create hello.txt containing hello world");
    args.insert(args.end(), {"--require-file", (workspace_ / "hello.txt").string(), "--expect-contains",
                             "hello world", "--events-json", events_path().string()});
    const auto r = run_cli(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("tool_start name=write_file id=call_write_1\n"), std::string::npos) << r.out;
    // The three lines are matched as one text, which also fixes their order and that nothing is
    // printed between them. The match stops after "cli-session-", so the rest of the session id is
    // free.
    EXPECT_NE(
        r.out.find("tool_result name=write_file ok=true\ndone modified_files=1\nbrackwen-agent-cli completed "
                   "session=cli-session-"),
        std::string::npos)
        << r.out;
    EXPECT_EQ(read_file_contents(workspace_ / "hello.txt"), "hello world");
    const auto events = check_events_file();
    const auto& done = events.back();
    ASSERT_TRUE(done["modifiedFiles"].is_array());
    ASSERT_EQ(done["modifiedFiles"].size(), 1u);
    EXPECT_EQ(done["modifiedFiles"][0]["status"], "added");
    EXPECT_NE(read_file_contents(home_ / "capabilities" / "tool-transports.json").find("nativeCertified"),
              std::string::npos);
}

TEST_P(CliE2E, FixATypoKeepsCrlfAndBom) {
    // The element type is std::string, so the comparison with "fix-typo-patch" further down
    // compares text and not pointers.
    for (const std::string script : {"fix-typo", "fix-typo-patch"}) {
        SCOPED_TRACE(script);
        const std::string bom = "\xEF\xBB\xBF";
        // Both files are written anew each round, because the first round has already corrected
        // README.md. The byte order mark and the CRLF line ends must survive the edit, so the
        // expected text differs from this one in a single word.
        write_file_contents(workspace_ / "README.md", bom + "# Title\r\nWe recieve mail.\r\n");
        write_file_contents(workspace_ / "docs" / "guide.md", "Guide: recieve\n");
        start_mock();
        expected_requests_ = load_script(script);
        const auto r = run_cli(base_args("Fix the typo in README.md"));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(read_file_contents(workspace_ / "README.md"), bom + "# Title\r\nWe receive mail.\r\n");
        if (script == "fix-typo-patch") {
            EXPECT_EQ(read_file_contents(workspace_ / "docs" / "guide.md"), "Guide: receive\n");
        }
        // Continuations carry the earlier read, and no request repeats a call id.
        const auto requests = mock_->requests();
        // The sentence has no quotes or control characters, so it looks the same inside a JSON
        // string as in the file. The line ends around it would be escaped and are left out of the
        // search.
        for (std::size_t i = 2; i < requests.size(); ++i)
            EXPECT_NE(requests[i].body.find("We recieve mail."), std::string::npos) << i;
        for (const auto& request : requests) {
            std::vector<std::string> ids = tool_call_ids(json::parse(request.body));
            // Sorting puts equal ids side by side, so adjacent_find reaching the end means that
            // none repeats.
            std::sort(ids.begin(), ids.end());
            EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << request.body;
        }
        mock_.reset();
    }
}

// The navigation tools in a turn: clangd's diagnostics of a C file, then the
// definition of a function from a header found through the include path.
TEST_P(CliE2E, DiagnosticsAndDefinitionOfACFile) {
    if (!brackwen::testing::program_on_path("clangd")) GTEST_SKIP() << "clangd is not installed; scripts/install-deps.sh installs it";
    write_file_contents(workspace_ / "include" / "util.h",
                        "static inline int add(int a, int b) {\n  return a + b;\n}\n");
    // clangd takes these flags for files in this folder, with the relative path counted from here.
    // Without them <util.h> would not be found and "add" would have no definition to go to.
    write_file_contents(workspace_ / "src" / "compile_flags.txt", "-I../include\n");
    write_file_contents(
        workspace_ / "src" / "a.c",
        "#include <util.h>\nint main(void) {\n  int r = add(1, 2);\n  return r + missing;\n}\n");
    start_mock();
    expected_requests_ = load_script("code-navigation");
    const auto r = run_cli(base_args("Check src/a.c and find add"));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("tool_result name=get_diagnostics ok=true"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("tool_result name=go_to_definition ok=true"), std::string::npos) << r.out;
    const auto requests = mock_->requests();
    // The first request carries the prompt, the second the diagnostics and the third the
    // definition, so the indexes below depend on there being three.
    ASSERT_EQ(requests.size(), 3u);
    // The results travel as JSON text inside the request bodies.
    const auto carries = [](const std::string& body, const std::string& text) {
        // A result can be embedded as JSON or as a string holding JSON, where each quote has a
        // backslash. Both forms are tried: "line":4 plainly, then with escaped quotes.
        return body.find(text) != std::string::npos ||
               body.find(replace_all(text, "\"", "\\\"")) != std::string::npos;
    };
    // The name "missing" stands in the fourth line of a.c, counted from 1 with the include as the
    // first.
    EXPECT_TRUE(carries(requests[1].body, "\"line\":4")) << requests[1].body;
    EXPECT_TRUE(carries(requests[1].body, "use of undeclared identifier 'missing'")) << requests[1].body;
    EXPECT_TRUE(
        carries(requests[2].body, "\"path\":\"" + (workspace_ / "include" / "util.h").string() + "\""))
        << requests[2].body;
}

TEST_P(CliE2E, StopsForApprovalOfAnOutsideWrite) {
    // A second temporary folder, so the target lies outside the workspace and outside the home
    // folder of the run.
    TempDir outside;
    const auto target = outside / "outside.txt";
    start_mock();
    expected_requests_ = load_script("approval-write", {{"OUTSIDE_FILE", target.string()}});
    auto args = base_args("Write a file outside");
    args.insert(args.end(), {"--events-json", events_path().string()});
    const auto r = run_cli(args);
    // A write that waits for approval is not a failed run: the tool result says ok=false, but the
    // program still ends with 0.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(
        r.out.find(
            "tool_result name=write_file ok=false\ndone modified_files=0\nbrackwen-agent-cli completed"),
        std::string::npos)
        << r.out;
    EXPECT_FALSE(fs::exists(target));
    const auto events = check_events_file();
    bool found = false;
    for (const auto& e : events) {
        if (e["type"] != "tool_result" || e["toolName"] != "write_file") continue;
        const auto request = e["toolResult"]["externalFileRequest"];
        EXPECT_EQ(request["operation"], "write");
        EXPECT_EQ(request["path"], target.string());
        found = true;
    }
    // Without this the loop would pass when the events hold no write_file result at all.
    EXPECT_TRUE(found);
}

TEST_P(CliE2E, StrictApprovalStopsACommand) {
    start_mock();
    // Has to follow start_mock, which writes the settings without this member and would overwrite
    // it.
    write_providers({{"fileAccessMode", "strictApproval"}});
    expected_requests_ = load_script("approval-command");
    const auto r = run_cli(base_args("Show the git status"));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("tool_result name=run_command ok=false\ndone modified_files=0\n"), std::string::npos)
        << r.out;
}

TEST_P(CliE2E, CommandChangesFiles) {
    // The workspace becomes a git repository before the run. A failure here is fatal, as the rest
    // would then test a different setting.
    ProcessSpec init;
    init.program = "git";
    init.args = {"init", "-q", workspace_.string()};
    ASSERT_EQ(run_process(init).exit_code, 0);
    start_mock();
    expected_requests_ = load_script("command-touch");
    const auto r = run_cli(base_args("Build"));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("done modified_files=1\n"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(workspace_ / "built.txt"));
}

TEST_P(CliE2E, DefaultModeKeyStaysOutOfCommands) {
    start_mock();
    // Replaces the file from start_mock with one that has no key, address or model; those come
    // from the environment set below. json::array keeps the single provider a list, where a plain
    // braced list could be read as an object.
    write_file_contents(
        home_ / "config" / "providers.json",
        json({{"mode", "default"},
              {"providers", json::array({{{"id", "e2e"}, {"type", GetParam()}, {"models", json::array()}}})}})
            .dump(2));
    extra_env_ = {{"BRACKWEN_AI_BASE_URL", mock_->base_url()},
                  {"BRACKWEN_AI_MODEL", "mock-model"},
                  {"BRACKWEN_AI_API_KEY", kKey}};
    expected_requests_ = load_script("command-env");
    auto args = base_args("Check the environment");
    args.insert(args.end(), {"--events-json", events_path().string()});
    const auto r = run_cli(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string events = read_file_contents(events_path());
    // Looks for the text the command prints in place of a value. TearDown adds the other half by
    // searching the same events file for the key.
    EXPECT_NE(events.find("None"), std::string::npos);
}

TEST_P(CliE2E, RequiredFileCheckFails) {
    start_mock();
    expected_requests_ = load_script("expect-fails");
    const auto target = workspace_ / "out.txt";
    auto args = base_args("Write hello to out.txt");
    // The error names "goodbye" and not "hello", so the first expectation was met and each one is
    // checked by itself. Nothing goes to standard output although the turn ran.
    args.insert(args.end(), {"--require-file", target.string(), "--expect-contains", "hello",
                             "--expect-contains", "goodbye", "--events-json", events_path().string()});
    const auto r = run_cli(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "brackwen-agent-cli failed: Expected output file `" + target.string() +
                         "` does not contain `goodbye`\n");
    // The events are written before the file check, so they are there to explain a failed
    // expectation.
    EXPECT_TRUE(fs::exists(events_path()));
}

// Pid files written by the commands the model starts; the program must kill
// them when it is interrupted.
class SignalScenario {
  public:
    explicit SignalScenario(std::vector<fs::path> pid_files) : pid_files_(std::move(pid_files)) {}
    ~SignalScenario() {
        // The thread has to be joined first: it uses the members of this object, and destroying a
        // running std::thread ends the test program.
        if (thread_.joinable()) thread_.join();
        // Whatever survived (a failing run) is ended here.
        for (const pid_t pid : pids())
            ::kill(pid, SIGKILL);
    }
    // The returned function keeps a pointer to this object, so the scenario must outlive the run.
    // It serves one run, since assigning to a thread that is still joinable ends the program.
    // Waiting happens in a thread so that the callback returns at once and run_process can go on.
    std::function<void(pid_t)> sender(int sig) {
        return [this, sig](pid_t program) {
            thread_ = std::thread([this, sig, program] {
                // Shorter than the 90 seconds run_cli allows: if a pid file does not appear, the
                // signal is still sent before the time-out ends the run.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (std::chrono::steady_clock::now() < deadline) {
                    // A signal sent earlier could arrive before the command has started its child,
                    // and the test would not show that the child is ended.
                    if (pids().size() == pid_files_.size()) break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                ::kill(program, sig);
            });
        };
    }
    std::vector<pid_t> pids() const {
        std::vector<pid_t> out;
        for (const auto& file : pid_files_) {
            std::ifstream in(file);
            long pid = 0;
            // A missing or empty file fails the read and is skipped, which lets the sender poll
            // until the number is there. Zero and negative numbers are refused because kill takes
            // them as process groups.
            if (in >> pid && pid > 0) out.push_back(static_cast<pid_t>(pid));
        }
        return out;
    }

  private:
    std::vector<fs::path> pid_files_;
    std::thread thread_;
};

bool gone_or_zombie(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string all;
    std::getline(stat, all);
    // The line reads like "4242 (sleep) Z 1": the name in brackets can itself hold spaces and
    // brackets, so the last ")" is the one to trust. Here it is at index 11 and the state letter
    // at 13. A zombie counts as ended, as it merely waits for its parent to collect it.
    const auto close = all.rfind(')');
    return close != std::string::npos && close + 2 < all.size() && all[close + 2] == 'Z';
}

TEST_P(CliE2E, SignalsEndTheCommandSessions) {
    struct Case {
        const char* script;
        int sig;
        const char* name;
    };
    for (const Case c : {Case{"signal-python", SIGINT, "SIGINT"}, Case{"signal-python", SIGTERM, "SIGTERM"},
                         Case{"signal-make", SIGINT, "SIGINT"}}) {
        SCOPED_TRACE(std::string(c.script) + " " + c.name);
        // make turns "$$!" into "$!", the shell's number of the sleep just put in the background.
        // The wait keeps the recipe running, so the signal arrives while the command is active.
        write_file_contents(workspace_ / "Makefile", "sleeper:\n\tsleep 300 & echo $$! > sleep.pid; wait\n");
        // A pid file from the previous round would make the sender fire at once, before this
        // round's command has started.
        fs::remove(workspace_ / "child.pid");
        fs::remove(workspace_ / "sleep.pid");
        start_mock();
        // The run is cut off in the middle of the script, so there is no fixed number of requests
        // to expect.
        expected_requests_.reset();
        load_script(c.script);
        const fs::path pid_file =
            workspace_ / (std::string(c.script) == "signal-make" ? "sleep.pid" : "child.pid");
        SignalScenario scenario({pid_file});
        const auto r = run_cli(base_args("Run it"), scenario.sender(c.sig));
        // The program must end by the signal itself and not by an exit code, so that whoever
        // started it can see the interruption.
        EXPECT_EQ(r.signal, c.sig);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("brackwen-agent-cli failed: interrupted by ") + c.name + "\n");
        const auto pids = scenario.pids();
        ASSERT_EQ(pids.size(), 1u);
        for (const pid_t pid : pids) {
            // Up to 100 rounds of 20 ms give the child two seconds to disappear, since its end can
            // lag slightly behind the program's. The check after the loop decides.
            for (int i = 0; i < 100 && !gone_or_zombie(pid); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_TRUE(gone_or_zombie(pid)) << pid;
        }
        mock_.reset();
    }
}

}  // namespace
}  // namespace brackwen::cli
