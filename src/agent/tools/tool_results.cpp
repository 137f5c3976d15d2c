#include "agent/tools/tool_results.h"

#include "agent/tools/tool_validation.h"

namespace brackwen::tools {

using nlohmann::json;

json external_file_approval_value(const protocol::AiExternalFileAccessRequest& request) {
    json value = json::object();
    value["path"] = request.path;
    value["operation"] = request.operation;
    value["reason"] = request.reason;
    if (request.scope) value["scope"] = *request.scope;
    if (request.approval_key) value["approvalKey"] = *request.approval_key;
    if (request.paths) value["paths"] = *request.paths;
    return value;
}

json workspace_tool_result_json(const WorkspaceToolCallResult& record) {
    json value = json::object();
    value["id"] = record.id;
    value["name"] = record.name;
    value["ok"] = record.ok;
    value["result"] = record.result;
    if (record.ok) return value;
    const auto error = record.result.is_object() ? record.result.find("error") : record.result.end();
    value["error"] = error != record.result.end() && error->is_string()
                         ? error->get<std::string>()
                         : std::string("Workspace tool failed");
    value["externalFileRequest"] = record.externalFileRequest
                                       ? external_file_approval_value(*record.externalFileRequest)
                                       : json(nullptr);
    if (auto correction = validate_workspace_tool_call(record)) value["correction"] = std::move(*correction);
    return value;
}

}  // namespace brackwen::tools
