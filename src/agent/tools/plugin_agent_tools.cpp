/*
 * Runs a tool that a plugin declares, from the caller's arguments to the annotated result. The
 * tool is found by name in the run's context, its arguments are checked against its input schema
 * and completed with defaults, and the program of its task must be among the allowed ones. Two
 * build tools of one plugin then go to a dedicated build runner. The others have the placeholders
 * in their task filled from the checked inputs and go through run_command_tool. Both ways add the
 * plugin's ids and the inputs to a successful result.
 */
#include "agent/tools/plugin_agent_tools.h"

#include <re2/re2.h>

#include <nlohmann/json.hpp>

#include "agent/edits/turn_file_changes.h"
#include "agent/tools/tool_arguments.h"
#include "agent/tools/path_policy.h"
#include "base/cancel.h"
#include "base/encoding/utf8.h"
#include "base/unicode.h"
#include "workspace/path_helpers.h"

namespace brackwen::tools {

namespace {

using nlohmann::json;
using protocol::PluginAgentTool;

constexpr std::string_view kKeilPluginId = "brackwen.keil-build";
// Compared with a count of characters, not bytes: 2000 pass and 2001 are refused.
constexpr std::size_t kMaxStringChars = 2000;

std::string tool_message(const PluginAgentTool& tool, std::string_view rest) {
    return "Plugin Agent tool `" + tool.tool_id + "` " + std::string(rest);
}

std::string argument_message(std::string_view name, std::string_view rest) {
    return "Plugin Agent tool argument `" + std::string(name) + "` " + std::string(rest);
}

// JSON equality that keeps the lexical number kind: the integer 1 and the
// number 1.0 differ, unlike nlohmann's comparison.
bool same_json(const json& a, const json& b) {
    if (a.is_number() && b.is_number()) {
        // is_number_integer holds for signed and unsigned storage alike, so this separates only
        // integers from floating numbers.
        if (a.is_number_integer() != b.is_number_integer()) return false;
        if (a.is_number_float()) return a.get<double>() == b.get<double>();
        // The same integer may be stored as signed or unsigned, so the signs are compared first
        // and the values then read in a type that holds both. Without the sign test, -1 read as
        // unsigned would equal 18446744073709551615.
        const bool a_negative = a.is_number_integer() && !a.is_number_unsigned() && a.get<std::int64_t>() < 0;
        const bool b_negative = b.is_number_integer() && !b.is_number_unsigned() && b.get<std::int64_t>() < 0;
        if (a_negative != b_negative) return false;
        return a_negative ? a.get<std::int64_t>() == b.get<std::int64_t>()
                          : a.get<std::uint64_t>() == b.get<std::uint64_t>();
    }
    // Has to follow the number case, because nlohmann gives signed and unsigned integers different
    // types.
    if (a.type() != b.type()) return false;
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!same_json(a[i], b[i])) return false;
        return true;
    }
    if (a.is_object()) {
        // Equal sizes, with each key of one side found in the other, mean that the key sets are
        // the same.
        if (a.size() != b.size()) return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            const auto other = b.find(it.key());
            if (other == b.end() || !same_json(*it, *other)) return false;
        }
        return true;
    }
    return a == b;
}

bool has_type(const json& value, std::string_view type) {
    if (type == "string") return value.is_string();
    if (type == "number") return value.is_number();
    // Only an integer token: 3.0 and 1e3 are read as floating numbers.
    if (type == "integer") return value.is_number_integer();
    if (type == "boolean") return value.is_boolean();
    // Other type names, "array" and "object" among them, accept no value, so a property declared
    // with one refuses whatever is passed.
    return false;
}

Status check_string(std::string_view name, const std::string& value, const json& schema) {
    // The cheap limits come first, so the pattern below runs only on short text without zero
    // bytes.
    if (value.find('\0') != std::string::npos || workspace::count_chars(value) > kMaxStringChars)
        return argument_error(argument_message(name, "is too long or contains a NUL byte"));
    const auto pattern = schema.find("pattern");
    if (pattern != schema.end() && pattern->is_string()) {
        RE2::Options options;
        options.set_log_errors(false);
        const RE2 re(pattern->get_ref<const std::string&>(), options);
        // A pattern that RE2 cannot compile refuses the value instead of being skipped.
        if (!re.ok()) return argument_error(argument_message(name, "pattern is invalid: " + re.error()));
        // The pattern may match anywhere in the value: "[a-z]+" accepts "12ab", and a schema that
        // means the whole text has to write "^[a-z]+$".
        if (!RE2::PartialMatch(value, re)) return argument_error(argument_message(name, "does not match its pattern"));
    }
    // Formats other than this one have no effect.
    const auto format = schema.find("format");
    if (format != schema.end() && format->is_string() && *format == "workspace-relative-path")
        return check_safe_relative_path_argument(name, value);
    return ok_status();
}

Status check_number(std::string_view name, const json& value, const json& schema) {
    // Both bounds are inclusive: a minimum of 1 accepts 1 and refuses 0. A bound that is not a
    // number is ignored.
    const double number = value.get<double>();
    const auto minimum = schema.find("minimum");
    if (minimum != schema.end() && minimum->is_number() && number < minimum->get<double>())
        return argument_error(argument_message(name, "is below its minimum"));
    const auto maximum = schema.find("maximum");
    if (maximum != schema.end() && maximum->is_number() && number > maximum->get<double>())
        return argument_error(argument_message(name, "exceeds its maximum"));
    return ok_status();
}

// One property's value (passed or default) against its schema.
Status check_property(std::string_view name, const json& value, const json& schema) {
    if (!schema.is_object()) return argument_error(argument_message(name, "schema must be an object"));
    const auto type = schema.find("type");
    if (type == schema.end() || !type->is_string())
        return argument_error(argument_message(name, "schema requires a type"));
    const std::string& type_text = type->get_ref<const std::string&>();
    // The type is settled before the enum and the range, so the later checks can rely on the kind
    // of value they get.
    if (!has_type(value, type_text)) return argument_error(argument_message(name, "must be a " + type_text));
    const auto choices = schema.find("enum");
    if (choices != schema.end() && choices->is_array()) {
        bool found = false;
        // same_json keeps the number kinds apart, so the value 1 does not match a declared choice
        // of 1.0.
        for (const auto& choice : *choices) found = found || same_json(value, choice);
        if (!found) return argument_error(argument_message(name, "must be one of the declared enum values"));
    }
    if (value.is_string()) return check_string(name, value.get_ref<const std::string&>(), schema);
    if (value.is_number()) return check_number(name, value, schema);
    return ok_status();
}

// Both ids have to match; other tools of the same plugin run as ordinary tasks.
bool is_keil_tool(const PluginAgentTool& tool) {
    return tool.plugin_id == kKeilPluginId && (tool.tool_id == "build" || tool.tool_id == "rebuild");
}

bool cancelled(const ToolRun& run) {
    // A run may come without a cancel handle and then counts as not cancelled.
    return run.cancel && run.cancel->is_cancelled();
}

WorkspaceToolOutcome cancelled_outcome() {
    return tool_failure(make_error(ErrorKind::cancelled, "AI generation cancelled"));
}

WorkspaceToolOutcome run_keil_tool(const ToolRun& run, const PluginAgentTool& tool, const json& inputs) {
    if (cancelled(run)) return cancelled_outcome();
    // This path takes its project and target from the inputs; the arguments, folder and
    // environment of the tool's task are not used.
    auto project = plugin_tool_string_input(inputs, "projectFile");
    if (!project) return tool_failure(std::move(project).error());
    auto target = plugin_tool_string_input(inputs, "target");
    if (!target) return tool_failure(std::move(target).error());
    const bool rebuild = tool.tool_id == "rebuild";
    KeilBuildRequest request{run.context.workspace_root.string(), std::move(*project), std::move(*target),
                             std::nullopt};
    auto built = tools::run_keil_build(request, rebuild, run.cancel);
    if (!built) return tool_failure(std::move(built).error());
    // A cancellation during the build wins over its result, which is dropped even if the build
    // finished.
    if (cancelled(run)) return cancelled_outcome();
    auto result = keil_build_result_json(*built);
    if (!result) return tool_failure(std::move(result).error());
    annotate_plugin_tool_result(*result, tool, inputs);
    // A build that ran and failed is still a ToolSuccess, so that its output and exit code reach
    // the caller. A failure outcome is returned when the runner itself reports an error.
    return ToolSuccess{std::move(*result), "Plugin Agent tool result: Keil " + tool.tool_id + " " +
                                               (built->success ? "succeeded" : "failed") + " with exit code " +
                                               exit_code_text(built->exit_code)};
}

WorkspaceToolOutcome run_task_tool(const ToolRun& run, const PluginAgentTool& tool,
                                   const protocol::TaskCommand& command, const json& inputs) {
    const std::string root = run.context.workspace_root.string();
    json args = json::array();
    for (const auto& arg : command.args) {
        // Each argument is expanded by itself and stays one array element: "--out=${input.name}"
        // with the name "a b" becomes the single element "--out=a b".
        auto expanded = expand_plugin_task_placeholders(arg, inputs, root);
        if (!expanded) return tool_failure(std::move(expanded).error());
        args.push_back(std::move(*expanded));
    }
    // Without a folder in the task the command gets ".".
    std::string cwd = ".";
    if (command.cwd) {
        auto expanded = expand_plugin_task_placeholders(*command.cwd, inputs, root);
        if (!expanded) return tool_failure(std::move(expanded).error());
        cwd = std::move(*expanded);
    }
    auto environment = expand_plugin_task_environment(command.env, inputs, root);
    if (!environment) return tool_failure(std::move(environment).error());

    // The program is passed on without placeholder expansion, so it is the same text that was
    // compared with the allowed programs.
    const json arguments = {
        {"args", std::move(args)}, {"command", command.program}, {"cwd", cwd}, {"env", *environment}};
    RunCommandOptions options;
    options.declared_executable = command.program;
    auto outcome = run_command_tool(run, arguments, turn_change_recorder(run), options);
    // Points into `outcome`, so the edits below change the value that is returned. A failure goes
    // back as it is, without annotation.
    auto* success = std::get_if<ToolSuccess>(&outcome);
    if (!success) return outcome;
    annotate_plugin_tool_result(success->result, tool, inputs);
    success->text = "Plugin Agent tool result: " + tool.title + " (" + tool.plugin_name + "); " + success->text;
    return outcome;
}

}  // namespace

Result<json> validate_plugin_tool_arguments(const PluginAgentTool& tool, const json& arguments) {
    // On success the result holds declared properties only, each of them checked. The functions
    // that read the inputs later depend on this.
    if (!arguments.is_object()) return argument_error(tool_message(tool, "arguments must be a JSON object"));
    const json& schema = tool.input_schema;
    if (!schema.is_object()) return argument_error(tool_message(tool, "inputSchema must be an object"));
    // Gives the reference below something that outlives the call when the schema has no properties
    // object. Such a tool accepts only an empty argument object.
    static const json kNoProperties = json::object();
    const auto properties_it = schema.find("properties");
    const bool has_properties = properties_it != schema.end() && properties_it->is_object();
    const json& properties = has_properties ? *properties_it : kNoProperties;
    std::vector<std::string> required;
    if (const auto it = schema.find("required"); it != schema.end() && it->is_array()) {
        for (const auto& name : *it)
            if (name.is_string()) required.push_back(name.get<std::string>());
    }

    // Objects keep their keys in byte order, so both passes below run in it.
    for (auto it = arguments.begin(); it != arguments.end(); ++it) {
        // Unknown names are refused before missing ones are looked for, so a misspelt required
        // argument is reported as unknown.
        if (!properties.contains(it.key()))
            return argument_error(tool_message(tool, "arguments contain unknown property `" + it.key() + "`"));
    }
    json inputs = json::object();
    for (auto it = properties.begin(); it != properties.end(); ++it) {
        const std::string& name = it.key();
        // Points at the passed value or at the schema's default, and is copied only after the
        // check. A passed value wins, even null, which then fails the type check. A default also
        // satisfies `required`: if "mode" is required with the default "fast", an empty call
        // yields "fast".
        const json* value = nullptr;
        if (const auto passed = arguments.find(name); passed != arguments.end()) {
            value = &*passed;
        } else if (it->is_object() && it->contains("default")) {
            value = &it->at("default");
        } else if (std::find(required.begin(), required.end(), name) != required.end()) {
            return argument_error(tool_message(tool, "requires argument `" + name + "`"));
        } else {
            // An optional property with no value is left out of the inputs, and a task placeholder
            // that names it then fails.
            continue;
        }
        // Defaults go through the same check, so a default that breaks its own schema fails the
        // call.
        if (auto status = check_property(name, *value, *it); !status) return std::move(status).error();
        inputs[name] = *value;
    }
    return inputs;
}

Result<std::string> expand_plugin_task_placeholders(std::string_view text, const json& inputs,
                                                    std::string_view workspace_root) {
    // Works in one pass from left to right and does not scan inserted values again, so an input
    // that contains "${workspaceFolder}" stays literal. "${input.dir}/out" with dir "build" gives
    // "build/out".
    std::string out;
    std::size_t at = 0;
    for (;;) {
        const std::size_t open = text.find("${", at);
        if (open == std::string_view::npos) {
            out.append(text.substr(at));
            return out;
        }
        out.append(text.substr(at, open - at));
        // The first "}" after the opening ends the placeholder, so a name cannot contain one.
        const std::size_t close = text.find('}', open + 2);
        if (close == std::string_view::npos)
            return make_error("Plugin Agent tool task contains an unterminated placeholder");
        // The 2 is the length of "${". In "x${workspaceFolder}" the opening is at 1 and the close
        // at 18, which leaves the 15 characters of the name.
        const std::string_view name = text.substr(open + 2, close - open - 2);
        if (name == "workspaceFolder") {
            out.append(workspace_root);
        } else if (name.starts_with("input.")) {
            const std::string input(name.substr(6));
            const auto value = inputs.find(input);
            if (value == inputs.end())
                return make_error("Plugin Agent tool task requires missing input `" + input + "`");
            if (value->is_string()) {
                // Strings go in raw, without the quotes and escapes that dump would add; numbers
                // and booleans use their JSON text, such as 8 or true.
                out.append(value->get_ref<const std::string&>());
            } else if (value->is_boolean() || value->is_number()) {
                out.append(value->dump());
            } else {
                return make_error("Plugin Agent tool input `" + input +
                                  "` must be a string, number, integer, or boolean");
            }
        } else {
            return make_error("Plugin Agent tool task contains unsupported placeholder `" +
                              std::string(text.substr(open, close + 1 - open)) + "`");
        }
        at = close + 1;
    }
}

Result<std::map<std::string, std::string>> expand_plugin_task_environment(
    const std::map<std::string, std::string>& environment, const json& inputs, std::string_view workspace_root) {
    std::map<std::string, std::string> expanded;
    // Only the values are expanded, not the names. The first placeholder that fails ends the call,
    // so no partly expanded environment is returned.
    for (const auto& [name, value] : environment) {
        auto text = expand_plugin_task_placeholders(value, inputs, workspace_root);
        if (!text) return std::move(text).error();
        expanded.emplace(name, std::move(*text));
    }
    return expanded;
}

Status check_safe_relative_path_argument(std::string_view name, std::string_view value) {
    const std::string_view text = trim_white_space(value);
    auto refuse = [&] { return argument_error(argument_message(name, "must be a safe workspace-relative path")); };
    // A leading slash or backslash would make the path absolute, and blank text names no file.
    if (text.empty() || text.front() == '/' || text.front() == '\\') return refuse();
    std::size_t start = 0;
    while (start <= text.size()) {
        // Both slashes separate parts on every platform, so "a\..\b" is refused just like
        // "a/../b". Only a part that is exactly ".." counts: "a..b" passes.
        std::size_t end = text.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view part = text.substr(start, end - start);
        // ".." leaves the start; "C:" (or "C:x") is a drive prefix.
        if (part == "..") return refuse();
        // Setting bit 0x20 turns an ASCII capital into its small letter, so one range test covers
        // both cases. The test runs on each part, not just the first.
        if (part.size() >= 2 && part[1] == ':' && ((part[0] | 0x20) >= 'a' && (part[0] | 0x20) <= 'z'))
            return refuse();
        // When the last part ends at the text's end, this moves past the size and stops the loop.
        // A trailing slash gives one more, empty part, which is accepted.
        start = end + 1;
    }
    return ok_status();
}

void annotate_plugin_tool_result(json& result, const PluginAgentTool& tool, const json& inputs) {
    // Only an object can take the keys; another kind of value stays unchanged. A key of the same
    // name already in the result is overwritten.
    if (!result.is_object()) return;
    result["pluginId"] = tool.plugin_id;
    result["pluginToolId"] = tool.tool_id;
    result["pluginTaskId"] = tool.task.id;
    result["input"] = inputs;
}

Result<std::string> plugin_tool_string_input(const json& inputs, std::string_view name) {
    const auto value = inputs.find(name);
    if (value != inputs.end() && value->is_string()) {
        // The trimmed text is what the caller gets, so "  app " yields "app". A missing,
        // non-string or blank input ends in the same error.
        const auto text = trim_white_space(value->get_ref<const std::string&>());
        if (!text.empty()) return std::string(text);
    }
    return argument_error("Plugin Agent tool input `" + std::string(name) + "` must be a non-empty string");
}

std::string keil_build_result_serialize_error(std::string_view error) {
    return "Unable to serialize Keil build result: " + std::string(error);
}

Result<json> keil_build_result_json(const ProcessRunResult& result) {
    // JSON text holds UTF-8 only; output bytes that are not cannot be sent.
    const std::pair<const char*, const std::string*> texts[] = {{"program", &result.program},
                                                                 {"cwd", &result.cwd},
                                                                 {"stdout", &result.stdout_text},
                                                                 {"stderr", &result.stderr_text}};
    // nlohmann's dump throws by default on invalid UTF-8. Checking first turns that into an
    // ordinary error that names the field.
    for (const auto& [key, text] : texts) {
        if (const auto bad = utf8::find_invalid(*text))
            return make_error(keil_build_result_serialize_error(std::string("invalid UTF-8 in `") + key + "`: " +
                                                                utf8::describe(*bad)));
    }
    // The arguments are checked one by one, but the error names the list, not the position in it.
    for (const auto& arg : result.args) {
        if (const auto bad = utf8::find_invalid(arg))
            return make_error(keil_build_result_serialize_error("invalid UTF-8 in `args`: " + utf8::describe(*bad)));
    }
    return core::build::process_run_result_to_value(result);
}

CommandChangeRecorder turn_change_recorder(const ToolRun& run) {
    // Without a change record an empty function is returned, so the receiver has to test it before
    // calling.
    if (!run.changes) return {};
    // The lambda keeps its own copy of run.changes and holds no reference to the run.
    return [changes = run.changes](const CommandFileChange& change) {
        edits::record_file_change(*changes, change.path, change.before_text, change.before_encoding,
                                  change.after_text, false, change.after_sha256);
    };
}

WorkspaceToolOutcome run_plugin_agent_tool(const ToolRun& run, std::string_view name, const json& arguments) {
    // Points into the context's list, which must not change while the tool runs. If two entries
    // share a name, the first is used.
    const PluginAgentTool* tool = nullptr;
    for (const auto& entry : run.context.plugin_agent_tools) {
        if (entry.tool_name == name) {
            tool = &entry;
            break;
        }
    }
    if (!tool) return tool_failure(make_error(ErrorKind::not_found, "Unknown workspace tool: " + std::string(name)));
    auto inputs = validate_plugin_tool_arguments(*tool, arguments);
    if (!inputs) return tool_failure(std::move(inputs).error());

    // The command as it runs on this platform (the `linux` override here).
    const protocol::TaskCommand command = protocol::resolve_task_command(tool->task, protocol::current_task_platform());
    const auto& allowed = tool->allowed_programs;
    // The match is exact, so a program with a path differs from its bare name. The check stands
    // before the branch and so covers the build tools too.
    if (std::find(allowed.begin(), allowed.end(), command.program) == allowed.end())
        return tool_failure(tool_message(*tool, "task executable `" + command.program +
                                                    "` is not declared in permissions.process.execute"));
    if (is_keil_tool(*tool)) return run_keil_tool(run, *tool, *inputs);
    return run_task_tool(run, *tool, command, *inputs);
}

}  // namespace brackwen::tools
