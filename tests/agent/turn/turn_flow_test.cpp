// Whole turns against the loopback mock provider: the event sequence in each
// dialect, inline thinking, HTTP errors, empty replies, the tool-less retry,
// and cancellation of a stalled stream.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "agent/loop/cancellation.h"
#include "agent/provider/provider_request.h"
#include "agent/provider/response_readers.h"
#include "turn_fixture.h"

namespace brackwen::turn_testing {
namespace {

using turn::run_send_task;

// Runs turns on the calling thread or through std::async against actions queued on the mock, then
// checks four places that have to agree: the returned reply, the payloads a RecordingHandle kept,
// the request bodies the mock stored and the debug log. The script must be queued before the turn
// starts, because the turn sends its request at once. Tests built on PlainCompletion enter lower
// down, at run_plain_completion, and read events from their own emitter. The cancellation tests
// leave a stream open and stop the turn by session id or all together. Two table-like tests need
// no provider: one classifies error texts, the other builds a bridge reply by hand.
struct Dialect {
    const char* name;
    std::string provider_type;
    mock::Route route;
};

// The two last columns must belong together: provider_type decides which endpoint the turn calls,
// and the script is queued on route. The empty type leads to the Chat route, which is why
// request() without arguments is paired with Route::Chat in the other tests.
const Dialect kDialects[] = {
    {"chat", "", mock::Route::Chat},
    {"responses", "openai-responses", mock::Route::Responses},
    {"messages", "anthropic", mock::Route::Messages},
};

std::vector<std::string> types_of(const std::vector<protocol::AiStreamEvent>& events) {
    std::vector<std::string> types;
    for (const auto& e : events)
        types.push_back(e.type);
    return types;
}

// Dereferences text without a check, so use it for types whose events carry text, such as delta
// and thinking_delta. If no event matches, the result is empty, so comparing with a non-empty text
// also proves that such events exist.
std::string joined(const std::vector<protocol::AiStreamEvent>& events, const char* type) {
    std::string text;
    for (const auto& e : events)
        if (e.type == type) text += *e.text;
    return text;
}

class TurnFlow : public ::testing::Test, public TurnFixture {};

TEST_F(TurnFlow, OneRequestWithoutToolsInEachDialect) {
    for (const auto& dialect : kDialects) {
        SCOPED_TRACE(dialect.name);
        // The fixture lives for the whole loop. Without the reset, the request count and
        // requests()[0] below would still include the dialects tried before this one.
        mock.reset();
        mock::TurnScript script;
        script.text = {"Hello", ", ", "world", "!"};
        script.usage.input_tokens = 321;
        mock.enqueue(dialect.route, script);
        RecordingHandle handle;
        auto reply = run_send_task(&handle, request(dialect.provider_type), turn_services);
        ASSERT_TRUE(reply) << reply.message();
        const auto& events = reply->events;
        const auto types = types_of(events);
        // Five is the smallest complete sequence: two opening meta events, one delta, the usage
        // meta and done. The assertion has to come first, since the indexes 0, 1 and size - 2
        // below depend on it.
        ASSERT_GE(types.size(), 5U);
        EXPECT_EQ(types.front(), "meta");
        EXPECT_EQ(events[0].phase, "starting");
        EXPECT_EQ(events[0].model, "mock-model");
        EXPECT_EQ(events[1].type, "meta");
        EXPECT_EQ(events[1].phase, "calling_model");
        ASSERT_TRUE(events[1].input_token_stats);
        // Before the call there is just an estimate, so its exact value is left open. The exact
        // 321 from the script is expected in the second-last event, once the provider has reported
        // its usage.
        EXPECT_GT(events[1].input_token_stats->used_tokens, 0U);
        const auto& usage = events[events.size() - 2];
        EXPECT_EQ(usage.type, "meta");
        ASSERT_TRUE(usage.input_token_stats);
        EXPECT_EQ(usage.input_token_stats->used_tokens, 321U);
        EXPECT_EQ(types.back(), "done");
        // The field must be absent, which is different from present with an empty list.
        EXPECT_FALSE(events.back().modified_files.has_value());
        // Skips the two opening events and the two closing ones; with 8 events it checks indexes 2
        // to 5. The number of deltas is not fixed, because the text may be regrouped on its way,
        // so the next check compares the joined text.
        for (std::size_t i = 2; i + 2 < types.size(); ++i)
            EXPECT_EQ(types[i], "delta");
        EXPECT_EQ(joined(events, "delta"), "Hello, world!");

        ASSERT_EQ(mock.request_count(), 1U);
        const auto body = nlohmann::json::parse(mock.requests()[0].body);
        // A request without tools must leave both keys out altogether; an empty tools array would
        // fail here too.
        EXPECT_FALSE(body.contains("tools"));
        EXPECT_FALSE(body.contains("tool_choice"));

        // The live payloads equal the reply's events, under the trimmed id.
        const auto payloads = handle.snapshot();
        // Equal sizes are asserted before the loop indexes both lists with the same i. Comparing
        // position by position also proves that the live order is the order in the reply.
        ASSERT_EQ(payloads.size(), events.size());
        for (std::size_t i = 0; i < events.size(); ++i)
            EXPECT_EQ(payloads[i],
                      protocol::write_stream_payload("stream-1", protocol::write_stream_event(events[i])));
    }
}

TEST_F(TurnFlow, FailingHandleStillYieldsTheFullList) {
    mock::TurnScript script;
    script.text = {"Fine."};
    mock.enqueue(mock::Route::Chat, script);
    RecordingHandle handle;
    handle.fail = true;
    auto reply = run_send_task(&handle, request(), turn_services);
    ASSERT_TRUE(reply) << reply.message();
    // The handle records a payload even when it reports failure. Equal counts therefore show that
    // the turn goes on sending after the first failed send instead of giving up on the handle.
    EXPECT_EQ(handle.snapshot().size(), reply->events.size());
    EXPECT_EQ(joined(reply->events, "delta"), "Fine.");
    EXPECT_EQ(reply->events.back().type, "done");
}

TEST_F(TurnFlow, ThinkTagSplitAcrossChunks) {
    mock::TurnScript script;
    // Both tags are cut, the opening one after "<thi" and the closing one after "</th". A fragment
    // passed on too early would turn up in one of the joined texts below.
    script.text = {"<thi", "nk>Weighing the options.</th", "ink>Clean answer."};
    mock.enqueue(mock::Route::Chat, script);
    auto reply = run_send_task(nullptr, request(), turn_services);
    ASSERT_TRUE(reply) << reply.message();
    EXPECT_EQ(joined(reply->events, "thinking_delta"), "Weighing the options.");
    EXPECT_EQ(joined(reply->events, "delta"), "Clean answer.");
}

TEST_F(TurnFlow, HttpErrorIsRedactedCutAndHinted) {
    // The key appears twice, so a redaction that stops after the first match is caught. The
    // secrets stand at the front and the 3000 x's behind them, so the secrets' places survive the
    // cut and the body is long enough to need one.
    std::string body = std::string("{\"error\":\"bad key ") + kApiKey + " (" + kApiKey +
                       ") Authorization: Bearer tok.abc-123 rejected\",\"pad\":\"";
    body += std::string(3000, 'x') + "\"}";
    mock::RawAction raw;
    raw.status = 401;
    raw.pieces = {{body}};
    mock.enqueue(mock::Route::Chat, raw);
    RecordingHandle handle;
    auto reply = run_send_task(&handle, request(), turn_services);
    ASSERT_FALSE(reply);
    const std::string& message = reply.message();
    const std::string head = "Provider returned HTTP 401\nUpstream response: ";
    ASSERT_TRUE(message.starts_with(head)) << message;
    const std::string hint = "\nDebug log: " + (home.path() / "logs" / "debug.log").string();
    ASSERT_TRUE(message.ends_with(hint)) << message;
    // Removes the fixed head and the hint, leaving just the provider's part. The limit of 2000
    // applies to that part alone, so the whole message is longer than 2000.
    const std::string upstream = message.substr(head.size(), message.size() - head.size() - hint.size());
    EXPECT_EQ(upstream.size(), 2000U);
    // The failure says what it is by its kind, with the status and the same
    // redacted body as its detail.
    ASSERT_TRUE(reply.error().is(ErrorKind::provider_http));
    const auto* failure = reply.error().detail_as<provider::ProviderHttpFailure>();
    // detail_as gives a null pointer when the detail has another type, so this must stop the test
    // before the fields are read.
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->status, 401U);
    EXPECT_EQ(failure->body, upstream);
    EXPECT_EQ(upstream.find(kApiKey), std::string::npos);
    EXPECT_EQ(upstream.find("tok.abc-123"), std::string::npos);
    // Shows that the text around each key is kept and just the key itself is replaced, parentheses
    // included.
    EXPECT_NE(upstream.find("bad key [redacted] ([redacted])"), std::string::npos);
    EXPECT_EQ(debug_log().find(kApiKey), std::string::npos);
    for (const auto& payload : handle.snapshot())
        EXPECT_EQ(payload.find(kApiKey), std::string::npos);
    // Only the turn start and the estimate went out; the driver adds no event.
    EXPECT_EQ(handle.snapshot().size(), 2U);
}

TEST_F(TurnFlow, ReasoningOnlyStreamFailsWithTheMissingTextText) {
    mock::TurnScript script;
    script.reasoning = {"Thinking only."};
    mock.enqueue(mock::Route::Chat, script);
    auto reply = run_send_task(nullptr, request(), turn_services);
    ASSERT_FALSE(reply);
    // One of the texts of a reply without answer text, with the debug-log hint.
    const auto missing_text = [](std::string_view error) {
        // Accepts the exact text, or the text followed directly by the debug-log hint. Testing the
        // prefix alone would also accept a different, longer error that happens to begin with the
        // same words.
        for (std::string_view text : {provider::kNoAssistantTextText, provider::kOnlyNonTextEventsText,
                                      provider::kToolCallWithoutTextText}) {
            if (error == text ||
                (error.starts_with(text) && error.substr(text.size()).starts_with("\nDebug log: ")))
                return true;
        }
        return false;
    };
    EXPECT_TRUE(missing_text(reply.message())) << reply.message();
    EXPECT_TRUE(reply.error().is(ErrorKind::no_assistant_text));
    EXPECT_NE(debug_log().find("AI provider response had no assistant text api=OpenAiChat model=mock-model"),
              std::string::npos);
}

TEST_F(TurnFlow, ReasoningPlusShortJsonAnswerIsShown) {
    mock::TurnScript script;
    script.reasoning = {"Let me think."};
    script.text = {"{\"ok\":true,\"n\":1234}"};
    // Pins the answer at 20 characters, well under the 96 that the live filter holds back. Such an
    // answer is still undecided when the stream ends, and since the reasoning already counts as
    // streamed, no later replay would show it; the final flush has to.
    ASSERT_EQ(script.text[0].size(), 20U);
    mock.enqueue(mock::Route::Chat, script);
    auto reply = run_send_task(nullptr, request(), turn_services);
    ASSERT_TRUE(reply) << reply.message();
    EXPECT_EQ(joined(reply->events, "thinking_delta"), "Let me think.");
    EXPECT_EQ(joined(reply->events, "delta"), "{\"ok\":true,\"n\":1234}");
}

TEST_F(TurnFlow, ReplyIsReplayedWhenNothingWasStreamed) {
    // A whole (non-streamed) answer: the decoder hands the text over after
    // the body, and the loop entry shows it.
    mock::TurnScript script;
    script.text = {"Whole answer."};
    // Makes the mock answer a streaming request with one complete body.
    script.whole_reply_to_stream = true;
    mock.enqueue(mock::Route::Chat, script);
    auto reply = run_send_task(nullptr, request(), turn_services);
    ASSERT_TRUE(reply) << reply.message();
    EXPECT_EQ(joined(reply->events, "delta"), "Whole answer.");
}

// ---- the tool-less retry -------------------------------------------------------

class PlainCompletion : public TurnFlow {
  protected:
    // Installs a hook that puts one tool and a tool_choice into the body. The first request then
    // has something the provider can reject, and the retry has something to drop.
    PlainCompletion() {
        dialect.build_native_tool_set = [](protocol::Json& body, provider::ProviderApiKind, provider::ToolMode, bool, bool,
                                           bool) {
            body["tools"] =
                protocol::Json::array({{{"type", "function"}, {"function", {{"name", "read_file"}}}}});
            body["tool_choice"] = "auto";
        };
        auto resolved = provider::resolve_request_provider_config(request().config);
        settings = *resolved;
    }

    // Calls the completion directly, without the turn around it. The request holds pointers to
    // members of the fixture, so these must outlive the call, and the emitter can still be read
    // afterwards even if the response is an error.
    Result<provider::ProviderTurnResponse> run() {
        provider::ModelTurnRequest r;
        r.settings = &settings;
        r.prompt_text = "Look at a.txt";
        r.user_request_text = "Look at a.txt";
        r.emitter = &emitter;
        r.session_id = "s";
        r.message_id = "m";
        r.tool_mode = provider::ToolMode::automatic;
        r.provider_options = &provider_options;
        return provider::run_plain_completion(r);
    }

    provider::ProviderSettings settings;
    events::AiStreamEmitter emitter;
};

TEST_F(PlainCompletion, RejectedToolChoiceIsRetriedOnceWithoutTools) {
    mock::RawAction rejected;
    rejected.status = 400;
    rejected.pieces = {{R"({"error":{"message":"tool_choice is not supported by this model"}})"}};
    mock.enqueue(mock::Route::Chat, rejected);
    mock::TurnScript script;
    script.text = {"Answer."};
    // Actions are used in the order they were queued: the first request gets the 400 and the retry
    // gets this script.
    mock.enqueue(mock::Route::Chat, script);
    auto response = run();
    ASSERT_TRUE(response) << response.message();
    ASSERT_EQ(mock.request_count(), 2U);
    auto first = nlohmann::json::parse(mock.requests()[0].body);
    const auto second = nlohmann::json::parse(mock.requests()[1].body);
    EXPECT_TRUE(first.contains("tools"));
    // With both tool keys erased, the first body must equal the second. The retry may therefore
    // differ in nothing else, such as the messages or the model. This is why first is not const.
    first.erase("tools");
    first.erase("tool_choice");
    EXPECT_EQ(second, first);
    EXPECT_NE(
        debug_log().find("Provider native workspace tool request unavailable session=s message=m error="),
        std::string::npos);
}

TEST_F(PlainCompletion, MaxTokensErrorIsNotRetried) {
    mock::RawAction rejected;
    rejected.status = 400;
    // The text contains both "invalid" and "tools", which could look like a rejected tool request.
    // Naming max_tokens has to win, as dropping the tools would not cure that error.
    rejected.pieces = {{R"({"error":{"message":"max_tokens: invalid parameter for tools"}})"}};
    mock.enqueue(mock::Route::Chat, rejected);
    auto response = run();
    ASSERT_FALSE(response);
    EXPECT_TRUE(response.message().starts_with("Provider returned HTTP 400")) << response.message();
    EXPECT_EQ(mock.request_count(), 1U);
    // The estimate went out although the request failed.
    ASSERT_EQ(emitter.events().size(), 1U);
    // In a whole turn a "starting" event comes before this one. It is missing here because run()
    // enters below the code that emits it.
    EXPECT_EQ(emitter.events()[0].phase, "calling_model");
}

// The rows mark the limits of the match. A tool field without a complaint is not enough
// ("tool_choice accepted"), nor is a complaint about a plain "tool". A mention of max_tokens or
// web_search prevents the retry even when the rest of the text would allow it.
TEST(NativeToolUnsupported, Words) {
    const struct {
        const char* error;
        bool retried;
    } cases[] = {
        {"tool_choice is unsupported", true},
        {"Invalid schema for function 'x'", true},
        {"\"tools\" is not valid", true},
        {"tools[0].function.parameters: null", true},
        {"max_tokens with tools is unsupported", false},
        {"web_search tool_choice unsupported", false},
        {"the tool is unsupported", false},
        {"tool_choice accepted", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(provider::is_native_tool_unsupported_error(c.error), c.retried) << c.error;
}

// ---- cancellation --------------------------------------------------------------

mock::RawAction stalled_stream() {
    mock::RawAction raw;
    raw.content_type = "text/event-stream";
    raw.framing = mock::Framing::Chunked;
    // One complete server-sent event, closed by its blank line, so the client has real content
    // before the silence begins. Chunked framing gives no length in advance, so the client cannot
    // take this piece for the whole body.
    raw.pieces = {{"data: {\"choices\":[{\"delta\":{\"content\":\"Partial \"}}]}\n\n"}};
    raw.ending = mock::Ending::Stall;
    return raw;
}

TEST_F(TurnFlow, CancelStopsAStalledStream) {
    // The registry is shared by the process, so the test compares with the count found at the
    // start and does not expect zero.
    const std::size_t before = loop::registered_generation_count();
    mock.enqueue(mock::Route::Chat, stalled_stream());
    // run_send_task blocks until the turn ends, so it needs its own thread while this one cancels.
    // Without launch::async the library could defer the call, and then no request would ever reach
    // the mock.
    auto result = std::async(std::launch::async,
                             [&] { return run_send_task(nullptr, request("", "s-stall"), turn_services); });
    ASSERT_TRUE(mock.wait_for_requests(1, std::chrono::seconds(10)));
    // The turn is registered before its request leaves.
    bool cancelled = false;
    // ai_cancel_generation returns whether it found the turn. Up to 200 tries with 10 ms between
    // them give it about two seconds.
    for (int i = 0; i < 200 && !cancelled; ++i) {
        cancelled = loop::ai_cancel_generation("s-stall");
        if (!cancelled) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(cancelled);
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto reply = result.get();
    ASSERT_FALSE(reply);
    // The text that had already arrived, "Partial ", does not turn the result into a reply; a
    // cancelled turn is an error with this fixed message.
    EXPECT_EQ(reply.message(), "AI generation cancelled");
    EXPECT_EQ(loop::registered_generation_count(), before);
    // A second cancel finds nothing, which proves that the turn removed its own entry when it
    // ended.
    EXPECT_FALSE(loop::ai_cancel_generation("s-stall"));
}

TEST_F(TurnFlow, CancelAllStopsTwoTurnsInFlight) {
    const std::size_t before = loop::registered_generation_count();
    mock.enqueue(mock::Route::Chat, stalled_stream());
    mock.enqueue(mock::Route::Chat, stalled_stream());
    auto one = std::async(std::launch::async,
                          [&] { return run_send_task(nullptr, request("", "s-one"), turn_services); });
    auto two = std::async(std::launch::async,
                          [&] { return run_send_task(nullptr, request("", "s-two"), turn_services); });
    // Both requests must have arrived before the cancel. A turn that registered after
    // cancel_all_generations would not be stopped by it and would stay on its stalled stream.
    ASSERT_TRUE(mock.wait_for_requests(2, std::chrono::seconds(10)));
    EXPECT_EQ(loop::registered_generation_count(), before + 2);
    loop::cancel_all_generations();
    // Futures cannot be copied and a braced list would copy its elements, so the loop goes over
    // pointers.
    for (auto* f : {&one, &two}) {
        ASSERT_EQ(f->wait_for(std::chrono::seconds(20)), std::future_status::ready);
        auto reply = f->get();
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.message(), "AI generation cancelled");
    }
    EXPECT_EQ(loop::registered_generation_count(), before);
}

TEST_F(TurnFlow, GenerationReplyIsTheChatResponseText) {
    mock::TurnScript script;
    script.text = {"Pooled."};
    mock.enqueue(mock::Route::Chat, script);
    auto reply = turn::generation_reply(nullptr, request(), turn_services);
    ASSERT_TRUE(reply) << reply.message();
    // The result is JSON text, not a list of events, so it has to be parsed before anything can be
    // compared.
    const auto parsed = nlohmann::json::parse(*reply);
    EXPECT_EQ(parsed["sessionId"], "s-1");
    EXPECT_EQ(parsed["events"].back()["type"], "done");
}

// What the page was sent live crosses the bridge once: the command's reply
// names those events by their stream and count instead of repeating them,
// and carries in full only what did not go live.
TEST_F(TurnFlow, GenerationReplyNamesTheEventsSentLive) {
    struct Case {
        const char* name;
        bool handle;
        bool fail;
    };
    // A failing handle and a missing one must lead to the same reply: in both cases nothing
    // reached the page, so the full list is needed.
    for (const Case c : {Case{"live", true, false}, Case{"failed sends", true, true},
                         Case{"no handle", false, false}}) {
        SCOPED_TRACE(c.name);
        mock.reset();
        mock::TurnScript script;
        script.text = {"Once ", "only."};
        mock.enqueue(mock::Route::Chat, script);
        RecordingHandle handle;
        handle.fail = c.fail;
        auto reply = turn::generation_reply(c.handle ? &handle : nullptr, request(), turn_services);
        ASSERT_TRUE(reply) << reply.message();
        const auto parsed = nlohmann::json::parse(*reply);
        EXPECT_EQ(parsed["sessionId"], "s-1");
        const auto& events = parsed["events"];
        const auto payloads = handle.snapshot();
        if (c.handle && !c.fail) {
            ASSERT_GT(payloads.size(), 3U);
            // The whole events array shrinks to this single marker. Its count must equal the
            // number of payloads sent, since the count is all that tells the reader how many
            // events it stands for.
            const nlohmann::json marker = {{"$streamed", {{"streamId", "stream-1"}, {"count", payloads.size()}}}};
            EXPECT_EQ(events, nlohmann::json::array({marker}));
            EXPECT_EQ(reply->find("only."), std::string::npos) << *reply;
        } else {
            ASSERT_GT(events.size(), 3U);
            EXPECT_EQ(events.front()["type"], "meta");
            EXPECT_EQ(events.back()["type"], "done");
            std::string text;
            for (const auto& event : events) {
                EXPECT_FALSE(event.contains("$streamed")) << event;
                if (event["type"] == "delta") text += event["text"].get<std::string>();
            }
            EXPECT_EQ(text, "Once only.");
            // The failing handle still recorded one payload per event. In the case without a
            // handle the local one was never passed on, so its count says nothing.
            if (c.fail) {
                EXPECT_EQ(payloads.size(), events.size());
            }
        }
    }
}

// A send that fails midway leaves the events around it named and itself in
// full, in emission order.
TEST(BridgeReply, EventsNotHandedOverSitBetweenTheMarkers) {
    turn::AgentTurnReply reply;
    reply.session_id = "s";
    for (const char* text : {"a", "b", "c", "d"})
        reply.events.push_back(events::delta_event("s", "m", text));
    // Runs parallel to events: a non-empty text means that the event at this index was handed over
    // live, an empty one that it was not. Here a and d went live, b and c did not.
    reply.event_texts = {"{\"type\":\"delta\"}", "", "", "{\"type\":\"delta\"}"};
    // The stream id is passed with spaces around it and must come out trimmed, as "live" in the
    // markers below.
    const auto written = protocol::write_chat_response(turn::to_bridge_reply(std::move(reply), " live "));
    const auto parsed = nlohmann::json::parse(written);
    // Each unbroken run of live events gets its own marker. A single marker with count 2 would
    // lose the fact that b and c belong between a and d.
    const auto marker = [](int count) {
        return nlohmann::json{{"$streamed", {{"streamId", "live"}, {"count", count}}}};
    };
    ASSERT_EQ(parsed["events"].size(), 4U);
    EXPECT_EQ(parsed["events"][0], marker(1));
    EXPECT_EQ(parsed["events"][1]["text"], "b");
    EXPECT_EQ(parsed["events"][2]["text"], "c");
    EXPECT_EQ(parsed["events"][3], marker(1));
}

}  // namespace
}  // namespace brackwen::turn_testing
