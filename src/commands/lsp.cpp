#include "commands/bindings.h"
#include "lsp/clangd.h"
#include "lsp/navigation.h"

namespace brackwen::commands {

namespace {

using RequestArg = arg::Record<lsp::LspRequest, lsp::read_lsp_request>;

}  // namespace

// C and C++ code navigation of the editor. Every row runs inside the
// dispatcher's call: the searches are bounded and a diagnostics check by its
// time-out.
void bind_lsp_commands(CommandTable& table) {
    bind<arg::Text>(
        table, {"lsp_status"}, {"languageId"},
        [](std::string language_id) -> Result<lsp::LspStatus> { return lsp::lsp_status(language_id); });
    bind<RequestArg>(table, {"lsp_diagnostics"}, {"request"},
                     [](lsp::LspRequest request) { return lsp::run_clangd_check(request); });
    bind<RequestArg>(table, {"lsp_goto_definition"}, {"request"},
                     [](lsp::LspRequest request) { return lsp::lsp_goto_definition(request); });
    bind<RequestArg>(table, {"lsp_goto_declaration"}, {"request"},
                     [](lsp::LspRequest request) { return lsp::lsp_goto_declaration(request); });
    bind<RequestArg>(table, {"lsp_find_references"}, {"request"},
                     [](lsp::LspRequest request) { return lsp::lsp_find_references(request); });
    bind<RequestArg>(table, {"lsp_goto_definition_or_declaration"}, {"request"}, [](lsp::LspRequest request) {
        return lsp::lsp_goto_definition_or_declaration(request);
    });
}

}  // namespace brackwen::commands
