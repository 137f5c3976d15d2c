#pragma once

// The JSON text of a request body. Every model turn writes a body of tens of
// kilobytes (the system prompt, the history and the tool declarations), and
// the general writer checks each byte of each string on its own; this one
// copies the runs of a string that need no escape in one step.

#include <string>

#include "agent/protocol/json_value.h"

namespace brackwen::provider {

// Byte for byte what `value.dump()` gives (compact, strings as UTF-8),
// failing the same way on a string that is not valid UTF-8.
std::string write_body_text(const protocol::Json& value);

}  // namespace brackwen::provider
