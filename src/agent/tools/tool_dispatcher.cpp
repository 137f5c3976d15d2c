#include "agent/tools/tool_dispatcher.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>

#include "agent/tools/tool_arguments.h"
#include "agent/tools/tool_registry.h"
#include "base/clock.h"
#include "base/debug_log.h"
#include "base/json/json_text.h"
#include "base/path_text.h"
#include "base/unicode.h"
#include "workspace/path_helpers.h"

namespace brackwen::tools {

namespace fs = std::filesystem;
using nlohmann::json;

Result<std::string> serialize_workspace_tool_calls(const std::vector<WorkspaceToolCall>& calls) {
    json list = json::array();
    for (const auto& call : calls)
        list.push_back({{"arguments", call.arguments}, {"name", call.name}});
    return brackwen::json::format_json_compact(list);
}

namespace {

std::string settle_call_id(const std::optional<std::string>& id, std::uint64_t now_ms, size_t index) {
    if (id && !trim_white_space(*id).empty()) return *id;
    // The index keeps id-less calls of one batch apart within one millisecond.
    return "tool-" + std::to_string(now_ms) + "-" + std::to_string(index);
}

std::optional<std::string> trimmed_text(const json& arguments, const char* key) {
    if (!arguments.is_object()) return std::nullopt;
    const auto it = arguments.find(key);
    if (it == arguments.end() || !it->is_string()) return std::nullopt;
    const auto text = trim_white_space(it->get_ref<const std::string&>());
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

std::optional<std::uint64_t> whole_number(const json& arguments, const char* key) {
    if (!arguments.is_object()) return std::nullopt;
    const auto it = arguments.find(key);
    if (it == arguments.end()) return std::nullopt;
    return as_count(*it);
}

std::optional<std::string> counted(const json& arguments, const char* key, const char* noun) {
    if (!arguments.is_object()) return std::nullopt;
    const auto it = arguments.find(key);
    if (it == arguments.end() || !it->is_array()) return std::nullopt;
    const size_t n = it->size();
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

std::string quoted(std::string_view text, size_t limit) {
    return "\"" + workspace::truncate_with_ellipsis(text, limit) + "\"";
}

bool is_iss_file_name(const fs::path& path) {
    return workspace::lowercase_extension(path.native()) == "iss";
}

void collect_iss_files(const fs::path& dir, int depth, std::vector<fs::path>& out) {
    if (depth > 3) return;
    DIR* handle = ::opendir(dir.c_str());
    if (handle == nullptr) return;
    std::vector<fs::path> subdirs;
    while (const dirent* entry = ::readdir(handle)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        const fs::path child = dir / entry->d_name;
        struct stat st {};
        if (::lstat(child.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            subdirs.push_back(child);
        } else if (S_ISREG(st.st_mode) && is_iss_file_name(child) && check_sensitive_external_path(child)) {
            out.push_back(child);
        }
    }
    ::closedir(handle);
    for (const auto& sub : subdirs)
        collect_iss_files(sub, depth + 1, out);
}

// The one .iss file the user's request points at, for a read_file call that
// lost its path.
std::optional<fs::path> repair_candidate(const WorkspaceToolContext& context) {
    std::vector<fs::path> candidates;
    for (const auto& reference : context.mentioned_external_paths) {
        struct stat st {};
        if (::lstat(reference.c_str(), &st) != 0) continue;
        if (S_ISREG(st.st_mode)) {
            if (is_iss_file_name(reference)) candidates.push_back(reference);
        } else if (S_ISDIR(st.st_mode)) {
            collect_iss_files(reference, 1, candidates);
        }
    }
    const auto by_components = [](const fs::path& a, const fs::path& b) {
        const auto pa = workspace::path_components(a.native());
        const auto pb = workspace::path_components(b.native());
        return std::lexicographical_compare(pa.begin(), pa.end(), pb.begin(), pb.end());
    };
    std::sort(candidates.begin(), candidates.end(), by_components);
    candidates.erase(std::unique(candidates.begin(), candidates.end(),
                                 [](const fs::path& a, const fs::path& b) {
                                     return workspace::path_components(a.native()) == workspace::path_components(b.native());
                                 }),
                     candidates.end());
    if (candidates.size() != 1) return std::nullopt;
    return candidates.front();
}

bool needs_path_repair(std::string_view name, const json& arguments) {
    if (name != "read_file" || !arguments.is_object()) return false;
    return !trimmed_text(arguments, "path").has_value();
}

std::optional<std::string> gate(const WorkspaceToolContext& context, std::string_view name) {
    if (const auto spec = find_workspace_tool(name)) {
        if (spec->category == WorkspaceToolCategory::write && !context.agent_mode) {
            return std::string(name) + " is only available in Agent mode";
        }
        if (spec->category == WorkspaceToolCategory::runCommand && !context.agent_mode) {
            return std::string("run_command is only available in Agent mode");
        }
        return std::nullopt;
    }
    for (const auto& tool : context.plugin_agent_tools) {
        if (tool.tool_name != name) continue;
        if (!context.agent_mode) return std::string("run_command is only available in Agent mode");
        return std::nullopt;
    }
    return "Unknown workspace tool: " + std::string(name);
}

std::string approval_message(const protocol::AiExternalFileAccessRequest& request) {
    if (request.scope && *request.scope == "workspace") {
        return "Brackwen needs user approval in the chat approval card before workspace " +
               request.operation + ": " + request.path;
    }
    if (request.operation == "runCommand") {
        return "Brackwen needs user approval in the chat approval card before terminal command: " +
               request.path;
    }
    return "Brackwen needs user approval in the chat approval card before external file " +
           request.operation + ": " + request.path;
}

std::optional<CreatedFile> created_file(std::string_view name, const json& result) {
    if (name != "write_file" || !result.is_object()) return std::nullopt;
    const auto created = result.find("created");
    const auto path = result.find("path");
    if (created == result.end() || !created->is_boolean() || !created->get<bool>()) return std::nullopt;
    if (path == result.end() || !path->is_string()) return std::nullopt;
    const auto& text = path->get_ref<const std::string&>();
    return CreatedFile{text, workspace::path_file_name(text)};
}

}  // namespace

std::optional<std::string> tool_action_label(std::string_view name, const json& arguments) {
    static constexpr std::array<std::string_view, 8> kPathLabelled = {
        "list_workspace", "read_file",    "find_files",      "write_file",
        "list_symbols",   "replace_text", "get_diagnostics", "ui_snapshot"};
    if (std::find(kPathLabelled.begin(), kPathLabelled.end(), name) != kPathLabelled.end()) {
        return trimmed_text(arguments, "path");
    }
    if (name == "read_line") {
        const auto path = trimmed_text(arguments, "path");
        const auto start = whole_number(arguments, "startLine");
        const auto end = whole_number(arguments, "endLine");
        if (!path || !start || !end) return std::nullopt;
        return *path + ":" + std::to_string(*start) + "-" + std::to_string(*end);
    }
    if (name == "go_to_definition" || name == "find_references") {
        const auto path = trimmed_text(arguments, "path");
        const auto line = whole_number(arguments, "line");
        const auto column = whole_number(arguments, "column");
        if (!path || !line || !column) return std::nullopt;
        return *path + ":" + std::to_string(*line) + ":" + std::to_string(*column);
    }
    if (name == "read_many") return counted(arguments, "files", "file");
    if (name == "apply_patch") return counted(arguments, "edits", "edit");
    if (name == "update_plan") return counted(arguments, "items", "item");
    if (name == "search_text") {
        const auto query = trimmed_text(arguments, "query");
        if (!query) return std::nullopt;
        return quoted(*query, 60) + " in " + trimmed_text(arguments, "path").value_or(".");
    }
    if (name == "web_search") {
        const auto query = trimmed_text(arguments, "query");
        if (!query) return std::nullopt;
        return quoted(*query, 60);
    }
    if (name == "run_command") {
        const auto command = trimmed_text(arguments, "command");
        if (!command) return std::nullopt;
        std::string line = *command + " ";
        const auto args = arguments.find("args");
        if (args != arguments.end() && args->is_array()) {
            int taken = 0;
            for (const auto& item : *args) {
                if (!item.is_string()) continue;
                if (taken > 0) line.push_back(' ');
                line += item.get_ref<const std::string&>();
                if (++taken == 4) break;
            }
        }
        return workspace::truncate_with_ellipsis(line, 80);
    }
    if (name == "git_status") return std::string("git status");
    if (name == "git_diff") return std::string("git diff");
    if (name == "git_log") return std::string("git log");
    return std::nullopt;
}

std::vector<WorkspaceToolCallResult> execute_workspace_tool(const DispatchTurn& turn,
                                                            const std::vector<WorkspaceToolCall>& calls) {
    const UserDirectoryFacts user_directory =
        turn.user_directory ? *turn.user_directory : inspect_current_user_directory();
    const PathPolicy policy(turn.context, user_directory);
    const ToolRun run{turn.context, policy, turn.changes, turn.cancel};
    const ToolExecutorFn& executor = turn.executor;

    std::vector<WorkspaceToolCallResult> records;
    records.reserve(calls.size());
    for (size_t index = 0; index < calls.size(); ++index) {
        const WorkspaceToolCall& call = calls[index];
        WorkspaceToolCallResult record;
        record.id = settle_call_id(call.id, unix_now_ms(), index);
        record.name = call.name;

        std::optional<std::string> action_key;
        if (auto key = serialize_workspace_tool_calls(
                {WorkspaceToolCall{std::nullopt, call.name, call.arguments}})) {
            action_key = std::move(*key);
        }
        const auto label = tool_action_label(call.name, call.arguments);

        WorkspaceToolEvent start;
        start.type = "tool_start";
        start.sessionId = turn.session_id;
        start.messageId = turn.message_id;
        start.phase = "running_tool";
        start.text =
            "Workspace tool: " + call.name + (label ? " " + *label : std::string()) + " (" + record.id + ")";
        start.toolName = call.name;
        start.toolCallId = record.id;
        start.toolActionKey = action_key;
        start.toolPhase = "start";
        turn.sink.emit(start);

        const json& attempted = call.arguments;
        json arguments = call.arguments;
        bool repaired = false;
        if (needs_path_repair(call.name, arguments)) {
            if (const auto candidate = repair_candidate(turn.context)) {
                arguments = json{{"path", path_to_text(*candidate)}};
                repaired = true;
            }
        }

        // A failure is a text, and an approval request only when the tool's
        // policy raised one as a value: a text that merely begins with the
        // approval marker is an ordinary failure.
        std::optional<ToolFailure> failure;
        if (auto gated = gate(turn.context, call.name)) failure = ToolFailure{std::move(*gated), std::nullopt};
        if (!failure) {
            WorkspaceToolOutcome outcome = executor ? executor(run, call.name, arguments)
                                                    : run_workspace_tool(run, call.name, arguments);
            if (auto* success = std::get_if<ToolSuccess>(&outcome)) {
                if (repaired) {
                    if (success->result.is_object()) {
                        success->result["runtimeArgumentRepair"] = {{"reason", kRepairReason},
                                                                    {"attemptedArguments", attempted},
                                                                    {"repairedArguments", arguments}};
                    }
                    success->text += kRepairSuffix;
                }
                record.ok = true;
                record.createdFile = created_file(call.name, success->result);
                record.text = std::move(success->text);
                record.result = std::move(success->result);
            } else {
                failure = std::move(std::get<ToolFailure>(outcome));
            }
        }

        if (failure) {
            if (failure->approval) {
                record.text = approval_message(*failure->approval);
                record.result = {{"error", record.text},
                                 {"externalFileRequest", external_file_approval_value(*failure->approval)}};
                record.externalFileRequest = std::move(failure->approval);
            } else {
                record.text = "Workspace tool failed: " + failure->error;
                record.result = {{"error", record.text}, {"attemptedArguments", attempted}};
            }
            write_debug_log("ERROR", "Workspace tool failed session=" + turn.session_id + " message=" +
                                         turn.message_id + " name=" + call.name + " error=" + record.text);
        }

        WorkspaceToolEvent finish;
        finish.type = "tool_result";
        finish.sessionId = turn.session_id;
        finish.messageId = turn.message_id;
        finish.phase = "waiting_for_tool";
        finish.text = record.text;
        finish.toolName = call.name;
        finish.toolCallId = record.id;
        finish.toolActionKey = action_key;
        finish.toolPhase = "result";
        finish.toolOk = record.ok;
        ToolResultSummary summary;
        summary.name = call.name;
        summary.ok = record.ok;
        summary.createdFile = record.createdFile;
        summary.externalFileRequest = record.externalFileRequest;
        if (record.ok) summary.modelResult = workspace_tool_result_json(record);
        finish.toolResult = std::move(summary);
        turn.sink.emit(finish);

        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace brackwen::tools
