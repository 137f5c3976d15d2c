/*
 * Turns the state file's bytes into a verdict and writes a state back as JSON. Inspection runs
 * from the outside in: JSON syntax, schema number, field types, hash format, then package version,
 * and it stops at the first problem. The order matters because the fields are read only once the
 * schema is known to be the supported one.
 */
#include "agent/prompt_defaults/state.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "base/json/json_text.h"

namespace brackwen::prompt_defaults {
namespace {

using json = nlohmann::json;

const char* type_word(const json& v) {
    switch (v.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return "boolean";
        case json::value_t::string:
            return "string";
        case json::value_t::array:
            return "array";
        case json::value_t::object:
            return "object";
        case json::value_t::binary:
            return "binary";
        case json::value_t::discarded:
            return "nothing";
        // The signed, unsigned and floating-point kinds all end here.
        default:
            return "number";
    }
}

std::string wrong_type(std::string_view key, std::string_view expected, const json& found) {
    return "invalid type for `" + std::string(key) + "`: expected " + std::string(expected) + ", found " +
           type_word(found);
}

// Accepts exactly 64 hex digits, the length of a SHA-256 in hexadecimal, in either letter case.
bool is_hex_hash(const std::string& s) {
    if (s.size() != 64) return false;
    for (char c : s) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

// schemaVersion as a number in [0, 2^32), or nothing.
std::optional<std::uint64_t> schema_of(const json& root) {
    if (!root.is_object()) return std::nullopt;
    auto it = root.find("schemaVersion");
    if (it == root.end()) return std::nullopt;
    std::uint64_t value = 0;
    if (it->is_number_unsigned()) {
        value = it->get<std::uint64_t>();
    } else if (it->is_number_integer()) {
        // Signed integers are checked for a negative value before the cast, which would turn -1
        // into a huge number. A fraction such as 2.0 is rejected below, as it is not stored as an
        // integer.
        auto s = it->get<std::int64_t>();
        if (s < 0) return std::nullopt;
        value = static_cast<std::uint64_t>(s);
    } else {
        return std::nullopt;
    }
    // 4294967295 is the largest value accepted; 4294967296 counts as no usable schema, not as a
    // newer one.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return value;
}

// Reads the three keys of a schema-2 object; other top-level keys are ignored.
std::optional<std::string> read_state(const json& root, AgentPromptDefaultsState& out) {
    // The caller has already matched the schema number, so it is set here without being read
    // again.
    out.schema_version = SUPPORTED_STATE_SCHEMA;
    auto version = root.find("packageVersion");
    if (version == root.end()) return "missing field `packageVersion`";
    if (!version->is_string()) return wrong_type("packageVersion", "a string", *version);
    out.package_version = version->get<std::string>();
    auto applied = root.find("appliedDefaults");
    if (applied == root.end()) return "missing field `appliedDefaults`";
    if (!applied->is_object()) return wrong_type("appliedDefaults", "an object", *applied);
    out.applied_defaults.clear();
    for (auto it = applied->begin(); it != applied->end(); ++it) {
        // The message names the full key, for example "appliedDefaults.ask.md". Entries read
        // before the bad one stay in the output, so the state is incomplete when a problem is
        // returned.
        if (!it.value().is_string()) return wrong_type("appliedDefaults." + it.key(), "a string", it.value());
        out.applied_defaults[it.key()] = it.value().get<std::string>();
    }
    return std::nullopt;
}

}  // namespace

// Each early return sets a verdict, and the detail depends on it: an error text, the schema number
// or the version; a bad schema or bad hash leaves it unset.
StateInspection inspect_prompt_defaults_state(std::string_view bytes, const SemVer& current_version) {
    StateInspection out;
    auto parsed = brackwen::json::parse_json_text(bytes);
    if (!parsed) {
        out.verdict = StateVerdict::NotJson;
        out.detail = parsed.message();
        return out;
    }
    const json& root = *parsed;
    auto schema = schema_of(root);
    if (!schema) {
        out.verdict = StateVerdict::BadSchema;
        return out;
    }
    // Newer and older schemas get separate verdicts, so the caller can tell a file from a later
    // program from an outdated one.
    if (*schema > SUPPORTED_STATE_SCHEMA) {
        out.verdict = StateVerdict::NewerSchema;
        out.detail = std::to_string(*schema);
        return out;
    }
    if (*schema < SUPPORTED_STATE_SCHEMA) {
        out.verdict = StateVerdict::OlderSchema;
        out.detail = std::to_string(*schema);
        return out;
    }
    if (auto problem = read_state(root, out.state)) {
        out.verdict = StateVerdict::BadShape;
        out.detail = *problem;
        return out;
    }
    for (const auto& [name, hash] : out.state.applied_defaults) {
        if (!is_hex_hash(hash)) {
            out.verdict = StateVerdict::BadHashes;
            return out;
        }
    }
    auto version = parse_semver(out.state.package_version);
    if (!version) {
        out.verdict = StateVerdict::BadVersion;
        out.detail = version.message();
        return out;
    }
    out.version = *version;
    // Only a strictly newer version is singled out. With 1.2.0 running, a state from 1.3.0 gets
    // this verdict, while 1.2.0 and 1.1.9 reach the end with the initial verdict.
    if (compare_semver(*version, current_version) > 0) {
        out.verdict = StateVerdict::NewerVersion;
        out.detail = out.state.package_version;
        return out;
    }
    return out;
}

Result<std::string> serialize_prompt_defaults_state(const AgentPromptDefaultsState& state) {
    try {
        // The ordered variant keeps keys in insertion order, so the schema number comes first in
        // the file.
        nlohmann::ordered_json root = nlohmann::ordered_json::object();
        root["schemaVersion"] = state.schema_version;
        root["packageVersion"] = state.package_version;
        // This reference points into the root object, whose ordered storage may move when a key is
        // added, so add no root keys while it is in use.
        auto& applied = root["appliedDefaults"] = nlohmann::ordered_json::object();
        for (const auto& [name, hash] : state.applied_defaults)
            applied[name] = hash;
        // Indents by two spaces and replaces invalid UTF-8 with the replacement character, where
        // the default handler would throw.
        return root.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    } catch (const std::exception& e) {
        return make_error(e.what());
    }
}

}  // namespace brackwen::prompt_defaults
