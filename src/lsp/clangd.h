#pragma once

// The language services of the workspace: C and C++ code navigation and
// diagnostics. The external `clangd` program is used only for the
// diagnostics of one file and the check that it is installed; each use
// starts it afresh and waits for it, bounded by a time-out and the caller's
// stop signal.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "lsp/lsp_records.h"
#include "platform/stop_signal.h"

namespace brackwen::lsp {

// The name of the external program.
inline constexpr std::string_view kClangdProgram = "clangd";
// How long one diagnostics check and one version probe may run.
inline constexpr std::chrono::seconds kClangdCheckTimeout{60};
inline constexpr std::chrono::seconds kClangdProbeTimeout{10};
// Bytes kept of each output stream of a run; the rest is read and dropped.
inline constexpr std::size_t kClangdOutputCap = 4 * 1024 * 1024;

inline constexpr std::string_view kClangdMissingMessage = "clangd is not installed or not on PATH";

// How clangd is found and how long it may run.
struct ClangdOptions {
    // The search path clangd is looked up along; this process's PATH when
    // not given.
    std::optional<std::string> search_path;
    std::chrono::seconds check_timeout = kClangdCheckTimeout;
    std::chrono::seconds probe_timeout = kClangdProbeTimeout;
    // Stops a running clangd (the whole session) and fails the call with
    // "AI generation cancelled".
    const platform::StopSignal* cancel = nullptr;
};

// The clangd this process would start: looked up along the search path like
// every program the system starts (never in the working folder); nothing
// when it is not installed.
std::optional<std::string> find_clangd();
std::optional<std::string> find_clangd(const ClangdOptions& options);

// Whether `clangd --version` starts and exits with 0.
bool probe_clangd(const ClangdOptions& options = {});

// "c" and "cpp" only; else "No LSP server configured for " + the id.
Status check_lsp_language(std::string_view language_id);

// Whether a checker exists for the language id; never fails, and starts
// nothing for ids other than "c" and "cpp".
LspStatus lsp_status(std::string_view language_id, const ClangdOptions& options = {});

// The errors clangd reports for the file on disk at the request's path.
Result<std::vector<LspDiagnostic>> run_clangd_check(const LspRequest& request,
                                                    const ClangdOptions& options = {});

// One line of clangd's output as a diagnostic: the "E[time] [name] Line N:
// message" form of its check mode, or "path:line:column: severity: message".
std::optional<LspDiagnostic> parse_clang_diagnostic_line(std::string_view request_path,
                                                         std::string_view line);

// Every diagnostic line of an output text, in order.
std::vector<LspDiagnostic> collect_clang_diagnostics(std::string_view request_path, std::string_view text);

}  // namespace brackwen::lsp
