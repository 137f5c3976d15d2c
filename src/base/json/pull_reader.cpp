/*
 * Turns JSON text into tokens, and tokens into DOM values, by moving one cursor, pos_, forward
 * over the text. The token reader picks a scanner from the first byte after white space and checks
 * no grammar between tokens; the order of commas, colons and brackets is enforced by the container
 * walkers. A caller can walk containers itself with those helpers or have a whole value built
 * recursively, and both ways share the cursor and the depth limit. Every failure goes through one
 * function that records its byte offset, and the cursor is not rewound afterwards.
 */
#include "base/json/pull_reader.h"

#include <charconv>
#include <cmath>

#include "base/encoding/utf8.h"
#include "base/json/string_scan.h"

namespace brackwen::json {
namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

// Nothing here clears error_offset_ on success, so it means something only right after a failed
// call.
Status JsonPullReader::error(std::string message, std::size_t at) {
    error_offset_ = at;
    return Error{std::move(message)};
}

// A NUL byte in the text also comes back as '\0', so callers compare pos_ with the text size to
// recognise the real end.
char JsonPullReader::peek() {
    while (pos_ < text_.size() && is_space(text_[pos_]))
        ++pos_;
    return pos_ < text_.size() ? text_[pos_] : '\0';
}

Status JsonPullReader::read_string(std::string& out) {
    // pos_ is just after the opening quote.
    out.clear();
    if (auto bad = scan_json_string(text_, pos_, out)) return error(bad->message, bad->offset);
    return {};
}

// Expects pos_ on a '-' or a digit, which next() has checked; the first byte is therefore read
// without a bounds test.
Status JsonPullReader::read_number(Token& token) {
    // The same grammar and classification as the parse entry point: integers
    // that fit 64 bits stay integers, others become floats; a float beyond
    // the double range is out of range, one below it reads as zero.
    const std::size_t start = pos_;
    token.offset = start;
    auto digit_here = [&] { return pos_ < text_.size() && is_digit(text_[pos_]); };
    const bool negative = text_[pos_] == '-';
    if (negative) ++pos_;
    if (pos_ >= text_.size()) return error("EOF while parsing a value", pos_);
    // A leading zero must stand alone: "0" and "0.5" pass, while "012" fails at offset 1, the
    // digit after the zero.
    if (text_[pos_] == '0') {
        ++pos_;
        if (digit_here()) return error("invalid number", pos_);
    } else if (digit_here()) {
        while (digit_here())
            ++pos_;
    } else {
        return error("invalid number", pos_);
    }
    bool is_float = false;
    if (pos_ < text_.size() && text_[pos_] == '.') {
        is_float = true;
        ++pos_;
        if (pos_ >= text_.size()) return error("EOF while parsing a value", pos_);
        if (!digit_here()) return error("invalid number", pos_);
        while (digit_here())
            ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        is_float = true;
        ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (pos_ >= text_.size()) return error("EOF while parsing a value", pos_);
        if (!digit_here()) return error("invalid number", pos_);
        while (digit_here())
            ++pos_;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    // The spelling decides, not the value: "3.0" and "1e2" have set is_float and skip the integer
    // attempts.
    if (!is_float) {
        // The sign picks the type because from_chars takes no minus for an unsigned target. "-0"
        // becomes Integer 0.
        if (negative) {
            std::int64_t value = 0;
            const auto r = std::from_chars(first, last, value);
            if (r.ec == std::errc() && r.ptr == last) {
                token.kind = TokenKind::Integer;
                token.integer_value = value;
                return {};
            }
        } else {
            std::uint64_t value = 0;
            const auto r = std::from_chars(first, last, value);
            if (r.ec == std::errc() && r.ptr == last) {
                token.kind = TokenKind::Unsigned;
                token.unsigned_value = value;
                return {};
            }
        }
    }
    // Whole numbers that overflowed above arrive here too: 18446744073709551615 is still Unsigned,
    // but 18446744073709551616 is converted again from the same bytes as a double.
    double value = 0;
    const auto r = std::from_chars(first, last, value);
    if (r.ec == std::errc::result_out_of_range) {
        const std::string_view literal(first, static_cast<std::size_t>(last - first));
        const auto e = literal.find_first_of("eE");
        const bool tiny = e != std::string_view::npos && e + 1 < literal.size() && literal[e + 1] == '-';
        if (!tiny) return error("number out of range", pos_ - 1);
        value = negative ? -0.0 : 0.0;
    } else if (r.ec != std::errc() || !std::isfinite(value)) {
        return error("number out of range", pos_ - 1);
    }
    token.kind = TokenKind::Float;
    token.float_value = value;
    return {};
}

// Text that ends inside the word is an end-of-text error, any other mismatch an error at the
// word's first byte: "tru" fails at offset 3, "trux" at offset 0. What follows a matched word is
// not looked at, so "truex" gives True and leaves the "x" for the next read.
Status JsonPullReader::read_literal(std::string_view word, TokenKind kind, Token& token) {
    token.offset = pos_;
    if (text_.substr(pos_, word.size()) != word) {
        if (text_.size() - pos_ < word.size() && word.substr(0, text_.size() - pos_) == text_.substr(pos_)) {
            return error("EOF while parsing a value", text_.size());
        }
        return error("expected ident", pos_);
    }
    pos_ += word.size();
    token.kind = kind;
    return {};
}

Status JsonPullReader::next(Token& token) {
    const char c = peek();
    token.offset = pos_;
    // Only the text is cleared. The number fields keep values from earlier tokens, so read just
    // the one that matches kind.
    token.text.clear();
    if (pos_ >= text_.size()) {
        token.kind = TokenKind::End;
        return {};
    }
    switch (c) {
        case '{':
            token.kind = TokenKind::BeginObject;
            ++pos_;
            return {};
        case '}':
            token.kind = TokenKind::EndObject;
            ++pos_;
            return {};
        case '[':
            token.kind = TokenKind::BeginArray;
            ++pos_;
            return {};
        case ']':
            token.kind = TokenKind::EndArray;
            ++pos_;
            return {};
        case ':':
            token.kind = TokenKind::Colon;
            ++pos_;
            return {};
        case ',':
            token.kind = TokenKind::Comma;
            ++pos_;
            return {};
        case '"':
            token.kind = TokenKind::String;
            ++pos_;
            return read_string(token.text);
        case 't':
            return read_literal("true", TokenKind::True, token);
        case 'f':
            return read_literal("false", TokenKind::False, token);
        case 'n':
            return read_literal("null", TokenKind::Null, token);
        default:
            if (c == '-' || is_digit(c)) return read_number(token);
            return error("expected value", pos_);
    }
}

Status JsonPullReader::expect(char byte, std::string_view message) {
    const char c = peek();
    // Tested before the comparison so that running out of text gets its own message instead of the
    // caller's.
    if (pos_ >= text_.size()) return error("EOF while parsing a value", pos_);
    if (c != byte) return error(std::string(message), pos_);
    ++pos_;
    return {};
}

Status JsonPullReader::expect_end() {
    peek();
    if (pos_ < text_.size()) return error("trailing characters", pos_);
    return {};
}

// Pass first as true only for the call right after "[", since that call demands no comma. For
// "[1,2]" the calls consume nothing, then ",", then "]".
Status JsonPullReader::next_element(bool& has_element, bool first) {
    const char c = peek();
    if (pos_ >= text_.size()) return error("EOF while parsing a list", pos_);
    if (c == ']') {
        if (!first && text_[pos_ - 1] == ',') return error("trailing comma", pos_);
        ++pos_;
        has_element = false;
        return {};
    }
    if (!first) {
        if (c != ',') return error("expected `,` or `]`", pos_);
        ++pos_;
        // This second peek skips white space after the comma, so "[1, ]" fails at offset 4, the
        // bracket itself.
        if (peek() == ']') return error("trailing comma", pos_);
        if (pos_ >= text_.size()) return error("EOF while parsing a list", pos_);
    }
    has_element = true;
    return {};
}

// An empty key string is still a key; only a reset optional means the object ended. On failure the
// caller's key keeps its earlier content.
Status JsonPullReader::next_key_name(std::optional<std::string>& key, bool first) {
    char c = peek();
    if (pos_ >= text_.size()) return error("EOF while parsing an object", pos_);
    if (c == '}') {
        ++pos_;
        key.reset();
        return {};
    }
    if (!first) {
        if (c != ',') return error("expected `,` or `}`", pos_);
        ++pos_;
        c = peek();
        if (c == '}') return error("trailing comma", pos_);
        if (pos_ >= text_.size()) return error("EOF while parsing an object", pos_);
    }
    if (c != '"') return error("key must be a string", pos_);
    ++pos_;
    std::string text;
    BRACKWEN_TRY_STATUS(read_string(text));
    // read_string leaves pos_ just past the closing quote, so one back is the quote: in {"ab":1}
    // pos_ is 5 and key_end_ is 4.
    key_end_ = pos_ - 1;
    key = std::move(text);
    return {};
}

Status JsonPullReader::expect_colon() {
    if (peek() != ':') {
        if (pos_ >= text_.size()) return error("EOF while parsing an object", pos_);
        return error("expected `:`", pos_);
    }
    ++pos_;
    return {};
}

Status JsonPullReader::next_key(std::optional<std::string>& key, bool first) {
    BRACKWEN_TRY_STATUS(next_key_name(key, first));
    // The closing brace is already consumed here, so looking for a colon would eat into whatever
    // follows the object.
    if (!key) return {};
    return expect_colon();
}

// A failed call leaves depth_ unchanged, so leave() must be paired only with successful ones. With
// a limit of 512, level 512 is accepted and level 513 fails.
Status JsonPullReader::enter(std::size_t at) {
    if (depth_ + 1 > max_depth_) return error("recursion limit exceeded", at);
    ++depth_;
    return {};
}

Status JsonPullReader::read_value(Json& out) {
    Token token;
    // Starting from depth_ makes the levels the caller has entered count towards the limit. The
    // recursion carries its own depth as an argument, so depth_ needs no restoring when a nested
    // read fails.
    return read_value_at(out, token, depth_);
}

// One Token serves all levels of the recursion. Each level must finish with its kind, offset and
// text before reading a child, because the child overwrites them.
Status JsonPullReader::read_value_at(Json& out, Token& token, std::size_t depth) {
    // Taken before white space is skipped, so a missing value is reported where the search for it
    // began, not at the end of the text.
    const std::size_t at = pos_;
    BRACKWEN_TRY_STATUS(next(token));
    switch (token.kind) {
        case TokenKind::String:
            out = std::move(token.text);
            return {};
        case TokenKind::Unsigned:
            out = token.unsigned_value;
            return {};
        case TokenKind::Integer:
            out = token.integer_value;
            return {};
        case TokenKind::Float:
            out = token.float_value;
            return {};
        case TokenKind::True:
            out = true;
            return {};
        case TokenKind::False:
            out = false;
            return {};
        case TokenKind::Null:
            out = nullptr;
            return {};
        case TokenKind::BeginArray: {
            if (depth + 1 > max_depth_) return error("recursion limit exceeded", token.offset);
            // Set before the first element is looked for, so that "[]" yields an empty array and
            // not null.
            out = Json::array();
            bool has = false;
            for (bool first = true;; first = false) {
                BRACKWEN_TRY_STATUS(next_element(has, first));
                if (!has) return {};
                Json item;
                BRACKWEN_TRY_STATUS(read_value_at(item, token, depth + 1));
                out.push_back(std::move(item));
            }
        }
        case TokenKind::BeginObject: {
            if (depth + 1 > max_depth_) return error("recursion limit exceeded", token.offset);
            out = Json::object();
            std::optional<std::string> key;
            for (bool first = true;; first = false) {
                BRACKWEN_TRY_STATUS(next_key(key, first));
                if (!key) return {};
                Json item;
                BRACKWEN_TRY_STATUS(read_value_at(item, token, depth + 1));
                // Assigning through operator[] replaces an earlier member: {"a":1,"a":2} ends as
                // {"a":2}.
                out[*key] = std::move(item);
            }
        }
        case TokenKind::End:
            return error("EOF while parsing a value", at);
        // Closing brackets, commas and colons land here: in "[1,,2]" the first comma is consumed
        // as the separator and the second fails as a value at offset 3.
        default:
            return error("expected value", token.offset);
    }
}

// Builds the whole value and drops it, so a skipped value costs as much as a read one and still
// fails when it is malformed or nested too deep.
Status JsonPullReader::skip_value() {
    Json ignored;
    return read_value(ignored);
}

}  // namespace brackwen::json
