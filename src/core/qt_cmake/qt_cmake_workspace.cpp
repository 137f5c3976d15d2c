/*
 * Inspects a qmake workspace and turns its project into generated CMake files. Inspection and
 * conversion both resolve the workspace folder to a canonical root first and then have the project
 * read into a model. Inspection maps that model to display paths and flags; conversion also
 * generates file contents, checks the target paths and writes the files one by one. The same root
 * serves for displaying paths and for writing, so it must be resolved before either. Both JSON
 * replies take their inspection part from one shared builder.
 */
#include "core/qt_cmake/qt_cmake_workspace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "base/encoding/utf8.h"
#include "base/file_io.h"
#include "base/path_text.h"
#include "core/build/build_support.h"
#include "core/qt_cmake/cmake_generation.h"
#include "workspace/path_helpers.h"
#include "workspace/read_only_file.h"

namespace brackwen::core::qt_cmake {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

std::string display(const fs::path& root, const fs::path& path) {
    return workspace::workspace_display_path(root, path, workspace::OutsideRoot::whole_path);
}

std::string system_text(int error_number) {
    return std::strerror(error_number);
}

// Opens `name` below `dir_fd` as a directory without following a link,
// creating it first when it is missing.
Result<workspace::UniqueFd> open_or_create_directory(int dir_fd, const std::string& name) {
    // EEXIST passes because the folder is often there already. It is also the answer when the name
    // belongs to a file or a link, and then the open below fails.
    if (::mkdirat(dir_fd, name.c_str(), 0777) != 0 && errno != EEXIST)
        return make_error("Unable to create CMake output directory: " + system_text(errno));
    const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return make_error("Unable to write generated CMake file: " + system_text(errno));
    return workspace::UniqueFd(fd);
}

// Writes one generated file below the canonical root: every folder on the
// way is opened without following links, and the file goes through a
// temporary file renamed into place, so nothing outside the root is touched.
Status write_generated_file(const fs::path& root, const GeneratedFile& file) {
    // The paths are compared as text, without a look at the disk. An empty result means no
    // relative path could be formed, and a leading ".." means the file lies outside the root; both
    // are reported with the system text of EXDEV.
    const auto relative = file.path.lexically_relative(root);
    std::vector<std::string> parts;
    for (const auto& part : relative) parts.push_back(part.native());
    if (parts.empty() || parts.front() == "..")
        return make_error("Unable to write generated CMake file: " + system_text(EXDEV));

    const int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_fd < 0) return make_error("Unable to write generated CMake file: " + system_text(errno));
    workspace::UniqueFd dir(root_fd);
    // The loop stops one short of the end because the last part is the file name. For
    // "src/app/CMakeLists.txt" it opens "src", then "app" inside it, and leaves `dir` at the
    // folder that receives the file.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        auto next = open_or_create_directory(dir.get(), parts[i]);
        if (!next) return std::move(next).error();
        dir = std::move(*next);
    }
    const std::string& name = parts.back();
    struct stat st {};
    // A missing name passes, and so does a regular file, which the rename replaces. A link is
    // reported with the text of ELOOP, any other kind of entry with that of EISDIR.
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
        return make_error("Unable to write generated CMake file: " +
                          system_text(S_ISLNK(st.st_mode) ? ELOOP : EISDIR));

    // The temporary file sits in the target's own folder because a rename cannot cross file
    // systems. Its name is fixed, so a leftover from an interrupted run is truncated and reused.
    const std::string temporary = "." + name + ".brackwen-tmp";
    const int fd = ::openat(dir.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return make_error("Unable to write generated CMake file: " + system_text(errno));
    {
        // The inner block ends the life of `out` before the rename. write_all hands back 0 or an
        // error number, so errno is not consulted here.
        workspace::UniqueFd out(fd);
        const int failed = write_all(out.get(), file.contents);
        if (failed != 0) {
            ::unlinkat(dir.get(), temporary.c_str(), 0);
            return make_error("Unable to write generated CMake file: " + system_text(failed));
        }
    }
    if (::renameat(dir.get(), temporary.c_str(), dir.get(), name.c_str()) != 0) {
        // The unlink can change errno, so the rename's error is saved before cleaning up.
        const int error = errno;
        ::unlinkat(dir.get(), temporary.c_str(), 0);
        return make_error("Unable to write generated CMake file: " + system_text(error));
    }
    return ok_status();
}

// ordered_json keeps insertion order, so the order of these assignments is the order of the keys
// in the reply.
ordered_json inspection_value(const QtCmakeInspection& inspection) {
    ordered_json value;
    value["projectFile"] = inspection.project_file;
    value["availableProjects"] = inspection.available_projects;
    value["sourceDirectory"] = inspection.source_directory;
    value["cmakeFile"] = inspection.cmake_file;
    value["cmakeExists"] = inspection.cmake_exists;
    value["cmakeGenerated"] = inspection.cmake_generated;
    value["defaultBuildDirectory"] = kDefaultBuildDirectory;
    // The key stays in the reply with a null value when no Qt prefix was detected.
    value["detectedQtPrefix"] =
        inspection.detected_qt_prefix ? ordered_json(*inspection.detected_qt_prefix) : ordered_json(nullptr);
    value["defaultGenerator"] = inspection.default_generator;
    value["defaultArchitecture"] = inspection.default_architecture;
    value["targets"] = ordered_json::array();
    for (const auto& target : inspection.targets) {
        ordered_json entry;
        entry["name"] = target.name;
        entry["projectFile"] = target.project_file;
        entry["kind"] = target.library ? "library" : "application";
        entry["runnable"] = !target.library;
        entry["console"] = target.console;
        entry["requiresPrivateBuild"] = target.requires_private_build;
        value["targets"].push_back(std::move(entry));
    }
    value["warnings"] = inspection.warnings;
    return value;
}

std::string dump(const ordered_json& value) {
    // Writes compact JSON. Bytes that are not valid UTF-8, which a path may contain, become
    // replacement characters; the library's default would throw.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Result<fs::path> resolve_workspace_path(const std::string& workspace_path) {
    std::error_code error;
    // canonical resolves links and fails for a path that does not exist, so a missing folder gets
    // this message and not the one below.
    const fs::path root = fs::canonical(fs::path(workspace_path), error);
    if (error) return make_error("Unable to resolve workspace path: " + error.message());
    if (!fs::is_directory(root, error)) return make_error("Workspace path is not a directory");
    return root;
}

bool is_generated_cmake_file(const fs::path& path) {
    const auto bytes = qmake::read_bounded_file(path);
    // A file that cannot be read, is empty or is not UTF-8 counts as not generated, which makes
    // the conversion refuse to replace it.
    if (!bytes || bytes->empty() || !utf8::is_valid(*bytes)) return false;
    std::string_view first(*bytes);
    const auto end = first.find('\n');
    // With CRLF line ends the "\r" is removed before comparing. A file without any newline is
    // compared as a whole.
    if (end != std::string_view::npos) {
        first = first.substr(0, end);
        if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
    }
    return first == kGeneratedCmakeMark;
}

// Project data comes from the model, but the two CMake flags are read from the disk at the time of
// the call.
QtCmakeInspection build_qt_cmake_inspection(const fs::path& root, const qmake::QmakeProjectInspection& model) {
    QtCmakeInspection inspection;
    const fs::path cmake = model.source_directory / "CMakeLists.txt";
    inspection.project_file = display(root, model.project_file);
    for (const auto& project : model.available_projects) inspection.available_projects.push_back(display(root, project));
    inspection.source_directory = display(root, model.source_directory);
    inspection.cmake_file = display(root, cmake);
    std::error_code error;
    inspection.cmake_exists = fs::is_regular_file(cmake, error);
    inspection.cmake_generated = is_generated_cmake_file(cmake);
    inspection.detected_qt_prefix = model.detected_qt_prefix;
    inspection.default_generator = model.default_generator;
    inspection.default_architecture = model.default_architecture;
    for (const auto& target : model.targets)
        inspection.targets.push_back(QtCmakeTargetEntry{target.name, display(root, target.project_file),
                                                        target.kind == qmake::QmakeTargetKind::library,
                                                        target.console, target.requires_private_build});
    inspection.warnings = model.warnings;
    return inspection;
}

Result<QtCmakeInspection> inspect_qt_workspace(const std::string& workspace_path,
                                               const std::optional<std::string>& project_file) {
    auto root = resolve_workspace_path(workspace_path);
    if (!root) return std::move(root).error();
    auto model = qmake::inspect_qmake_project(root->native(), project_file);
    if (!model) return std::move(model).error();
    return build_qt_cmake_inspection(*root, *model);
}

std::string to_json_text(const QtCmakeInspection& inspection) {
    return dump(inspection_value(inspection));
}

Result<std::string> convert_qt_workspace(const std::string& workspace_path,
                                         const std::optional<std::string>& project_file, bool overwrite) {
    auto root = resolve_workspace_path(workspace_path);
    if (!root) return std::move(root).error();
    auto model = qmake::inspect_qmake_project(root->native(), build::trim_optional_text(project_file));
    if (!model) return std::move(model).error();
    auto files = write_cmake_conversion(*root, *model);
    if (!files) return std::move(files).error();

    for (const auto& file : *files) {
        std::error_code error;
        // symlink_status does not follow links, so a link whose target is missing still counts as
        // existing.
        const bool exists = fs::exists(fs::symlink_status(file.path, error));
        if (exists && !overwrite) return make_error("Generated file already exists: " + display(*root, file.path));
        // Overwriting has one more condition for CMakeLists.txt: it must carry the generated mark.
        // Other generated files are replaced on the flag alone.
        if (exists && file.path.filename() == "CMakeLists.txt" && !is_generated_cmake_file(file.path))
            return make_error("Existing CMakeLists.txt was not generated by Brackwen and will not be overwritten");
    }
    std::vector<std::string> written;
    for (const auto& file : *files) {
        // A failure ends the conversion here, and files written earlier in the loop stay on disk.
        BRACKWEN_TRY_STATUS(write_generated_file(*root, file));
        written.push_back(display(*root, file.path));
    }

    ordered_json reply;
    // Built after the writes, so cmakeExists and cmakeGenerated describe the new files, while the
    // project data is still that of the model read above.
    reply["inspection"] = inspection_value(build_qt_cmake_inspection(*root, *model));
    reply["writtenFiles"] = written;
    return dump(reply);
}

}  // namespace brackwen::core::qt_cmake
