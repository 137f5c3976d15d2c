#include "workspace/text_search.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "base/json/json_writer.h"
#include "base/os_error.h"
#include "base/unicode.h"
#include "workspace/byte_search.h"
#include "workspace/ordered_search.h"
#include "workspace/path_helpers.h"
#include "workspace/read_only_file.h"
#include "workspace/text_read.h"
#include "workspace/walk.h"

namespace brackwen::workspace {

namespace {

// The search of single files. The settings are shared by every searcher;
// each searcher thread keeps its own read buffer and lower-casing scratch.
class FileSearch {
  public:
    FileSearch(std::string needle, bool case_sensitive, std::uint64_t limit)
        : needle_(std::move(needle)),
          case_sensitive_(case_sensitive),
          ascii_needle_(is_ascii(needle_)),
          limit_(limit) {}

    struct Scratch {
        ReadBuffer buffer;
        std::string lowered;
    };

    // Appends the file's hits to `hits`, at most up to the limit.
    void search_file(const std::string& path, Scratch& scratch, std::vector<TextSearchHit>& hits) const {
        // A line never holds a line feed, so such a needle finds nothing.
        if (needle_.find('\n') != std::string::npos) return;
        // A file whose bytes cannot hold an ASCII needle is passed over
        // before it is validated or decoded.
        auto view = read_tool_text_view(path, "Path is not a file", scratch.buffer, needle_,
                                        case_sensitive_ ? NeedleCase::exact : NeedleCase::ignored);
        if (!view) return;  // unreadable or undecodable files are skipped
        const std::string_view text = view->text;
        const Lines lines{path, scratch, hits};
        if (case_sensitive_) {
            scan(lines, text, [&](std::string_view t, size_t from) { return find_bytes(t, needle_, from); });
            return;
        }
        // Lower-casing leaves ASCII bytes as they are and maps no other
        // character to ASCII except a few partners: a line can only match
        // where an ASCII-folded byte search finds the needle or where it
        // holds one of those.
        if (ascii_needle_) {
            if (!has_ascii_case_partner(text)) {
                scan(lines, text,
                     [&](std::string_view t, size_t from) { return find_ascii_folded_at(t, needle_, from); });
                return;
            }
            scan(lines, text, [&](std::string_view t, size_t from) {
                return std::min(find_ascii_folded_at(t, needle_, from), find_ascii_case_partner(t, from));
            });
            return;
        }
        scan(lines, text, [](std::string_view, size_t from) { return from; });
    }

  private:
    struct Lines {
        const std::string& path;
        Scratch& scratch;
        std::vector<TextSearchHit>& hits;
    };

    // Walks the lines that `candidate` points at (the offset of a possible
    // match at or after `from`, or npos), checking each such line exactly.
    template <typename Candidate>
    void scan(const Lines& out, std::string_view text, const Candidate& candidate) const {
        std::uint64_t line_number = 1;
        size_t counted_to = 0;  // line_number is the number of the line at this offset
        size_t from = 0;
        while (from < text.size()) {
            const size_t at = candidate(text, from);
            if (at == std::string_view::npos || at >= text.size()) return;
            const size_t line_start = [&] {
                const size_t nl = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
                return nl == std::string_view::npos ? size_t{0} : nl + 1;
            }();
            const size_t nl = text.find('\n', at);
            const size_t line_end = nl == std::string_view::npos ? text.size() : nl;
            line_number += static_cast<std::uint64_t>(
                std::count(text.begin() + static_cast<std::ptrdiff_t>(counted_to),
                           text.begin() + static_cast<std::ptrdiff_t>(line_start), '\n'));
            counted_to = line_start;
            std::string_view line = text.substr(line_start, line_end - line_start);
            if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
            if (match_line(out, line, line_number)) return;
            from = line_end + 1;
        }
    }

    // True once the hits reach the limit.
    bool match_line(const Lines& out, std::string_view line, std::uint64_t line_number) const {
        size_t offset = std::string_view::npos;
        if (case_sensitive_) {
            offset = line.find(needle_);
        } else {
            out.scratch.lowered = full_lower_case(line);
            offset = std::string_view(out.scratch.lowered).find(needle_);
        }
        if (offset == std::string_view::npos) return false;
        out.hits.push_back({out.path, line_number, offset + 1,
                            truncate_chars(trim_white_space(line), kSearchPreviewChars).text});
        return out.hits.size() >= limit_;
    }

    std::string needle_;
    bool case_sensitive_;
    bool ascii_needle_;
    std::uint64_t limit_;
};

}  // namespace

Result<std::vector<TextSearchHit>> search_text(std::string_view root, std::string_view query,
                                               std::optional<bool> case_sensitive,
                                               std::optional<std::uint64_t> max_results) {
    std::vector<TextSearchHit> hits;
    const std::string_view trimmed = trim_white_space(query);
    if (trimmed.empty()) return hits;
    struct stat st {};
    if (const int err = stat_path(root, st); err != 0)
        return make_error("Unable to inspect search root: " + os_error_text(err));
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return make_error("Search root is not a file or directory");
    const std::uint64_t limit = std::min(max_results.value_or(kDefaultSearchResults), kMaxSearchResults);
    if (limit == 0) return hits;
    const bool exact = case_sensitive.value_or(false);
    const FileSearch search(exact ? std::string(trimmed) : full_lower_case(trimmed), exact, limit);
    const std::string root_text(root);
    if (S_ISREG(st.st_mode)) {
        FileSearch::Scratch scratch;
        search.search_file(root_text, scratch, hits);
        return hits;
    }
    // The walk never follows links, the root included; a root that is a link
    // to a folder is walked at its target and its hits named under the root
    // as given.
    struct stat own {};
    std::string walked = root_text;
    if (lstat_path(root, own) == 0 && S_ISLNK(own.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(root_text.c_str(), resolved) != nullptr) walked = resolved;
    }
    // Each file is searched for the whole limit on its own; the merger takes
    // what is still missing, in walk order, and ends the search at the limit.
    const unsigned threads = search_threads();
    std::vector<FileSearch::Scratch> scratch(threads);
    search_walk_in_order_until<std::vector<TextSearchHit>>(
        walked, threads, limit, [](const WalkEntry& entry) { return entry.kind == WalkKind::regular; },
        [&](unsigned worker, const std::string& path, std::vector<TextSearchHit>& found) {
            search.search_file(path, scratch[worker], found);
        },
        [&](std::vector<TextSearchHit>& found) {
            for (auto& hit : found) {
                if (hits.size() >= limit) break;
                if (walked != root_text) hit.path = root_text + hit.path.substr(walked.size());
                hits.push_back(std::move(hit));
            }
            return hits.size() >= limit;
        });
    return hits;
}

std::string to_json_text(const TextSearchHit& hit) {
    json::JsonWriter w;
    w.begin_object()
        .field("path", hit.path)
        .field("line", hit.line)
        .field("column", hit.column)
        .field("preview", hit.preview)
        .end_object();
    return std::move(w).text();
}

}  // namespace brackwen::workspace
