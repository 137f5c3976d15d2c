#include "agent/tools/search_prefilter.h"

#include <re2/filtered_re2.h>
#include <re2/re2.h>

#include <algorithm>

namespace brackwen::tools {

namespace {

// Literals shorter than this are not searched for: a one-byte literal is in
// nearly every text and its search would only add a pass.
constexpr int kMinimumLiteral = 2;
// An expression with more literals than this (large alternations) is left
// to the expression engine: each literal costs one pass over the text.
constexpr size_t kMaximumLiterals = 16;

bool has_ascii_letter(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

}  // namespace

RegexPrefilter::RegexPrefilter(const std::string& pattern, bool case_sensitive)
    : filter_(std::make_unique<re2::FilteredRE2>(kMinimumLiteral)) {
    RE2::Options options;
    options.set_log_errors(false);
    options.set_case_sensitive(case_sensitive);
    int id = 0;
    if (filter_->Add(pattern, options, &id) != RE2::NoError) return;
    filter_->Compile(&atoms_);
    if (atoms_.size() > kMaximumLiterals) return;
    for (size_t i = 0; i < atoms_.size(); ++i) {
        if (is_ascii(atoms_[i])) {
            searched_.push_back(static_cast<int>(i));
            fold_ = fold_ || has_ascii_letter(atoms_[i]);
        } else {
            unsearched_.push_back(static_cast<int>(i));
        }
    }
    std::stable_sort(searched_.begin(), searched_.end(),
                     [this](int a, int b) { return atoms_[a].size() > atoms_[b].size(); });
}

RegexPrefilter::~RegexPrefilter() = default;
RegexPrefilter::RegexPrefilter(RegexPrefilter&&) noexcept = default;
RegexPrefilter& RegexPrefilter::operator=(RegexPrefilter&&) noexcept = default;

bool RegexPrefilter::may_match(std::string_view text, bool undecoded) const {
    if (!active()) return true;
    // Every literal counts as present until a search misses it; the filter's
    // formula only combines literals with "and" and "or", so the text is
    // ruled out as soon as the misses so far make it false.
    std::vector<int> present = unsearched_;
    present.insert(present.end(), searched_.begin(), searched_.end());
    std::vector<int> potential;
    for (const int atom : searched_) {
        if (holds(text, atom)) continue;
        present.erase(std::find(present.begin(), present.end(), atom));
        filter_->AllPotentials(present, &potential);
        if (potential.empty())
            return undecoded ? workspace::may_decode_to_ascii_case_partner(text)
                             : has_ascii_case_partner(text);
    }
    return true;
}

bool RegexPrefilter::holds(std::string_view text, int atom) const {
    return fold_ ? find_ascii_folded(text, atoms_[atom])
                 : find_bytes(text, atoms_[atom]) != std::string_view::npos;
}

size_t RegexPrefilter::BytesTest::reach() const {
    size_t longest = 0;
    for (const int atom : filter_.searched_)
        longest = std::max(longest, filter_.atoms_[atom].size());
    return longest;
}

void RegexPrefilter::BytesTest::start() {
    found_.assign(filter_.searched_.size(), false);
}

bool RegexPrefilter::BytesTest::may_match_piece(std::string_view piece) {
    if (!filter_.active()) return true;
    bool all = true;
    for (size_t i = 0; i < found_.size(); ++i) {
        if (!found_[i]) found_[i] = filter_.holds(piece, filter_.searched_[i]);
        all = all && found_[i];
    }
    // As in may_match: bytes that could decode to a character with an ASCII
    // case partner let the file through.
    return all || workspace::may_decode_to_ascii_case_partner(piece);
}

bool RegexPrefilter::BytesTest::may_match_after_pieces() {
    // Only "and" and "or" combine the literals, so the literals missing from
    // every piece rule the file out exactly when they would have ruled out
    // its whole bytes.
    std::vector<int> present = filter_.unsearched_;
    for (size_t i = 0; i < found_.size(); ++i) {
        if (found_[i]) present.push_back(filter_.searched_[i]);
    }
    std::vector<int> potential;
    filter_.filter_->AllPotentials(present, &potential);
    return !potential.empty();
}

std::vector<std::string> RegexPrefilter::literals() const {
    std::vector<std::string> out;
    for (const int atom : searched_)
        out.push_back(atoms_[atom]);
    return out;
}

}  // namespace brackwen::tools
