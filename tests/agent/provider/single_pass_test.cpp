// One model turn reads its reply in one pass: every event's JSON is parsed
// once, by the live decoder, and the typed reply (text, reasoning, usage,
// tool calls, thinking blocks) comes from what that pass folded. The body
// readers fold complete bodies the same way, so both roads must agree on
// every recorded transcript however it is cut.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent/events/emitter.h"
#include "agent/provider/provider_dialect.h"
#include "agent/provider/provider_request.h"
#include "agent/provider/reply_accumulator.h"
#include "agent/provider/settings_resolution.h"
#include "agent/provider/sse_framing.h"
#include "agent/provider/stream_decoding.h"
#include "golden.h"
#include "mock_provider/local_turn.h"
#include "mock_provider/mock_provider.h"
#include "protocol/plugin_items.h"
#include "support/env_guard.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"

namespace brackwen::provider {
namespace {

namespace mock = brackwen::testing::mock;
using Json = nlohmann::json;
using testing::fixture_path;

// Ties together the names one wire format goes by: the label used in traces and fixture file
// names, the type written in settings, the API the decoder is given and the mock server's route.
// The four must describe the same format, or a reply would be rendered for one and decoded as
// another.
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
    // Starts from the real table and swaps one entry, so the rest of the exchange behaves as
    // usual. The lambda holds this object's address; the mutex member keeps the class from being
    // copied or moved, which would leave that address pointing at the old object.
    CountingCodec() {
        codec_ = default_provider_dialect();
        codec_.decode_stream_event = [this](ProviderApiKind api, std::string_view payload,
                                            ReplyAccumulator* reply) {
            {
                // The lock covers the count alone and is released before decoding, so the real
                // decoder does not run under it.
                std::lock_guard lock(mutex_);
                // The payload is a view into someone else's buffer, so the key is a copy of its
                // text. Events with equal text share one counter.
                ++seen_[std::string(payload)];
            }
            // This calls the free function and not the replaced table entry, so it does not come
            // back into the lambda.
            return decode_stream_event(api, payload, reply);
        };
    }
    // Hands out a reference, and requests keep a pointer to it, so the counter must outlive the
    // request.
    const ProviderDialect& codec() const { return codec_; }
    std::map<std::string, int> seen() const {
        // The map is copied under the lock, so the caller can compare it without holding anything.
        std::lock_guard lock(mutex_);
        return seen_;
    }

  private:
    ProviderDialect codec_;
    mutable std::mutex mutex_;
    std::map<std::string, int> seen_;
};

// Lists the payloads the decoder is expected to see. The closing "[DONE]" mark is left out because
// it is not JSON and so not an event to parse.
std::vector<std::string> event_payloads(const std::string& stream) {
    std::vector<std::string> out;
    for (const auto payload : sse_data_payloads(stream))
        if (payload != "[DONE]") out.emplace_back(payload);
    return out;
}

// Builds a reply that uses the typed fields together: reasoning, text in many pieces, three tool
// calls and usage. The Responses script has no reasoning, so the test does not look for any in
// that dialect.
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
    // The members already exist when this body runs, so the temporary directory has its path.
    // Setting both spellings of no_proxy to "*" asks clients that honour them to reach the local
    // mock directly.
    SinglePass() { env_.set("BRACKWEN_HOME", home_.str()).set("no_proxy", "*").set("NO_PROXY", "*"); }

    ProviderSettings settings_for(const Dialect& d) const {
        auto resolved =
            resolve_request_provider_config(mock::local_provider_config(mock_.base_url(), d.provider_type));
        // ASSERT macros return without a value and so cannot be used in a function that returns
        // settings; this one records the failure and goes on.
        EXPECT_TRUE(resolved) << resolved.message();
        return *resolved;
    }

    // Members are destroyed in reverse order: the mock first, then the environment guard, and last
    // the directory that BRACKWEN_HOME names.
    brackwen::testing::TempDir home_;
    brackwen::testing::EnvGuard env_;
    mock::MockProvider mock_;
};

TEST_F(SinglePass, EachEventOfATurnIsParsedOnceAndGivesTheWholeTypedReply) {
    for (const auto& d : kDialects) {
        SCOPED_TRACE(d.name);
        mock_.reset();
        const mock::TurnScript script = turn_with_calls(d.api);
        // Rendered from the same script and route that the mock is given below, so these are the
        // events the turn should receive.
        const std::vector<std::string> payloads =
            event_payloads(mock::MockProvider::render_stream(d.route, script));
        // The script has 40 text pieces plus reasoning or tool calls. More than 40 events shows
        // that the pieces travel apart and were not merged into a few large ones.
        ASSERT_GT(payloads.size(), 40u);
        mock_.enqueue(d.route, script);

        const ProviderSettings settings = settings_for(d);
        CountingCodec counting;
        ProviderExchangeOptions options;
        options.dialect = &counting.codec();
        // A second attempt could decode events again and blur the counts, so a failed exchange
        // must show up at once.
        options.max_retries = 0;
        events::AiStreamEmitter emitter;
        ModelTurnRequest request;
        // Settings, emitter and options are passed by address. They are declared in this loop body
        // before the call, so they live until it returns.
        request.settings = &settings;
        request.prompt_text = "Read a, b and the folder.";
        request.user_request_text = request.prompt_text;
        request.emitter = &emitter;
        request.session_id = "s";
        request.message_id = "m";
        request.tool_mode = ToolMode::automatic;
        request.provider_options = &options;

        // The counter runs on across the dialects, so only the difference around the call belongs
        // to this turn.
        const std::uint64_t parses_before = stream_payload_parses();
        auto response = send_provider_turn_request(request, false, false);
        const std::uint64_t parses = stream_payload_parses() - parses_before;
        ASSERT_TRUE(response) << response.message();

        // Every event reached the decoder exactly once, and nothing else in
        // the turn parsed an event again.
        const auto seen = counting.seen();
        // Counts are built and not a set of ones, because two events may carry the same text and
        // are then rightly seen twice.
        std::map<std::string, int> expected;
        for (const auto& p : payloads)
            ++expected[p];
        EXPECT_EQ(seen, expected);
        // The map above counts calls to the decoder; this number counts parses wherever they
        // happen, so a parse that bypassed the table would show here alone.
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
        // Fixes the size before the loop indexes both lists.
        ASSERT_EQ(response->native_tool_calls->size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            const auto& call = (*response->native_tool_calls)[i];
            EXPECT_EQ(call.id, script.tool_calls[i].id);
            EXPECT_EQ(call.name, script.tool_calls[i].name);
            // Compared as parsed JSON, so spacing and key order in the script's text do not
            // matter.
            EXPECT_EQ(call.arguments, Json::parse(script.tool_calls[i].arguments));
        }
        if (d.api == ProviderApiKind::OpenAiChat) {
            EXPECT_EQ(response->reasoning_content, std::optional<std::string>("Look first."));
        }
        if (d.api == ProviderApiKind::AnthropicMessages) {
            // The two reasoning pieces, "Look " and "first.", must end up in one block and not in
            // two.
            ASSERT_EQ(response->provider_thinking_blocks.size(), 1u);
            EXPECT_EQ(response->provider_thinking_blocks[0].value("thinking", ""), "Look first.");
        }
        // The estimate before the request, then the usage the reply reported.
        std::vector<std::uint64_t> metas;
        for (const auto& event : emitter.events())
            if (event.type == "meta" && event.input_token_stats)
                metas.push_back(event.input_token_stats->used_tokens);
        ASSERT_EQ(metas.size(), 2u);
        // This is the script's input count alone; with the 56 output tokens added it would be
        // 1290.
        EXPECT_EQ(metas[1], 1234u);
    }
}

// With the real dialect table a request's tool declarations are written
// once per process and sent beside the rest of the body; a table of the
// caller's builds the whole body value as before. Both send the same bytes
// and emit the same estimate, and the summary logged is that of the whole
// body: server tools, every tool
// group, plugin tools with non-ASCII text, an image held by reference, and
// both tool modes. A plugin tool that is not valid UTF-8 fails both ways
// alike.
TEST_F(SinglePass, ToolDeclarationsWrittenApartSendTheWholeBodysBytes) {
    // The accents, the Cyrillic title and the quotes inside the description are where two ways of
    // writing JSON could differ in their bytes.
    protocol::PluginAgentTool build;
    build.tool_name = "plugin_demo_build_0123";
    build.plugin_id = "demo.build";
    build.plugin_name = "Démo";
    build.title = "Построить";
    build.description = "Builds the project \"as is\".";
    build.input_schema = Json{{"type", "object"}, {"properties", {{"target", {{"type", "string"}}}}}};
    // Keeps the first tool's plugin and description. Its empty schema covers the case of a tool
    // that takes no arguments.
    protocol::PluginAgentTool clean = build;
    clean.tool_name = "plugin_demo_clean_4567";
    clean.title = "Clean";
    clean.input_schema = Json::object();
    const std::vector<protocol::PluginAgentTool> plugin_tools = {build, clean};
    const std::vector<protocol::AiImageAttachment> images = {{"image/png", "data:image/png;base64,iVBORw0KGgo="}};
    // Holds the same functions as the built-in table. Passing its address, and not what it
    // contains, is what selects the whole-body road below.
    const ProviderDialect whole_table = default_provider_dialect();

    // Reads the log afresh at each call and keeps each start line from "session=" on, which drops
    // whatever the logger puts in front. A start line without that text would make substr throw.
    const auto started_lines = [&] {
        std::vector<std::string> lines;
        std::istringstream log(brackwen::testing::read_file_contents(home_.path() / "logs" / "debug.log"));
        for (std::string line; std::getline(log, line);)
            if (line.find("AI provider request started") != std::string::npos)
                lines.push_back(line.substr(line.find("session=")));
        return lines;
    };
    for (const auto& d : kDialects) {
        for (const ToolMode mode : {ToolMode::automatic, ToolMode::required}) {
            SCOPED_TRACE(std::string(d.name) + (mode == ToolMode::required ? " mode required" : " mode automatic"));
            mock_.reset();
            mock::TurnScript answer;
            answer.text = {"Done."};
            // Two answers are queued because the loop below sends the same request twice, once by
            // each road.
            mock_.enqueue(d.route, answer);
            mock_.enqueue(d.route, answer);
            const ProviderSettings settings = settings_for(d);
            // The log keeps growing over the six rounds of dialect and mode, so this marks where
            // the current round's lines begin: 0, then 2, then 4.
            const std::size_t lines_before = started_lines().size();
            std::vector<std::uint64_t> estimates;
            for (const bool apart : {true, false}) {
                ProviderExchangeOptions options;
                options.max_retries = 0;
                // Without this line the dialect keeps its default, which is the road that writes
                // the tool declarations apart.
                if (!apart) options.dialect = &whole_table;
                events::AiStreamEmitter emitter;
                ModelTurnRequest request;
                request.settings = &settings;
                request.prompt_text = "Build it.";
                request.user_request_text = request.prompt_text;
                request.system_prompt = "System rules.";
                request.images = images;
                request.emitter = &emitter;
                request.session_id = "s";
                request.message_id = "m";
                request.tool_mode = mode;
                request.editing_tools = true;
                request.web_search_tool = true;
                request.subagent_tool = true;
                request.plugin_tools = plugin_tools;
                request.provider_options = &options;
                auto response = send_provider_turn_request(request, false, true);
                ASSERT_TRUE(response) << response.message();
                // Guards the index below: the first event must exist and carry the estimate made
                // before the reply.
                ASSERT_FALSE(emitter.events().empty());
                ASSERT_TRUE(emitter.events()[0].input_token_stats);
                estimates.push_back(emitter.events()[0].input_token_stats->used_tokens);
            }
            const auto requests = mock_.requests();
            ASSERT_EQ(requests.size(), 2u);
            EXPECT_EQ(requests[0].body, requests[1].body);
            // Equal bodies could both lack the tools or the image, so these two checks show that
            // the content in question was really sent.
            EXPECT_NE(requests[0].body.find("plugin_demo_clean_4567"), std::string::npos);
            EXPECT_NE(requests[0].body.find("iVBORw0KGgo="), std::string::npos);
            EXPECT_EQ(estimates[0], estimates[1]);
            // The summary logged from the parts is the one read back from
            // the whole written body.
            const auto lines = started_lines();
            ASSERT_EQ(lines.size(), lines_before + 2);
            // The summary is worked out from the body sent by the second request and compared with
            // the line logged by the first, the one put together from parts. Only the end of the
            // line is compared, since ids, address and size come before it.
            const std::string preview =
                "requestPreview=" + summarize_request_for_log(requests[1].body, d.api, settings.api_key);
            EXPECT_TRUE(lines[lines_before].ends_with(preview)) << lines[lines_before] << "\n" << preview;
        }
    }

    // Text that is not UTF-8 fails the whole-body writer, however the body
    // is put together.
    protocol::PluginAgentTool broken = build;
    // The byte 0xFF cannot occur in UTF-8, and nlohmann's writer throws type_error on such text by
    // default.
    broken.description = "bad \xff byte";
    const std::vector<protocol::PluginAgentTool> broken_tools = {broken};
    const ProviderSettings settings = settings_for(kDialects[0]);
    // No answer is queued on the mock, since the call is expected to throw and not to return a
    // failed result. Both roads must throw the same type, so callers see no difference.
    for (const bool apart : {true, false}) {
        ProviderExchangeOptions options;
        options.max_retries = 0;
        if (!apart) options.dialect = &whole_table;
        ModelTurnRequest request;
        request.settings = &settings;
        request.prompt_text = "Build it.";
        request.session_id = "s";
        request.message_id = "m";
        request.tool_mode = ToolMode::automatic;
        request.editing_tools = true;
        request.plugin_tools = broken_tools;
        request.provider_options = &options;
        EXPECT_THROW((void)send_provider_turn_request(request, false, false), Json::type_error);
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
            // A script without a recorded stream for this dialect has nothing to compare.
            if (body.empty()) continue;
            SCOPED_TRACE(stem);
            // One byte at a time cuts inside line ends and multi-byte characters, seven bytes
            // gives cuts that drift against the event borders, and the full size gives no cut at
            // all. A 20-byte body would arrive as 7, 7 and 6.
            for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, body.size()}) {
                // The accumulator and the buffer carry state from chunk to chunk, so each cut size
                // starts with new ones.
                ReplyAccumulator live(d.api);
                SsePendingBuffer pending;
                std::vector<std::string> deltas;
                for (std::size_t at = 0; at < body.size(); at += piece) {
                    // substr stops at the end of the body, so the last piece may be shorter than
                    // the others.
                    pending.append(std::string_view(body).substr(at, piece));
                    // Takes the finished events out of the buffer and leaves an unfinished tail
                    // there for the next piece to complete.
                    ASSERT_TRUE(
                        split_sse_events(pending, d.api, nullptr, deltas, default_provider_dialect(), &live));
                }
                // A stream that ends without a closing blank line leaves its last event in the
                // buffer. Without this step the live side would miss an event that the body reader
                // folds.
                if (!pending.empty()) {
                    ASSERT_TRUE(dispatch_sse_event(pending.view(), d.api, nullptr, deltas,
                                                   default_provider_dialect(), &live));
                }
                ReplyAccumulator whole = read_reply_body(d.api, body);
                // The event count is compared too, because a dropped event might change none of
                // the fields below.
                EXPECT_EQ(live.events(), whole.events());
                EXPECT_EQ(live.usage_tokens(), whole.usage_tokens());
                EXPECT_EQ(live.chat_reasoning(), whole.chat_reasoning());
                EXPECT_EQ(live.explain_missing_text(), whole.explain_missing_text());
                auto live_text = live.response_text();
                auto whole_text = whole.response_text();
                // Both must hold a value before they are dereferenced.
                ASSERT_TRUE(live_text && whole_text);
                EXPECT_EQ(*live_text, *whole_text);
                auto live_calls = live.take_native_tool_calls();
                auto whole_calls = whole.take_native_tool_calls();
                // Two failures count as agreement. There are then no calls to compare, and the
                // loop goes on to the next cut size.
                ASSERT_EQ(live_calls.ok(), whole_calls.ok());
                if (!live_calls) continue;
                // No list and an empty list are different answers, so presence is compared before
                // size.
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
                // Turned into JSON so that the blocks are compared as whole values, with their
                // order and all their fields.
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
        // The same script as a stream would use, but rendered as one complete reply, so no event
        // framing is involved.
        const std::string body = mock::MockProvider::render_whole(d.route, turn);
        // The accumulator is a temporary that ends with this statement, so the calls are taken out
        // of it at once.
        auto calls = read_reply_body(d.api, body).take_native_tool_calls();
        ASSERT_TRUE(calls) << calls.message();
        // The calls can be read without error and still hold no list, so presence and size are
        // checked before indexing; the body is printed to show what was read.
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
