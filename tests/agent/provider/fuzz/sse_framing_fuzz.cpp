// libFuzzer target over the event-stream framing: whatever the bytes, feeding
// them whole or cut into pieces must dispatch the same payloads and end the
// same way, and the payload rule must never fail.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "agent/provider/reply_accumulator.h"
#include "agent/provider/sse_framing.h"

// The target fuzzes the framing alone: its codec never hands the framing an
// accumulator, so the two folds the framing may call on one do nothing here
// and the accumulator's own sources stay out of this small build.
namespace brackwen::provider {
void ReplyAccumulator::fold_unparsed(const Error&) {}
void ReplyAccumulator::drop_response_text() {}
}  // namespace brackwen::provider

namespace {

using namespace brackwen;
using namespace brackwen::provider;

struct Run {
    std::vector<std::string> payloads;
    std::string failure;
    bool stopped = false;
    bool operator==(const Run&) const = default;
};

Run feed(std::string_view body, const std::vector<std::size_t>& cuts) {
    Run run;
    ProviderDialect codec;
    codec.decode_stream_event = [&](ProviderApiKind, std::string_view p,
                                    ReplyAccumulator*) -> Result<std::optional<StreamDelta>> {
        run.payloads.emplace_back(p);
        if (p == "fail") return make_error("decode failed");
        if (p == "stop") return std::optional<StreamDelta>(StreamDelta{StreamDeltaKind::Text, "stop"});
        return std::optional<StreamDelta>{};
    };
    struct StopSink : StreamSink {
        SinkAnswer accept(const std::string& text, StreamDeltaKind) override {
            return {text, text == "stop"};
        }
    } sink;
    std::vector<std::string> deltas;
    SsePendingBuffer pending;
    std::size_t start = 0;
    bool going = true;
    auto step = [&](std::size_t end) {
        pending.append(body.substr(start, end - start));
        start = end;
        auto r = split_sse_events(pending, ProviderApiKind::OpenAiChat, &sink, deltas, codec);
        if (!r) {
            run.failure = r.message();
            going = false;
        } else if (*r) {
            run.stopped = true;
            going = false;
        }
    };
    for (const auto c : cuts) {
        if (going) step(c);
    }
    if (going) step(body.size());
    if (going && !pending.empty()) {
        auto r = dispatch_sse_event(pending.view(), ProviderApiKind::OpenAiChat, &sink, deltas, codec);
        if (!r) run.failure = r.message();
    }
    return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte seeds the cut points; the rest is the body.
    const unsigned seed = data[0];
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<std::size_t> cuts;
    std::size_t pos = 0;
    unsigned state = seed * 2654435761u + 1;
    while (!body.empty()) {
        state = state * 1103515245u + 12345u;
        pos += 1 + (state >> 16) % 7;
        if (pos >= body.size()) break;
        cuts.push_back(pos);
    }
    const Run whole = feed(body, {});
    const Run cut = feed(body, cuts);
    // Invalid UTF-8 may be met at a different event boundary only when the
    // event itself differs; payloads before it must agree.
    if (!(whole == cut)) std::abort();
    (void)sse_data_payloads(body);
    return 0;
}
