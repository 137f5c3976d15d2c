#pragma once

// The JSON Schemas of the workspace tools' arguments, as the model sees them
// in every tool declaration. They are dynamic values, so they serialise with
// the keys of every object in ascending byte order.

#include <string_view>

#include "agent/protocol/json_value.h"

namespace brackwen::provider {

// A new schema for a registry tool name (exact, case-sensitive). A name
// outside the registry is a broken invariant: the process stops with
// "Missing native workspace tool schema for " and the name.
protocol::Json native_tool_schema(std::string_view name);

// The schema of the delegate_subagents tool: one to four task objects.
protocol::Json delegate_subagents_schema();

}  // namespace brackwen::provider
