#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace brackwen {

// Standard base64 with "=" padding.
std::string encode_base64(std::string_view bytes);
// The same text appended to `out`, so a prefix and the encoding share one
// buffer (large data URLs).
void append_base64(std::string& out, std::string_view bytes);

// Strict standard base64: the length a multiple of four, padding exact, the
// unused low bits of the last symbol zero, no other character (no white
// space, no line break). The empty text decodes to no bytes. The failure
// describes the first fault and its position.
Result<std::string> decode_base64(std::string_view text);

}  // namespace brackwen
