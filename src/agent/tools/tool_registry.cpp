/*
 * Holds the table of built-in tools, which ties each exact name to a category, a handler, a
 * builder of its argument schema and, for nearly all, a label. The dispatcher looks a tool up to
 * check its category against the turn's mode and to label its start event; the executor looks it
 * up again to run the handler. Labels are made from the model's raw arguments before anything has
 * checked them, so the label functions answer nothing when a part they need is missing or of the
 * wrong type. The schema builders only describe the arguments and enforce nothing at run time.
 */
#include "agent/tools/tool_registry.h"

#include <nlohmann/json.hpp>

#include "agent/tools/apply_patch.h"
#include "agent/tools/code_navigation.h"
#include "agent/tools/find_files.h"
#include "agent/tools/git_tools.h"
#include "agent/tools/list_plugins.h"
#include "agent/tools/list_symbols.h"
#include "agent/tools/plugin_agent_tools.h"
#include "agent/tools/reading_tools.h"
#include "agent/tools/replace_text.h"
#include "agent/tools/run_command.h"
#include "agent/tools/search_text.h"
#include "agent/tools/tool_arguments.h"
#include "agent/tools/tool_executor.h"
#include "agent/tools/tool_schemas.h"
#include "agent/tools/ui_snapshot.h"
#include "agent/tools/update_plan.h"
#include "agent/tools/web_search.h"
#include "agent/tools/write_file.h"
#include "base/unicode.h"
#include "workspace/path_helpers.h"

namespace brackwen::tools {

namespace {

using nlohmann::json;
using Category = WorkspaceToolCategory;

// Argument readers of the labels: a text argument counts only when it is
// not blank after trimming, a number only when it is a whole number.
std::optional<std::string> trimmed_text(const json& arguments, const char* key) {
    if (!arguments.is_object()) return std::nullopt;
    const auto it = arguments.find(key);
    if (it == arguments.end() || !it->is_string()) return std::nullopt;
    // The trimmed text serves the label only: "  src " shows as "src", while the tool still
    // receives the argument as it was sent.
    const auto text = trim_white_space(it->get_ref<const std::string&>());
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

std::optional<std::uint64_t> whole_number(const json& arguments, const char* key) {
    if (!arguments.is_object()) return std::nullopt;
    const auto it = arguments.find(key);
    if (it == arguments.end()) return std::nullopt;
    // Values such as -1, 5.0 and "5" give nothing here, and the label that needed the number is
    // then left out.
    return as_count(*it);
}

// Counts the elements without looking at them, so malformed entries count too. With the noun
// "file", sizes 0, 1 and 3 give "0 files", "1 file" and "3 files".
std::optional<std::string> counted(const json& arguments, const char* key, const char* noun) {
    if (!arguments.is_object()) return std::nullopt;
    const auto it = arguments.find(key);
    if (it == arguments.end() || !it->is_array()) return std::nullopt;
    const size_t n = it->size();
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

std::string quoted(std::string_view text, size_t limit) {
    // The limit applies to the text before the quotes are added, so the closing quote survives a
    // cut and the two quotes come on top of the limit.
    return "\"" + workspace::truncate_with_ellipsis(text, limit) + "\"";
}

std::optional<std::string> path_label(const json& arguments) {
    return trimmed_text(arguments, "path");
}

std::optional<std::string> line_range_label(const json& arguments) {
    const auto path = trimmed_text(arguments, "path");
    const auto start = whole_number(arguments, "startLine");
    const auto end = whole_number(arguments, "endLine");
    if (!path || !start || !end) return std::nullopt;
    return *path + ":" + std::to_string(*start) + "-" + std::to_string(*end);
}

std::optional<std::string> position_label(const json& arguments) {
    const auto path = trimmed_text(arguments, "path");
    const auto line = whole_number(arguments, "line");
    const auto column = whole_number(arguments, "column");
    if (!path || !line || !column) return std::nullopt;
    return *path + ":" + std::to_string(*line) + ":" + std::to_string(*column);
}

std::optional<std::string> files_label(const json& arguments) {
    return counted(arguments, "files", "file");
}

std::optional<std::string> edits_label(const json& arguments) {
    return counted(arguments, "edits", "edit");
}

std::optional<std::string> items_label(const json& arguments) {
    return counted(arguments, "items", "item");
}

std::optional<std::string> search_label(const json& arguments) {
    const auto query = trimmed_text(arguments, "query");
    if (!query) return std::nullopt;
    // Only the query is needed. Without a usable path the label shows ".", the workspace root,
    // where the search then starts by default: the query foo gives "foo" in quotes followed by in
    // and a dot.
    return quoted(*query, 60) + " in " + trimmed_text(arguments, "path").value_or(".");
}

std::optional<std::string> query_label(const json& arguments) {
    const auto query = trimmed_text(arguments, "query");
    if (!query) return std::nullopt;
    return quoted(*query, 60);
}

// The command and its first four text arguments, cut to 80 characters.
std::optional<std::string> command_label(const json& arguments) {
    const auto command = trimmed_text(arguments, "command");
    if (!command) return std::nullopt;
    std::string line = *command + " ";
    // A command was found, so the arguments are known to be an object at this point.
    const auto args = arguments.find("args");
    if (args != arguments.end() && args->is_array()) {
        int taken = 0;
        for (const auto& item : *args) {
            // Items that are not text are skipped and do not use up one of the four places.
            // Command "git" with args "log", 5, "-n", "3" gives "git log -n 3".
            if (!item.is_string()) continue;
            // The first argument needs no separator, because the line already ends with the space
            // put after the command.
            if (taken > 0) line.push_back(' ');
            line += item.get_ref<const std::string&>();
            if (++taken == 4) break;
        }
    }
    return workspace::truncate_with_ellipsis(line, 80);
}

// The three git labels are fixed and ignore the arguments, so they appear even when the arguments
// are malformed.
std::optional<std::string> git_status_label(const json&) {
    return std::string("git status");
}
std::optional<std::string> git_diff_label(const json&) {
    return std::string("git diff");
}
std::optional<std::string> git_log_label(const json&) {
    return std::string("git log");
}

// The files a command changed go to the turn's change log, as workspace
// files (a command's picture covers the workspace only).
WorkspaceToolOutcome run_command_handler(const ToolRun& run, const json& arguments) {
    // The recorder is made from this run, so the changes land in the log that the dispatcher notes
    // after its batch.
    return run_command_tool(run, arguments, turn_change_recorder(run));
}

WorkspaceToolOutcome write_file_handler(const ToolRun& run, const json& arguments) {
    return write_file_tool(run, arguments);
}
WorkspaceToolOutcome replace_text_handler(const ToolRun& run, const json& arguments) {
    return replace_text_tool(run, arguments);
}
WorkspaceToolOutcome apply_patch_handler(const ToolRun& run, const json& arguments) {
    return apply_patch_tool(run, arguments);
}

// The arguments of each tool as its schema presents them to the model.
using protocol::Json;

constexpr std::string_view kWorkspacePathText =
    "Workspace-relative path. Defaults to the workspace root when omitted.";
// Shared by read_file and read_line, as the next text is by find_files and search_text, so a new
// wording reaches both tools of the pair.
constexpr std::string_view kInspectPathText = "Workspace-relative file path to inspect.";
constexpr std::string_view kSearchPathText =
    "Workspace-relative file or directory to search. Defaults to the workspace root.";

// Used twice: as the top-level arguments of replace_text and as the shape of each edit in
// apply_patch. A field added here appears in both, and both callers leave replaceAll out of their
// required keys.
Json edit_properties() {
    return {{"path", string_property()},
            {"oldText", string_property()},
            {"newText", string_property()},
            {"replaceAll", boolean_property()}};
}

// oneOf demands that exactly one form matches. A path alone or with maxChars fits the first, and a
// path with both line numbers fits the second. A path with only startLine fits neither, and nor
// does a full range with maxChars.
Json read_many_entry() {
    Json entry = element_object({{"path", string_property()},
                                 {"maxChars", integer_property(1, 50000)},
                                 {"startLine", integer_property(1)},
                                 {"endLine", integer_property(1)}},
                                {"path"});
    // A whole file (optionally capped) or a line range (never capped).
    Json whole_file = required_only({"path"});
    // Either line number is enough to rule out this form. Otherwise an entry with a full range
    // would match both forms, and oneOf would reject it.
    whole_file["not"] = {{"anyOf", Json::array({required_only({"startLine"}), required_only({"endLine"})})}};
    Json line_range = required_only({"path", "startLine", "endLine"});
    line_range["not"] = required_only({"maxChars"});
    entry["oneOf"] = Json::array({std::move(whole_file), std::move(line_range)});
    return entry;
}

// Shared by go_to_definition and find_references. Lines and columns count from 1.
Json navigation_properties() {
    return {{"path", string_property()},
            {"line", integer_property(1)},
            {"column", integer_property(1)},
            {"languageId", string_property()},
            {"maxResults", integer_property(1, 1000)}};
}

ToolArguments list_workspace_arguments() {
    // No key is required, so an empty object is a valid call and means the workspace root.
    ToolArguments a;
    a.properties = {{"path", string_property(kWorkspacePathText)},
                    {"recursive", boolean_property()},
                    {"maxEntries", integer_property(1, 500)}};
    return a;
}

ToolArguments list_plugins_arguments() {
    // The tool takes no arguments, yet its table entry sets object_arguments, so the model must
    // still send an object, if an empty one.
    ToolArguments a;
    return a;
}

ToolArguments read_file_arguments() {
    ToolArguments a;
    a.properties = {{"path", string_property(kInspectPathText)},
                    {"maxChars", integer_property(1, 50000)}};
    a.required = names({"path"});
    return a;
}

ToolArguments read_line_arguments() {
    ToolArguments a;
    a.properties = {{"path", string_property(kInspectPathText)},
                    {"startLine", integer_property(1)},
                    {"endLine", integer_property(1)}};
    // Both ends are required here, whereas an entry of read_many may leave the two out together.
    // The schema bounds each number by itself and does not relate one to the other.
    a.required = names({"path", "startLine", "endLine"});
    return a;
}

ToolArguments read_many_arguments() {
    ToolArguments a;
    // One call takes 1 to 20 entries, and whole files and line ranges may be mixed, since each
    // entry picks its form by itself.
    a.properties = {{"files",
                     {{"type", "array"},
                      {"items", read_many_entry()},
                      {"minItems", 1},
                      {"maxItems", 20},
                      {"description", "Files or line ranges to read."}}}};
    a.required = names({"files"});
    return a;
}

ToolArguments find_files_arguments() {
    ToolArguments a;
    // Both a single pattern and a list are offered and neither is required, so the schema accepts
    // a call with either, both or none.
    a.properties = {{"path", string_property(kSearchPathText)},
                    {"pattern", string_property()},
                    {"patterns", string_array_property()},
                    {"exclude", string_array_property()},
                    {"kind", enum_property({"file", "directory", "any"})},
                    {"maxResults", integer_property(1, 1000)}};
    return a;
}

ToolArguments search_text_arguments() {
    ToolArguments a;
    // contextLines starts at 0, unlike the other bounded numbers here, because no lines of context
    // is a meaningful request.
    a.properties = {{"query", string_property("Literal text or regex pattern to search for.")},
                    {"path", string_property(kSearchPathText)},
                    {"caseSensitive", boolean_property()},
                    {"regex", boolean_property()},
                    {"include", string_array_property()},
                    {"exclude", string_array_property()},
                    {"contextLines", integer_property(0, 10)},
                    {"maxResults", integer_property(1, 200)}};
    a.required = names({"query"});
    return a;
}

ToolArguments list_symbols_arguments() {
    ToolArguments a;
    a.properties = {{"path", string_property()}, {"maxResults", integer_property(1, 1000)}};
    a.required = names({"path"});
    return a;
}

ToolArguments navigation_arguments() {
    ToolArguments a;
    a.properties = navigation_properties();
    a.required = names({"path", "line", "column"});
    return a;
}

ToolArguments get_diagnostics_arguments() {
    ToolArguments a;
    a.properties = {{"path", string_property()}, {"languageId", string_property()}};
    a.required = names({"path"});
    return a;
}

ToolArguments write_file_arguments() {
    ToolArguments a;
    // The encoding is optional and limited to the three listed names.
    a.properties = {{"path", string_property()},
                    {"contents", string_property()},
                    {"encoding", enum_property({"utf-8", "utf-8-bom", "gbk"})}};
    a.required = names({"path", "contents"});
    return a;
}

ToolArguments replace_text_arguments() {
    ToolArguments a;
    a.properties = edit_properties();
    a.required = names({"path", "oldText", "newText"});
    return a;
}

ToolArguments apply_patch_arguments() {
    ToolArguments a;
    // Each edit carries its own path, so one call of 1 to 50 edits can touch several files.
    a.properties = {{"edits",
                     {{"type", "array"},
                      {"items", element_object(edit_properties(), {"path", "oldText", "newText"})},
                      {"minItems", 1},
                      {"maxItems", 50}}}};
    a.required = names({"edits"});
    return a;
}

ToolArguments git_status_arguments() {
    ToolArguments a;
    a.properties = {{"short", boolean_property()}};
    return a;
}

ToolArguments git_diff_arguments() {
    // No key is required: an empty object is a valid call, and path and paths may be given apart
    // or together.
    ToolArguments a;
    a.properties = {{"mode", enum_property({"full", "stat", "name-status", "check"})},
                    {"cached", boolean_property()},
                    {"path", string_property()},
                    {"paths", string_array_property()}};
    return a;
}

ToolArguments git_log_arguments() {
    ToolArguments a;
    a.properties = {{"maxCount", integer_property(1, 200)}};
    return a;
}

ToolArguments update_plan_arguments() {
    ToolArguments a;
    // The summary is optional, but each item must have both a step and one of the three statuses,
    // and a plan without items does not fit.
    a.properties = {
        {"summary", string_property()},
        {"items",
         {{"type", "array"},
          {"items", element_object({{"step", string_property()},
                                    {"status", enum_property({"pending", "in_progress", "completed"})}},
                                   {"step", "status"})},
          {"minItems", 1}}}};
    a.required = names({"items"});
    return a;
}

ToolArguments ui_snapshot_arguments() {
    ToolArguments a;
    a.properties = {{"url", string_property()},
                    {"path", string_property()},
                    {"maxChars", integer_property(1, 50000)}};
    // Either key is enough and both together also pass, unlike the oneOf of read_many. Neither can
    // stand in the plain required list, since a call with just the other one is valid.
    a.any_of = Json::array({required_only({"url"}), required_only({"path"})});
    return a;
}

ToolArguments web_search_arguments() {
    ToolArguments a;
    a.properties = {{"query", string_property("Search query.")}};
    a.required = names({"query"});
    return a;
}

ToolArguments run_command_arguments() {
    ToolArguments a;
    // Only the command is required. The env object may have keys of any name, but each value must
    // be text, so a number such as 1 has to be sent as "1".
    a.properties = {{"command", string_property("Approved executable name.")},
                    {"args", string_array_property()},
                    {"cwd", string_property()},
                    {"env", {{"type", "object"}, {"additionalProperties", {{"type", "string"}}}}},
                    {"timeoutSeconds", integer_property(1, 600)}};
    a.required = names({"command"});
    return a;
}

}  // namespace

// Names must be unique, since the lookup returns the first match. The category decides whether the
// mode check lets a call through, so a new tool that writes or runs commands must not be listed as
// read. Where object_arguments is set, the executor refuses other JSON before the handler sees it.
// The array size must grow with the list: too small does not compile, and too large leaves a
// nameless entry without a handler at the end.
const std::array<WorkspaceToolSpec, 21> kWorkspaceTools{{
    {.name = "list_workspace",
     .category = Category::read,
     .handler = list_workspace,
     .label = path_label,
     .arguments = list_workspace_arguments,
     .path_argument = true,
     .inspection = true},
    {.name = "list_plugins",
     .category = Category::read,
     .handler = list_plugins_tool,
     .object_arguments = true,
     .arguments = list_plugins_arguments},
    {.name = "read_file",
     .category = Category::read,
     .handler = read_file,
     .label = path_label,
     .arguments = read_file_arguments,
     .path_argument = true,
     .inspection = true},
    {.name = "read_line",
     .category = Category::read,
     .handler = read_line,
     .label = line_range_label,
     .arguments = read_line_arguments,
     .path_argument = true,
     .inspection = true},
    {.name = "read_many",
     .category = Category::read,
     .handler = read_many,
     .label = files_label,
     .arguments = read_many_arguments,
     .path_argument = true,
     .inspection = true},
    {.name = "find_files",
     .category = Category::search,
     .handler = find_files,
     .label = path_label,
     .object_arguments = true,
     .arguments = find_files_arguments,
     .path_argument = true,
     .inspection = true},
    {.name = "search_text",
     .category = Category::search,
     .handler = search_text,
     .label = search_label,
     .object_arguments = true,
     .arguments = search_text_arguments,
     .path_argument = true,
     .inspection = true},
    {.name = "list_symbols",
     .category = Category::read,
     .handler = list_symbols,
     .label = path_label,
     .object_arguments = true,
     .arguments = list_symbols_arguments,
     .path_argument = true,
     .inspection = true},
    {.name = "go_to_definition",
     .category = Category::read,
     .handler = go_to_definition_tool,
     .label = position_label,
     .object_arguments = true,
     .arguments = navigation_arguments,
     .path_argument = true,
     .inspection = true},
    {.name = "find_references",
     .category = Category::search,
     .handler = find_references_tool,
     .label = position_label,
     .object_arguments = true,
     .arguments = navigation_arguments,
     .path_argument = true,
     .inspection = true},
    {.name = "get_diagnostics",
     .category = Category::read,
     .handler = get_diagnostics_tool,
     .label = path_label,
     .object_arguments = true,
     .arguments = get_diagnostics_arguments,
     .path_argument = true,
     .inspection = true},
    {.name = "git_status",
     .category = Category::read,
     .handler = git_status_tool,
     .label = git_status_label,
     .arguments = git_status_arguments,
     .inspection = true},
    {.name = "git_diff",
     .category = Category::read,
     .handler = git_diff_tool,
     .label = git_diff_label,
     .arguments = git_diff_arguments,
     .inspection = true},
    {.name = "git_log",
     .category = Category::read,
     .handler = git_log_tool,
     .label = git_log_label,
     .arguments = git_log_arguments,
     .inspection = true},
    {.name = "update_plan",
     .category = Category::read,
     .handler = update_plan_tool,
     .label = items_label,
     .object_arguments = true,
     .arguments = update_plan_arguments},
    {.name = "ui_snapshot",
     .category = Category::read,
     .handler = ui_snapshot_tool,
     .label = path_label,
     .arguments = ui_snapshot_arguments,
     .inspection = true},
    {.name = "web_search",
     .category = Category::webSearch,
     .handler = web_search_tool,
     .label = query_label,
     .arguments = web_search_arguments,
     .inspection = true},
    {.name = "write_file",
     .category = Category::write,
     .handler = write_file_handler,
     .label = path_label,
     .arguments = write_file_arguments,
     .path_argument = true},
    {.name = "replace_text",
     .category = Category::write,
     .handler = replace_text_handler,
     .label = path_label,
     .arguments = replace_text_arguments,
     .path_argument = true},
    {.name = "apply_patch",
     .category = Category::write,
     .handler = apply_patch_handler,
     .label = edits_label,
     .arguments = apply_patch_arguments},
    {.name = "run_command",
     .category = Category::runCommand,
     .handler = run_command_handler,
     .label = command_label,
     .arguments = run_command_arguments},
}};

// The match is exact and respects case. The pointer refers to the constant table, so callers may
// keep it and never free it. A null answer is not yet an error: the mode check and the executor
// then try the name as a plugin tool.
const WorkspaceToolSpec* find_workspace_tool(std::string_view name) {
    for (const auto& spec : kWorkspaceTools) {
        if (spec.name == name) return &spec;
    }
    return nullptr;
}

}  // namespace brackwen::tools
