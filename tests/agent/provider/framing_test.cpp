/*
 * Checks that cutting an event-stream body at different places does not change its payloads, text
 * deltas, failure or stop flag. feed() pushes the pieces through one SsePendingBuffer, dispatches
 * what is left and gathers an Outcome; whole() does the same without cuts and is the reference.
 * The case table is first checked against fixed expectations, then compared with whole() under
 * single and random cuts, so the split tests rely on the fixture test for correctness. The
 * remaining tests use bodies of their own.
 */
#include <gtest/gtest.h>

#include <random>

#include "agent/provider/provider_text.h"
#include "agent/provider/sse_framing.h"
#include "test_codec.h"

namespace brackwen::provider {
namespace {

using testing::TestCodec;

struct RecordingSink : StreamSink {
    std::vector<std::pair<StreamDeltaKind, std::string>> seen;
    std::size_t stop_after = SIZE_MAX;  // answer stop at this many deltas
    SinkAnswer accept(const std::string& text, StreamDeltaKind kind) override {
        seen.emplace_back(kind, text);
        // The size is compared after the push, so the delta that reaches the limit is itself
        // recorded and its text still returned: with stop_after 1 the first call answers stop.
        return {kind == StreamDeltaKind::Text ? text : std::string(), seen.size() >= stop_after};
    }
};

// What feeding a body in the given pieces gives, the way the exchange feeds
// it: every piece through the framing, then the unterminated rest as the
// last event.
struct Outcome {
    std::vector<std::string> payloads;
    std::vector<std::string> text_deltas;
    std::string failure;
    bool stopped = false;
    // The failure wording takes part in the comparison, so a cut that only changes the message
    // still counts as a difference.
    bool operator==(const Outcome&) const = default;
};

// Cuts are absolute offsets, ascending and at most body.size(). A descending one would make end -
// start wrap round, and bytes would be fed twice. Equal ones just append an empty piece. For a
// body of 10 bytes, {4} feeds [0, 4) and then [4, 10).
Outcome feed(const std::string& body, const std::vector<std::size_t>& cuts,
             std::size_t stop_after = SIZE_MAX) {
    TestCodec codec;
    RecordingSink sink;
    sink.stop_after = stop_after;
    Outcome out;
    SsePendingBuffer pending;
    std::size_t start = 0;
    auto step = [&](std::size_t end) -> bool {
        pending.append(std::string_view(body).substr(start, end - start));
        start = end;
        auto r =
            split_sse_events(pending, ProviderApiKind::OpenAiChat, &sink, out.text_deltas, codec.codec());
        if (!r) {
            out.failure = r.message();
            return false;
        }
        if (*r) {
            out.stopped = true;
            return false;
        }
        return true;
    };
    bool going = true;
    for (const auto c : cuts) {
        if (!(going = step(c))) break;
    }
    // After a stop or failure neither the remaining bytes nor the pending rest may go out, so
    // step() runs here only while going holds, and the rest is dispatched only if that last step
    // also succeeds.
    if (going && step(body.size()) && !pending.empty()) {
        const auto rest = pending.view();
        // Checked before dispatch, so an invalid rest reports a failure without reaching the
        // decoder.
        if (auto bad = text::utf8_problem(rest)) {
            out.failure = "Provider stream event is not valid UTF-8";
        } else if (auto r = dispatch_sse_event(rest, ProviderApiKind::OpenAiChat, &sink, out.text_deltas,
                                               codec.codec());
                   !r) {
            out.failure = r.message();
        }
    }
    // Taken on every path, so a payload that failed to decode is still listed, as "[done]" is in
    // done_lower_case_fails.
    out.payloads = codec.payloads();
    return out;
}

Outcome whole(const std::string& body, std::size_t stop_after = SIZE_MAX) {
    return feed(body, {}, stop_after);
}

using Payloads = std::vector<std::string>;

struct FramingCase {
    const char* name;
    std::string body;
    Payloads payloads;
    bool fails = false;
};

// Each data line is a payload of its own, and the first that fails to decode ends the feed, so
// two_data_lines_not_joined lists only its first half. In cr_only_is_one_event a CR pair separates
// nothing: the body goes out as one rest, with the trailing CRs trimmed and the inner ones kept. A
// byte order mark hides the data prefix, so that event yields nothing but does not fail.
const std::vector<FramingCase>& cases() {
    static const std::vector<FramingCase> table = {
        {"data_blank_json", "data: {\"t\":\"a\"}\n\n", {"{\"t\":\"a\"}"}},
        {"data_no_blank", "data:{\"t\":\"a\"}\n\n", {"{\"t\":\"a\"}"}},
        {"crlf_separator", "data: {\"t\":\"a\"}\r\n\r\n", {"{\"t\":\"a\"}"}},
        {"event_line_ignored", "event: x\ndata: {\"t\":\"a\"}\n\n", {"{\"t\":\"a\"}"}},
        {"comment_only", ": keep-alive\n\n", {}},
        {"done_skipped", "data: {\"t\":\"a\"}\n\ndata: [DONE]\n\n", {"{\"t\":\"a\"}"}},
        {"done_lower_case_fails", "data: [done]\n\n", {"[done]"}, true},
        {"two_data_lines_not_joined", "data: {\"t\":\n data: \"a\"}\n\n", {"{\"t\":"}, true},
        {"raw_json_line_unterminated", "{\"t\":\"a\"}", {"{\"t\":\"a\"}"}},
        {"pretty_json_fails", "{\n  \"t\": \"a\"\n}", {"{"}, true},
        {"empty_data", "data:\n\n", {}},
        {"upper_case_prefix", "DATA: {\"t\":\"a\"}\n\n", {}},
        {"multibyte",
         "data: {\"t\":\"\xE4\xBD\xA0\xE5\xA5\xBD\"}\n\n",
         {"{\"t\":\"\xE4\xBD\xA0\xE5\xA5\xBD\"}"}},
        {"lone_line_feed", "\n", {}},
        {"mixed_crlf_lf",
         "data: {\"t\":\"a\"}\r\n\ndata: {\"t\":\"b\"}\n\n",
         {"{\"t\":\"a\"}", "{\"t\":\"b\"}"}},
        {"cr_only_is_one_event",
         "data: {\"t\":\"a\"}\r\rdata: {\"t\":\"b\"}\r\r",
         {"{\"t\":\"a\"}\r\rdata: {\"t\":\"b\"}"},
         true},
        {"id_retry_lines", "id: 7\nretry: 100\ndata: {\"t\":\"a\"}\n\n", {"{\"t\":\"a\"}"}},
        {"many_events",
         "data: {\"t\":\"1\"}\n\ndata: {\"r\":\"2\"}\n\n: c\n\ndata: {\"t\":\"3\"}\n\n",
         {"{\"t\":\"1\"}", "{\"r\":\"2\"}", "{\"t\":\"3\"}"}},
        {"bom_loses_first_event",
         "\xEF\xBB\xBF"
         "data: {\"t\":\"a\"}\n\ndata: {\"t\":\"b\"}\n\n",
         {"{\"t\":\"b\"}"}},
    };
    return table;
}

TEST(SseFraming, FixturesGiveThePartPayloads) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        const auto out = whole(c.body);
        EXPECT_EQ(out.payloads, c.payloads);
        EXPECT_EQ(!out.failure.empty(), c.fails) << out.failure;
    }
}

TEST(SseFraming, EverySplitPointGivesTheWholeBodyResult) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        const auto expected = whole(c.body);
        // Both ends are included, giving an empty first or last piece. The cuts between them also
        // fall inside separators, CRLF pairs and multibyte characters.
        for (std::size_t i = 0; i <= c.body.size(); ++i) {
            ASSERT_EQ(feed(c.body, {i}), expected) << "split at " << i;
        }
    }
}

TEST(SseFraming, SeededRandomMultiSplitsGiveTheWholeBodyResult) {
    // One generator serves the whole table, so adding a case shifts the cuts of those after it.
    // The distributions may also give different cuts with another standard library.
    std::mt19937 rng(20261214);
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        const auto expected = whole(c.body);
        for (int round = 0; round < 200; ++round) {
            std::vector<std::size_t> cuts;
            const int n = std::uniform_int_distribution<int>(1, 8)(rng);
            for (int k = 0; k < n; ++k) {
                cuts.push_back(std::uniform_int_distribution<std::size_t>(0, c.body.size())(rng));
            }
            // Draws come in no order, but feed() needs ascending offsets.
            std::sort(cuts.begin(), cuts.end());
            ASSERT_EQ(feed(c.body, cuts), expected) << "round " << round;
        }
    }
}

TEST(SseFraming, ABufferWithoutSeparatorIsKept) {
    TestCodec codec;
    std::vector<std::string> deltas;
    SsePendingBuffer pending;
    pending.append("\n");
    ASSERT_TRUE(split_sse_events(pending, ProviderApiKind::OpenAiChat, nullptr, deltas, codec.codec()).ok());
    EXPECT_EQ(pending.view(), "\n");
    pending.append("data: {\"t\":\"a\"}\n");
    ASSERT_TRUE(split_sse_events(pending, ProviderApiKind::OpenAiChat, nullptr, deltas, codec.codec()).ok());
    // "\n" then "data..." then "\n": the first two bytes are not a separator.
    EXPECT_EQ(pending.view(), "\ndata: {\"t\":\"a\"}\n");
    // This lone byte completes the separator, so the scan has to take in the line feed kept from
    // the previous call. The event then starts with an empty line, which gives no payload.
    pending.append("\n");
    ASSERT_TRUE(split_sse_events(pending, ProviderApiKind::OpenAiChat, nullptr, deltas, codec.codec()).ok());
    EXPECT_TRUE(pending.empty());
    EXPECT_EQ(codec.payloads(), Payloads{"{\"t\":\"a\"}"});
}

TEST(SseFraming, SinkStopLeavesLaterEventsUndispatched) {
    // The third event has no separator, so it could only go out as feed()'s rest. The stop must
    // hold back "b" in the splitter and "c" there.
    const std::string body = "data: {\"t\":\"a\"}\n\ndata: {\"t\":\"b\"}\n\ndata: {\"t\":\"c\"}";
    const auto out = whole(body, 1);
    EXPECT_TRUE(out.stopped);
    EXPECT_EQ(out.payloads, Payloads{"{\"t\":\"a\"}"});
    EXPECT_EQ(out.text_deltas, Payloads{"a"});
}

TEST(SseFraming, OnlyVisibleTextIsCollected) {
    const auto out = whole("data: {\"r\":\"think\"}\n\ndata: {\"t\":\"\"}\n\ndata: {\"t\":\"x\"}\n\n");
    EXPECT_EQ(out.text_deltas, Payloads{"x"});
}

TEST(SseFraming, InvalidUtf8EventFails) {
    // 0xC3 opens a two-byte sequence, but 0x28 is no continuation byte.
    const auto out = whole("data: {\"t\":\"\xC3\x28\"}\n\n");
    EXPECT_TRUE(out.failure.starts_with("Provider stream event is not valid UTF-8: ")) << out.failure;
}

TEST(SseFraming, DataPayloadsOfACompleteBody) {
    EXPECT_EQ(sse_data_payloads("data: {\"a\":1}\r\n\r\n: x\nevent: e\n{\"b\":2}\ndata:\n"),
              (std::vector<std::string_view>{"{\"a\":1}", "{\"b\":2}"}));
    // The end marker is an ordinary payload at this level, though done_skipped shows that it never
    // reaches the decoder.
    EXPECT_EQ(sse_line_payload("  data:   [DONE]  \r"), std::optional<std::string_view>("[DONE]"));
    // A leading no-break space is trimmed like a blank. The literal is in two parts because the
    // hex escape would otherwise swallow the "da" of "data".
    EXPECT_EQ(sse_line_payload("\xC2\xA0"
                               "data: {}"),
              std::optional<std::string_view>("{}"));
    EXPECT_FALSE(sse_line_payload("data:"));
    EXPECT_FALSE(sse_line_payload("Data: {}"));
}

TEST(SseFraming, LongUnframedBodyIsScannedOnce) {
    // A body with no separator fed in small pieces: the scan offset keeps the
    // work linear, and the bytes all stay pending.
    TestCodec codec;
    std::vector<std::string> deltas;
    SsePendingBuffer pending;
    const std::string piece(1024, 'x');
    // Rescanning from the front on each call would read about 8.6 billion bytes instead of about 4
    // million, so a lost offset shows as a slow run, not as a failed check.
    for (int i = 0; i < 4096; ++i) {
        pending.append(piece);
        ASSERT_TRUE(
            split_sse_events(pending, ProviderApiKind::OpenAiChat, nullptr, deltas, codec.codec()).ok());
    }
    EXPECT_EQ(pending.size(), 4096u * 1024u);
}

}  // namespace
}  // namespace brackwen::provider
