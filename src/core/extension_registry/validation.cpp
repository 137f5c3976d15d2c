/*
 * Reads a plugin manifest from disk and refuses it at the first content rule it breaks. Loading
 * runs a bounded read, a UTF-8 check and the parse, then passes the record through four rule
 * groups in a fixed order: top level, workbench, tasks with agent tools, and assets with
 * languages. Within a group, lists that others refer to are checked first, so a cross-reference is
 * resolved against ids that are already known to be unique. Failures travel upward as a Status
 * holding the rule's message, and the loader puts the file path in front. The checks keep no state
 * between calls and leave the manifest unmodified.
 */
#include "core/extension_registry/validation.h"

#include <re2/re2.h>

#include <array>
#include <limits>

#include "base/encoding/utf8.h"
#include "base/json/json_writer.h"
#include "base/path_text.h"
#include "base/semver.h"
#include "base/unicode.h"
#include "core/extension_registry/bounded_file.h"

namespace brackwen::core::manifest {
namespace {

// Gives a broken rule the invalid_argument kind, which the loader uses again when it wraps the
// message with the path.
Error fail(std::string message) {
    return make_error(ErrorKind::invalid_argument, std::move(message));
}

std::string backticked(std::string_view text) {
    return "`" + std::string(text) + "`";
}

// Compares plain ASCII ranges instead of calling the locale-dependent character functions, so the
// same manifest gets the same verdict on each machine.
bool is_lower_or_digit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// The duplicate rule over one contribution list: the first repeated id.
template <class Records>
Status check_unique_contribution_ids(std::string_view list, const Records& records) {
    // Holds views into the records' own id strings, which is sound because the records outlive
    // this local set.
    std::set<std::string_view> seen;
    for (const auto& record : records) {
        // The second member of the insert result is false when the id was already there, so with
        // ids a, b, a the third record is the one reported.
        if (!seen.insert(record.id).second)
            return fail(std::string(list) + " contains duplicate identifier " + backticked(record.id));
    }
    return {};
}

// Accepts the bare word onStartup or a known prefix followed by at least one character.
// "onCommand:" alone is 10 characters, no longer than its prefix, and is refused; "onCommand:x"
// passes. The comparison is case sensitive.
bool is_activation_event(std::string_view event) {
    if (event == "onStartup") return true;
    for (std::string_view prefix : {"onCommand:", "onLanguage:", "onView:", "workspaceContains:"}) {
        if (event.size() > prefix.size() && event.substr(0, prefix.size()) == prefix) return true;
    }
    return false;
}

// An absent permission section and an empty list both pass; what fails is an entry that is blank
// after trimming.
Status check_permission_entries(const PluginPermissions& permissions) {
    if (permissions.process) {
        for (const auto& entry : permissions.process->execute)
            BRACKWEN_TRY_STATUS(check_not_empty("permissions.process.execute", entry));
    }
    if (permissions.network) {
        for (const auto& entry : permissions.network->connect)
            BRACKWEN_TRY_STATUS(check_not_empty("permissions.network.connect", entry));
    }
    return {};
}

// A property must be a JSON object whose `type` is one of six fixed names. This is a wider set
// than agent tool inputs get, since arrays and objects are allowed here.
Status check_configuration_property(const std::string& name, const Json& value) {
    if (!value.is_object()) return fail("configuration property " + backticked(name) + " must be an object");
    const auto type = value.find("type");
    if (type == value.end() || !type->is_string())
        return fail("configuration property " + backticked(name) + " must declare type");
    // Binding a string reference is valid only because the line above has ruled out a missing or
    // non-string type.
    const auto& text = type->get_ref<const std::string&>();
    static constexpr std::array<std::string_view, 6> kTypes{"array",  "boolean", "integer",
                                                            "number", "object",  "string"};
    for (auto known : kTypes)
        if (text == known) return {};
    return fail("configuration property " + backticked(name) + " has unsupported type " + backticked(text));
}

// An override may replace just part of the task's command, but it has to replace something. With a
// program given, that text alone decides. Without one, the presence of args, cwd or env is enough,
// so a present but empty args list still counts as an override.
Status check_task_command_override(const TaskCommandOverride& command) {
    if (command.program) return check_not_empty("task override program", *command.program);
    if (!command.args && !command.cwd && !command.env) return fail("platform task command override cannot be empty");
    return {};
}

// The match is exact text, with no trimming or path lookup: a task running "make" needs "make" in
// the execute list, and "/usr/bin/make" there does not cover it. The transparent comparator on the
// set allows the lookup without building a string from the view.
Status check_task_program_declared(std::string_view program, const std::set<std::string, std::less<>>& declared) {
    if (declared.find(program) == declared.end())
        return fail("task program " + backticked(program) + " is not declared in permissions.process.execute");
    return {};
}

// The platform overrides of a task in their fixed order.
std::array<const std::optional<TaskCommandOverride>*, 3> task_overrides(const TaskContribution& task) {
    // The pointers lead to the optionals inside the task and are never null, but the optional
    // behind one may be empty, so callers test `*command` before using it. They stay valid only as
    // long as the task does.
    return {&task.windows, &task.linux, &task.macos};
}

Status check_top_level(const ExtensionManifest& m) {
    if (m.manifest_version && *m.manifest_version != 1) return fail("manifestVersion must be 1");
    // Engines become mandatory only once a manifest version is declared; a manifest without
    // manifestVersion may leave them out, though a given engines entry is still checked below.
    if (m.manifest_version && !m.engines) return fail("engines.brackwen is required for Manifest V1");
    BRACKWEN_TRY_STATUS(check_plugin_id("id", m.id));
    BRACKWEN_TRY_STATUS(check_not_empty("name", m.name));
    if (auto version = parse_semver(m.version); !version)
        return fail("version must be a semantic version: " + version.message());
    if (m.publisher) BRACKWEN_TRY_STATUS(check_plugin_id("publisher", *m.publisher));
    if (m.engines) BRACKWEN_TRY_STATUS(check_not_empty("engines.brackwen", m.engines->brackwen));
    // Compares the category values themselves; the display name is fetched only for the message.
    std::set<PluginCategory> categories;
    for (const auto category : m.categories) {
        if (!categories.insert(category).second)
            return fail("duplicate plugin category " + backticked(plugin_category_display_name(category)));
    }
    for (const auto& event : m.activation_events)
        if (!is_activation_event(event)) return fail("unsupported activation event " + backticked(event));
    BRACKWEN_TRY_STATUS(check_permission_entries(m.permissions));
    if (m.runtime) {
        // An exact text comparison rather than a version range, so "1.0.0" is refused as well.
        if (m.runtime->api_version != "1.0.0-preview.1") return fail("runtime.apiVersion must be 1.0.0-preview.1");
        BRACKWEN_TRY_STATUS(check_safe_relative_path("runtime.entry", m.runtime->entry));
    }
    return {};
}

// The order of the lists matters here: activity bar containers come before the views that name
// them, views before the build adapters, and configurations before the editor views. Moving a
// consumer ahead of its source would make valid references look unknown.
Status check_workbench(const PluginContributions& c) {
    BRACKWEN_TRY_STATUS(check_unique_contribution_ids("activityBar", c.activity_bar));
    std::set<std::string_view> containers;
    for (const auto& item : c.activity_bar) {
        BRACKWEN_TRY_STATUS(check_plugin_id("activityBar.id", item.id));
        BRACKWEN_TRY_STATUS(check_not_empty("activityBar.title", item.title));
        BRACKWEN_TRY_STATUS(check_safe_relative_path("activityBar.icon", item.icon));
        // Collected only after the item's own rules passed, for the view loop below to resolve
        // against.
        containers.insert(item.id);
    }
    BRACKWEN_TRY_STATUS(check_unique_contribution_ids("views", c.views));
    for (const auto& view : c.views) {
        BRACKWEN_TRY_STATUS(check_plugin_id("views.id", view.id));
        BRACKWEN_TRY_STATUS(check_plugin_id("views.container", view.container));
        BRACKWEN_TRY_STATUS(check_not_empty("views.name", view.name));
        if (!containers.count(view.container))
            return fail("view " + backticked(view.id) + " references unknown activity bar container " +
                        backticked(view.container));
    }
    BRACKWEN_TRY_STATUS(check_unique_contribution_ids("buildAdapters", c.build_adapters));
    std::set<std::string_view> claimed;
    for (const auto& adapter : c.build_adapters) {
        BRACKWEN_TRY_STATUS(check_plugin_id("buildAdapters.id", adapter.id));
        BRACKWEN_TRY_STATUS(check_plugin_id("buildAdapters.view", adapter.view));
        // View ids were proved unique above, so this lookup has at most one possible answer.
        const ViewContribution* view = find_contribution_by_id(c.views, adapter.view);
        if (!view)
            return fail("build adapter " + backticked(adapter.id) + " references unknown view " + backticked(adapter.view));
        if (view->type != ViewType::build)
            return fail("build adapter " + backticked(adapter.id) + " view " + backticked(adapter.view) +
                        " must be a build view");
        // Each build view takes one adapter at most. Two adapters with different ids but the same
        // view pass the id check and are caught here.
        if (!claimed.insert(adapter.view).second)
            return fail("build view " + backticked(adapter.view) + " has more than one adapter");
    }
    BRACKWEN_TRY_STATUS(check_unique_contribution_ids("configuration", c.configuration));
    std::set<std::string_view> configurations;
    for (const auto& item : c.configuration) {
        BRACKWEN_TRY_STATUS(check_plugin_id("configuration.id", item.id));
        BRACKWEN_TRY_STATUS(check_not_empty("configuration.title", item.title));
        // Either a schema file or inline properties must be present. When both are given, the
        // schema path is checked here and the properties still go through the loop below.
        if (item.schema) {
            BRACKWEN_TRY_STATUS(check_safe_relative_path("configuration.schema", *item.schema));
        } else if (item.properties.empty()) {
            return fail("configuration " + backticked(item.id) + " must declare schema or properties");
        }
        for (const auto& [name, value] : item.properties)
            BRACKWEN_TRY_STATUS(check_configuration_property(name, value));
        configurations.insert(item.id);
    }
    BRACKWEN_TRY_STATUS(check_unique_contribution_ids("editorViews", c.editor_views));
    for (const auto& item : c.editor_views) {
        BRACKWEN_TRY_STATUS(check_plugin_id("editorViews.id", item.id));
        BRACKWEN_TRY_STATUS(check_not_empty("editorViews.title", item.title));
        BRACKWEN_TRY_STATUS(check_plugin_id("editorViews.configuration", item.configuration));
        if (!configurations.count(item.configuration))
            return fail("editor view " + backticked(item.id) + " references unknown configuration " +
                        backticked(item.configuration));
    }
    BRACKWEN_TRY_STATUS(check_unique_contribution_ids("commands", c.commands));
    for (const auto& command : c.commands) {
        BRACKWEN_TRY_STATUS(check_plugin_id("commands.id", command.id));
        BRACKWEN_TRY_STATUS(check_not_empty("commands.title", command.title));
        if (command.icon) BRACKWEN_TRY_STATUS(check_safe_relative_path("commands.icon", *command.icon));
    }
    return {};
}

// Checks tasks before agent tools because a tool is a front for a task: it resolves to one by id,
// and its input names decide which placeholders that task's texts may hold.
Status check_tasks_and_tools(const ExtensionManifest& m) {
    const PluginContributions& c = m.contributes;
    std::set<std::string, std::less<>> programs;
    // Without a process permission this set stays empty, so every task then fails the
    // declared-program rule; a plugin with tasks must list their programs.
    if (m.permissions.process) programs.insert(m.permissions.process->execute.begin(), m.permissions.process->execute.end());
    BRACKWEN_TRY_STATUS(check_unique_contribution_ids("tasks", c.tasks));
    for (const auto& task : c.tasks) {
        BRACKWEN_TRY_STATUS(check_plugin_id("tasks.id", task.id));
        BRACKWEN_TRY_STATUS(check_not_empty("tasks.label", task.label));
        BRACKWEN_TRY_STATUS(check_not_empty("tasks.command.program", task.command.program));
        BRACKWEN_TRY_STATUS(check_task_program_declared(task.command.program, programs));
        // Two passes over the overrides: the shape of all three is settled before a program is
        // looked up. If the Windows override names an undeclared program and the Linux one is
        // empty, the empty override is what gets reported.
        for (const auto* command : task_overrides(task))
            if (*command) BRACKWEN_TRY_STATUS(check_task_command_override(**command));
        for (const auto* command : task_overrides(task))
            if (*command && (*command)->program)
                BRACKWEN_TRY_STATUS(check_task_program_declared(*(*command)->program, programs));
    }
    BRACKWEN_TRY_STATUS(check_unique_contribution_ids("agentTools", c.agent_tools));
    for (const auto& tool : c.agent_tools) {
        BRACKWEN_TRY_STATUS(check_plugin_id("agentTools.id", tool.id));
        BRACKWEN_TRY_STATUS(check_not_empty("agentTools.title", tool.title));
        BRACKWEN_TRY_STATUS(check_not_empty("agentTools.description", tool.description));
        BRACKWEN_TRY_STATUS(check_not_empty("agentTools.task", tool.task));
        const TaskContribution* task = protocol::find_record_by_key(c.tasks, tool.task);
        if (!task) return fail("agent tool " + backticked(tool.id) + " references unknown task " + backticked(tool.task));
        // Runs before the task check because it produces the property names that `${input.name}`
        // placeholders are matched against. A tool without a schema yields an empty set, so its
        // task cannot use input placeholders.
        auto declared = check_agent_tool_input_schema(tool.input_schema);
        if (!declared) return std::move(declared).error();
        BRACKWEN_TRY_STATUS(check_agent_tool_task(*task, *declared));
    }
    return {};
}

Status check_assets_and_languages(const ExtensionManifest& m) {
    const PluginContributions& c = m.contributes;
    BRACKWEN_TRY_STATUS(check_unique_contribution_ids("skills", c.skills));
    for (const auto& skill : c.skills) {
        BRACKWEN_TRY_STATUS(check_plugin_id("skills.id", skill.id));
        BRACKWEN_TRY_STATUS(check_not_empty("skills.name", skill.name));
        BRACKWEN_TRY_STATUS(check_safe_relative_path("skills.path", skill.path));
    }
    BRACKWEN_TRY_STATUS(check_unique_contribution_ids("rules", c.rules));
    for (const auto& rule : c.rules) {
        BRACKWEN_TRY_STATUS(check_plugin_id("rules.id", rule.id));
        BRACKWEN_TRY_STATUS(check_not_empty("rules.name", rule.name));
        BRACKWEN_TRY_STATUS(check_safe_relative_path("rules.path", rule.path));
        // Lowercasing a copy makes the suffix test ignore case, so "GUIDE.MD" is accepted while
        // the stored path keeps its spelling.
        const std::string lower = ascii_lower(rule.path);
        // The length test must come first: for a path shorter than three characters, `size() - 3`
        // would wrap around to a huge position and compare would throw.
        if (lower.size() < 3 || lower.compare(lower.size() - 3, 3, ".md") != 0)
            return fail("rule " + backticked(rule.id) + " path must reference a Markdown file");
    }
    BRACKWEN_TRY_STATUS(check_unique_contribution_ids("problemMatchers", c.problem_matchers));
    for (const auto& matcher : c.problem_matchers) {
        BRACKWEN_TRY_STATUS(check_plugin_id("problemMatchers.id", matcher.id));
        BRACKWEN_TRY_STATUS(check_not_empty("problemMatchers.pattern.regexp", matcher.pattern.regexp));
    }
    // Languages can be declared at the top level and under contributes. Both lists are merged as
    // pointers, without copying, so that an id used once in each is still found to be a duplicate.
    std::vector<const LanguageManifest*> languages;
    for (const auto& language : m.languages)
        languages.push_back(&language);
    for (const auto& language : c.languages)
        languages.push_back(&language);
    std::set<std::string_view> seen;
    for (const auto* language : languages) {
        if (!seen.insert(language->id).second)
            return fail("languages contains duplicate identifier " + backticked(language->id));
    }
    // A second loop, so duplicates across the merged list are reported ahead of a malformed id or
    // a blank extension. A language with no extensions passes.
    for (const auto* language : languages) {
        BRACKWEN_TRY_STATUS(check_plugin_id("languages.id", language->id));
        for (const auto& extension : language->extensions) {
            if (trim_white_space(extension).empty())
                return fail("language " + backticked(language->id) + " contains an empty file extension");
        }
    }
    return {};
}

std::string property_label(std::string_view name) {
    return "agent tool input property " + backticked(name);
}

// An integer as the schema means it: written without fraction or exponent
// and within 64 bits, which the reader keeps as an integer value.
bool is_free_integer(const Json& value) {
    return value.is_number_integer() || value.is_number_unsigned();
}

}  // namespace

// An id starts with a lowercase letter or digit and continues with those, dots or hyphens:
// "my.plugin-1" passes, while "-a", "a_b" and "Abc" fail. The empty case is handled first because
// `front()` on an empty view is undefined.
Status check_plugin_id(std::string_view label, std::string_view value) {
    if (value.empty()) return fail(std::string(label) + " cannot be empty");
    if (!is_lower_or_digit(value.front()))
        return fail(std::string(label) + " must start with a lowercase letter or digit");
    for (char c : value.substr(1)) {
        if (!is_lower_or_digit(c) && c != '.' && c != '-')
            return fail(std::string(label) + " may contain only lowercase letters, digits, dots, and hyphens");
    }
    return {};
}

// Judges the trimmed text, so a value of spaces alone counts as empty; the value itself is not
// trimmed for later use.
Status check_not_empty(std::string_view label, std::string_view value) {
    if (trim_white_space(value).empty()) return fail(std::string(label) + " cannot be empty");
    return {};
}

// Judges the text alone, without touching the file system. Both slash kinds count as separators
// whatever the platform, so a manifest gets the same answer on Windows and Linux. Refused are a
// leading separator, a drive prefix such as "C:" and a ".." component.
Status check_safe_relative_path(std::string_view label, std::string_view value) {
    BRACKWEN_TRY_STATUS(check_not_empty(label, value));
    const auto unsafe = [&] { return fail(std::string(label) + " must be a safe relative path"); };
    // Reading the first character is allowed because the blank check above has already returned
    // for an empty value.
    if (value.front() == '/' || value.front() == '\\') return unsafe();
    if (value.size() >= 2 && is_ascii_letter(value[0]) && value[1] == ':') return unsafe();
    std::size_t start = 0;
    // Cuts the path at each separator. For "a/../b" the parts are "a" (0 to 1) and then ".." (2 to
    // 4), which stops the walk. Whole parts are compared, so a name like "a..b" passes. A trailing
    // separator leaves `start` equal to the size, where `substr` still gives an empty part instead
    // of throwing.
    while (start <= value.size()) {
        const std::size_t end = value.find_first_of("/\\", start);
        const std::string_view part = value.substr(start, end == std::string_view::npos ? end : end - start);
        if (part == "..") return unsafe();
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return {};
}

// Accepts a small closed subset of JSON Schema: one flat object with four permitted keys. The
// returned names are the ones that `required` and the task's placeholders may refer to. An absent
// schema is valid and declares nothing.
Result<std::set<std::string>> check_agent_tool_input_schema(const std::optional<Json>& schema) {
    std::set<std::string> declared;
    if (!schema) return declared;
    // The limit applies to the schema written out again in compact form, so indentation in the
    // manifest file does not count against it. Exactly 32768 bytes still pass.
    std::string compact;
    json::append_json_value(compact, *schema, -1, 0, json::FloatForm::fixed);
    if (compact.size() > 32768) return fail("agent tool inputSchema exceeds 32 KiB");
    if (!schema->is_object()) return fail("agent tool inputSchema must be an object");
    for (const auto& [key, value] : schema->items()) {
        if (key != "type" && key != "properties" && key != "required" && key != "additionalProperties")
            return fail("agent tool inputSchema contains unsupported property " + backticked(key));
    }
    const auto type = schema->find("type");
    // Comparing the JSON value directly also covers a `type` that is not a string, since values of
    // different kinds are unequal.
    if (type == schema->end() || *type != "object") return fail("agent tool inputSchema.type must be object");
    // Leaving the key out is fine, but a given value must be the boolean false; 0 or null does not
    // compare equal to it.
    if (const auto extra = schema->find("additionalProperties"); extra != schema->end() && *extra != false)
        return fail("agent tool inputSchema.additionalProperties must be false");
    if (const auto properties = schema->find("properties"); properties != schema->end()) {
        if (!properties->is_object()) return fail("agent tool inputSchema.properties must be an object");
        if (properties->size() > 64) return fail("agent tools support at most 64 input properties");
        for (const auto& [name, property] : properties->items()) {
            BRACKWEN_TRY_STATUS(check_agent_tool_input_property_name(name));
            BRACKWEN_TRY_STATUS(check_agent_tool_input_property(name, property));
            declared.insert(name);
        }
    }
    // Must follow the properties block, which fills `declared`. With no properties an empty
    // required array passes and a named entry fails as unknown.
    if (const auto required = schema->find("required"); required != schema->end()) {
        if (!required->is_array()) return fail("agent tool inputSchema.required must be an array");
        std::set<std::string> seen;
        for (const auto& entry : *required) {
            if (!entry.is_string()) return fail("agent tool inputSchema.required must contain property names");
            const auto& name = entry.get_ref<const std::string&>();
            if (!seen.insert(name).second)
                return fail("agent tool inputSchema.required contains duplicate property " + backticked(name));
            if (!declared.count(name))
                return fail("agent tool inputSchema.required references unknown property " + backticked(name));
        }
    }
    return declared;
}

// Names follow `[A-Za-z][A-Za-z0-9_]*`: "file_1" passes, "_file" and "1st" do not. Since a closing
// brace cannot occur in a name, the placeholder scan may end a name at the first one it meets.
Status check_agent_tool_input_property_name(std::string_view name) {
    if (name.empty()) return fail("agent tool input property name cannot be empty");
    bool valid = is_ascii_letter(name.front());
    for (char c : name.substr(1))
        valid = valid && (is_ascii_letter(c) || is_ascii_digit(c) || c == '_');
    if (!valid) return fail(property_label(name) + " may contain only letters, numbers, and underscores");
    return {};
}

// Works from a closed list of members, so a misspelt or unsupported keyword is refused rather than
// ignored. The type is settled first because default, enum, pattern, format and the bounds are
// each judged against it.
Status check_agent_tool_input_property(std::string_view name, const Json& property) {
    const std::string label = property_label(name);
    if (!property.is_object()) return fail(label + " must be an object");
    static constexpr std::array<std::string_view, 8> kMembers{"type",   "description", "default", "enum",
                                                              "format", "minimum",     "maximum", "pattern"};
    for (const auto& [key, value] : property.items()) {
        bool known = false;
        for (auto member : kMembers)
            known = known || key == member;
        if (!known) return fail(label + " contains unsupported property " + backticked(key));
    }
    const auto type_it = property.find("type");
    if (type_it == property.end() || !type_it->is_string()) return fail(label + " must declare type");
    const auto& type = type_it->get_ref<const std::string&>();
    if (type != "string" && type != "number" && type != "integer" && type != "boolean")
        return fail(label + " has unsupported type " + backticked(type));
    if (const auto it = property.find("description"); it != property.end() && !it->is_string())
        return fail(label + " description must be a string");
    if (const auto it = property.find("default"); it != property.end())
        BRACKWEN_TRY_STATUS(check_agent_tool_input_value_type(name, type, *it, "default"));
    if (const auto it = property.find("enum"); it != property.end()) {
        if (!it->is_array()) return fail(label + " enum must be an array");
        if (it->empty()) return fail(label + " enum cannot be empty");
        // Every choice must fit the declared type: for an integer property, the enum [1, 2.5]
        // fails at 2.5.
        for (const auto& value : *it)
            BRACKWEN_TRY_STATUS(check_agent_tool_input_value_type(name, type, value, "enum value"));
    }
    if (const auto it = property.find("pattern"); it != property.end()) {
        if (type != "string") return fail(label + " pattern is only valid for strings");
        if (!it->is_string()) return fail(label + " pattern must be a string");
        // Compiles the pattern now so that a bad one is refused with the manifest. RE2 syntax
        // decides, so lookahead and backreferences count as invalid. Logging is switched off
        // because the compile error already goes into the returned message.
        RE2::Options options;
        options.set_encoding(RE2::Options::EncodingUTF8);
        options.set_log_errors(false);
        const RE2 compiled(it->get_ref<const std::string&>(), options);
        if (!compiled.ok()) return fail(label + " pattern is invalid: " + compiled.error());
    }
    if (const auto it = property.find("format"); it != property.end()) {
        if (type != "string" || *it != "workspace-relative-path")
            return fail(label + " format must be workspace-relative-path on a string");
    }
    const auto minimum = property.find("minimum");
    const auto maximum = property.find("maximum");
    if (minimum != property.end() || maximum != property.end()) {
        if (type != "number" && type != "integer") return fail(label + " numeric bounds require a numeric type");
        if (minimum != property.end() && !minimum->is_number()) return fail(label + " minimum must be a number");
        if (maximum != property.end() && !maximum->is_number()) return fail(label + " maximum must be a number");
    }
    return {};
}

// Shared by default and enum values, with `label` telling them apart in the message. The number
// type takes whole numbers too, while integer refuses 3.0 because it was written with a fraction.
// A type outside these four leaves `matches` false and fails.
Status check_agent_tool_input_value_type(std::string_view name, std::string_view type, const Json& value,
                                         std::string_view label) {
    bool matches = false;
    if (type == "string") matches = value.is_string();
    if (type == "number") matches = value.is_number();
    if (type == "integer") matches = is_free_integer(value);
    if (type == "boolean") matches = value.is_boolean();
    if (!matches)
        return fail(property_label(name) + " " + std::string(label) + " must match type " + backticked(type));
    return {};
}

// Scans left to right for `${...}` and accepts workspaceFolder or `input.` plus a declared
// property. In "${input.a}/x" the opening is at 0 and the brace at 9, the name is the 7 characters
// "input.a", and the scan resumes at 10. Text without "${" passes untouched.
Status check_agent_tool_task_placeholders(std::string_view text, const std::set<std::string>& declared) {
    std::size_t position = 0;
    for (;;) {
        const std::size_t open = text.find("${", position);
        if (open == std::string_view::npos) return {};
        const std::size_t close = text.find('}', open + 2);
        if (close == std::string_view::npos) return fail("agent tool task contains an unterminated placeholder");
        const std::string_view name = text.substr(open + 2, close - open - 2);
        // Requiring more than 6 characters rules out "${input.}", which has the prefix but names
        // no property.
        const bool input = name.size() > 6 && name.substr(0, 6) == "input." &&
                           declared.count(std::string(name.substr(6))) != 0;
        if (name != "workspaceFolder" && !input)
            return fail("agent tool task contains unsupported placeholder `${" + std::string(name) + "}`");
        position = close + 1;
    }
}

namespace {

// Takes args and env as pointers so that one routine serves both the base command, which holds
// them directly, and an override, where null means the part was not given.
Status check_command_texts(const std::vector<std::string>* args, const std::optional<std::string>& cwd,
                           const std::map<std::string, std::string>* env, const std::set<std::string>& declared) {
    if (args)
        for (const auto& arg : *args)
            BRACKWEN_TRY_STATUS(check_agent_tool_task_placeholders(arg, declared));
    if (cwd) BRACKWEN_TRY_STATUS(check_agent_tool_task_placeholders(*cwd, declared));
    if (env)
        for (const auto& [variable, value] : *env)
            BRACKWEN_TRY_STATUS(check_agent_tool_task_placeholders(value, declared));
    return {};
}

// Looks for the opening mark alone, so even `${workspaceFolder}`, allowed in arguments,
// disqualifies a program.
bool has_placeholder(std::string_view program) {
    return program.find("${") != std::string_view::npos;
}

}  // namespace

// Applies the placeholder rules to the base command and to each platform override present, so a
// fault in the macOS variant is found on Linux too. Programs must be literal text, which is also
// how they were compared with the execute permissions.
Status check_agent_tool_task(const TaskContribution& task, const std::set<std::string>& declared) {
    if (has_placeholder(task.command.program)) return fail("agent tool task program cannot contain placeholders");
    BRACKWEN_TRY_STATUS(check_command_texts(&task.command.args, task.command.cwd, &task.command.env, declared));
    for (const auto* command : task_overrides(task)) {
        if (!*command) continue;
        const TaskCommandOverride& o = **command;
        if (o.program && has_placeholder(*o.program))
            return fail("agent tool task program cannot contain placeholders");
        BRACKWEN_TRY_STATUS(check_command_texts(o.args ? &*o.args : nullptr, o.cwd, o.env ? &*o.env : nullptr,
                                                declared));
    }
    return {};
}

// The order of the groups decides which message is returned when several rules are broken, so
// reordering them changes what users see.
Status validate_extension_manifest(const ExtensionManifest& manifest) {
    BRACKWEN_TRY_STATUS(check_top_level(manifest));
    BRACKWEN_TRY_STATUS(check_workbench(manifest.contributes));
    BRACKWEN_TRY_STATUS(check_tasks_and_tools(manifest));
    return check_assets_and_languages(manifest);
}

// Each stage has its own message prefix, and only a broken content rule carries the
// invalid_argument kind set here; the read and parse failures use the default kind.
Result<ExtensionManifest> load_extension_manifest(const std::filesystem::path& path) {
    const std::string shown = path_to_text(path);
    auto file = read_bounded_regular_file(path, kMaxManifestBytes);
    if (!file) return make_error("Unable to read extension manifest " + shown + ": " + file.message());
    // An oversized file comes back as a flag on a successful read, not as an error, so it needs
    // its own test before the bytes are used.
    if (file->too_large) return make_error("Unable to read extension manifest " + shown + ": extension.json exceeds 4 MiB");
    // Checked before parsing, so a wrongly encoded file is reported as unreadable rather than as a
    // syntax error.
    if (!utf8::is_valid(file->bytes))
        return make_error("Unable to read extension manifest " + shown + ": stream did not contain valid UTF-8");
    auto manifest = read_extension_manifest(file->bytes);
    if (!manifest) return make_error("Unable to parse extension manifest " + shown + ": " + manifest.message());
    if (auto valid = validate_extension_manifest(*manifest); !valid)
        return make_error(ErrorKind::invalid_argument, "Invalid extension manifest " + shown + ": " + valid.message());
    return manifest;
}

}  // namespace brackwen::core::manifest
