#include "agent/tools/search_prefilter.h"

#include <re2/filtered_re2.h>
#include <re2/re2.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace brackwen::tools {

namespace {

// Literals shorter than this are not searched for: a one-byte literal is in
// nearly every text and its search would only add a pass.
constexpr int kMinimumLiteral = 2;
// An expression with more literals than this (large alternations) is left
// to the expression engine: each literal costs one pass over the text.
constexpr size_t kMaximumLiterals = 16;
// The folded copy of a text is kept by the thread between files; one grown
// beyond this by a large file is let go afterwards.
constexpr size_t kKeptFoldBuffer = std::size_t{4} << 20;

bool has_ascii_letter(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// The text with ASCII letters lower-cased, in a buffer kept by the calling
// thread, so that a search over thousands of files does not allocate and
// fault in a new one per file. The view is valid until the next call.
class AsciiFolded {
  public:
    explicit AsciiFolded(std::string_view text) {
        // Grown only: shrinking and growing again would clear the bytes each time.
        if (buffer().size() < text.size()) buffer().resize(text.size());
        std::transform(text.begin(), text.end(), buffer().begin(),
                       [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
        view_ = std::string_view(buffer().data(), text.size());
    }
    ~AsciiFolded() {
        if (buffer().size() > kKeptFoldBuffer) std::string().swap(buffer());
    }
    AsciiFolded(const AsciiFolded&) = delete;
    AsciiFolded& operator=(const AsciiFolded&) = delete;

    std::string_view view() const { return view_; }

  private:
    static std::string& buffer() {
        thread_local std::string folded;
        return folded;
    }
    std::string_view view_;
};

}  // namespace

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

size_t find_bytes(std::string_view haystack, std::string_view needle, size_t from) {
    if (from > haystack.size()) return std::string_view::npos;
    const void* hit = ::memmem(haystack.data() + from, haystack.size() - from, needle.data(), needle.size());
    return hit == nullptr ? std::string_view::npos : static_cast<const char*>(hit) - haystack.data();
}

bool has_ascii_case_partner(std::string_view text) {
    return find_bytes(text, "\xC4\xB0") != std::string_view::npos ||    // U+0130
           find_bytes(text, "\xC5\xBF") != std::string_view::npos ||    // U+017F
           find_bytes(text, "\xE2\x84\xAA") != std::string_view::npos;  // U+212A
}

bool find_ascii_folded(std::string_view text, std::string_view needle) {
    const AsciiFolded folded(text);
    return find_bytes(folded.view(), needle) != std::string_view::npos;
}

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

bool RegexPrefilter::may_match(std::string_view text) const {
    if (!active() || has_ascii_case_partner(text)) return true;
    std::optional<AsciiFolded> folded;
    std::string_view haystack = text;
    if (fold_) haystack = folded.emplace(text).view();
    // Every literal counts as present until a search misses it; the filter's
    // formula only combines literals with "and" and "or", so the text is
    // ruled out as soon as the misses so far make it false.
    std::vector<int> present = unsearched_;
    present.insert(present.end(), searched_.begin(), searched_.end());
    std::vector<int> potential;
    for (const int atom : searched_) {
        if (find_bytes(haystack, atoms_[atom]) != std::string_view::npos) continue;
        present.erase(std::find(present.begin(), present.end(), atom));
        filter_->AllPotentials(present, &potential);
        if (potential.empty()) return false;
    }
    return true;
}

std::vector<std::string> RegexPrefilter::literals() const {
    std::vector<std::string> out;
    for (const int atom : searched_)
        out.push_back(atoms_[atom]);
    return out;
}

}  // namespace brackwen::tools
