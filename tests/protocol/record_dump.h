#pragma once

// Test helpers: a record as a dynamic value, and a reader's outcome as one
// text ("error: <message>" or the record's compact dump) for case tables.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/chat_request.h"
#include "protocol/context_payload.h"
#include "protocol/exchange.h"
#include "protocol/history.h"
#include "protocol/provider_config.h"
#include "protocol/tool_transport.h"

namespace brackwen::protocol::testing {

// Every record the tables dump through the record kit.
#define BRACKWEN_DUMPED_RECORDS(X)   \
    X(AiChatRequest)                 \
    X(AiContextPayload)              \
    X(AiFileContext)                 \
    X(AiOpenTabContext)              \
    X(AiSelectionContext)            \
    X(AiSearchResultContext)         \
    X(AiContextReference)            \
    X(AiSlashCommandSelection)       \
    X(AiRuntimeRecoveryContext)      \
    X(AiRuntimeRecoveryEvent)        \
    X(AiImageAttachment)             \
    X(AiProviderConfig)              \
    X(AiConfiguredProviderConfig)    \
    X(AiConfiguredModelConfig)       \
    X(AiWebSearchBrokerConfig)       \
    X(AiConversationHistoryMessage)  \
    X(WorkspaceToolCall)             \
    X(NativeSubagentTaskEnvelope)    \
    X(NativeSubagentTaskRequest)     \
    X(AgentPromptDefaultsState)      \
    X(AiExternalFileAccessRequest)   \
    X(ApplyAiPatchRequest)           \
    X(AiRestoreModifiedFilesRequest) \
    X(AiRestoreModifiedFileChange)   \
    X(WebSearchBrokerResult)         \
    X(LargeFileChunkRequest)         \
    X(ToolTransportCapabilityCacheEntry)

#define BRACKWEN_DUMP_DECLARE(Type) Json dump(const Type& record);
BRACKWEN_DUMPED_RECORDS(BRACKWEN_DUMP_DECLARE)
#undef BRACKWEN_DUMP_DECLARE
Json dump(const AiRuntimeHistoryEntry& entry);
Json dump(AiSlashCommandDomain domain);
Json dump(ToolTransportCapability capability);

template <class T>
Json dump(const std::vector<T>& items) {
    Json out = Json::array();
    for (const auto& item : items)
        out.push_back(dump(item));
    return out;
}

template <class T>
std::string outcome(const Result<T>& result) {
    if (!result) return "error: " + result.message();
    return dump(*result).dump();
}

// Parses test input (tests only; the program parses through its own entry point).
inline Json parse(const std::string& text) {
    return Json::parse(text);
}

// A case table row: JSON text in, expected outcome out. `expect` is either
// "error: <message>" or JSON text equal to the record's dump.
struct Case {
    std::string input;
    std::string expect;
};

// Runs every case through `reader` (a function of a parsed value).
template <class Reader>
void run_cases(Reader reader, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const std::string got = outcome(reader(parse(c.input)));
        if (c.expect.rfind("error: ", 0) == 0 || got.rfind("error: ", 0) == 0) {
            EXPECT_EQ(got, c.expect);
        } else {
            EXPECT_EQ(parse(got), parse(c.expect)) << got;
        }
    }
}

}  // namespace brackwen::protocol::testing
