/*
 * Writes JSON text in two ways: from a finished DOM value by recursion, or piece by piece through
 * JsonWriter. Both send strings and keys through append_escaped_string, which escapes control
 * characters and replaces invalid UTF-8. JsonWriter keeps one flag for each open array or object,
 * telling whether a comma is due, and another for a key that awaits its value. It does not check
 * the order of calls: a key must be followed by one value, and the begin and end calls must pair
 * up.
 */
#include "base/json/json_writer.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace brackwen::json {
namespace {

// The state between two characters, where a new sequence may begin. States other than this and
// kReject mean that more bytes are needed.
constexpr std::uint8_t kAccept = 0;
constexpr std::uint8_t kReject = 1;

// The UTF-8 decoding automaton the DOM's serializer uses, so that invalid
// input is replaced at exactly the same bytes.
std::uint8_t decode_utf8(std::uint8_t& state, std::uint32_t& codepoint, std::uint8_t byte) {
    // Two tables in one: the first 256 entries give the class of a byte, and the others, in rows
    // of 16 per state, give the next state for a class.
    static constexpr std::array<std::uint8_t, 400> kTable = {
        0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 1, 1, 1, 1,  1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 9, 9, 9, 9,  9, 9, 9, 9, 9, 9, 9,
        9, 9, 9, 9, 9, 7, 7, 7,  7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,  7, 7, 7, 7, 7, 7, 7,
        7, 7, 7, 7, 7, 7, 8, 8,  2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  2, 2, 2, 2, 2, 2, 2,
        2, 2, 2, 2, 2, 2, 2, 10, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4, 3, 3, 11, 6, 6, 6, 5, 8, 8, 8,
        8, 8, 8, 8, 8, 8, 8, 8,  0, 1, 2, 3, 5, 8, 7, 1, 1, 1, 4, 6, 1, 1, 1, 1,  1, 1, 1, 1, 1, 1, 1,
        1, 1, 1, 1, 1, 1, 1, 1,  1, 1, 0, 1, 1, 1, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1,  1, 1, 2, 1, 1, 1, 1,
        1, 2, 1, 2, 1, 1, 1, 1,  1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1,  1, 1, 1, 2, 1, 1, 1,
        1, 1, 1, 1, 2, 1, 1, 1,  1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3, 1, 3, 1, 1, 1,  1, 1, 1, 1, 3, 1, 1,
        1, 1, 1, 3, 1, 3, 1, 1,  1, 1, 1, 1, 1, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  1, 1, 1, 1,
    };
    const std::uint8_t type = kTable[byte];
    // The first byte of a sequence loses its length bits through the shifted mask; a later byte
    // adds its low six bits. With 0x03 held, the byte 0xA9 gives 0xC0 | 0x29, which is 0xE9.
    codepoint = state != kAccept ? (byte & 0x3fu) | (codepoint << 6u) : (0xFFu >> type) & byte;
    state = kTable[256u + static_cast<std::size_t>(state) * 16u + type];
    return state;
}

}  // namespace

namespace {

// The length of the run of bytes from `from` on that are written as they
// are: printable ASCII other than the quote and the backslash. Eight bytes
// are tested at a time while none of them ends the run.
std::size_t plain_run(std::string_view text, std::size_t from) {
    // Multiplying this by a byte value repeats the value in all eight bytes of the word.
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    // A high bit for some byte of `word` below `n` (n <= 128) when there is one.
    const auto any_below = [](std::uint64_t word, std::uint64_t n) {
        // Subtracting n sets the high bit of a smaller byte: 0x1F - 0x20 gives 0xFF, while 0x20 -
        // 0x20 gives 0. Bytes that had the high bit before are masked out. A borrow may also mark
        // the neighbour of a real hit, so the result tells only whether there is one, not where.
        return (word - kOnes * n) & ~word & kHighs;
    };
    std::size_t end = from;
    // `from` must not lie past the end, or this unsigned difference would wrap.
    while (text.size() - end >= 8) {
        std::uint64_t word;
        // memcpy because the position need not be aligned for a 64-bit read. Byte order does not
        // matter, as the test covers the word as a whole.
        std::memcpy(&word, text.data() + end, 8);
        // Bytes from 0x80 up are caught by the first term, since any_below ignores them. The XOR
        // turns the character looked for into 0, the only value below 1.
        const std::uint64_t stops = (word & kHighs) | any_below(word, 0x20) |
                                    any_below(word ^ (kOnes * '"'), 1) | any_below(word ^ (kOnes * '\\'), 1);
        if (stops != 0) break;
        end += 8;
    }
    // Finds the exact end within the word that stopped the loop above, or walks the last bytes
    // when fewer than eight remain. Its conditions must stay the same as those of the word test.
    while (end < text.size()) {
        const auto byte = static_cast<unsigned char>(text[end]);
        if (byte < 0x20 || byte >= 0x80 || byte == '"' || byte == '\\') break;
        ++end;
    }
    return end - from;
}

// The escape of an ASCII byte that is not written as it is.
void append_ascii_escape(std::string& out, std::uint8_t byte) {
    // A template for both lengths: the short escapes fill in slot 1 and write two characters, the
    // long form fills slots 1, 4 and 5 and writes six. Slots 2 and 3 can stay '0' because the long
    // form is used only up to 0x1F.
    char escape[6] = {'\\', 0, '0', '0', 0, 0};
    switch (byte) {
        case 0x08:
            escape[1] = 'b';
            break;
        case 0x09:
            escape[1] = 't';
            break;
        case 0x0A:
            escape[1] = 'n';
            break;
        case 0x0C:
            escape[1] = 'f';
            break;
        case 0x0D:
            escape[1] = 'r';
            break;
        case 0x22:
        case 0x5C:
            escape[1] = static_cast<char>(byte);
            break;
        default:
            // Other ASCII bytes need no escape. append_escaped_string does not get here, as
            // plain_run has already taken them.
            if (byte > 0x1F) {
                out.push_back(static_cast<char>(byte));
                return;
            }
            static constexpr char kHex[] = "0123456789abcdef";
            escape[1] = 'u';
            escape[4] = kHex[byte >> 4];
            escape[5] = kHex[byte & 15];
            out.append(escape, 6);
            return;
    }
    out.append(escape, 2);
}

}  // namespace

// Bytes of a multi-byte sequence are written as they arrive and taken back if the sequence turns
// out to be invalid, so no separate buffer is needed.
void append_escaped_string(std::string& out, std::string_view text) {
    out.push_back('"');
    std::uint32_t codepoint = 0;
    std::uint8_t state = kAccept;
    // The length of `out` up to the last complete character: the point to cut back to when a
    // sequence breaks.
    std::size_t last_accept = out.size();
    std::size_t pending = 0;  // bytes of an unfinished multi-byte sequence
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (state == kAccept) {
            // Runs of plain bytes are copied whole; only the rest is decoded.
            if (const std::size_t run = plain_run(text, i)) {
                out.append(text.data() + i, run);
                last_accept = out.size();
                i += run;
                // The run may reach the end of the text, and there is no byte to read there.
                if (i == text.size()) break;
            }
            // A quote, a backslash or a control character: written as the
            // decoder would have it, without decoding.
            if (const auto ascii = static_cast<std::uint8_t>(text[i]); ascii < 0x80) {
                append_ascii_escape(out, ascii);
                last_accept = out.size();
                continue;
            }
        }
        const auto byte = static_cast<std::uint8_t>(text[i]);
        // Reached by a byte from 0x80 up that begins a sequence, or by whatever byte follows
        // inside an unfinished one.
        switch (decode_utf8(state, codepoint, byte)) {
            case kAccept: {
                switch (codepoint) {
                    case 0x08:
                        out += "\\b";
                        break;
                    case 0x09:
                        out += "\\t";
                        break;
                    case 0x0A:
                        out += "\\n";
                        break;
                    case 0x0C:
                        out += "\\f";
                        break;
                    case 0x0D:
                        out += "\\r";
                        break;
                    case 0x22:
                        out += "\\\"";
                        break;
                    case 0x5C:
                        out += "\\\\";
                        break;
                    default:
                        if (codepoint <= 0x1F) {
                            char escape[8];
                            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(codepoint));
                            out += escape;
                        } else {
                            // Only the last byte is still to be written; the earlier ones of the
                            // sequence were added by the default branch.
                            out.push_back(static_cast<char>(byte));
                        }
                }
                last_accept = out.size();
                pending = 0;
                break;
            }
            // With nothing pending, the byte itself is bad and is consumed, so the loop moves on.
            // Otherwise it is read again as a fresh start: in "a", 0xC3, "(" the 0xC3 becomes
            // U+FFFD and the parenthesis is kept.
            case kReject: {
                // A byte that broke a sequence may start a valid one itself.
                if (pending > 0) --i;
                out.resize(last_accept);
                out += "\xEF\xBF\xBD";
                last_accept = out.size();
                pending = 0;
                // Without this reset the automaton would go on from the reject state instead of
                // starting a new character.
                state = kAccept;
                break;
            }
            default:
                out.push_back(static_cast<char>(byte));
                ++pending;
                break;
        }
    }
    // The text ended inside a sequence. Its bytes, however many, become a single U+FFFD.
    if (state != kAccept) {
        out.resize(last_accept);
        out += "\xEF\xBF\xBD";
    }
    out.push_back('"');
}

namespace {

// `width` must not be negative, since the cast would turn it into a huge count; append_json_value
// calls this only when indent is at least 0.
void append_indent(std::string& out, int width) {
    out.append(static_cast<std::size_t>(width), ' ');
}

void append_number(std::string& out, auto number) {
    // The longest 64-bit integers, -9223372036854775808 and 18446744073709551615, take 20
    // characters. to_chars writes no terminator, hence the append up to `end`.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    out.append(digits, end);
}

}  // namespace

// Takes the shortest round-trip digits and lays them out anew, as plain decimals for moderate
// sizes and with an exponent for the others.
void append_fixed_float(std::string& out, double value) {
    char buffer[40];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
    const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    // "-d.ddde-XX": split into sign, significant digits and exponent.
    std::size_t i = 0;
    if (text[i] == '-') {
        out.push_back('-');
        ++i;
    }
    const std::size_t e = text.find('e');
    std::string digits;
    for (std::size_t j = i; j < e; ++j) {
        if (text[j] != '.') digits.push_back(text[j]);
    }
    int exponent = 0;
    // from_chars does not accept a leading plus sign, so it is stepped over; a minus sign is read
    // as part of the number.
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);
    // value = 0.digits x 10^k
    const int k = exponent + 1;
    const int n = static_cast<int>(digits.size());
    // Both limits are included: 1e15 has k = 16 and is written out as 1000000000000000.0, while
    // 1e16 has k = 17 and becomes 1e16.
    if (k >= -4 && k <= 16) {
        // 0.00001234 has the digits "1234" and k = -4, so four zeros follow "0.".
        if (k <= 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-k), '0');
            out += digits;
        } else if (n <= k) {
            // 1500 has the digits "15" and k = 4: two zeros fill it up, and ".0" keeps it
            // recognisable as floating point. Zero has k = 1 and gives "0.0".
            out += digits;
            out.append(static_cast<std::size_t>(k - n), '0');
            out += ".0";
        } else {
            // 12.5 has the digits "125" and k = 2, so the point goes after "12".
            out.append(digits, 0, static_cast<std::size_t>(k));
            out.push_back('.');
            out.append(digits, static_cast<std::size_t>(k));
        }
        return;
    }
    // A single digit gets no point here. to_string drops the plus sign and the padding of the
    // exponent, so "1.5e-07" becomes 1.5e-7 and "1e+20" becomes 1e20.
    out.push_back(digits[0]);
    if (n > 1) {
        out.push_back('.');
        out.append(digits, 1);
    }
    out.push_back('e');
    out += std::to_string(exponent);
}

// Calls itself once per nesting level, so stack use grows with the depth of the value. `level`
// serves only the indentation, and a negative `indent` leaves out line breaks and blanks.
void append_json_value(std::string& out, const Json& value, int indent, int level, FloatForm floats) {
    switch (value.type()) {
        case Json::value_t::null:
            out += "null";
            return;
        case Json::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            return;
        case Json::value_t::number_integer:
            append_number(out, value.get<std::int64_t>());
            return;
        case Json::value_t::number_unsigned:
            append_number(out, value.get<std::uint64_t>());
            return;
        case Json::value_t::string:
            append_escaped_string(out, value.get_ref<const std::string&>());
            return;
        case Json::value_t::object:
        case Json::value_t::array: {
            const bool object = value.is_object();
            // Empty containers stay on one line in the indented form too.
            if (value.empty()) {
                out += object ? "{}" : "[]";
                return;
            }
            out.push_back(object ? '{' : '[');
            bool first = true;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!first) out.push_back(',');
                first = false;
                if (indent >= 0) {
                    out.push_back('\n');
                    // Members stand one level deeper than their brackets: with indent 2, the 1 in
                    // {"a":[1]} gets four blanks and the closing square bracket two.
                    append_indent(out, indent * (level + 1));
                }
                if (object) {
                    // key() may be called only when iterating an object, hence the test.
                    append_escaped_string(out, it.key());
                    out += indent >= 0 ? ": " : ":";
                }
                append_json_value(out, *it, indent, level + 1, floats);
            }
            if (indent >= 0) {
                out.push_back('\n');
                append_indent(out, indent * level);
            }
            out.push_back(object ? '}' : ']');
            return;
        }
        case Json::value_t::number_float:
            if (floats == FloatForm::fixed) {
                append_fixed_float(out, value.get<double>());
                return;
            }
            [[fallthrough]];
        default:
            // Floating point numbers and the rest keep the DOM's own writing.
            out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
            return;
    }
}

std::string dump_json(const Json& value, int indent) {
    std::string out;
    append_json_value(out, value, indent, 0);
    return out;
}

std::string dump_compact(const Json& value) {
    return dump_json(value, -1);
}

// `base_level` is added to the depth of the lines that follow a break, so the output can be set
// into text that is already indented. The first bracket gets no indentation of its own.
JsonWriter JsonWriter::pretty(std::string indent, std::size_t base_level) {
    JsonWriter writer;
    writer.pretty_ = true;
    writer.indent_ = std::move(indent);
    writer.base_level_ = base_level;
    return writer;
}

void JsonWriter::newline_indent(std::size_t level) {
    out_.push_back('\n');
    for (std::size_t i = 0; i < level; ++i)
        out_ += indent_;
}

// Must run before a value's text is added. It writes the comma and line break that an array
// element needs; after a key they are already there, and the outermost value needs none.
void JsonWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    // An empty stack means the outermost level, where nothing is put between values; a second one
    // would run straight into the first.
    if (!has_member_.empty()) {
        if (has_member_.back()) out_.push_back(',');
        has_member_.back() = true;
        if (pretty_) newline_indent(base_level_ + has_member_.size());
    }
}

// Writes the separator for the whole member, then sets after_key_ so that the value does not add
// another comma. For keys "a" and "b" with values 1 and 2, the comma comes from the second key
// call.
JsonWriter& JsonWriter::key(std::string_view name) {
    if (!has_member_.empty()) {
        if (has_member_.back()) out_.push_back(',');
        has_member_.back() = true;
        if (pretty_) newline_indent(base_level_ + has_member_.size());
    }
    append_escaped_string(out_, name);
    out_ += pretty_ ? ": " : ":";
    after_key_ = true;
    return *this;
}

JsonWriter& JsonWriter::begin_object() {
    // Comes before the push below, because the comma belongs to the enclosing container and not to
    // the new one.
    before_value();
    out_.push_back('{');
    has_member_.push_back(false);
    return *this;
}

// Needs an open container. The stack does not record its kind, so the caller must end an object as
// an object and an array as an array.
void JsonWriter::close(char bracket) {
    const bool had = has_member_.back();
    // Popped before the line break, so that the closing bracket lines up with the line its
    // container began on.
    has_member_.pop_back();
    // A container without members skips the line break and stays "{}" or "[]".
    if (pretty_ && had) newline_indent(base_level_ + has_member_.size());
    out_.push_back(bracket);
}

JsonWriter& JsonWriter::end_object() {
    close('}');
    return *this;
}

JsonWriter& JsonWriter::begin_array() {
    before_value();
    out_.push_back('[');
    has_member_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::end_array() {
    close(']');
    return *this;
}

JsonWriter& JsonWriter::null() {
    before_value();
    out_ += "null";
    return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
    before_value();
    out_ += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::unsigned_integer(std::uint64_t value) {
    before_value();
    out_ += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::integer(std::int64_t value) {
    before_value();
    out_ += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::string(std::string_view value) {
    before_value();
    append_escaped_string(out_, value);
    return *this;
}

JsonWriter& JsonWriter::value(const Json& value) {
    before_value();
    // The nested value is written compactly even when this writer is a pretty one.
    out_ += dump_compact(value);
    return *this;
}

JsonWriter& JsonWriter::free_value(const Json& value) {
    before_value();
    // Differs from value() in that floating point numbers go through append_fixed_float instead of
    // the DOM's own writing.
    append_json_value(out_, value, -1, 0, FloatForm::fixed);
    return *this;
}

// The text is copied as it is, so it has to be one complete JSON value; line breaks inside it get
// no indentation from this writer.
JsonWriter& JsonWriter::raw(std::string_view json_text) {
    before_value();
    out_.append(json_text);
    return *this;
}

}  // namespace brackwen::json
