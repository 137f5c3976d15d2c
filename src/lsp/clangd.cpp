#include "lsp/clangd.h"

#include "platform/captured_run.h"

namespace brackwen::lsp {

std::optional<std::string> find_clangd() {
    return platform::resolve_program_path(kClangdProgram);
}

}  // namespace brackwen::lsp
