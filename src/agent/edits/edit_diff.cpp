/*
 * Finds a piece of old text in a file despite differing line endings, and writes and counts
 * unified diffs. unified_edit_diff splits both texts into lines, has EditScript reduce them to a
 * list of keep, remove and add steps, and groups the steps into hunks whose line numbers come from
 * a table of positions. count_diff_lines reads such a diff back and relies on the two header lines
 * written here. The line lists are views, so the texts behind them must stay alive until the diff
 * is built.
 */
#include "agent/edits/edit_diff.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <vector>

#include "base/text_lines.h"

namespace brackwen::edits {

namespace {

// `from` must not be empty: an empty one would be found at pos again and again, and the loop would
// never end. Inserted text is not searched again.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    for (;;) {
        const size_t hit = text.find(from, pos);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(pos, hit - pos));
        out.append(to);
        pos = hit + from.size();
    }
    out.append(text.substr(pos));
    return out;
}

// The search resumes after each hit, so "aa" occurs twice in "aaaa" and once in "aaa". The check
// for an empty part also keeps the loop from standing still.
size_t count_occurrences(std::string_view text, std::string_view part) {
    if (part.empty()) return 0;
    size_t count = 0;
    for (size_t pos = text.find(part); pos != std::string_view::npos;
         pos = text.find(part, pos + part.size())) {
        ++count;
    }
    return count;
}

enum class Op : char { keep = ' ', remove = '-', add = '+' };

// A shortest edit script of two line lists: Myers' algorithm in linear space
// (the middle snake, divide and conquer) with no cost cut-off. Lines are
// compared by number after interning, the common prefix and suffix are set
// aside at every level, and lines found on one side only are taken out
// before the search: they can never be matched, so the script stays a
// shortest one while the search gets smaller.
class EditScript {
  public:
    EditScript(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b)
        : removed_(a.size(), false), added_(b.size(), false) {
        std::unordered_map<std::string_view, int> ids;
        ids.reserve(a.size() + b.size());
        std::vector<int> a_ids(a.size());
        std::vector<int> b_ids(b.size());
        std::vector<std::pair<std::uint32_t, std::uint32_t>> counts;  // uses in a, in b
        const auto intern = [&](std::string_view line) {
            // The next id is the current size of counts, so an id is also the index of its
            // counters.
            const auto [it, fresh] = ids.try_emplace(line, static_cast<int>(counts.size()));
            if (fresh) counts.emplace_back(0, 0);
            return it->second;
        };
        for (size_t i = 0; i < a.size(); ++i) {
            a_ids[i] = intern(a[i]);
            ++counts[static_cast<size_t>(a_ids[i])].first;
        }
        for (size_t j = 0; j < b.size(); ++j) {
            b_ids[j] = intern(b[j]);
            ++counts[static_cast<size_t>(b_ids[j])].second;
        }
        for (size_t i = 0; i < a.size(); ++i) {
            // A line with no equal on the other side is marked at once. The rest go into the
            // smaller list a_, and a_index_ remembers where each one stood in the full list.
            if (counts[static_cast<size_t>(a_ids[i])].second == 0) {
                removed_[i] = true;
            } else {
                a_index_.push_back(i);
                a_.push_back(a_ids[i]);
            }
        }
        for (size_t j = 0; j < b.size(); ++j) {
            if (counts[static_cast<size_t>(b_ids[j])].first == 0) {
                added_[j] = true;
            } else {
                b_index_.push_back(j);
                b_.push_back(b_ids[j]);
            }
        }
        // A diagonal is x - y and runs from -b_.size() to a_.size(), with one more slot at each
        // end for a sentinel. For 4 and 2 lines that is -3 to 5, nine slots, and an offset of 3
        // maps -3 to index 0.
        const size_t diagonals = a_.size() + b_.size() + 3;
        forward_.assign(diagonals, 0);
        backward_.assign(diagonals, 0);
        offset_ = static_cast<long>(b_.size()) + 1;
        compare(0, static_cast<long>(a_.size()), 0, static_cast<long>(b_.size()));
    }

    // Removed lines of a change come before its added lines, as diff writes them.
    std::vector<Op> ops() const {
        std::vector<Op> script;
        script.reserve(removed_.size() + added_.size());
        size_t i = 0;
        size_t j = 0;
        while (i < removed_.size() || j < added_.size()) {
            if (i < removed_.size() && removed_[i]) {
                script.push_back(Op::remove);
                ++i;
            } else if (j < added_.size() && added_[j]) {
                script.push_back(Op::add);
                ++j;
            } else {
                // Neither line is marked, so the two are a matched pair. Both lists hold the same
                // number of unmarked lines in the same order, which keeps i and j in range here.
                script.push_back(Op::keep);
                ++i;
                ++j;
            }
        }
        return script;
    }

  private:
    // On a given diagonal, fd holds the largest x the forward search has reached and bd the
    // smallest x the backward search has reached; y follows as x - diagonal.
    long& fd(long diagonal) { return forward_[static_cast<size_t>(diagonal + offset_)]; }
    long& bd(long diagonal) { return backward_[static_cast<size_t>(diagonal + offset_)]; }
    bool same(long x, long y) const { return a_[static_cast<size_t>(x)] == b_[static_cast<size_t>(y)]; }

    // Marks the edits between the half-open ranges [xoff, xlim) of a_ and [yoff, ylim) of b_.
    // Equal lines at both ends are skipped first; if one range is then empty, what remains of the
    // other is purely added or removed, otherwise the box is split at a point on a shortest path
    // and each part is solved alone.
    void compare(long xoff, long xlim, long yoff, long ylim) {
        while (xoff < xlim && yoff < ylim && same(xoff, yoff))
            ++xoff, ++yoff;
        while (xlim > xoff && ylim > yoff && same(xlim - 1, ylim - 1))
            --xlim, --ylim;
        if (xoff == xlim) {
            for (long y = yoff; y < ylim; ++y)
                added_[b_index_[static_cast<size_t>(y)]] = true;
            return;
        }
        if (yoff == ylim) {
            for (long x = xoff; x < xlim; ++x)
                removed_[a_index_[static_cast<size_t>(x)]] = true;
            return;
        }
        // Both ranges are non-empty here and differ at their first and last lines, so at least two
        // edits remain. The split point is therefore neither corner, both parts are smaller than
        // the box, and the recursion ends.
        const auto [xmid, ymid] = middle_snake(xoff, xlim, yoff, ylim);
        compare(xoff, xmid, yoff, ymid);
        compare(xmid, xlim, ymid, ylim);
    }

    // A point on a shortest path from (xoff, yoff) to (xlim, ylim), found by
    // searching from both ends until the searches meet.
    std::pair<long, long> middle_snake(long xoff, long xlim, long yoff, long ylim) {
        const long dmin = xoff - ylim;
        const long dmax = xlim - yoff;
        const long fmid = xoff - yoff;
        const long bmid = xlim - ylim;
        long fmin = fmid;
        long fmax = fmid;
        long bmin = bmid;
        long bmax = bmid;
        // An edit moves the path by one diagonal and a matched line by none, so the length of the
        // script has the parity of the distance between the two corner diagonals. When it is odd
        // the searches meet during a forward pass, otherwise during a backward pass, and only that
        // pass tests for it.
        const bool odd = ((fmid - bmid) & 1) != 0;
        fd(fmid) = xoff;
        bd(bmid) = xlim;
        for (;;) {
            // Each round widens the search by one diagonal on either side. At the edge of the box
            // it moves inward instead, which keeps the alternation of odd and even diagonals that
            // the step of 2 below depends on. The -1 sentinel loses against a real neighbour, so
            // no path comes from outside.
            if (fmin > dmin) {
                fd(--fmin - 1) = -1;
            } else {
                ++fmin;
            }
            if (fmax < dmax) {
                fd(++fmax + 1) = -1;
            } else {
                --fmax;
            }
            for (long d = fmax; d >= fmin; d -= 2) {
                const long lo = fd(d - 1);
                const long hi = fd(d + 1);
                // Coming from diagonal d - 1 removes a line of a_ (x grows), coming from d + 1
                // adds a line of b_ (y grows). The one that gets further is taken: with lo = 2 and
                // hi = 2 on diagonal 1, x becomes 3 and y becomes 2.
                long x = lo >= hi ? lo + 1 : hi;
                long y = x - d;
                while (x < xlim && y < ylim && same(x, y))
                    ++x, ++y;
                fd(d) = x;
                // The range test must come before bd(d) is trusted: the arrays are shared by all
                // levels of the recursion, and slots outside bmin to bmax may hold values of
                // another box.
                if (odd && bmin <= d && d <= bmax && bd(d) <= x) return {x, y};
            }
            if (bmin > dmin) {
                // The mirror image of the forward sentinel: the backward search wants the smallest
                // x, so the largest long is the value that loses.
                bd(--bmin - 1) = std::numeric_limits<long>::max();
            } else {
                ++bmin;
            }
            if (bmax < dmax) {
                bd(++bmax + 1) = std::numeric_limits<long>::max();
            } else {
                --bmax;
            }
            for (long d = bmax; d >= bmin; d -= 2) {
                const long lo = bd(d - 1);
                const long hi = bd(d + 1);
                // Going backward, the step from d - 1 undoes an added line and leaves x alone,
                // while the step from d + 1 undoes a removed line and lowers x by one.
                long x = lo < hi ? lo : hi - 1;
                long y = x - d;
                while (x > xoff && y > yoff && same(x - 1, y - 1))
                    --x, --y;
                bd(d) = x;
                if (!odd && fmin <= d && d <= fmax && x <= fd(d)) return {x, y};
            }
        }
    }

    // Line ids of the lines that occur on both sides; removed_ and added_ cover the full lists
    // instead, so marks go through a_index_ and b_index_.
    std::vector<int> a_;
    std::vector<int> b_;
    std::vector<size_t> a_index_;
    std::vector<size_t> b_index_;
    std::vector<bool> removed_;
    std::vector<bool> added_;
    std::vector<long> forward_;
    std::vector<long> backward_;
    long offset_ = 0;
};

std::vector<Op> edit_script(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
    return EditScript(a, b).ops();
}

// `start` is the 1-based number of the first line. Start 5 gives "5,3" for three lines, "5" for
// one and "4,0" for none; an empty range at start 1 gives "0,0".
std::string range(size_t start, size_t count) {
    // GNU form: an empty range names the line before it; a count of 1 is left out.
    if (count == 0) return std::to_string(start == 0 ? 0 : start - 1) + ",0";
    if (count == 1) return std::to_string(start);
    return std::to_string(start) + "," + std::to_string(count);
}

void append_line(std::string& out, char mark, std::string_view line) {
    out.push_back(mark);
    out.append(line);
    // The marker line starts with a backslash, so count_diff_lines takes it for neither an added
    // nor a removed line.
    if (line.empty() || line.back() != '\n') out.append("\n\\ No newline at end of file\n");
}

}  // namespace

std::optional<TextMatch> match_old_text_candidates(std::string_view text, std::string_view old_text,
                                                   std::string_view new_text) {
    std::vector<std::pair<std::string, std::string>> candidates;
    const auto add = [&](std::string search, std::string replacement) {
        for (const auto& candidate : candidates) {
            // The first form of a search text wins. Old text that has only LF equals its LF form,
            // so the replacement stays exactly as the caller gave it.
            if (candidate.first == search) return;
        }
        candidates.emplace_back(std::move(search), std::move(replacement));
    };
    add(std::string(old_text), std::string(new_text));
    if (old_text.find('\n') != std::string_view::npos || new_text.find('\n') != std::string_view::npos) {
        std::string old_lf = replace_all(old_text, "\r\n", "\n");
        std::string new_lf = replace_all(new_text, "\r\n", "\n");
        // Built from the LF form, because expanding the original would turn an existing CR LF into
        // CR CR LF. For a CR LF file and an LF old text, this is the form that matches, and its
        // replacement gets CR LF as well.
        std::string old_crlf = replace_all(old_lf, "\n", "\r\n");
        std::string new_crlf = replace_all(new_lf, "\n", "\r\n");
        add(std::move(old_lf), std::move(new_lf));
        add(std::move(old_crlf), std::move(new_crlf));
    }
    for (auto& [search, replacement] : candidates) {
        const size_t count = count_occurrences(text, search);
        if (count > 0) return TextMatch{std::move(search), std::move(replacement), count};
    }
    return std::nullopt;
}

std::string unified_edit_diff(std::string_view path, std::optional<std::string_view> old_path,
                              std::optional<std::string_view> old_contents,
                              std::optional<std::string_view> new_contents) {
    constexpr size_t kContext = 3;
    const auto a = split_lines_keeping_ends(old_contents.value_or(""));
    const auto b = split_lines_keeping_ends(new_contents.value_or(""));
    const auto script = edit_script(a, b);

    std::string out;
    size_t i = 0;   // position in the script
    size_t ai = 0;  // old line index at script position
    size_t bi = 0;
    // Old and new indexes before each script position.
    std::vector<std::pair<size_t, size_t>> at(script.size() + 1);
    for (size_t s = 0; s < script.size(); ++s) {
        at[s] = {ai, bi};
        if (script[s] != Op::add) ++ai;
        if (script[s] != Op::remove) ++bi;
    }
    // The extra entry lets a hunk that ends with the script get its line counts by subtraction
    // like any other.
    at[script.size()] = {ai, bi};

    while (i < script.size()) {
        if (script[i] == Op::keep) {
            ++i;
            continue;
        }
        // A hunk: from kContext before this change to kContext after the last
        // change that lies within 2 * kContext of the previous one.
        const size_t begin = i >= kContext ? i - kContext : 0;
        size_t last_change = i;
        size_t s = i;
        while (s < script.size()) {
            if (script[s] != Op::keep) {
                last_change = s;
                ++s;
                continue;
            }
            size_t run = 0;
            while (s + run < script.size() && script[s + run] == Op::keep)
                ++run;
            // Six kept lines between two changes keep them in one hunk, since their contexts
            // touch. With seven the hunk ends, one line falls in neither, and the next hunk cannot
            // overlap this one.
            if (s + run == script.size() || run > 2 * kContext) break;
            s += run;
        }
        const size_t end = std::min(script.size(), last_change + 1 + kContext);
        // The header is written with the first hunk only, which is why equal contents give an
        // empty text.
        if (out.empty()) {
            out += "--- ";
            out += old_contents ? "a/" + std::string(old_path.value_or(path)) : std::string("/dev/null");
            out += "\n+++ ";
            out += new_contents ? "b/" + std::string(path) : std::string("/dev/null");
            out += "\n";
        }
        const size_t old_count = at[end].first - at[begin].first;
        const size_t new_count = at[end].second - at[begin].second;
        out += "@@ -" + range(at[begin].first + 1, old_count) + " +" +
               range(at[begin].second + 1, new_count) + " @@\n";
        for (size_t p = begin; p < end; ++p) {
            switch (script[p]) {
                case Op::keep:
                    append_line(out, ' ', a[at[p].first]);
                    break;
                case Op::remove:
                    append_line(out, '-', a[at[p].first]);
                    break;
                case Op::add:
                    append_line(out, '+', b[at[p].second]);
                    break;
            }
        }
        i = end;
    }
    return out;
}

std::pair<std::size_t, std::size_t> count_diff_lines(std::string_view diff) {
    size_t added = 0;
    size_t removed = 0;
    auto lines = split_lines_keeping_ends(diff);
    // Only the two header lines at the top are headers: a removed "---" line
    // of a YAML file or an added "++i;" line is a change like any other.
    size_t first = 0;
    if (lines.size() >= 2 && lines[0].starts_with("---") && lines[1].starts_with("+++")) first = 2;
    // Hunk headers and context lines start with "@" or a blank and so count for neither side.
    for (size_t i = first; i < lines.size(); ++i) {
        const auto line = lines[i];
        if (line.starts_with('+')) ++added;
        if (line.starts_with('-')) ++removed;
    }
    return {added, removed};
}

}  // namespace brackwen::edits
