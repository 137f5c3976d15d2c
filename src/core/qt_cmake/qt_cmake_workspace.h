#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/qt_cmake/qmake/qmake_project.h"

// The Qt build panel's inspection and conversion: the first step of every Qt
// command, the inspection reply, and the writing of the generated files.
namespace brackwen::core::qt_cmake {

struct QtCmakeTargetEntry {
    std::string name;
    std::string project_file;
    bool library = false;
    bool console = false;
    bool requires_private_build = false;
};

struct QtCmakeInspection {
    std::string project_file;
    std::vector<std::string> available_projects;
    std::string source_directory;
    std::string cmake_file;
    bool cmake_exists = false;
    bool cmake_generated = false;
    std::optional<std::string> detected_qt_prefix;
    std::string default_generator;
    std::string default_architecture;
    std::vector<QtCmakeTargetEntry> targets;
    std::vector<std::string> warnings;
};

inline constexpr std::string_view kDefaultBuildDirectory = "build/brackwen-cmake";

// The canonical workspace folder: "Unable to resolve workspace path: …" or
// "Workspace path is not a directory".
Result<std::filesystem::path> resolve_workspace_path(const std::string& workspace_path);

Result<QtCmakeInspection> inspect_qt_workspace(const std::string& workspace_path,
                                               const std::optional<std::string>& project_file);

QtCmakeInspection build_qt_cmake_inspection(const std::filesystem::path& root,
                                            const qmake::QmakeProjectInspection& model);

// True when the file's first line is the generated-file mark, byte for byte.
bool is_generated_cmake_file(const std::filesystem::path& path);

// The qt_cmake_inspect reply (keys in the panel's order).
std::string to_json_text(const QtCmakeInspection& inspection);

// qt_cmake_convert: generates the files, checks every one before writing
// any, writes them under the overwrite rule and replies with a fresh
// inspection and the written files.
Result<std::string> convert_qt_workspace(const std::string& workspace_path,
                                         const std::optional<std::string>& project_file, bool overwrite);

}  // namespace brackwen::core::qt_cmake
