#pragma once

// The editor's C and C++ navigation: the symbol at the cursor, its
// references in the open document, and its definitions and declarations
// through the symbol search.

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "lsp/lsp_records.h"
#include "lsp/symbol_search.h"

namespace brackwen::lsp {

// The symbol the caller chose when it is a plain identifier, else the
// identifier at the cursor; nothing for a number or a blank.
std::optional<std::string> resolve_lsp_symbol(const LspRequest& request);

Result<std::vector<LspLocation>> lsp_find_references(const LspRequest& request);
Result<std::vector<LspLocation>> lsp_goto_definition(const LspRequest& request,
                                                     const SymbolSearchOptions& options = {});
Result<std::vector<LspLocation>> lsp_goto_declaration(const LspRequest& request,
                                                      const SymbolSearchOptions& options = {});
// Declarations when the cursor stands on a definition, definitions otherwise.
Result<LspNavigationResult> lsp_goto_definition_or_declaration(const LspRequest& request,
                                                               const SymbolSearchOptions& options = {});

}  // namespace brackwen::lsp
