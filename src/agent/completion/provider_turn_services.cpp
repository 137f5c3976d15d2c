#include "agent/completion/provider_request.h"
#include "base/unicode.h"

namespace brackwen::completion {

namespace {

// The final user turn: the reply-language line, the editor context when it
// is not blank, and the request.
std::string user_turn_text(const TurnBodyInput& input) {
    std::string text = input.english
                           ? "Please answer in English unless the user explicitly asks for another language."
                           : "请使用简体中文回答用户，除非用户明确要求其他语言。";
    const std::string_view context = trim_white_space(input.editor_context);
    if (!context.empty()) {
        text += "\n\nEditor context:\n";
        text += context;
    }
    text += "\n\nUser request:\n";
    text += input.user_text;
    return text;
}

// A plain streaming body per dialect, used until the dialect request builders
// are wired in: system text, plain history and the user turn, no tools.
protocol::Json interim_body(const ProviderSettings& settings, const TurnBodyInput& input) {
    using Json = protocol::Json;
    Json messages = Json::array();
    for (const auto& message : input.history)
        messages.push_back({{"role", message.role}, {"content", message.content}});
    messages.push_back({{"role", "user"}, {"content", user_turn_text(input)}});
    Json body = {{"model", settings.model}, {"stream", true}};
    switch (settings.api_kind) {
        case ProviderApiKind::OpenAiChat:
            messages.insert(messages.begin(), Json{{"role", "system"}, {"content", input.system_prompt}});
            body["messages"] = std::move(messages);
            break;
        case ProviderApiKind::OpenAiResponses:
            body["instructions"] = input.system_prompt;
            body["input"] = std::move(messages);
            break;
        case ProviderApiKind::AnthropicMessages:
            body["system"] = input.system_prompt;
            body["max_tokens"] = settings.max_output_tokens;
            body["messages"] = std::move(messages);
            break;
    }
    return body;
}

ProviderTurnServices make_default_services() {
    ProviderTurnServices services;
    services.build_body = interim_body;
    return services;
}

}  // namespace

const ProviderTurnServices& default_provider_turn_services() {
    static const ProviderTurnServices services = make_default_services();
    return services;
}

}  // namespace brackwen::completion
