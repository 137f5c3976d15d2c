/*
 * Turns recovery events, subagent tasks and subagent results into JSON for the loop's messages and
 * fingerprints. Values meant for display carry ids and fallback texts, while those meant for
 * fingerprints leave ids out and keep a fixed set of members. The two writers at the end produce
 * the text that the loop guard hashes or stores as feedback.
 */
#include "agent/loop/runtime_records.h"

#include <chrono>

#include "base/json/json_writer.h"
#include "base/unicode.h"

namespace brackwen::loop {
namespace {

Json optional_text(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

bool present_and_not_blank(const std::optional<std::string>& text) {
    return text && !trim_white_space(*text).empty();
}

// Absent and empty text both become "", unlike optional_text, which keeps them apart as null and
// "".
std::string task_text(const std::optional<std::string>& text) {
    return text.value_or(std::string());
}

}  // namespace

Json recovery_event_value(const protocol::AiRuntimeRecoveryEvent& event) {
    Json value = Json::object();
    value["actionKey"] = optional_text(event.action_key);
    value["createdAt"] = event.created_at;
    value["id"] = event.id;
    value["ok"] = event.ok ? Json(*event.ok) : Json(nullptr);
    value["summary"] = optional_text(event.text);
    value["toolCallId"] = optional_text(event.tool_call_id);
    value["toolName"] = optional_text(event.tool_name);
    value["type"] = event.type;
    return value;
}

// A blank call id or tool name falls back to the event's own id or type, so the result always has
// both members filled from the event. The summary is replaced only when absent; an empty one stays
// empty.
Json recovered_tool_result_value(const protocol::AiRuntimeRecoveryEvent& event) {
    const std::string id = present_and_not_blank(event.tool_call_id) ? *event.tool_call_id : event.id;
    const std::string name = present_and_not_blank(event.tool_name) ? *event.tool_name : event.type;
    const std::string summary = event.text.value_or("Recovered workspace tool result");
    // A recorded ok always decides. Without one, only the three listed types count as success:
    // "subagent_result" with no flag succeeds, with ok false it fails, and any other type with no
    // flag fails.
    const bool success = event.ok.value_or(false) || (!event.ok && (event.type == "subagent_result" ||
                                                                    event.type == "web_search.result" ||
                                                                    event.type == "web_search.fallback"));
    Json value = Json::object();
    value["id"] = id;
    value["name"] = name;
    if (success) {
        value["ok"] = true;
        value["result"] = Json{{"actionKey", optional_text(event.action_key)},
                               {"createdAt", event.created_at},
                               {"eventType", event.type},
                               {"recovered", true},
                               {"summary", summary}};
    } else {
        value["error"] = summary;
        value["externalFileRequest"] = nullptr;
        value["ok"] = false;
    }
    return value;
}

Json subagent_task_request_value(const protocol::NativeSubagentTaskRequest& task) {
    return Json{{"id", task_text(task.id)},
                {"name", task_text(task.name)},
                {"prompt", task.prompt},
                {"role", optional_text(task.role)}};
}

// Task order is part of the value, so the same tasks in another order give a different
// fingerprint.
Json subagent_task_value(const std::vector<protocol::NativeSubagentTaskRequest>& tasks) {
    Json values = Json::array();
    for (const auto& task : tasks) {
        values.push_back(Json{
            {"name", task_text(task.name)}, {"prompt", task.prompt}, {"role", optional_text(task.role)}});
    }
    return values;
}

// Only one of result and error is written, chosen by ok, so an error text on a successful result
// is not shown.
Json subagent_result_value(const SubagentTaskResult& result) {
    Json value = Json::object();
    value["id"] = task_text(result.task.id);
    value["name"] = task_text(result.task.name);
    value["ok"] = result.ok;
    value["role"] = optional_text(result.task.role);
    if (result.ok) {
        value["result"] = result.result;
    } else {
        value["error"] = result.error.value_or("Subagent failed");
    }
    return value;
}

// Error and result are both written whatever ok says, and a missing error stays null instead of
// getting the "Subagent failed" text. The id is left out so that equal outcomes under different
// ids compare equal.
Json subagent_result_fingerprint_value(const SubagentTaskResult& result) {
    return Json{{"error", optional_text(result.error)},
                {"name", task_text(result.task.name)},
                {"ok", result.ok},
                {"result", result.result},
                {"role", optional_text(result.task.role)}};
}

std::string sanitize_identifier(std::string_view text) {
    std::string kept;
    for (const char c : text) {
        // The limit counts kept characters, not characters read, so dropped ones do not shorten
        // the label: "read file:a/b.txt" gives "readfileab.txt".
        if (kept.size() == 48) break;
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                             c == '-' || c == '.' || c == '_';
        if (allowed) kept.push_back(c);
    }
    return kept.empty() ? std::string("unknown") : kept;
}

// compute_loop_fingerprint hashes this text, so a change in its formatting changes the
// fingerprints.
std::string compact_json(const Json& value) {
    return json::dump_json(value, -1);
}

std::string pretty_json(const Json& value) {
    return json::dump_json(value, 2);
}

}  // namespace brackwen::loop
