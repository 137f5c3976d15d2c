#include "agent/tools/search_text.h"

#include <re2/re2.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <optional>

#include "agent/tools/find_files.h"
#include "agent/tools/search_prefilter.h"
#include "agent/tools/tool_arguments.h"
#include "agent/tools/path_policy.h"
#include "base/cancel.h"
#include "base/encoding/utf8.h"
#include "base/unicode.h"
#include "workspace/glob.h"
#include "workspace/ordered_search.h"
#include "workspace/path_helpers.h"
#include "workspace/text_read.h"
#include "workspace/walk.h"

namespace brackwen::tools {

using nlohmann::json;

namespace {

constexpr std::uint64_t kSearchDefault = 50;
constexpr std::uint64_t kSearchMaximum = 200;
constexpr std::uint64_t kContextMaximum = 10;
constexpr size_t kLineCharLimit = 240;

std::atomic<bool> regex_prefilter_enabled{true};

struct SearchSpec {
    std::string query;
    std::string needle;  // the query, lower-cased unless case-sensitive
    const RE2* regex = nullptr;
    // Rules out files without the literals every match contains.
    const RegexPrefilter* prefilter = nullptr;
    // The expression has no line anchors, so a whole text without a match
    // has no matching line.
    bool whole_text_test = false;
    bool case_sensitive = false;
    const workspace::GlobList* include = nullptr;
    const workspace::GlobList* exclude = nullptr;
    std::uint64_t context = 0;
    std::uint64_t cap = kSearchDefault;
};

json context_lines(const std::vector<std::string_view>& lines, size_t from, size_t to) {
    json array = json::array();
    for (size_t i = from; i < to; ++i)
        array.push_back(result_line_text(lines[i]));
    return array;
}

void add_record(const std::vector<std::string_view>& lines, size_t index, size_t column,
                const std::string& path, const SearchSpec& spec, json& results) {
    const size_t before_start = index >= spec.context ? index - spec.context : 0;
    const size_t after_end = std::min(lines.size(), index + 1 + static_cast<size_t>(spec.context));
    results.push_back({{"after", context_lines(lines, index + 1, after_end)},
                       {"before", context_lines(lines, before_start, index)},
                       {"column", column},
                       {"line", index + 1},
                       {"path", path},
                       {"preview", result_line_text(lines[index])}});
}

// The literal search: the whole text is scanned for the places where a
// line may match (a byte search for the needle, with ASCII case folded when
// case is ignored), and only the lines at those places are split off and
// checked exactly, each against the needle in full (lower-cased when case
// is ignored: the column counts the lower-cased line's bytes). Lines without
// such a place cost only the scan. Lower-casing maps ASCII to ASCII and
// nothing else to ASCII except the characters of has_ascii_case_partner,
// so a line whose lower case holds an ASCII needle either holds it with
// ASCII case folded or holds one of those characters; a needle with other
// bytes leaves every line to the exact check.
void search_literal(std::string_view text, const std::string& path, const SearchSpec& spec, json& results) {
    const std::string& needle = spec.needle;
    const bool fold = !spec.case_sensitive;
    const bool ascii = fold && is_ascii(needle);
    const bool partners = ascii && has_ascii_case_partner(text);
    const auto candidate = [&](size_t from) {
        if (!fold) return find_bytes(text, needle, from);
        if (!ascii) return from;
        const size_t at = workspace::find_ascii_folded_at(text, needle, from);
        return partners ? std::min(at, workspace::find_ascii_case_partner(text, from)) : at;
    };
    std::vector<std::string_view> lines;  // split at the first place found
    const auto start_of = [&](size_t index) {
        return static_cast<size_t>(lines[index].data() - text.data());
    };
    std::string lowered;
    size_t line = 0;
    size_t from = 0;
    while (results.size() < spec.cap) {
        const size_t at = candidate(from);
        if (at == std::string_view::npos || at >= text.size()) return;
        if (lines.empty()) lines = split_text_lines(text);
        // The line that holds `at`, or the one after the line break at `at`.
        while (line < lines.size() && start_of(line) + lines[line].size() < at)
            ++line;
        if (line >= lines.size()) return;
        const std::string_view current = lines[line];
        size_t offset = std::string_view::npos;
        if (fold) {
            lowered = full_lower_case(current);
            offset = std::string_view(lowered).find(needle);
        } else {
            offset = current.find(needle);
        }
        if (offset != std::string_view::npos) add_record(lines, line, offset + 1, path, spec, results);
        if (++line >= lines.size()) return;
        from = start_of(line);
    }
}

void search_regex(std::string_view text, const std::string& path, const SearchSpec& spec, json& results) {
    const std::vector<std::string_view> lines = split_text_lines(text);
    for (size_t i = 0; i < lines.size() && results.size() < spec.cap; ++i) {
        const std::string_view line = lines[i];
        re2::StringPiece match;
        if (!spec.regex->Match(re2::StringPiece(line.data(), line.size()), 0, line.size(), RE2::UNANCHORED,
                               &match, 1))
            continue;
        const size_t before = static_cast<size_t>(match.data() - line.data());
        add_record(lines, i, workspace::count_chars(line.substr(0, before)) + 1, path, spec, results);
    }
}

// Whether the file can hold a match at all, decided on the whole text
// without splitting it into lines. A line is a piece of the text whose
// neighbours are line breaks, so a literal or an expression without line
// anchors that finds nothing in the whole text finds nothing in any line.
bool may_match(std::string_view text, const SearchSpec& spec) {
    if (spec.regex == nullptr) {
        if (spec.case_sensitive) return find_bytes(text, spec.needle, 0) != std::string_view::npos;
        // Full lower-casing is left to the line search. An ASCII needle can
        // be tested with ASCII folding, since only two characters beyond
        // ASCII lower-case to ASCII letters: U+0130 (to "i" and a combining
        // dot) and the Kelvin sign U+212A (to "k"). A text holding either
        // (or U+017F, which the shared check also looks for) goes to the
        // line search.
        if (!is_ascii(spec.needle)) return true;
        return workspace::find_ascii_folded_or_partner(text, spec.needle);
    }
    if (spec.prefilter != nullptr && !spec.prefilter->may_match(text)) return false;
    if (!spec.whole_text_test) return true;
    return spec.regex->Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED,
                             nullptr, 0);
}

// Searches one file; files that are refused, filtered out or unreadable add
// nothing.
void search_file_for_text(const PathPolicy& policy, const std::string& path, bool external,
                          const SearchSpec& spec, json& results) {
    if (results.size() >= spec.cap) return;
    if (!policy.check_resolved_tool_path(path, external)) return;
    // The path the globs see and results show, made only when needed: most
    // files of a search have neither.
    std::string match_path;
    const auto matched_path = [&]() -> const std::string& {
        if (match_path.empty())
            match_path = workspace::walk_match_path(policy.root().native(), path, external);
        return match_path;
    };
    if (spec.exclude != nullptr && !spec.exclude->empty() &&
        workspace::glob_list_matches(matched_path(), *spec.exclude))
        return;
    if (spec.include != nullptr && !spec.include->empty() &&
        !workspace::glob_list_matches(matched_path(), *spec.include))
        return;
    // Reused from file to file; a buffer grown by a large file is let go
    // afterwards so that an idle worker thread does not keep megabytes.
    thread_local workspace::ReadBuffer buffer;
    struct Trim {
        ~Trim() { buffer.shrink_to(std::size_t{4} << 20); }
    } trim;
    // A literal search passes over a file whose bytes cannot hold an ASCII
    // needle before the file is validated or decoded; so does a regular
    // expression search over one whose bytes lack the literals it needs.
    constexpr std::string_view kNotFile = "search_text target is not a file";
    std::optional<RegexPrefilter::BytesTest> literals;
    if (spec.prefilter != nullptr) literals.emplace(*spec.prefilter);
    auto file =
        literals ? workspace::read_tool_text_view(path, kNotFile, buffer, *literals)
                 : workspace::read_tool_text_view(
                       path, kNotFile, buffer, spec.regex == nullptr ? spec.needle : std::string_view{},
                       spec.case_sensitive ? workspace::NeedleCase::exact : workspace::NeedleCase::ignored);
    if (!file) return;
    if (!may_match(file->text, spec)) return;
    const std::string display = external ? utf8::decode_lossy(path) : utf8::decode_lossy(matched_path());
    if (spec.regex != nullptr) {
        search_regex(file->text, display, spec, results);
    } else {
        search_literal(file->text, display, spec, results);
    }
}

}  // namespace

void set_search_text_regex_prefilter(bool enabled) {
    regex_prefilter_enabled.store(enabled, std::memory_order_relaxed);
}

std::vector<std::string_view> split_text_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t feed = text.find('\n', pos);
        if (feed == std::string_view::npos) {
            lines.push_back(text.substr(pos));
            break;
        }
        size_t end = feed;
        if (end > pos && text[end - 1] == '\r') --end;
        lines.push_back(text.substr(pos, end - pos));
        pos = feed + 1;
    }
    return lines;
}

std::string result_line_text(std::string_view line) {
    return workspace::truncate_chars(trim_white_space(line), kLineCharLimit).text;
}

WorkspaceToolOutcome search_text(const ToolRun& run, const json& arguments) {
    if (!arguments.is_object()) return tool_failure(argument_error(std::string(kArgumentsMustBeObject)));
    const json* query_value = present_member(arguments, "query");
    if (query_value != nullptr && !query_value->is_string())
        return tool_failure(argument_error(string_argument_error("query")));
    const std::string query = query_value == nullptr
                                  ? std::string()
                                  : std::string(trim_white_space(query_value->get<std::string>()));
    if (query.empty()) return tool_failure(argument_error("search_text requires a non-empty query"));
    auto path = read_optional_string_argument(arguments, "path");
    if (!path) return tool_failure(std::move(path).error());
    auto case_sensitive = read_optional_bool_argument(arguments, "caseSensitive");
    if (!case_sensitive) return tool_failure(std::move(case_sensitive).error());
    auto regex_flag = read_optional_bool_argument(arguments, "regex");
    if (!regex_flag) return tool_failure(std::move(regex_flag).error());
    auto include = read_optional_string_list_argument(arguments, "include");
    if (!include) return tool_failure(std::move(include).error());
    auto exclude = read_optional_string_list_argument(arguments, "exclude");
    if (!exclude) return tool_failure(std::move(exclude).error());
    auto context = read_optional_count_argument(arguments, "contextLines");
    if (!context) return tool_failure(std::move(context).error());
    auto max_results = read_optional_count_argument(arguments, "maxResults");
    if (!max_results) return tool_failure(std::move(max_results).error());

    const std::vector<std::string> include_texts = include->value_or(std::vector<std::string>{});
    const std::vector<std::string> exclude_texts = exclude->value_or(std::vector<std::string>{});
    auto include_list = workspace::compile_glob_list(include_texts, "search_text include");
    if (!include_list) return tool_failure(std::move(include_list).error());
    auto exclude_list = workspace::compile_glob_list(exclude_texts, "search_text exclude");
    if (!exclude_list) return tool_failure(std::move(exclude_list).error());

    SearchSpec spec;
    spec.query = query;
    spec.case_sensitive = case_sensitive->value_or(false);
    spec.context = std::min<std::uint64_t>(context->value_or(0), kContextMaximum);
    spec.cap = clamp_count(*max_results, kSearchDefault, kSearchMaximum);
    spec.include = &*include_list;
    spec.exclude = &*exclude_list;
    const bool is_regex = regex_flag->value_or(false);
    std::optional<RE2> regex;
    std::optional<RegexPrefilter> prefilter;
    if (is_regex) {
        RE2::Options options;
        options.set_log_errors(false);
        options.set_case_sensitive(spec.case_sensitive);
        regex.emplace(query, options);
        if (!regex->ok()) return tool_failure("search_text regex is invalid: " + regex->error());
        spec.regex = &*regex;
        if (regex_prefilter_enabled.load(std::memory_order_relaxed)) {
            prefilter.emplace(query, spec.case_sensitive);
            if (prefilter->active()) spec.prefilter = &*prefilter;
        }
        spec.whole_text_test = query.find_first_of("^$") == std::string::npos &&
                               query.find("\\A") == std::string::npos &&
                               query.find("\\z") == std::string::npos;
    } else {
        spec.needle = spec.case_sensitive ? query : full_lower_case(query);
    }

    auto resolved = run.policy.resolve_tool_path(path->value_or("."), "read");
    if (!resolved) return tool_failure(std::move(resolved).error());
    if (auto status = run.policy.check_resolved_tool_path(resolved->path, resolved->external); !status)
        return tool_failure(std::move(status).error());

    const std::string& target = resolved->path.native();
    const bool external = resolved->external;
    json results = json::array();
    bool truncated = false;
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0)
        return tool_failure("search_text target is not a file or directory");
    if (S_ISREG(st.st_mode)) {
        search_file_for_text(run.policy, target, external, spec, results);
    } else if (S_ISDIR(st.st_mode)) {
        // Each file is searched for the whole cap on its own; the merger
        // takes what is still missing, in walk order, and ends the search on
        // the file boundary where the cap is reached.
        const auto end = workspace::search_walk_in_order_until<json>(
            target, workspace::search_threads(), spec.cap,
            // Only regular files are read: a FIFO or device could block the
            // turn, and links are never followed.
            [](const workspace::WalkEntry& entry) { return entry.kind == workspace::WalkKind::regular; },
            // A file's records start as null, which counts and iterates as
            // empty and becomes an array at its first record: a file without
            // any allocates nothing.
            [&](unsigned, const std::string& file, json& found) {
                search_file_for_text(run.policy, file, external, spec, found);
            },
            [&](json& found) {
                for (auto& record : found) {
                    if (results.size() >= spec.cap) break;
                    results.push_back(std::move(record));
                }
                truncated = results.size() >= spec.cap;
                return truncated;
            },
            run.cancel);
        if (end == workspace::SearchWalkEnd::cancelled) return tool_failure(cancelled_error());
    } else {
        return tool_failure("search_text target is not a file or directory");
    }

    const std::string display = workspace::tool_display_path(run.policy.root(), resolved->path, external);
    const size_t count = results.size();
    json result = {{"caseSensitive", spec.case_sensitive},
                   {"contextLines", spec.context},
                   {"exclude", glob_texts_json(exclude_texts)},
                   {"external", external},
                   {"include", glob_texts_json(include_texts)},
                   {"path", display},
                   {"query", query},
                   {"regex", is_regex},
                   {"results", std::move(results)},
                   {"truncated", truncated}};
    return ToolSuccess{std::move(result), "Workspace tool result: found " + std::to_string(count) +
                                              " matches under " + display +
                                              (truncated ? " (truncated)" : "")};
}

}  // namespace brackwen::tools
