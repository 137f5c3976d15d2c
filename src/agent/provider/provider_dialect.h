#pragma once

// The provider client's one dialect interface: how a model turn's request
// body is written and how the reply is read, for the three API kinds. The
// exchange and the model turn reach the dialect code only through this
// table, so their tests can put small readers or writers of their own in
// place of any entry.

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "agent/provider/body_pieces.h"
#include "agent/provider/model_turn.h"
#include "agent/provider/provider_settings.h"
#include "agent/provider/provider_types.h"
#include "base/result.h"
#include "protocol/context_payload.h"
#include "protocol/history.h"
#include "protocol/json_value.h"
#include "protocol/plugin_items.h"

namespace brackwen::provider {

class ReplyAccumulator;

struct BodyOptions;

struct ProviderDialect {
    // The request body of one model turn, without tool declarations.
    std::function<protocol::Json(const ProviderSettings&, const ModelTurnRequest&, const BodyOptions&)>
        build_body;
    // Adds the workspace tool declarations (tool mode 0 or 1).
    std::function<void(protocol::Json& body, ProviderApiKind, ToolMode tool_mode, bool editing_tools,
                       bool web_search_tool, bool subagent_tool)>
        build_native_tool_set;
    std::function<void(protocol::Json& body, ProviderApiKind, bool editing_tools,
                       std::span<const protocol::PluginAgentTool>)>
        append_plugin_agent_tools;
    // The requestPreview of the started line (a JSON string literal).
    std::function<std::string(std::string_view body, ProviderApiKind,
                              const std::optional<std::string>& api_key)>
        summarize_request_for_log;
    // One event payload to at most one delta, or "Provider stream event is
    // not valid JSON: ..." when the payload is not JSON. The payload is
    // parsed once; the parsed event is folded into `reply` when one is given.
    std::function<Result<std::optional<StreamDelta>>(ProviderApiKind, std::string_view payload,
                                                     ReplyAccumulator* reply)>
        decode_stream_event;
    // The assistant text of a reply that streamed no delta, from what was
    // folded of it.
    std::function<Result<std::optional<std::string>>(const ReplyAccumulator& reply)> whole_response_text;
    // The reason given for a reply without assistant text.
    std::function<std::string(ProviderApiKind, const ReplyAccumulator&)> explain_missing_assistant_text;
    // The body field of the returned-HTTP line: trimmed, at most 2000
    // characters, "...(truncated)" when cut.
    std::function<std::string(std::string_view body)> preview_response_body;
};

// The real dialect code; the exchange and the model turn use it unless
// their options name another table.
const ProviderDialect& default_provider_dialect();

// The functions behind the default table's readers.
Result<std::optional<StreamDelta>> decode_stream_event(ProviderApiKind api_kind, std::string_view payload,
                                                       ReplyAccumulator* reply = nullptr);
std::string summarize_request_for_log(std::string_view body, ProviderApiKind api_kind,
                                      const std::optional<std::string>& api_key);
// The same summary from the body value itself, before it is written.
std::string summarize_request_value_for_log(const nlohmann::json& body, ProviderApiKind api_kind,
                                            const std::optional<std::string>& api_key);
// The same with `tools` summarised in place of the body's own list.
std::string summarize_request_value_for_log(const nlohmann::json& body, ProviderApiKind api_kind,
                                            const std::optional<std::string>& api_key,
                                            std::span<const nlohmann::json* const> tools);
std::string preview_response_body(std::string_view body);

}  // namespace brackwen::provider
