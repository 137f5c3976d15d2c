/*
 * Reads manifests, the plugin state and the catalogue from text into records, and turns records
 * back into JSON values or, for a manifest, compact text. The field tables drive the generic
 * reader and writers, so a record's keys are set there and not here. The three readers share one
 * helper and with it one nesting limit. Enum names come from arrays indexed by the enumerator's
 * value.
 */
#include <type_traits>

#include "base/json/record_write.h"
#include "base/json/strict_pull.h"
#include "core/extension_registry/manifest/manifest.h"
#include "core/extension_registry/manifest/manifest_tables.h"

namespace brackwen::core::manifest {
namespace {

template <class R>
Result<R> read_document(std::string_view text) {
    return json::read_strict_record<R>(text, json::kManifestMaxDepth);
}

}  // namespace

std::string_view plugin_category_name(PluginCategory category) {
    return json::EnumTraits<PluginCategory>::names[static_cast<std::size_t>(category)];
}

std::string_view plugin_category_display_name(PluginCategory category) {
    // Must stay in the order of PluginCategory: SourceControl has value 8 and finds the ninth
    // name. A name too few would compile and leave an empty text at the end.
    static constexpr std::array<std::string_view, kPluginCategoryCount> names = {
        "Language",  "Build",  "Debug",         "Flash",         "Test",    "Run",
        "Formatter", "Linter", "SourceControl", "Project",       "Agent",   "Skills",
        "Rules",     "Editor", "Theme",         "Visualization", "Tooling", "Other"};
    return names[static_cast<std::size_t>(category)];
}

Result<ExtensionManifest> read_extension_manifest(std::string_view text) {
    return read_document<ExtensionManifest>(text);
}

Result<PluginState> read_plugin_state(std::string_view bytes) {
    return read_document<PluginState>(bytes);
}

Result<PluginCatalogDocument> read_plugin_catalog_document(std::string_view bytes) {
    return read_document<PluginCatalogDocument>(bytes);
}

Json manifest_to_json(const ExtensionManifest& manifest) {
    return json::record_to_json(manifest);
}

Json plugin_state_to_json(const PluginState& state) {
    return json::record_to_json(state);
}

Json plugin_catalog_to_json(const PluginCatalogDocument& document) {
    return json::record_to_json(document);
}

// The pointer refers into `views` and holds only until that vector changes; null means no match.
const ViewContribution* find_contribution_by_id(const std::vector<ViewContribution>& views,
                                                std::string_view id) {
    for (const auto& view : views) {
        if (view.id == id) return &view;
    }
    return nullptr;
}

// Appends, so text already in `out` stays in front.
void write_extension_manifest(std::string& out, const ExtensionManifest& manifest) {
    out += json::record_text(manifest);
}

std::string extension_manifest_text(const ExtensionManifest& manifest) {
    std::string out;
    write_extension_manifest(out, manifest);
    return out;
}

std::string_view build_adapter_type_name(BuildAdapterType type) {
    return json::EnumTraits<BuildAdapterType>::names[static_cast<std::size_t>(type)];
}

// Json sorts object keys, so a dump gives id, type, view whatever the order of assignment.
Json build_adapter_value(const BuildAdapterContribution& adapter) {
    Json out = Json::object();
    out["id"] = adapter.id;
    out["view"] = adapter.view;
    out["type"] = std::string(build_adapter_type_name(adapter.type));
    return out;
}

Json build_adapters_value(const std::vector<BuildAdapterContribution>& adapters) {
    // Started as an array so that no adapters gives [] and not null.
    Json out = Json::array();
    for (const auto& adapter : adapters)
        out.push_back(build_adapter_value(adapter));
    return out;
}

}  // namespace brackwen::core::manifest
