/*
 * Turns JSON text into a DOM value and back, and places error messages by line and column. Reader
 * walks the text once with a single position, one method for each kind of value; the first failure
 * stores its message and the false result unwinds the recursion up to run. The second way in,
 * parse_json_bounded, first scans the brackets for excess depth and then hands the text to
 * nlohmann's own parser. The formatting functions leave the writing to dump_json.
 */
#include "base/json/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "base/encoding/utf8.h"
#include "base/json/json_writer.h"
#include "base/json/string_scan.h"

namespace brackwen::json {

namespace {

using nlohmann::json;

// A recursive-descent reader with the wording of the system's other JSON
// readers, so that a broken settings file and a broken manifest are
// described alike.
class Reader {
  public:
    // Only a view is kept, so the text must outlive the reader.
    explicit Reader(std::string_view text) : s_(text) {}

    Result<json> run() {
        json value;
        skip_blanks();
        if (!parse_value(value, 0)) return make_error(std::move(error_));
        skip_blanks();
        if (pos_ < s_.size()) {
            fail("trailing characters", pos_);
            return make_error(std::move(error_));
        }
        return value;
    }

  private:
    bool at_end() const { return pos_ >= s_.size(); }
    // Needs a byte at the current position, so callers rule out the end of the text first.
    char peek() const { return s_[pos_]; }

    void skip_blanks() {
        while (pos_ < s_.size()) {
            const char c = s_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++pos_;
        }
    }

    // Records a failure at byte `at`: a byte there counts as read (column
    // 1-based), the end of the text as the column after the last byte read.
    bool fail(std::string_view what, size_t at) {
        // The result is false in every case, which lets callers record the failure and leave in
        // one return statement.
        error_ = with_text_position(what, s_, at);
        return false;
    }

    bool eof(std::string_view what) { return fail(what, s_.size()); }

    // Expects blanks to be skipped already and chooses the method by the first byte. `depth` is
    // the number of arrays and objects around this value; only the two bracket cases raise it.
    bool parse_value(json& out, size_t depth) {
        if (at_end()) return eof("EOF while parsing a value");
        switch (peek()) {
            case 'n':
                if (!literal("null")) return false;
                out = nullptr;
                return true;
            case 't':
                if (!literal("true")) return false;
                out = true;
                return true;
            case 'f':
                if (!literal("false")) return false;
                out = false;
                return true;
            case '"': {
                ++pos_;
                std::string text;
                if (!parse_string(text)) return false;
                out = std::move(text);
                return true;
            }
            case '[':
                return parse_array(out, depth + 1);
            case '{':
                return parse_object(out, depth + 1);
            default:
                if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return parse_number(out);
                return fail("expected value", pos_);
        }
    }

    // Compares byte by byte so that the failure points at the first wrong one: "nul" ends too
    // early, "nulx" fails at the x. What follows a complete word is left to the caller, so the
    // last byte of "nullx" is refused there.
    bool literal(std::string_view word) {
        for (size_t i = 0; i < word.size(); ++i) {
            if (pos_ >= s_.size()) return eof("EOF while parsing a value");
            if (s_[pos_] != word[i]) return fail("expected ident", pos_);
            ++pos_;
        }
        return true;
    }

    bool parse_array(json& out, size_t depth) {
        // Tested before anything inside is read, which bounds the recursion: bracket level 512 is
        // accepted and level 513 fails at its opening bracket.
        if (depth > kMaxJsonDepth) return fail("recursion limit exceeded", pos_);
        ++pos_;  // '['
        out = json::array();
        skip_blanks();
        if (at_end()) return eof("EOF while parsing a list");
        if (peek() == ']') {
            ++pos_;
            return true;
        }
        while (true) {
            // The element is added first and then filled in place, which saves a move. The
            // reference from back() stays valid because the nested call changes only that element,
            // not this array.
            out.push_back(nullptr);
            if (!parse_value(out.back(), depth)) return false;
            skip_blanks();
            if (at_end()) return eof("EOF while parsing a list");
            if (peek() == ']') {
                ++pos_;
                return true;
            }
            if (peek() != ',') return fail("expected `,` or `]`", pos_);
            ++pos_;
            skip_blanks();
            if (at_end()) return eof("EOF while parsing a value");
            // Seen right after a comma, so "[1,]" fails at column 4, on the bracket.
            if (peek() == ']') return fail("trailing comma", pos_);
        }
    }

    bool parse_object(json& out, size_t depth) {
        if (depth > kMaxJsonDepth) return fail("recursion limit exceeded", pos_);
        ++pos_;  // '{'
        out = json::object();
        skip_blanks();
        if (at_end()) return eof("EOF while parsing an object");
        if (peek() == '}') {
            ++pos_;
            return true;
        }
        while (true) {
            // There is a byte to look at on each pass: the end of the text was ruled out before
            // the loop and again after the comma.
            if (peek() != '"') return fail("key must be a string", pos_);
            ++pos_;
            std::string key;
            if (!parse_string(key)) return false;
            skip_blanks();
            if (at_end()) return eof("EOF while parsing an object");
            if (peek() != ':') return fail("expected `:`", pos_);
            ++pos_;
            skip_blanks();
            // The member is filled in place; nested calls work inside this slot and add nothing to
            // `out`, so the reference holds.
            json& slot = out[key];
            slot = nullptr;  // a repeated key starts afresh: the last one wins
            if (!parse_value(slot, depth)) return false;
            skip_blanks();
            if (at_end()) return eof("EOF while parsing an object");
            if (peek() == '}') {
                ++pos_;
                return true;
            }
            if (peek() != ',') return fail("expected `,` or `}`", pos_);
            ++pos_;
            skip_blanks();
            if (at_end()) return eof("EOF while parsing an object");
            if (peek() == '}') return fail("trailing comma", pos_);
        }
    }

    // Reads after the opening quote up to and including the closing one.
    bool parse_string(std::string& out) {
        // The scanner's own message and offset go through fail, so faults in strings get the same
        // line and column ending as the others.
        if (auto bad = scan_json_string(s_, pos_, out)) return fail(bad->message, bad->offset);
        return true;
    }

    // Checks the JSON grammar by hand before converting, because from_chars is more lenient and
    // would take "01" or "1." as numbers.
    bool parse_number(json& out) {
        const size_t start = pos_;
        const bool negative = peek() == '-';
        if (negative) ++pos_;
        if (at_end()) return eof("EOF while parsing a value");
        if (peek() == '0') {
            ++pos_;
            // A leading zero must stand alone before the point or exponent: "0.5" is fine, "01"
            // fails at its second byte.
            if (!at_end() && peek() >= '0' && peek() <= '9') return fail("invalid number", pos_);
        } else if (peek() >= '1' && peek() <= '9') {
            while (!at_end() && peek() >= '0' && peek() <= '9')
                ++pos_;
        } else {
            return fail("invalid number", pos_);
        }
        // The spelling decides the kind, not the value: 100 becomes an integer, while 100.0 and
        // 1e2 become floating point.
        bool is_float = false;
        if (!at_end() && peek() == '.') {
            is_float = true;
            ++pos_;
            if (at_end()) return eof("EOF while parsing a value");
            if (peek() < '0' || peek() > '9') return fail("invalid number", pos_);
            while (!at_end() && peek() >= '0' && peek() <= '9')
                ++pos_;
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            is_float = true;
            ++pos_;
            if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
            if (at_end()) return eof("EOF while parsing a value");
            if (peek() < '0' || peek() > '9') return fail("invalid number", pos_);
            while (!at_end() && peek() >= '0' && peek() <= '9')
                ++pos_;
        }
        const char* first = s_.data() + start;
        const char* last = s_.data() + pos_;
        if (!is_float) {
            // Negative numbers are stored as signed and the others as unsigned, so the whole range
            // up to 18446744073709551615 stays exact. A number that does not fit leaves this block
            // and is converted again below.
            if (negative) {
                std::int64_t v;
                const auto r = std::from_chars(first, last, v);
                if (r.ec == std::errc() && r.ptr == last) {
                    out = v;
                    return true;
                }
            } else {
                std::uint64_t v;
                const auto r = std::from_chars(first, last, v);
                if (r.ec == std::errc() && r.ptr == last) {
                    out = v;
                    return true;
                }
            }
            // Integers beyond 64 bits are read as floating point values.
        }
        double d = 0;
        const auto r = std::from_chars(first, last, d);
        if (r.ec == std::errc::result_out_of_range) {
            // Underflow reads as zero; only overflow is out of range.
            bool tiny = false;
            // from_chars reports overflow and underflow with the same code, so a minus sign after
            // the 'e' is taken as underflow: 1e-400 reads as 0.0, while 1e400 is refused.
            for (const char* p = first; p < last; ++p) {
                if (*p == 'e' || *p == 'E') {
                    tiny = p + 1 < last && p[1] == '-';
                    break;
                }
            }
            // pos_ is already past the number, so the position given is that of its last byte.
            if (!tiny) return fail("number out of range", pos_ - 1);
            // The sign survives, so -1e-400 becomes -0.0.
            d = negative ? -0.0 : 0.0;
        } else if (r.ec != std::errc() || !std::isfinite(d)) {
            return fail("number out of range", pos_ - 1);
        }
        out = d;
        return true;
    }

    std::string_view s_;
    size_t pos_ = 0;
    // Holds a message only after a parse method has returned false.
    std::string error_;
};

}  // namespace

std::string with_text_position(std::string_view message, std::string_view text, std::size_t offset) {
    std::size_t line = 1;
    std::size_t line_start = 0;
    // An offset past the end is treated as the end. A newline at the offset itself is not counted,
    // so it belongs to the line it closes.
    const std::size_t limit = offset < text.size() ? offset : text.size();
    for (std::size_t i = 0; i < limit; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    const std::size_t column = offset < text.size() ? offset - line_start + 1 : text.size() - line_start;
    return std::string(message) + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

Result<nlohmann::json> parse_json_text(std::string_view text) {
    return Reader(text).run();
}

namespace {

// The offset of the first bracket past `limit` levels, or npos.
std::size_t first_bracket_past(std::string_view text, std::size_t limit) {
    // Both bracket kinds share one counter and are not matched against each other, as the text may
    // be invalid.
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Skips the escaped byte, so that an escaped quote does not end the string.
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // With limit 2, "[[[" returns 2, the offset of the third bracket.
            if (++depth > limit) return i;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The test for a depth above 0 keeps a stray closing bracket from wrapping the
            // unsigned counter.
            --depth;
        }
    }
    return std::string_view::npos;
}

}  // namespace

bool json_nests_deeper_than(std::string_view text, std::size_t limit) {
    return first_bracket_past(text, limit) != std::string_view::npos;
}

nlohmann::json parse_json_bounded(std::string_view text) {
    // The scan runs over the whole text before parsing, so a text that is too deep never becomes a
    // DOM value.
    const std::size_t past = first_bracket_past(text, kMaxJsonDepth);
    // `past` counts from 0; adding 1 gives the exception a byte position that includes the bracket
    // itself.
    if (past != std::string_view::npos)
        throw nlohmann::json::parse_error::create(101, past + 1, "recursion limit exceeded", nullptr);
    return nlohmann::json::parse(text);
}

std::string format_json_pretty(const nlohmann::json& value) {
    std::string out = dump_json(value, 2);
    out.push_back('\n');
    return out;
}

std::string format_json_compact(const nlohmann::json& value) {
    // A negative indent selects the form without line breaks.
    return dump_json(value, -1);
}

}  // namespace brackwen::json
