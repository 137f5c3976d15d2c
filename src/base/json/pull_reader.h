#pragma once

// A pull tokenizer over JSON text: tokens in text order with their byte
// offsets, numbers classified exactly as the DOM classifies them (unsigned,
// negative integer, float; integers beyond 64 bits become floats), so that a
// value read from text is described in messages exactly as a parsed one.
// Used where a record is read straight from text: objects are visited in text
// order and a declared key given twice fails.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace brackwen::json {

using Json = nlohmann::json;

enum class TokenKind {
    BeginObject,
    EndObject,
    BeginArray,
    EndArray,
    Colon,
    Comma,
    String,
    Unsigned,  // a whole number >= 0 that fits 64 bits
    Integer,   // a negative whole number that fits 64 bits
    Float,     // fraction, exponent, or a whole number beyond 64 bits
    True,
    False,
    Null,
    End,
};

struct Token {
    TokenKind kind = TokenKind::End;
    std::size_t offset = 0;  // byte offset of the token's first byte
    std::string text;        // the unescaped text of a string token
    std::uint64_t unsigned_value = 0;
    std::int64_t integer_value = 0;
    double float_value = 0;
};

// Nesting deeper than this fails with "recursion limit exceeded".
inline constexpr std::size_t kMaxPullDepth = 512;

class JsonPullReader {
  public:
    explicit JsonPullReader(std::string_view text) : text_(text) {}
    JsonPullReader(std::string_view text, std::size_t max_depth) : text_(text), max_depth_(max_depth) {}

    // The next token; a malformed token fails. After a failure
    // `error_offset()` holds the byte offset it was found at (room for a
    // later " at line L column C").
    Status next(Token& token);
    // Skips white space and returns the next byte without consuming it, or
    // 0 at the end of the text.
    char peek();
    std::size_t offset() const { return pos_; }
    std::optional<std::size_t> error_offset() const { return error_offset_; }

    // Reads one whole value into a DOM value (keys in byte order, a repeated
    // key keeps its last value).
    Status read_value(Json& out);
    Status skip_value();

    // Container walking. After "[" was consumed, `next_element` tells whether
    // another element follows (consuming the "," between elements) or the
    // array ended (consuming "]").
    Status next_element(bool& has_element, bool first);
    // After "{" was consumed: the next key (consuming the "," before it and
    // the ":" after it), or none when the object ended (consuming "}").
    Status next_key(std::optional<std::string>& key, bool first);
    // The same without the ":" after the key, so that a key can be judged
    // before anything after it is read; `key_end()` is then the offset of
    // its closing quote.
    Status next_key_name(std::optional<std::string>& key, bool first);
    Status expect_colon();
    std::size_t key_end() const { return key_end_; }
    std::string_view text() const { return text_; }

    // Nesting of the containers a caller walks itself: `enter` fails with
    // "recursion limit exceeded" at the bracket's offset when one more level
    // would pass the limit. Values read by `read_value` count on top.
    Status enter(std::size_t at);
    void leave() { --depth_; }
    Status expect(char byte, std::string_view message);
    // Fails with "trailing characters" unless only white space is left.
    Status expect_end();

    Status error(std::string message, std::size_t at);

  private:
    Status read_string(std::string& out);
    Status read_number(Token& token);
    Status read_literal(std::string_view word, TokenKind kind, Token& token);
    Status read_value_at(Json& out, Token& token, std::size_t depth);

    std::string_view text_;
    std::size_t pos_ = 0;
    std::optional<std::size_t> error_offset_;
    std::size_t max_depth_ = kMaxPullDepth;
    std::size_t depth_ = 0;
    std::size_t key_end_ = 0;
};

}  // namespace brackwen::json
