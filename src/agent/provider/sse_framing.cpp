/*
 * Turns a streamed body that arrives in pieces of any size into separate events, then hands the
 * payload of each line to the dialect's decoder and the resulting deltas to the sink. Bytes wait
 * in the pending buffer until a blank-line separator completes an event; the split loop marks that
 * event consumed before dispatching it. Once the sink asks to stop, the rest of that event is
 * still decoded for its effect on the reply accumulator. Bytes after that event stay in the buffer
 * for the caller.
 */
#include "agent/provider/sse_framing.h"

#include <cstring>

#include "agent/provider/provider_text.h"
#include "agent/provider/reply_accumulator.h"

namespace brackwen::provider {

namespace {

// Consumed bytes up to this many may stay in front of the live ones, so small events do not cause
// an erase on every append.
constexpr std::size_t kCompactAbove = 64 * 1024;

// The first separator at or after `from` in `buf`: its position and length
// (2 for "\n\n", 4 for "\r\n\r\n"). Every separator has a line feed at its
// first or second byte, so only line feeds are visited.
std::optional<std::pair<std::size_t, std::size_t>> find_separator(std::string_view buf, std::size_t from) {
    const std::size_t n = buf.size();
    if (n < 2) return std::nullopt;
    const char* data = buf.data();
    std::size_t j = from;
    while (j < n) {
        const void* hit = std::memchr(data + j, '\n', n - j);
        if (!hit) break;
        j = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
        // "\r\n\r\n" starting one byte before this line feed.
        if (j >= from + 1 && j + 2 < n && data[j - 1] == '\r' && data[j + 1] == '\r' && data[j + 2] == '\n') {
            return std::make_pair(j - 1, std::size_t{4});
        }
        // A lone line feed is no separator, so the search steps past it; a separator whose end has
        // not arrived yet is not reported either.
        if (j + 1 < n && data[j + 1] == '\n') return std::make_pair(j, std::size_t{2});
        ++j;
    }
    return std::nullopt;
}

}  // namespace

void SsePendingBuffer::append(std::string_view piece) {
    // A fully consumed buffer is emptied at any size. Otherwise the erase waits until more bytes
    // are consumed than remain: with begin_ at 70000 of 130000, 60000 bytes move to drop 70000, so
    // the moving stays proportional to the input.
    if (begin_ > 0 && (begin_ == bytes_.size() || (begin_ > kCompactAbove && begin_ * 2 > bytes_.size()))) {
        bytes_.erase(0, begin_);
        // scanned_ is never below begin_ here, so the unsigned subtraction cannot wrap; both must
        // shift together because they index the same storage.
        scanned_ -= begin_;
        begin_ = 0;
    }
    bytes_.append(piece);
}

void SsePendingBuffer::clear() {
    bytes_.clear();
    begin_ = 0;
    scanned_ = 0;
}

Result<bool> split_sse_events(SsePendingBuffer& pending, ProviderApiKind api_kind, StreamSink* sink,
                              std::vector<std::string>& text_deltas, const ProviderDialect& dialect,
                              ReplyAccumulator* reply) {
    while (pending.size() >= 2) {
        const std::string_view all(pending.bytes_);
        const auto found = find_separator(all, std::max(pending.scanned_, pending.begin_));
        if (!found) {
            // Positions up to three bytes before the end have been tested
            // fully; the last three may still begin a separator.
            pending.scanned_ = all.size() >= 3 ? std::max(pending.begin_, all.size() - 3) : pending.begin_;
            return false;
        }
        const auto [pos, len] = *found;
        const std::string_view event = all.substr(pending.begin_, pos - pending.begin_);
        // The event counts as consumed before it is checked or dispatched, so a failure or a stop
        // never delivers it twice. Its view points into bytes_, which therefore must not change
        // until dispatch returns.
        pending.begin_ = pos + len;
        pending.scanned_ = pending.begin_;
        // Checked per whole event, since a piece may end in the middle of a character.
        if (const auto bad = text::utf8_problem(event)) {
            return make_error("Provider stream event is not valid UTF-8: " + *bad);
        }
        auto outcome = dispatch_sse_event(event, api_kind, sink, text_deltas, dialect, reply);
        if (!outcome) return outcome;
        if (*outcome) return true;
    }
    return false;
}

Result<bool> dispatch_sse_event(std::string_view event_text, ProviderApiKind api_kind, StreamSink* sink,
                                std::vector<std::string>& text_deltas, const ProviderDialect& dialect,
                                ReplyAccumulator* reply) {
    std::size_t start = 0;
    while (start <= event_text.size()) {
        const std::size_t nl = event_text.find('\n', start);
        const std::size_t end = nl == std::string_view::npos ? event_text.size() : nl;
        const auto payload = sse_line_payload(event_text.substr(start, end - start));
        if (payload && *payload != "[DONE]") {
            auto decoded = dialect.decode_stream_event(api_kind, *payload, reply);
            if (!decoded) return std::move(decoded).error();
            if (*decoded && sink) {
                auto answer = sink->accept((*decoded)->text, (*decoded)->kind);
                if ((*decoded)->kind == StreamDeltaKind::Text && !answer.visible_text.empty()) {
                    text_deltas.push_back(std::move(answer.visible_text));
                    // Visible text now lives in text_deltas, so the accumulator's own response
                    // text is dropped.
                    if (reply) reply->drop_response_text();
                }
                if (answer.stop) {
                    // Without a line feed this was the event's last line and nothing is left to
                    // fold.
                    if (reply && nl != std::string_view::npos)
                        fold_remaining_payloads(event_text.substr(nl + 1), api_kind, *reply, dialect);
                    return true;
                }
            }
        }
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return false;
}

void fold_remaining_payloads(std::string_view text, ProviderApiKind api_kind, ReplyAccumulator& reply,
                             const ProviderDialect& dialect) {
    for (const auto payload : sse_data_payloads(text)) {
        if (payload == "[DONE]") continue;
        // Called for its folding into the reply alone; the decoded delta is ignored.
        auto decoded = dialect.decode_stream_event(api_kind, payload, &reply);
        if (!decoded) reply.fold_unparsed(decoded.error());
    }
}

std::vector<std::string_view> sse_data_payloads(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t nl = text.find('\n', start);
        const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
        if (auto payload = sse_line_payload(text.substr(start, end - start))) out.push_back(*payload);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

std::optional<std::string_view> sse_line_payload(std::string_view line) {
    const std::string_view trimmed = text::trim(line);
    if (trimmed.empty() || trimmed.front() == ':') return std::nullopt;
    if (trimmed.starts_with("data:")) {
        const std::string_view value = text::trim(trimmed.substr(5));
        // An empty "data:" value falls through and ends as no payload, since the line begins with
        // "d" and not "{".
        if (!value.empty()) return value;
    }
    if (trimmed.front() == '{') return trimmed;
    return std::nullopt;
}

}  // namespace brackwen::provider
