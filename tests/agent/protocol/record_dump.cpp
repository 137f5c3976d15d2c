/*
 * Turns protocol records into Json through overloads that share the name dump, so the compiler
 * picks the conversion by the argument's type. Plain records go through the generic record_to_json
 * writer, while history entries have a converter of their own and the two enums are given by name.
 * No state is kept between calls.
 */
#include "record_dump.h"

#include "agent/protocol/record_tables.h"

namespace brackwen::protocol::testing {

// Takes a bare type name and defines one overload for it, so a further plain record needs its own
// line in the list below, before the macro is undefined.
#define BRACKWEN_DUMP(Type)                  \
    Json dump(const Type& record) {          \
        return json::record_to_json(record); \
    }
BRACKWEN_DUMP(AiChatRequest)
BRACKWEN_DUMP(AiContextPayload)
BRACKWEN_DUMP(AiFileContext)
BRACKWEN_DUMP(AiOpenTabContext)
BRACKWEN_DUMP(AiSelectionContext)
BRACKWEN_DUMP(AiSearchResultContext)
BRACKWEN_DUMP(AiContextReference)
BRACKWEN_DUMP(AiSlashCommandSelection)
BRACKWEN_DUMP(AiRuntimeRecoveryContext)
BRACKWEN_DUMP(AiRuntimeRecoveryEvent)
BRACKWEN_DUMP(AiImageAttachment)
BRACKWEN_DUMP(AiProviderConfig)
BRACKWEN_DUMP(AiConfiguredProviderConfig)
BRACKWEN_DUMP(AiConfiguredModelConfig)
BRACKWEN_DUMP(AiWebSearchBrokerConfig)
BRACKWEN_DUMP(AiConversationHistoryMessage)
BRACKWEN_DUMP(WorkspaceToolCall)
BRACKWEN_DUMP(NativeSubagentTaskEnvelope)
BRACKWEN_DUMP(NativeSubagentTaskRequest)
BRACKWEN_DUMP(AgentPromptDefaultsState)
BRACKWEN_DUMP(AiExternalFileAccessRequest)
BRACKWEN_DUMP(ApplyAiPatchRequest)
BRACKWEN_DUMP(AiRestoreModifiedFilesRequest)
BRACKWEN_DUMP(AiRestoreModifiedFileChange)
BRACKWEN_DUMP(WebSearchBrokerResult)
BRACKWEN_DUMP(LargeFileChunkRequest)
BRACKWEN_DUMP(ToolTransportCapabilityCacheEntry)
#undef BRACKWEN_DUMP

Json dump(const AiRuntimeHistoryEntry& entry) {
    return runtime_history_entry_to_json(entry);
}
Json dump(AiSlashCommandDomain domain) {
    return slash_command_domain_name(domain);
}
Json dump(ToolTransportCapability capability) {
    return tool_transport_capability_name(capability);
}

}  // namespace brackwen::protocol::testing
