/*
 * Decodes UTF-8 step by step to trim text, count characters and cut identifiers out of lines,
 * tests whole words by their neighbouring bytes, and picks a language id from a file name's
 * extension. symbol_at_text_position chooses the line and leaves the column to
 * identifier_at_column. Like is_text_symbol_boundary it passes dollar as true, so picking a symbol
 * and testing for whole words agree on "$". No state is kept between calls.
 */
#include "lsp/source_text.h"

#include "base/encoding/utf8.h"
#include "base/text_lines.h"
#include "base/unicode.h"

namespace brackwen::lsp {

// An undecodable byte ends the trimming just as a visible character does. The result points into
// the caller's buffer, and trim_trailing in the symbol search relies on that to measure how much
// was cut.
std::string_view trim_leading_white_space(std::string_view text) {
    while (!text.empty()) {
        const auto step = utf8::decode_one(text);
        if (!step.valid || !is_white_space(step.code_point)) break;
        text.remove_prefix(step.length);
    }
    return text;
}

std::size_t character_count(std::string_view text) {
    std::size_t count = 0;
    while (!text.empty()) {
        const auto step = utf8::decode_one(text);
        // A step of length 0 still drops one byte, or the loop would never end.
        text.remove_prefix(step.length == 0 ? 1 : step.length);
        ++count;
    }
    return count;
}

bool is_word_boundary(std::string_view text, std::size_t position, std::size_t length, bool dollar) {
    if (position > 0 && is_identifier_byte(text[position - 1], dollar)) return false;
    // An occurrence at the end has no right neighbour: in "a foo", position 2 and length 3 give 5,
    // the size of the text.
    const size_t after = position + length;
    return after >= text.size() || !is_identifier_byte(text[after], dollar);
}

std::optional<std::string> identifier_at_column(std::string_view line, std::optional<std::uint64_t> column,
                                                bool dollar) {
    // Byte offsets of the line's characters; only single-byte characters can
    // belong to an identifier.
    std::vector<size_t> starts;
    for (size_t at = 0; at < line.size();) {
        starts.push_back(at);
        const auto step = utf8::decode_one(line.substr(at));
        at += step.length == 0 ? 1 : step.length;
    }
    if (starts.empty()) return std::nullopt;
    const auto is_ident = [&](size_t index) {
        const size_t at = starts[index];
        const size_t next = index + 1 < starts.size() ? starts[index + 1] : line.size();
        return next - at == 1 && is_identifier_byte(line[at], dollar);
    };
    size_t index = column && *column > 0 ? static_cast<size_t>(*column - 1) : 0;
    if (index >= starts.size()) index = starts.size() - 1;
    // A cursor just behind a word takes that word: in "ab cd" column 3 gives index 2, the space,
    // which moves to index 1 and yields "ab".
    if (!is_ident(index) && index > 0) --index;
    if (!is_ident(index)) return std::nullopt;
    size_t first = index, last = index;
    while (first > 0 && is_ident(first - 1))
        --first;
    while (last + 1 < starts.size() && is_ident(last + 1))
        ++last;
    // The last character of the run is one byte wide, as is_ident demands, so adding 1 ends the
    // cut right behind it.
    return std::string(line.substr(starts[first], starts[last] - starts[first] + 1));
}

std::string language_id_for_path(std::string_view path) {
    const size_t slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    // A dot that only leads the name starts no extension: ".c" gives "text", while ".x.c" gives
    // "c".
    if (dot == std::string_view::npos || dot == 0) return "text";
    const std::string_view raw = name.substr(dot + 1);
    if (!utf8::is_valid(raw)) return "text";
    const std::string ext = ascii_lower(raw);
    if (ext == "c") return "c";
    if (ext == "cpp" || ext == "cxx" || ext == "hpp" || ext == "hxx" || ext == "cc" || ext == "hh")
        return "cpp";
    if (ext == "rs") return "rust";
    if (ext == "ts" || ext == "tsx") return "typescript";
    if (ext == "js" || ext == "jsx") return "javascript";
    return "text";
}

std::optional<std::string> symbol_at_text_position(std::string_view text, std::uint64_t line,
                                                   std::uint64_t column) {
    const auto lines = split_lines(text);
    const std::uint64_t number = line == 0 ? 1 : line;
    if (number > lines.size()) return std::nullopt;
    return identifier_at_column(lines[number - 1], column, true);
}

bool is_text_symbol_boundary(std::string_view text, std::size_t position, std::size_t length) {
    return is_word_boundary(text, position, length, true);
}

}  // namespace brackwen::lsp
