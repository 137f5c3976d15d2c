#include "agent/provider/body_text.h"

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>

namespace brackwen::provider {

namespace {

using Json = protocol::Json;

// The length of the well-formed UTF-8 sequence that starts a non-ASCII
// byte, or 0: no overlong forms, no surrogates, nothing past U+10FFFF.
std::size_t sequence_length(const unsigned char* p, std::size_t left) {
    const auto follows = [&](std::size_t i, unsigned char low = 0x80, unsigned char high = 0xBF) {
        return i < left && p[i] >= low && p[i] <= high;
    };
    const unsigned char lead = p[0];
    if (lead >= 0xC2 && lead <= 0xDF) return follows(1) ? 2 : 0;
    if (lead == 0xE0) return follows(1, 0xA0) && follows(2) ? 3 : 0;
    if (lead == 0xED) return follows(1, 0x80, 0x9F) && follows(2) ? 3 : 0;
    if (lead >= 0xE1 && lead <= 0xEF) return follows(1) && follows(2) ? 3 : 0;
    if (lead == 0xF0) return follows(1, 0x90) && follows(2) && follows(3) ? 4 : 0;
    if (lead >= 0xF1 && lead <= 0xF3) return follows(1) && follows(2) && follows(3) ? 4 : 0;
    if (lead == 0xF4) return follows(1, 0x80, 0x8F) && follows(2) && follows(3) ? 4 : 0;
    return 0;
}

// ASCII bytes that a string holds as they are: all but the control
// characters, the quote and the backslash.
constexpr std::array<bool, 256> kVerbatim = [] {
    std::array<bool, 256> verbatim{};
    for (int c = 0x20; c < 0x80; ++c)
        verbatim[c] = c != '"' && c != '\\';
    return verbatim;
}();

class Writer {
  public:
    std::string out;

    // False when a string is not valid UTF-8; the general writer then
    // reports it.
    bool value(const Json& v) {
        switch (v.type()) {
            case Json::value_t::null:
                out += "null";
                return true;
            case Json::value_t::boolean:
                out += v.get<bool>() ? "true" : "false";
                return true;
            case Json::value_t::number_integer:
                number(v.get<std::int64_t>());
                return true;
            case Json::value_t::number_unsigned:
                number(v.get<std::uint64_t>());
                return true;
            case Json::value_t::string:
                return string(v.get_ref<const std::string&>());
            case Json::value_t::array: {
                out += '[';
                bool first = true;
                for (const Json& element : v) {
                    if (!first) out += ',';
                    first = false;
                    if (!value(element)) return false;
                }
                out += ']';
                return true;
            }
            case Json::value_t::object: {
                out += '{';
                bool first = true;
                for (auto it = v.begin(); it != v.end(); ++it) {
                    if (!first) out += ',';
                    first = false;
                    if (!string(it.key())) return false;
                    out += ':';
                    if (!value(it.value())) return false;
                }
                out += '}';
                return true;
            }
            case Json::value_t::number_float:
            case Json::value_t::binary:
            case Json::value_t::discarded:
                // Rare in a body; the general writer's form, shortest
                // round-trip digits included, is kept as it is.
                out += v.dump();
                return true;
        }
        return true;
    }

  private:
    template <typename Number>
    void number(Number n) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
        out.append(digits, end);
    }

    bool string(const std::string& s) {
        static constexpr char kHex[] = "0123456789abcdef";
        const auto* p = reinterpret_cast<const unsigned char*>(s.data());
        const std::size_t size = s.size();
        out += '"';
        std::size_t run = 0;  // start of the bytes not yet copied
        std::size_t i = 0;
        while (i < size) {
            while (i < size && kVerbatim[p[i]])
                ++i;
            if (i == size) break;
            const unsigned char c = p[i];
            if (c >= 0x80) {
                const std::size_t length = sequence_length(p + i, size - i);
                if (length == 0) return false;
                i += length;
                continue;
            }
            if (c >= 0x20 && c != '"' && c != '\\') {
                ++i;
                continue;
            }
            out.append(s, run, i - run);
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\b':
                    out += "\\b";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                default: {
                    const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0x0F]};
                    out.append(escaped, sizeof escaped);
                }
            }
            run = ++i;
        }
        out.append(s, run, size - run);
        out += '"';
        return true;
    }
};

}  // namespace

std::string write_body_text(const protocol::Json& value) {
    Writer writer;
    if (writer.value(value)) return std::move(writer.out);
    return value.dump();
}

}  // namespace brackwen::provider
