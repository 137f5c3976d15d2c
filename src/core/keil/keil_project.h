#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

// Keil uVision projects (.uvprojx) of a workspace: the project search, the
// choice of one project and the Targets it declares.
namespace brackwen::core::keil {

enum class KeilTargetKind : std::uint8_t { executable, library, unknown };

struct KeilTarget {
    std::string name;
    std::optional<std::string> device;
    std::optional<std::string> output_directory;
    std::optional<std::string> output_name;
    KeilTargetKind kind = KeilTargetKind::unknown;
    std::optional<std::string> compiler;
};

struct KeilProjectInspection {
    std::filesystem::path project_path;  // canonical; never sent to the interface
    std::string project_file;
    std::vector<std::string> available_projects;
    std::vector<KeilTarget> targets;
};

// Limits of the inspection.
inline constexpr std::uintmax_t kKeilProjectSizeLimit = 16777216;
inline constexpr std::size_t kKeilTargetLimit = 256;
inline constexpr std::size_t kKeilProjectSearchDepth = 8;
// Deepest element nesting of a project file. The reader streams, so depth
// costs no stack, but every open element is remembered until it closes: a
// 16 MiB file of "<a>" would hold five million of them. uVision writes about
// ten levels.
inline constexpr std::size_t kKeilXmlDepthLimit = 256;

// Finds the workspace's projects, chooses `project_file` (workspace-relative,
// "/" or "\" separators; the first listed project when absent or blank) and
// reads its Targets. The workspace path is used exactly as passed.
Result<KeilProjectInspection> inspect_keil_project(const std::string& workspace_path,
                                                   const std::optional<std::string>& project_file);

// The project files below `workspace` (canonical), in list order: fewer
// components first, then component by component, byte for byte.
std::vector<std::filesystem::path> find_keil_projects(const std::filesystem::path& workspace);

// Reads the Targets of a project document.
Result<std::vector<KeilTarget>> read_keil_targets(std::string_view document);

// The keil_inspect reply: projectFile, availableProjects, targets (absent
// fields as null); the canonical project path is left out.
std::string to_json_text(const KeilProjectInspection& inspection);

}  // namespace brackwen::core::keil
