/*
 * Gives each dialect its fixed log spelling; the chat case leaves the switch to share the final
 * return with unlisted values.
 */
#include "agent/provider/provider_types.h"

namespace brackwen::provider {

std::string_view provider_api_kind_label(ProviderApiKind kind) {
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

}  // namespace brackwen::provider
