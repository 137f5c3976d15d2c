#pragma once

// Text helpers of code navigation: lines, identifiers, whole words and the
// language of a file, shared by the editor's commands and the agent's tools.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brackwen::lsp {

// ASCII letters, digits and "_"; with `dollar`, "$" too.
constexpr bool is_identifier_byte(char c, bool dollar = false) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           (dollar && c == '$');
}

// The text with Unicode white space removed at its start.
std::string_view trim_leading_white_space(std::string_view text);

// Number of characters (UTF-8 sequences) in a text.
std::size_t character_count(std::string_view text);

// Whether the occurrence at `position` of `length` bytes stands alone: the
// bytes on either side (where there are any) are not identifier characters.
// Bytes of other characters always count as boundaries.
bool is_word_boundary(std::string_view text, std::size_t position, std::size_t length, bool dollar);

// The identifier a cursor stands on: the line's characters, index
// `column` - 1 (0 stays 0) at most the last one, one step left when that
// character is not part of an identifier, then the run of identifier
// characters around it. Nothing on an empty line or between words.
std::optional<std::string> identifier_at_column(std::string_view line, std::optional<std::uint64_t> column,
                                                bool dollar);

// "c", "cpp", "rust", "typescript", "javascript" or "text", by the extension
// of the final name (ASCII lower-cased); a ".h" file is "text".
std::string language_id_for_path(std::string_view path);

// The identifier ("$" included, digit-led runs too) at a 1-based line and
// column of a text; line 0 counts as 1.
std::optional<std::string> symbol_at_text_position(std::string_view text, std::uint64_t line,
                                                   std::uint64_t column);

// Whole-word test of the text search, where "$" belongs to identifiers.
bool is_text_symbol_boundary(std::string_view text, std::size_t position, std::size_t length);

}  // namespace brackwen::lsp
