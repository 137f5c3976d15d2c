#pragma once

// The records of a plugin manifest (`extension.json`), the plugin state file
// and the plugin catalogue document, read strictly from their text: exact
// keys, unknown and repeated keys refused, required keys enforced, the array
// form accepted. Reading decides shape only; content rules belong to the
// plugin manager.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "protocol/task_records.h"

namespace brackwen::core::manifest {

using Json = nlohmann::json;
using protocol::TaskCommand;
using protocol::TaskCommandOverride;
using protocol::TaskContribution;
using protocol::TaskGroup;
using protocol::TaskPresentation;
using protocol::TaskReveal;

enum class PluginCategory : std::uint8_t {
    Language,
    Build,
    Debug,
    Flash,
    Test,
    Run,
    Formatter,
    Linter,
    SourceControl,
    Project,
    Agent,
    Skills,
    Rules,
    Editor,
    Theme,
    Visualization,
    Tooling,
    Other,
};
inline constexpr std::size_t kPluginCategoryCount = 18;

// The category's name in manifests ("source-control") and the display name
// the duplicate-category message uses ("SourceControl").
std::string_view plugin_category_name(PluginCategory category);
std::string_view plugin_category_display_name(PluginCategory category);

enum class ViewType : std::uint8_t { tree, form, build };
enum class EditorViewType : std::uint8_t { configuration };
enum class BuildAdapterType : std::uint8_t { qt_qmake_cmake, keil_uvprojx };
enum class PluginRuntimeKind : std::uint8_t { javascript };
enum class ProblemFileLocation : std::uint8_t { absolute, relative };
enum class ConfigurationScope : std::uint8_t { global, workspace };

struct PluginEngines {
    std::string brackwen;
    bool operator==(const PluginEngines&) const = default;
};

struct ReadWritePermission {
    bool read = false;
    bool write = false;
    bool operator==(const ReadWritePermission&) const = default;
};

struct ProcessPermission {
    std::vector<std::string> execute;
    bool operator==(const ProcessPermission&) const = default;
};

struct NetworkPermission {
    std::vector<std::string> connect;
    bool operator==(const NetworkPermission&) const = default;
};

struct PluginPermissions {
    std::optional<ReadWritePermission> workspace;
    std::optional<ReadWritePermission> configuration;
    std::optional<ProcessPermission> process;
    std::optional<NetworkPermission> network;
    bool operator==(const PluginPermissions&) const = default;
};

struct PluginRuntimeContribution {
    PluginRuntimeKind kind = PluginRuntimeKind::javascript;
    std::string api_version;
    std::string entry;
    bool operator==(const PluginRuntimeContribution&) const = default;
};

struct ActivityBarContribution {
    std::string id;
    std::string title;
    std::string icon;
    std::optional<std::int32_t> order;
    std::optional<std::string> when;
    bool operator==(const ActivityBarContribution&) const = default;
};

struct ViewContribution {
    std::string id;
    std::string container;
    std::string name;
    ViewType type = ViewType::tree;
    std::optional<std::string> when;
    bool operator==(const ViewContribution&) const = default;
};

struct EditorViewContribution {
    std::string id;
    std::string title;
    EditorViewType type = EditorViewType::configuration;
    std::string configuration;
    std::optional<std::int32_t> order;
    std::optional<std::string> when;
    bool operator==(const EditorViewContribution&) const = default;
};

struct BuildAdapterContribution {
    std::string id;
    std::string view;
    BuildAdapterType type = BuildAdapterType::qt_qmake_cmake;
    bool operator==(const BuildAdapterContribution&) const = default;
};

struct ConfigurationContribution {
    std::string id;
    std::string title;
    std::optional<ConfigurationScope> scope;
    std::optional<std::string> schema;
    std::map<std::string, Json> properties;  // byte order of names; values kept whole
    bool operator==(const ConfigurationContribution&) const = default;
};

struct CommandContribution {
    std::string id;
    std::string title;
    std::optional<std::string> category;
    std::optional<std::string> icon;
    std::optional<std::string> enablement;
    bool operator==(const CommandContribution&) const = default;
};

struct AgentToolContribution {
    std::string id;
    std::string title;
    std::string description;
    std::string task;
    std::optional<Json> input_schema;  // any JSON value; null reads as absent
    bool operator==(const AgentToolContribution&) const = default;
};

struct SkillContribution {
    std::string id;
    std::string name;
    std::optional<std::string> description;
    std::string path;
    bool operator==(const SkillContribution&) const = default;
};

struct RuleContribution {
    std::string id;
    std::string name;
    std::optional<std::string> description;
    std::string path;
    bool operator==(const RuleContribution&) const = default;
};

struct ProblemPattern {
    std::string regexp;
    std::uint64_t file = 0;
    std::uint64_t line = 0;
    std::optional<std::uint64_t> column;
    std::optional<std::uint64_t> severity;
    std::optional<std::uint64_t> code;
    std::uint64_t message = 0;
    bool operator==(const ProblemPattern&) const = default;
};

struct ProblemMatcherContribution {
    std::string id;
    std::optional<std::string> owner;
    std::optional<ProblemFileLocation> file_location;
    ProblemPattern pattern;
    bool operator==(const ProblemMatcherContribution&) const = default;
};

struct LanguageManifest {
    std::string id;
    std::optional<std::string> name;
    std::vector<std::string> extensions;
    std::vector<std::string> filenames;
    std::optional<std::string> tree_sitter_grammar;
    bool operator==(const LanguageManifest&) const = default;
};

struct PluginContributions {
    std::vector<ActivityBarContribution> activity_bar;
    std::vector<ViewContribution> views;
    std::vector<EditorViewContribution> editor_views;
    std::vector<BuildAdapterContribution> build_adapters;
    std::vector<ConfigurationContribution> configuration;
    std::vector<CommandContribution> commands;
    std::vector<TaskContribution> tasks;
    std::vector<AgentToolContribution> agent_tools;
    std::vector<SkillContribution> skills;
    std::vector<RuleContribution> rules;
    std::vector<ProblemMatcherContribution> problem_matchers;
    std::vector<LanguageManifest> languages;
    bool operator==(const PluginContributions&) const = default;
};

struct ExtensionManifest {
    std::optional<std::string> schema;
    std::optional<std::uint32_t> manifest_version;
    std::string id;
    std::string name;
    std::string version;
    std::optional<std::string> publisher;
    std::optional<std::string> description;
    std::vector<PluginCategory> categories;
    std::optional<PluginEngines> engines;
    std::vector<std::string> activation_events;
    PluginPermissions permissions;
    std::optional<PluginRuntimeContribution> runtime;
    PluginContributions contributes;
    std::vector<LanguageManifest> languages;
    bool operator==(const ExtensionManifest&) const = default;
};

// `plugins.json`: the ids of the disabled plugins, a set in byte order.
struct PluginState {
    std::set<std::string> disabled;
    bool operator==(const PluginState&) const = default;
};

struct PluginCatalogRecord {
    std::string id;
    std::string name;
    std::string version;
    std::string publisher;
    std::string description;
    std::optional<std::string> icon_url;
    std::string download_url;
    std::string sha256;
    std::string engines_brackwen;
    std::vector<std::string> categories;
    bool featured = false;
    bool operator==(const PluginCatalogRecord&) const = default;
};

struct PluginCatalogDocument {
    std::uint32_t schema_version = 0;
    std::string generated_at;
    std::vector<PluginCatalogRecord> plugins;
    bool operator==(const PluginCatalogDocument&) const = default;
};

// Whole documents: one value, then only white space. A failure names one
// problem with " at line L column C".
Result<ExtensionManifest> read_extension_manifest(std::string_view text);
Result<PluginState> read_plugin_state(std::string_view bytes);
Result<PluginCatalogDocument> read_plugin_catalog_document(std::string_view bytes);

// A dump of a record as a JSON value, keys in byte order (for tests and logs).
Json manifest_to_json(const ExtensionManifest& manifest);
Json plugin_state_to_json(const PluginState& state);
Json plugin_catalog_to_json(const PluginCatalogDocument& document);

// The first view in list order whose id equals `id` byte for byte.
const ViewContribution* find_contribution_by_id(const std::vector<ViewContribution>& views,
                                                std::string_view id);

// The manifest as the interface receives it: compact, keys in declared order,
// absent optional values and empty defaulted lists left out.
void write_extension_manifest(std::string& out, const ExtensionManifest& manifest);
std::string extension_manifest_text(const ExtensionManifest& manifest);

// The value form of build adapters for the plugin inventory: {id, view, type}.
Json build_adapter_value(const BuildAdapterContribution& adapter);
Json build_adapters_value(const std::vector<BuildAdapterContribution>& adapters);
std::string_view build_adapter_type_name(BuildAdapterType type);

}  // namespace brackwen::core::manifest
