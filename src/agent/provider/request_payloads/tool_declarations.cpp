/*
 * Builds the tool entries a model request offers and sets its tool choice. Workspace and subagent
 * entries are built once per combination of dialect and flags and kept in a process-wide map,
 * while for plugin tools only the most recent list is kept; each cache has its own mutex. Both
 * kinds go through native_tool_entry for the dialect's shape, and written_tool_entry adds the text
 * and token count. A caller either has entries appended to the body, or takes the written lists
 * and places them itself. Server tools must be in the body before the native set is declared,
 * because they decide whether the workspace web_search is left out.
 */
#include "agent/provider/request_payloads/tool_declarations.h"

#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

#include "agent/provider/body_text.h"
#include "agent/provider/request_bodies.h"
#include "agent/provider/token_estimate.h"
#include "agent/tools/tool_schemas.h"
#include "base/json/json_writer.h"

namespace brackwen::provider {
namespace {

using protocol::Json;
using tools::WorkspaceToolCategory;

constexpr std::string_view kListPluginsDescription =
    "List the authoritative Brackwen plugin inventory for this session, including enabled/valid state, contribution counts, build adapters, and exact callable provider-native Agent tool names. Call this before answering questions about installed plugins or plugin capabilities; do not infer plugin availability from memory.";

constexpr std::string_view kDelegateSubagentsDescription =
    "Delegate up to four independent read-only Brackwen subagent tasks. Use this provider-native tool when the user asks for subagents, parallel investigation, or clearly separable analysis. Do not write brackwen-subagents Markdown.";

std::string_view category_words(WorkspaceToolCategory category) {
    switch (category) {
        case WorkspaceToolCategory::read:
            return "read workspace";
        case WorkspaceToolCategory::search:
            return "search workspace";
        case WorkspaceToolCategory::webSearch:
            return "web search";
        case WorkspaceToolCategory::write:
            return "write workspace";
        case WorkspaceToolCategory::runCommand:
            return "run approved command";
    }
    // Reached only by a value that is none of the enumerators above; the switch has no default, so
    // a compiler can warn when a new category lacks a case.
    return "read workspace";
}

// Reading and searching need no permission. One flag, allow_write, covers both writing files and
// running commands, so a request cannot offer one without the other.
bool category_declared(WorkspaceToolCategory category, const NativeToolSetOptions& options) {
    switch (category) {
        case WorkspaceToolCategory::read:
        case WorkspaceToolCategory::search:
            return true;
        case WorkspaceToolCategory::webSearch:
            return options.allow_web_search;
        case WorkspaceToolCategory::write:
        case WorkspaceToolCategory::runCommand:
            return options.allow_write;
    }
    // A category value without a case is not offered, so a new one stays hidden until it is given
    // a rule here.
    return false;
}

// A server web search tool of the messages dialect: an entry of `tools`
// whose string `type` begins "web_search_" (a bare "web_search" is not one).
bool has_server_web_search_tool(const Json& body) {
    const auto found = body.find("tools");
    // A body without `tools`, or with something other than an array there, counts as having no
    // server tool.
    if (found == body.end() || !found->is_array()) return false;
    for (const auto& entry : *found) {
        if (!entry.is_object()) continue;
        const auto type = entry.find("type");
        if (type != entry.end() && type->is_string() &&
            type->get_ref<const std::string&>().starts_with("web_search_"))
            return true;
    }
    return false;
}

}  // namespace

// list_plugins has a fixed text and ignores the category. For another name the text is assembled:
// `read_file` with category read gives "Execute the Brackwen workspace tool `read_file` (read
// workspace). Use this ...".
std::string describe_native_tool(std::string_view name, WorkspaceToolCategory category) {
    if (name == "list_plugins") return std::string(kListPluginsDescription);
    std::string text = "Execute the Brackwen workspace tool `";
    text.append(name);
    text.append("` (");
    text.append(category_words(category));
    text.append(
        "). Use this provider-native tool directly instead of calling a wrapper or promising to act.");
    return text;
}

Json native_tool_entry(ProviderApiKind dialect, std::string_view name, std::string description, Json schema) {
    switch (dialect) {
        case ProviderApiKind::OpenAiChat:
            return {{"type", "function"},
                    {"function",
                     {{"name", std::string(name)},
                      {"description", std::move(description)},
                      {"parameters", std::move(schema)}}}};
        case ProviderApiKind::OpenAiResponses:
            return {{"type", "function"},
                    {"name", std::string(name)},
                    {"description", std::move(description)},
                    {"parameters", std::move(schema)}};
        case ProviderApiKind::AnthropicMessages:
            // Leaves the switch for the return below, which also serves a dialect value without a
            // case, so every path returns an entry.
            break;
    }
    return {{"name", std::string(name)},
            {"description", std::move(description)},
            {"input_schema", std::move(schema)}};
}

WrittenToolEntry written_tool_entry(Json value) {
    WrittenToolEntry entry;
    // The check, the text and the token count all read `value`, so they have to come before it is
    // moved into the entry.
    entry.valid_utf8 = json_strings_are_utf8(value);
    entry.text = json::dump_compact(value);
    entry.tokens = estimate_json_tokens(value);
    entry.value = std::move(value);
    return entry;
}

namespace {

// The declared entries depend only on the dialect and on which groups are
// declared, and every model turn of a run declares the same ones: they are
// built, written and counted once per process.
const std::vector<WrittenToolEntry>& declared_tool_entries(ProviderApiKind dialect,
                                                           const NativeToolSetOptions& options,
                                                           bool server_web_search) {
    using Key = std::tuple<ProviderApiKind, bool, bool, bool, bool>;
    // Guards `built`. It is held while a missing list is built, so two threads asking for the same
    // key do not both build it.
    static std::mutex mutex;
    static std::map<Key, std::vector<WrittenToolEntry>> built;
    // The key holds everything that changes the list. `forced` is absent because it affects only
    // the tool choice; an option that comes to affect the entries has to be added here, or a list
    // built for other options would be returned.
    const Key key{dialect, options.allow_write, options.allow_web_search, options.allow_subagents,
                  server_web_search};
    std::lock_guard lock(mutex);
    const auto found = built.find(key);
    if (found != built.end()) return found->second;
    std::vector<WrittenToolEntry> entries;
    for (const auto& spec : tools::kWorkspaceTools) {
        if (!category_declared(spec.category, options)) continue;
        // The server tool already does the searching, so the workspace tool named web_search is
        // dropped even when allow_web_search is set.
        if (server_web_search && spec.name == "web_search") continue;
        entries.push_back(written_tool_entry(native_tool_entry(
            dialect, spec.name, describe_native_tool(spec.name, spec.category), tools::native_tool_schema(spec.name))));
    }
    // Added after the loop, so delegate_subagents comes last whatever the other flags are.
    if (options.allow_subagents) {
        entries.push_back(written_tool_entry(native_tool_entry(dialect, "delegate_subagents",
                                                               std::string(kDelegateSubagentsDescription),
                                                               tools::delegate_subagents_schema())));
    }
    // Entries of a std::map stay where they are when others are added.
    return built.emplace(key, std::move(entries)).first->second;
}

// The messages dialect takes an object, such as {"type": "any"}, where the other two take a plain
// string, such as "required".
void set_tool_choice(Json& body, bool messages, bool forced) {
    if (messages) {
        body["tool_choice"] = {{"type", forced ? "any" : "auto"}};
        // The messages API does not accept extended thinking together with a forced tool call, so
        // the settings for it are removed. Erasing a key that is absent does nothing.
        if (forced) {
            body.erase("thinking");
            body.erase("output_config");
            body.erase("reasoning_effort");
        }
    } else {
        body["tool_choice"] = forced ? "required" : "auto";
        body["parallel_tool_calls"] = false;
    }
}

// Puts title, plugin and description into one text. Title "Build", plugin name "Demo" and id
// "demo" start it as "Build Plugin: Demo (demo). ", followed by the tool's own description and the
// closing instruction.
Json plugin_tool_entry(ProviderApiKind dialect, const protocol::PluginAgentTool& tool) {
    std::string description = tool.title;
    description.append(" Plugin: ");
    description.append(tool.plugin_name);
    description.append(" (");
    description.append(tool.plugin_id);
    description.append("). ");
    description.append(tool.description);
    description.append(
        " Call this provider-native tool directly; Brackwen executes the bound declarative task and returns its real process result.");
    return native_tool_entry(dialect, tool.tool_name, std::move(description), tool.input_schema);
}

}  // namespace

const std::vector<WrittenToolEntry>& declare_native_tool_set(Json& body, ProviderApiKind dialect,
                                                             const NativeToolSetOptions& options) {
    const bool messages = dialect == ProviderApiKind::AnthropicMessages;
    // Only a messages body is scanned; for the other dialects the flag stays false, and their
    // web_search depends on allow_web_search alone.
    const bool server_web_search = messages && has_server_web_search_tool(body);
    const auto& entries = declared_tool_entries(dialect, options, server_web_search);
    set_tool_choice(body, messages, options.forced);
    return entries;
}

void build_native_tool_set(Json& body, ProviderApiKind dialect, const NativeToolSetOptions& options) {
    // The tool choice is set before the first entry is appended, and the loop reads the shared
    // list without copying it as a whole.
    for (const WrittenToolEntry& entry : declare_native_tool_set(body, dialect, options))
        provider::append_request_tool(body, entry.value);
}

void append_plugin_agent_tools(Json& body, ProviderApiKind dialect, bool allow_write,
                               const std::vector<protocol::PluginAgentTool>& tools) {
    // Plugin tools depend on the same flag as writing files and running commands.
    if (!allow_write) return;
    for (const auto& tool : tools)
        provider::append_request_tool(body, plugin_tool_entry(dialect, tool));
}

std::shared_ptr<const std::vector<WrittenToolEntry>> plugin_agent_tool_entries(
    ProviderApiKind dialect, bool allow_write, std::span<const protocol::PluginAgentTool> tools) {
    // One shared empty list for the cases without tools, so the result is never null. Returning
    // here also leaves the remembered list in place for a later request.
    static const auto none = std::make_shared<const std::vector<WrittenToolEntry>>();
    if (!allow_write || tools.empty()) return none;
    // What an entry is made of, to know the same list again.
    struct Source {
        // These are the fields plugin_tool_entry reads. If it comes to read another one, that
        // field belongs here too; otherwise a change in it would go unnoticed and the old entries
        // would be returned.
        std::string tool_name, title, plugin_name, plugin_id, description;
        Json input_schema;
        bool operator==(const Source&) const = default;
    };
    // Copied before the lock is taken, which keeps that work outside it. The copies are owned
    // because the span's tools may be gone by the next call.
    std::vector<Source> sources;
    sources.reserve(tools.size());
    for (const auto& tool : tools)
        sources.push_back(
            {tool.tool_name, tool.title, tool.plugin_name, tool.plugin_id, tool.description, tool.input_schema});
    // Every model turn of a run declares the same plugin tools: the entries
    // of the last list are kept and handed out again while it stays the same.
    static std::mutex mutex;
    static ProviderApiKind last_dialect{};
    static std::vector<Source> last_sources;
    static std::shared_ptr<const std::vector<WrittenToolEntry>> last_entries;
    std::lock_guard lock(mutex);
    // last_entries is null until the first list is built, so the initial last_dialect cannot match
    // by chance. The comparison follows list order: the same tools in another order are built
    // again.
    if (last_entries && last_dialect == dialect && last_sources == sources) return last_entries;
    auto entries = std::make_shared<std::vector<WrittenToolEntry>>();
    entries->reserve(tools.size());
    for (const auto& tool : tools)
        entries->push_back(written_tool_entry(plugin_tool_entry(dialect, tool)));
    // The remembered state changes only after the whole new list is built, so an exception during
    // the build leaves the old list and its sources matching. Callers still holding the old list
    // keep it alive through their shared_ptr.
    last_dialect = dialect;
    last_sources = std::move(sources);
    last_entries = std::move(entries);
    return last_entries;
}

}  // namespace brackwen::provider
