// One provider turn end to end: a body from the real builders, streamed from
// the loopback mock through the exchange with the default codec, then read
// with the whole-response readers.
#include <gtest/gtest.h>

#include <mutex>

#include "agent/provider/exchange.h"
#include "agent/provider/native_tool_calls.h"
#include "agent/provider/request_bodies.h"
#include "agent/provider/response_readers.h"
#include "golden.h"
#include "mock_provider/mock_provider.h"
#include "support/env_guard.h"
#include "support/file_contents.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace brackwen::provider {
namespace {

namespace mock = brackwen::testing::mock;
using Json = nlohmann::json;
using testing::fixture_path;

// Records what the exchange hands to a sink, in order. Only plain text is given back in the
// answer; reasoning and the boundary get a default one.
struct CollectingSink : StreamSink {
    std::vector<std::pair<std::string, std::string>> seen;  // kind, text
    bool boundary = false;
    SinkAnswer accept(const std::string& text, StreamDeltaKind kind) override {
        // Once the boundary has been seen, later deltas are dropped unrecorded. A turn with two
        // tool calls therefore shows one "boundary" entry at the end, however many more deltas
        // follow.
        if (boundary) return {};
        if (kind == StreamDeltaKind::NativeActionBoundary) {
            boundary = true;
            seen.emplace_back("boundary", "");
            return {};
        }
        if (kind == StreamDeltaKind::Reasoning) {
            seen.emplace_back("reasoning", text);
            return {};
        }
        seen.emplace_back("text", text);
        return {text, false};
    }
};

class ProviderTurnTest : public ::testing::Test {
  protected:
    // Keeps the exchange's files in a temporary home and exempts the loopback servers from a proxy
    // set in the caller's environment.
    ProviderTurnTest() { env_.set("BRACKWEN_HOME", home_.str()).set("no_proxy", "*").set("NO_PROXY", "*"); }

    Result<ProviderExchangeResponse> send(ProviderApiKind api, const std::string& url,
                                          const std::string& body, StreamSink* sink) {
        // The copies live in the fixture, so the request's strings stay valid even when a test
        // passes a temporary such as body.dump().
        body_ = body;
        url_ = url;
        ProviderExchangeRequest r;
        r.body = body_;
        r.model = "mock-model";
        r.url = url_;
        r.api_key = "sk-test";
        r.session_id = "session-e2e";
        r.api_kind = api;
        r.sink = sink;
        ProviderExchangeOptions options;
        // Without retries one send is one request. The tests rely on this when they count the
        // requests on the server and when they expect a 400 to come straight back.
        options.max_retries = 0;
        return send_provider_request(r, options);
    }

    brackwen::testing::TempDir home_;
    brackwen::testing::EnvGuard env_;
    std::string body_;
    std::string url_;
};

// Runs one script through the three dialects and expects the same deltas and tool calls from each,
// apart from the differences spelled out below.
TEST_F(ProviderTurnTest, EachDialectStreamsReasoningTextAndTwoToolCalls) {
    const Json scripts =
        Json::parse(brackwen::testing::read_file_contents(fixture_path("transcripts/scripts.json")));
    const Json& script = scripts.at("two-tools");
    struct Dialect {
        ProviderApiKind api;
        mock::Route route;
        const char* endpoint;
    };
    const Dialect dialects[] = {
        {ProviderApiKind::OpenAiChat, mock::Route::Chat, "/chat/completions"},
        {ProviderApiKind::OpenAiResponses, mock::Route::Responses, "/responses"},
        {ProviderApiKind::AnthropicMessages, mock::Route::Messages, "/messages"},
    };
    for (const auto& d : dialects) {
        SCOPED_TRACE(d.endpoint);
        // A new server for each dialect, so the count of one request below holds on every pass.
        mock::MockProvider server;
        // load_script_json gets an object that maps a turn name to its script, so the single
        // script is wrapped under a name of its own.
        server.load_script_json(Json{{"turn", script}}.dump());
        ModelTurnRequest turn;
        turn.prompt_text = "Read two things.";
        turn.system_prompt = "System.";
        turn.english = true;
        const BodyOptions tools{.tools_declared = true};
        Json body;
        switch (d.api) {
            case ProviderApiKind::OpenAiChat:
                body = build_chat_completions_request_body("mock-model", "high", turn, tools);
                break;
            case ProviderApiKind::OpenAiResponses:
                body = build_responses_request_body("mock-model", "high", turn, tools);
                break;
            case ProviderApiKind::AnthropicMessages:
                body = build_messages_request_body({"mock-model", "high", 4096, true}, turn, tools);
                break;
        }
        CollectingSink sink;
        auto response = send(d.api, server.base_url() + d.endpoint, body.dump(), &sink);
        ASSERT_TRUE(response) << response.message();
        ASSERT_EQ(response->status, 200);
        ASSERT_EQ(server.requests().size(), 1u);
        // The bytes on the wire must equal the builder's output. Dumping the same Json twice gives
        // the same text, because its keys are kept in sorted order.
        EXPECT_EQ(server.requests()[0].body, body.dump());

        std::vector<std::pair<std::string, std::string>> want;
        // The Responses dialect is expected to deliver no reasoning to the sink, although the
        // script contains some.
        if (d.api != ProviderApiKind::OpenAiResponses) {
            for (const auto& r : script["reasoning"])
                want.emplace_back("reasoning", r.get<std::string>());
        }
        for (const auto& t : script["text"])
            want.emplace_back("text", t.get<std::string>());
        want.emplace_back("boundary", "");
        EXPECT_EQ(sink.seen, want);

        // From here the collected response body is read as a whole, so this also shows that
        // streaming to the sink left the body complete enough to yield both calls.
        auto calls = extract_native_tool_calls(d.api, response->body);
        ASSERT_TRUE(calls) << calls.message();
        ASSERT_TRUE(calls->workspace_tool_calls);
        ASSERT_EQ(calls->workspace_tool_calls->size(), 2u);
        EXPECT_EQ((*calls->workspace_tool_calls)[0].id, "call_a1");
        // Compares parsed values, so key order and spacing in the streamed arguments do not
        // matter. The "ä" checks that a character of two bytes survives the trip.
        EXPECT_EQ((*calls->workspace_tool_calls)[0].arguments,
                  Json::parse(R"({"path":"src/ä.txt","limit":10})"));
        EXPECT_EQ((*calls->workspace_tool_calls)[1].id, "call_b2");
        EXPECT_EQ((*calls->workspace_tool_calls)[1].name, "search");
        // The messages dialect reports cached input apart, and the reader
        // counts it in.
        EXPECT_EQ(extract_usage_tokens(d.api, response->body),
                  d.api == ProviderApiKind::AnthropicMessages ? 145u : 120u);
    }
}

// A messages service that thinks: it answers the first request with
// thinking (signed) and a tool use, and refuses any later request whose
// assistant tool use is not preceded by exactly the thinking block it gave
// with that tool use, as the real services do.
class StrictThinkingServer {
  public:
    StrictThinkingServer() {
        server_.route("POST", "/v1/messages",
                      [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
    }
    std::string url() const { return server_.base_url() + "/v1/messages"; }
    std::vector<std::string> bodies() const {
        std::vector<std::string> out;
        for (const auto& r : server_.requests())
            out.push_back(r.body);
        return out;
    }

  private:
    // Looks through all assistant messages before it answers. Any tool use selects the second
    // turn; with thinking enabled, each one must also pass the check on its preceding blocks.
    void handle(const httplib::Request& req, httplib::Response& res) {
        // With exceptions switched off, a body that does not parse becomes a discarded value
        // instead of throwing, and is_object() is then false.
        const Json body = Json::parse(req.body, nullptr, false);
        const bool thinking = body.is_object() && body.contains("thinking");
        bool has_tool_use = false;
        for (const auto& message : body.value("messages", Json::array())) {
            if (message.value("role", "") != "assistant" || !message["content"].is_array()) continue;
            const Json& content = message["content"];
            for (std::size_t i = 0; i < content.size(); ++i) {
                if (content[i].value("type", "") != "tool_use") continue;
                has_tool_use = true;
                // A request that does not enable thinking needs no blocks, so its tool use only
                // counts towards choosing the turn.
                if (!thinking) continue;
                std::lock_guard lock(mutex_);
                const auto issued = issued_.find(content[i].value("id", ""));
                // Compares the issued blocks with the same number of items directly before the
                // tool use. With one issued block and the tool use at i = 1, content[0] must equal
                // it. At i = 0 there is no room for the block, and the size test refuses before
                // the start offset could become negative. An id that was never issued is refused
                // too.
                const bool preceded =
                    issued != issued_.end() && i >= issued->second.size() &&
                    std::equal(issued->second.begin(), issued->second.end(),
                               content.begin() + static_cast<std::ptrdiff_t>(i - issued->second.size()));
                if (!preceded) {
                    res.status = 400;
                    res.set_content(
                        R"({"type":"error","error":{"type":"invalid_request_error","message":"messages.1.content.0.type: Expected `thinking` or `redacted_thinking`, but found `tool_use`. When `thinking` is enabled, a final `assistant` message must start with a thinking block."}})",
                        "application/json");
                    return;
                }
            }
        }
        mock::TurnScript turn;
        turn.id = has_tool_use ? "second" : "first";
        if (has_tool_use) {
            turn.text = {"The file is empty."};
        } else {
            turn.reasoning = {"I should ", "read it."};
            turn.text = {};
            turn.tool_calls = {{"toolu_read", "read_file", R"({"path":"a.txt"})", 2}};
            std::lock_guard lock(mutex_);
            issued_["toolu_read"] = {Json{
                {"type", "thinking"}, {"thinking", "I should read it."}, {"signature", "mock-signature"}}};
        }
        res.set_content(mock::MockProvider::render_stream(mock::Route::Messages, turn), "text/event-stream");
    }

    brackwen::testing::LoopbackHttpServer server_;
    std::mutex mutex_;
    // Maps a tool use id to the thinking blocks given with it, in order; the mutex guards it
    // between requests.
    std::map<std::string, std::vector<Json>> issued_;
};

// Plays the tool loop in four sends: the first call, a correct replay, a replay with the thinking
// block cut out, and a replay from a history that never had one. The strict server's status tells
// the outcomes apart.
TEST_F(ProviderTurnTest, MessagesToolLoopPassesTheThinkingBlockBack) {
    StrictThinkingServer server;
    const MessagesSettings settings{"claude-like-1", "high", 4096, true};
    ModelTurnRequest turn;
    turn.prompt_text = "What is in a.txt?";
    turn.system_prompt = "System.";
    turn.english = true;
    const BodyOptions tools{.tools_declared = true};

    CollectingSink first_sink;
    auto first = send(ProviderApiKind::AnthropicMessages, server.url(),
                      build_messages_request_body(settings, turn, tools).dump(), &first_sink);
    ASSERT_TRUE(first) << first.message();
    ASSERT_EQ(first->status, 200);
    const std::vector<std::pair<std::string, std::string>> want{
        {"reasoning", "I should "}, {"reasoning", "read it."}, {"boundary", ""}};
    EXPECT_EQ(first_sink.seen, want);
    auto calls = extract_native_tool_calls(ProviderApiKind::AnthropicMessages, first->body);
    ASSERT_TRUE(calls) << calls.message();
    ASSERT_TRUE(calls->workspace_tool_calls);
    ASSERT_EQ(calls->provider_thinking_blocks.size(), 1u);

    // The loop records the call with the response's thinking blocks, runs
    // it, and sends the result back.
    const auto& call = calls->workspace_tool_calls->front();
    protocol::WorkspaceToolRequestEntry request;
    request.tool_call_id = *call.id;
    request.tool_name = call.name;
    request.arguments = call.arguments;
    // These blocks decide whether the next body may enable thinking; the last step of the test
    // clears them and gets a body without it.
    request.provider_thinking_blocks = calls->provider_thinking_blocks;
    protocol::WorkspaceToolResultEntry result;
    result.tool_call_id = *call.id;
    result.output = Json{{"content", ""}};
    std::vector<protocol::AiConversationHistoryMessage> history = {
        {"user", std::string(turn.prompt_text), {}, std::nullopt}, {"assistant", "", {}, request}, {"assistant", "", {}, result}};
    // The last step changes history[1] and builds again from this turn without assigning the
    // history anew. The turn therefore has to refer to the vector, which must stay alive and in
    // place while the turn is used.
    turn.history = history;
    turn.prompt_text = "Go on.";

    const std::string second_body = build_messages_request_body(settings, turn, tools).dump();
    // Matches the exact bytes: the thinking block comes directly before the tool use, and the keys
    // are in the alphabetical order in which Json dumps them.
    EXPECT_NE(
        second_body.find(
            R"([{"signature":"mock-signature","thinking":"I should read it.","type":"thinking"},{"id":"toolu_read","input":{"path":"a.txt"},"name":"read_file","type":"tool_use"}])"),
        std::string::npos)
        << second_body;
    EXPECT_NE(second_body.find(R"("thinking":{"type":"adaptive"})"), std::string::npos);
    CollectingSink second_sink;
    auto second = send(ProviderApiKind::AnthropicMessages, server.url(), second_body, &second_sink);
    ASSERT_TRUE(second) << second.message();
    EXPECT_EQ(second->status, 200) << second->body;
    EXPECT_EQ(second_sink.seen,
              (std::vector<std::pair<std::string, std::string>>{{"text", "The file is empty."}}));

    // The strict server does refuse a tool use without its thinking block.
    Json bare = Json::parse(second_body);
    // messages[1] is the assistant message, and its item 0 is the thinking block. Removing it
    // moves the tool use to index 0 while the body still enables thinking, which is the case the
    // server refuses.
    bare["messages"][1]["content"].erase(0);
    auto refused = send(ProviderApiKind::AnthropicMessages, server.url(), bare.dump(), nullptr);
    // An HTTP error status is still a successful exchange: the result holds a response, and the
    // 400 is read from its status. The null sink shows that a caller may go without one.
    ASSERT_TRUE(refused) << refused.message();
    EXPECT_EQ(refused->status, 400);

    // History without captured blocks (an earlier run) is sent without
    // thinking, and accepted.
    history[1] = {"assistant", "", {}, [&] {
                           // Clears the blocks on a copy, so the original request entry keeps its
                           // own.
                           auto plain = request;
                           plain.provider_thinking_blocks.clear();
                           return plain;
                       }()};
    // The settings are the same as before, so the missing blocks alone make the builder leave
    // thinking out.
    const Json without = build_messages_request_body(settings, turn, tools);
    EXPECT_FALSE(without.contains("thinking"));
    auto accepted = send(ProviderApiKind::AnthropicMessages, server.url(), without.dump(), nullptr);
    ASSERT_TRUE(accepted) << accepted.message();
    EXPECT_EQ(accepted->status, 200);
}

TEST(ProviderTurnChat, ReplayedCallStillCarriesReasoning) {
    protocol::WorkspaceToolRequestEntry request;
    request.tool_call_id = "c1";
    request.tool_name = "read_file";
    request.reasoning_content = "Look first.";
    request.arguments = Json{{"path", "a"}};
    ModelTurnRequest turn;
    turn.english = true;
    const std::vector<protocol::AiConversationHistoryMessage> history = {{"assistant", "", {}, request}};
    turn.history = history;
    const Json body = build_chat_completions_request_body("m", "high", turn, {.tools_declared = true});
    // The history has a single entry, yet it is found at index 1, because the builder puts one
    // message in front of it.
    EXPECT_EQ(body["messages"][1]["reasoning_content"], "Look first.");
}

}  // namespace
}  // namespace brackwen::provider
