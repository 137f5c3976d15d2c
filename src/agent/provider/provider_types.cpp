#include "agent/provider/provider_types.h"

namespace brackwen::provider {

std::string_view provider_api_kind_name(ProviderApiKind kind) {
    switch (kind) {
        case ProviderApiKind::OpenAiResponses:
            return "OpenAiResponses";
        case ProviderApiKind::AnthropicMessages:
            return "AnthropicMessages";
        case ProviderApiKind::OpenAiChat:
            break;
    }
    return "OpenAiChat";
}

std::string_view provider_api_kind_json(ProviderApiKind kind) {
    switch (kind) {
        case ProviderApiKind::OpenAiResponses:
            return "openaiResponses";
        case ProviderApiKind::AnthropicMessages:
            return "anthropicMessages";
        case ProviderApiKind::OpenAiChat:
            break;
    }
    return "openaiChat";
}

}  // namespace brackwen::provider
