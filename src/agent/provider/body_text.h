#pragma once

// The JSON text of a request body. Every model turn writes a body of tens of
// kilobytes (the system prompt, the history and the tool declarations); the
// shared writer copies the plain runs of its strings whole, where the DOM's
// own dump checks each byte on its own.

#include <string>

#include "protocol/json_value.h"

namespace brackwen::provider {

// Whether every key and string of the value is valid UTF-8: the one case in
// which the shared writer (which replaces invalid bytes) and the DOM's dump
// (which throws) part ways.
bool json_strings_are_utf8(const protocol::Json& value);

// Byte for byte what `value.dump()` gives (compact, strings as UTF-8),
// failing the same way on a string that is not valid UTF-8.
std::string write_body_text(const protocol::Json& value);

}  // namespace brackwen::provider
