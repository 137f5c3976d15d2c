#include "base/json/pull_reader.h"

#include <cerrno>
#include <cstdlib>

namespace brackwen::json {
namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Length of the well-formed UTF-8 sequence at `s`, or 0.
std::size_t utf8_sequence_length(std::string_view s) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
        if (i >= s.size()) return false;
        const auto b = static_cast<unsigned char>(s[i]);
        return b >= lo && b <= hi;
    };
    if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
    if (b0 == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
    if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) return cont(1) && cont(2) ? 3 : 0;
    if (b0 == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
    if (b0 == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
    if (b0 >= 0xF1 && b0 <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
    if (b0 == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
    return 0;
}

}  // namespace

Status JsonPullReader::error(std::string message, std::size_t at) {
    error_offset_ = at;
    return Error{std::move(message)};
}

char JsonPullReader::peek() {
    while (pos_ < text_.size() && is_space(text_[pos_]))
        ++pos_;
    return pos_ < text_.size() ? text_[pos_] : '\0';
}

Status JsonPullReader::read_string(std::string& out) {
    // pos_ is just after the opening quote.
    out.clear();
    while (true) {
        const std::size_t start = pos_;
        while (pos_ < text_.size()) {
            const auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
            ++pos_;
        }
        out.append(text_.data() + start, pos_ - start);
        if (pos_ >= text_.size()) return error("EOF while parsing a string", pos_);
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            ++pos_;
            return {};
        }
        if (c < 0x20) return error("control character (\\u0000-\\u001F) found while parsing a string", pos_);
        if (c >= 0x80) {
            const std::size_t length = utf8_sequence_length(text_.substr(pos_));
            if (length == 0) return error("invalid UTF-8 in string", pos_);
            out.append(text_.data() + pos_, length);
            pos_ += length;
            continue;
        }
        // An escape.
        const std::size_t escape_at = pos_;
        ++pos_;
        if (pos_ >= text_.size()) return error("EOF while parsing a string", pos_);
        const char e = text_[pos_++];
        switch (e) {
            case '"':
                out.push_back('"');
                break;
            case '\\':
                out.push_back('\\');
                break;
            case '/':
                out.push_back('/');
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'u': {
                auto read_hex = [&](std::uint32_t& value) -> bool {
                    if (pos_ + 4 > text_.size()) return false;
                    value = 0;
                    for (int i = 0; i < 4; ++i) {
                        const int h = hex_value(text_[pos_ + i]);
                        if (h < 0) return false;
                        value = value * 16 + static_cast<std::uint32_t>(h);
                    }
                    pos_ += 4;
                    return true;
                };
                std::uint32_t cp = 0;
                if (!read_hex(cp)) return error("invalid escape", escape_at);
                if (cp >= 0xDC00 && cp <= 0xDFFF)
                    return error("lone leading surrogate in hex escape", escape_at);
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    std::uint32_t low = 0;
                    if (pos_ + 2 > text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
                        return error("unexpected end of hex escape", pos_);
                    }
                    pos_ += 2;
                    if (!read_hex(low)) return error("invalid escape", pos_);
                    if (low < 0xDC00 || low > 0xDFFF)
                        return error("lone leading surrogate in hex escape", pos_);
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                append_utf8(out, cp);
                break;
            }
            default:
                return error("invalid escape", escape_at);
        }
    }
}

Status JsonPullReader::read_number(Token& token) {
    const std::size_t start = pos_;
    bool negative = false;
    if (text_[pos_] == '-') {
        negative = true;
        ++pos_;
    }
    if (pos_ >= text_.size()) return error("EOF while parsing a value", pos_);
    if (text_[pos_] == '0') {
        ++pos_;
    } else if (is_digit(text_[pos_])) {
        while (pos_ < text_.size() && is_digit(text_[pos_]))
            ++pos_;
    } else {
        return error("invalid number", pos_);
    }
    bool is_float = false;
    if (pos_ < text_.size() && text_[pos_] == '.') {
        is_float = true;
        ++pos_;
        if (pos_ >= text_.size() || !is_digit(text_[pos_])) return error("invalid number", pos_);
        while (pos_ < text_.size() && is_digit(text_[pos_]))
            ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        is_float = true;
        ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (pos_ >= text_.size() || !is_digit(text_[pos_])) return error("invalid number", pos_);
        while (pos_ < text_.size() && is_digit(text_[pos_]))
            ++pos_;
    }
    const std::string literal(text_.substr(start, pos_ - start));
    token.offset = start;
    if (!is_float) {
        errno = 0;
        char* end = nullptr;
        if (negative) {
            const long long value = std::strtoll(literal.c_str(), &end, 10);
            if (errno == 0) {
                token.kind = TokenKind::Integer;
                token.integer_value = value;
                return {};
            }
        } else {
            const unsigned long long value = std::strtoull(literal.c_str(), &end, 10);
            if (errno == 0) {
                token.kind = TokenKind::Unsigned;
                token.unsigned_value = value;
                return {};
            }
        }
    }
    token.kind = TokenKind::Float;
    token.float_value = std::strtod(literal.c_str(), nullptr);
    return {};
}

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
        if (peek() == ']') return error("trailing comma", pos_);
        if (pos_ >= text_.size()) return error("EOF while parsing a list", pos_);
    }
    has_element = true;
    return {};
}

Status JsonPullReader::next_key(std::optional<std::string>& key, bool first) {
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
    if (peek() != ':') {
        if (pos_ >= text_.size()) return error("EOF while parsing an object", pos_);
        return error("expected `:`", pos_);
    }
    ++pos_;
    key = std::move(text);
    return {};
}

Status JsonPullReader::read_value(Json& out) {
    Token token;
    return read_value_at(out, token, 0);
}

Status JsonPullReader::read_value_at(Json& out, Token& token, std::size_t depth) {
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
            if (depth + 1 > kMaxPullDepth) return error("recursion limit exceeded", token.offset);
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
            if (depth + 1 > kMaxPullDepth) return error("recursion limit exceeded", token.offset);
            out = Json::object();
            std::optional<std::string> key;
            for (bool first = true;; first = false) {
                BRACKWEN_TRY_STATUS(next_key(key, first));
                if (!key) return {};
                Json item;
                BRACKWEN_TRY_STATUS(read_value_at(item, token, depth + 1));
                out[*key] = std::move(item);
            }
        }
        case TokenKind::End:
            return error("EOF while parsing a value", at);
        default:
            return error("expected value", token.offset);
    }
}

Status JsonPullReader::skip_value() {
    Json ignored;
    return read_value(ignored);
}

}  // namespace brackwen::json
