/*
 * Turns the record of a finished tool call into the JSON object the model receives.
 * workspace_tool_result_json writes the common fields and, for a failure, asks
 * validate_workspace_tool_call for a correction. That choice depends on the failure kind, the
 * tool's name and its registry row, and the first rule that matches wins.
 */
#include "agent/tools/tool_validation.h"

#include "agent/tools/command_policy.h"
#include "agent/tools/tool_registry.h"

namespace brackwen::tools {

using nlohmann::json;

namespace {

// Shared by both forms of the listing example, so that they show the same call.
json list_root_arguments() {
    return {{"path", "."}, {"recursive", false}, {"maxEntries", 120}};
}

// Python expands the tilde and prints the absolute home path, which a following file call can use,
// since the file tools do not expand it themselves.
json resolve_home_arguments() {
    return {{"command", "python3"},
            {"args", json::array({"-c", "import os; print(os.path.expanduser('~'))"})},
            {"cwd", "."},
            {"timeoutSeconds", 30}};
}

}  // namespace

json provider_native_example_tool_call() {
    return {{"name", "read_file"}, {"arguments", {{"path", "src/main.ts"}}}};
}

json example_tool_request() {
    return {{"calls",
             json::array(
                 {{{"id", "read-main"}, {"name", "read_file"}, {"arguments", {{"path", "src/main.ts"}}}}})}};
}

// Two ways out, each shown as a direct call and inside a calls array: list the root to find a
// relative path, or run a command to learn an absolute one.
json path_resolution_correction() {
    return {
        {"kind", "path_resolution"},
        {"instruction", kPathResolutionInstruction},
        {"providerNativeExampleToolCall", {{"name", "list_workspace"}, {"arguments", list_root_arguments()}}},
        {"exampleToolRequest",
         {{"calls",
           json::array(
               {{{"id", "list-root"}, {"name", "list_workspace"}, {"arguments", list_root_arguments()}}})}}},
        {"providerNativeResolveEnvironmentExampleToolCall",
         {{"name", "run_command"}, {"arguments", resolve_home_arguments()}}},
        {"resolveEnvironmentExampleToolRequest",
         {{"calls", json::array({{{"id", "resolve-home"},
                                  {"name", "run_command"},
                                  {"arguments", resolve_home_arguments()}}})}}},
    };
}

json unknown_workspace_tool_correction() {
    json names = json::array();
    // Read from the registry, so a tool added to the table appears here too, in table order.
    for (const auto& spec : kWorkspaceTools)
        names.push_back(spec.name);
    return {{"kind", "unknown_workspace_tool"},
            {"instruction", kUnknownToolInstruction},
            {"knownTools", std::move(names)},
            {"providerNativeExampleToolCall", provider_native_example_tool_call()},
            {"exampleToolRequest", example_tool_request()}};
}

json workspace_tool_schema_correction() {
    return {{"kind", "workspace_tool_schema"},
            {"instruction", kSchemaInstruction},
            {"providerNativeExampleToolCall", provider_native_example_tool_call()},
            {"exampleToolRequest", example_tool_request()}};
}

std::optional<json> validate_workspace_tool_call(const WorkspaceToolCallResult& record) {
    // An approval request leaves here before the run_command rule, so it never carries a
    // correction.
    if (record.ok || record.externalFileRequest) return std::nullopt;
    const auto* spec = find_workspace_tool(record.name);
    // Both tests are needed: a registered tool can fail with not_found too, and must not be
    // reported as unknown.
    if (record.failure_kind == ErrorKind::not_found && spec == nullptr)
        return unknown_workspace_tool_correction();
    // Decided by name before the kinds below, so a run_command failure of kind invalid_argument
    // also goes to the command correction, not the schema one.
    if (record.name == "run_command") return command_allowlist_correction(record.command_refusal);
    if (record.failure_kind == ErrorKind::invalid_path) {
        if (spec && spec->path_argument) return path_resolution_correction();
        return std::nullopt;
    }
    if (record.failure_kind == ErrorKind::invalid_argument) return workspace_tool_schema_correction();
    return std::nullopt;
}

json workspace_tool_result_json(const WorkspaceToolCallResult& record) {
    json value = json::object();
    value["id"] = record.id;
    value["name"] = record.name;
    value["ok"] = record.ok;
    value["result"] = record.result;
    if (record.ok) return value;
    // find is called only on an object; for other results the end iterator stands for "no error
    // key".
    const auto error = record.result.is_object() ? record.result.find("error") : record.result.end();
    // The message comes from the result's error string, not from record.text; a missing or
    // non-string error gives the general text.
    value["error"] = error != record.result.end() && error->is_string()
                         ? error->get<std::string>()
                         : std::string("Workspace tool failed");
    // Written as null when there is no request, whereas correction is left out when there is none.
    value["externalFileRequest"] = record.externalFileRequest
                                       ? external_file_approval_value(*record.externalFileRequest)
                                       : json(nullptr);
    if (auto correction = validate_workspace_tool_call(record)) value["correction"] = std::move(*correction);
    return value;
}

}  // namespace brackwen::tools
