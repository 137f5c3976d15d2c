#pragma once

#include <cstddef>
#include <string_view>

// Byte searches shared by the workspace text search and the agent's search
// tools: a vectorised substring search, its ASCII-case-folding form and the
// tests that tell when the folding form is sound.
namespace brackwen::workspace {

bool is_ascii(std::string_view text);

// The byte offset of `needle` in `haystack` at or after `from`, or npos.
size_t find_bytes(std::string_view haystack, std::string_view needle, size_t from = 0);

// Whether the text holds a character beyond ASCII whose lower-case form or
// case-fold partner is an ASCII letter: U+0130 (lower-cases to "i"), U+017F
// (folds with "s") and the Kelvin sign U+212A (lower-cases to "k"). In such
// a text a byte search with ASCII folding can miss a case-insensitive match.
bool has_ascii_case_partner(std::string_view text);

// The offset of the first of those characters in `text` at or after `from`,
// or npos.
size_t find_ascii_case_partner(std::string_view text, size_t from = 0);

// The same test for bytes not yet decoded, which may be UTF-8 or GBK: true
// also where the bytes could hold a four-byte GBK sequence (a byte of 0x80
// or more, a digit, a byte of 0x80 or more, a digit), which can stand for
// any character. Valid UTF-8 never holds that form, since a byte after an
// ASCII digit that is 0x80 or more starts a sequence, whose next byte is no
// digit.
bool may_decode_to_ascii_case_partner(std::string_view bytes);

// Whether the lower-case ASCII `needle` occurs in `text` ignoring ASCII case.
bool find_ascii_folded(std::string_view text, std::string_view needle);

// find_ascii_folded(text, needle) || has_ascii_case_partner(text), in one
// pass over the text where the processor allows.
bool find_ascii_folded_or_partner(std::string_view text, std::string_view needle);

// find_ascii_folded(bytes, needle) || may_decode_to_ascii_case_partner(bytes),
// the same way: whether raw bytes may hold the lower-case ASCII `needle`
// once decoded and lower-cased.
bool find_ascii_folded_or_raw_partner(std::string_view bytes, std::string_view needle);

// The offset of the first occurrence of the lower-case ASCII `needle` in
// `text` ignoring ASCII case, at or after `from`, or npos.
size_t find_ascii_folded_at(std::string_view text, std::string_view needle, size_t from = 0);

}  // namespace brackwen::workspace
