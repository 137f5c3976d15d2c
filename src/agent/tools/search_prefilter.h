#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class FilteredRE2;
}

namespace brackwen::tools {

// Byte searches for the search tools' quick whole-file tests.

bool is_ascii(std::string_view text);

// The byte offset of `needle` in `haystack` at or after `from`, or npos.
size_t find_bytes(std::string_view haystack, std::string_view needle, size_t from = 0);

// Whether the text holds a character beyond ASCII whose lower-case form or
// case-fold partner is an ASCII letter: U+0130 (lower-cases to "i"), U+017F
// (folds with "s") and the Kelvin sign U+212A (lower-cases to "k"). In such
// a text a byte search with ASCII folding can miss a case-insensitive match.
bool has_ascii_case_partner(std::string_view text);

// Whether the lower-case ASCII `needle` occurs in `text` ignoring ASCII case.
bool find_ascii_folded(std::string_view text, std::string_view needle);

// A quick test that rules out texts which cannot hold a match of a regular
// expression: it looks for the literals every match must contain (derived
// by RE2's own prefilter from the parsed expression) with a byte search, so
// that the expression engine runs only on texts that hold them.
//
// Only literals of ASCII bytes are searched for; others count as present.
// The search folds ASCII case, which is sound because the prefilter gives
// its literals in lower case and because a text holding one of the
// characters of has_ascii_case_partner always passes.
class RegexPrefilter {
  public:
    // The filter for an expression that RE2 accepts with these options;
    // inactive (every text passes) when the expression has no required
    // literal worth a search.
    RegexPrefilter(const std::string& pattern, bool case_sensitive);
    ~RegexPrefilter();
    RegexPrefilter(RegexPrefilter&&) noexcept;
    RegexPrefilter& operator=(RegexPrefilter&&) noexcept;
    RegexPrefilter(const RegexPrefilter&) = delete;
    RegexPrefilter& operator=(const RegexPrefilter&) = delete;

    bool active() const { return !searched_.empty(); }

    // False only when no match of the expression can lie in the text.
    bool may_match(std::string_view text) const;

    // The lower-case literals the filter searches for, longest first.
    std::vector<std::string> literals() const;

  private:
    std::unique_ptr<re2::FilteredRE2> filter_;
    std::vector<std::string> atoms_;
    std::vector<int> searched_;    // indices of ASCII literals, longest first
    std::vector<int> unsearched_;  // indices of other literals, always present
    bool fold_ = false;            // some searched literal holds a letter
};

}  // namespace brackwen::tools
