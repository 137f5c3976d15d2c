// Tool declarations in the three dialects: every combination of the flags
// against golden files (names per combination, full entries per dialect),
// the messages server web search tool, the tool choice, and plugin tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "agent/provider/request_payloads/tool_declarations.h"
#include "agent/tools/tool_schemas.h"
#include "base/json/json_text.h"
#include "base/json/json_writer.h"
#include "golden.h"

namespace brackwen::provider {
namespace {

using protocol::Json;
using testing::expect_tool_golden;
using testing::read_tool_golden;

// The name is part of the golden file names and of the matrix keys, so changing it means renaming
// the goldens too.
struct Dialect {
    ProviderApiKind kind;
    const char* name;
};
constexpr Dialect kDialects[] = {{ProviderApiKind::OpenAiChat, "chat"},
                                 {ProviderApiKind::OpenAiResponses, "responses"},
                                 {ProviderApiKind::AnthropicMessages, "messages"}};

// A body as the dialect's builder leaves it, with a stale tool choice.
Json base_body(ProviderApiKind kind) {
    // The stale "none" makes it visible that the builder overwrites an existing tool choice
    // instead of only filling in a missing one.
    Json body = {{"model", "m"}, {"stream", true}, {"tool_choice", "none"}};
    if (kind == ProviderApiKind::AnthropicMessages) {
        body["messages"] = Json::array();
        body["max_tokens"] = 1024;
        // These three settings exist only in the messages body. They are the ones a forced tool
        // choice removes, so the tests need them present at the start.
        body["thinking"] = {{"type", "enabled"}, {"budget_tokens", 1024}};
        body["output_config"] = {{"effort", "high"}};
        body["reasoning_effort"] = "high";
    } else if (kind == ProviderApiKind::OpenAiResponses) {
        body["input"] = Json::array();
    } else {
        body["messages"] = Json::array();
    }
    return body;
}

// Chat entries nest the name under "function"; the other two dialects keep it at the top. An entry
// without a name, such as a bare server tool, gives an empty string instead of an exception.
std::string entry_name(const Json& entry) {
    if (entry.contains("function")) return entry["function"].value("name", "");
    return entry.value("name", "");
}

// Every workspace tool and delegate_subagents, fully, in one dialect: one
// entry per line, keyed by name.
std::string all_entries_text(ProviderApiKind kind) {
    // Starting from an empty object leaves no server tool that could displace web_search, and all
    // four flags are on, so the result holds every entry the other combinations can need.
    Json body = Json::object();
    build_native_tool_set(
        body, kind, {.forced = true, .allow_write = true, .allow_web_search = true, .allow_subagents = true});
    // Assembled by hand to get one entry per line in declaration order. The comma goes before each
    // entry except the first. Names are put between quotes without escaping, so they must be plain
    // identifiers.
    std::string text = "{\n";
    bool first = true;
    for (const auto& entry : body["tools"]) {
        if (!first) text += ",\n";
        first = false;
        text += "  \"" + entry_name(entry) + "\": " + json::dump_compact(entry);
    }
    return text + "\n}\n";
}

// The files checked here are also the reference for the matrix test below, which looks up each
// declared tool in them by name.
TEST(ToolDeclarations, FullEntriesPerDialectMatchTheGoldens) {
    for (const auto& dialect : kDialects)
        expect_tool_golden(std::string("declarations/entries-") + dialect.name + ".json",
                           all_entries_text(dialect.kind));
}

// One combination: what `tools` holds (server entries as objects, declared
// tools by name), the tool choice, parallel_tool_calls and the body's keys.
Json summarise(const Json& body) {
    Json summary = Json::object();
    Json tools = Json::array();
    // The body is const, and reading a missing key from a const Json is undefined. Callers must
    // pass a body that already has "tools" and "tool_choice"; parallel_tool_calls is optional and
    // is therefore tested first.
    for (const auto& entry : body["tools"]) {
        const std::string name = entry_name(entry);
        // Tells declared tools from server entries. Responses and messages entries have a
        // description at the top, chat entries have it inside "function", hence the second test.
        // What has neither is a server entry and is kept whole, so the caller can tell the two
        // apart by string or object.
        if (entry.contains("description")) {
            tools.push_back(name);
        } else if (entry.contains("function")) {
            tools.push_back(name);
        } else {
            tools.push_back(entry);
        }
    }
    summary["tools"] = tools;
    summary["tool_choice"] = body["tool_choice"];
    if (body.contains("parallel_tool_calls")) summary["parallel_tool_calls"] = body["parallel_tool_calls"];
    Json keys = Json::array();
    // Recording the keys lets the golden catch settings that the builder drops or adds, beyond the
    // ones copied above.
    for (const auto& [key, value] : body.items())
        keys.push_back(key);
    summary["keys"] = keys;
    return summary;
}

// Gives 80 combinations: 16 each for chat and responses, and 48 for messages, which runs the 16
// flag settings with each of the three server lists.
TEST(ToolDeclarations, EveryCombinationMatchesTheGolden) {
    struct Server {
        const char* name;
        Json tools;  // null: no server tool
    };
    // The two server types behave differently: the dated one takes the place of the workspace
    // web_search, while the bare "web_search" leaves it declared.
    const std::vector<Server> servers = {
        {"none", nullptr},
        {"server-web_search_20250305",
         Json::array({{{"type", "web_search_20250305"}, {"name", "web_search"}, {"max_uses", 5}}})},
        {"server-web_search", Json::array({{{"type", "web_search"}, {"name", "web_search"}}})},
    };
    Json matrix = Json::object();
    std::vector<std::pair<Json, Json>> checked;  // built tools, server tools
    for (const auto& dialect : kDialects) {
        for (const auto& server : servers) {
            if (dialect.kind != ProviderApiKind::AnthropicMessages && !server.tools.is_null()) continue;
            // Each bit switches one flag. With bits = 5, binary 0101, forced and web search are
            // on, and the key for chat is "chat/none/forced/web"; bits = 0 gives "chat/none/auto".
            for (int bits = 0; bits < 16; ++bits) {
                const NativeToolSetOptions options{.forced = (bits & 1) != 0,
                                                   .allow_write = (bits & 2) != 0,
                                                   .allow_web_search = (bits & 4) != 0,
                                                   .allow_subagents = (bits & 8) != 0};
                Json body = base_body(dialect.kind);
                // Set before the build, since the builder has to find the server tools in the body
                // in order to keep them.
                if (!server.tools.is_null()) body["tools"] = server.tools;
                build_native_tool_set(body, dialect.kind, options);
                std::string key =
                    std::string(dialect.name) + "/" + server.name + (options.forced ? "/forced" : "/auto") +
                    (options.allow_write ? "/write" : "") + (options.allow_web_search ? "/web" : "") +
                    (options.allow_subagents ? "/subagents" : "");
                matrix[key] = summarise(body);

                // The full entries are those of the dialect's golden.
                const auto entries = json::parse_json_text(
                    read_tool_golden(std::string("declarations/entries-") + dialect.name + ".json"));
                // Stops the test before value() is used on a failed parse.
                ASSERT_TRUE(entries.ok()) << entries.message();
                // Server tools come first in the result, so the expected list starts with them.
                // The loop then adds the golden entry for each name; objects in the summary are
                // skipped because they are already in the list.
                Json expected = server.tools.is_null() ? Json::array() : server.tools;
                for (const auto& item : matrix[key]["tools"]) {
                    // at() throws for a name the golden lacks, so a newly added tool fails here
                    // until the entries golden contains it.
                    if (item.is_string()) expected.push_back(entries.value().at(item.get<std::string>()));
                }
                EXPECT_EQ(json::dump_compact(body["tools"]), json::dump_compact(expected)) << key;
            }
        }
    }
    // Compared once, after all combinations, so that one file shows the whole table.
    expect_tool_golden("declarations/matrix.json", json::format_json_pretty(matrix));
}

// Keeps the declared order and adds an empty string for an entry without a name, so positions
// agree with those in "tools".
std::vector<std::string> declared_names(const Json& body) {
    std::vector<std::string> names;
    for (const auto& entry : body["tools"])
        names.push_back(entry_name(entry));
    return names;
}

// With only the forced flag set, the result must hold no tool for writing, web search or
// subagents. The comparison is exact, so the order of the names counts as well.
TEST(ToolDeclarations, ProbeSetIsTheSixteenReadAndSearchTools) {
    const std::vector<std::string> expected = {
        "list_workspace",   "list_plugins",    "read_file",       "read_line",
        "read_many",        "find_files",      "search_text",     "list_symbols",
        "go_to_definition", "find_references", "get_diagnostics", "git_status",
        "git_diff",         "git_log",         "update_plan",     "ui_snapshot"};
    for (const auto& dialect : kDialects) {
        Json body = base_body(dialect.kind);
        build_native_tool_set(body, dialect.kind, {.forced = true});
        EXPECT_EQ(declared_names(body), expected) << dialect.name;
        // The messages dialect states the choice as an object and gets no parallel_tool_calls key.
        // The other two use the plain string "required" and switch parallel calls off.
        if (dialect.kind == ProviderApiKind::AnthropicMessages) {
            EXPECT_EQ(body["tool_choice"], Json({{"type", "any"}}));
            EXPECT_FALSE(body.contains("parallel_tool_calls"));
        } else {
            EXPECT_EQ(body["tool_choice"], "required");
            EXPECT_EQ(body["parallel_tool_calls"], false);
        }
    }
}

// A server tool replaces the workspace web_search only if its type is a string that starts with
// "web_search_", with the trailing underscore and in lower case. The cases probe the edges of that
// rule.
TEST(ToolDeclarations, MessagesServerToolsAndBodyKeys) {
    const auto messages = ProviderApiKind::AnthropicMessages;
    struct Case {
        const char* what;
        Json tools;
        bool web_search_declared;
    };
    // "web_search_x" counts although no date follows, and it is found behind an entry without a
    // type. An array holding a matching string does not count. In the fifth case the braces form
    // an object, not a list, so its type is ignored and a new array takes its place.
    const Case cases[] = {
        {"dated server tool", Json::array({{{"type", "web_search_20250305"}}}), false},
        {"server tool later in the list", Json::array({{{"name", "x"}}, {{"type", "web_search_x"}}}), false},
        {"bare web_search type", Json::array({{{"type", "web_search"}}}), true},
        {"non-string type", Json::array({{{"type", 5}}, {{"type", Json::array({"web_search_1"})}}}), true},
        {"tools not an array", {{"type", "web_search_20250305"}}, true},
        {"upper case", Json::array({{{"type", "Web_search_1"}}}), true},
    };
    for (const auto& c : cases) {
        Json body = base_body(messages);
        body["tools"] = c.tools;
        build_native_tool_set(body, messages, {.allow_web_search = true});
        const auto names = declared_names(body);
        // Counts instead of searching, so a tool declared twice fails too. Nameless server entries
        // appear as empty strings and do not disturb the count.
        EXPECT_EQ(std::count(names.begin(), names.end(), "web_search"), c.web_search_declared ? 1 : 0)
            << c.what;
        if (c.tools.is_array()) {
            // Server tools stay first, unchanged.
            for (std::size_t i = 0; i < c.tools.size(); ++i)
                EXPECT_EQ(body["tools"][i], c.tools[i]) << c.what;
            // The first index after the server tools: with two of them, list_workspace must be at
            // index 2.
            EXPECT_EQ(entry_name(body["tools"][c.tools.size()]), "list_workspace") << c.what;
        } else {
            EXPECT_EQ(entry_name(body["tools"][0]), "list_workspace") << c.what;
        }
    }
    // Chat and responses ignore server tools.
    for (const auto kind : {ProviderApiKind::OpenAiChat, ProviderApiKind::OpenAiResponses}) {
        // Uses the dated type that would displace web_search in the messages dialect; here the
        // workspace tool must still be declared exactly once.
        Json body = base_body(kind);
        body["tools"] = Json::array({{{"type", "web_search_20250305"}}});
        build_native_tool_set(body, kind, {.allow_web_search = true});
        const auto names = declared_names(body);
        EXPECT_EQ(std::count(names.begin(), names.end(), "web_search"), 1);
    }

    // A body without tools gets a new array starting with list_workspace.
    Json bare = Json::object();
    // The body has no model and no messages either, so the builder must not rely on any key being
    // there.
    build_native_tool_set(bare, ProviderApiKind::OpenAiChat, {});
    EXPECT_EQ(entry_name(bare["tools"][0]), "list_workspace");

    // Forced removes the three keys, unforced keeps them; absent keys are fine.
    Json forced = base_body(messages);
    build_native_tool_set(forced, messages, {.forced = true});
    for (const char* key : {"thinking", "output_config", "reasoning_effort"})
        EXPECT_FALSE(forced.contains(key)) << key;
    // The counterpart with the same body: the keys stay, and the stale "none" is replaced by the
    // automatic choice.
    Json unforced = base_body(messages);
    build_native_tool_set(unforced, messages, {});
    for (const char* key : {"thinking", "output_config", "reasoning_effort"})
        EXPECT_TRUE(unforced.contains(key)) << key;
    EXPECT_EQ(unforced["tool_choice"], Json({{"type", "auto"}}));
    // An empty body has nothing to remove. The removal must neither fail nor leave a null
    // "thinking" behind.
    Json twice = Json::object();
    build_native_tool_set(twice, messages, {.forced = true});
    EXPECT_FALSE(twice.contains("thinking"));
    // Chat/responses keep those keys even when forced.
    Json chat = base_body(ProviderApiKind::OpenAiChat);
    // The chat body has no such setting by default, so it is added here to show that removal is
    // limited to the messages dialect.
    chat["reasoning_effort"] = "low";
    build_native_tool_set(chat, ProviderApiKind::OpenAiChat, {.forced = true});
    EXPECT_EQ(chat["reasoning_effort"], "low");
}

TEST(ToolDeclarations, DescriptionTexts) {
    EXPECT_EQ(
        describe_native_tool("read_file", tools::WorkspaceToolCategory::read),
        "Execute the Brackwen workspace tool `read_file` (read workspace). Use this provider-native tool "
        "directly instead of calling a wrapper or promising to act.");
    // This tool has a text of its own, although its category would give the general sentence
    // checked above. Length and opening together pin the text without repeating it, so any edit
    // that changes its length must update the number.
    const std::string plugins = describe_native_tool("list_plugins", tools::WorkspaceToolCategory::read);
    EXPECT_EQ(plugins.size(), 318u);
    EXPECT_TRUE(plugins.starts_with("List the authoritative Brackwen plugin inventory"));
    const struct {
        const char* name;
        tools::WorkspaceToolCategory category;
        const char* words;
    } words[] = {{"find_files", tools::WorkspaceToolCategory::search, "(search workspace)"},
                 {"web_search", tools::WorkspaceToolCategory::webSearch, "(web search)"},
                 {"write_file", tools::WorkspaceToolCategory::write, "(write workspace)"},
                 {"run_command", tools::WorkspaceToolCategory::runCommand, "(run approved command)"}};
    // Searches for the name in backquotes directly followed by the words, for example
    // "`find_files` (search workspace)". That ties the wording to the category passed in, while
    // the rest of the sentence stays free to change.
    for (const auto& w : words)
        EXPECT_NE(describe_native_tool(w.name, w.category).find(std::string("`") + w.name + "` " + w.words),
                  std::string::npos)
            << w.name;
}

// Only the name and the schema vary. The plugin id, plugin name, title and description all reach
// the declared text; tool_id and task_id do not appear in the expected entries below.
protocol::PluginAgentTool plugin_tool(const char* tool_name, Json schema) {
    protocol::PluginAgentTool tool;
    tool.tool_name = tool_name;
    tool.plugin_id = "acme.tools";
    tool.plugin_name = "Acme Tools";
    tool.tool_id = "build";
    tool.title = "Build firmware";
    // The trailing space is kept by the builder, which is why two spaces stand before "Call" in
    // the expected description.
    tool.description = "Builds the firmware image. ";
    tool.task_id = "task-build";
    tool.input_schema = std::move(schema);
    return tool;
}

// Plugin tools are added in a second step, after the workspace tools were built, and only if
// writing is allowed. The step may change nothing in the body except "tools".
TEST(PluginToolDeclarations, AppendAfterTheWorkspaceToolsInListOrder) {
    // The second schema is an array and so no usual object schema; it must be passed on without
    // checks or changes. Being last in the list, it is also the entry compared in full below.
    const std::vector<protocol::PluginAgentTool> plugins = {
        plugin_tool("plugin_acme_build",
                    {{"type", "object"}, {"properties", {{"target", {{"type", "string"}}}}}}),
        plugin_tool("plugin_acme_flash", Json::array({1, "odd but kept"})),
    };
    for (const auto& dialect : kDialects) {
        Json body = base_body(dialect.kind);
        // Subagents are allowed so that delegate_subagents closes the workspace list, which gives
        // the order check below a fixed neighbour.
        build_native_tool_set(body, dialect.kind, {.allow_write = true, .allow_subagents = true});
        // A snapshot as text, used twice: to show that the two calls below do nothing, and at the
        // end to compare the other keys.
        const std::string before = json::dump_compact(body);

        // Nothing when the list is empty or writing is not allowed.
        append_plugin_agent_tools(body, dialect.kind, true, {});
        EXPECT_EQ(json::dump_compact(body), before);
        // The list is full but writing is not allowed, so the flag alone must be enough to stop
        // the addition.
        append_plugin_agent_tools(body, dialect.kind, false, plugins);
        EXPECT_EQ(json::dump_compact(body), before);

        append_plugin_agent_tools(body, dialect.kind, true, plugins);
        const auto names = declared_names(body);
        // Guards the subtractions below: sizes are unsigned, so with two names size() - 3 would
        // wrap round to a huge index.
        ASSERT_GE(names.size(), 3u);
        EXPECT_EQ(names[names.size() - 3], "delegate_subagents") << dialect.name;
        EXPECT_EQ(names[names.size() - 2], "plugin_acme_build") << dialect.name;
        EXPECT_EQ(names[names.size() - 1], "plugin_acme_flash") << dialect.name;
        // A reference into the body, valid as long as "tools" is not changed. The check at the end
        // therefore erases from a copy.
        const Json& last = body["tools"].back();
        const std::string description =
            "Build firmware Plugin: Acme Tools (acme.tools). Builds the firmware image.  Call this "
            "provider-native "
            "tool directly; Brackwen executes the bound declarative task and returns its real process "
            "result.";
        Json expected;
        // The same name, text and schema in three shapes: chat nests them under "function",
        // responses keeps them flat beside the type, and messages has no type and calls the schema
        // "input_schema".
        switch (dialect.kind) {
            case ProviderApiKind::OpenAiChat:
                expected = {{"type", "function"},
                            {"function",
                             {{"name", "plugin_acme_flash"},
                              {"description", description},
                              {"parameters", plugins[1].input_schema}}}};
                break;
            case ProviderApiKind::OpenAiResponses:
                expected = {{"type", "function"},
                            {"name", "plugin_acme_flash"},
                            {"description", description},
                            {"parameters", plugins[1].input_schema}};
                break;
            case ProviderApiKind::AnthropicMessages:
                expected = {{"name", "plugin_acme_flash"},
                            {"description", description},
                            {"input_schema", plugins[1].input_schema}};
                break;
        }
        EXPECT_EQ(last, expected) << dialect.name;
        // The tool choice set before is untouched.
        Json again = body;
        // With "tools" removed from both sides, everything else must be equal, including keys that
        // the loop does not mention.
        again.erase("tools");
        Json original = json::parse_json_text(before).value();
        original.erase("tools");
        EXPECT_EQ(again, original) << dialect.name;
    }
}

}  // namespace
}  // namespace brackwen::provider
