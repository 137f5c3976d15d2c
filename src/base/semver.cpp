#include "base/semver.h"

#include <limits>

namespace brackwen {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) {
    for (char c : s)
        if (!is_digit(c)) return false;
    return !s.empty();
}

std::string describe_char(char c) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f) return std::string("'") + c + "'";
    static const char* hex = "0123456789abcdef";
    return std::string("byte 0x") + hex[byte >> 4] + hex[byte & 0xf];
}

class Parser {
  public:
    explicit Parser(std::string_view text) : text_(text) {}

    Result<SemVer> run() {
        if (text_.empty()) return make_error("empty string, expected a semantic version");
        SemVer v;
        auto major = number("major");
        if (!major) return major.error();
        v.major = *major;
        if (auto s = expect_dot("major"); !s) return s.error();
        auto minor = number("minor");
        if (!minor) return minor.error();
        v.minor = *minor;
        if (auto s = expect_dot("minor"); !s) return s.error();
        auto patch = number("patch");
        if (!patch) return patch.error();
        v.patch = *patch;
        if (pos_ < text_.size() && text_[pos_] == '-') {
            ++pos_;
            auto ids = identifiers("pre-release", true);
            if (!ids) return ids.error();
            v.pre_release = std::move(*ids);
        }
        if (pos_ < text_.size() && text_[pos_] == '+') {
            ++pos_;
            auto ids = identifiers("build metadata", false);
            if (!ids) return ids.error();
            v.build = std::move(*ids);
        }
        if (pos_ < text_.size()) {
            return make_error("unexpected character " + describe_char(text_[pos_]) +
                              " after patch version number");
        }
        return v;
    }

  private:
    Result<std::uint64_t> number(const char* what) {
        std::string label = std::string(what) + " version number";
        if (pos_ >= text_.size()) return make_error("unexpected end of input while parsing " + label);
        std::size_t start = pos_;
        while (pos_ < text_.size() && is_digit(text_[pos_]))
            ++pos_;
        if (pos_ == start) {
            return make_error("unexpected character " + describe_char(text_[pos_]) + " while parsing " +
                              label);
        }
        if (pos_ - start > 1 && text_[start] == '0') return make_error("invalid leading zero in " + label);
        std::uint64_t value = 0;
        for (std::size_t i = start; i < pos_; ++i) {
            auto digit = static_cast<std::uint64_t>(text_[i] - '0');
            if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
                return make_error("value of " + label + " exceeds 18446744073709551615");
            }
            value = value * 10 + digit;
        }
        return value;
    }

    Status expect_dot(const char* after) {
        if (pos_ >= text_.size()) {
            return make_error(std::string("unexpected end of input after ") + after + " version number");
        }
        if (text_[pos_] != '.') {
            return make_error("unexpected character " + describe_char(text_[pos_]) + " after " + after +
                              " version number");
        }
        ++pos_;
        return ok_status();
    }

    Result<std::vector<std::string>> identifiers(const char* what, bool numeric_rules) {
        std::vector<std::string> out;
        while (true) {
            std::size_t start = pos_;
            while (pos_ < text_.size() && is_identifier_char(text_[pos_]))
                ++pos_;
            std::string_view id = text_.substr(start, pos_ - start);
            if (id.empty()) {
                if (pos_ < text_.size() && text_[pos_] != '.' && text_[pos_] != '+') {
                    return make_error("unexpected character " + describe_char(text_[pos_]) + " in " + what +
                                      " identifier");
                }
                return make_error(std::string("empty identifier segment in ") + what);
            }
            if (numeric_rules && id.size() > 1 && id[0] == '0' && all_digits(id)) {
                return make_error(std::string("invalid leading zero in ") + what + " identifier");
            }
            out.emplace_back(id);
            if (pos_ < text_.size() && text_[pos_] == '.') {
                ++pos_;
                continue;
            }
            // Only build metadata may follow a pre-release; nothing follows build metadata.
            if (pos_ < text_.size() && !(numeric_rules && text_[pos_] == '+')) {
                return make_error("unexpected character " + describe_char(text_[pos_]) + " in " + what +
                                  " identifier");
            }
            return out;
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    bool an = all_digits(a);
    bool bn = all_digits(b);
    if (an && bn) {
        // No leading zeros, so the longer number is the larger one.
        if (a.size() != b.size()) return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    }
    if (an) return std::strong_ordering::less;  // numeric identifiers rank below alphanumeric ones
    if (bn) return std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

std::string join(const std::vector<std::string>& ids) {
    std::string out;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i) out += '.';
        out += ids[i];
    }
    return out;
}

}  // namespace

std::string SemVer::to_string() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre_release.empty()) out += "-" + join(pre_release);
    if (!build.empty()) out += "+" + join(build);
    return out;
}

Result<SemVer> parse_semver(std::string_view text) {
    return Parser(text).run();
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A version without pre-release identifiers ranks above any pre-release of it.
    if (a.pre_release.empty() || b.pre_release.empty()) {
        return a.pre_release.empty() <=> b.pre_release.empty();
    }
    std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (auto c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) return c;
    }
    return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace brackwen
