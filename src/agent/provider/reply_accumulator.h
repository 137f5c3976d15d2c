#pragma once

// The reader of one provider reply. Every event's parsed JSON is folded into
// it exactly once, as it arrives, and at the end it holds everything the turn
// reads from the reply besides the live deltas: the input token usage, the
// native tool calls (fragments joined in arrival order per index or key), the
// messages dialect's thinking and redacted-thinking blocks, the chat
// reasoning, the whole assistant text for a reply that streamed no delta, and
// the reason for a reply without text. A whole (non-streamed) response is one
// event and is folded the same way.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "agent/provider/native_tool_calls.h"
#include "agent/provider/provider_types.h"
#include "agent/provider/response_readers.h"
#include "base/result.h"

namespace brackwen::provider {

class ReplyAccumulator {
  public:
    explicit ReplyAccumulator(ProviderApiKind api_kind = ProviderApiKind::OpenAiChat);

    ProviderApiKind api_kind() const { return api_kind_; }
    // Back to an empty reply (a new attempt of the same request).
    void reset();

    void fold(const nlohmann::json& event);
    // A payload that is not JSON. The live stream fails on one; this is for
    // what follows a stop asked for by the sink, and for body readers.
    void fold_unparsed(const Error& error);
    // The whole text is needed only when no delta was shown; once one was,
    // it is no longer gathered.
    void drop_response_text();

    std::size_t events() const { return events_; }
    std::optional<std::uint64_t> usage_tokens() const { return usage_; }
    // The calls (and thinking blocks) once; the first failure when the
    // assembly failed.
    Result<NativeToolCallSet> take_native_tool_calls();
    std::optional<std::string> chat_reasoning() const;
    Result<std::optional<std::string>> response_text() const;
    // One of the three fixed reasons for a reply without assistant text.
    std::string explain_missing_text() const;

  private:
    ProviderApiKind api_kind_;
    std::size_t events_ = 0;
    NativeToolCallAssembler calls_;
    std::optional<Error> calls_error_;
    MessagesThinkingBlocks thinking_;
    TextAccumulation text_;
    std::optional<Error> text_error_;
    bool text_dropped_ = false;
    TextAccumulation reasoning_;
    std::optional<std::uint64_t> usage_;
    bool tool_call_signal_ = false;
};

// Folds every payload of a complete body (an event stream or a whole JSON
// response) in order, "[DONE]" skipped.
ReplyAccumulator read_reply_body(ProviderApiKind api_kind, std::string_view body);

}  // namespace brackwen::provider
