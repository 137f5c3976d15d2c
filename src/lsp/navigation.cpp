/*
 * Answers the editor's navigation requests for C and C++ without starting clangd. The entry points
 * that return a Result first turn down other languages, then resolve the symbol; having no symbol
 * gives an empty success, not an error. References are scanned in the content sent with the
 * request, while definitions and declarations go to the symbol search. The combined command first
 * classifies the cursor's line to decide which of the two to look for.
 */
#include "lsp/navigation.h"

#include "base/text_lines.h"
#include "base/unicode.h"
#include "lsp/clangd.h"
#include "lsp/source_text.h"

namespace brackwen::lsp {

namespace {

// A caller's symbol counts when it is a non-empty run of ASCII letters,
// digits and "_" that does not begin with a digit.
bool is_plain_identifier(std::string_view text) {
    // The empty test has to come first, since front() of an empty view is undefined.
    if (text.empty() || (text.front() >= '0' && text.front() <= '9')) return false;
    for (const char c : text) {
        if (!is_identifier_byte(c)) return false;
    }
    return true;
}

Result<std::vector<LspLocation>> goto_locations(const LspRequest& request, SymbolSearchMode mode,
                                                const SymbolSearchOptions& options) {
    BRACKWEN_TRY_STATUS(check_lsp_language(request.language_id));
    const auto symbol = resolve_lsp_symbol(request);
    if (!symbol) return std::vector<LspLocation>{};
    return find_symbol_locations(request, *symbol, mode, options);
}

}  // namespace

std::optional<std::string> resolve_lsp_symbol(const LspRequest& request) {
    // A chosen symbol that is not a plain identifier, such as "a::b", is no error: the cursor
    // position decides instead. " foo " passes as foo once trimmed.
    if (request.symbol) {
        const std::string_view chosen = trim_white_space(*request.symbol);
        if (is_plain_identifier(chosen)) return std::string(chosen);
    }
    const auto lines = split_lines(request.content);
    // Lines count from 1. A missing line and 0 both mean the first, which also keeps number - 1
    // from wrapping around below.
    const std::uint64_t number = request.line.value_or(1) == 0 ? 1 : request.line.value_or(1);
    if (number > lines.size()) return std::nullopt;
    auto identifier = identifier_at_column(lines[number - 1], request.column, false);
    if (!identifier || (identifier->front() >= '0' && identifier->front() <= '9')) return std::nullopt;
    return identifier;
}

Result<std::vector<LspLocation>> lsp_find_references(const LspRequest& request) {
    BRACKWEN_TRY_STATUS(check_lsp_language(request.language_id));
    std::vector<LspLocation> out;
    const auto symbol = resolve_lsp_symbol(request);
    if (!symbol) return out;
    const auto lines = split_lines(request.content);
    for (size_t index = 0; index < lines.size(); ++index) {
        const std::string_view line = lines[index];
        size_t from = 0;
        // For the symbol id in "  id = grid;" the first hit at byte 2 is reported as column 3; the
        // hit at byte 9, inside grid, is left to the boundary test. Columns count characters, so
        // text before the hit that is not ASCII does not shift them by its bytes.
        while (true) {
            const size_t at = line.find(*symbol, from);
            if (at == std::string_view::npos) break;
            if (is_symbol_boundary(line, at, symbol->size())) {
                out.push_back({request.path, index + 1, character_count(line.substr(0, at)) + 1,
                               std::string(trim_white_space(line))});
            }
            // Moves on after rejected hits too. The loop ends only because a resolved symbol is
            // never empty.
            from = at + symbol->size();
        }
    }
    return out;
}

Result<std::vector<LspLocation>> lsp_goto_definition(const LspRequest& request,
                                                     const SymbolSearchOptions& options) {
    return goto_locations(request, SymbolSearchMode::definition, options);
}

Result<std::vector<LspLocation>> lsp_goto_declaration(const LspRequest& request,
                                                      const SymbolSearchOptions& options) {
    return goto_locations(request, SymbolSearchMode::declaration, options);
}

Result<LspNavigationResult> lsp_goto_definition_or_declaration(const LspRequest& request,
                                                               const SymbolSearchOptions& options) {
    using Kind = LspTargetKind;
    BRACKWEN_TRY_STATUS(check_lsp_language(request.language_id));
    const auto symbol = resolve_lsp_symbol(request);
    if (!symbol) return LspNavigationResult{};
    const auto search = [&](SymbolSearchMode mode) {
        return find_symbol_locations(request, *symbol, mode, options);
    };

    // Unlike in resolve_lsp_symbol, a missing line does not stand for the first one here: with no
    // known cursor line the general search below decides.
    if (request.line) {
        const auto lines = split_lines(request.content);
        const std::uint64_t number = *request.line == 0 ? 1 : *request.line;
        // The range test guards the index. The symbol may have been chosen by the caller and not
        // occur on this line, and then the line says nothing about it.
        if (number <= lines.size() && contains_symbol_word(lines[number - 1], *symbol)) {
            const std::string_view line = lines[number - 1];
            const size_t index = number - 1;
            // Tested before the definition check; a #define gets an empty answer without any
            // search.
            if (is_define_of_symbol(line, *symbol)) return LspNavigationResult{Kind::declaration, {}};
            if (is_definition_line(lines, index, *symbol)) {
                // NAME(args) at the start of the line reads like a macro
                // definition: its #define is the counterpart.
                const std::string_view start = trim_leading_white_space(line);
                if (start.starts_with(*symbol) &&
                    trim_leading_white_space(start.substr(symbol->size())).starts_with('(')) {
                    // LIST_HEAD(items) at the line start takes this path, "int add(int a)" does
                    // not. With no macro found, the line is treated as an ordinary definition.
                    auto macros = search(SymbolSearchMode::macro_definition);
                    if (!macros.empty()) return LspNavigationResult{Kind::definition, std::move(macros)};
                }
                // Returned even when empty, so a definition without a declaration does not fall
                // through to the general search.
                return LspNavigationResult{Kind::declaration, search(SymbolSearchMode::declaration)};
            }
            if (is_declaration_line(lines, index, *symbol))
                return LspNavigationResult{Kind::definition, search(SymbolSearchMode::definition)};
        }
    }
    // Declarations are searched only when no definition turns up.
    auto definitions = search(SymbolSearchMode::definition);
    if (!definitions.empty()) return LspNavigationResult{Kind::definition, std::move(definitions)};
    auto declarations = search(SymbolSearchMode::declaration);
    if (!declarations.empty()) return LspNavigationResult{Kind::declaration, std::move(declarations)};
    return LspNavigationResult{Kind::definition, {}};
}

}  // namespace brackwen::lsp
