/*
 * Ties enum values to their JSON names and record members to their JSON keys, as compile-time data
 * that the generic readers and writers find by type. EnumTraits lists names by enumerator value;
 * RecordTraits holds a tuple of fields, each required, optional or defaulted and bound to a member
 * pointer. Nested records are reached through the member's type, so an ExtensionManifest leads on
 * to the tables of its permissions, contributions and languages. Tuple order matters: written keys
 * follow it, and the array form of a record has no keys to go by. A member without an entry here
 * is neither read nor written.
 */
#pragma once

// The field tables of the manifest records, the plugin state and the plugin
// catalogue; include only where readers or writers are instantiated.

#include <array>
#include <string_view>
#include <tuple>

#include "base/json/json_writer.h"
#include "base/json/record_kit.h"
#include "core/extension_registry/manifest/manifest.h"
#include "protocol/task_record_tables.h"

namespace brackwen::json {

namespace mf = core::manifest;

// The position of a name is the enumerator's value, and plugin_category_name indexes this array
// with it: SourceControl is 8 and gives "source-control". A new category needs its name at the
// same position here and in plugin_category_display_name, and a higher kPluginCategoryCount.
template <>
struct EnumTraits<mf::PluginCategory> {
    static constexpr std::array<std::string_view, mf::kPluginCategoryCount> names = {
        "language",  "build",  "debug",          "flash",         "test",    "run",
        "formatter", "linter", "source-control", "project",       "agent",   "skills",
        "rules",     "editor", "theme",          "visualization", "tooling", "other"};
};
// The size is written out, so a new enumerator needs both a larger size and a name; otherwise its
// value would index past the end.
template <>
struct EnumTraits<mf::ViewType> {
    static constexpr std::array<std::string_view, 3> names = {"tree", "form", "build"};
};
template <>
struct EnumTraits<mf::EditorViewType> {
    static constexpr std::array<std::string_view, 1> names = {"configuration"};
};
// build_adapter_type_name reads this array too, so the inventory shows the same spelling as the
// manifest: keil_uvprojx is 1 and gives "keil-uvprojx".
template <>
struct EnumTraits<mf::BuildAdapterType> {
    static constexpr std::array<std::string_view, 2> names = {"qt-qmake-cmake", "keil-uvprojx"};
};
template <>
struct EnumTraits<mf::PluginRuntimeKind> {
    static constexpr std::array<std::string_view, 1> names = {"javascript"};
};
template <>
struct EnumTraits<mf::ProblemFileLocation> {
    static constexpr std::array<std::string_view, 2> names = {"absolute", "relative"};
};
template <>
struct EnumTraits<mf::ConfigurationScope> {
    static constexpr std::array<std::string_view, 2> names = {"global", "workspace"};
};

// The one key is required, but `engines` itself is optional in the manifest: leaving it out is
// accepted, while "engines": {} is refused.
template <>
struct RecordTraits<mf::PluginEngines> {
    using R = mf::PluginEngines;
    static constexpr std::string_view expecting = "struct PluginEngines";
    static constexpr auto fields = std::make_tuple(required("brackwen", &R::brackwen));
};

// A missing key leaves its flag false, so {"read": true} grants reading without writing, and {} is
// a permission that is present but grants neither.
template <>
struct RecordTraits<mf::ReadWritePermission> {
    using R = mf::ReadWritePermission;
    static constexpr std::string_view expecting = "struct ReadWritePermission";
    static constexpr auto fields =
        std::make_tuple(defaulted("read", &R::read), defaulted("write", &R::write));
};

// Without write_empty_lists a present permission with no programs would lose its key when written.
// As it is, "process": {} reads as an empty list and is written with "execute": [].
template <>
struct RecordTraits<mf::ProcessPermission> {
    using R = mf::ProcessPermission;
    static constexpr std::string_view expecting = "struct ProcessPermission";
    static constexpr bool write_empty_lists = true;  // the list is written even when empty
    static constexpr auto fields = std::make_tuple(defaulted("execute", &R::execute));
};

template <>
struct RecordTraits<mf::NetworkPermission> {
    using R = mf::NetworkPermission;
    static constexpr std::string_view expecting = "struct NetworkPermission";
    static constexpr bool write_empty_lists = true;  // the list is written even when empty
    static constexpr auto fields = std::make_tuple(defaulted("connect", &R::connect));
};

// Each permission stays an empty optional when its key is absent, which keeps "not asked for"
// apart from "asked for with nothing in it".
template <>
struct RecordTraits<mf::PluginPermissions> {
    using R = mf::PluginPermissions;
    static constexpr std::string_view expecting = "struct PluginPermissions";
    static constexpr auto fields =
        std::make_tuple(optional("workspace", &R::workspace), optional("configuration", &R::configuration),
                        optional("process", &R::process), optional("network", &R::network));
};

// The enum member names its codec explicitly, while the text members leave it to their type. As
// "kind" is required, the javascript default in the struct never stands in for a missing key.
template <>
struct RecordTraits<mf::PluginRuntimeContribution> {
    using R = mf::PluginRuntimeContribution;
    static constexpr std::string_view expecting = "struct PluginRuntimeContribution";
    static constexpr auto fields =
        std::make_tuple(required<VariantCodec<mf::PluginRuntimeKind>>("kind", &R::kind),
                        required("apiVersion", &R::api_version), required("entry", &R::entry));
};

// "order" and "when" stay empty if absent; no default position or condition is filled in while
// reading.
template <>
struct RecordTraits<mf::ActivityBarContribution> {
    using R = mf::ActivityBarContribution;
    static constexpr std::string_view expecting = "struct ActivityBarContribution";
    static constexpr auto fields =
        std::make_tuple(required("id", &R::id), required("title", &R::title), required("icon", &R::icon),
                        optional("order", &R::order), optional("when", &R::when));
};

// "type" is required, so the `tree` a new ViewContribution starts with is only an initial value
// and not a fallback for a manifest that omits it.
template <>
struct RecordTraits<mf::ViewContribution> {
    using R = mf::ViewContribution;
    static constexpr std::string_view expecting = "struct ViewContribution";
    static constexpr auto fields = std::make_tuple(
        required("id", &R::id), required("container", &R::container), required("name", &R::name),
        required<VariantCodec<mf::ViewType>>("type", &R::type), optional("when", &R::when));
};

template <>
struct RecordTraits<mf::EditorViewContribution> {
    using R = mf::EditorViewContribution;
    static constexpr std::string_view expecting = "struct EditorViewContribution";
    static constexpr auto fields =
        std::make_tuple(required("id", &R::id), required("title", &R::title),
                        required<VariantCodec<mf::EditorViewType>>("type", &R::type),
                        required("configuration", &R::configuration), optional("order", &R::order),
                        optional("when", &R::when));
};

// The JSON value form of an adapter is built by hand in build_adapter_value, so a field added here
// must be added there as well to reach the plugin inventory.
template <>
struct RecordTraits<mf::BuildAdapterContribution> {
    using R = mf::BuildAdapterContribution;
    static constexpr std::string_view expecting = "struct BuildAdapterContribution";
    static constexpr auto fields =
        std::make_tuple(required("id", &R::id), required("view", &R::view),
                        required<VariantCodec<mf::BuildAdapterType>>("type", &R::type));
};

// "scope" has no default: an absent key leaves the optional empty, and the code that uses the
// record has to choose. Missing "properties" gives an empty map.
template <>
struct RecordTraits<mf::ConfigurationContribution> {
    using R = mf::ConfigurationContribution;
    static constexpr std::string_view expecting = "struct ConfigurationContribution";
    static constexpr FloatForm free_floats = FloatForm::fixed;  // the manifest family's one float form
    static constexpr auto fields =
        std::make_tuple(required("id", &R::id), required("title", &R::title),
                        optional<VariantCodec<mf::ConfigurationScope>>("scope", &R::scope),
                        optional("schema", &R::schema), defaulted("properties", &R::properties));
};

template <>
struct RecordTraits<mf::CommandContribution> {
    using R = mf::CommandContribution;
    static constexpr std::string_view expecting = "struct CommandContribution";
    static constexpr auto fields = std::make_tuple(
        required("id", &R::id), required("title", &R::title), optional("category", &R::category),
        optional("icon", &R::icon), optional("enablement", &R::enablement));
};

template <>
struct RecordTraits<mf::AgentToolContribution> {
    using R = mf::AgentToolContribution;
    static constexpr std::string_view expecting = "struct AgentToolContribution";
    // Needed because input_schema holds free JSON. This record and ConfigurationContribution are
    // the two tabled here with such values, and both must set the same form for a number to be
    // written alike in either place.
    static constexpr FloatForm free_floats = FloatForm::fixed;
    static constexpr auto fields = std::make_tuple(
        required("id", &R::id), required("title", &R::title), required("description", &R::description),
        required("task", &R::task), optional("inputSchema", &R::input_schema));
};

template <>
struct RecordTraits<mf::SkillContribution> {
    using R = mf::SkillContribution;
    static constexpr std::string_view expecting = "struct SkillContribution";
    static constexpr auto fields =
        std::make_tuple(required("id", &R::id), required("name", &R::name),
                        optional("description", &R::description), required("path", &R::path));
};

template <>
struct RecordTraits<mf::RuleContribution> {
    using R = mf::RuleContribution;
    static constexpr std::string_view expecting = "struct RuleContribution";
    static constexpr auto fields =
        std::make_tuple(required("id", &R::id), required("name", &R::name),
                        optional("description", &R::description), required("path", &R::path));
};

// The zeros that file, line and message start with do not survive a successful read, as their keys
// are required. An absent column, severity or code stays an empty optional and so differs from a
// written 0. Nothing in this table relates the numbers to the regexp.
template <>
struct RecordTraits<mf::ProblemPattern> {
    using R = mf::ProblemPattern;
    static constexpr std::string_view expecting = "struct ProblemPattern";
    static constexpr auto fields = std::make_tuple(
        required("regexp", &R::regexp), required<UnsignedCodec<U64>>("file", &R::file),
        required<UnsignedCodec<U64>>("line", &R::line), optional<UnsignedCodec<U64>>("column", &R::column),
        optional<UnsignedCodec<U64>>("severity", &R::severity),
        optional<UnsignedCodec<U64>>("code", &R::code), required<UnsignedCodec<U64>>("message", &R::message));
};

// "pattern" is read through the ProblemPattern table, so a matcher whose pattern lacks "regexp",
// for instance, fails as a whole.
template <>
struct RecordTraits<mf::ProblemMatcherContribution> {
    using R = mf::ProblemMatcherContribution;
    static constexpr std::string_view expecting = "struct ProblemMatcherContribution";
    static constexpr auto fields =
        std::make_tuple(required("id", &R::id), optional("owner", &R::owner),
                        optional<VariantCodec<mf::ProblemFileLocation>>("fileLocation", &R::file_location),
                        required("pattern", &R::pattern));
};

// Serves two places, the top-level "languages" of a manifest and the one inside "contributes"; a
// change to a key affects both.
template <>
struct RecordTraits<mf::LanguageManifest> {
    using R = mf::LanguageManifest;
    static constexpr std::string_view expecting = "struct LanguageManifest";
    static constexpr auto fields = std::make_tuple(
        required("id", &R::id), optional("name", &R::name), defaulted("extensions", &R::extensions),
        defaulted("filenames", &R::filenames), optional("treeSitterGrammar", &R::tree_sitter_grammar));
};

// All entries are defaulted, so "contributes": {} is valid and gives twelve empty lists. The
// elements of "tasks" are protocol records, which is why the protocol's tables are included above.
template <>
struct RecordTraits<mf::PluginContributions> {
    using R = mf::PluginContributions;
    static constexpr std::string_view expecting = "struct PluginContributions";
    static constexpr auto fields = std::make_tuple(
        defaulted("activityBar", &R::activity_bar), defaulted("views", &R::views),
        defaulted("editorViews", &R::editor_views), defaulted("buildAdapters", &R::build_adapters),
        defaulted("configuration", &R::configuration), defaulted("commands", &R::commands),
        defaulted("tasks", &R::tasks), defaulted("agentTools", &R::agent_tools),
        defaulted("skills", &R::skills), defaulted("rules", &R::rules),
        defaulted("problemMatchers", &R::problem_matchers), defaulted("languages", &R::languages));
};

// Only id, name and version are required, so {"id": "a", "name": "A", "version": "1"} is a
// complete manifest. The categories need the nested codec because their elements are enum values
// written as names.
template <>
struct RecordTraits<mf::ExtensionManifest> {
    using R = mf::ExtensionManifest;
    static constexpr std::string_view expecting = "struct ExtensionManifest";
    static constexpr auto fields = std::make_tuple(
        optional("$schema", &R::schema), optional("manifestVersion", &R::manifest_version),
        required("id", &R::id), required("name", &R::name), required("version", &R::version),
        optional("publisher", &R::publisher), optional("description", &R::description),
        defaulted<ListCodec<VariantCodec<mf::PluginCategory>>>("categories", &R::categories),
        optional("engines", &R::engines), defaulted("activationEvents", &R::activation_events),
        defaulted("permissions", &R::permissions), optional("runtime", &R::runtime),
        defaulted("contributes", &R::contributes), defaulted("languages", &R::languages));
};

// A file holding {} reads as a state with no plugin disabled. The member is a sorted set, so the
// order of ids in the file is not kept.
template <>
struct RecordTraits<mf::PluginState> {
    using R = mf::PluginState;
    static constexpr std::string_view expecting = "struct PluginState";
    static constexpr auto fields = std::make_tuple(defaulted("disabled", &R::disabled));
};

// Differs from the manifest in several ways: publisher and description are required, the engine
// requirement is one flat text, and categories are plain strings, so a category that
// PluginCategory does not know still fits the record.
template <>
struct RecordTraits<mf::PluginCatalogRecord> {
    using R = mf::PluginCatalogRecord;
    static constexpr std::string_view expecting = "struct PluginCatalogRecord";
    static constexpr auto fields =
        std::make_tuple(required("id", &R::id), required("name", &R::name), required("version", &R::version),
                        required("publisher", &R::publisher), required("description", &R::description),
                        optional("iconUrl", &R::icon_url), required("downloadUrl", &R::download_url),
                        required("sha256", &R::sha256), required("enginesBrackwen", &R::engines_brackwen),
                        defaulted("categories", &R::categories), defaulted("featured", &R::featured));
};

// "plugins" is required and not defaulted, so an empty catalogue must still say "plugins": []. The
// schema version is only read here; no value is compared with it.
template <>
struct RecordTraits<mf::PluginCatalogDocument> {
    using R = mf::PluginCatalogDocument;
    static constexpr std::string_view expecting = "struct PluginCatalogDocument";
    static constexpr auto fields =
        std::make_tuple(required("schemaVersion", &R::schema_version),
                        required("generatedAt", &R::generated_at), required("plugins", &R::plugins));
};

}  // namespace brackwen::json
