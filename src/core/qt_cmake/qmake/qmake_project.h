#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/qt_cmake/qmake/qmake_parser.h"

// The qmake project model: the workspace's projects, the chosen one loaded
// with its subprojects, one target per application or library project, and
// the Qt installation guessed from a shadow-build folder beside the workspace.
namespace brackwen::core::qt_cmake::qmake {

enum class QmakeTargetKind : std::uint8_t { application, library };

struct QmakeTarget {
    std::string name;
    std::filesystem::path project_file;
    QmakeTargetKind kind = QmakeTargetKind::application;
    bool console = false;
    bool requires_private_build = false;
    std::vector<std::string> qt_modules;
    std::vector<std::string> sources;
    std::vector<std::string> include_directories;
    std::vector<std::string> defines;
    std::vector<std::string> libraries;
    std::vector<std::string> private_libraries;
    std::vector<std::string> library_directories;
    std::optional<std::string> icon;
};

// Warnings kept once each, in byte order.
using QmakeWarningSet = std::set<std::string>;

struct QtDetection {
    std::optional<std::string> qt_prefix;
    std::string generator;
    std::string architecture;
};

struct QmakeProjectInspection {
    std::filesystem::path project_file;
    std::vector<std::filesystem::path> available_projects;
    std::filesystem::path source_directory;
    std::vector<QmakeTarget> targets;
    std::vector<std::string> warnings;
    std::string default_generator;
    std::string default_architecture;
    std::optional<std::string> detected_qt_prefix;
};

// What one inspection has loaded so far.
struct QmakeLoadState {
    std::set<std::filesystem::path> visited;
    std::vector<QmakeTarget> targets;
    QmakeWarningSet warnings;
    std::size_t depth = 0;  // subdirs projects being loaded, the root included
};

// Subdirs projects in one chain: loading recurses once per level, so a chain
// of thousands of projects would exhaust the stack. A deeper project is
// ignored with a warning, as a deeper include is.
inline constexpr std::size_t kQmakeSubdirsDepthLimit = 64;

inline constexpr std::size_t kQmakeProjectSearchDepth = 8;
// The generator every conversion configures with on Linux.
inline constexpr std::string_view kQtCmakeGenerator = "Ninja Multi-Config";

Result<QmakeProjectInspection> inspect_qmake_project(const std::string& workspace_path,
                                                     const std::optional<std::string>& project_file);

// The subdirs projects below the canonical root, fewer components first,
// then component by component, byte for byte.
std::vector<std::filesystem::path> find_qmake_projects(const std::filesystem::path& root);

Status load_qmake_project(const std::filesystem::path& project, const std::filesystem::path& source_directory,
                          bool private_build, QmakeLoadState& state);

std::optional<std::filesystem::path> resolve_subdirs_entry(const std::filesystem::path& project_file,
                                                           const QmakeVariables& variables, const std::string& entry);

QtDetection detect_qt_prefix(const std::filesystem::path& root);

QmakeTarget build_qmake_target(const std::filesystem::path& project_file,
                               const std::filesystem::path& source_directory, const QmakeParseContext& context,
                               bool is_library, bool private_build, QmakeWarningSet& warnings);

struct TranslatedLibs {
    std::vector<std::string> libraries;
    std::vector<std::string> directories;
};
TranslatedLibs translate_qmake_libs(const std::vector<QmakeValue>& values,
                                    const std::filesystem::path& source_directory, QmakeWarningSet& warnings);

std::optional<std::string> resolve_qmake_path(const QmakeValue& value, std::string_view label,
                                              const std::filesystem::path& source_directory,
                                              QmakeWarningSet& warnings);

// `target` relative to `base` with "/" separators; ".." forms outside it,
// "." for `base` itself.
std::string relative_slash_path(const std::filesystem::path& base, const std::filesystem::path& target);

// The non-blank texts of the values, sorted by bytes, each once.
std::vector<std::string> sorted_value_texts(const std::vector<QmakeValue>& values);

}  // namespace brackwen::core::qt_cmake::qmake
