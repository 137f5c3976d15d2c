/*
 * Decides whether a provider and model can be trusted with native tool calls by sending one forced
 * read_file request and checking the call that comes back. A recorded verdict is returned without
 * any request; otherwise the body is built for the dialect, sent, and the response sorted into
 * certified, unsupported or error. Both verdicts go to the capability cache, while errors are only
 * logged and returned, so a later call probes again. The cache target is taken from the settings
 * once and serves both the lookup and the recording.
 */
#include "agent/provider/tool_transport/probe.h"

#include <algorithm>
#include <array>

#include "agent/provider/provider_request.h"
#include "agent/provider/endpoints.h"
#include "agent/provider/native_tool_calls.h"
#include "agent/provider/provider_text.h"
#include "agent/provider/redaction.h"
#include "agent/provider/request_bodies.h"
#include "agent/provider/request_payloads/tool_declarations.h"
#include "base/debug_log.h"
#include "base/json/json_writer.h"
#include "base/phrase_match.h"
#include "base/unicode.h"

namespace brackwen::provider {

const std::string_view kToolTransportProbeSystemPrompt =
    "You are validating whether this provider/model preserves provider-native tool call names and JSON arguments. Use the requested provider-native tool call and do not write Markdown or text tool protocols.";

// The tool name and path asked for here are what is_exact_probe_call compares against, so change
// both together or a model that obeys is judged unsupported.
const std::string_view kToolTransportProbeRequest =
    "Brackwen Agent tool transport capability probe. Use provider-native tool calling only. Call the registered read_file tool exactly once with JSON arguments {\"path\":\"AGENTS.md\"}. Do not answer in text.";

namespace {

// Caps the output of the Messages dialect only; the other two body builders are given no limit.
constexpr std::uint32_t kProbeMaxTokens = 1024;
constexpr std::size_t kRejectionLogChars = 300;

// Matched against lower-cased text, so entries must be lower case. The quotes and the bracket keep
// the bare word "tools" in ordinary prose from counting.
constexpr std::array<std::string_view, 6> kNamingWords = {"tool_choice", "\"tools\"",    "tools[",
                                                          "function",    "input_schema", "parameters"};
// One of these alone proves nothing about tools, since an "invalid" may concern another setting; a
// naming word must occur in the same text.
constexpr std::array<std::string_view, 8> kRefusingWords = {"unsupported", "not support",  "not supported",
                                                            "unknown",     "unrecognized", "invalid",
                                                            "not enabled", "not valid"};

// Holds views, so the settings whose model name it points to must outlive it.
struct ProbeLog {
    std::string_view kind;
    std::string_view model;

    std::string fields() const {
        std::string text = "providerKind=";
        text.append(kind);
        text.append(" model=");
        text.append(model);
        return text;
    }
};

protocol::Json build_probe_body(const ResolvedProviderConfig& settings) {
    ModelTurnRequest turn;
    turn.prompt_text = kToolTransportProbeRequest;
    turn.system_prompt = kToolTransportProbeSystemPrompt;
    turn.english = true;
    switch (settings.api_kind) {
        case ProviderApiKind::OpenAiChat:
            return build_chat_completions_request_body(settings.model, settings.reasoning_effort, turn);
        case ProviderApiKind::OpenAiResponses:
            return build_responses_request_body(settings.model, settings.reasoning_effort, turn);
        case ProviderApiKind::AnthropicMessages:
            break;
    }
    // Only the Messages dialect gets here, the other two having returned from the switch.
    MessagesSettings messages;
    messages.model = settings.model;
    messages.reasoning_effort = settings.reasoning_effort;
    // Takes the smaller limit: a configured 8192 becomes 1024, while 512 stays 512.
    messages.max_output_tokens = std::min(settings.max_output_tokens, kProbeMaxTokens);
    messages.thinking = settings.thinking;
    return build_messages_request_body(messages, turn);
}

// Name and path must match byte for byte, so "./AGENTS.md" fails, but further arguments are
// ignored. The type checks come first because get_ref needs a value that really is a string.
bool is_exact_probe_call(const protocol::WorkspaceToolCall& call) {
    if (call.name != "read_file" || !call.arguments.is_object()) return false;
    const auto path = call.arguments.find("path");
    return path != call.arguments.end() && path->is_string() &&
           path->get_ref<const std::string&>() == "AGENTS.md";
}

// The verdict of a 2xx response, with its log line.
ToolTransportCapability judge_success(ReplyAccumulator& reply, const ProbeLog& log) {
    auto calls = reply.take_native_tool_calls();
    // A successful status whose tool calls cannot be parsed counts as a verdict, not an error, and
    // is therefore recorded by the caller.
    if (!calls) {
        write_debug_log("WARN", "Workspace tool transport probe parse failed " + log.fields() +
                                    " error=" + calls.message());
        return ToolTransportCapability::Unsupported;
    }
    const auto& found = calls->workspace_tool_calls;
    if (!found || found->empty()) {
        write_debug_log("WARN",
                        "Workspace tool transport probe returned no native tool call " + log.fields());
        return ToolTransportCapability::Unsupported;
    }
    // One exact call among several is enough, even though the prompt asks for a single call.
    if (std::any_of(found->begin(), found->end(), is_exact_probe_call)) {
        write_debug_log("DEBUG", "Workspace tool transport probe passed " + log.fields());
        return ToolTransportCapability::NativeCertified;
    }
    write_debug_log("WARN", "Workspace tool transport probe returned unusable native call " + log.fields() +
                                " callCount=" + std::to_string(found->size()));
    return ToolTransportCapability::Unsupported;
}

}  // namespace

ToolTransportTarget tool_transport_target(const ResolvedProviderConfig& settings) {
    return {settings.provider_id, settings.model_id, settings.api_kind, settings.model};
}

Result<std::optional<ToolTransportCapability>> lookup_tool_transport_capability(
    const ResolvedProviderConfig& settings) {
    return lookup_tool_transport_capability(tool_transport_target(settings));
}

// Needs a word from each list. A 400 saying "Unknown parameter: 'tool_choice'" matches
// "tool_choice" and "unknown" and gives true; "max_tokens is invalid" matches only "invalid" and
// gives false.
bool probe_response_rejects_tools(unsigned status, std::string_view response_text) {
    // Authentication, time-outs, rate limits and server errors say nothing
    // about tool support; recording them would lock the model out for good.
    if (status < 400 || status > 499 || status == 401 || status == 403 || status == 408 || status == 429)
        return false;
    const std::string lower = ascii_lower(response_text);
    return contains_any(lower, kNamingWords) && contains_any(lower, kRefusingWords);
}

Result<ToolTransportCapability> probe_tool_transport(const ResolvedProviderConfig& settings,
                                                     std::string_view session_id, std::string_view message_id,
                                                     const GenerationCancelToken& cancel,
                                                     const ProviderExchangeOptions& options) {
    const ToolTransportTarget target = tool_transport_target(settings);
    // A cache that cannot be read is treated like a missing entry: the probe goes ahead rather
    // than failing.
    if (auto recorded = lookup_tool_transport_capability(target); recorded.ok() && recorded->has_value()) {
        return **recorded;
    }

    const ProbeLog log{provider_api_kind_label(settings.api_kind), settings.model};
    // Run on the spot, so that each early return inside ends at the single check below, which logs
    // errors and keeps them out of the cache.
    auto verdict = [&]() -> Result<ToolTransportCapability> {
        auto endpoints = normalize_provider_base_url(settings.base_url);
        if (!endpoints) return std::move(endpoints).error();

        protocol::Json body = build_probe_body(settings);
        // The body starts without the probe's tools; this must run before the dump, or the request
        // would go out without the forced call.
        build_native_tool_set(body, settings.api_kind, NativeToolSetOptions{.forced = true});
        const std::string body_text = json::dump_compact(body);

        write_debug_log("DEBUG", "Workspace tool transport probe started session=" + std::string(session_id) +
                                     " message=" + std::string(message_id) + " " + log.fields());

        ProviderExchangeRequest request;
        request.body = body_text;
        request.model = settings.model;
        request.url = endpoints->endpoint_for(settings.api_kind);
        // A key that is absent or only white space leaves the request's key unset; otherwise it is
        // passed on untrimmed.
        if (settings.api_key && !trim_white_space(*settings.api_key).empty())
            request.api_key = settings.api_key;
        request.session_id = std::string(session_id);
        request.message_id = std::string(message_id);
        request.api_kind = settings.api_kind;
        request.cancel = cancel;
        auto response = send_provider_probe_request(request, options);
        if (!response) return std::move(response).error();

        if (response->status >= 200 && response->status <= 299) {
            return judge_success(response->reply, log);
        }
        if (probe_response_rejects_tools(response->status, response->body)) {
            // Redacts before shortening, since a cut through the middle of a key could leave a
            // fragment that no longer matches it.
            const std::string shown = redact_provider_secrets(response->body, settings.api_key);
            write_debug_log("WARN", "Workspace tool transport probe rejected tools " + log.fields() +
                                        " status=" + std::to_string(response->status) + " response=" +
                                        std::string(text::first_scalars(shown, kRejectionLogChars)));
            return ToolTransportCapability::Unsupported;
        }
        // Reached by statuses outside 2xx that do not reject the tools, such as 401, 429 or 500.
        // Returning an error instead of a verdict keeps a passing condition from being remembered.
        return make_error(with_debug_log_hint(
            provider::format_provider_http_error(response->status, response->body, settings.api_key)));
    }();

    if (!verdict) {
        write_debug_log(
            "ERROR", "Workspace tool transport probe failed " + log.fields() + " error=" + verdict.message());
        return verdict;
    }
    // A failed write costs only the memory of the verdict: the caller still receives it, and the
    // next call finds no entry and probes again.
    if (auto recorded = record_tool_transport_capability(target, *verdict); !recorded) {
        write_debug_log("WARN", "Unable to cache workspace tool transport capability " + log.fields() +
                                    " error=" + recorded.message());
    }
    return verdict;
}

}  // namespace brackwen::provider
