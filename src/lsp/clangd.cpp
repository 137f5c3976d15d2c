#include "lsp/clangd.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>
#include <variant>

#include "base/cancel.h"
#include "base/encoding/utf8.h"
#include "base/os_error.h"
#include "base/unicode.h"
#include "platform/captured_run.h"

namespace brackwen::lsp {

namespace {

using platform::CapturedRun;
using platform::CaptureFailure;

std::variant<CapturedRun, CaptureFailure> run_clangd(const std::string& program,
                                                     const std::vector<std::string>& args,
                                                     std::chrono::seconds timeout,
                                                     const ClangdOptions& options) {
    // No working folder of its own: the run starts where this process is.
    std::error_code ec;
    std::filesystem::path here = std::filesystem::current_path(ec);
    if (ec) here = "/";
    platform::CaptureLimits limits;
    limits.keep = kClangdOutputCap;
    return platform::run_captured(program, args, here, platform::child_environment({}), timeout,
                                  options.cancel, limits);
}

// An unsigned decimal of 64 bits: an optional "+" and ASCII digits only.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// clangd's check mode: "E[hh:mm:ss.mmm] [diag_name] Line N: message".
std::optional<LspDiagnostic> parse_check_mode_line(std::string_view request_path, std::string_view line) {
    if (!line.starts_with("E[")) return std::nullopt;
    const size_t stamp_end = line.find(']', 2);
    if (stamp_end == std::string_view::npos) return std::nullopt;
    std::string_view rest = line.substr(stamp_end + 1);
    if (!rest.starts_with(" [")) return std::nullopt;
    const size_t name_end = rest.find(']', 2);
    if (name_end == std::string_view::npos) return std::nullopt;
    rest = rest.substr(name_end + 1);
    if (!rest.starts_with(" Line ")) return std::nullopt;
    rest.remove_prefix(6);
    size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
        ++digits;
    if (digits == 0 || rest.substr(digits, 2) != ": ") return std::nullopt;
    const auto number = parse_unsigned(rest.substr(0, digits));
    if (!number) return std::nullopt;
    return LspDiagnostic{std::string(request_path), *number, 1, "error",
                         std::string(trim_white_space(rest.substr(digits + 2)))};
}

// "path:line:column: severity: message", the path possibly holding colons.
std::optional<LspDiagnostic> parse_located_line(std::string_view request_path, std::string_view line) {
    std::string_view severity;
    for (const std::string_view candidate : {"error", "warning", "note"}) {
        if (line.find(" " + std::string(candidate) + ": ") != std::string_view::npos) {
            severity = candidate;
            break;
        }
    }
    if (severity.empty()) return std::nullopt;
    const std::string marker = " " + std::string(severity) + ": ";
    const size_t at = line.find(marker);
    std::string_view head = line.substr(0, at);
    const std::string_view message = trim_white_space(line.substr(at + marker.size()));
    while (head.ends_with(':'))
        head.remove_suffix(1);
    const size_t column_colon = head.rfind(':');
    if (column_colon == std::string_view::npos) return std::nullopt;
    const size_t line_colon = column_colon == 0 ? std::string_view::npos : head.rfind(':', column_colon - 1);
    if (line_colon == std::string_view::npos) return std::nullopt;
    const auto column = parse_unsigned(head.substr(column_colon + 1));
    const auto number = parse_unsigned(head.substr(line_colon + 1, column_colon - line_colon - 1));
    if (!column || !number) return std::nullopt;
    const std::string_view path = head.substr(0, line_colon);
    return LspDiagnostic{std::string(path.empty() ? request_path : path), *number, *column,
                         std::string(severity), std::string(message)};
}


// The file a program path names, as far as telling a replaced or rewritten
// program apart goes: a new file, a new size or a new change time.
using ProgramIdentity = std::tuple<dev_t, ino_t, off_t, time_t, long, time_t, long>;

std::optional<ProgramIdentity> program_identity(const std::string& program) {
    struct stat info {};
    if (::stat(program.c_str(), &info) != 0) return std::nullopt;
    return ProgramIdentity{info.st_dev,         info.st_ino,         info.st_size,        info.st_mtim.tv_sec,
                           info.st_mtim.tv_nsec, info.st_ctim.tv_sec, info.st_ctim.tv_nsec};
}

// The clangd programs whose version run passed, by resolved path, with the
// file they were then. Only passes are kept: a program that failed is asked
// again next time, and one replaced since its pass is asked afresh.
class ProbeCache {
  public:
    bool passed(const std::string& program, const ProgramIdentity& identity) {
        const std::lock_guard lock(mutex_);
        const auto found = passed_.find(program);
        return found != passed_.end() && found->second == identity;
    }
    void remember(const std::string& program, const ProgramIdentity& identity) {
        const std::lock_guard lock(mutex_);
        passed_.insert_or_assign(program, identity);
    }

  private:
    std::mutex mutex_;
    std::map<std::string, ProgramIdentity> passed_;
};

ProbeCache& probe_cache() {
    static ProbeCache cache;
    return cache;
}

// `clangd --version` started and ended with exit code 0.
bool run_version_probe(const std::string& program, const ClangdOptions& options) {
    const auto outcome = run_clangd(program, {"--version"}, options.probe_timeout, options);
    const auto* run = std::get_if<CapturedRun>(&outcome);
    return run != nullptr && !run->stopped && run->exit_code == 0;
}

// The diagnostics run itself. One line of per-token feature tests instead of
// every line: the same diagnostics for a fraction of the time and memory on
// large files.
std::variant<CapturedRun, CaptureFailure> run_check(const std::string& program, const LspRequest& request,
                                                    const ClangdOptions& options) {
    return run_clangd(program, {"--check=" + request.path, "--check-lines=1"}, options.check_timeout, options);
}

// The version probe and the check of a clangd not yet known to pass, run
// side by side so that the check does not wait for a second program start.
// A failing probe stops the check, whose outcome is then dropped: the call
// answers as if the check had never started. Nothing when the probe failed.
std::optional<std::variant<CapturedRun, CaptureFailure>> probe_while_checking(const std::string& program,
                                                                             const LspRequest& request,
                                                                             const ClangdOptions& options) {
    // The check watches a stop of its own, set by a failed probe or by the
    // caller's stop.
    const CancellationToken check_stop;
    platform::StopSignal::WakeRegistration forward;
    if (options.cancel != nullptr) forward = options.cancel->on_stop([check_stop] { check_stop.cancel(); });
    ClangdOptions check_options = options;
    check_options.cancel = &check_stop;

    bool passed = false;
    const auto probe = [&]() noexcept {
        try {
            passed = run_version_probe(program, options);
        } catch (...) {
            passed = false;
        }
        if (!passed) check_stop.cancel();
    };
    std::optional<std::jthread> prober;
    try {
        prober.emplace(probe);
    } catch (const std::system_error&) {
        // No thread to spare: probe first, as a plain sequence.
        probe();
        if (!passed) return std::nullopt;
    }
    auto outcome = run_check(program, request, check_options);
    prober.reset();
    if (!passed) return std::nullopt;
    return outcome;
}
}  // namespace

std::optional<std::string> find_clangd() {
    return platform::resolve_program_path(kClangdProgram);
}

std::optional<std::string> find_clangd(const ClangdOptions& options) {
    if (!options.search_path) return find_clangd();
    return platform::resolve_program_path(kClangdProgram, *options.search_path);
}

bool probe_clangd(const ClangdOptions& options) {
    const auto program = find_clangd(options);
    if (!program) return false;
    const auto identity = program_identity(*program);
    if (identity && probe_cache().passed(*program, *identity)) return true;
    if (!run_version_probe(*program, options)) return false;
    if (identity) probe_cache().remember(*program, *identity);
    return true;
}

Status check_lsp_language(std::string_view language_id) {
    if (language_id == "c" || language_id == "cpp") return {};
    return make_error("No LSP server configured for " + std::string(language_id));
}

LspStatus lsp_status(std::string_view language_id, const ClangdOptions& options) {
    if (!check_lsp_language(language_id))
        return {std::string(language_id), std::nullopt, false,
                "No LSP server configured for " + std::string(language_id)};
    const std::string server(kClangdProgram);
    if (probe_clangd(options)) return {std::string(language_id), server, true, server + " is available"};
    return {std::string(language_id), server, false, std::string(kClangdMissingMessage)};
}

Result<std::vector<LspDiagnostic>> run_clangd_check(const LspRequest& request, const ClangdOptions& options) {
    BRACKWEN_TRY_STATUS(check_lsp_language(request.language_id));
    const auto stopped = [&] { return options.cancel != nullptr && options.cancel->stop_requested(); };
    if (stopped()) return cancelled_error();
    const auto missing = [&]() -> Error {
        if (stopped()) return cancelled_error();
        return make_error(std::string(kClangdMissingMessage));
    };
    const auto program = find_clangd(options);
    if (!program) return missing();
    // A clangd whose version run already passed is checked at once; any other
    // is probed alongside the check, and remembered once its probe passed.
    const auto identity = program_identity(*program);
    std::optional<std::variant<CapturedRun, CaptureFailure>> checked;
    if (identity && probe_cache().passed(*program, *identity)) {
        checked = run_check(*program, request, options);
    } else {
        checked = probe_while_checking(*program, request, options);
        if (!checked) return missing();
        if (identity) probe_cache().remember(*program, *identity);
    }
    const auto& outcome = *checked;
    if (const auto* failure = std::get_if<CaptureFailure>(&outcome))
        return make_error("Unable to run clangd diagnostics: " + os_error_text(failure->error_number));
    const auto& run = std::get<CapturedRun>(outcome);
    if (run.cancelled) return cancelled_error();
    if (run.timed_out)
        return make_error("clangd diagnostics timed out after " +
                          std::to_string(options.check_timeout.count()) + " seconds");
    const std::string text = utf8::decode_lossy(run.out) + "\n" + utf8::decode_lossy(run.err);
    return collect_clang_diagnostics(request.path, text);
}

std::optional<LspDiagnostic> parse_clang_diagnostic_line(std::string_view request_path,
                                                         std::string_view line) {
    if (auto diagnostic = parse_check_mode_line(request_path, line)) return diagnostic;
    return parse_located_line(request_path, line);
}

std::vector<LspDiagnostic> collect_clang_diagnostics(std::string_view request_path, std::string_view text) {
    std::vector<LspDiagnostic> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        if (auto diagnostic = parse_clang_diagnostic_line(request_path, text.substr(start, end - start)))
            out.push_back(std::move(*diagnostic));
        start = end + 1;
    }
    return out;
}

}  // namespace brackwen::lsp
