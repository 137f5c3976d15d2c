#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/semver.h"
#include "protocol/exchange.h"

namespace brackwen::prompt_defaults {

inline constexpr std::uint32_t SUPPORTED_STATE_SCHEMA = 2;
inline constexpr std::string_view DEFAULT_STATE_PACKAGE_VERSION = "0.0.0-0";

// `.defaults-state.json`: which built-in default was last applied to each
// prompt file (file name -> sha256 hex, byte order, unknown names kept), and
// by which release. The data model's record.
using protocol::AgentPromptDefaultsState;

// The state used when the file is missing or was just backed up: the
// supported schema, a version below every release, nothing applied.
inline AgentPromptDefaultsState default_prompt_defaults_state() {
    return {.schema_version = SUPPORTED_STATE_SCHEMA,
            .package_version = std::string(DEFAULT_STATE_PACKAGE_VERSION),
            .applied_defaults = {}};
}

// What the bytes of a state file turned out to be.
enum class StateVerdict {
    Valid,         // `state` holds it
    NotJson,       // detail: the parse error
    BadSchema,     // schemaVersion missing or not an integer in [0, 2^32)
    NewerSchema,   // detail: the schema found
    OlderSchema,   // detail: the schema found
    BadShape,      // detail: what is wrong
    BadHashes,     // an appliedDefaults value is not 64 hex digits
    BadVersion,    // detail: the version parser's message
    NewerVersion,  // detail: the stored version
};

struct StateInspection {
    StateVerdict verdict = StateVerdict::Valid;
    std::string detail;
    AgentPromptDefaultsState state = default_prompt_defaults_state();
    SemVer version;  // parsed packageVersion of a valid state
};

// Classifies a state file against the running release's version.
StateInspection inspect_prompt_defaults_state(std::string_view bytes, const SemVer& current_version);

// Pretty JSON (two-space indent, keys schemaVersion, packageVersion,
// appliedDefaults) and one final line feed.
Result<std::string> serialize_prompt_defaults_state(const AgentPromptDefaultsState& state);

}  // namespace brackwen::prompt_defaults
