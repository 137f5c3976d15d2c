#pragma once

#include <optional>
#include <string>
#include <string_view>

// GBK as the WHATWG Encoding Standard defines the label "gbk": the gb18030
// decoder (four-byte sequences included) and the gb18030 encoder with the
// GBK flag (two-byte codes and 0x80 only).
namespace brackwen::gbk {

// Decodes to UTF-8. False at the first malformed sequence (`out` then holds
// an unspecified prefix).
bool decode_strict(std::string_view bytes, std::string& out);

// Decodes to UTF-8, each error of the standard's decoder becoming one U+FFFD.
std::string decode_lossy(std::string_view bytes);
void append_lossy(std::string& out, std::string_view bytes);

// Encodes UTF-8 text. False when a character has no GBK representation (or
// the text is not valid UTF-8); nothing is substituted.
bool encode(std::string_view utf8_text, std::string& out);

// The two bytes (or the single 0x80) of one code point, if GBK has it.
std::optional<std::string> encode_code_point(char32_t code_point);

// The code point of a four-byte pointer as the standard's
// "index gb18030 ranges code point"; nullopt where it has none.
std::optional<char32_t> four_byte_code_point(std::uint32_t pointer);

}  // namespace brackwen::gbk
