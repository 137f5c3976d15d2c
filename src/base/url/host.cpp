/*
 * Turns the host part of a URL into its normalised text or an error. parse_host picks one of three
 * paths: a bracketed host is read as IPv6, a host that is not special is kept with some characters
 * escaped, and the rest are percent-decoded, converted to ASCII and checked for forbidden
 * characters. A domain that then ends in a number is read as IPv4. Addresses are parsed to numbers
 * and written out again, which gives different spellings of one address the same text.
 */
#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <optional>

#include "base/encoding/utf8.h"
#include "base/url/code_points.h"
#include "base/url/url.h"

namespace brackwen::url {

namespace {

using namespace detail;

constexpr const char* kInvalidIpv4 = "invalid IPv4 address";
constexpr const char* kInvalidIpv6 = "invalid IPv6 address";
constexpr const char* kInvalidDomainCharacter = "invalid domain character";
constexpr const char* kInvalidIdn = "invalid international domain name";

bool is_forbidden_host_code_point(char32_t c) {
    switch (c) {
        case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':': case '<':
        case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

bool is_forbidden_domain_code_point(char32_t c) {
    // The domain has been percent-decoded by now, so a '%' here is a literal one, as from "%25".
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// One part of an IPv4 address in decimal, octal ("0" prefix) or hex ("0x").
// Values past 2^32 saturate; they fail later in any case.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    if (input.empty()) return std::nullopt;
    unsigned radix = 10;
    // With its prefix removed "0x" has no digits left and yields 0, while a lone "0" is too short
    // for the octal case and is read as decimal.
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (const char ch : input) {
        const auto c = static_cast<unsigned char>(ch);
        unsigned digit;
        if (radix == 16 && is_ascii_hex(c)) {
            digit = static_cast<unsigned>(hex_value(c));
        } else if (c >= '0' && c < '0' + std::min(radix, 10u)) {
            digit = c - '0';
        } else {
            return std::nullopt;
        }
        // Once past 2^40 the value stops growing, so the multiplication cannot overflow, and it is
        // still above each limit that parse_ipv4 applies.
        value = value > (1ULL << 40) ? value : value * radix + digit;
    }
    return value;
}

// The dot-separated parts of a host, empty ones included.
std::vector<std::string_view> split_at_dots(std::string_view input) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto dot = input.find('.', start);
        parts.push_back(input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

// One trailing dot is ignored. A last part of digits counts even when it is not a valid number, so
// "1.09" goes to parse_ipv4 and is refused there instead of passing as a domain. Hex such as
// "0x1f" counts through parse_ipv4_number.
bool ends_in_a_number(std::string_view input) {
    std::vector<std::string_view> parts = split_at_dots(input);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
    return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view input) {
    std::vector<std::string_view> parts = split_at_dots(input);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return make_error(kInvalidIpv4);
    std::vector<std::uint64_t> numbers;
    for (const auto part : parts) {
        const auto n = parse_ipv4_number(part);
        if (!n) return make_error(kInvalidIpv4);
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return make_error(kInvalidIpv4);
    }
    // The last part fills the bytes the others leave: with n parts it has 5 - n bytes. For "127.1"
    // the limit is 2^24, and 127 << 24 plus 1 gives 127.0.0.1. There are one to four parts here,
    // so the shift stays between 8 and 32.
    const std::uint64_t limit = 1ULL << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return make_error(kInvalidIpv4);
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (!out.empty()) out.push_back('.');
        out += std::to_string((address >> shift) & 0xFF);
    }
    return out;
}

// Pieces are stored in reading order, and compress records the index just after the "::"; the
// pieces from there on are moved to the end afterwards. The "::" takes up one piece itself, so it
// stands for at least one zero piece.
Result<std::string> parse_ipv6(std::u32string_view input) {
    std::array<std::uint16_t, 8> address{};
    int piece = 0;
    std::optional<int> compress;
    std::size_t p = 0;
    // Reads past the end give a value beyond the Unicode range, so looking ahead needs no bounds
    // checks and the end cannot be mistaken for input.
    const auto at = [&](std::size_t i) -> char32_t { return i < input.size() ? input[i] : 0xFFFFFFFF; };
    constexpr char32_t kEnd = 0xFFFFFFFF;
    if (at(p) == ':') {
        if (at(p + 1) != ':') return make_error(kInvalidIpv6);
        p += 2;
        compress = ++piece;
    }
    while (at(p) != kEnd) {
        if (piece == 8) return make_error(kInvalidIpv6);
        if (at(p) == ':') {
            if (compress) return make_error(kInvalidIpv6);
            ++p;
            // The first colon was consumed with the previous piece, so a colon here is the second
            // of a "::".
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && at(p) != kEnd && is_ascii_hex(at(p))) {
            value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return make_error(kInvalidIpv6);
            // The digits just read as hex are the first decimal number of an embedded IPv4
            // address, so the scan goes back to read them again. That address fills two pieces, so
            // at most six may come before it.
            p -= length;
            if (piece > 6) return make_error(kInvalidIpv6);
            int numbers_seen = 0;
            while (at(p) != kEnd) {
                std::optional<unsigned> v4;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return make_error(kInvalidIpv6);
                    }
                }
                if (at(p) == kEnd || !is_ascii_digit(at(p))) return make_error(kInvalidIpv6);
                while (at(p) != kEnd && is_ascii_digit(at(p))) {
                    const unsigned number = at(p) - '0';
                    if (!v4) {
                        v4 = number;
                    } else if (*v4 == 0) {
                        // A digit after a leading zero is refused, so "01" is not read as either
                        // decimal or octal.
                        return make_error(kInvalidIpv6);
                    } else {
                        v4 = *v4 * 10 + number;
                    }
                    if (*v4 > 255) return make_error(kInvalidIpv6);
                    ++p;
                }
                address[static_cast<std::size_t>(piece)] =
                    static_cast<std::uint16_t>(address[static_cast<std::size_t>(piece)] * 0x100 + *v4);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return make_error(kInvalidIpv6);
            break;
        } else if (at(p) == ':') {
            ++p;
            if (at(p) == kEnd) return make_error(kInvalidIpv6);
        } else if (at(p) != kEnd) {
            return make_error(kInvalidIpv6);
        }
        address[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    if (compress) {
        // Moves the pieces after the "::" to the end, last one first, and zeros take their place.
        // For "::1" piece is 2 and compress is 1, so one swap exchanges address[7] with
        // address[1].
        int swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[static_cast<std::size_t>(piece)],
                      address[static_cast<std::size_t>(*compress + swaps - 1)]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return make_error(kInvalidIpv6);
    }
    // The first longest run of two or more zero pieces is written "::".
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (address[static_cast<std::size_t>(i)] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[static_cast<std::size_t>(j)] == 0) ++j;
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    std::string out = "[";
    for (int i = 0; i < 8; ++i) {
        if (i == best) {
            // A piece before the run has already written one colon, so one more completes the
            // "::".
            out += i == 0 ? "::" : ":";
            i += best_len - 1;
            continue;
        }
        char buf[8];
        std::snprintf(buf, sizeof buf, "%x", address[static_cast<std::size_t>(i)]);
        out += buf;
        if (i != 7) out.push_back(':');
    }
    out.push_back(']');
    return out;
}

Result<std::string> domain_to_ascii(const std::string& domain) {
    // An ASCII domain without a "xn--" label only needs lower-casing.
    bool plain = true;
    for (std::size_t i = 0; i < domain.size(); ++i) {
        const auto c = static_cast<unsigned char>(domain[i]);
        if (c >= 0x80) {
            plain = false;
            break;
        }
        // A label that starts with "xn--" in either case holds encoded text that ICU has to check,
        // so it cannot take the short path. The size test keeps the four reads inside the domain.
        if ((i == 0 || domain[i - 1] == '.') && domain.size() - i >= 4 &&
            (domain[i] == 'x' || domain[i] == 'X') && (domain[i + 1] == 'n' || domain[i + 1] == 'N') &&
            domain[i + 2] == '-' && domain[i + 3] == '-') {
            plain = false;
            break;
        }
    }
    if (plain) {
        std::string out = domain;
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    UErrorCode status = U_ZERO_ERROR;
    // The ICU object is opened once, on first use, and kept for the life of the program.
    static UIDNA* const idna = [] {
        UErrorCode st = U_ZERO_ERROR;
        return uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                   UIDNA_NONTRANSITIONAL_TO_UNICODE,
                               &st);
    }();
    if (!idna) return make_error(kInvalidIdn);
    std::string out(domain.size() * 4 + 64, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                            static_cast<int32_t>(out.size()), &info, &status);
    // On overflow ICU reports the length it needs, which sizes the buffer for the second call; a
    // status left as failed would make that call return at once.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        info = UIDNA_INFO_INITIALIZER;
        out.assign(static_cast<std::size_t>(length), '\0');
        length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                        static_cast<int32_t>(out.size()), &info, &status);
    }
    if (U_FAILURE(status)) return make_error(kInvalidIdn);
    // Outside strict mode, hyphen placement, empty labels and DNS lengths
    // are not errors.
    constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                  UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                  UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if ((info.errors & ~kIgnored) != 0) return make_error(kInvalidIdn);
    out.resize(static_cast<std::size_t>(length));
    // A domain made of ignored characters, such as a lone U+00AD, maps to nothing.
    if (out.empty()) return make_error(kInvalidIdn);
    return out;
}

}  // namespace

Result<std::string> parse_host(std::string_view input, bool special) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2) return make_error(kInvalidIpv6);
        const std::u32string inner = decode_utf8(input.substr(1, input.size() - 2));
        return parse_ipv6(inner);
    }
    if (!special) {
        // An opaque host: checked for forbidden code points, then kept
        // with controls and non-ASCII percent-encoded.
        std::string out;
        for (const char32_t c : decode_utf8(input)) {
            if (is_forbidden_host_code_point(c)) return make_error(kInvalidDomainCharacter);
            append_encoded(out, c, EncodeSet::c0_control);
        }
        return out;
    }
    // Decoding comes before the check for forbidden characters, so that "%2F" is refused as the
    // '/' it stands for.
    const std::string domain = utf8::decode_lossy(percent_decode(input));
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return ascii;
    for (const char c : *ascii) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return make_error(kInvalidDomainCharacter);
    }
    // The test needs the ASCII form, in which full-width digits have become ordinary ones. From
    // here a failure to parse as IPv4 is an error, with no return to treating the text as a domain
    // name.
    if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

}  // namespace brackwen::url
