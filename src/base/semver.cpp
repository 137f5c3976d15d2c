/*
 * Parses versions and version requirements, orders versions, and decides whether a plugin's
 * requirement admits a given program version. Text is read through a Cursor, whose methods consume
 * input from left to right and report failures as Errors naming the part concerned. parse_version
 * fills a SemVer, while parse_version_req calls parse_comparator for one comma-separated piece
 * after another and collects the results. version_matches needs all comparators to hold and then
 * applies a separate rule to pre-releases. The plugin check at the end chains these steps and
 * prefixes parse failures with the side they came from.
 */
#include "base/semver.h"

#include <limits>

#include "base/encoding/utf8.h"
#include "base/unicode.h"

#ifndef BRACKWEN_PACKAGE_VERSION
// Fallback for builds that do not define the macro; brackwen_version returns whichever value is in
// force.
#define BRACKWEN_PACKAGE_VERSION "0.6.2"
#endif

namespace brackwen {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool is_wildcard(char c) {
    return c == '*' || c == 'x' || c == 'X';
}

// An empty string is not a number, hence the final test; without it the loop would accept one
// vacuously.
bool all_digits(std::string_view s) {
    for (char c : s)
        if (!is_digit(c)) return false;
    return !s.empty();
}

// These names are spliced into the fault texts, so changing one changes the messages callers see.
constexpr const char* kMajor = "major version number";
constexpr const char* kMinor = "minor version number";
constexpr const char* kPatch = "patch version number";
constexpr const char* kPre = "pre-release identifier";
constexpr const char* kBuild = "build metadata";

// The character at the start of `rest` as a character literal: printable
// characters as they are ('v', 'é'), the usual escapes ('\t', '\''), other
// control characters and bytes that are not UTF-8 as '\x1b'.
std::string describe_char(std::string_view rest) {
    static const char* hex = "0123456789abcdef";
    // `rest` must not be empty; callers test for the end of input before asking for a description.
    const auto byte = static_cast<unsigned char>(rest[0]);
    auto hex_escape = [&](unsigned char b) { return std::string("'\\x") + hex[b >> 4] + hex[b & 0xf] + "'"; };
    switch (rest[0]) {
        case '\t':
            return "'\\t'";
        case '\n':
            return "'\\n'";
        case '\r':
            return "'\\r'";
        case '\0':
            return "'\\0'";
        case '\'':
            return "'\\''";
        case '\\':
            return "'\\\\'";
        default:
            break;
    }
    if (byte < 0x20 || byte == 0x7f) return hex_escape(byte);
    if (byte < 0x80) return std::string("'") + rest[0] + "'";
    // A character beyond ASCII is quoted whole, using the decoded length, so that a message does
    // not cut it after its first byte.
    const auto step = utf8::decode_one(rest);
    if (!step.valid) return hex_escape(byte);
    return "'" + std::string(rest.substr(0, step.length)) + "'";
}

// A cursor over version and requirement text with the shared fault texts.
class Cursor {
  public:
    explicit Cursor(std::string_view text) : text_(text) {}

    bool at_end() const { return pos_ >= text_.size(); }
    // The '\0' at the end matches none of the characters the parser looks for, so callers can test
    // peek() without a bounds check. A real NUL byte in the text looks the same here, which is why
    // the fault methods ask at_end() instead.
    char peek() const { return at_end() ? '\0' : text_[pos_]; }
    void skip_blanks() {
        while (!at_end() && text_[pos_] == ' ')
            ++pos_;
    }
    std::string here() const { return describe_char(text_.substr(pos_)); }

    Error unexpected_while(const char* part) const {
        if (at_end()) return make_error(std::string("unexpected end of input while parsing ") + part);
        return make_error("unexpected character " + here() + " while parsing " + part);
    }
    Error unexpected_after(const char* part) const {
        if (at_end()) return make_error(std::string("unexpected end of input while parsing ") + part);
        return make_error("unexpected character " + here() + " after " + part);
    }

    // Reads a run of digits as a 64-bit value and leaves the cursor on the first byte after it. No
    // digits at all is a failure, and the sign is not part of the grammar.
    Result<std::uint64_t> number(const char* part) {
        const std::size_t start = pos_;
        while (!at_end() && is_digit(text_[pos_]))
            ++pos_;
        if (pos_ == start) return unexpected_while(part);
        // "0" alone is valid, but "01" is refused.
        if (pos_ - start > 1 && text_[start] == '0')
            return make_error(std::string("invalid leading zero in ") + part);
        std::uint64_t value = 0;
        for (std::size_t i = start; i < pos_; ++i) {
            const auto digit = static_cast<std::uint64_t>(text_[i] - '0');
            // Tests before multiplying, since unsigned arithmetic would wrap silently. With
            // 1844674407370955161 read so far, a digit 5 gives the limit 1844674407370955161 and
            // passes, while a 6 lowers the limit to 1844674407370955160 and fails.
            if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
                return make_error(std::string("value of ") + part + " exceeds 18446744073709551615");
            }
            value = value * 10 + digit;
        }
        return value;
    }

    Status dot_after(const char* part) {
        if (peek() != '.') return unexpected_after(part);
        ++pos_;
        return ok_status();
    }

    // Dot-separated identifiers after "-" or "+". An identifier ends at the
    // first byte outside [0-9A-Za-z-]; what follows is judged by the caller.
    Result<std::vector<std::string>> identifiers(const char* part, bool numeric_rules) {
        std::vector<std::string> out;
        while (true) {
            const std::size_t start = pos_;
            while (!at_end() && is_identifier_char(text_[pos_]))
                ++pos_;
            const std::string_view id = text_.substr(start, pos_ - start);
            if (id.empty()) {
                // A separator or the end where an identifier should start means an empty segment,
                // as in "1.0.0-a..b" or "1.0.0-"; other bytes are reported as unexpected
                // characters.
                if (at_end() || peek() == '.' || peek() == '+' || peek() == ',' || peek() == ' ')
                    return make_error(std::string("empty identifier segment in ") + part);
                return unexpected_while(part);
            }
            // Applies to purely numeric identifiers: "01" fails, while "0" and "0a" pass. Build
            // metadata is read with this rule off.
            if (numeric_rules && id.size() > 1 && id[0] == '0' && all_digits(id)) {
                return make_error(std::string("invalid leading zero in ") + part);
            }
            out.emplace_back(id);
            if (peek() != '.') return out;
            ++pos_;
        }
    }

    // "-pre" and "+build" after a patch number; `last` names the part read last.
    Status suffixes(std::vector<std::string>& pre, std::vector<std::string>* build, const char*& last) {
        // The pre-release must be tried first. Since "-" is also an identifier character,
        // "1.0.0+5-x" has the build identifier "5-x" and no pre-release.
        if (peek() == '-') {
            ++pos_;
            auto ids = identifiers(kPre, true);
            if (!ids) return ids.error();
            pre = std::move(*ids);
            last = kPre;
        }
        if (peek() == '+') {
            ++pos_;
            auto ids = identifiers(kBuild, false);
            if (!ids) return ids.error();
            // With a null `build` the metadata is still checked for syntax, then dropped.
            if (build) *build = std::move(*ids);
            last = kBuild;
        }
        return ok_status();
    }

    std::size_t pos_ = 0;
    std::string_view text_;
};

// All three numbers are required and blanks are not skipped, so "1.2" fails for want of a dot
// after the minor number and " 1.2.3" fails on its first character.
Result<SemVer> parse_version(std::string_view text) {
    if (text.empty()) return make_error("empty string, expected a semver version");
    Cursor in(text);
    SemVer v;
    auto major = in.number(kMajor);
    if (!major) return major.error();
    v.major = *major;
    if (auto s = in.dot_after(kMajor); !s) return s.error();
    auto minor = in.number(kMinor);
    if (!minor) return minor.error();
    v.minor = *minor;
    if (auto s = in.dot_after(kMinor); !s) return s.error();
    auto patch = in.number(kPatch);
    if (!patch) return patch.error();
    v.patch = *patch;
    const char* last = kPatch;
    if (auto s = in.suffixes(v.pre_release, &v.build, last); !s) return s.error();
    // Anything left over is a fault, and `last` lets the message name the part it follows, such as
    // the build metadata in "1.2.3+7 x".
    if (!in.at_end()) return in.unexpected_after(last);
    return v;
}

// Works on the digits as text, so numeric identifiers too long for an integer type still order
// correctly.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    const bool an = all_digits(a);
    const bool bn = all_digits(b);
    if (an && bn) {
        // Compare by value: leading zeros (allowed in build metadata) aside,
        // the longer number is the larger one; equal values order by length.
        const auto a_start = std::min(a.find_first_not_of('0'), a.size());
        const auto b_start = std::min(b.find_first_not_of('0'), b.size());
        const std::string_view av(a.data() + a_start, a.size() - a_start);
        const std::string_view bv(b.data() + b_start, b.size() - b_start);
        if (av.size() != bv.size()) return av.size() <=> bv.size();
        if (auto c = av.compare(bv) <=> 0; c != 0) return c;
        // Keeps "007" and "7" apart although their values are equal: the longer text ranks higher,
        // so only identical identifiers compare equal.
        return a.size() <=> b.size();
    }
    if (an) return std::strong_ordering::less;  // numeric identifiers rank below alphanumeric ones
    if (bn) return std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
    }
    // When one list is a prefix of the other, the longer one ranks higher: "alpha" is below
    // "alpha.1".
    return a.size() <=> b.size();
}

// Pre-release precedence: none ranks above any.
std::strong_ordering compare_pre(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // The comparison is between booleans, and true is above false: 1.0.0 therefore ranks above
    // 1.0.0-rc, and two versions without a pre-release are equal.
    if (a.empty() || b.empty()) return a.empty() <=> b.empty();
    return compare_identifiers(a, b);
}

std::string join(const std::vector<std::string>& ids) {
    std::string out;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i) out += '.';
        out += ids[i];
    }
    return out;
}

using Op = VersionComparator::Op;

// One comparator. A lone wildcard as the first comparator is reported
// through `lone_wildcard`; anywhere else it fails.
Result<VersionComparator> parse_comparator(Cursor& in, bool first, char& lone_wildcard) {
    VersionComparator c;
    // Remembers whether an operator was written. Without one, `c.op` keeps the default of
    // VersionComparator unless a wildcard part is found below.
    bool has_op = true;
    switch (in.peek()) {
        case '=':
            c.op = Op::exact;
            ++in.pos_;
            break;
        case '>':
            ++in.pos_;
            c.op = Op::greater;
            if (in.peek() == '=') {
                ++in.pos_;
                c.op = Op::greater_eq;
            }
            break;
        case '<':
            ++in.pos_;
            c.op = Op::less;
            if (in.peek() == '=') {
                ++in.pos_;
                c.op = Op::less_eq;
            }
            break;
        case '~':
            c.op = Op::tilde;
            ++in.pos_;
            break;
        case '^':
            c.op = Op::caret;
            ++in.pos_;
            break;
        default:
            has_op = false;
            break;
    }
    in.skip_blanks();
    // A wildcard in the major position is accepted only without an operator; ">*" goes on to
    // number() and fails there.
    if (!has_op && is_wildcard(in.peek())) {
        const char w = in.peek();
        ++in.pos_;
        if (!first)
            return make_error(std::string("wildcard req (") + w +
                              ") must be the only comparator in the version req");
        // The caller sees the nonzero character and discards the returned comparator.
        lone_wildcard = w;
        return c;
    }
    auto major = in.number(kMajor);
    if (!major) return major.error();
    c.major = *major;
    const char* last = kMajor;
    bool wild = false;
    if (in.peek() == '.') {
        ++in.pos_;
        if (is_wildcard(in.peek())) {
            ++in.pos_;
            wild = true;
        } else {
            auto minor = in.number(kMinor);
            if (!minor) return minor.error();
            c.minor = *minor;
        }
        last = kMinor;
        if (in.peek() == '.') {
            ++in.pos_;
            if (is_wildcard(in.peek())) {
                ++in.pos_;
                // A wildcard leaves its field unset, so "1.2.*" keeps minor 2 and no patch. A
                // number may not follow a wildcard, so "1.*.3" fails, while "1.*.*" is accepted.
                wild = true;
            } else if (wild) {
                return make_error("unexpected character after wildcard in version req");
            } else {
                auto patch = in.number(kPatch);
                if (!patch) return patch.error();
                c.patch = *patch;
            }
            last = kPatch;
        }
    }
    if (wild) {
        if (in.peek() == '-' || in.peek() == '+' || in.peek() == '.' || is_digit(in.peek()) ||
            is_wildcard(in.peek()))
            return make_error("unexpected character after wildcard in version req");
        // A written operator wins over the wildcard: ">=1.*" stays greater_eq with only the major
        // number set.
        if (!has_op) c.op = Op::wildcard;
    } else if (c.patch) {
        // Only a complete three-part version may carry suffixes. The null pointer discards build
        // metadata, which plays no part in matching.
        if (auto s = in.suffixes(c.pre_release, nullptr, last); !s) return s.error();
    }
    in.skip_blanks();
    // Success leaves the cursor at the end or on a comma, and parse_version_req relies on this
    // when it steps over one byte.
    if (!in.at_end() && in.peek() != ',') {
        // Gives a suffix on a partial version its own message: "1.2-beta" is an unexpected '-'
        // after the minor number, whereas "1.2.3 4" lacks a comma.
        if (!c.patch && !wild && (in.peek() == '-' || in.peek() == '+' || in.peek() == '.'))
            return in.unexpected_after(last);
        return make_error(std::string("expected comma after ") + last + ", found " + in.here());
    }
    return c;
}

bool matches_comparator(const VersionComparator& c, const SemVer& v) {
    switch (c.op) {
        case Op::exact:
            // Omitted parts match any value, so "=1.2" accepts 1.2.9. Build metadata of the
            // version is ignored.
            return v.major == c.major && (!c.minor || v.minor == *c.minor) &&
                   (!c.patch || (v.patch == *c.patch && compare_pre(v.pre_release, c.pre_release) == 0));
        case Op::greater:
        case Op::greater_eq:
        case Op::less:
        case Op::less_eq: {
            const bool greater = c.op == Op::greater || c.op == Op::greater_eq;
            const bool inclusive = c.op == Op::greater_eq || c.op == Op::less_eq;
            std::strong_ordering order = v.major <=> c.major;
            if (order == 0) {
                // An omitted part ends the comparison as a tie over the whole range: ">1" rejects
                // 1.5.0 and "<=1" accepts it.
                if (!c.minor) return inclusive;
                order = v.minor <=> *c.minor;
                if (order == 0) {
                    if (!c.patch) return inclusive;
                    order = v.patch <=> *c.patch;
                    if (order == 0) order = compare_pre(v.pre_release, c.pre_release);
                }
            }
            if (order == 0) return inclusive;
            return greater ? order > 0 : order < 0;
        }
        // Lets only the patch grow once a minor is given: "~1.2.3" accepts 1.2.9 but not 1.3.0,
        // and "~1" accepts any 1.x.
        case Op::tilde:
            if (v.major != c.major || (c.minor && v.minor != *c.minor)) return false;
            if (!c.patch) return true;
            return v.patch > *c.patch ||
                   (v.patch == *c.patch && compare_pre(v.pre_release, c.pre_release) >= 0);
        // Fixes the leftmost nonzero part and lets later ones grow: "^1.2.3" accepts 1.3.0,
        // "^0.2.3" accepts 0.2.9 but not 0.3.0, and "^0.0.3" accepts no other patch number.
        case Op::caret: {
            if (v.major != c.major) return false;
            if (!c.minor) return true;
            if (!c.patch) return c.major > 0 ? v.minor >= *c.minor : v.minor == *c.minor;
            if (c.major > 0) {
                if (v.minor != *c.minor) return v.minor > *c.minor;
            } else if (*c.minor > 0) {
                if (v.minor != *c.minor) return false;
            } else if (v.minor != *c.minor || v.patch != *c.patch) {
                return false;
            }
            // Here major and minor are equal, so the patch decides, and the pre-release only on a
            // tie.
            if (v.patch != *c.patch) return v.patch > *c.patch;
            return compare_pre(v.pre_release, c.pre_release) >= 0;
        }
        case Op::wildcard:
            return v.major == c.major && (!c.minor || v.minor == *c.minor);
    }
    return false;
}

}  // namespace

std::string SemVer::to_string() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre_release.empty()) out += "-" + join(pre_release);
    if (!build.empty()) out += "+" + join(build);
    return out;
}

Result<SemVer> parse_semver(std::string_view text) {
    return parse_version(text);
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    return compare_pre(a.pre_release, b.pre_release);
}

// Extends compare_semver to a finer order for versions that differ only in build metadata, such as
// 1.0.0+1 and 1.0.0+2.
std::strong_ordering compare_semver_with_build(const SemVer& a, const SemVer& b) {
    if (auto c = compare_semver(a, b); c != 0) return c;
    // No build metadata ranks below any.
    if (a.build.empty() || b.build.empty()) return b.build.empty() <=> a.build.empty();
    return compare_identifiers(a.build, b.build);
}

// Empty text is an error, since at least one comparator or a lone wildcard is needed; a trailing
// comma fails likewise when the next comparator finds no number.
Result<VersionReq> parse_version_req(std::string_view text) {
    Cursor in(text);
    VersionReq req;
    in.skip_blanks();
    char lone_wildcard = 0;
    for (bool first = true;; first = false) {
        auto c = parse_comparator(in, first, lone_wildcard);
        if (!c) return c.error();
        if (lone_wildcard) {
            in.skip_blanks();
            // A lone wildcard is represented by an empty comparator list, which version_matches
            // and version_req_to_string both depend on.
            if (in.at_end()) return req;
            if (in.peek() == ',') {
                return make_error(std::string("wildcard req (") + lone_wildcard +
                                  ") must be the only comparator in the version req");
            }
            return make_error("unexpected character after wildcard in version req");
        }
        // Checked before the push, so the list never grows beyond the limit.
        if (req.comparators.size() == kMaxVersionComparators)
            return make_error("excessive number of version comparators");
        req.comparators.push_back(std::move(*c));
        if (in.at_end()) return req;
        ++in.pos_;  // the comma
        in.skip_blanks();
    }
}

bool version_matches(const VersionReq& req, const SemVer& version) {
    for (const auto& c : req.comparators) {
        if (!matches_comparator(c, version)) return false;
    }
    // Comparators alone do not admit a pre-release: one of them must name a pre-release of the
    // same major, minor and patch. Thus ">=1.2.3-alpha" accepts 1.2.3-beta but not 1.3.0-beta, and
    // "*" accepts releases only.
    if (version.pre_release.empty()) return true;
    for (const auto& c : req.comparators) {
        if (c.patch && !c.pre_release.empty() && c.major == version.major && c.minor == version.minor &&
            c.patch == version.patch)
            return true;
    }
    return false;
}

// Builds text from the parsed form, so the spelling may differ from the input: "1.*.*" comes back
// as "1.*", and blanks and build metadata are gone.
std::string version_req_to_string(const VersionReq& req) {
    if (req.comparators.empty()) return "*";
    std::string out;
    for (const auto& c : req.comparators) {
        if (!out.empty()) out += ", ";
        switch (c.op) {
            case Op::exact:
                out += "=";
                break;
            case Op::greater:
                out += ">";
                break;
            case Op::greater_eq:
                out += ">=";
                break;
            case Op::less:
                out += "<";
                break;
            case Op::less_eq:
                out += "<=";
                break;
            case Op::tilde:
                out += "~";
                break;
            case Op::caret:
                out += "^";
                break;
            case Op::wildcard:
                break;
        }
        out += std::to_string(c.major);
        if (c.minor) out += "." + std::to_string(*c.minor);
        if (c.patch) out += "." + std::to_string(*c.patch);
        if (c.op == Op::wildcard) out += ".*";
        if (!c.pre_release.empty()) out += "-" + join(c.pre_release);
    }
    return out;
}

std::string_view brackwen_version() {
    return BRACKWEN_PACKAGE_VERSION;
}

Status check_plugin_engine_compatibility(std::string_view requirement, std::string_view program_version) {
    std::string joined;
    // Plugin requirements separate comparators by white space, but the parser expects commas:
    // ">=1.2.0 <2.0.0" becomes ">=1.2.0, <2.0.0".
    for (const auto piece : split_white_space(requirement)) {
        if (!joined.empty()) joined += ", ";
        joined.append(piece);
    }
    auto req = parse_version_req(joined);
    if (!req) return make_error("engines.brackwen is invalid: " + req.message());
    auto version = parse_semver(program_version);
    if (!version) return make_error("Brackwen version is invalid: " + version.message());
    if (version_matches(*req, *version)) return ok_status();
    // Shows the requirement as it was parsed, but the program version exactly as it was passed in.
    return make_error("Plugin requires Brackwen `" + version_req_to_string(*req) + "`, current version is " +
                      std::string(program_version));
}

Status check_plugin_engine_compatibility(std::string_view requirement) {
    return check_plugin_engine_compatibility(requirement, brackwen_version());
}

}  // namespace brackwen
