/*
 * Removes secrets from provider text and builds the log lines of an exchange. Redaction runs in
 * two passes: the configured key is replaced wherever it occurs, then the values that follow the
 * two header words. The preview functions add a length cut and JSON quoting on top, and their
 * results are meant to be handed to the line builders, which insert their arguments unchanged.
 * Text that may hold a secret therefore has to be redacted before it reaches a line builder. Only
 * the retry function at the end writes to the log itself; the builders just return strings.
 */
#include "agent/provider/redaction.h"

#include <nlohmann/json.hpp>

#include "agent/provider/provider_text.h"
#include "base/debug_log.h"
#include "base/json/json_writer.h"

namespace brackwen::provider {

namespace {

constexpr std::string_view kRedacted = "[redacted]";
constexpr std::size_t kLogValueLimit = 4000;

// Compares at a byte offset and folds only the text's ASCII letters, so the word passed in must
// already be lower case. The length check comes first, so a word that would run past the end is
// simply no match.
bool ascii_ieq(std::string_view text, std::size_t at, std::string_view lower_word) {
    if (at + lower_word.size() > text.size()) return false;
    for (std::size_t i = 0; i < lower_word.size(); ++i) {
        char c = text[at + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower_word[i]) return false;
    }
    return true;
}

// The end of a bearer token starting at `pos`: the first Unicode white space.
std::size_t bearer_token_end(std::string_view s, std::size_t pos) {
    // Decodes whole scalars because Unicode white space can take several bytes. Quotes and commas
    // do not end the token, so in a JSON text everything up to the next white space is replaced
    // with it.
    while (pos < s.size()) {
        std::size_t next = pos;
        if (text::is_white_space(text::next_scalar(s, next))) return pos;
        pos = next;
    }
    return s.size();
}

// The ASCII characters that end an x-api-key value. Other Unicode white space is tested separately
// by the caller, since it does not fit in one char.
bool is_header_value_stop(char c) {
    return c == '"' || c == '\'' || c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n' ||
           c == '\v' || c == '\f';
}

// Replaces the value after each "bearer " and each "x-api-key" in one left to
// right pass.
std::string redact_tokens(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    // Everything before this offset is already in the output, either copied or replaced. The scan
    // index may run ahead of it, and the gap is copied at the next replacement or at the end.
    std::size_t copied = 0;
    while (i < s.size()) {
        const char c = s[i];
        // Stepping by single bytes is fine here: the bytes of a multi-byte UTF-8 character are all
        // 0x80 or above, so a match starts on a character boundary and the scalar decoding after
        // it does too.
        if ((c == 'b' || c == 'B') && ascii_ieq(s, i, "bearer ")) {
            const std::size_t start = i + 7;
            const std::size_t end = bearer_token_end(s, start);
            out.append(s.substr(copied, start - copied));
            out.append(kRedacted);
            // "Bearer abc def" at offset 0 has its token at 7 to 10, giving "Bearer [redacted]
            // def", and the scan resumes at 10. With no token the marker is still inserted, and
            // the index still moves by at least seven.
            copied = i = end;
            continue;
        }
        if ((c == 'x' || c == 'X') && ascii_ieq(s, i, "x-api-key")) {
            std::size_t start = i + 9;
            // Skips any mix of separators and quotes, so both x-api-key: abc and the JSON form
            // "x-api-key":"abc" lead to the first character of the value.
            while (start < s.size() && (s[start] == ':' || s[start] == '=' || s[start] == '"' ||
                                        s[start] == '\'' || s[start] == ' ' || s[start] == '\t')) {
                ++start;
            }
            std::size_t end = start;
            while (end < s.size() && !is_header_value_stop(s[end])) {
                std::size_t next = end;
                if (text::is_white_space(text::next_scalar(s, next))) break;
                end = next;
            }
            // An empty value gets no marker. The copied offset then stays behind, so the header
            // word and its separators are written out later as they were.
            if (end > start) {
                out.append(s.substr(copied, start - copied));
                out.append(kRedacted);
                copied = end;
            }
            i = end > start ? end : start;
            continue;
        }
        ++i;
    }
    out.append(s.substr(copied));
    return out;
}

}  // namespace

std::string redact_provider_secrets(std::string_view text, const std::optional<std::string>& api_key) {
    std::string result;
    // An empty key has to be excluded: it would be found at every position without moving forward,
    // and the loop below would not end.
    if (api_key && !api_key->empty()) {
        const std::string& key = *api_key;
        std::size_t pos = 0;
        while (true) {
            const std::size_t hit = text.find(key, pos);
            if (hit == std::string_view::npos) break;
            result.append(text.substr(pos, hit - pos));
            result.append(kRedacted);
            pos = hit + key.size();
        }
        result.append(text.substr(pos));
        // The header pass runs over the result of the key pass. A key already replaced after
        // "Bearer " is matched again as a token, and the marker is replaced by the same marker.
        return redact_tokens(result);
    }
    return redact_tokens(text);
}

std::string format_log_value(std::string_view value, const std::optional<std::string>& api_key) {
    // Redaction comes before the cut; otherwise a key lying across the limit would be shortened,
    // no longer match, and leave its first part in the log.
    std::string redacted = redact_provider_secrets(value, api_key);
    bool cut = false;
    const std::string_view kept = text::first_scalars(redacted, kLogValueLimit, &cut);
    std::string bounded(kept);
    // Added after the cut, so a shortened value is longer than the limit by this marker, which
    // ends up inside the quotes.
    if (cut) bounded += "...[truncated]";
    std::string written;
    written.reserve(bounded.size() + 2);
    json::append_escaped_string(written, bounded);
    return written;
}

std::string build_response_preview(std::string_view response_text,
                                   const std::vector<std::string>& text_deltas,
                                   const std::optional<std::string>& api_key) {
    // Joining before redaction lets a secret split over two deltas be matched as one piece.
    std::string joined;
    for (const auto& d : text_deltas)
        joined += d;
    if (!text::trim(joined).empty()) return format_log_value(joined, api_key);
    return format_log_value(response_text, api_key);
}

std::string provider_log_label(const std::optional<std::string>& id) {
    if (!id) return "-";
    const std::string_view t = text::trim(*id);
    return t.empty() ? std::string("-") : std::string(t);
}

namespace {

// Starts with a space and ends without one, so callers can append it directly to the session label
// and continue with their own leading space.
std::string common_fields(const ProviderLogContext& c) {
    std::string s;
    s += " message=" + c.message_label;
    s += " api=";
    s += provider_api_kind_label(c.api_kind);
    s += " model=" + c.model;
    s += " url=" + c.url;
    return s;
}

}  // namespace

std::string provider_started_line(const ProviderLogContext& c, std::size_t body_bytes,
                                  std::string_view request_preview) {
    return "AI provider request started session=" + c.session_label + common_fields(c) +
           " bodyBytes=" + std::to_string(body_bytes) + " requestPreview=" + std::string(request_preview);
}

std::string provider_request_failed_line(const ProviderLogContext& c, unsigned attempt,
                                         std::string_view error) {
    return "AI provider request failed session=" + c.session_label + common_fields(c) +
           " attempt=" + std::to_string(attempt) + " error=" + std::string(error);
}

std::string provider_returned_http_line(const ProviderLogContext& c, unsigned status, unsigned attempt,
                                        std::string_view body_preview) {
    return "AI provider returned HTTP " + std::to_string(status) + " session=" + c.session_label +
           common_fields(c) + " attempt=" + std::to_string(attempt) + " body=" + std::string(body_preview);
}

std::string provider_retry_line(const ProviderLogContext& c, unsigned failed_attempt,
                                std::chrono::milliseconds delay, std::string_view reason) {
    // The attempt that failed is passed in, so 1 is logged with nextAttempt=2. The maxRetries
    // value is fixed text and does not follow any setting.
    return "AI provider request retry scheduled session=" + c.session_label + common_fields(c) +
           " failedAttempt=" + std::to_string(failed_attempt) +
           " nextAttempt=" + std::to_string(failed_attempt + 1) +
           " maxRetries=2 delayMs=" + std::to_string(delay.count()) + " reason=" + std::string(reason);
}

// This line and the stream one below take no context, so they carry no session, model or address
// fields.
std::string provider_body_read_failed_line(std::string_view error) {
    return "AI provider response body read failed error=" + std::string(error);
}

std::string provider_stream_read_failed_line(std::size_t response_bytes, std::size_t deltas,
                                             std::string_view error) {
    return "AI provider stream read failed responseBytes=" + std::to_string(response_bytes) +
           " deltas=" + std::to_string(deltas) + " error=" + std::string(error);
}

std::string provider_completed_line(const ProviderLogContext& c, std::size_t response_bytes,
                                    std::size_t deltas, std::string_view response_preview) {
    return "AI provider request completed session=" + c.session_label + common_fields(c) +
           " responseBytes=" + std::to_string(response_bytes) + " deltas=" + std::to_string(deltas) +
           " responsePreview=" + std::string(response_preview);
}

void log_provider_retry(const ProviderLogContext& c, unsigned failed_attempt, std::chrono::milliseconds delay,
                        std::string_view reason) {
    write_debug_log("WARN", provider_retry_line(c, failed_attempt, delay, reason));
}

}  // namespace brackwen::provider
