#pragma once

#include <string_view>
#include <vector>

namespace brackwen {

// What happens to a carriage return that ends the last line, where no line
// feed follows it: kept as text (search results show the line as it is), or
// dropped like every other line's (key and settings files, which may end in
// CR alone).
enum class FinalCarriageReturn { keep, drop };

// The lines of a text without their ends: a line feed ends a line, and a
// carriage return just before it is dropped with it. A last line without a
// line feed counts; a text that ends with a line feed has no empty line after
// it, and an empty text has no lines.
std::vector<std::string_view> split_lines(std::string_view text,
                                          FinalCarriageReturn final_cr = FinalCarriageReturn::keep);

// The lines of a text with their line feeds (and anything before them) kept,
// so that the pieces joined give the text back; a last line without a line
// feed counts.
std::vector<std::string_view> split_lines_keeping_ends(std::string_view text);

}  // namespace brackwen
