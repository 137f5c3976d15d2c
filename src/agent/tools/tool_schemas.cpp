/*
 * Assembles the JSON Schema objects that tell the model which arguments a tool takes. The small
 * builders each return a new value that can be put into properties, required lists and
 * alternatives. native_tool_schema finds the registry row, calls its arguments function and wraps
 * the parts in a closed object, while delegate_subagents_schema is built here without the
 * registry.
 */
#include "agent/tools/tool_schemas.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "agent/tools/tool_registry.h"
#include "base/invariant.h"

namespace brackwen::tools {

using protocol::Json;

Json string_property(std::optional<std::string_view> description) {
    Json property = {{"type", "string"}};
    // Without a description the key is absent, not an empty string.
    if (description) property["description"] = std::string(*description);
    return property;
}

Json boolean_property() {
    return {{"type", "boolean"}};
}

// Bounds are JSON integers, so that they serialise without a fraction.
Json integer_property(std::int64_t minimum, std::optional<std::int64_t> maximum) {
    Json property = {{"type", "integer"}, {"minimum", minimum}};
    if (maximum) property["maximum"] = *maximum;
    return property;
}

Json enum_property(std::initializer_list<const char*> values) {
    Json list = Json::array();
    for (const char* value : values)
        list.push_back(value);
    return {{"type", "string"}, {"enum", std::move(list)}};
}

Json string_array_property() {
    // The double braces around type make an object; with a single pair, items would become a
    // two-element array of strings.
    return {{"type", "array"}, {"items", {{"type", "string"}}}};
}

// Starting from an empty array keeps the result an array for any count: no names give [], not
// null.
Json names(std::initializer_list<const char*> list) {
    Json array = Json::array();
    for (const char* name : list)
        array.push_back(name);
    return array;
}

// Constrains presence only, with no type or properties of its own: required_only({"url"}) gives
// {"required": ["url"]}.
Json required_only(std::initializer_list<const char*> list) {
    return {{"required", names(list)}};
}

// An array element that is an object of its own: closed, without description.
Json element_object(Json properties, std::initializer_list<const char*> required) {
    return {{"type", "object"},
            {"additionalProperties", false},
            {"properties", std::move(properties)},
            {"required", names(required)}};
}

Json native_tool_schema(std::string_view name) {
    const auto* spec = find_workspace_tool(name);
    // A row without an arguments function ends the same way as an unknown name, so the call below
    // has both pointers set.
    if (!spec || !spec->arguments) {
        invariant_violation("Missing native workspace tool schema for " + std::string(name));
    }
    // The function returns a value of its own, so the parts can be moved out below without
    // touching the registry.
    auto arguments = spec->arguments();
    Json schema = {{"type", "object"},
                   {"description", "Arguments for the Brackwen `" + std::string(name) +
                                       "` workspace tool. Do not wrap these arguments in a calls array."},
                   {"additionalProperties", false},
                   {"properties", std::move(arguments.properties)}};
    if (!arguments.required.empty()) schema["required"] = std::move(arguments.required);
    // any_of is null by default, and then no anyOf key is written.
    if (!arguments.any_of.is_null()) schema["anyOf"] = std::move(arguments.any_of);
    return schema;
}

Json delegate_subagents_schema() {
    auto described = [](const char* text) { return string_property(text); };
    // Only prompt is required, so a task of {"prompt": "..."} fits; keys other than these four do
    // not.
    Json task = element_object(
        {{"id", described("Optional stable ASCII id for this task.")},
         {"name", described("Short user-visible task title.")},
         {"role", described("Optional specialist role for the subagent.")},
         {"prompt",
          described("Self-contained delegated prompt. Include the exact files, questions, constraints, "
                    "and expected result.")}},
        {"prompt"});
    return {{"type", "object"},
            {"additionalProperties", false},
            {"properties",
             {{"tasks", {{"type", "array"}, {"minItems", 1}, {"maxItems", 4}, {"items", std::move(task)}}}}},
            {"required", names({"tasks"})}};
}

}  // namespace brackwen::tools
