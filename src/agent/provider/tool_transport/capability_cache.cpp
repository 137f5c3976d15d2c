/*
 * Keeps on disk which tool transport capability was found for a given provider, model and API
 * kind. Each lookup reads and parses the file again, so nothing is held in memory between calls.
 * Recording reads the file too, replaces the matching entry or appends a new one, and writes the
 * whole file back. Both build their key with the same normalizing function, which is what makes a
 * recorded entry findable later.
 */
#include "agent/provider/tool_transport/capability_cache.h"

#include <sys/stat.h>

#include <chrono>
#include <utility>

#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/file_io.h"
#include "base/json/json_messages.h"
#include "base/json/json_text.h"
#include "base/json/json_writer.h"
#include "base/json/pull_reader.h"
#include "base/json/record_kit.h"
#include "base/unicode.h"
#include "base/user_dir.h"

namespace brackwen::provider {
namespace {

namespace fs = std::filesystem;
using json::Json;

constexpr std::string_view kCacheExpecting = "struct ToolTransportCapabilityCache";

// A blank id becomes no id, so a target with "  " and one with none share the same key.
std::optional<std::string> trimmed_id(const std::optional<std::string>& id) {
    if (!id) return std::nullopt;
    const auto trimmed = trim_white_space(*id);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

Status read_version(json::JsonPullReader& reader, std::uint32_t& version) {
    Json value;
    BRACKWEN_TRY_STATUS(reader.read_value(value));
    return json::UnsignedCodec<json::U32>::read(value, version);
}

// `entries` is read element by element from the text, so that a key given
// twice inside an entry is found.
Status read_entries(json::JsonPullReader& reader, std::vector<ToolTransportCapabilityCacheEntry>& entries) {
    // Peeking consumes nothing, so a value of the wrong kind can still be read whole and described
    // in the error.
    if (reader.peek() != '[') {
        Json value;
        BRACKWEN_TRY_STATUS(reader.read_value(value));
        return json::fail(json::invalid_type(value, "a sequence"));
    }
    json::Token token;
    // Consumes the "[", since the entries reader is called with the array already open.
    BRACKWEN_TRY_STATUS(reader.next(token));
    auto read = protocol::read_tool_transport_cache_entries(reader);
    if (!read) return std::move(read).error();
    entries = std::move(read).value();
    return {};
}

// The root record: an object with `version` and `entries` (keys in any
// order, others skipped, none twice) or the array of both.
Status read_cache_root(json::JsonPullReader& reader, ToolTransportCapabilityCache& cache) {
    const char first = reader.peek();
    json::Token token;
    if (first == '{') {
        BRACKWEN_TRY_STATUS(reader.next(token));
        bool seen_version = false;
        bool seen_entries = false;
        std::optional<std::string> key;
        for (bool first_key = true;; first_key = false) {
            BRACKWEN_TRY_STATUS(reader.next_key(key, first_key));
            if (!key) break;
            if (*key == "version") {
                if (seen_version) return json::fail(json::duplicate_field("version"));
                seen_version = true;
                BRACKWEN_TRY_STATUS(read_version(reader, cache.version));
            } else if (*key == "entries") {
                if (seen_entries) return json::fail(json::duplicate_field("entries"));
                seen_entries = true;
                BRACKWEN_TRY_STATUS(read_entries(reader, cache.entries));
            } else {
                BRACKWEN_TRY_STATUS(reader.skip_value());
            }
        }
        // Checked after the closing brace because keys may come in any order; when both are
        // missing, the error names version.
        if (!seen_version) return json::fail(json::missing_field("version"));
        if (!seen_entries) return json::fail(json::missing_field("entries"));
        return {};
    }
    if (first == '[') {
        BRACKWEN_TRY_STATUS(reader.next(token));
        bool has = false;
        BRACKWEN_TRY_STATUS(reader.next_element(has, true));
        if (!has) return json::fail(json::invalid_length(0, json::struct_with_elements(kCacheExpecting, 2)));
        BRACKWEN_TRY_STATUS(read_version(reader, cache.version));
        BRACKWEN_TRY_STATUS(reader.next_element(has, false));
        if (!has) return json::fail(json::invalid_length(1, json::struct_with_elements(kCacheExpecting, 2)));
        BRACKWEN_TRY_STATUS(read_entries(reader, cache.entries));
        // The two elements already read are counted, then the extra ones are skipped and counted,
        // so the error can give the full length: [1, [], 5, 6] reports 4.
        std::size_t length = 2;
        while (true) {
            BRACKWEN_TRY_STATUS(reader.next_element(has, false));
            if (!has) break;
            BRACKWEN_TRY_STATUS(reader.skip_value());
            ++length;
        }
        if (length > 2) return json::fail(json::invalid_length(length, json::kFewerElements));
        return {};
    }
    Json value;
    BRACKWEN_TRY_STATUS(reader.read_value(value));
    return json::fail(json::invalid_type(value, kCacheExpecting));
}

Result<ToolTransportCapabilityCache> parse_cache_text(std::string_view text) {
    ToolTransportCapabilityCache cache;
    // A placeholder: every successful path through read_cache_root reads a version over it.
    cache.version = 0;
    json::JsonPullReader reader(text);
    Status status = read_cache_root(reader, cache);
    // Text after the root value is an error too, but it is looked for only when the root was read,
    // so the first failure is the one reported.
    if (status) status = reader.expect_end();
    if (!status) {
        // A syntax failure carries its place, as the parser's messages do.
        const auto at = reader.error_offset();
        return make_error(at ? json::with_text_position(status.message(), text, *at) : status.message());
    }
    return cache;
}

}  // namespace

Result<fs::path> tool_transport_cache_path() {
    auto home = resolve_user_directory();
    if (!home) return std::move(home).error();
    return user_paths::tool_transports_file(*home);
}

// A missing file is an ordinary empty cache, while one that cannot be read or parsed is an error.
// Recording passes that error on before writing, so a damaged file is left as it is.
Result<ToolTransportCapabilityCache> read_tool_transport_cache(const fs::path& path) {
    auto text = read_utf8_file(path);
    if (!text) {
        if (text.error().is(ErrorKind::not_found)) return ToolTransportCapabilityCache{};
        return make_error("Unable to read tool-transports.json: " + text.message());
    }
    auto cache = parse_cache_text(*text);
    if (!cache) return make_error("tool-transports.json is not valid JSON: " + cache.message());
    // Entries of any other version are ignored as a whole. The next recording then writes a
    // version 1 file holding its own entry alone.
    if (cache->version != 1) return ToolTransportCapabilityCache{};
    // An entry without a model is dropped here, and it leaves the file at the next recording,
    // which writes back what this returned.
    std::erase_if(cache->entries, [](const ToolTransportCapabilityCacheEntry& entry) {
        return trim_white_space(entry.model).empty();
    });
    return cache;
}

std::string format_tool_transport_cache(const ToolTransportCapabilityCache& cache) {
    auto writer = json::JsonWriter::pretty("  ");
    writer.begin_object();
    // The version is written as the cache holds it, so the caller must set it before formatting.
    writer.key("version").unsigned_integer(cache.version);
    writer.key("entries").begin_array();
    for (const auto& entry : cache.entries)
        protocol::write_tool_transport_cache_entry(writer, entry);
    writer.end_array();
    writer.end_object();
    return std::move(writer).text() + "\n";
}

// Normalizes the key fields: ids are trimmed but keep their case, and the model is trimmed and
// lowered in ASCII, so " My-Model " becomes "my-model".
ToolTransportCapabilityCacheEntry build_capability_cache_entry(const ToolTransportTarget& target,
                                                               ToolTransportCapability capability,
                                                               std::uint64_t probed_at_ms) {
    ToolTransportCapabilityCacheEntry entry;
    entry.provider_id = trimmed_id(target.provider_id);
    entry.model_id = trimmed_id(target.model_id);
    entry.api_kind = protocol::provider_api_kind_name(target.api_kind);
    entry.model = ascii_lower(trim_white_space(target.model));
    entry.capability = capability;
    entry.probed_at_ms = probed_at_ms;
    return entry;
}

// Compares exactly, with no trimming or lowering of its own, so a key to search for should come
// from build_capability_cache_entry. A missing id equals another missing id but no present one.
// The capability and probe time are not part of the key.
bool same_capability_cache_key(const ToolTransportCapabilityCacheEntry& a,
                               const ToolTransportCapabilityCacheEntry& b) {
    return a.provider_id == b.provider_id && a.model_id == b.model_id && a.api_kind == b.api_kind &&
           a.model == b.model;
}

// Has three outcomes: an error when the path or file fails, an empty optional when nothing is
// recorded, and otherwise the recorded capability. An empty result is thus distinct from a
// recorded Unsupported. The probe time is not consulted, so an entry does not expire here.
Result<std::optional<ToolTransportCapability>> lookup_tool_transport_capability(
    const ToolTransportTarget& target) {
    auto path = tool_transport_cache_path();
    if (!path) return std::move(path).error();
    auto cache = read_tool_transport_cache(*path);
    if (!cache) return std::move(cache).error();
    // The capability and the time are fillers, since the key comparison ignores both.
    const auto key = build_capability_cache_entry(target, ToolTransportCapability::Unsupported, 0);
    for (const auto& entry : cache->entries) {
        if (same_capability_cache_key(entry, key))
            return std::optional<ToolTransportCapability>(entry.capability);
    }
    return std::optional<ToolTransportCapability>();
}

Status record_tool_transport_capability(const ToolTransportTarget& target,
                                        ToolTransportCapability capability) {
    auto path = tool_transport_cache_path();
    if (!path) return std::move(path).error();
    const std::uint64_t now = unix_now_ms();
    auto cache = read_tool_transport_cache(*path);
    if (!cache) return std::move(cache).error();

    auto entry = build_capability_cache_entry(target, capability, now);
    bool replaced = false;
    for (auto& existing : cache->entries) {
        if (same_capability_cache_key(existing, entry)) {
            // Replaced in place, so the file keeps its order. Stopping at the first match agrees
            // with the lookup, which also returns the first.
            existing = entry;
            replaced = true;
            break;
        }
    }
    if (!replaced) cache->entries.push_back(std::move(entry));
    // Set explicitly because a reader discards the entries of any other version.
    cache->version = 1;

    // The directory may not exist before the first recording, and the new file needs it to be
    // there.
    if (auto created = create_private_directories(path->parent_path()); !created) {
        return make_error("Unable to create tool transport capabilities directory: " + created.message());
    }
    // A whole new file renamed over the old one: a crash or a second program
    // recording at the same time never leaves a torn file behind.
    AtomicWriteOptions options;
    options.place = FilePlace::user_directory;
    // The permissions an ordinary file creation would give: a umask of 022 makes 0644, and 077
    // makes 0600.
    options.mode = static_cast<mode_t>(0666 & ~current_umask());
    if (auto written = write_file_atomically(*path, format_tool_transport_cache(*cache), options); !written) {
        return make_error("Unable to save file: " + written.message());
    }
    return ok_status();
}

}  // namespace brackwen::provider
