/*
 * Turns the registry's JSON text into envelopes, using tables that tie JSON keys to struct
 * members. A strict pass over the text keeps the server entries as raw JSON values; each value is
 * then matched against the envelope table, which draws on the server and metadata tables. A fault
 * in the root record fails the whole call, while an entry that does not fit is left out of the
 * result.
 */
#include "core/mcp/mcp_registry_records.h"

#include <tuple>

#include "base/json/record_kit.h"
#include "base/json/strict_pull.h"

namespace brackwen::json {

using namespace core::mcp;

// Optional values are "defaulted and nullable": absent and null both mean
// none, and the positional form may leave them off at its end.
template <class R>
using Maybe = NullableCodec<RecordCodec<R>>;
using MaybeText = NullableCodec<StringCodec>;

// Nested records come before the records that hold them: C++ wants a specialization declared
// before anything instantiates it.
template <>
struct RecordTraits<McpRegistryRepository> {
    static constexpr std::string_view expecting = "struct McpRegistryRepository";
    static constexpr auto fields = std::make_tuple(defaulted<MaybeText>("url", &McpRegistryRepository::url));
};

template <>
struct RecordTraits<McpRegistryRemote> {
    static constexpr std::string_view expecting = "struct McpRegistryRemote";
    // A remote without a type does not read, and as it sits inside the server record, the whole
    // envelope is lost with it.
    static constexpr auto fields = std::make_tuple(required("type", &McpRegistryRemote::type),
                                                   defaulted<MaybeText>("url", &McpRegistryRemote::url));
};

template <>
struct RecordTraits<McpRegistryPackage> {
    static constexpr std::string_view expecting = "struct McpRegistryPackage";
    static constexpr auto fields =
        std::make_tuple(defaulted("registryType", &McpRegistryPackage::registry_type));
};

template <>
struct RecordTraits<McpRegistryServer> {
    using R = McpRegistryServer;
    static constexpr std::string_view expecting = "struct McpRegistryServer";
    // The tuple order is also the order of the positional form, so moving a field changes what
    // such input means.
    static constexpr auto fields =
        std::make_tuple(required("name", &R::name), defaulted<MaybeText>("title", &R::title),
                        defaulted("description", &R::description), required("version", &R::version),
                        defaulted<Maybe<McpRegistryRepository>>("repository", &R::repository),
                        defaulted("remotes", &R::remotes), defaulted("packages", &R::packages));
};

template <>
struct RecordTraits<McpRegistryOfficialMetadata> {
    static constexpr std::string_view expecting = "struct McpRegistryOfficialMetadata";
    static constexpr auto fields =
        std::make_tuple(defaulted("isLatest", &McpRegistryOfficialMetadata::is_latest),
                        defaulted("status", &McpRegistryOfficialMetadata::status));
};

template <>
struct RecordTraits<McpRegistryMetadata> {
    static constexpr std::string_view expecting = "struct McpRegistryMetadata";
    // The key is one literal name, dots and slash included, not a path through nested objects.
    static constexpr auto fields = std::make_tuple(defaulted<Maybe<McpRegistryOfficialMetadata>>(
        "io.modelcontextprotocol.registry/official", &McpRegistryMetadata::official));
};

template <>
struct RecordTraits<McpRegistryEnvelope> {
    static constexpr std::string_view expecting = "struct McpRegistryEnvelope";
    static constexpr auto fields = std::make_tuple(required("server", &McpRegistryEnvelope::server),
                                                   defaulted("_meta", &McpRegistryEnvelope::meta));
};

template <>
struct RecordTraits<McpRegistryResponse> {
    static constexpr std::string_view expecting = "struct McpRegistryResponse";
    // Set on the root alone, the one record here that goes through the strict text reader.
    static constexpr bool skip_unknown = true;
    static constexpr auto fields = std::make_tuple(defaulted("servers", &McpRegistryResponse::servers));
};

}  // namespace brackwen::json

namespace brackwen::core::mcp {

Result<McpRegistryResponse> read_mcp_registry_response(std::string_view text) {
    return json::read_strict_record<McpRegistryResponse>(text);
}

std::optional<McpRegistryEnvelope> read_mcp_registry_envelope(const nlohmann::json& value) {
    McpRegistryEnvelope envelope;
    // A failed read may leave the envelope half filled, so it is dropped rather than returned.
    if (!json::read_record_value(value, envelope)) return std::nullopt;
    return envelope;
}

Result<std::vector<McpRegistryEnvelope>> read_mcp_registry_envelopes(std::string_view text) {
    auto response = read_mcp_registry_response(text);
    if (!response) return std::move(response).error();
    std::vector<McpRegistryEnvelope> envelopes;
    envelopes.reserve(response->servers.size());
    for (const auto& value : response->servers) {
        // Three values with a malformed second give two envelopes, first and third. If none reads,
        // the result is an empty list, not an error.
        if (auto envelope = read_mcp_registry_envelope(value)) envelopes.push_back(std::move(*envelope));
    }
    return envelopes;
}

}  // namespace brackwen::core::mcp
