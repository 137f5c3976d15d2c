#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/provider/provider_dialect.h"
#include "agent/provider/provider_types.h"
#include "base/result.h"

namespace brackwen::provider {

// The bytes of a streamed body that do not yet form a complete event.
// Complete events are consumed by moving `begin` forward (the storage is
// compacted now and then), and the separator search resumes where the last
// one stopped, so feeding a body in small pieces costs time linear in its
// length however long its events are.
class SsePendingBuffer {
  public:
    void append(std::string_view piece);
    std::string_view view() const { return std::string_view(bytes_).substr(begin_); }
    std::size_t size() const { return bytes_.size() - begin_; }
    bool empty() const { return size() == 0; }
    void clear();

  private:
    friend Result<bool> split_sse_events(SsePendingBuffer&, ProviderApiKind, StreamSink*,
                                         std::vector<std::string>&, const ProviderDialect&,
                                         ReplyAccumulator*);
    std::string bytes_;
    std::size_t begin_ = 0;    // the first byte not yet consumed
    std::size_t scanned_ = 0;  // no separator starts in [begin_, scanned_)
};

// Cuts every complete event out of `pending` and dispatches it, folding each
// parsed event into `reply` when given. Returns true when the sink asked to
// stop (events after it stay undispatched and unfolded), false to go on, or a
// failure message. Whatever follows the last complete event stays in the
// buffer.
Result<bool> split_sse_events(SsePendingBuffer& pending, ProviderApiKind api_kind, StreamSink* sink,
                              std::vector<std::string>& text_deltas,
                              const ProviderDialect& dialect = default_provider_dialect(),
                              ReplyAccumulator* reply = nullptr);

// Handles the payloads of one event: true on stop, false to go on, or a
// failure message. After a stop the event's remaining payloads are still
// folded into `reply`, without reaching the sink.
Result<bool> dispatch_sse_event(std::string_view event_text, ProviderApiKind api_kind, StreamSink* sink,
                                std::vector<std::string>& text_deltas,
                                const ProviderDialect& dialect = default_provider_dialect(),
                                ReplyAccumulator* reply = nullptr);

// Folds every payload of `text` into `reply` without a sink: what a stream
// still held when the sink stopped it. A payload that is not JSON is folded
// as such rather than failing.
void fold_remaining_payloads(std::string_view text, ProviderApiKind api_kind, ReplyAccumulator& reply,
                             const ProviderDialect& dialect = default_provider_dialect());

// The payloads of a text, one per line at most, in order.
std::vector<std::string_view> sse_data_payloads(std::string_view text);

// The payload of one line: the trimmed value of a "data:" line, or a whole
// trimmed line that begins with "{"; nothing for anything else.
std::optional<std::string_view> sse_line_payload(std::string_view line);

}  // namespace brackwen::provider
