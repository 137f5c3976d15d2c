#pragma once

#include <string>
#include <string_view>

#include "protocol/provider_config.h"

namespace brackwen::provider {

// The API dialect of a provider (chat completions, responses, messages).
using protocol::ProviderApiKind;

// "OpenAiChat", "OpenAiResponses", "AnthropicMessages": the spelling of log lines.
std::string_view provider_api_kind_label(ProviderApiKind kind);

enum class StreamDeltaKind { Text, Reasoning, NativeActionBoundary };

// One decoded piece of a streamed answer.
struct StreamDelta {
    StreamDeltaKind kind = StreamDeltaKind::Text;
    std::string text;
};

// What the turn loop answers for one delta: the answer text that stays
// visible (possibly empty) and whether the exchange must stop reading.
struct SinkAnswer {
    std::string visible_text;
    bool stop = false;
};

// The turn loop's stream sink. accept() is its inline-thinking splitter for
// one delta; it is called on the exchange's thread, in event order.
class StreamSink {
  public:
    virtual ~StreamSink() = default;
    virtual SinkAnswer accept(const std::string& text, StreamDeltaKind kind) = 0;
};

}  // namespace brackwen::provider
