#pragma once

// One model turn of the agent: the request body in the provider's dialect,
// the token estimate, the streaming request with the reply passing through
// the visible-text pipeline, and what is read from the finished response.
// `run_plain_completion` wraps it with the turn's retry rules.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/events/emitter.h"
#include "agent/provider/body_pieces.h"
#include "agent/provider/exchange.h"
#include "agent/provider/model_turn.h"
#include "agent/provider/provider_dialect.h"
#include "agent/provider/provider_settings.h"
#include "base/cancel.h"
#include "base/result.h"
#include "protocol/context_payload.h"
#include "protocol/exchange.h"
#include "protocol/history.h"
#include "protocol/json_value.h"
#include "protocol/plugin_items.h"

namespace brackwen::provider {

// The result of one model turn.
struct ProviderTurnResponse {
    // The accepted answer, one entry per non-empty accepted piece, in order;
    // never any thinking text.
    std::vector<std::string> text_chunks;
    // The reasoning of a finished chat-completions stream.
    std::optional<std::string> reasoning_content;
    std::optional<std::vector<protocol::WorkspaceToolCall>> native_tool_calls;
    std::optional<std::vector<protocol::NativeSubagentTaskRequest>> native_subagent_requests;
    // The reader's refusal when one response mixes both kinds of action.
    std::optional<std::string> native_action_error;
    // Messages dialect: the response's thinking blocks, whole and in order,
    // to be passed back before the calls they preceded.
    std::vector<protocol::Json> provider_thinking_blocks;
    // True when a delta or thinking delta went out live for this request.
    bool streamed = false;
};

// One model turn with the turn's retry rules: the broker's search in place of
// the provider or as its fallback, one retry when the answer only claims that
// it can search, and one retry without tools when the provider rejects the
// tool declarations.
Result<ProviderTurnResponse> run_plain_completion(const ModelTurnRequest& request);

// One provider request.
Result<ProviderTurnResponse> send_provider_turn_request(const ModelTurnRequest& request,
                                                        bool hide_live_deltas, bool native_web_search);

// "Provider returned HTTP <status>\nUpstream response: " and the first 2000
// characters of the redacted, trimmed body.
std::string format_provider_http_error(unsigned status, std::string_view body,
                                       const std::optional<std::string>& api_key);

// The detail of an `ErrorKind::provider_http` failure: what the provider
// answered, its body redacted and cut as in the message.
struct ProviderHttpFailure {
    unsigned status = 0;
    std::string body;
};

// Whether the text of a provider's failure answer rejects the tool
// declarations (and not max_tokens or web search). It reads the provider's
// own wording, so it is asked only of `ErrorKind::provider_http` failures.
bool is_native_tool_unsupported_error(std::string_view error);

}  // namespace brackwen::provider
