#include "agent/tools/edit_diff.h"

#include <algorithm>
#include <vector>

namespace brackwen::tools {

namespace {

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

size_t count_occurrences(std::string_view text, std::string_view part) {
    if (part.empty()) return 0;
    size_t count = 0;
    for (size_t pos = text.find(part); pos != std::string_view::npos;
         pos = text.find(part, pos + part.size())) {
        ++count;
    }
    return count;
}

// Lines with their terminators; a last line without a line feed counts.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t feed = text.find('\n', pos);
        const size_t next = feed == std::string_view::npos ? text.size() : feed + 1;
        lines.push_back(text.substr(pos, next - pos));
        pos = next;
    }
    return lines;
}

enum class Op : char { keep = ' ', remove = '-', add = '+' };

// Edit distance (in lines, after the common prefix and suffix) beyond which
// the shortest script is not searched: the work grows with the distance
// times the length, and the walk-back record with its square.
constexpr long kMaxEditCost = 2000;

// A shortest edit script of two line lists (Myers), after the common prefix
// and suffix are set aside.
std::vector<Op> edit_script(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
    size_t prefix = 0;
    while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix])
        ++prefix;
    size_t suffix = 0;
    while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
           a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix]) {
        ++suffix;
    }
    const long n = static_cast<long>(a.size() - prefix - suffix);
    const long m = static_cast<long>(b.size() - prefix - suffix);
    const auto A = [&](long i) { return a[prefix + static_cast<size_t>(i)]; };
    const auto B = [&](long j) { return b[prefix + static_cast<size_t>(j)]; };

    std::vector<Op> middle;
    const auto replace_whole = [&] {
        middle.assign(static_cast<size_t>(n), Op::remove);
        middle.insert(middle.end(), static_cast<size_t>(m), Op::add);
    };
    if (n == 0 || m == 0) {
        replace_whole();
    } else {
        const long max = n + m;
        const long offset = max;
        std::vector<long> v(static_cast<size_t>(2 * max + 2), 0);
        // trace[d] holds v[-d..d] as it stood before step d: enough to walk
        // back, in about d*d values rather than d copies of the whole array.
        std::vector<std::vector<long>> trace;
        long final_d = -1;
        for (long d = 0; d <= std::min(max, kMaxEditCost); ++d) {
            trace.emplace_back(v.begin() + (offset - d), v.begin() + (offset + d + 1));
            for (long k = -d; k <= d; k += 2) {
                long x = (k == -d || (k != d && v[offset + k - 1] < v[offset + k + 1]))
                             ? v[offset + k + 1]
                             : v[offset + k - 1] + 1;
                long y = x - k;
                while (x < n && y < m && A(x) == B(y))
                    ++x, ++y;
                v[offset + k] = x;
                if (x >= n && y >= m) {
                    final_d = d;
                    break;
                }
            }
            if (final_d >= 0) break;
        }
        if (final_d < 0) {
            // Too many differences for a shortest script at a bounded cost:
            // the middle is shown as removed and added whole.
            replace_whole();
        } else {
            long x = n;
            long y = m;
            std::vector<Op> reversed;
            for (long d = final_d; d > 0; --d) {
                const auto& vd = trace[static_cast<size_t>(d)];
                const auto at = [&](long k) { return vd[static_cast<size_t>(k + d)]; };
                const long k = x - y;
                const bool down = k == -d || (k != d && at(k - 1) < at(k + 1));
                const long prev_k = down ? k + 1 : k - 1;
                const long prev_x = at(prev_k);
                const long prev_y = prev_x - prev_k;
                while (x > prev_x && y > prev_y) {
                    reversed.push_back(Op::keep);
                    --x, --y;
                }
                reversed.push_back(down ? Op::add : Op::remove);
                x = prev_x;
                y = prev_y;
            }
            while (x > 0 && y > 0) {
                reversed.push_back(Op::keep);
                --x, --y;
            }
            middle.assign(reversed.rbegin(), reversed.rend());
        }
    }
    std::vector<Op> script(prefix, Op::keep);
    script.insert(script.end(), middle.begin(), middle.end());
    script.insert(script.end(), suffix, Op::keep);
    return script;
}

std::string range(size_t start, size_t count) {
    // GNU form: an empty range names the line before it; a count of 1 is left out.
    if (count == 0) return std::to_string(start == 0 ? 0 : start - 1) + ",0";
    if (count == 1) return std::to_string(start);
    return std::to_string(start) + "," + std::to_string(count);
}

void append_line(std::string& out, char mark, std::string_view line) {
    out.push_back(mark);
    out.append(line);
    if (line.empty() || line.back() != '\n') out.append("\n\\ No newline at end of file\n");
}

}  // namespace

std::optional<TextMatch> match_old_text_candidates(std::string_view text, std::string_view old_text,
                                                   std::string_view new_text) {
    std::vector<std::pair<std::string, std::string>> candidates;
    const auto add = [&](std::string search, std::string replacement) {
        for (const auto& candidate : candidates) {
            if (candidate.first == search) return;
        }
        candidates.emplace_back(std::move(search), std::move(replacement));
    };
    add(std::string(old_text), std::string(new_text));
    if (old_text.find('\n') != std::string_view::npos || new_text.find('\n') != std::string_view::npos) {
        std::string old_lf = replace_all(old_text, "\r\n", "\n");
        std::string new_lf = replace_all(new_text, "\r\n", "\n");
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
    const auto a = split_lines(old_contents.value_or(""));
    const auto b = split_lines(new_contents.value_or(""));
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
            if (s + run == script.size() || run > 2 * kContext) break;
            s += run;
        }
        const size_t end = std::min(script.size(), last_change + 1 + kContext);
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
    auto lines = split_lines(diff);
    // Only the two header lines at the top are headers: a removed "---" line
    // of a YAML file or an added "++i;" line is a change like any other.
    size_t first = 0;
    if (lines.size() >= 2 && lines[0].starts_with("---") && lines[1].starts_with("+++")) first = 2;
    for (size_t i = first; i < lines.size(); ++i) {
        const auto line = lines[i];
        if (line.starts_with('+')) ++added;
        if (line.starts_with('-')) ++removed;
    }
    return {added, removed};
}

}  // namespace brackwen::tools
