/*
 * Defines the dump overloads declared in the header: listed records go through the record kit's
 * generic conversion, while the history entry and the two enumerations use conversion functions of
 * their own.
 */
#include "record_dump.h"

#include "protocol/record_tables.h"

namespace brackwen::protocol::testing {

#define BRACKWEN_DUMP_DEFINE(Type)           \
    Json dump(const Type& record) {          \
        return json::record_to_json(record); \
    }
BRACKWEN_DUMPED_RECORDS(BRACKWEN_DUMP_DEFINE)
#undef BRACKWEN_DUMP_DEFINE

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
