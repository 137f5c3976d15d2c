#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/build/build_support.h"

// Configure, build, clean and run of a converted qmake project with the real
// cmake. Every call inspects the workspace afresh and checks its request
// against that inspection.
namespace brackwen::core::qt_cmake {

struct QtCmakeConfigureRequest {
    std::string workspace_path;
    std::optional<std::string> project_file;
    std::string build_directory;
    std::optional<std::string> qt_prefix;
    std::string generator;
    std::string architecture;
    bool private_build = false;
};

struct QtCmakeTargetRequest {
    std::string workspace_path;
    std::optional<std::string> project_file;
    std::string build_directory;
    std::string profile;
    std::string target;
    std::optional<std::string> qt_prefix;
};

// Requests from an object (other keys ignored) or from an array of exactly
// one value per key in declared order, null for an absent optional value.
Result<QtCmakeConfigureRequest> read_qt_cmake_configure_request(const nlohmann::json& value);
Result<QtCmakeTargetRequest> read_qt_cmake_target_request(const nlohmann::json& value);

struct ResolvedQtCmakeTarget {
    std::filesystem::path workspace_root;
    std::filesystem::path source_directory;
    std::filesystem::path build_directory;
    std::string configuration;
    bool runnable = false;
};

Result<std::filesystem::path> resolve_workspace_relative_path(const std::string& workspace_path,
                                                              const std::string& relative);
Result<std::filesystem::path> resolve_qt_prefix(const std::filesystem::path& root, const std::string& prefix);
Result<std::string> map_build_profile(const std::string& profile);
Result<ResolvedQtCmakeTarget> resolve_qmake_target(const QtCmakeTargetRequest& request);

// Runs cmake found on PATH, waits for it with no time limit, and keeps at
// most 16 MiB of each output stream.
Result<build::ProcessRunResult> run_cmake(const std::vector<std::string>& args,
                                          const std::filesystem::path& working_directory);

Result<build::ProcessRunResult> run_cmake_configure(const QtCmakeConfigureRequest& request);
Result<build::ProcessRunResult> run_cmake_build(const QtCmakeTargetRequest& request, bool clean);
// Starts the built program detached and replies at once.
Result<build::ProcessRunResult> run_qt_application(const QtCmakeTargetRequest& request);

}  // namespace brackwen::core::qt_cmake
