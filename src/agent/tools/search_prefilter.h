#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/byte_search.h"
#include "workspace/text_read.h"

namespace re2 {
class FilteredRE2;
}

namespace brackwen::tools {

// The byte searches live with the workspace services; the tools use them
// under their old names.
using workspace::find_ascii_folded;
using workspace::find_bytes;
using workspace::has_ascii_case_partner;
using workspace::is_ascii;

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

    // False only when no match of the expression can lie in the text. With
    // `undecoded`, `text` is a file's bytes before decoding (UTF-8 or GBK):
    // an ASCII literal is in the decoded text only where its bytes are in
    // the file, and a byte sequence that could decode to a character with
    // an ASCII case partner lets the bytes pass.
    bool may_match(std::string_view text, bool undecoded = false) const;

    // The lower-case literals the filter searches for, longest first.
    std::vector<std::string> literals() const;

    // The same test of a file's bytes before decoding, for the reader,
    // which gives a large file piece by piece: each literal counts as
    // present once some piece holds it, and the expression's formula is
    // weighed after the last piece.
    class BytesTest final : public workspace::RawBytesTest {
      public:
        explicit BytesTest(const RegexPrefilter& filter) : filter_(filter) {}
        size_t reach() const override;
        void start() override;
        bool may_match_piece(std::string_view piece) override;
        bool may_match_after_pieces() override;
        bool may_match_whole(std::string_view bytes) override { return filter_.may_match(bytes, true); }

      private:
        const RegexPrefilter& filter_;
        std::vector<bool> found_;  // by place in searched_
    };

  private:
    bool holds(std::string_view text, int atom) const;

    std::unique_ptr<re2::FilteredRE2> filter_;
    std::vector<std::string> atoms_;
    std::vector<int> searched_;    // indices of ASCII literals, longest first
    std::vector<int> unsearched_;  // indices of other literals, always present
    bool fold_ = false;            // some searched literal holds a letter
};

}  // namespace brackwen::tools
