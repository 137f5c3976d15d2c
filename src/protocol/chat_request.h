#pragma once

// One user turn addressed to the agent, and the command's reply.

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "protocol/context_payload.h"
#include "protocol/history.h"
#include "protocol/json_value.h"
#include "protocol/provider_config.h"

namespace brackwen::protocol {

struct AiChatRequest {
    std::string session_id;
    std::optional<std::string> message_id;
    std::optional<std::string> stream_id;
    std::string message;
    std::vector<AiImageAttachment> images;
    std::vector<AiConversationHistoryMessage> history;
    std::optional<std::string> mode;
    AiProviderConfig config;
    AiContextPayload context;
    std::optional<std::string> locale;
    bool operator==(const AiChatRequest&) const = default;
};

Result<AiChatRequest> read_chat_request(const Json& object);
// Only a complete array of 10 elements reads (positions 6 to 9 have no default).
Result<AiChatRequest> read_chat_request_array(const Json& array);
// Object or array; else "struct AiChatRequest".
Result<AiChatRequest> read_chat_request_value(const Json& value);

struct AiChatResponse {
    std::string session_id;
    // Every stream event of the run as its writer wrote it (compact JSON
    // text), in emission order; inserted unchanged.
    std::vector<std::string> events;
};

// {"sessionId":...,"events":[...]}, compact, keys in this order.
std::string write_chat_response(const AiChatResponse& response);

}  // namespace brackwen::protocol
