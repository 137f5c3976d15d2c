/*
 * Builds the default table that ties the provider client's steps to the real body builders and
 * reply readers. `default_provider_dialect` fills it on first use and hands out the same const
 * table from then on. Some entries are plain functions; the lambdas adapt calls whose shape
 * differs from the table's, for instance by turning the tool mode into a flag or dropping an API
 * kind that the reader does not need.
 */
#include "agent/provider/provider_dialect.h"

#include <utility>

#include "agent/provider/reply_accumulator.h"
#include "agent/provider/request_bodies.h"
#include "agent/provider/request_payloads/tool_declarations.h"

namespace brackwen::provider {

namespace {

// The dialect builder of the provider's API kind.
protocol::Json build_dialect_body(const ProviderSettings& settings, const ModelTurnRequest& turn,
                                  const BodyOptions& options) {
    switch (settings.api_kind) {
        case ProviderApiKind::OpenAiChat:
            return provider::build_chat_completions_request_body(settings.model, settings.reasoning_effort,
                                                                 turn, options);
        case ProviderApiKind::OpenAiResponses:
            return provider::build_responses_request_body(settings.model, settings.reasoning_effort, turn,
                                                           options);
        case ProviderApiKind::AnthropicMessages:
            // The Messages builder also takes the output token limit and the thinking setting,
            // which the other two calls leave out.
            return provider::build_messages_request_body(
                provider::MessagesSettings{settings.model, settings.reasoning_effort,
                                           settings.max_output_tokens, settings.thinking},
                turn, options);
    }
    // Reached only when `api_kind` matches no case above; chat completions is then the default.
    return provider::build_chat_completions_request_body(settings.model, settings.reasoning_effort, turn,
                                                         options);
}

ProviderDialect make_default_dialect() {
    ProviderDialect dialect;
    dialect.build_body = build_dialect_body;
    dialect.build_native_tool_set = [](protocol::Json& body, ProviderApiKind api_kind, ToolMode tool_mode,
                                       bool editing_tools, bool web_search_tool, bool subagent_tool) {
        // The builder learns only whether a tool is required, so `none` would look like an
        // optional mode here. Callers have to skip this entry for `none`, as
        // `send_provider_turn_request` does.
        provider::build_native_tool_set(body, api_kind, tool_mode == ToolMode::required, editing_tools,
                                        web_search_tool, subagent_tool);
    };
    dialect.append_plugin_agent_tools = [](protocol::Json& body, ProviderApiKind api_kind, bool editing_tools,
                                           std::span<const protocol::PluginAgentTool> tools) {
        if (tools.empty()) return;
        provider::append_plugin_agent_tools(body, api_kind, editing_tools, {tools.begin(), tools.end()});
    };
    dialect.summarize_request_for_log = summarize_request_for_log;
    dialect.decode_stream_event = decode_stream_event;
    dialect.whole_response_text = [](const ReplyAccumulator& reply) { return reply.response_text(); };
    dialect.explain_missing_assistant_text = [](ProviderApiKind, const ReplyAccumulator& reply) {
        return reply.explain_missing_text();
    };
    dialect.preview_response_body = preview_response_body;
    return dialect;
}

}  // namespace

const ProviderDialect& default_provider_dialect() {
    // A function-local static is initialised once even when several threads make the first call
    // together.
    static const ProviderDialect dialect = make_default_dialect();
    return dialect;
}

}  // namespace brackwen::provider
