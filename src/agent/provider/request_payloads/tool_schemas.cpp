/*
 * Builds the JSON Schemas that tell the model which arguments each tool takes. Small helpers make
 * the property schemas, tool_arguments picks the properties and requirements for a tool name, and
 * native_tool_schema wraps them in a closed object with a description. The subagent tool has its
 * own function, since its schema nests task objects and does not go through the name lookup.
 * Nothing is cached or shared here: each call returns a new value that the caller may move from.
 */
#include "agent/provider/request_payloads/tool_schemas.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "base/invariant.h"

namespace brackwen::provider {
namespace {

using protocol::Json;

constexpr std::string_view kWorkspacePathText =
    "Workspace-relative path. Defaults to the workspace root when omitted.";
constexpr std::string_view kInspectPathText = "Workspace-relative file path to inspect.";
constexpr std::string_view kSearchPathText =
    "Workspace-relative file or directory to search. Defaults to the workspace root.";

Json string_property(std::optional<std::string_view> description = std::nullopt) {
    Json property = {{"type", "string"}};
    // Without a description the key is left out altogether, so a plain string property is just
    // {"type": "string"}.
    if (description) property["description"] = std::string(*description);
    return property;
}

Json boolean_property() {
    return {{"type", "boolean"}};
}

// Bounds are JSON integers, so that they serialise without a fraction.
Json integer_property(std::int64_t minimum, std::optional<std::int64_t> maximum = std::nullopt) {
    // integer_property(1, 500) allows 1 to 500 inclusive; integer_property(1) has no `maximum` and
    // so no upper limit.
    Json property = {{"type", "integer"}, {"minimum", minimum}};
    if (maximum) property["maximum"] = *maximum;
    return property;
}

Json enum_property(std::initializer_list<const char*> values) {
    // Starting from an array keeps the result an array for a list of any length; a default-made
    // Json would stay null for an empty list.
    Json list = Json::array();
    for (const char* value : values)
        list.push_back(value);
    return {{"type", "string"}, {"enum", std::move(list)}};
}

Json string_array_property() {
    // The doubled braces make `items` an object with one member. With single braces the pair would
    // become the array ["type", "string"].
    return {{"type", "array"}, {"items", {{"type", "string"}}}};
}

Json names(std::initializer_list<const char*> list) {
    Json array = Json::array();
    for (const char* name : list)
        array.push_back(name);
    return array;
}

Json required_only(std::initializer_list<const char*> list) {
    // A fragment that only demands that keys be present. It serves as a branch of oneOf, anyOf or
    // not, beside the properties declared on the enclosing object.
    return {{"required", names(list)}};
}

// An array element that is an object of its own: closed, without description.
Json element_object(Json properties, std::initializer_list<const char*> required) {
    // Closed means that a key outside `properties` makes the element invalid, so each argument an
    // element may carry has to be listed there.
    return {{"type", "object"},
            {"additionalProperties", false},
            {"properties", std::move(properties)},
            {"required", names(required)}};
}

Json edit_properties() {
    // Shared by replace_text, where these are the top-level arguments, and apply_patch, where each
    // edit has them. A change here reaches both tools; replaceAll is optional in both.
    return {{"path", string_property()},
            {"oldText", string_property()},
            {"newText", string_property()},
            {"replaceAll", boolean_property()}};
}

Json read_many_entry() {
    Json entry = element_object({{"path", string_property()},
                                 {"maxChars", integer_property(1, 50000)},
                                 {"startLine", integer_property(1)},
                                 {"endLine", integer_property(1)}},
                                {"path"});
    // A whole file (optionally capped) or a line range (never capped).
    Json whole_file = required_only({"path"});
    // anyOf is needed so that either line key alone rules this form out; `not` around a single
    // list of both would reject only the two together.
    whole_file["not"] = {{"anyOf", Json::array({required_only({"startLine"}), required_only({"endLine"})})}};
    Json line_range = required_only({"path", "startLine", "endLine"});
    line_range["not"] = required_only({"maxChars"});
    // The two forms exclude each other, so a valid entry matches exactly one. {"path": "a",
    // "maxChars": 100} is a whole file. {"path": "a", "startLine": 3} matches neither, as the
    // first form forbids startLine and the second also needs endLine. Adding maxChars to a
    // complete line range fails both as well.
    entry["oneOf"] = Json::array({std::move(whole_file), std::move(line_range)});
    return entry;
}

Json navigation_properties() {
    // Shared by go_to_definition and find_references. Lines and columns count from 1, so 0 is
    // outside the schema.
    return {{"path", string_property()},
            {"line", integer_property(1)},
            {"column", integer_property(1)},
            {"languageId", string_property()},
            {"maxResults", integer_property(1, 1000)}};
}

struct ToolArguments {
    // The defaults describe a tool without arguments: an empty object of properties and nothing
    // required.
    Json properties = Json::object();
    Json required = Json::array();
    Json any_of;  // null unless the tool has alternatives
};

// The arguments of one registry tool; none for a name outside the registry.
std::optional<ToolArguments> tool_arguments(std::string_view name) {
    // Goes through the names one by one and fills in `a` for the match. list_plugins has an empty
    // branch on purpose: it is a known tool without arguments, and without the branch it would
    // fall through to the final else and count as unknown.
    ToolArguments a;
    if (name == "list_workspace") {
        a.properties = {{"path", string_property(kWorkspacePathText)},
                        {"recursive", boolean_property()},
                        {"maxEntries", integer_property(1, 500)}};
    } else if (name == "list_plugins") {
    } else if (name == "read_file") {
        a.properties = {{"path", string_property(kInspectPathText)},
                        {"maxChars", integer_property(1, 50000)}};
        a.required = names({"path"});
    } else if (name == "read_line") {
        a.properties = {{"path", string_property(kInspectPathText)},
                        {"startLine", integer_property(1)},
                        {"endLine", integer_property(1)}};
        a.required = names({"path", "startLine", "endLine"});
    } else if (name == "read_many") {
        // One call takes 1 to 20 entries, and whole files and line ranges may be mixed because
        // each entry is checked by itself.
        a.properties = {{"files",
                         {{"type", "array"},
                          {"items", read_many_entry()},
                          {"minItems", 1},
                          {"maxItems", 20},
                          {"description", "Files or line ranges to read."}}}};
        a.required = names({"files"});
    } else if (name == "find_files") {
        // Nothing is required, so a call with an empty object is valid; `pattern` and `patterns`
        // may also be given together.
        a.properties = {{"path", string_property(kSearchPathText)},
                        {"pattern", string_property()},
                        {"patterns", string_array_property()},
                        {"exclude", string_array_property()},
                        {"kind", enum_property({"file", "directory", "any"})},
                        {"maxResults", integer_property(1, 1000)}};
    } else if (name == "search_text") {
        // contextLines starts at 0, unlike the counts that start at 1, so a call can ask for no
        // surrounding lines.
        a.properties = {{"query", string_property("Literal text or regex pattern to search for.")},
                        {"path", string_property(kSearchPathText)},
                        {"caseSensitive", boolean_property()},
                        {"regex", boolean_property()},
                        {"include", string_array_property()},
                        {"exclude", string_array_property()},
                        {"contextLines", integer_property(0, 10)},
                        {"maxResults", integer_property(1, 200)}};
        a.required = names({"query"});
    } else if (name == "list_symbols") {
        a.properties = {{"path", string_property()}, {"maxResults", integer_property(1, 1000)}};
        a.required = names({"path"});
    } else if (name == "go_to_definition" || name == "find_references") {
        a.properties = navigation_properties();
        a.required = names({"path", "line", "column"});
    } else if (name == "get_diagnostics") {
        a.properties = {{"path", string_property()}, {"languageId", string_property()}};
        a.required = names({"path"});
    } else if (name == "write_file") {
        a.properties = {{"path", string_property()},
                        {"contents", string_property()},
                        {"encoding", enum_property({"utf-8", "utf-8-bom", "gbk"})}};
        a.required = names({"path", "contents"});
    } else if (name == "replace_text") {
        a.properties = edit_properties();
        a.required = names({"path", "oldText", "newText"});
    } else if (name == "apply_patch") {
        // Each of the 1 to 50 edits names its own path, so one call can cover several files.
        a.properties = {{"edits",
                         {{"type", "array"},
                          {"items", element_object(edit_properties(), {"path", "oldText", "newText"})},
                          {"minItems", 1},
                          {"maxItems", 50}}}};
        a.required = names({"edits"});
    } else if (name == "git_status") {
        a.properties = {{"short", boolean_property()}};
    } else if (name == "git_diff") {
        a.properties = {{"mode", enum_property({"full", "stat", "name-status", "check"})},
                        {"cached", boolean_property()},
                        {"path", string_property()},
                        {"paths", string_array_property()}};
    } else if (name == "git_log") {
        a.properties = {{"maxCount", integer_property(1, 200)}};
    } else if (name == "update_plan") {
        // A plan needs at least one item and has no upper limit; every item carries both a step
        // and one of the three status words.
        a.properties = {
            {"summary", string_property()},
            {"items",
             {{"type", "array"},
              {"items", element_object({{"step", string_property()},
                                        {"status", enum_property({"pending", "in_progress", "completed"})}},
                                       {"step", "status"})},
              {"minItems", 1}}}};
        a.required = names({"items"});
    } else if (name == "ui_snapshot") {
        a.properties = {{"url", string_property()},
                        {"path", string_property()},
                        {"maxChars", integer_property(1, 50000)}};
        // At least one of the two has to be present. {"url": "u"} passes, both together pass too
        // because this is anyOf and not oneOf, and {"maxChars": 100} alone fails.
        a.any_of = Json::array({required_only({"url"}), required_only({"path"})});
    } else if (name == "web_search") {
        a.properties = {{"query", string_property("Search query.")}};
        a.required = names({"query"});
    } else if (name == "run_command") {
        // `env` is an open object: additionalProperties is a schema there, so a variable may have
        // any name but its value must be a string. {"A": "1"} passes and {"A": 1} does not.
        a.properties = {{"command", string_property("Approved executable name.")},
                        {"args", string_array_property()},
                        {"cwd", string_property()},
                        {"env", {{"type", "object"}, {"additionalProperties", {{"type", "string"}}}}},
                        {"timeoutSeconds", integer_property(1, 600)}};
        a.required = names({"command"});
    } else {
        // Kept apart from a tool without arguments, so that the caller can tell an unknown name
        // from an empty schema.
        return std::nullopt;
    }
    return a;
}

}  // namespace

Json native_tool_schema(std::string_view name) {
    auto arguments = tool_arguments(name);
    if (!arguments) {
        // The code below dereferences `arguments` unchecked and so relies on this call not
        // returning.
        invariant_violation("Missing native workspace tool schema for " + std::string(name));
    }
    Json schema = {{"type", "object"},
                   {"description", "Arguments for the Brackwen `" + std::string(name) +
                                       "` workspace tool. Do not wrap these arguments in a calls array."},
                   {"additionalProperties", false},
                   {"properties", std::move(arguments->properties)}};
    // `required` and `anyOf` are written only when the tool has them. For list_plugins the schema
    // ends up with an empty `properties` object and neither key.
    if (!arguments->required.empty()) schema["required"] = std::move(arguments->required);
    if (!arguments->any_of.is_null()) schema["anyOf"] = std::move(arguments->any_of);
    return schema;
}

Json delegate_subagents_schema() {
    auto described = [](const char* text) { return string_property(text); };
    // Only the prompt is required; id, name and role may be left out.
    Json task = element_object(
        {{"id", described("Optional stable ASCII id for this task.")},
         {"name", described("Short user-visible task title.")},
         {"role", described("Optional specialist role for the subagent.")},
         {"prompt",
          described(
              "Self-contained delegated prompt. Include the exact files, questions, constraints, and expected result.")}},
        {"prompt"});
    // The limit of four tasks is also stated in words in the tool's description in
    // tool_declarations.cpp, so the two have to change together.
    return {{"type", "object"},
            {"additionalProperties", false},
            {"properties",
             {{"tasks", {{"type", "array"}, {"minItems", 1}, {"maxItems", 4}, {"items", std::move(task)}}}}},
            {"required", names({"tasks"})}};
}

}  // namespace brackwen::provider
