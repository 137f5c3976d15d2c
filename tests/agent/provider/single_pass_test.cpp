// One model turn reads its reply in one pass: every event's JSON is parsed
// once, by the live decoder, and the typed reply (text, reasoning, usage,
// tool calls, thinking blocks) comes from what that pass folded. The body
// readers fold complete bodies the same way, so both roads must agree on
// every recorded transcript however it is cut.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent/events/emitter.h"
#include "agent/provider/provider_request.h"
#include "agent/provider/reply_accumulator.h"
#include "agent/provider/settings_resolution.h"
#include "agent/provider/sse_framing.h"
#include "agent/provider/stream_decoding.h"
#include "golden.h"
#include "mock_provider/local_turn.h"
#include "mock_provider/mock_provider.h"
#include "support/env_guard.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"

namespace brackwen::provider {
namespace {

namespace mock = brackwen::testing::mock;
using Json = nlohmann::json;
using testing::fixture_path;

struct Dialect {
    const char* name;
    const char* provider_type;
    ProviderApiKind api;
    mock::Route route;
};

constexpr Dialect kDialects[] = {
    {"chat", "openai", ProviderApiKind::OpenAiChat, mock::Route::Chat},
    {"responses", "openai-responses", ProviderApiKind::OpenAiResponses, mock::Route::Responses},
    {"messages", "anthropic", ProviderApiKind::AnthropicMessages, mock::Route::Messages},
};

// The real decoder, counting how often it is handed each payload.
class CountingCodec {
  public:
    CountingCodec() {
        codec_ = default_provider_dialect();
        codec_.decode_stream_event = [this](ProviderApiKind api, std::string_view payload,
                                            ReplyAccumulator* reply) {
            {
                std::lock_guard lock(mutex_);
                ++seen_[std::string(payload)];
            }
            return decode_stream_event(api, payload, reply);
        };
    }
    const ProviderDialect& codec() const { return codec_; }
    std::map<std::string, int> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

  private:
    ProviderDialect codec_;
    mutable std::mutex mutex_;
    std::map<std::string, int> seen_;
};

std::vector<std::string> event_payloads(const std::string& stream) {
    std::vector<std::string> out;
    for (const auto payload : sse_data_payloads(stream))
        if (payload != "[DONE]") out.emplace_back(payload);
    return out;
}

mock::TurnScript turn_with_calls(ProviderApiKind api) {
    mock::TurnScript turn;
    if (api != ProviderApiKind::OpenAiResponses) turn.reasoning = {"Look ", "first."};
    for (int i = 0; i < 40; ++i)
        turn.text.push_back("piece " + std::to_string(i) + ". ");
    turn.tool_calls = {{"call_a", "read_file", R"({"path":"a.txt"})", 3},
                       {"call_b", "read_file", R"({"path":"b.txt"})", 2},
                       {"call_c", "list_files", R"({"path":"."})", 1}};
    turn.usage.input_tokens = 1234;
    turn.usage.output_tokens = 56;
    turn.finish = "tool_calls";
    return turn;
}

class SinglePass : public ::testing::Test {
  protected:
    SinglePass() { env_.set("BRACKWEN_HOME", home_.str()).set("no_proxy", "*").set("NO_PROXY", "*"); }

    ProviderSettings settings_for(const Dialect& d) const {
        auto resolved =
            resolve_request_provider_config(mock::local_provider_config(mock_.base_url(), d.provider_type));
        EXPECT_TRUE(resolved) << resolved.message();
        return *resolved;
    }

    brackwen::testing::TempDir home_;
    brackwen::testing::EnvGuard env_;
    mock::MockProvider mock_;
};

TEST_F(SinglePass, EachEventOfATurnIsParsedOnceAndGivesTheWholeTypedReply) {
    for (const auto& d : kDialects) {
        SCOPED_TRACE(d.name);
        mock_.reset();
        const mock::TurnScript script = turn_with_calls(d.api);
        const std::vector<std::string> payloads =
            event_payloads(mock::MockProvider::render_stream(d.route, script));
        ASSERT_GT(payloads.size(), 40u);
        mock_.enqueue(d.route, script);

        const ProviderSettings settings = settings_for(d);
        CountingCodec counting;
        ProviderExchangeOptions options;
        options.dialect = &counting.codec();
        options.max_retries = 0;
        events::AiStreamEmitter emitter;
        ModelTurnRequest request;
        request.settings = &settings;
        request.prompt_text = "Read a, b and the folder.";
        request.user_request_text = request.prompt_text;
        request.emitter = &emitter;
        request.session_id = "s";
        request.message_id = "m";
        request.tool_mode = kToolModeAuto;
        request.provider_options = &options;

        const std::uint64_t parses_before = stream_payload_parses();
        auto response = send_provider_turn_request(request, false, false);
        const std::uint64_t parses = stream_payload_parses() - parses_before;
        ASSERT_TRUE(response) << response.message();

        // Every event reached the decoder exactly once, and nothing else in
        // the turn parsed an event again.
        const auto seen = counting.seen();
        std::map<std::string, int> expected;
        for (const auto& p : payloads)
            ++expected[p];
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(parses, payloads.size());

        // The typed reply, from that one pass.
        std::string text;
        for (const auto& chunk : response->text_chunks)
            text += chunk;
        std::string want_text;
        for (const auto& piece : script.text)
            want_text += piece;
        EXPECT_EQ(text, want_text);
        ASSERT_TRUE(response->native_tool_calls);
        ASSERT_EQ(response->native_tool_calls->size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            const auto& call = (*response->native_tool_calls)[i];
            EXPECT_EQ(call.id, script.tool_calls[i].id);
            EXPECT_EQ(call.name, script.tool_calls[i].name);
            EXPECT_EQ(call.arguments, Json::parse(script.tool_calls[i].arguments));
        }
        if (d.api == ProviderApiKind::OpenAiChat) {
            EXPECT_EQ(response->reasoning_content, std::optional<std::string>("Look first."));
        }
        if (d.api == ProviderApiKind::AnthropicMessages) {
            ASSERT_EQ(response->provider_thinking_blocks.size(), 1u);
            EXPECT_EQ(response->provider_thinking_blocks[0].value("thinking", ""), "Look first.");
        }
        // The estimate before the request, then the usage the reply reported.
        std::vector<std::uint64_t> metas;
        for (const auto& event : emitter.events())
            if (event.type == "meta" && event.input_token_stats)
                metas.push_back(event.input_token_stats->used_tokens);
        ASSERT_EQ(metas.size(), 2u);
        EXPECT_EQ(metas[1], 1234u);
    }
}

// The transcripts' streams, fed in their recorded cuts through the framing
// with a reply accumulator, give what the body readers give for the whole body.
TEST(SinglePassTranscripts, LiveFoldingAgreesWithTheBodyReaders) {
    const Json scripts =
        Json::parse(brackwen::testing::read_file_contents(fixture_path("transcripts/scripts.json")));
    for (const auto& [name, script] : scripts.items()) {
        for (const auto& d : kDialects) {
            const std::string stem = "transcripts/" + name + "." + d.name;
            const std::string body =
                brackwen::testing::read_file_contents(fixture_path(stem + ".stream.sse"));
            if (body.empty()) continue;
            SCOPED_TRACE(stem);
            for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, body.size()}) {
                ReplyAccumulator live(d.api);
                SsePendingBuffer pending;
                std::vector<std::string> deltas;
                for (std::size_t at = 0; at < body.size(); at += piece) {
                    pending.append(std::string_view(body).substr(at, piece));
                    ASSERT_TRUE(
                        split_sse_events(pending, d.api, nullptr, deltas, default_provider_dialect(), &live));
                }
                if (!pending.empty()) {
                    ASSERT_TRUE(dispatch_sse_event(pending.view(), d.api, nullptr, deltas,
                                                   default_provider_dialect(), &live));
                }
                ReplyAccumulator whole = read_reply_body(d.api, body);
                EXPECT_EQ(live.events(), whole.events());
                EXPECT_EQ(live.usage_tokens(), whole.usage_tokens());
                EXPECT_EQ(live.chat_reasoning(), whole.chat_reasoning());
                EXPECT_EQ(live.explain_missing_text(), whole.explain_missing_text());
                auto live_text = live.response_text();
                auto whole_text = whole.response_text();
                ASSERT_TRUE(live_text && whole_text);
                EXPECT_EQ(*live_text, *whole_text);
                auto live_calls = live.take_native_tool_calls();
                auto whole_calls = whole.take_native_tool_calls();
                ASSERT_EQ(live_calls.ok(), whole_calls.ok());
                if (!live_calls) continue;
                EXPECT_EQ(live_calls->workspace_tool_calls.has_value(),
                          whole_calls->workspace_tool_calls.has_value());
                if (live_calls->workspace_tool_calls) {
                    ASSERT_EQ(live_calls->workspace_tool_calls->size(),
                              whole_calls->workspace_tool_calls->size());
                    for (std::size_t i = 0; i < live_calls->workspace_tool_calls->size(); ++i) {
                        const auto& a = (*live_calls->workspace_tool_calls)[i];
                        const auto& b = (*whole_calls->workspace_tool_calls)[i];
                        EXPECT_EQ(a.id, b.id);
                        EXPECT_EQ(a.name, b.name);
                        EXPECT_EQ(a.arguments, b.arguments);
                    }
                }
                EXPECT_EQ(Json(live_calls->provider_thinking_blocks),
                          Json(whole_calls->provider_thinking_blocks));
            }
        }
    }
}

// A server that ignores "stream": true answers with one whole body; its tool
// calls are read from it in every dialect.
TEST(SinglePassTranscripts, WholeBodiesCarryTheirToolCallsInEveryDialect) {
    for (const auto& d : kDialects) {
        SCOPED_TRACE(d.name);
        mock::TurnScript turn;
        turn.tool_calls = {{"call_a", "read_file", R"({"path":"a.txt"})", 1},
                           {"call_b", "list_files", R"({"path":"src"})", 1}};
        turn.finish = "tool_calls";
        const std::string body = mock::MockProvider::render_whole(d.route, turn);
        auto calls = read_reply_body(d.api, body).take_native_tool_calls();
        ASSERT_TRUE(calls) << calls.message();
        ASSERT_TRUE(calls->workspace_tool_calls) << body;
        ASSERT_EQ(calls->workspace_tool_calls->size(), 2u) << body;
        EXPECT_EQ((*calls->workspace_tool_calls)[0].name, "read_file");
        EXPECT_EQ((*calls->workspace_tool_calls)[0].arguments, Json::parse(R"({"path":"a.txt"})"));
        EXPECT_EQ((*calls->workspace_tool_calls)[1].name, "list_files");
        EXPECT_EQ((*calls->workspace_tool_calls)[1].arguments, Json::parse(R"({"path":"src"})"));
    }
}

}  // namespace
}  // namespace brackwen::provider
