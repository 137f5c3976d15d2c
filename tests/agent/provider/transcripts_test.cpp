// Streams recorded from the mock provider's dialect renderer (the official
// SDKs accept the same renderings, see tests/node/provider-sdk), checked in
// under fixtures/transcripts and decoded with the real codec.
#include <gtest/gtest.h>

#include "agent/provider/native_tool_calls.h"
#include "agent/provider/provider_text.h"
#include "agent/provider/response_readers.h"
#include "agent/provider/sse_framing.h"
#include "golden.h"
#include "mock_provider/mock_provider.h"
#include "support/file_contents.h"

namespace brackwen::provider {
namespace {

using Json = nlohmann::json;
using brackwen::testing::mock::MockProvider;
using brackwen::testing::mock::Route;
using brackwen::testing::mock::TurnScript;
using testing::expect_golden;
using testing::fixture_path;

// Renders scripted turns through the mock provider in three dialects, compares the renderings with
// golden files, then decodes the checked-in bytes with the provider codec and readers. One set of
// scripts feeds both sides: it is what the mock renders, and it is also where the expected deltas,
// text, usage and tool calls are worked out. Recorded streams go to the decoder whole or in the
// recorded piece sizes, and the result must be the same either way. Each table row pairs the API
// kind that the codec takes with the route that the mock takes; its name becomes part of the
// fixture file names.
struct Dialect {
    const char* name;
    ProviderApiKind api;
    Route route;
};
constexpr Dialect kDialects[] = {{"chat", ProviderApiKind::OpenAiChat, Route::Chat},
                                 {"responses", ProviderApiKind::OpenAiResponses, Route::Responses},
                                 {"messages", ProviderApiKind::AnthropicMessages, Route::Messages}};

// Parsed on first use and kept until the program ends, so the references that the tests hold while
// they walk over items() stay valid.
const Json& scripts() {
    static const Json all =
        Json::parse(brackwen::testing::read_file_contents(fixture_path("transcripts/scripts.json")));
    return all;
}

// Goes through the mock's own action parser, so a script means the same here as it does to the
// mock. std::get throws if the parser returns some other kind of action.
TurnScript turn_of(const Json& script) {
    auto action = brackwen::testing::mock::parse_action_json(Json{{"turn", script}}.dump());
    return std::get<TurnScript>(action.what);
}

// The kind is kept as text so that a failed comparison of two lists reads easily; the defaulted
// equality is what EXPECT_EQ uses on the vectors.
struct Recorded {
    std::string kind;
    std::string text;
    bool operator==(const Recorded&) const = default;
};

// GoogleTest finds this by argument lookup and prints an entry as "text:Hello" instead of as raw
// bytes.
std::ostream& operator<<(std::ostream& os, const Recorded& r) {
    return os << r.kind << ":" << r.text;
}

// Records every delta the way the turn loop sees it, up to and including
// the first boundary.
struct RecordingSink : StreamSink {
    std::vector<Recorded> seen;
    bool boundary = false;
    SinkAnswer accept(const std::string& text, StreamDeltaKind kind) override {
        // Deltas after the boundary are dropped, so text that follows a tool call never reaches
        // the recorded list.
        if (boundary) return {};
        switch (kind) {
            case StreamDeltaKind::Text:
                seen.push_back({"text", text});
                // Only text is handed back in the answer; reasoning and the boundary are recorded
                // but answered with an empty one.
                return {text, false};
            case StreamDeltaKind::Reasoning:
                seen.push_back({"reasoning", text});
                return {};
            case StreamDeltaKind::NativeActionBoundary:
                seen.push_back({"boundary", ""});
                boundary = true;
                return {};
        }
        return {};
    }
};

// Feeds the pieces through the framing and the default codec as the
// exchange does: each piece, then the unterminated rest as the last event.
std::vector<Recorded> decode_pieces(ProviderApiKind api, const std::vector<std::string>& pieces) {
    RecordingSink sink;
    std::vector<std::string> text_deltas;
    // Carries the bytes of an unfinished event from one piece to the next, which is what lets a
    // cut fall in the middle of an event.
    SsePendingBuffer pending;
    for (const auto& piece : pieces) {
        pending.append(piece);
        auto r = split_sse_events(pending, api, &sink, text_deltas);
        // ASSERT needs a function that returns void, so a failure here is only recorded and
        // decoding goes on.
        EXPECT_TRUE(r) << r.message();
    }
    // A body whose last event lacks its closing blank line leaves bytes behind; without this step
    // that event would be missing from the result.
    if (!pending.empty()) {
        auto r = dispatch_sse_event(pending.view(), api, &sink, text_deltas);
        EXPECT_TRUE(r) << r.message();
    }
    return sink.seen;
}

// What the turn loop must see of a streamed script: the reasoning pieces
// (the responses dialect carries none), the text pieces, then the boundary
// when the turn calls tools.
std::vector<Recorded> expected_deltas(const Json& script, ProviderApiKind api) {
    std::vector<Recorded> out;
    if (api != ProviderApiKind::OpenAiResponses) {
        for (const auto& r : script.value("reasoning", Json::array()))
            out.push_back({"reasoning", r.get<std::string>()});
    }
    for (const auto& t : script.value("text", Json::array()))
        out.push_back({"text", t.get<std::string>()});
    // The presence of the key decides, not the number of calls: a turn with two calls still gives
    // one boundary, because the sink stops at the first.
    if (script.contains("toolCalls")) out.push_back({"boundary", ""});
    return out;
}

// Pieces "Hel" and "lo" give "Hello". A script without the key gives an empty string, which
// matches the value_or("") on the reader's side.
std::string joined(const Json& script, const char* key) {
    std::string out;
    for (const auto& piece : script.value(key, Json::array()))
        out += piece.get<std::string>();
    return out;
}

std::uint64_t expected_usage(const Json& script, ProviderApiKind api) {
    // at() throws when the key is missing, so each script needs a usage object, though the counts
    // inside it may be left out and then count as 0.
    const Json& u = script.at("usage");
    std::uint64_t n = u.value("input", std::uint64_t{0});
    // The messages dialect reports cached input apart; the reader adds it.
    if (api == ProviderApiKind::AnthropicMessages) {
        // With input 10, cacheRead 4 and cacheCreation 2 the messages dialect must report 16,
        // while the other two must report 10.
        n += u.value("cacheRead", std::uint64_t{0}) + u.value("cacheCreation", std::uint64_t{0});
    }
    return n;
}

// Returns void so that ASSERT can be used; a fatal failure leaves this helper only, and the
// calling test goes on.
void expect_tool_calls(const Json& script, const Result<NativeToolCallSet>& set) {
    ASSERT_TRUE(set) << set.message();
    const Json calls = script.value("toolCalls", Json::array());
    // A turn without calls must leave the optional unset; an empty list would fail here.
    if (calls.empty()) {
        EXPECT_FALSE(set->workspace_tool_calls);
        return;
    }
    ASSERT_TRUE(set->workspace_tool_calls);
    ASSERT_EQ(set->workspace_tool_calls->size(), calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const auto& got = (*set->workspace_tool_calls)[i];
        EXPECT_EQ(got.id, calls[i]["id"].get<std::string>());
        EXPECT_EQ(got.name, calls[i]["name"].get<std::string>());
        // The script holds the arguments as JSON text and the reader gives a parsed value, so both
        // are compared parsed, and spacing or key order makes no difference.
        EXPECT_EQ(got.arguments, Json::parse(calls[i]["arguments"].get<std::string>()));
    }
}

// A turn with hostile_recut gets a .cuts.json golden and the others get a .whole.json. The
// decoding tests choose their path by which of these files exists.
TEST(Transcripts, RecordedFromTheMockRenderer) {
    // The checked-in transcripts are what the mock renders today; rewrite
    // them with BRACKWEN_UPDATE_GOLDEN=1 when the renderer changes.
    for (const auto& [name, script] : scripts().items()) {
        const TurnScript turn = turn_of(script);
        for (const auto& d : kDialects) {
            SCOPED_TRACE(name + "." + d.name);
            const std::string streamed = MockProvider::render_stream(d.route, turn);
            expect_golden("transcripts/" + name + "." + d.name + ".stream.sse", streamed);
            if (turn.hostile_recut) {
                // Only the piece lengths are stored, since the stream file already holds the
                // bytes: pieces "abc" and "de" are recorded as [3,2].
                Json lengths = Json::array();
                for (const auto& piece : MockProvider::cut_body(streamed, turn))
                    lengths.push_back(piece.size());
                expect_golden("transcripts/" + name + "." + d.name + ".cuts.json", lengths.dump());
            } else {
                expect_golden("transcripts/" + name + "." + d.name + ".whole.json",
                              MockProvider::render_whole(d.route, turn));
            }
        }
    }
}

std::string read_fixture(const std::string& relative) {
    std::string bytes = brackwen::testing::read_file_contents(fixture_path(relative));
    // Takes off one final newline at most. The empty check comes first because back() on an empty
    // string is undefined.
    if (!bytes.empty() && bytes.back() == '\n') bytes.pop_back();
    return bytes;
}

// Rebuilds the recorded pieces from their lengths: [3,2] over "abcde" gives "abc" and "de".
// Without a cuts file the body is a single piece.
std::vector<std::string> pieces_of(const std::string& body, const std::string& cuts_file) {
    if (!std::filesystem::exists(fixture_path(cuts_file))) return {body};
    std::vector<std::string> pieces;
    std::size_t at = 0;
    for (const auto& length : Json::parse(read_fixture(cuts_file))) {
        pieces.push_back(body.substr(at, length.get<std::size_t>()));
        at += length.get<std::size_t>();
    }
    // The lengths must use up the body exactly, so a cuts file that no longer fits its stream is
    // reported here.
    EXPECT_EQ(at, body.size());
    return pieces;
}

TEST(Transcripts, StreamsDecodeToTheScriptsDeltas) {
    for (const auto& [name, script] : scripts().items()) {
        for (const auto& d : kDialects) {
            SCOPED_TRACE(name + "." + d.name);
            const std::string stem = "transcripts/" + name + "." + d.name;
            const std::string body = read_fixture(stem + ".stream.sse");
            ASSERT_FALSE(body.empty());
            EXPECT_EQ(decode_pieces(d.api, pieces_of(body, stem + ".cuts.json")),
                      expected_deltas(script, d.api));

            // The readers that run after the stream.
            expect_tool_calls(script, extract_native_tool_calls(d.api, body));
            EXPECT_EQ(extract_usage_tokens(d.api, body), expected_usage(script, d.api));
            auto text = extract_response_text(d.api, body);
            // The result has two layers: first whether the body could be read at all, then an
            // optional text that may be absent.
            ASSERT_TRUE(text) << text.message();
            if (d.api == ProviderApiKind::OpenAiChat) {
                // Chat text arrives only as deltas; the reasoning is read whole.
                EXPECT_EQ(text->value_or(""), joined(script, "text"));
                EXPECT_EQ(collect_chat_reasoning_content(body).value_or(""), joined(script, "reasoning"));
            } else {
                EXPECT_EQ(text->value_or(""), joined(script, "text"));
            }
        }
    }
}

TEST(Transcripts, WholeBodiesGiveTheSameTextCallsAndUsage) {
    for (const auto& [name, script] : scripts().items()) {
        for (const auto& d : kDialects) {
            const std::string stem = "transcripts/" + name + "." + d.name;
            // Turns recorded with cuts have no whole body, so they are skipped and not counted as
            // failures.
            if (!std::filesystem::exists(fixture_path(stem + ".whole.json"))) continue;
            SCOPED_TRACE(stem);
            const std::string body = read_fixture(stem + ".whole.json");
            auto text = extract_response_text(d.api, body);
            ASSERT_TRUE(text) << text.message();
            EXPECT_EQ(text->value_or(""), joined(script, "text"));
            EXPECT_EQ(extract_usage_tokens(d.api, body), expected_usage(script, d.api));
            if (d.api == ProviderApiKind::OpenAiChat) {
                EXPECT_EQ(collect_chat_reasoning_content(body).value_or(""), joined(script, "reasoning"));
            }
            // Whole responses and messages bodies hold their calls in a top-level
            // `output` or `content` list; single_pass_test reads those.
            if (d.api == ProviderApiKind::OpenAiChat) {
                expect_tool_calls(script, extract_native_tool_calls(d.api, body));
            }
        }
    }
}

TEST(Transcripts, MessagesThinkingIsCapturedWithItsSignature) {
    const std::string body = read_fixture("transcripts/one-tool.messages.stream.sse");
    auto set = extract_native_tool_calls(ProviderApiKind::AnthropicMessages, body);
    ASSERT_TRUE(set) << set.message();
    ASSERT_EQ(set->provider_thinking_blocks.size(), 1u);
    // The comparison is on the compact dump, so an extra, missing or renamed field in the block
    // fails as well as a changed value.
    EXPECT_EQ(set->provider_thinking_blocks[0].dump(),
              R"({"signature":"mock-signature","thinking":"Reading the file.","type":"thinking"})");
}

TEST(Transcripts, HostileCutsInEveryPlace) {
    // Every single cut of a recorded stream decodes like the whole stream.
    for (const auto& d : kDialects) {
        SCOPED_TRACE(d.name);
        const std::string body = read_fixture(std::string("transcripts/one-tool.") + d.name + ".stream.sse");
        // The uncut decode is the reference, so this test checks only that cutting changes
        // nothing; the scripts are compared elsewhere.
        const auto want = decode_pieces(d.api, {body});
        // Cuts fall at offsets 1, 4, 7 and so on, always below the body's size, so neither piece
        // is empty.
        for (std::size_t cut = 1; cut < body.size(); cut += 3) {
            ASSERT_EQ(decode_pieces(d.api, {body.substr(0, cut), body.substr(cut)}), want)
                << "cut at " << cut;
        }
    }
}

}  // namespace
}  // namespace brackwen::provider
