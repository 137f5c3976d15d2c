#pragma once

// The JSON Schemas of the workspace tools' arguments, as the model sees them
// in every tool declaration. They are dynamic values, so they serialise with
// the keys of every object in ascending byte order.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "protocol/json_value.h"

namespace brackwen::tools {

// The arguments part of one tool's schema, as its registry row gives it.
struct ToolArguments {
    protocol::Json properties = protocol::Json::object();
    protocol::Json required = protocol::Json::array();
    protocol::Json any_of;  // null unless the tool has alternatives
};

// A new schema for a registry tool name (exact, case-sensitive). A name
// outside the registry is a broken invariant: the process stops with
// "Missing native workspace tool schema for " and the name.
protocol::Json native_tool_schema(std::string_view name);

// The schema of the delegate_subagents tool: one to four task objects.
protocol::Json delegate_subagents_schema();

// Parts the rows build their arguments from.
protocol::Json string_property(std::optional<std::string_view> description = std::nullopt);
protocol::Json boolean_property();
// Bounds are JSON integers, so that they serialise without a fraction.
protocol::Json integer_property(std::int64_t minimum, std::optional<std::int64_t> maximum = std::nullopt);
protocol::Json enum_property(std::initializer_list<const char*> values);
protocol::Json string_array_property();
protocol::Json names(std::initializer_list<const char*> list);
protocol::Json required_only(std::initializer_list<const char*> list);
// An array element that is an object of its own: closed, without description.
protocol::Json element_object(protocol::Json properties, std::initializer_list<const char*> required);

}  // namespace brackwen::tools
