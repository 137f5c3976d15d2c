#pragma once

// The language services of the workspace: C and C++ code navigation and
// diagnostics. The external `clangd` program is used for the diagnostics and
// the check that it is installed; this unit finds it.

#include <optional>
#include <string>
#include <string_view>

namespace brackwen::lsp {

// The name of the external program.
inline constexpr std::string_view kClangdProgram = "clangd";

// The clangd this process would start: looked up along PATH like every
// program the system starts (never in the working folder); nothing when it
// is not installed.
std::optional<std::string> find_clangd();

}  // namespace brackwen::lsp
