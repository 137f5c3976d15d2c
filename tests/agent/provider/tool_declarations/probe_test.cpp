// The tool transport probe against the loopback mock provider in all three
// dialects: verdicts, what was sent, what was recorded and logged, and the
// failures that must not be recorded.
#include "agent/provider/tool_transport/probe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/debug_log.h"
#include "base/json/json_text.h"
#include "support/env_guard.h"
#include "support/file_contents.h"
#include "support/mock_provider/mock_provider.h"
#include "support/temp_dir.h"

namespace brackwen::provider {
namespace {

namespace fs = std::filesystem;
namespace mock = testing::mock;
using protocol::Json;
using protocol::ToolTransportCapability;

// Runs the probe against a mock provider on loopback, once for each of the three wire formats in
// most tests. A test builds settings for a dialect, queues a scripted answer on that dialect's
// route and calls the probe. It then compares the verdict with three traces: the requests the mock
// kept, the cache entry and the lines in debug.log. The cache and the log live in the fixture's
// temporary home and last for a whole test, so each case needs a model name of its own. Resetting
// the mock clears its request count but leaves the cache and the log alone.
struct Dialect {
    ProviderApiKind kind;
    mock::Route route;
    const char* label;
};
// Tests pick entries by position: index 0 must stay the Chat dialect and index 2 the Messages
// dialect. The label has to match the providerKind text in the log lines exactly.
constexpr Dialect kDialects[] = {
    {ProviderApiKind::OpenAiChat, mock::Route::Chat, "OpenAiChat"},
    {ProviderApiKind::OpenAiResponses, mock::Route::Responses, "OpenAiResponses"},
    {ProviderApiKind::AnthropicMessages, mock::Route::Messages, "AnthropicMessages"},
};

// Compared as a vector with the tools array of the request, so the order counts as well as the
// names. The editing tools write_file, replace_text and apply_patch are left out, and so is
// run_command.
const std::vector<std::string> kProbeTools = {
    "list_workspace", "list_plugins", "read_file",        "read_line",       "read_many",       "find_files",
    "search_text",    "list_symbols", "go_to_definition", "find_references", "get_diagnostics", "git_status",
    "git_diff",       "git_log",      "update_plan",      "ui_snapshot"};

// GoogleTest builds a new fixture for each test, so a test starts with its own home directory and
// its own mock. Loops inside one test share them.
class ToolTransportProbe : public ::testing::Test {
  protected:
    // The home directory has to be redirected before the first probe, because the cache and the
    // log are looked for beneath it. By common convention no_proxy set to "*" keeps a configured
    // proxy out of the loopback requests. The 10 ms base delay keeps retries from slowing the
    // tests.
    ToolTransportProbe() {
        env_.set("BRACKWEN_HOME", home_.str());
        env_.set("no_proxy", "*");
        options_.base_retry_delay = std::chrono::milliseconds(10);
    }

    // All settings share one provider id and one base URL, so only the dialect and the model tell
    // cached verdicts apart. Reasoning effort and thinking are switched on deliberately: the
    // Messages checks can then show that the probe leaves them out of its request.
    ResolvedProviderConfig settings(const Dialect& d, std::string model,
                                    std::uint32_t max_tokens = 4096) const {
        ResolvedProviderConfig s;
        s.base_url = mock_.base_url();
        s.api_key = "sk-probe-secret";
        s.model = std::move(model);
        s.reasoning_effort = "medium";
        s.max_output_tokens = max_tokens;
        s.thinking = true;
        s.api_kind = d.kind;
        s.provider_id = "mock";
        s.model_id = std::nullopt;
        return s;
    }

    // The session and message ids are fixed because the "probe started" log line is compared word
    // for word. The token is new and not cancelled; the cancellation test calls
    // probe_tool_transport directly to pass its own.
    Result<ToolTransportCapability> probe(const ResolvedProviderConfig& s) {
        return probe_tool_transport(s, "session-probe-1", "message-1", GenerationCancelToken{}, options_);
    }

    std::string debug_log() const { return testing::read_file_contents(home_ / "logs" / "debug.log"); }

    // The lines of debug.log without level and time stamp, e.g.
    // "WARN Workspace tool transport probe ...".
    std::vector<std::string> probe_log_lines() const {
        std::vector<std::string> lines;
        std::string log = debug_log();
        std::size_t start = 0;
        while (start < log.size()) {
            const std::size_t end = log.find('\n', start);
            // A last line without a newline is taken up to the end of the log.
            std::string line = log.substr(start, end == std::string::npos ? std::string::npos : end - start);
            // The position moves on before the filters below, since their continue would otherwise
            // examine the same line forever.
            start = end == std::string::npos ? log.size() : end + 1;
            // "[LEVEL] - <seconds> <message>"
            const std::size_t close = line.find("] - ");
            if (line.empty() || line[0] != '[' || close == std::string::npos) continue;
            // For "[WARN] - 12.5 Workspace ..." close is 5, so the level is the 4 characters from
            // index 1. The seconds start at close + 4 = 9, the next space is at 13 and the message
            // begins at 14.
            const std::string level = line.substr(1, close - 1);
            const std::size_t space = line.find(' ', close + 4);
            // If there is no space after the seconds, npos + 1 wraps to 0 and the message is the
            // whole line. That starts with '[' and so fails both prefix tests below.
            const std::string message = line.substr(space + 1);
            // Other log messages are dropped, so the tests can count lines exactly even when the
            // log holds unrelated entries.
            if (message.starts_with("Workspace tool transport probe ") ||
                message.starts_with("Unable to cache workspace tool transport capability ")) {
                lines.push_back(level + " " + message);
            }
        }
        return lines;
    }

    // Asks the cache directly, without a probe, so it sends no request. An empty result means that
    // nothing is recorded; a failed lookup also gives an empty result but marks the test as
    // failed, so the two cannot be confused.
    std::optional<ToolTransportCapability> recorded(const ResolvedProviderConfig& s) {
        auto found = lookup_tool_transport_capability(s);
        EXPECT_TRUE(found.ok()) << found.message();
        return found.ok() ? *found : std::nullopt;
    }

    static Json body_of(const mock::RecordedRequest& request) {
        auto parsed = json::parse_json_text(request.body);
        EXPECT_TRUE(parsed.ok()) << parsed.message();
        return parsed.ok() ? *parsed : Json();
    }

    // Chat nests the name under "function", while the other two dialects put it on the entry
    // itself. An entry without a name adds an empty string, so it shows up as a mismatch instead
    // of vanishing from the list.
    static std::vector<std::string> declared_tools(const Json& body) {
        std::vector<std::string> names;
        for (const auto& entry : body["tools"]) {
            names.push_back(entry.contains("function") ? entry["function"].value("name", "")
                                                       : entry.value("name", ""));
        }
        return names;
    }

    // Members are destroyed in reverse order, so the mock goes first, then the environment guard,
    // and the directory that BRACKWEN_HOME points to goes after both.
    testing::TempDir home_;
    testing::EnvGuard env_;
    mock::MockProvider mock_;
    ProviderExchangeOptions options_;
};

// An empty list scripts an answer in words that finishes with "stop"; otherwise the turn finishes
// with "tool_calls".
mock::TurnScript calls_turn(std::vector<mock::ToolCallScript> calls) {
    mock::TurnScript turn;
    turn.tool_calls = std::move(calls);
    // The check reads turn.tool_calls because calls has already been moved from.
    turn.finish = turn.tool_calls.empty() ? "stop" : "tool_calls";
    if (turn.tool_calls.empty()) turn.text = {"I would rather describe AGENTS.md in words."};
    return turn;
}

TEST_F(ToolTransportProbe, VerdictsOfSuccessfulAnswers) {
    const mock::ToolCallScript exact{"call-1", "read_file", R"({"path":"AGENTS.md"})", 3};
    struct Case {
        const char* what;
        std::vector<mock::ToolCallScript> calls;
        ToolTransportCapability verdict;
        const char* log_tail;  // after "providerKind=K model=M"
    };
    // Only a literal match certifies: "./AGENTS.md" names the same file and "Path" differs only in
    // case, yet both count as unusable. In "second-exact" the matching call comes after another
    // one, so one exact call anywhere in the answer is enough.
    const std::vector<Case> cases = {
        {"exact", {exact}, ToolTransportCapability::NativeCertified, ""},
        {"dot-slash",
         {{"c", "read_file", R"({"path":"./AGENTS.md"})", 1}},
         ToolTransportCapability::Unsupported,
         " callCount=1"},
        {"key-case",
         {{"c", "read_file", R"({"Path":"AGENTS.md"})", 1}},
         ToolTransportCapability::Unsupported,
         " callCount=1"},
        {"text-only", {}, ToolTransportCapability::Unsupported, ""},
        {"other-tool",
         {{"c", "list_workspace", "{}", 1}},
         ToolTransportCapability::Unsupported,
         " callCount=1"},
        {"second-exact",
         {{"c0", "list_workspace", "{}", 1}, {"c1", "read_file", R"({"path":"AGENTS.md"})", 2}},
         ToolTransportCapability::NativeCertified,
         ""},
    };
    for (const auto& d : kDialects) {
        for (const auto& c : cases) {
            // The model name is unique per case because an earlier verdict would be served from
            // the cache without a request. The same name does recur across dialects, where each
            // must still send its own request, so the cache has to keep the dialects apart.
            const std::string model = std::string("Model-") + c.what;
            const auto s = settings(d, model);
            mock_.reset();
            mock_.enqueue(d.route, calls_turn(c.calls));
            // The log keeps growing through all the loops, so new lines are counted from this
            // mark.
            const std::size_t log_lines_before = probe_log_lines().size();

            auto verdict = probe(s);
            ASSERT_TRUE(verdict.ok()) << d.label << " " << c.what << ": " << verdict.message();
            EXPECT_EQ(*verdict, c.verdict) << d.label << " " << c.what;
            EXPECT_EQ(recorded(s), c.verdict) << d.label << " " << c.what;
            ASSERT_EQ(mock_.request_count(), 1u);

            const auto lines = probe_log_lines();
            // A probe that asks the provider writes two lines, the start and the outcome. This has
            // to be an ASSERT, because the checks below index into the list.
            ASSERT_EQ(lines.size(), log_lines_before + 2) << d.label << " " << c.what << "\n" << debug_log();
            const std::string fields = std::string("providerKind=") + d.label + " model=" + model;
            EXPECT_EQ(lines[log_lines_before],
                      "DEBUG Workspace tool transport probe started session=session-probe-1 "
                      "message=message-1 " +
                          fields);
            // The outcome line depends on both the verdict and whether there was any call. For
            // Chat, "dot-slash" gives "... unusable native call providerKind=OpenAiChat
            // model=Model-dot-slash callCount=1", while "text-only" has its own wording and no
            // call count.
            std::string expected;
            if (c.verdict == ToolTransportCapability::NativeCertified) {
                expected = "DEBUG Workspace tool transport probe passed " + fields;
            } else if (c.calls.empty()) {
                expected = "WARN Workspace tool transport probe returned no native tool call " + fields;
            } else {
                expected = "WARN Workspace tool transport probe returned unusable native call " + fields +
                           c.log_tail;
            }
            EXPECT_EQ(lines.back(), expected) << d.label << " " << c.what;

            // A recorded verdict is returned without a request or a log line.
            auto again = probe(s);
            ASSERT_TRUE(again.ok());
            EXPECT_EQ(*again, c.verdict);
            EXPECT_EQ(mock_.request_count(), 1u) << d.label << " " << c.what;
            EXPECT_EQ(probe_log_lines().size(), lines.size());
        }
    }
}

TEST_F(ToolTransportProbe, WhatTheProviderReceives) {
    for (const auto& d : kDialects) {
        // The two limits lie on either side of the 1024 tokens that the Messages request may ask
        // for. The limit is also part of the model name, so the second round is not answered from
        // the cache.
        for (const std::uint32_t max_tokens : {4096u, 512u}) {
            auto s = settings(d, "sent-" + std::to_string(max_tokens), max_tokens);
            // A key of spaces only has to be treated like no key at all.
            s.api_key = "   ";
            mock_.reset();
            mock_.enqueue(d.route, calls_turn({{"c", "read_file", R"({"path":"AGENTS.md"})", 1}}));
            ASSERT_TRUE(probe(s).ok());
            const auto requests = mock_.requests();
            ASSERT_EQ(requests.size(), 1u);
            const auto& request = requests[0];
            // No authentication for a blank key.
            EXPECT_FALSE(request.header("authorization").has_value()) << d.label;
            EXPECT_FALSE(request.header("x-api-key").has_value()) << d.label;

            const Json body = body_of(request);
            EXPECT_EQ(declared_tools(body), kProbeTools) << d.label;
            EXPECT_EQ(body["stream"], true);
            EXPECT_EQ(body["model"], s.model);
            // The prompt is searched for in the raw body, where JSON has escaped its quotes. That
            // is why the expected text has a backslash before each quote.
            const std::string text = request.body;
            EXPECT_NE(text.find("Call the registered read_file tool exactly once with JSON arguments "
                                "{\\\"path\\\":\\\"AGENTS.md\\\"}. Do not answer in text."),
                      std::string::npos)
                << d.label;
            EXPECT_NE(
                text.find(
                    "You are validating whether this provider/model preserves provider-native tool call"),
                std::string::npos);
            if (d.kind == ProviderApiKind::AnthropicMessages) {
                EXPECT_EQ(body["tool_choice"], Json({{"type", "any"}}));
                // The smaller of the configured limit and 1024 is sent: 4096 becomes 1024, and 512
                // stays 512.
                EXPECT_EQ(body["max_tokens"], max_tokens == 4096 ? 1024 : 512);
                // settings() asks for thinking and medium effort, so the absence of these keys
                // shows that the probe drops them.
                for (const char* key : {"thinking", "output_config", "reasoning_effort"})
                    EXPECT_FALSE(body.contains(key)) << key;
            } else {
                EXPECT_EQ(body["tool_choice"], "required");
                EXPECT_EQ(body["parallel_tool_calls"], false);
            }
        }
    }
    // A key that is set is sent.
    const auto s = settings(kDialects[0], "keyed");
    mock_.reset();
    // The route has to agree with kDialects[0], which is the Chat dialect.
    mock_.enqueue(mock::Route::Chat, calls_turn({{"c", "read_file", R"({"path":"AGENTS.md"})", 1}}));
    ASSERT_TRUE(probe(s).ok());
    EXPECT_EQ(mock_.requests().at(0).header("authorization"), "Bearer sk-probe-secret");
}

TEST_F(ToolTransportProbe, ErrorStatuses) {
    // Despite its name the helper sends the text unchanged as the body, so it also serves the
    // plain and empty bodies below.
    const auto json_error = [](int status, std::string message) {
        mock::RawAction raw;
        raw.status = status;
        raw.pieces = {{message}};
        return raw;
    };
    for (const auto& d : kDialects) {
        // A client error that names tools and refuses: a recorded verdict.
        {
            const auto s = settings(d, "rejects");
            mock_.reset();
            // The body repeats the API key from settings(), so the log check below can prove that
            // the key is masked before the response is logged.
            const std::string text =
                R"({"error":{"message":"tool_choice is not supported sk-probe-secret"}})";
            mock_.enqueue(d.route, json_error(400, text));
            auto verdict = probe(s);
            // A refusal of tools answers the probe's question, so it comes back as a successful
            // result holding Unsupported, not as an error.
            ASSERT_TRUE(verdict.ok()) << verdict.message();
            EXPECT_EQ(*verdict, ToolTransportCapability::Unsupported);
            EXPECT_EQ(recorded(s), ToolTransportCapability::Unsupported);
            EXPECT_EQ(probe_log_lines().back(),
                      std::string("WARN Workspace tool transport probe rejected tools providerKind=") +
                          d.label + " model=rejects status=400 response=" +
                          R"({"error":{"message":"tool_choice is not supported [redacted]"}})");
        }
        // Failures: the formatted HTTP error with the log hint, nothing recorded.
        struct Failure {
            int status;
            std::string text;
            const char* model;
        };
        // The last two texts contain words that would mean a refusal of tools under status 400.
        // With 500 or 429 they must not, because the cause may pass and a recorded verdict would
        // outlast it.
        const Failure failures[] = {{401, "invalid API key", "auth"},
                                    {500, "", "empty-500"},
                                    {500, "invalid function arguments", "server-words"},
                                    {429, "invalid tool_choice: rate limited", "limited"}};
        for (const auto& f : failures) {
            const auto s = settings(d, f.model);
            mock_.reset();
            mock::Action action;
            action.route = d.route;
            action.times = 0;
            action.what = json_error(f.status, f.text);
            mock_.enqueue(action);
            auto verdict = probe(s);
            ASSERT_FALSE(verdict.ok()) << d.label << " " << f.model;
            // For the empty 500 body the message still has the "Upstream response: " label, with
            // nothing after it.
            const std::string expected = with_debug_log_hint(
                "Provider returned HTTP " + std::to_string(f.status) + "\nUpstream response: " + f.text);
            EXPECT_EQ(verdict.message(), expected);
            EXPECT_EQ(recorded(s), std::nullopt) << d.label << " " << f.model;
            // The returned error spans several lines but the log keeps one entry per line, so each
            // line break is expected as a space. Without this probe_log_lines() would see only the
            // first part.
            std::string flat = expected;
            for (auto& c : flat)
                if (c == '\n' || c == '\r') c = ' ';
            EXPECT_EQ(probe_log_lines().back(),
                      std::string("ERROR Workspace tool transport probe failed providerKind=") + d.label +
                          " model=" + f.model + " error=" + flat);
        }
    }
}

TEST_F(ToolTransportProbe, CacheAndRequestFailures) {
    const auto& d = kDialects[2];
    // A damaged cache: every probe asks again; the verdict still arrives.
    testing::write_file_contents(home_ / "capabilities" / "tool-transports.json", "{broken");
    const auto s = settings(d, "Damaged-Model");
    // Each round queues its own answer, because a verdict that could not be stored has to be asked
    // for again. The mock is not reset in between, so the total afterwards is 2.
    for (int round = 0; round < 2; ++round) {
        mock_.enqueue(d.route, calls_turn({{"c", "read_file", R"({"path":"AGENTS.md"})", 1}}));
        auto verdict = probe(s);
        ASSERT_TRUE(verdict.ok()) << verdict.message();
        EXPECT_EQ(*verdict, ToolTransportCapability::NativeCertified);
        const auto lines = probe_log_lines();
        EXPECT_EQ(lines.back(),
                  "WARN Unable to cache workspace tool transport capability providerKind=AnthropicMessages "
                  "model=Damaged-Model error=tool-transports.json is not valid JSON: key must be a string at "
                  "line 1 "
                  "column 2");
    }
    EXPECT_EQ(mock_.request_count(), 2u);
    // The damaged file must be left exactly as it was, not replaced with a new cache.
    EXPECT_EQ(testing::read_file_contents(home_ / "capabilities" / "tool-transports.json"), "{broken");
    // The checks below use recorded(), which fails the test if the lookup reports an error, so the
    // damaged file has to go first.
    fs::remove(home_ / "capabilities" / "tool-transports.json");

    // A base URL that does not normalise: a failure before any request.
    auto bad = settings(d, "bad-url");
    bad.base_url = "ftp://example.com";
    // Clears the two requests counted above, so that zero below speaks for this probe alone.
    mock_.reset();
    auto verdict = probe(bad);
    ASSERT_FALSE(verdict.ok());
    EXPECT_EQ(mock_.request_count(), 0u);
    EXPECT_NE(probe_log_lines().back().find("ERROR Workspace tool transport probe failed "
                                            "providerKind=AnthropicMessages model=bad-url error="),
              std::string::npos);
    // The lookup has to succeed with an empty result even for a URL that the probe rejects.
    EXPECT_EQ(recorded(bad), std::nullopt);

    // A cancelled turn: the cancellation message, nothing recorded.
    GenerationCancelToken cancel;
    cancel.cancel();
    const auto cancelled_settings = settings(d, "cancelled");
    // An answer is queued all the same, so the failure can come only from the token, which was
    // cancelled before the probe began.
    mock_.enqueue(d.route, calls_turn({{"c", "read_file", R"({"path":"AGENTS.md"})", 1}}));
    auto cancelled = probe_tool_transport(cancelled_settings, "s", "m", cancel, options_);
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.message(), "AI generation cancelled");
    EXPECT_EQ(recorded(cancelled_settings), std::nullopt);
}

TEST(ToolTransportProbeWords, ProbeTexts) {
    // The lengths pin the wording: an edit to either text has to change these numbers too. The raw
    // string below includes the spaces around the JSON, so the arguments must stand apart from the
    // sentence.
    EXPECT_EQ(kToolTransportProbeSystemPrompt.size(), 202u);
    EXPECT_EQ(kToolTransportProbeRequest.size(), 199u);
    EXPECT_NE(kToolTransportProbeRequest.find(R"( {"path":"AGENTS.md"}. )"), std::string_view::npos);
}

TEST(ToolTransportProbeWords, OnlyClientErrorsThatNameAndRefuseTools) {
    // Three conditions have to hold together: a suitable client error status, a word that names
    // tools and a word that refuses. The rows for 401, 403, 408 and 429 are false although they
    // are 4xx codes, as are the redirect and the server errors. The "tool_choice not supported"
    // text fails under 503 and 302 purely because of the status.
    const struct {
        unsigned status;
        const char* text;
        bool rejects;
    } cases[] = {
        {400, "tool_choice is not supported", true},
        {400, R"({"error":{"type":"invalid_request_error","message":"functions are off"}})", true},
        {422, R"(unknown field "tools")", true},
        {400, "tools[0].input_schema: Unrecognized keyword", true},
        {400, "max_tokens: parameters out of range", false},  // names but refuses nothing
        {400, "Invalid max_tokens", false},                   // refuses but names no tool
        {401, "invalid API key for function calling", false},
        {403, "tools not enabled", false},
        {408, "tool_choice invalid", false},
        {429, "tool_choice invalid", false},
        {500, "invalid function arguments", false},
        {503, "tool_choice not supported", false},
        {302, "tool_choice not supported", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(probe_response_rejects_tools(c.status, c.text), c.rejects) << c.status << " " << c.text;
}

}  // namespace
}  // namespace brackwen::provider
