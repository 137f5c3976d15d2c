/*
 * Sends requests through the provider exchange to a mock server and checks the result, the deltas
 * the sink saw, the requests the mock recorded and the debug log. An exchange makes up to three
 * attempts by default, waits between them, streams decoded events to the sink and returns the body
 * with its status. An HTTP error status is a successful exchange that the caller judges; broken
 * connections, timeouts, cancellation and bad events are failures. The fixture owns what a request
 * refers to, so its members must outlive the call, and answers are queued before it.
 */
#include "agent/provider/exchange.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "agent/provider/redaction.h"
#include "mock_provider/mock_provider.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "test_codec.h"

namespace brackwen::provider {
namespace {

using namespace std::chrono_literals;
using brackwen::testing::EnvGuard;
using brackwen::testing::TempDir;
namespace mock = brackwen::testing::mock;

// Records deltas in arrival order and hands back only answer text. What it returns is what ends up
// in text_deltas, so reasoning is visible in seen but not in the exchange result.
struct CollectingSink : StreamSink {
    std::vector<std::pair<StreamDeltaKind, std::string>> seen;
    // Runs inside accept, in the middle of an exchange, which lets a test act at the exact moment
    // the first delta arrives.
    std::function<void()> on_first;
    SinkAnswer accept(const std::string& text, StreamDeltaKind kind) override {
        seen.emplace_back(kind, text);
        // The delta is stored before this check, so a size of one means the first since the list
        // was last cleared.
        if (seen.size() == 1 && on_first) on_first();
        return {kind == StreamDeltaKind::Text ? text : std::string(), false};
    }
};

// Gives an empty text when the file does not exist, so checks that a line is present fail plainly
// instead of crashing.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A final line feed adds no empty entry: two terminated log lines give a size of two, which the
// line counts in the tests rely on.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    std::string line;
    while (std::getline(s, line))
        out.push_back(line);
    return out;
}

// Every test gets its own user directory and no proxy.
class ExchangeTest : public ::testing::Test {
  protected:
    // The options keep a pointer to the fixture's codec, and tests that change codec_ later
    // therefore affect the exchanges that follow.
    ExchangeTest() {
        env_.set("BRACKWEN_HOME", home_.str()).set("no_proxy", "*").set("NO_PROXY", "*");
        options_.dialect = &codec_.codec();
    }

    // Body and URL are copied into members first, so the texts outlive this function whatever the
    // request keeps of them. A second call overwrites both, so an earlier request should not be
    // used after it. No key is set, and each request starts with a cancel token of its own.
    ProviderExchangeRequest request(std::string_view body = R"({"stream":true})") {
        ProviderExchangeRequest r;
        body_ = std::string(body);
        r.body = body_;
        r.model = "mock-model";
        url_ = mock_.base_url() + "/chat/completions";
        r.url = url_;
        r.session_id = "session-abc123";
        r.message_id = "msg-1";
        r.api_kind = ProviderApiKind::OpenAiChat;
        r.sink = &sink_;
        return r;
    }

    // The log grows over a whole test. Resetting the mock does not empty it, so a search after a
    // second exchange also sees the lines of the first.
    std::vector<std::string> log_lines() const { return lines_of(read_file(home_ / "logs" / "debug.log")); }
    std::string log_text() const { return read_file(home_ / "logs" / "debug.log"); }

    static mock::RawAction status(int code, std::string body = "busy") {
        mock::RawAction a;
        a.status = code;
        a.pieces = {{std::move(body), {}}};
        return a;
    }
    // Each string becomes a piece of its own in a chunked body, so a test decides where an event
    // is cut on the wire.
    static mock::RawAction sse(std::vector<std::string> pieces) {
        mock::RawAction a;
        a.content_type = "text/event-stream";
        a.framing = mock::Framing::Chunked;
        for (auto& p : pieces)
            a.pieces.push_back({std::move(p), {}});
        return a;
    }

    // The codec is declared before the options that point to it, and the mock after the sink and
    // options, so the server is stopped before the objects an exchange works with are destroyed.
    TempDir home_;
    EnvGuard env_;
    testing::TestCodec codec_;
    ProviderExchangeOptions options_;
    CollectingSink sink_;
    mock::MockProvider mock_;
    std::string body_;
    std::string url_;
};

TEST_F(ExchangeTest, StreamsEventsToTheSinkAndReturnsTheWholeBody) {
    mock_.enqueue(mock::Route::Chat,
                  sse({"data: {\"t\":\"Hel\"}\n\n", "data: {\"r\":\"hm\"}\n\ndata: {\"t\":\"lo\"}", "\n\n"}));
    // The second piece holds a whole reasoning event and the start of the event for lo, whose
    // blank line comes only with the third. The decoder must therefore carry the unfinished event
    // over from one piece to the next.
    auto r = send_provider_request(request(), options_);
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->text_deltas, (std::vector<std::string>{"Hel", "lo"}));
    EXPECT_EQ(r->body, "data: {\"t\":\"Hel\"}\n\ndata: {\"r\":\"hm\"}\n\ndata: {\"t\":\"lo\"}\n\n");
    // Three deltas reach the sink but only two are in text_deltas, because the sink answers
    // reasoning with an empty text.
    ASSERT_EQ(sink_.seen.size(), 3u);
    EXPECT_EQ(sink_.seen[1].first, StreamDeltaKind::Reasoning);
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("AI provider request started session=session-abc123"), std::string::npos);
    // The preview joins the text deltas Hel and lo and leaves the reasoning hm out.
    EXPECT_NE(lines[1].find("responsePreview=\"Hello\""), std::string::npos);
}

TEST_F(ExchangeTest, HeaderOrderPerDialectWithAndWithoutKey) {
    struct Case {
        ProviderApiKind kind;
        std::optional<std::string> key;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {ProviderApiKind::OpenAiChat,
         "sk-1",
         {"Accept: text/event-stream", "Content-Type: application/json", "Authorization: Bearer sk-1"}},
        {ProviderApiKind::OpenAiResponses,
         std::nullopt,
         {"Accept: text/event-stream", "Content-Type: application/json"}},
        {ProviderApiKind::AnthropicMessages,
         "sk-2",
         {"Accept: text/event-stream", "Content-Type: application/json", "anthropic-version: 2023-06-01",
          "x-api-key: sk-2"}},
        {ProviderApiKind::AnthropicMessages,
         std::nullopt,
         {"Accept: text/event-stream", "Content-Type: application/json", "anthropic-version: 2023-06-01"}},
    };
    for (const auto& c : cases) {
        mock_.reset();
        // The URL stays the chat path for each row, so the answer is queued for any route. Only
        // the API kind decides the headers.
        mock_.enqueue(mock::Route::Any, sse({"data: {\"t\":\"x\"}\n\n"}));
        auto req = request();
        req.api_kind = c.kind;
        req.api_key = c.key;
        ASSERT_TRUE(send_provider_request(req, options_).ok());
        const auto recorded = mock_.requests();
        ASSERT_EQ(recorded.size(), 1u);
        std::vector<std::string> ours;
        for (const auto& [k, v] : recorded[0].headers) {
            // Headers the HTTP library adds by itself, such as Host, are left out. The rest keep
            // their order on the wire, and the comparison covers that order too.
            if (k == "Accept" || k == "Content-Type" || k == "anthropic-version" || k == "x-api-key" ||
                k == "Authorization") {
                ours.push_back(k + ": " + v);
            }
            EXPECT_NE(k, "Expect");
            EXPECT_NE(k, "Accept-Encoding");
        }
        EXPECT_EQ(ours, c.expected);
    }
}

TEST_F(ExchangeTest, LargeBodyHasNoExpectAndIsSentWhole) {
    // Two MiB is large enough for libcurl to add an Expect header by default and hold the body
    // back until the server agrees. The test needs a body of that size to show that the header is
    // switched off.
    std::string big = R"({"stream":true,"pad":")" + std::string(2 * 1024 * 1024, 'p') + "\"}";
    mock_.enqueue(mock::Route::Chat, sse({"data: {\"t\":\"ok\"}\n\n"}));
    ASSERT_TRUE(send_provider_request(request(big), options_).ok());
    const auto recorded = mock_.requests();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_FALSE(recorded[0].header("Expect"));
    EXPECT_EQ(recorded[0].body, big);
}

TEST_F(ExchangeTest, ThreeServiceUnavailableAnswersAreReturnedWithTheSameBodyEachAttempt) {
    for (int i = 0; i < 3; ++i)
        mock_.enqueue(mock::Route::Chat, status(503, "busy " + std::to_string(i)));
    // Shortens the wait only; the number of attempts stays at its default of one try and two
    // retries.
    options_.base_retry_delay = 10ms;
    auto r = send_provider_request(request(R"({"stream":true,"n":1})"), options_);
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(r->status, 503);
    // The answer of the last attempt is returned and the earlier ones live on only in the log.
    EXPECT_EQ(r->body, "busy 2");
    EXPECT_TRUE(r->text_deltas.empty());
    const auto recorded = mock_.requests();
    ASSERT_EQ(recorded.size(), 3u);
    for (const auto& q : recorded)
        EXPECT_EQ(q.body, R"({"stream":true,"n":1})");
    const auto lines = log_lines();
    // One start line, three status lines and two retry lines make six. A final error status gets
    // no completion line.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_NE(lines[1].find("AI provider returned HTTP 503 session=session-abc123"), std::string::npos);
    EXPECT_NE(lines[1].find("attempt=1 body=busy 0"), std::string::npos);
    EXPECT_NE(lines[2].find("failedAttempt=1 nextAttempt=2 maxRetries=2 delayMs=10 reason=http_status"),
              std::string::npos);
    EXPECT_NE(lines[5].find("attempt=3 body=busy 2"), std::string::npos);
}

TEST_F(ExchangeTest, RetryAfterValues) {
    // The arguments are status, body, seconds from the Retry-After header and retries already
    // made. A header value wins over the backoff: 2 gives 2000 ms and 0 gives no wait at all,
    // while 30 is too long and means no retry.
    EXPECT_EQ(retry_delay_for_status(503, "", 2, 0), std::optional(std::chrono::milliseconds(2000)));
    EXPECT_EQ(retry_delay_for_status(503, "", 0, 1), std::optional(std::chrono::milliseconds(0)));
    EXPECT_EQ(retry_delay_for_status(503, "", 30, 0), std::nullopt);
    // Without a header the wait is 800 ms doubled for each retry made: index 1 gives 1600. Index 7
    // would give 102400 and is held at 6400.
    EXPECT_EQ(retry_delay_for_status(503, "", std::nullopt, 1),
              std::optional(std::chrono::milliseconds(1600)));
    EXPECT_EQ(retry_delay_for_status(503, "", std::nullopt, 7),
              std::optional(std::chrono::milliseconds(6400)));
    EXPECT_EQ(retry_delay_for_status(408, "", std::nullopt, 0),
              std::optional(std::chrono::milliseconds(800)));
    for (int s : {400, 401, 404, 422, 307})
        EXPECT_EQ(retry_delay_for_status(s, "", std::nullopt, 0), std::nullopt);
    // A used-up quota does not come back within seconds, so such a 429 is not retried, while a
    // plain rate limit is. The words are found inside longer names and in any letter case.
    EXPECT_EQ(retry_delay_for_status(429, R"({"error":{"code":"insufficient_quota"}})", std::nullopt, 0),
              std::nullopt);
    EXPECT_EQ(retry_delay_for_status(429, "Rate limit exceeded", std::nullopt, 0), std::optional(800ms));
    EXPECT_EQ(retry_delay_for_status(429, "Quota Exceeded", std::nullopt, 0), std::nullopt);
    EXPECT_EQ(retry_delay_for_status(429, "AccountQuotaExceeded", std::nullopt, 0), std::nullopt);

    EXPECT_EQ(parse_retry_after_seconds("2"), std::optional<std::uint64_t>(2));
    EXPECT_EQ(parse_retry_after_seconds(" +3 "), std::optional<std::uint64_t>(3));
    // The largest 64-bit value is still accepted; the value one higher, in the list below, must be
    // refused and not wrap round to zero.
    EXPECT_EQ(parse_retry_after_seconds("18446744073709551615"), std::optional<std::uint64_t>(UINT64_MAX));
    for (const char* bad :
         {"", "+", "-1", "1.5", "Wed, 21 Oct 2015 07:28:00 GMT", "18446744073709551616", "1\x01"}) {
        EXPECT_EQ(parse_retry_after_seconds(bad), std::nullopt) << bad;
    }
    EXPECT_EQ(parse_retry_after_seconds(std::nullopt), std::nullopt);
}

TEST_F(ExchangeTest, RetryAfterHeaderIsHonouredOrEndsTheRetries) {
    // 2 s: waited; 30 s: not retried; a date: the ordinary backoff.
    auto two = status(503);
    // The backoff is left at its default of 800 ms, so a gap of two seconds can only come from the
    // header.
    two.headers = {{"Retry-After", "2"}};
    mock_.enqueue(mock::Route::Chat, two);
    mock_.enqueue(mock::Route::Chat, sse({"data: {\"t\":\"ok\"}\n\n"}));
    auto r = send_provider_request(request(), options_);
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(r->status, 200);
    auto recorded = mock_.requests();
    ASSERT_EQ(recorded.size(), 2u);
    // Only a lower bound is checked, since a loaded machine can make the gap longer.
    EXPECT_GE(recorded[1].arrival - recorded[0].arrival, 2000ms);
    EXPECT_NE(log_text().find("delayMs=2000 reason=http_status"), std::string::npos);

    mock_.reset();
    auto thirty = status(503);
    thirty.headers = {{"Retry-After", "30"}};
    mock_.enqueue(mock::Route::Chat, thirty);
    r = send_provider_request(request(), options_);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->status, 503);
    EXPECT_EQ(mock_.request_count(), 1u);

    mock_.reset();
    auto date = status(503);
    date.headers = {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}};
    mock_.enqueue(mock::Route::Chat, date);
    mock_.enqueue(mock::Route::Chat, sse({"data: {\"t\":\"ok\"}\n\n"}));
    r = send_provider_request(request(), options_);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->status, 200);
    // The log still holds the earlier exchanges, but the first waited 2000 ms and the second not
    // at all, so this line can only belong to the date.
    EXPECT_NE(log_text().find("delayMs=800 reason=http_status"), std::string::npos);
}

TEST_F(ExchangeTest, TooManyRequestsBodies) {
    options_.base_retry_delay = 5ms;
    struct Case {
        std::string body;
        // One means that the first answer was returned at once, three that the retries were used
        // up.
        std::size_t attempts;
    };
    for (const auto& c : std::vector<Case>{{R"({"error":{"code":"insufficient_quota"}})", 1},
                                           {"Rate limit exceeded, slow down", 3},
                                           {"QUOTA EXCEEDED", 1}}) {
        mock_.reset();
        // Three answers are queued even where one should be taken, so an unwanted retry shows up
        // in the count and does not run into an empty queue.
        for (int i = 0; i < 3; ++i)
            mock_.enqueue(mock::Route::Chat, status(429, c.body));
        auto r = send_provider_request(request(), options_);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->status, 429);
        EXPECT_EQ(mock_.request_count(), c.attempts) << c.body;
    }
}

TEST_F(ExchangeTest, RefusedConnectionTwiceThenAccepted) {
    mock_.enqueue(mock::Route::Chat, sse({"data: {\"t\":\"late\"}\n\n"}));
    const auto started = std::chrono::steady_clock::now();
    // Attempts come at about 0, 800 and 2400 ms. A window of 2000 ms refuses the first two and
    // leaves the third some room, so changing the backoff means changing this number too.
    mock_.refuse_connections_for(2000ms);
    auto r = send_provider_request(request(), options_);
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(r->text_deltas, std::vector<std::string>{"late"});
    // The third attempt comes after 800 + 1600 ms of waiting.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2400ms);
    const auto text = log_text();
    EXPECT_NE(text.find("failedAttempt=1 nextAttempt=2 maxRetries=2 delayMs=800 reason=request_error"),
              std::string::npos);
    EXPECT_NE(text.find("failedAttempt=2 nextAttempt=3 maxRetries=2 delayMs=1600 reason=request_error"),
              std::string::npos);
    // The sum is six: the start, the completion, two retry lines and two more lines for the
    // refused attempts.
    EXPECT_EQ(lines_of(text).size(), 1u + 3u + 2u - 1u + 1u);
}

TEST_F(ExchangeTest, ClosedBeforeHeadIsRetriedWithGrowingGaps) {
    mock::RawAction close;
    close.close_before_head = true;
    mock_.enqueue(mock::Route::Chat, close);
    mock_.enqueue(mock::Route::Chat, close);
    mock_.enqueue(mock::Route::Chat, close);
    auto r = send_provider_request(request(), options_);
    // When the last attempt gets no response there is no status to hand back, so this is a
    // failure, unlike three 503 answers in a row.
    ASSERT_FALSE(r.ok());
    // Compared up to the log path, which lies in a temporary directory and differs on each run.
    EXPECT_TRUE(
        r.message().starts_with("Provider network request failed. Check your network, proxy, and provider "
                                "Base URL, then retry.\nDebug log: "))
        << r.message();
    const auto recorded = mock_.requests();
    ASSERT_EQ(recorded.size(), 3u);
    // The second gap must be twice the first. Both are lower bounds, because the arrival times
    // also include connecting.
    EXPECT_GE(recorded[1].arrival - recorded[0].arrival, 800ms);
    EXPECT_GE(recorded[2].arrival - recorded[1].arrival, 1600ms);
}

TEST_F(ExchangeTest, StatusesReturnedAtOnce) {
    for (int code : {400, 401, 404, 422}) {
        mock_.reset();
        mock_.enqueue(mock::Route::Chat, status(code, "nope"));
        auto r = send_provider_request(request(), options_);
        // The exchange reports success even for these codes, since an answer did arrive.
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->status, code);
        EXPECT_EQ(r->body, "nope");
        EXPECT_EQ(mock_.request_count(), 1u);
    }
}

TEST_F(ExchangeTest, RetriesOfBothKindsShareOneCounter) {
    options_.base_retry_delay = 5ms;
    mock::RawAction close;
    close.close_before_head = true;
    // The first answer closes its connection, so that the second attempt
    // opens a new one (libcurl itself retries a dead reused connection).
    auto first = status(503, "a");
    first.ending = mock::Ending::Close;
    mock_.enqueue(mock::Route::Chat, first);
    mock_.enqueue(mock::Route::Chat, close);
    mock_.enqueue(mock::Route::Chat, status(503, "c"));
    auto r = send_provider_request(request(), options_);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->status, 503);
    EXPECT_EQ(r->body, "c");
    // Two status failures and one broken connection use up the same three attempts. Separate
    // counters would have gone on to a fourth.
    EXPECT_EQ(mock_.request_count(), 3u);
}

TEST_F(ExchangeTest, RedirectIsAnErrorStatusAndNotFollowed) {
    // Stands in for another host: if the redirect were followed, its request count would show it,
    // and the key would have gone to a server the user did not configure.
    mock::MockProvider second;
    // With 307 a client that follows must repeat the same method and body, so this status would
    // resend the whole request.
    auto redirect = status(307, "");
    redirect.headers = {{"Location", second.base_url() + "/chat/completions"}};
    mock_.enqueue(mock::Route::Chat, redirect);
    auto req = request();
    req.api_kind = ProviderApiKind::AnthropicMessages;
    req.api_key = "sk-secret";
    auto r = send_provider_request(req, options_);
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(r->status, 307);
    EXPECT_EQ(second.request_count(), 0u);
}

TEST_F(ExchangeTest, KeyWithLineFeedNeverLeaves) {
    auto req = request();
    // Sent as it is, this value would end the Authorization line and add a second header.
    req.api_key = "sk-1\r\nX-Injected: yes";
    auto r = send_provider_request(req, options_);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(mock_.request_count(), 0u);
    // The message names the header and the kind of character, which is enough to find the mistake
    // without showing any part of the key.
    EXPECT_NE(
        r.message().find("Detail: invalid value of the Authorization header: it contains a carriage return"),
        std::string::npos)
        << r.message();
    EXPECT_EQ(r.message().find("Injected"), std::string::npos);
    EXPECT_EQ(log_text().find("Injected"), std::string::npos);
}

TEST_F(ExchangeTest, BodyCapEndsTheRead) {
    mock::RawAction huge;
    huge.content_type = "text/event-stream";
    // One MiB above the cap, so the read must end before the body does.
    huge.generated_bytes = 65ULL * 1024 * 1024;
    mock_.enqueue(mock::Route::Chat, huge);
    auto r = send_provider_request(request(), options_);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(
        r.message().starts_with("Provider response exceeded 64 MiB and was not read to the end\nDebug log: "))
        << r.message();
    EXPECT_NE(log_text().find("AI provider stream read failed responseBytes="), std::string::npos);
}

TEST_F(ExchangeTest, SecretsAreRedactedInLogAndReturnedText) {
    // The two tokens are recognised by the word Bearer in front of them, while the third secret
    // has no such mark and is found because it equals the request's key.
    auto bad = status(401, "echo: Bearer tok-one and Bearer tok-two, x-api-key: sk-live-9");
    mock_.enqueue(mock::Route::Chat, bad);
    auto req = request();
    req.api_key = "sk-live-9";
    auto r = send_provider_request(req, options_);
    ASSERT_TRUE(r.ok());
    // The caller words the error with the redaction; the raw body comes back.
    const auto shown = redact_provider_secrets(r->body, req.api_key);
    const auto log = log_text();
    for (const auto* secret : {"tok-one", "tok-two", "sk-live-9"}) {
        EXPECT_EQ(shown.find(secret), std::string::npos) << secret;
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
}

TEST_F(ExchangeTest, ReadTimeoutBeforeHeadAndMidBody) {
    options_.read_timeout = 1000ms;
    // With retries left, the timeout before the head would be tried again and the test would take
    // several times as long.
    options_.max_retries = 0;
    mock::RawAction stall_head;
    stall_head.stall_before_head = true;
    mock_.enqueue(mock::Route::Chat, stall_head);
    auto r = send_provider_request(request(), options_);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(
        r.message().starts_with("Provider connection timed out. Check your network or proxy, then retry."))
        << r.message();
    EXPECT_TRUE(r.error().is(ErrorKind::network));

    // The event is 23 bytes with its blank line and is complete, so the log must count one delta
    // before the stall. From then on the read timeout is what ends the exchange.
    auto stall_body = sse({"data: {\"t\":\"partial\"}\n\n"});
    stall_body.ending = mock::Ending::Stall;
    mock_.enqueue(mock::Route::Chat, stall_body);
    r = send_provider_request(request(), options_);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.message().starts_with("Provider connection timed out.")) << r.message();
    EXPECT_TRUE(r.error().is(ErrorKind::network));
    EXPECT_NE(log_text().find("AI provider stream read failed responseBytes=23 deltas=1 error="),
              std::string::npos);
    // The read-failed line names no session, so the session's log lacks it.
    const auto session_log = read_file(home_ / "logs" / "sessions" / "session-abc123.log");
    EXPECT_NE(session_log.find("AI provider request started"), std::string::npos);
    EXPECT_EQ(session_log.find("read failed"), std::string::npos);
}

TEST_F(ExchangeTest, InterruptedBodyAndUnterminatedLastEvent) {
    auto cut = sse({"data: {\"t\":\"a\"}\n\n"});
    cut.framing = mock::Framing::ContentLength;
    // The server promises 1000 bytes, sends 17 and closes. The missing bytes are what makes this
    // an interruption and not a normal end.
    cut.declared_length = 1000;
    cut.ending = mock::Ending::Close;
    mock_.enqueue(mock::Route::Chat, cut);
    auto r = send_provider_request(request(), options_);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.message().starts_with(
        "Provider response stream was interrupted. Check your network or proxy, then retry.\nDebug log: "))
        << r.message();
    EXPECT_TRUE(r.error().is(ErrorKind::network));

    // The second event has neither a data prefix nor a closing blank line, so it is decoded only
    // when the body ends. Here no length is announced, and closing the connection is a regular
    // end.
    auto last = sse({"data: {\"t\":\"a\"}\n\n{\"t\":\"b\"}"});
    last.framing = mock::Framing::Close;
    last.ending = mock::Ending::Close;
    mock_.enqueue(mock::Route::Chat, last);
    r = send_provider_request(request(), options_);
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(r->text_deltas, (std::vector<std::string>{"a", "b"}));
}

TEST_F(ExchangeTest, WholeResponseTextGoesToTheSinkOnce) {
    // Makes the test codec supply a text for a response as a whole. The body queued next is plain
    // JSON and no event stream, so without this there would be no delta.
    codec_.whole_text = "from whole";
    mock_.enqueue(mock::Route::Chat, status(200, R"({"choices":[]})"));
    auto r = send_provider_request(request(), options_);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->text_deltas, std::vector<std::string>{"from whole"});
    // The probe discards it.
    mock_.enqueue(mock::Route::Chat, status(200, R"({"choices":[]})"));
    r = send_provider_probe_request(request(), options_);
    ASSERT_TRUE(r.ok());
    // The probe uses the same codec and an equal answer, so only its own handling of the text
    // explains the empty list.
    EXPECT_TRUE(r->text_deltas.empty());
}

TEST_F(ExchangeTest, BadEventFailsWithoutLogLine) {
    mock_.enqueue(mock::Route::Chat, sse({"data: {not json\n\n"}));
    auto r = send_provider_request(request(), options_);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.message().starts_with("Provider stream event is not valid JSON: ")) << r.message();
    // Only the start line is there: a decoding error goes to the caller alone.
    EXPECT_EQ(log_lines().size(), 1u);
}

TEST_F(ExchangeTest, BlankSessionIdIsLabelledDash) {
    mock_.enqueue(mock::Route::Chat, sse({"data: {\"t\":\"x\"}\n\n"}));
    auto req = request();
    // A session id of spaces and a message id that is absent are both shown as a dash, so the
    // fields of a log line keep their places.
    req.session_id = "   ";
    req.message_id.reset();
    ASSERT_TRUE(send_provider_request(req, options_).ok());
    for (const auto& line : log_lines())
        EXPECT_NE(line.find("session=- message=-"), std::string::npos) << line;
}

TEST_F(ExchangeTest, DebugLogLinesOfARetriedExchangeMatchGolden) {
    mock_.enqueue(mock::Route::Chat, status(503, "  busy  "));
    mock_.enqueue(mock::Route::Chat, sse({"data: {\"t\":\"Hi\"}\n\n"}));
    // The shortened wait appears in the golden lines as delayMs=1.
    options_.base_retry_delay = 1ms;
    ASSERT_TRUE(send_provider_request(request(R"({"stream":true})"), options_).ok());
    const std::string url = url_;
    const std::string common = " message=msg-1 api=OpenAiChat model=mock-model url=" + url;
    // The request body counts 15 bytes. The response counts 18: 6 for the data prefix, 10 for the
    // JSON and 2 for the blank line. The spaces around busy are trimmed in the log, and quotes
    // inside a preview are escaped.
    const std::vector<std::string> golden = {
        "[DEBUG] - T AI provider request started session=session-abc123" + common +
            " bodyBytes=15 requestPreview=\"{\\\"stream\\\":true}\"",
        "[ERROR] - T AI provider returned HTTP 503 session=session-abc123" + common + " attempt=1 body=busy",
        "[WARN] - T AI provider request retry scheduled session=session-abc123" + common +
            " failedAttempt=1 nextAttempt=2 maxRetries=2 delayMs=1 reason=http_status",
        "[DEBUG] - T AI provider request completed session=session-abc123" + common +
            " responseBytes=18 deltas=1 responsePreview=\"Hi\"",
    };
    std::vector<std::string> masked;
    // The number after the level changes from run to run, so it is replaced by T. The URL holds
    // the mock's own address and is taken from the fixture instead.
    for (const auto& line : log_lines())
        masked.push_back(std::regex_replace(line, std::regex(R"(^(\[\w+\] - )\d+ )"), "$1T "));
    EXPECT_EQ(masked, golden);
    // The session's own log has the same lines.
    const auto session_log = lines_of(read_file(home_ / "logs" / "sessions" / "session-abc123.log"));
    EXPECT_EQ(session_log.size(), golden.size());
}

// ---- cancellation -----------------------------------------------------------

TEST_F(ExchangeTest, CancelDuringRetryWait) {
    mock_.enqueue(mock::Route::Chat, status(503));
    auto req = request();
    // Waits for the first request and then another 100 ms, so that the 503 has been read and the
    // 800 ms wait has begun. It captures the request by reference and must be joined before that
    // goes out of scope.
    std::thread canceller([&] {
        mock_.wait_for_requests(1, 10s);
        std::this_thread::sleep_for(100ms);
        req.cancel.cancel();
    });
    auto r = send_provider_request(req, options_);
    canceller.join();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), "AI generation cancelled");
    const auto lines = log_lines();
    ASSERT_FALSE(lines.empty());
    // The last line is still the retry line: the cancel ends the wait without a second attempt and
    // writes nothing to the log.
    EXPECT_NE(lines.back().find("retry scheduled"), std::string::npos);
}

TEST_F(ExchangeTest, CancelBeforeHead) {
    mock::RawAction stall;
    stall.stall_before_head = true;
    mock_.enqueue(mock::Route::Chat, stall);
    auto req = request();
    std::thread canceller([&] {
        // Cancelling only after the request has arrived makes sure that the exchange is waiting
        // for the head and not still about to connect.
        mock_.wait_for_requests(1, 10s);
        req.cancel.cancel();
    });
    auto r = send_provider_request(req, options_);
    canceller.join();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), "AI generation cancelled");
    EXPECT_EQ(log_lines().size(), 1u);
}

TEST_F(ExchangeTest, CancelOnStalledBody) {
    auto stalled = sse({"data: {\"t\":\"first\"}\n\n"});
    stalled.ending = mock::Ending::Stall;
    mock_.enqueue(mock::Route::Chat, stalled);
    auto req = request();
    // The cancel comes from within the sink, and the server sends nothing afterwards. The exchange
    // must notice the token by itself, since no further data will wake it.
    sink_.on_first = [&] { req.cancel.cancel(); };
    auto r = send_provider_request(req, options_);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), "AI generation cancelled");
    EXPECT_EQ(log_lines().size(), 1u);
}

// ---- dialect turns from the mock ----------------------------------------------

TEST_F(ExchangeTest, MockDialectTurnsStreamTextAndReasoning) {
    for (auto [route, kind, path] :
         {std::tuple{mock::Route::Chat, ProviderApiKind::OpenAiChat, "/chat/completions"},
          std::tuple{mock::Route::Responses, ProviderApiKind::OpenAiResponses, "/responses"},
          std::tuple{mock::Route::Messages, ProviderApiKind::AnthropicMessages, "/messages"}}) {
        mock::TurnScript turn;
        turn.reasoning = {"think ", "more"};
        // The last piece is two Chinese characters of three bytes each. They must come through
        // whole, even if a cut falls inside one of them.
        turn.text = {"Hel", "lo ", "\xE4\xBD\xA0\xE5\xA5\xBD"};
        // The turn also contains a tool call, whose arguments must not show up in the answer text
        // or the reasoning.
        turn.tool_calls = {{"call_1", "read_file", R"({"path":"a.txt"})", 3}};
        turn.crlf = true;
        turn.comments = true;
        turn.hostile_recut = true;
        mock_.enqueue(route, turn);
        // The sink is shared by the three rounds, so reasoning from the previous dialect would
        // otherwise be added to this one.
        sink_.seen.clear();
        auto req = request();
        req.api_kind = kind;
        // The request was built with the chat path, so the member is rewritten and assigned to the
        // request again.
        url_ = mock_.base_url() + path;
        req.url = url_;
        auto r = send_provider_request(req, options_);
        ASSERT_TRUE(r.ok()) << r.message();
        std::string text;
        // Joined before comparing, so the test does not depend on how the text was divided into
        // deltas.
        for (const auto& d : r->text_deltas)
            text += d;
        EXPECT_EQ(text, "Hello \xE4\xBD\xA0\xE5\xA5\xBD") << path;
        std::string reasoning;
        // Reasoning is taken from the sink because the exchange result does not contain it.
        for (const auto& [k, t] : sink_.seen) {
            if (k == StreamDeltaKind::Reasoning) reasoning += t;
        }
        EXPECT_EQ(reasoning, "think more") << path;
    }
}

}  // namespace
}  // namespace brackwen::provider
