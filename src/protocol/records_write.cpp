// Writers of the records with their own key order (the stream event, the
// command replies, the capability cache entry and the approval request), all
// derived from their field tables by the record kit's writer.

#include "base/json/record_write.h"
#include "protocol/chat_request.h"
#include "protocol/plugin_items.h"
#include "protocol/stream_tables.h"

namespace brackwen::protocol {

const char* file_change_kind_name(FileChangeKind kind) {
    return json::EnumTraits<FileChangeKind>::names[static_cast<std::size_t>(kind)].data();
}

// ---- approval request ------------------------------------------------------

void write_external_file_access_request(JsonWriter& writer, const AiExternalFileAccessRequest& request) {
    json::write_record(writer, request);
}

std::string write_external_file_access_request(const AiExternalFileAccessRequest& request) {
    return json::record_text(request);
}

// ---- stream event ----------------------------------------------------------

void write_tool_result(JsonWriter& writer, const AiStreamToolResult& result) {
    json::write_record(writer, result);
}

void write_modified_file(JsonWriter& writer, const AiModifiedFile& file) {
    json::write_record(writer, file);
}

std::string write_stream_event(const AiStreamEvent& event) {
    return json::record_text(event);
}

// The event is already written text: inserted unchanged.
std::string write_stream_payload(std::string_view stream_id, std::string_view event_text) {
    JsonWriter writer;
    writer.begin_object().field("streamId", stream_id).key("event").raw(event_text).end_object();
    return std::move(writer).text();
}

// ---- command replies -------------------------------------------------------

// The events are already written texts: inserted unchanged.
std::string write_chat_response(const AiChatResponse& response) {
    JsonWriter writer;
    writer.begin_object().field("sessionId", response.session_id).key("events").begin_array();
    for (const auto& event : response.events)
        writer.raw(event);
    writer.end_array().end_object();
    return std::move(writer).text();
}

std::string write_connection_test_result(const ConnectionTestResult& result) {
    return json::record_text(result);
}

std::string write_slash_command_list(const SlashCommandList& list) {
    return json::record_text(list);
}

std::string write_provider_model_list(const ProviderModelList& list) {
    return json::record_text(list);
}

// ---- capability cache entry ------------------------------------------------

void write_tool_transport_cache_entry(JsonWriter& writer, const ToolTransportCapabilityCacheEntry& entry) {
    json::write_record(writer, entry);
}

// ---- plugin inventory ------------------------------------------------------

Json callable_agent_tool_items(std::string_view plugin_id, const std::vector<PluginAgentTool>& tools) {
    Json items = Json::array();
    for (const auto& tool : tools) {
        if (tool.plugin_id != plugin_id) continue;
        items.push_back(Json{{"id", tool.tool_id},
                             {"name", tool.tool_name},
                             {"title", tool.title},
                             {"description", tool.description},
                             {"task", tool.task_id}});
    }
    return items;
}

}  // namespace brackwen::protocol
