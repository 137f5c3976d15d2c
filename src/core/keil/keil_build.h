#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/cancel.h"
#include "base/result.h"
#include "core/build/build_support.h"
#include "core/keil/keil_installation.h"

// Building one Target of a Keil project with UV4.exe's command-line build.
namespace brackwen::core::keil {

struct KeilBuildRequest {
    std::string workspace_path;
    std::optional<std::string> project_file;
    std::string target;
    std::optional<std::string> keil_directory;
};

// Reads a request from an object (workspacePath, projectFile, target,
// keilDirectory; other keys ignored) or from an array of the four values in
// that order. The error is the reader's description of the mismatch.
Result<KeilBuildRequest> read_keil_build_request(const nlohmann::json& value);

// A build that runs longer is stopped.
inline constexpr std::chrono::seconds kKeilBuildTimeout{30 * 60};

struct KeilBuildOptions {
    EnvironmentReader env;  // UV4_PATH, KEIL_ROOT, Wine, PATH, TMPDIR
    std::chrono::seconds timeout = kKeilBuildTimeout;
};

// Keil's rule: the exit status read as an unsigned 32-bit number succeeds
// below 2, so 1 (warnings) succeeds and 0xC0000005 fails.
bool keil_exit_succeeded(std::int32_t exit_code);

// The "Z:" form Wine gives a Unix path: "Z:" and the path with "\"
// separators.
std::string wine_path(std::string_view unix_path);

// Inspects the project, detects the installation, runs UV4 in a temporary
// folder that is removed on every way out, and reports the run. A
// cancellation or the time-out stops the whole process session and fails
// (kind cancelled) instead of reporting a result.
Result<build::ProcessRunResult> run_keil_build(const KeilBuildRequest& request, bool rebuild,
                                               const CancellationToken* cancel, const KeilBuildOptions& options);

// The same with this process's environment and the standard time-out.
Result<build::ProcessRunResult> run_keil_build(const KeilBuildRequest& request, bool rebuild,
                                               const CancellationToken* cancel);

}  // namespace brackwen::core::keil
