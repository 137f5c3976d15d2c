/*
 * Answers questions about a source position or file: where a symbol is defined, where it is used,
 * and what clangd reports. The two navigation tools share navigation_tool and differ by a
 * NavigationTool constant. It validates the arguments, loads the file through read_target and asks
 * the language service first. When that fails or finds nothing, it takes the symbol from the
 * loaded text and runs text_symbol_search over the workspace. The diagnostics tool uses the same
 * read_target and navigation_request, but has no text fallback.
 */
#include "agent/tools/code_navigation.h"

#include <sys/stat.h>

#include <array>
#include <optional>

#include "agent/tools/path_policy.h"
#include "agent/tools/tool_arguments.h"
#include "agent/tools/tool_context.h"
#include "base/cancel.h"
#include "base/encoding/utf8.h"
#include "base/path_text.h"
#include "base/text_lines.h"
#include "base/unicode.h"
#include "lsp/clangd.h"
#include "lsp/navigation.h"
#include "lsp/source_text.h"
#include "workspace/path_helpers.h"
#include "workspace/text_read.h"
#include "workspace/walk.h"

namespace brackwen::tools {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Passed to clamp_count as the upper bound for maxResults in both navigation tools.
constexpr std::uint64_t kMaxNavigationResults = 1000;
constexpr std::size_t kPreviewChars = 240;

// What tells the two navigation tools apart.
struct NavigationTool {
    std::string_view name;
    std::uint64_t default_limit;
    // Selects the language service call and, in the fallback, the filter for lines that look like
    // definitions.
    bool definitions;
    std::string_view lsp_noun;       // "definitions", "references"
    std::string_view fallback_noun;  // "definition candidates", ...
};

constexpr NavigationTool kGoToDefinition{"go_to_definition", 50, true, "definitions",
                                         "definition candidates"};
constexpr NavigationTool kFindReferences{"find_references", 100, false, "references", "reference candidates"};

std::string tool_text(std::string_view tool, std::string_view rest) {
    return std::string(tool) + std::string(rest);
}

// A required count argument: `missing` when absent or null.
Result<std::uint64_t> required_count(const json& arguments, std::string_view key, std::string missing) {
    const json* value = present_member(arguments, key);
    if (value == nullptr) return argument_error(std::move(missing));
    const auto count = as_count(*value);
    if (!count) return argument_error(count_argument_error(key));
    return *count;
}

// The file a tool works on, read and checked by the path policy.
struct TargetFile {
    ResolvedToolPath resolved;
    std::string text;
    std::string language_id;
};

Result<TargetFile> read_target(const ToolRun& run, const json& arguments, std::string_view tool,
                               const std::string& path) {
    auto resolved = run.policy.resolve_tool_path(path, "read");
    if (!resolved) return std::move(resolved).error();
    const std::string not_file = tool_text(tool, " target is not a file");
    struct stat st {};
    // stat follows links, so a link to a regular file passes here, while directories, pipes and
    // devices are turned away before the read.
    if (::stat(resolved->path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return make_error(not_file);
    // Has to precede the read: a path the policy refuses must not have its text loaded.
    BRACKWEN_TRY_STATUS(run.policy.check_resolved_tool_path(resolved->path, resolved->external));
    auto file = workspace::read_tool_text_file(resolved->path, not_file);
    if (!file) return std::move(file).error();
    auto language = read_optional_string_argument(arguments, "languageId");
    if (!language) return std::move(language).error();
    // A languageId in the arguments wins; the guess from the path is the default.
    std::string language_id = language->value_or(lsp::language_id_for_path(path_to_text(resolved->path)));
    return TargetFile{std::move(*resolved), std::move(file->text), std::move(language_id)};
}

// Leaves the position unset: the navigation tools add line and column, and the diagnostics tool
// uses the request as it is.
lsp::LspRequest navigation_request(const ToolRun& run, const TargetFile& target) {
    lsp::LspRequest request;
    request.path = path_to_text(target.resolved.path);
    request.language_id = target.language_id;
    request.content = target.text;
    request.workspace_path = path_to_text(run.policy.root());
    return request;
}

// Files the symbol search may read for a tool: inside the workspace what the
// name rules allow; outside only what this turn approved (or full external
// access allows), and never a sensitive file.
lsp::SourceReadCheck search_read_check(const ToolRun& run) {
    // Holds the policy by reference, so the returned check must not outlive the run's policy.
    return [&policy = run.policy](const fs::path& path) {
        std::error_code ec;
        // Links are resolved first, so a link inside the workspace that leads out of it is judged
        // as an external path. A path that cannot be resolved is not read.
        const fs::path canonical = fs::canonical(path, ec);
        if (ec) return false;
        if (workspace::path_within_root(policy.root(), canonical))
            return static_cast<bool>(policy.check_resolved_tool_path(canonical, false));
        return policy.is_external_path_approved(canonical, "read") &&
               static_cast<bool>(policy.check_resolved_tool_path(canonical, true));
    };
}

WorkspaceToolOutcome navigation_tool(const ToolRun& run, const json& arguments, const NavigationTool& tool) {
    if (!arguments.is_object()) return tool_failure(argument_error(std::string(kArgumentsMustBeObject)));
    const json* path = present_member(arguments, "path");
    if (path == nullptr) return tool_failure(argument_error(tool_text(tool.name, " requires a path")));
    if (!path->is_string()) return tool_failure(argument_error(string_argument_error("path")));
    auto line = required_count(arguments, "line", tool_text(tool.name, " requires line"));
    if (!line) return tool_failure(std::move(line).error());
    auto column = required_count(arguments, "column", tool_text(tool.name, " requires column"));
    if (!column) return tool_failure(std::move(column).error());
    auto max_results = read_optional_count_argument(arguments, "maxResults");
    if (!max_results) return tool_failure(std::move(max_results).error());
    // An absent maxResults leaves the choice to the tool's default, 50 for definitions and 100 for
    // references.
    const std::uint64_t limit = clamp_count(*max_results, tool.default_limit, kMaxNavigationResults);

    auto target = read_target(run, arguments, tool.name, path->get<std::string>());
    if (!target) return tool_failure(std::move(target).error());
    const std::string display =
        workspace::tool_display_path(run.policy.root(), target->resolved.path, target->resolved.external);

    lsp::LspRequest request = navigation_request(run, *target);
    request.line = *line;
    request.column = *column;
    lsp::SymbolSearchOptions search;
    search.may_read = search_read_check(run);
    // Only the definition lookup takes the search options, and with them the read check.
    auto answer =
        tool.definitions ? lsp::lsp_goto_definition(request, search) : lsp::lsp_find_references(request);
    // An error and an empty answer are treated alike: both go on to the text search below, and the
    // error itself is not reported.
    if (answer && !answer->empty()) {
        // Decided before the cut, which hides the difference: 120 answers with a limit of 100 give
        // truncated true and 100 locations.
        const bool truncated = answer->size() > limit;
        if (truncated) answer->resize(limit);
        json locations = json::array();
        for (const auto& location : *answer)
            locations.push_back(lsp::location_json(location));
        // Counted before the array is moved into the result, since the summary needs the number
        // afterwards.
        const size_t count = locations.size();
        json result = {{"path", display}, {"line", *line},          {"column", *column},
                       {"source", "lsp"}, {"truncated", truncated}, {"locations", std::move(locations)}};
        return ToolSuccess{std::move(result), "Workspace tool result: found " + std::to_string(count) +
                                                  " LSP " + std::string(tool.lsp_noun)};
    }

    // Works on the text read_target loaded, so the file is not read a second time. The fallback
    // result names the symbol and carries no truncated flag.
    const auto symbol = lsp::symbol_at_text_position(target->text, *line, *column);
    if (!symbol) return tool_failure(tool_text(tool.name, " could not identify a symbol at that position"));
    auto matches = text_symbol_search(run.policy.root(), target->resolved.path, *symbol, limit,
                                      tool.definitions, run.cancel);
    if (!matches) return tool_failure(std::move(matches).error());
    const size_t count = matches->size();
    json result = {{"path", display},           {"line", *line},
                   {"column", *column},         {"symbol", *symbol},
                   {"source", "text-fallback"}, {"locations", std::move(*matches)}};
    return ToolSuccess{std::move(result), "Workspace tool result: found " + std::to_string(count) + " " +
                                              std::string(tool.fallback_noun)};
}

// The extension the fallback searches: the text after the last "." of the
// final name, when the name has one after its first character and it is
// valid UTF-8.
std::optional<std::string> exact_extension(const fs::path& path) {
    const std::string name = path.filename().native();
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0 || !utf8::is_valid(std::string_view(name).substr(dot + 1)))
        return std::nullopt;
    return name.substr(dot + 1);
}

// Judges a trimmed line by its shape alone. A listed prefix is enough, so "struct Point;" passes.
// Otherwise "int add(int a) {" passes for its parenthesis, "add(1);" fails for the final semicolon
// and "if (ready)" for its start.
bool looks_like_text_definition(std::string_view t) {
    static constexpr std::array<std::string_view, 12> kPrefixes = {
        "fn ",   "pub fn ",   "struct ", "enum ", "class ", "interface ",
        "type ", "function ", "const ",  "let ",  "var ",   "#define "};
    for (const auto prefix : kPrefixes) {
        if (t.starts_with(prefix)) return true;
    }
    return t.find('(') != std::string_view::npos && !t.ends_with(';') && !t.starts_with("if ");
}

}  // namespace

Result<json> text_symbol_search(const fs::path& root, const fs::path& target, std::string_view symbol,
                                std::uint64_t limit, bool definitions, const CancellationToken* cancel) {
    json matches = json::array();
    // The scan below advances by the symbol's length, so an empty symbol would keep it at the same
    // place.
    if (symbol.empty()) return matches;
    // Without an extension on the target the filter is off and files of each extension are
    // searched.
    const auto extension = exact_extension(target);
    workspace::ReadBuffer buffer;
    bool cancelled = false;
    // The callback returns true to stop the walk and false to go on to the next entry.
    workspace::walk_tree(root.native(), [&](const workspace::WalkEntry& entry) {
        if (entry.kind != workspace::WalkKind::regular) return false;
        if (cancel != nullptr && cancel->is_cancelled()) {
            // The flag tells this stop apart from the one at the limit, as both return true.
            cancelled = true;
            return true;
        }
        const fs::path path(entry.path);
        if (extension && exact_extension(path) != extension) return false;
        if (!check_ignored_workspace_path(root, path)) return false;
        // Most files do not hold the symbol at all: the reader passes them
        // over on their raw bytes, before any decoding or line splitting.
        auto file = workspace::read_tool_text_view(path, "", buffer, symbol);
        // An unreadable file is passed over without an error. The text is searched again because
        // the reader's own test looked at raw bytes, not at the decoded text.
        if (!file || file->text.find(symbol) == std::string_view::npos) return false;
        std::string display;
        const auto lines = split_lines(file->text);
        for (size_t index = 0; index < lines.size(); ++index) {
            const std::string_view line = lines[index];
            const std::string_view trimmed = trim_white_space(line);
            if (definitions &&
                !(lsp::find_symbol_word(trimmed, symbol, true) && looks_like_text_definition(trimmed)))
                continue;
            size_t from = 0;
            while (true) {
                const size_t at = line.find(symbol, from);
                if (at == std::string_view::npos) break;
                // Moves on before the boundary test, so a rejected hit cannot be found again. For
                // "foo" in "foobar foo" the hit at 0 is rejected, the search resumes at 3 and the
                // hit at 7 gives column 8.
                from = at + symbol.size();
                if (!lsp::is_text_symbol_boundary(line, at, symbol.size())) continue;
                // Built at the first hit and reused for the rest of the file.
                if (display.empty()) display = workspace::workspace_display_path(root, path);
                // The column counts characters in the untrimmed line, while the preview shows the
                // trimmed one, so an indented hit lies further left in the preview.
                matches.push_back({{"path", display},
                                   {"line", index + 1},
                                   {"column", lsp::character_count(line.substr(0, at)) + 1},
                                   {"preview", workspace::truncate_chars(trimmed, kPreviewChars).text}});
                if (matches.size() >= limit) return true;
                // Leaves the scan of this line only; the next line is still examined.
                if (definitions) break;
            }
        }
        return false;
    });
    // Matches collected before the cancellation are dropped.
    if (cancelled) return cancelled_error();
    return matches;
}

WorkspaceToolOutcome go_to_definition_tool(const ToolRun& run, const json& arguments) {
    return navigation_tool(run, arguments, kGoToDefinition);
}

WorkspaceToolOutcome find_references_tool(const ToolRun& run, const json& arguments) {
    return navigation_tool(run, arguments, kFindReferences);
}

WorkspaceToolOutcome get_diagnostics_tool(const ToolRun& run, const json& arguments) {
    if (!arguments.is_object()) return tool_failure(argument_error(std::string(kArgumentsMustBeObject)));
    const json* path = present_member(arguments, "path");
    if (path == nullptr) return tool_failure(argument_error("get_diagnostics requires a path"));
    if (!path->is_string()) return tool_failure(argument_error(string_argument_error("path")));
    auto target = read_target(run, arguments, "get_diagnostics", path->get<std::string>());
    if (!target) return tool_failure(std::move(target).error());
    const std::string display =
        workspace::tool_display_path(run.policy.root(), target->resolved.path, target->resolved.external);

    lsp::ClangdOptions options;
    options.cancel = run.cancel;
    auto diagnostics = lsp::run_clangd_check(navigation_request(run, *target), options);
    if (!diagnostics) {
        // Only a cancellation fails the tool. Other errors become a successful result with
        // available false and the reason as message, so that an empty list is not mistaken for a
        // file without problems.
        if (diagnostics.error().kind == ErrorKind::cancelled)
            return tool_failure(std::move(diagnostics).error());
        json result = {{"path", display},
                       {"languageId", target->language_id},
                       {"available", false},
                       {"diagnostics", json::array()},
                       {"message", diagnostics.message()}};
        return ToolSuccess{std::move(result), "Workspace tool result: diagnostics provider is unavailable"};
    }
    json list = json::array();
    for (const auto& diagnostic : *diagnostics)
        list.push_back(lsp::diagnostic_json(diagnostic));
    const size_t count = list.size();
    json result = {{"path", display},
                   {"languageId", target->language_id},
                   {"available", true},
                   {"diagnostics", std::move(list)}};
    return ToolSuccess{std::move(result),
                       "Workspace tool result: returned " + std::to_string(count) + " diagnostics"};
}

}  // namespace brackwen::tools
