/*
 * Validates a plan sent as JSON and returns a tidied copy of it. Items are checked in order and
 * rebuilt one by one into a new array, and the first failure ends the call with that error, so a
 * partly accepted plan is never returned. The run argument is ignored, and the result depends on
 * the arguments alone.
 */
#include "agent/tools/update_plan.h"

#include <nlohmann/json.hpp>

#include "agent/tools/tool_arguments.h"
#include "agent/tools/path_policy.h"
#include "base/unicode.h"

namespace brackwen::tools {

namespace {

using nlohmann::json;

// A required text member of an item: absent or null gives `missing`, another
// kind the shared string message.
Result<std::string> item_text(const json& item, std::string_view key, const char* missing) {
    const json* value = present_member(item, key);
    if (!value) return argument_error(missing);
    if (!value->is_string()) return argument_error(string_argument_error(key));
    return value->get<std::string>();
}

}  // namespace

WorkspaceToolOutcome update_plan_tool(const ToolRun&, const json& arguments) {
    if (!arguments.is_object()) return tool_failure(argument_error(std::string(kArgumentsMustBeObject)));
    const auto list = arguments.find("items");
    if (list == arguments.end() || !list->is_array())
        return tool_failure(argument_error("update_plan requires an items array"));
    // An empty list is an error of its own, so a plan cannot be cleared by sending no items.
    if (list->empty()) return tool_failure(argument_error("update_plan items cannot be empty"));

    json items = json::array();
    for (const auto& item : *list) {
        if (!item.is_object()) return tool_failure(argument_error("update_plan items must be JSON objects"));
        auto step = item_text(item, "step", "update_plan item requires step");
        if (!step) return tool_failure(std::move(step).error());
        // A view into `step`, valid for this round of the loop; the copy is made when the item is
        // stored.
        const std::string_view trimmed = trim_white_space(*step);
        if (trimmed.empty()) return tool_failure(argument_error("update_plan item requires step"));
        auto status = item_text(item, "status", "update_plan item requires status");
        if (!status) return tool_failure(std::move(status).error());
        // Lower-cased but never trimmed: " pending" is not a status.
        std::string lowered = ascii_lower(*status);
        if (lowered != "pending" && lowered != "in_progress" && lowered != "completed")
            return tool_failure(argument_error("update_plan status must be pending, in_progress, or completed"));
        // Built from these two members alone, so anything else in the item is dropped.
        // "In_Progress" with step " Build " is stored as "in_progress" and "Build".
        items.push_back(json{{"status", std::move(lowered)}, {"step", std::string(trimmed)}});
    }

    // The summary is read only once every item has passed.
    auto summary = read_optional_string_argument(arguments, "summary");
    if (!summary) return tool_failure(std::move(summary).error());
    // Taken before `items` is moved into the result; a moved-from json value is null and its size
    // would be 0.
    const std::size_t count = items.size();
    // The summary key is present even without a summary, then with null.
    json result = {{"items", std::move(items)}, {"summary", *summary ? json(**summary) : json(nullptr)}};
    return ToolSuccess{std::move(result),
                       "Workspace tool result: update_plan recorded " + std::to_string(count) + " items"};
}

}  // namespace brackwen::tools
