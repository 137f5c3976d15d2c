/*
 * Gives an access request the JSON form that a failed tool call's record carries.
 */
#include "agent/tools/tool_results.h"

namespace brackwen::tools {

using nlohmann::json;

json external_file_approval_value(const protocol::AiExternalFileAccessRequest& request) {
    json value = json::object();
    value["path"] = request.path;
    value["operation"] = request.operation;
    value["reason"] = request.reason;
    // An absent optional leaves its key out instead of writing null.
    if (request.scope) value["scope"] = *request.scope;
    if (request.approval_key) value["approvalKey"] = *request.approval_key;
    if (request.paths) value["paths"] = *request.paths;
    return value;
}

}  // namespace brackwen::tools
