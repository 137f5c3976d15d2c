/*
 * Outlines one file by testing each of its lines against four patterns, without parsing the
 * language. The tool entry point validates the arguments, resolves and checks the path through the
 * run's policy, reads the file and hands its text to the matcher, then cuts the list to the limit.
 * The matcher works on text alone: it opens no file and knows no limit. A declaration spread over
 * several lines is found only if one of those lines matches by itself.
 */
#include "agent/tools/list_symbols.h"

#include <re2/re2.h>
#include <sys/stat.h>

#include <array>
#include <memory>

#include "agent/tools/path_policy.h"
#include "agent/tools/search_text.h"
#include "agent/tools/tool_arguments.h"
#include "base/text_lines.h"
#include "workspace/path_helpers.h"
#include "workspace/text_read.h"

namespace brackwen::tools {

using nlohmann::json;

namespace {

constexpr std::uint64_t kSymbolsDefault = 200;
constexpr std::uint64_t kSymbolsMaximum = 1000;

// RE2's "\s" is ASCII only; this class is exactly Unicode White_Space, so an
// indentation of U+3000 or U+00A0 counts as blank.
#define BRACKWEN_WS "[\\t\\n\\v\\f\\r\\x{85}\\p{Z}]"

// Both group fields are capture numbers in `expression`, where 0 would be the whole match. They
// must stay below 3, the number of groups the matcher asks for. The label is reported as the kind
// only when no kind group is set or matched.
struct SymbolRule {
    const char* label;
    int kind_group;  // 0: none
    const char* expression;
    int name_group;
};

// The order matters, because the first rule that matches a line wins. "pub fn run() {" also fits
// the last, loosest pattern, but the first rule takes it and reports the kind "fn". The last
// pattern wants "{" or the line's end after the ")", so a prototype ending in ";" is not listed.
constexpr std::array<SymbolRule, 4> kRules = {{
    {"rust", 1,
     "^" BRACKWEN_WS "*(?:pub" BRACKWEN_WS "+)?(?:async" BRACKWEN_WS
     "+)?(fn|struct|enum|trait|mod|const|static)" BRACKWEN_WS "+([A-Za-z_][A-Za-z0-9_]*)",
     2},
    {"typescript", 1,
     "^" BRACKWEN_WS "*(?:export" BRACKWEN_WS "+)?(?:default" BRACKWEN_WS "+)?(?:async" BRACKWEN_WS
     "+)?(function|class|interface|type|const|let|var)" BRACKWEN_WS "+([A-Za-z_$][A-Za-z0-9_$]*)",
     2},
    {"c", 1, "^" BRACKWEN_WS "*(#define|struct|class|enum|typedef)" BRACKWEN_WS "+([A-Za-z_][A-Za-z0-9_]*)",
     2},
    {"function", 0,
     "^" BRACKWEN_WS "*[A-Za-z_][A-Za-z0-9_:\\t\\n\\v\\f\\r\\x{85}\\p{Z}\\*&<>]*" BRACKWEN_WS
     "+([A-Za-z_][A-Za-z0-9_]*)" BRACKWEN_WS "*\\([^;]*\\)" BRACKWEN_WS "*(?:\\{|$)",
     1},
}};

#undef BRACKWEN_WS

}  // namespace

json list_symbols_by_regex(std::string_view display_path, std::string_view text) {
    // The patterns are compiled once per call and then reused for each line of the text.
    std::array<std::unique_ptr<RE2>, kRules.size()> compiled;
    RE2::Options options;
    options.set_log_errors(false);
    for (size_t i = 0; i < kRules.size(); ++i)
        compiled[i] = std::make_unique<RE2>(kRules[i].expression, options);

    json symbols = json::array();
    const auto lines = split_lines(text);
    std::array<re2::StringPiece, 3> groups;
    for (size_t index = 0; index < lines.size(); ++index) {
        const re2::StringPiece line(lines[index].data(), lines[index].size());
        for (size_t r = 0; r < kRules.size(); ++r) {
            const SymbolRule& rule = kRules[r];
            // Each line is matched as a text of its own, so "^" and "$" stand for the ends of that
            // line.
            if (!compiled[r]->Match(line, 0, line.size(), RE2::ANCHOR_START, groups.data(), 3)) continue;
            const re2::StringPiece name = groups[static_cast<size_t>(rule.name_group)];
            if (name.data() == nullptr) continue;
            std::string kind = rule.label;
            if (rule.kind_group != 0 && groups[static_cast<size_t>(rule.kind_group)].data() != nullptr)
                kind = std::string(groups[static_cast<size_t>(rule.kind_group)]);
            // The name points into the line's own bytes, so the pointer difference is its byte
            // offset. Counting characters before it keeps the column right after non-ASCII text.
            // In "pub fn run()" the name has 7 characters before it and gets column 8.
            const size_t before = static_cast<size_t>(name.data() - line.data());
            symbols.push_back({{"column", workspace::count_chars(lines[index].substr(0, before)) + 1},
                               {"kind", std::move(kind)},
                               {"line", index + 1},
                               {"name", std::string(name)},
                               {"path", display_path},
                               {"preview", result_line_text(lines[index])}});
            // A line yields at most one symbol.
            break;
        }
    }
    return symbols;
}

WorkspaceToolOutcome list_symbols(const ToolRun& run, const json& arguments) {
    if (!arguments.is_object()) return tool_failure(argument_error(std::string(kArgumentsMustBeObject)));
    const json* path = present_member(arguments, "path");
    if (path == nullptr) return tool_failure(argument_error("list_symbols requires a path"));
    if (!path->is_string()) return tool_failure(argument_error(string_argument_error("path")));
    auto max_results = read_optional_count_argument(arguments, "maxResults");
    if (!max_results) return tool_failure(std::move(max_results).error());

    auto resolved = run.policy.resolve_tool_path(path->get<std::string>(), "read");
    if (!resolved) return tool_failure(std::move(resolved).error());
    // The path is already canonical here; a directory, a device or a file that has vanished since
    // is refused before any reading.
    struct stat st {};
    if (::stat(resolved->path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return tool_failure("list_symbols target is not a file");
    const std::uint64_t cap = clamp_count(*max_results, kSymbolsDefault, kSymbolsMaximum);
    // Resolving a path inside the workspace does not apply the rules on ignored directories and
    // sensitive names. This check does, so it has to come before the read.
    if (auto status = run.policy.check_resolved_tool_path(resolved->path, resolved->external); !status)
        return tool_failure(std::move(status).error());
    auto file = workspace::read_tool_text_file(resolved->path, "list_symbols target is not a file");
    if (!file) return tool_failure(std::move(file).error());

    const std::string display =
        workspace::tool_display_path(run.policy.root(), resolved->path, resolved->external);
    json symbols = list_symbols_by_regex(display, file->text);
    // The list is complete at this point, so the flag is exact: with a cap of 200, 250 symbols
    // lose their last 50 and set it, while exactly 200 do not.
    const bool truncated = symbols.size() > cap;
    if (truncated) symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(cap), symbols.end());
    // Read before the list is moved into the result.
    const size_t count = symbols.size();
    json result = {{"path", display}, {"symbols", std::move(symbols)}, {"truncated", truncated}};
    return ToolSuccess{std::move(result),
                       "Workspace tool result: listed " + std::to_string(count) + " symbols"};
}

}  // namespace brackwen::tools
