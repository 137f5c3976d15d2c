/*
 * Runs a batch of tool calls in order and turns each into one record and a pair of stream events.
 * Each call gets an id and an action key, a start event, a possible repair of its arguments, a
 * check against the turn's mode, the run itself and a result event. A refused or failed call
 * becomes a record like the others, so the calls after it still run. One path policy and one
 * ToolRun serve the whole batch, so file changes gather in the same log, which is noted once after
 * the loop.
 */
#include "agent/tools/tool_dispatcher.h"
#include "agent/tools/tool_validation.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "agent/edits/agent_write_ledger.h"
#include "agent/events/events.h"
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

// The ids stay out so that the same call made again under a new id gives the same text.
Result<std::string> serialize_workspace_tool_calls(const std::vector<protocol::WorkspaceToolCall>& calls) {
    json list = json::array();
    for (const auto& call : calls)
        list.push_back({{"arguments", call.arguments}, {"name", call.name}});
    return brackwen::json::format_json_compact(list);
}

// The explicit inner json makes the two pairs one object, so the key reads like the text of a
// batch holding just this call. Without it the array would hold the two pairs as separate
// elements.
std::optional<std::string> workspace_tool_action_key(const protocol::WorkspaceToolCall& call) {
    return brackwen::json::format_json_compact(
        json::array({json{{"arguments", call.arguments}, {"name", call.name}}}));
}

std::vector<std::optional<std::string>> workspace_tool_action_keys(
    const std::vector<protocol::WorkspaceToolCall>& calls) {
    // A key that could not be written keeps its place as an empty entry, because the dispatcher
    // matches keys to calls by index.
    std::vector<std::optional<std::string>> keys;
    keys.reserve(calls.size());
    for (const auto& call : calls)
        keys.push_back(workspace_tool_action_key(call));
    return keys;
}

namespace {

std::string settle_call_id(const std::optional<std::string>& id, std::uint64_t now_ms, size_t index) {
    // An id of blanks counts as missing, but a usable one is returned untrimmed. Without an id,
    // index 2 at 1700 ms gives "tool-1700-2".
    if (id && !trim_white_space(*id).empty()) return *id;
    // The index keeps id-less calls of one batch apart within one millisecond.
    return "tool-" + std::to_string(now_ms) + "-" + std::to_string(index);
}

bool is_iss_file_name(const fs::path& path) {
    return workspace::lowercase_extension(path.native()) == "iss";
}

// The caller starts at depth 1, so the named folder and two levels below it are searched:
// dir/a/b/x.iss is found, dir/a/b/c/x.iss is not. A folder that cannot be opened adds nothing.
void collect_iss_files(const fs::path& dir, int depth, std::vector<fs::path>& out) {
    if (depth > 3) return;
    DIR* handle = ::opendir(dir.c_str());
    if (handle == nullptr) return;
    std::vector<fs::path> subdirs;
    while (const dirent* entry = ::readdir(handle)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        const fs::path child = dir / entry->d_name;
        // lstat does not follow links, so a symbolic link is neither a directory nor a regular
        // file here and is passed over. This also keeps the walk out of link cycles.
        struct stat st {};
        if (::lstat(child.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            subdirs.push_back(child);
        } else if (S_ISREG(st.st_mode) && is_iss_file_name(child) && check_sensitive_external_path(child)) {
            out.push_back(child);
        }
    }
    ::closedir(handle);
    // The subfolders wait until the handle is closed, so the recursion holds one open directory at
    // a time.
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
    // Sorting and removal of duplicates both compare path components, so equal paths end up side
    // by side, which std::unique needs.
    const auto by_components = [](const fs::path& a, const fs::path& b) {
        const auto pa = workspace::path_components(a.native());
        const auto pb = workspace::path_components(b.native());
        return std::lexicographical_compare(pa.begin(), pa.end(), pb.begin(), pb.end());
    };
    std::sort(candidates.begin(), candidates.end(), by_components);
    // A file can be found twice, for example when the request names both a folder and a file in
    // it. It must count once, or the single candidate would look like two.
    candidates.erase(std::unique(candidates.begin(), candidates.end(),
                                 [](const fs::path& a, const fs::path& b) {
                                     return workspace::path_components(a.native()) ==
                                            workspace::path_components(b.native());
                                 }),
                     candidates.end());
    // With no file or several there is no telling which was meant, so the call keeps its own
    // arguments.
    if (candidates.size() != 1) return std::nullopt;
    return candidates.front();
}

// A path of another type, such as a number, counts as missing, as does a blank one. Arguments that
// are not an object are left for the tool to refuse.
bool needs_path_repair(std::string_view name, const json& arguments) {
    if (name != "read_file" || !arguments.is_object()) return false;
    const auto path = arguments.find("path");
    return path == arguments.end() || !path->is_string() ||
           trim_white_space(path->get_ref<const std::string&>()).empty();
}

// Nothing returned means the call may run. Built-in names are tried before plugin names, in the
// same order as run_workspace_tool, so both settle on the same tool when a name occurs twice.
std::optional<Error> gate(const WorkspaceToolContext& context, std::string_view name) {
    if (const auto* spec = find_workspace_tool(name)) {
        if (category_allowed(spec->category, context.agent_mode)) return std::nullopt;
        if (spec->category == WorkspaceToolCategory::write)
            return make_error(std::string(name) + " is only available in Agent mode");
        return make_error("run_command is only available in Agent mode");
    }
    for (const auto& tool : context.plugin_agent_tools) {
        if (tool.tool_name != name) continue;
        // Plugin tools run commands, so outside Agent mode they get the
        // run_command refusal word for word, not a text of their own.
        if (!category_allowed(WorkspaceToolCategory::runCommand, context.agent_mode)) {
            return make_error("run_command is only available in Agent mode");
        }
        return std::nullopt;
    }
    return make_error(ErrorKind::not_found, "Unknown workspace tool: " + std::string(name));
}

// The workspace scope is tested first and so decides the wording whatever the operation is. For
// runCommand the request's path field supplies the text shown as the command.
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

// Only a write_file result with "created" true and a text path yields a file, so overwriting an
// existing one, reported as false, yields nothing.
std::optional<protocol::AiCreatedFile> created_file(std::string_view name, const json& result) {
    if (name != "write_file" || !result.is_object()) return std::nullopt;
    const auto created = result.find("created");
    const auto path = result.find("path");
    if (created == result.end() || !created->is_boolean() || !created->get<bool>()) return std::nullopt;
    if (path == result.end() || !path->is_string()) return std::nullopt;
    const auto& text = path->get_ref<const std::string&>();
    return protocol::AiCreatedFile{text, workspace::path_file_name(text)};
}

}  // namespace

std::optional<std::string> tool_action_label(std::string_view name, const json& arguments) {
    // Plugin tools are not in the table and so have no label, and neither has an entry that leaves
    // the label out, such as list_plugins.
    const auto* spec = find_workspace_tool(name);
    if (!spec || !spec->label) return std::nullopt;
    return spec->label(arguments);
}

std::vector<WorkspaceToolCallResult> execute_workspace_tool(
    const DispatchTurn& turn, const std::vector<protocol::WorkspaceToolCall>& calls,
    std::span<const std::optional<std::string>> action_keys) {
    const UserDirectoryFacts user_directory =
        turn.user_directory ? *turn.user_directory : inspect_current_user_directory();
    // The ToolRun below refers to this policy instead of owning it, so the policy must outlive the
    // loop.
    const PathPolicy policy(turn.context, user_directory);
    const ToolRun run{turn.context, policy, turn.changes, turn.cancel};
    const ToolExecutorFn& executor = turn.executor;

    std::vector<WorkspaceToolCallResult> records;
    records.reserve(calls.size());
    for (size_t index = 0; index < calls.size(); ++index) {
        const protocol::WorkspaceToolCall& call = calls[index];
        WorkspaceToolCallResult record;
        record.id = settle_call_id(call.id, unix_now_ms(), index);
        record.name = call.name;

        // The caller's keys count only when there is one per call. Two keys for three calls are
        // ignored and all three are computed here.
        std::optional<std::string> action_key =
            action_keys.size() == calls.size() ? action_keys[index] : workspace_tool_action_key(call);
        const auto label = tool_action_label(call.name, call.arguments);

        // Sent before the mode check, so a refused call also has a start event to match its result
        // event, with the same id and key.
        turn.sink.emit(events::tool_result_event(
            "tool_start", turn.session_id, turn.message_id,
            "Workspace tool: " + call.name + (label ? " " + *label : std::string()) + " (" + record.id + ")",
            std::nullopt, call.name, record.id, action_key, "start", std::nullopt));

        // The arguments as the model sent them stay at hand for the label, the repair note and the
        // failure record, while the copy below may be replaced.
        const json& attempted = call.arguments;
        json arguments = call.arguments;
        bool repaired = false;
        if (needs_path_repair(call.name, arguments)) {
            if (const auto candidate = repair_candidate(turn.context)) {
                // The whole object is replaced, so other arguments such as maxChars are dropped
                // along with the bad path.
                arguments = json{{"path", path_to_text(*candidate)}};
                repaired = true;
            }
        }

        // A failure is a text, and an approval request only when the tool's
        // policy raised one as a value: a text that merely begins with the
        // approval marker is an ordinary failure.
        std::optional<ToolFailure> failure;
        // tool_failure returns the failure alternative in every case, so this std::get cannot
        // throw.
        if (auto gated = gate(turn.context, call.name))
            failure = std::get<ToolFailure>(tool_failure(std::move(*gated)));
        if (!failure) {
            WorkspaceToolOutcome outcome = executor ? executor(run, call.name, arguments)
                                                    : run_workspace_tool(run, call.name, arguments);
            if (auto* success = std::get_if<ToolSuccess>(&outcome)) {
                if (repaired) {
                    // Only an object can take the extra member. A result of another type keeps its
                    // shape, and the text suffix alone tells of the repair.
                    if (success->result.is_object()) {
                        success->result["runtimeArgumentRepair"] = {{"reason", kRepairReason},
                                                                    {"attemptedArguments", attempted},
                                                                    {"repairedArguments", arguments}};
                    }
                    success->text += kRepairSuffix;
                }
                record.ok = true;
                // Must read the result before it is moved into the record two lines below.
                record.createdFile = created_file(call.name, success->result);
                record.text = std::move(success->text);
                record.result = std::move(success->result);
            } else {
                failure = std::move(std::get<ToolFailure>(outcome));
            }
        }

        if (failure) {
            if (failure->approval) {
                // The message and the JSON value are built from the request first, as the move
                // below empties it.
                record.text = approval_message(*failure->approval);
                record.result = {{"error", record.text},
                                 {"externalFileRequest", external_file_approval_value(*failure->approval)}};
                record.externalFileRequest = std::move(failure->approval);
            } else {
                record.text = "Workspace tool failed: " + failure->error;
                record.failure_kind = failure->kind;
                record.command_refusal = failure->command_refusal;
                record.result = {{"error", record.text}, {"attemptedArguments", attempted}};
            }
            // Calls waiting for approval are logged here too, since they travel as failures.
            write_debug_log("ERROR", "Workspace tool failed session=" + turn.session_id + " message=" +
                                         turn.message_id + " name=" + call.name + " error=" + record.text);
        }

        protocol::AiStreamToolResult summary;
        summary.name = call.name;
        summary.ok = record.ok;
        summary.created_file = record.createdFile;
        if (record.externalFileRequest) {
            summary.external_file_request = *record.externalFileRequest;
        }
        // A failed call sends its text but no model result.
        if (record.ok) summary.model_result = workspace_tool_result_json(record);
        // The event takes copies from the record, so it must go out before the record is moved
        // into the list.
        turn.sink.emit(events::tool_result_event("tool_result", turn.session_id, turn.message_id, record.text,
                                                 std::move(summary), call.name, record.id,
                                                 std::move(action_key), "result", record.ok));

        records.push_back(std::move(record));
    }
    // What the turn changed may be restored from the page later.
    edits::note_turn_changes(turn.session_id, turn.context.workspace_root, turn.changes);
    return records;
}

}  // namespace brackwen::tools
