#pragma once

#include <compare>
#include <cstdint>
#include <optional>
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
// minor version number"; "unexpected character '\t' after patch version
// number").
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

// Precedence, then build metadata as a tie-break (no build ranks below any
// build; identifiers compare as pre-release identifiers do), so that merged
// lists of catalogue or registry versions have one order.
std::strong_ordering compare_semver_with_build(const SemVer& a, const SemVer& b);

// One comparator of a version requirement: an operator and a partial
// version. `wildcard` stands for a comparator written without operator and
// with a wildcard minor or patch ("1.*", "1.2.x").
struct VersionComparator {
    enum class Op { exact, greater, greater_eq, less, less_eq, tilde, caret, wildcard };
    Op op = Op::caret;
    std::uint64_t major = 0;
    std::optional<std::uint64_t> minor;
    std::optional<std::uint64_t> patch;
    std::vector<std::string> pre_release;
};

// A requirement: comparators that must all hold, or a lone wildcard.
struct VersionReq {
    std::vector<VersionComparator> comparators;  // empty for a lone wildcard
};

inline constexpr std::size_t kMaxVersionComparators = 32;

// Parses "op? version (, op? version)*" with blanks allowed around commas and
// after an operator; no operator means "^"; a minor or patch may be "*", "x"
// or "X"; a lone wildcard matches every release.
Result<VersionReq> parse_version_req(std::string_view text);

// Every comparator holds and, for a pre-release, one comparator names the
// same major.minor.patch with a pre-release.
bool version_matches(const VersionReq& req, const SemVer& version);

// Comparators joined by ", ", each with its operator ("^" when none was
// written) and the parts given; a wildcard comparator as "1.*" or "1.2.*", a
// lone wildcard as "*".
std::string version_req_to_string(const VersionReq& req);

// The version of this program, "0.6.2".
std::string_view brackwen_version();

// Whether the engines requirement of a plugin admits `program_version`: the
// text is split at White_Space runs and joined with ", " before parsing.
// Fails with "engines.brackwen is invalid: <reason>" or "Plugin requires
// Brackwen `<normal form>`, current version is <version>".
Status check_plugin_engine_compatibility(std::string_view requirement, std::string_view program_version);
Status check_plugin_engine_compatibility(std::string_view requirement);

}  // namespace brackwen
