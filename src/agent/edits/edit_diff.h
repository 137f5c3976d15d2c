#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace brackwen::edits {

// The form of oldText found in a file, with the replacement in the same line
// ending form and the number of non-overlapping occurrences.
struct TextMatch {
    std::string oldText;
    std::string newText;
    std::size_t count = 0;
};

// Tries oldText as given, then (when either text has a line feed) with CR LF
// turned into LF, then that with LF turned into CR LF; the first form that
// occurs wins. Nothing when none occurs.
std::optional<TextMatch> match_old_text_candidates(std::string_view text, std::string_view old_text,
                                                   std::string_view new_text);

// A unified diff (diff -u, three lines of context) of two texts by lines;
// a line keeps its terminator, so a CR belongs to it. Absent old contents
// make the old label "/dev/null", absent new contents the new label; equal
// contents give the empty text. The edit script is always a shortest one
// (Myers in linear space), whatever the size of the change.
std::string unified_edit_diff(std::string_view path, std::optional<std::string_view> old_path,
                              std::optional<std::string_view> old_contents,
                              std::optional<std::string_view> new_contents);

// (added, removed) lines of a unified diff. Only the two header lines at the
// top are skipped: a removed "---" or added "++" line counts.
std::pair<std::size_t, std::size_t> count_diff_lines(std::string_view diff);

}  // namespace brackwen::edits
