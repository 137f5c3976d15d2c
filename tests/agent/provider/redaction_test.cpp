/*
 * Pins down what provider logging writes: secrets cut out of free text, values quoted and bounded,
 * labels, and the exact wording of the log lines. The tests go from the inside out, first the
 * replacement rules alone, then the formatter and the preview that apply a key and add quotes,
 * then whole lines built from a shared context. The functions are called directly with fixed
 * strings, so no request is sent.
 */
#include "agent/provider/redaction.h"

#include <gtest/gtest.h>

namespace brackwen::provider {
namespace {

// A key of nullopt and an empty key are separate inputs; both leave "sk-123" style text alone,
// since an empty search string must not match everywhere.
struct RedactCase {
    const char* name;
    std::string text;
    std::optional<std::string> key;
    std::string expected;
};

// Rows without a key still redact, so the bearer and x-api-key rules work on their own. A bearer
// token runs to the next white space, which is why the comma in "one," goes with it.
TEST(Redaction, Table) {
    const std::vector<RedactCase> cases = {
        {"key_twice", "k=sk-123 and again sk-123.", "sk-123", "k=[redacted] and again [redacted]."},
        {"empty_key_replaces_nothing", "sk-123", "", "sk-123"},
        {"no_key", "plain text", std::nullopt, "plain text"},
        {"bearer_token_then_text", "Authorization: Bearer abc.def rest", std::nullopt,
         "Authorization: Bearer [redacted] rest"},
        {"bearer_capitals", "BEARER xyz", std::nullopt, "BEARER [redacted]"},
        {"bearer_at_end_appends", "token is bearer ", std::nullopt, "token is bearer [redacted]"},
        {"bearer_ends_at_unicode_space", "Bearer abc\xE3\x80\x80tail", std::nullopt,
         "Bearer [redacted]\xE3\x80\x80tail"},
        // Mended: every bearer token, not only the first.
        {"two_bearer_tokens", "Bearer one, then bearer two", std::nullopt,
         "Bearer [redacted] then bearer [redacted]"},
        {"bearer_equal_to_key", "Bearer sk-1 bearer sk-1", "sk-1", "Bearer [redacted] bearer [redacted]"},
        // Mended: x-api-key values in any case and spelling.
        {"x_api_key_header", "x-api-key: secret-1\nnext", std::nullopt, "x-api-key: [redacted]\nnext"},
        {"x_api_key_json", "{\"X-Api-Key\":\"secret-2\",\"a\":1}", std::nullopt,
         "{\"X-Api-Key\":\"[redacted]\",\"a\":1}"},
        {"x_api_key_equals", "X-API-KEY=abc def", std::nullopt, "X-API-KEY=[redacted] def"},
        {"x_api_key_nothing_after", "x-api-key", std::nullopt, "x-api-key"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(redact_provider_secrets(c.text, c.key), c.expected) << c.name;
    }
}

TEST(Redaction, FormatLogValueBoundsAndQuotes) {
    // The quote, the newline and the backslash each gain an escape, so a value stays on one log
    // line.
    EXPECT_EQ(format_log_value("a\"b\nc\\", std::nullopt), "\"a\\\"b\\nc\\\\\"");
    EXPECT_EQ(format_log_value("\xE4\xBD\xA0", std::nullopt), "\"\xE4\xBD\xA0\"");
    // The bound is inclusive: 4000 characters pass whole, and the 4001st is replaced by the
    // marker.
    const std::string exact(4000, 'x');
    EXPECT_EQ(format_log_value(exact, std::nullopt), "\"" + exact + "\"");
    EXPECT_EQ(format_log_value(exact + "y", std::nullopt), "\"" + exact + "...[truncated]\"");
    // Characters, not bytes, are counted.
    std::string wide;
    for (int i = 0; i < 4001; ++i)
        wide += "\xC3\xA9";
    const auto out = format_log_value(wide, std::nullopt);
    // Opening quote 1, 4000 two-byte characters 8000, marker 14, closing quote 1: 8016 bytes.
    // Counting bytes would have cut after 2000 characters.
    EXPECT_EQ(out.size(), 1 + 8000 + 14 + 1u);
    EXPECT_EQ(format_log_value("key sk-9", std::string("sk-9")), "\"key [redacted]\"");
    EXPECT_EQ(format_log_value("\x01", std::nullopt), "\"\\u0001\"");
}

TEST(Redaction, ResponsePreviewPrefersNonBlankDeltas) {
    EXPECT_EQ(build_response_preview("whole", {"a", "b"}, std::nullopt), "\"ab\"");
    // The deltas join to a space and a newline, which is blank, so the whole body is shown
    // instead.
    EXPECT_EQ(build_response_preview("whole", {" ", "\n"}, std::nullopt), "\"whole\"");
    EXPECT_EQ(build_response_preview("whole", {}, std::nullopt), "\"whole\"");
}

TEST(Redaction, Labels) {
    // An absent and a blank label both become "-", so the field in a log line is not left empty.
    EXPECT_EQ(provider_log_label(std::nullopt), "-");
    EXPECT_EQ(provider_log_label(std::string("   ")), "-");
    EXPECT_EQ(provider_log_label(std::string(" session-1 ")), "session-1");
}

TEST(Redaction, LineTexts) {
    const ProviderLogContext c{"s", "m", ProviderApiKind::AnthropicMessages, "claude",
                               "http://h/v1/messages"};
    // The preview is put in as given, so the caller passes it already quoted.
    EXPECT_EQ(provider_started_line(c, 12, "\"{}\""),
              "AI provider request started session=s message=m api=AnthropicMessages model=claude "
              "url=http://h/v1/messages bodyBytes=12 requestPreview=\"{}\"");
    EXPECT_EQ(provider_request_failed_line(c, 1, "boom"),
              "AI provider request failed session=s message=m api=AnthropicMessages model=claude "
              "url=http://h/v1/messages attempt=1 error=boom");
    EXPECT_EQ(provider_returned_http_line(c, 503, 2, "busy"),
              "AI provider returned HTTP 503 session=s message=m api=AnthropicMessages model=claude "
              "url=http://h/v1/messages attempt=2 body=busy");
    // Only the failed attempt is passed; the next one is derived from it, 1 + 1 = 2.
    EXPECT_EQ(provider_retry_line(c, 1, std::chrono::milliseconds(800), "request_error"),
              "AI provider request retry scheduled session=s message=m api=AnthropicMessages model=claude "
              "url=http://h/v1/messages failedAttempt=1 nextAttempt=2 maxRetries=2 delayMs=800 "
              "reason=request_error");
    EXPECT_EQ(provider_body_read_failed_line("e"), "AI provider response body read failed error=e");
    EXPECT_EQ(provider_stream_read_failed_line(10, 2, "e"),
              "AI provider stream read failed responseBytes=10 deltas=2 error=e");
    EXPECT_EQ(provider_completed_line(c, 5, 1, "\"x\""),
              "AI provider request completed session=s message=m api=AnthropicMessages model=claude "
              "url=http://h/v1/messages responseBytes=5 deltas=1 responsePreview=\"x\"");
}

}  // namespace
}  // namespace brackwen::provider
