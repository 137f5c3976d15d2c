/*
 * Turns the agent tools declared in plugin manifests into uniquely named records, each with its
 * task and a normalised input schema. collect_plugin_agent_tools builds a fresh plugin list and
 * hands it to plugin_agent_tools_of, which filters, names and sorts. A missing task or a repeated
 * name fails the whole call, not just the plugin concerned.
 */
#include <algorithm>
#include <set>

#include "base/hash.h"
#include "core/plugin_manager/plugin_manager.h"

namespace brackwen::core::plugins {

namespace {

// Counts bytes, which equal characters here because a slug is pure ASCII.
constexpr std::size_t kMaxSlugCharacters = 40;

// Characters, not bytes: a multi-byte character becomes one "_".
std::string tool_slug(std::string_view key) {
    // Just a to z and the digits survive; capitals are replaced, not lowered, so "My.Tool" becomes
    // "_y__ool".
    std::string slug;
    for (std::size_t i = 0; i < key.size();) {
        const unsigned char c = static_cast<unsigned char>(key[i]);
        std::size_t length = 1;
        // The lead byte gives the length of the UTF-8 sequence: 0xC3 starts two bytes, 0xE2 three.
        // A stray continuation byte counts as one. A sequence cut short moves i past the end,
        // which just ends the loop, as only key[i] is read.
        if (c >= 0xF0) {
            length = 4;
        } else if (c >= 0xE0) {
            length = 3;
        } else if (c >= 0xC0) {
            length = 2;
        }
        const bool kept = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        slug.push_back(kept ? static_cast<char>(c) : '_');
        i += length;
    }
    return slug;
}

}  // namespace

// The hash covers the full key, not the slug, so "a.b_x" and "a-b_x" share the slug "a_b_x" but
// differ in their last part. The longest name is 7 + 40 + 1 + 16 = 64 characters.
std::string plugin_agent_tool_name(std::string_view plugin_id, std::string_view tool_id) {
    const std::string key = std::string(plugin_id) + "_" + std::string(tool_id);
    std::string slug = tool_slug(key);
    if (slug.size() > kMaxSlugCharacters) slug.resize(kMaxSlugCharacters);
    return "plugin_" + slug + "_" + fnv1a_64_hex(key);
}

// Works on a copy, leaving the manifest's schema alone. A given additionalProperties is
// overwritten, while given properties are kept.
manifest::Json normalize_plugin_tool_schema(const std::optional<manifest::Json>& schema) {
    manifest::Json normalized = schema ? *schema : manifest::Json{{"type", "object"}};
    if (!normalized.contains("properties")) normalized["properties"] = manifest::Json::object();
    normalized["additionalProperties"] = false;
    return normalized;
}

Result<std::vector<protocol::PluginAgentTool>> plugin_agent_tools_of(const std::vector<PluginListItem>& items) {
    std::vector<protocol::PluginAgentTool> tools;
    std::set<std::string> names;
    for (const auto& item : items) {
        // Duplicates still carry a manifest, so its presence alone does not make an item usable.
        if (!item.enabled || item.validation_error || !item.manifest) continue;
        const auto& m = *item.manifest;
        for (const auto& contribution : m.contributes.agent_tools) {
            const auto* task = protocol::find_record_by_key(m.contributes.tasks, contribution.task);
            if (!task)
                return make_error("Plugin `" + m.id + "` agent tool `" + contribution.id + "` references missing task `" +
                                  contribution.task + "`");
            protocol::PluginAgentTool tool;
            tool.tool_name = plugin_agent_tool_name(m.id, contribution.id);
            // Different pairs can form one key: plugin "a" with tool "b_c" and plugin "a_b" with
            // tool "c" both give "a_b_c", and so the same name.
            if (!names.insert(tool.tool_name).second)
                return make_error("Duplicate plugin Agent tool name `" + tool.tool_name + "`");
            tool.plugin_id = m.id;
            tool.plugin_name = m.name;
            tool.tool_id = contribution.id;
            tool.title = contribution.title;
            tool.description = contribution.description;
            tool.task_id = contribution.task;
            tool.input_schema = normalize_plugin_tool_schema(contribution.input_schema);
            tool.task = *task;
            // Without a process permission in the manifest, the list of programs keeps its default
            // value.
            if (m.permissions.process) tool.allowed_programs = m.permissions.process->execute;
            tools.push_back(std::move(tool));
        }
    }
    // Names are unique by now, so the order of the result does not depend on the order of the
    // plugins.
    std::stable_sort(tools.begin(), tools.end(),
                     [](const auto& a, const auto& b) { return a.tool_name < b.tool_name; });
    return tools;
}

Result<std::vector<protocol::PluginAgentTool>> collect_plugin_agent_tools() {
    auto items = list_plugins();
    if (!items) return std::move(items).error();
    return plugin_agent_tools_of(*items);
}

}  // namespace brackwen::core::plugins
