#include <type_traits>

#include "base/json/json_writer.h"
#include "base/json/strict_pull.h"
#include "core/extension_registry/manifest/manifest.h"
#include "core/extension_registry/manifest/manifest_tables.h"

namespace brackwen::core::manifest {
namespace {

using json::FieldKind;
using json::JsonWriter;

// ---- writing ---------------------------------------------------------------

template <class Codec>
struct WriteValue;

template <class R>
void write_record(JsonWriter& w, const R& record);

template <class R>
bool writes_nothing(const R& record);

// Whether a field is left out: an absent optional value, or a defaulted
// list, map or record that would write nothing. Required values and
// defaulted flags are always written.
template <class R>
constexpr bool writes_empty_lists() {
    if constexpr (requires { json::RecordTraits<R>::write_empty_lists; }) {
        return json::RecordTraits<R>::write_empty_lists;
    } else {
        return false;
    }
}

template <class FieldT, class Slot>
bool left_out(const FieldT& field, const Slot& slot) {
    using Codec = typename FieldT::codec;
    if constexpr (!std::is_same_v<typename Codec::value_type, Slot>) {
        return !slot;
    } else {
        if (field.kind != FieldKind::defaulted) return false;
        if constexpr (requires { slot.empty(); }) {
            return !writes_empty_lists<typename FieldT::record_type>() && slot.empty();
        } else if constexpr (requires { json::RecordTraits<Slot>::fields; }) {
            return writes_nothing(slot);
        } else {
            return false;
        }
    }
}

template <class R>
bool writes_nothing(const R& record) {
    bool nothing = true;
    json::detail::for_each_field<R>([&](auto, const auto& field) {
        if (nothing && !left_out(field, record.*(field.member))) nothing = false;
    });
    return nothing;
}

template <class R>
void write_record(JsonWriter& w, const R& record) {
    w.begin_object();
    json::detail::for_each_field<R>([&](auto, const auto& field) {
        using Codec = typename std::decay_t<decltype(field)>::codec;
        const auto& slot = record.*(field.member);
        if (left_out(field, slot)) return;
        w.key(field.key);
        if constexpr (std::is_same_v<typename Codec::value_type, std::decay_t<decltype(slot)>>) {
            WriteValue<Codec>::write(w, slot);
        } else {
            WriteValue<Codec>::write(w, *slot);
        }
    });
    w.end_object();
}

template <>
struct WriteValue<json::StringCodec> {
    static void write(JsonWriter& w, const std::string& v) { w.string(v); }
};
template <>
struct WriteValue<json::BoolCodec> {
    static void write(JsonWriter& w, bool v) { w.boolean(v); }
};
template <class Width>
struct WriteValue<json::UnsignedCodec<Width>> {
    static void write(JsonWriter& w, std::uint64_t v) { w.unsigned_integer(v); }
};
template <class Width>
struct WriteValue<json::SignedCodec<Width>> {
    static void write(JsonWriter& w, std::int64_t v) { w.integer(v); }
};
template <>
struct WriteValue<json::AnyCodec> {
    static void write(JsonWriter& w, const Json& v) { w.free_value(v); }
};
template <class E>
struct WriteValue<json::VariantCodec<E>> {
    static void write(JsonWriter& w, E v) { w.string(json::EnumCodec<E>::name(v)); }
};
template <class R>
struct WriteValue<json::RecordCodec<R>> {
    static void write(JsonWriter& w, const R& v) { write_record(w, v); }
};
template <class Elem>
struct WriteValue<json::ListCodec<Elem>> {
    static void write(JsonWriter& w, const typename json::ListCodec<Elem>::value_type& v) {
        w.begin_array();
        for (const auto& item : v)
            WriteValue<Elem>::write(w, item);
        w.end_array();
    }
};
template <>
struct WriteValue<json::StringSetCodec> {
    static void write(JsonWriter& w, const std::set<std::string>& v) {
        w.begin_array();
        for (const auto& item : v)
            w.string(item);
        w.end_array();
    }
};
template <>
struct WriteValue<json::StringMapCodec> {
    static void write(JsonWriter& w, const std::map<std::string, std::string>& v) {
        w.begin_object();
        for (const auto& [key, value] : v)
            w.key(key).string(value);
        w.end_object();
    }
};
template <>
struct WriteValue<json::FreeMapCodec> {
    static void write(JsonWriter& w, const std::map<std::string, Json>& v) {
        w.begin_object();
        for (const auto& [key, value] : v)
            w.key(key).free_value(value);
        w.end_object();
    }
};

template <class R>
Result<R> read_document(std::string_view text) {
    return json::read_strict_record<R>(text, json::kManifestMaxDepth);
}

}  // namespace

std::string_view plugin_category_name(PluginCategory category) {
    return json::EnumTraits<PluginCategory>::names[static_cast<std::size_t>(category)];
}

std::string_view plugin_category_display_name(PluginCategory category) {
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

const ViewContribution* find_contribution_by_id(const std::vector<ViewContribution>& views,
                                                std::string_view id) {
    for (const auto& view : views) {
        if (view.id == id) return &view;
    }
    return nullptr;
}

void write_extension_manifest(std::string& out, const ExtensionManifest& manifest) {
    JsonWriter w;
    write_record(w, manifest);
    out += std::move(w).text();
}

std::string extension_manifest_text(const ExtensionManifest& manifest) {
    std::string out;
    write_extension_manifest(out, manifest);
    return out;
}

std::string_view build_adapter_type_name(BuildAdapterType type) {
    return json::EnumTraits<BuildAdapterType>::names[static_cast<std::size_t>(type)];
}

Json build_adapter_value(const BuildAdapterContribution& adapter) {
    Json out = Json::object();
    out["id"] = adapter.id;
    out["view"] = adapter.view;
    out["type"] = std::string(build_adapter_type_name(adapter.type));
    return out;
}

Json build_adapters_value(const std::vector<BuildAdapterContribution>& adapters) {
    Json out = Json::array();
    for (const auto& adapter : adapters)
        out.push_back(build_adapter_value(adapter));
    return out;
}

}  // namespace brackwen::core::manifest
