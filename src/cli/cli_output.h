#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "protocol/stream_fields.h"

namespace brackwen::cli {

// Text chosen by the model or the provider, made safe for a terminal: C0 and
// C1 control characters other than tab and line feed, and DEL, are written
// as "\u00xx". Everything else, invalid UTF-8 included, is left as it is.
std::string escape_terminal_text(std::string_view text);

// One line per printed event: meta (with a model), done, error, tool_start
// and tool_result; every other type prints nothing.
std::string event_lines(const std::vector<protocol::AiStreamEvent>& events);

// The events as one JSON array, two-space indented, keys in declared order,
// followed by a line feed.
std::string events_json_text(const std::vector<protocol::AiStreamEvent>& events);

// Two-space indented form of compact JSON text, every byte of strings and
// keys kept; empty objects and arrays stay "{}" and "[]".
std::string indent_compact_json(std::string_view compact);

}  // namespace brackwen::cli
