#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace brackwen {

// A semantic version "MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]". Ordering follows
// semantic-version precedence: a pre-release ranks below its release,
// identifiers compare numerically or in ASCII order, and build metadata is
// ignored.
struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  // dot-separated identifiers, empty for a release
    std::vector<std::string> build;        // dot-separated identifiers, ignored by comparisons

    // The canonical text form.
    std::string to_string() const;
};

// Parses the whole text; leading or trailing white space is refused. The
// failure message names the part that is wrong ("invalid leading zero in
// minor version number").
Result<SemVer> parse_semver(std::string_view text);

// Precedence: negative, zero or positive. Equal precedence does not mean equal
// text (build metadata is not compared).
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

inline bool operator==(const SemVer& a, const SemVer& b) {
    return compare_semver(a, b) == 0;
}
inline std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
    return compare_semver(a, b);
}

}  // namespace brackwen
