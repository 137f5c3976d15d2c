/*
 * Turns JSON requests into cmake runs and application starts for a workspace whose CMake project
 * was generated from qmake. A request is read into typed fields, then its paths, profile and
 * target are resolved against a new inspection of the workspace, and only then is a process
 * started. Configure and build wait for cmake and hand back its captured output, while an
 * application is started detached. No state is kept between calls, so a build relies on an earlier
 * configure having filled the same build directory. An error means the run could not be prepared
 * or started; a cmake run that fails comes back as a normal result.
 */
#include "core/qt_cmake/qt_cmake_build.h"

#include <cstdlib>
#include <cstring>

#include "base/path_text.h"
#include "base/unicode.h"
#include "core/qt_cmake/qt_cmake_workspace.h"
#include "platform/captured_run.h"
#include "platform/detached_start.h"
#include "workspace/path_helpers.h"

namespace brackwen::core::qt_cmake {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The fields of a request as JSON values, by declared key: from an object,
// or from an array of exactly `keys.size()` values.
template <std::size_t N>
Result<std::array<std::optional<json>, N>> request_fields(const json& value, const std::array<std::string_view, N>& keys,
                                                          std::string_view struct_name) {
    // A slot stays empty when its key is absent. A key present with JSON null fills its slot, so
    // the two cases remain distinct for the text readers.
    std::array<std::optional<json>, N> fields;
    if (value.is_array()) {
        const std::string expected = std::string(struct_name) + " with " + std::to_string(N) + " elements";
        // With N = 7, an array of 6 reports "invalid length 6, expected struct
        // QtCmakeConfigureRequest with 7 elements", while one of 8 reports "expected fewer
        // elements in array".
        if (value.size() < N)
            return make_error("invalid length " + std::to_string(value.size()) + ", expected " + expected);
        if (value.size() > N)
            return make_error("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
        // Array values are matched by position alone, so reordering a key list changes what an
        // array request means.
        for (std::size_t i = 0; i < N; ++i) fields[i] = value[i];
        return fields;
    }
    if (!value.is_object())
        return make_error("invalid type: " + build::describe_json_value(value) + ", expected " +
                          std::string(struct_name));
    // Keys outside the list are ignored, and missing ones are left for the field readers to judge.
    for (std::size_t i = 0; i < N; ++i) {
        const auto it = value.find(std::string(keys[i]));
        if (it != value.end()) fields[i] = *it;
    }
    return fields;
}

// An absent key and a value of the wrong kind are separate errors: the first is reported here by
// key name, the second by the JSON text helper.
template <std::size_t N>
Result<std::string> required_text(const std::array<std::optional<json>, N>& fields,
                                  const std::array<std::string_view, N>& keys, std::size_t i) {
    if (!fields[i]) return make_error("missing field `" + std::string(keys[i]) + "`");
    return build::required_json_text(*fields[i]);
}

// An absent key is a success that holds no text, not an error.
template <std::size_t N>
Result<std::optional<std::string>> optional_text(const std::array<std::optional<json>, N>& fields, std::size_t i) {
    if (!fields[i]) return std::optional<std::string>{};
    return build::optional_json_text(*fields[i]);
}

// The message is copied into a string at once because a later strerror call may overwrite its
// buffer.
std::string system_text(int error_number) {
    return std::strerror(error_number);
}

// The root joined with the inspection's source folder text ("."), without
// the trailing "." component: the folder the generated file lies in.
fs::path source_folder(const fs::path& root, const std::string& source_directory) {
    // For root "/ws" and ".", normalizing gives "/ws/", which has no filename, so its parent "/ws"
    // is taken. With "sub" the result "/ws/sub" has a filename and stays as it is.
    fs::path source = (root / source_directory).lexically_normal();
    if (!source.has_filename() && source.has_parent_path()) source = source.parent_path();
    return source;
}

}  // namespace

// Fields are checked in key order and the first bad one decides the error. The numeric indices
// refer to positions in `keys`, so both must change together.
Result<QtCmakeConfigureRequest> read_qt_cmake_configure_request(const json& value) {
    static constexpr std::array<std::string_view, 7> keys = {
        "workspacePath", "projectFile", "buildDirectory", "qtPrefix", "generator", "architecture", "privateBuild"};
    auto fields = request_fields(value, keys, "struct QtCmakeConfigureRequest");
    if (!fields) return std::move(fields).error();
    QtCmakeConfigureRequest request;
    auto workspace = required_text(*fields, keys, 0);
    if (!workspace) return std::move(workspace).error();
    auto project = optional_text(*fields, 1);
    if (!project) return std::move(project).error();
    auto build_directory = required_text(*fields, keys, 2);
    if (!build_directory) return std::move(build_directory).error();
    auto prefix = optional_text(*fields, 3);
    if (!prefix) return std::move(prefix).error();
    auto generator = required_text(*fields, keys, 4);
    if (!generator) return std::move(generator).error();
    auto architecture = required_text(*fields, keys, 5);
    if (!architecture) return std::move(architecture).error();
    // The flag is required and must be a JSON boolean; 0, 1 or "true" are refused rather than
    // converted.
    const auto& flag = (*fields)[6];
    if (!flag) return make_error("missing field `privateBuild`");
    if (!flag->is_boolean())
        return make_error("invalid type: " + build::describe_json_value(*flag) + ", expected a boolean");
    return QtCmakeConfigureRequest{std::move(*workspace),  std::move(*project),      std::move(*build_directory),
                                   std::move(*prefix),     std::move(*generator),    std::move(*architecture),
                                   flag->get<bool>()};
}

// The indices differ from those of the configure request: the Qt prefix is at 5 here and at 3
// there.
Result<QtCmakeTargetRequest> read_qt_cmake_target_request(const json& value) {
    static constexpr std::array<std::string_view, 6> keys = {"workspacePath", "projectFile", "buildDirectory",
                                                             "profile",       "target",      "qtPrefix"};
    auto fields = request_fields(value, keys, "struct QtCmakeTargetRequest");
    if (!fields) return std::move(fields).error();
    auto workspace = required_text(*fields, keys, 0);
    if (!workspace) return std::move(workspace).error();
    auto project = optional_text(*fields, 1);
    if (!project) return std::move(project).error();
    auto build_directory = required_text(*fields, keys, 2);
    if (!build_directory) return std::move(build_directory).error();
    auto profile = required_text(*fields, keys, 3);
    if (!profile) return std::move(profile).error();
    auto target = required_text(*fields, keys, 4);
    if (!target) return std::move(target).error();
    auto prefix = optional_text(*fields, 5);
    if (!prefix) return std::move(prefix).error();
    return QtCmakeTargetRequest{std::move(*workspace), std::move(*project), std::move(*build_directory),
                                std::move(*profile),   std::move(*target),  std::move(*prefix)};
}

// Accepts paths that do not exist yet, such as a build directory cmake is going to create. The
// text is trimmed first, and blank text is an error.
Result<fs::path> resolve_workspace_relative_path(const std::string& workspace_path, const std::string& relative) {
    auto root = resolve_workspace_path(workspace_path);
    if (!root) return std::move(root).error();
    const std::string trimmed(trim_white_space(relative));
    if (trimmed.empty() || !build::is_workspace_relative_text(trimmed))
        return make_error("Path must be workspace-relative");
    const fs::path candidate = *root / trimmed;

    // Canonicalizing needs an existing path, so the search climbs to the nearest existing
    // ancestor. With only "/ws" present, "out/build" goes from "/ws/out/build" to "/ws/out" to
    // "/ws".
    fs::path existing = candidate;
    std::error_code error;
    while (true) {
        const auto status = fs::status(existing, error);
        if (!error && fs::exists(status)) break;
        // The parent of "/" is "/" again, so without this stop the loop would never end.
        if (!existing.has_relative_path() || existing == existing.parent_path())
            return make_error("Unable to resolve workspace-relative path");
        existing = existing.parent_path();
    }
    const fs::path canonical = fs::canonical(existing, error);
    if (error) return make_error("Unable to resolve workspace-relative path: " + error.message());
    // The test uses the canonical ancestor, so a folder in the workspace that is a symlink to a
    // place outside it is refused even though its text looks relative.
    if (!workspace::path_within_root(*root, canonical)) return make_error("Path resolves outside the workspace");
    // The joined path is returned, not the canonical one, which may be just an ancestor of what
    // was asked for.
    return candidate;
}

// An absolute prefix may lie outside the workspace, as a Qt installation often does; a relative
// one must pass the workspace check. Unlike a build directory, the prefix must already exist, and
// it is returned with symlinks resolved.
Result<fs::path> resolve_qt_prefix(const fs::path& root, const std::string& prefix) {
    fs::path path;
    if (!prefix.empty() && prefix.front() == '/') {
        path = prefix;
    } else {
        auto resolved = resolve_workspace_relative_path(root.native(), prefix);
        if (!resolved) return std::move(resolved).error();
        path = *resolved;
    }
    std::error_code error;
    const fs::path canonical = fs::canonical(path, error);
    if (error) return make_error("Unable to resolve Qt prefix: " + error.message());
    if (!fs::is_directory(canonical, error)) return make_error("Qt prefix is not a directory");
    return canonical;
}

// Matching is exact, so "debug" is an error. CMake has no standard "Profile" configuration, so
// that profile becomes its optimized one with debug information.
Result<std::string> map_build_profile(const std::string& profile) {
    if (profile == "Debug") return std::string("Debug");
    if (profile == "Profile") return std::string("RelWithDebInfo");
    if (profile == "Release") return std::string("Release");
    return make_error("Build profile must be Debug, Profile, or Release");
}

// Shared by building and running, so both refuse the same requests. The target must be among the
// inspected ones, and the CMake file must be the generated one, before any path is resolved.
Result<ResolvedQtCmakeTarget> resolve_qmake_target(const QtCmakeTargetRequest& request) {
    auto root = resolve_workspace_path(request.workspace_path);
    if (!root) return std::move(root).error();
    auto inspection = inspect_qt_workspace(root->native(), build::trim_optional_text(request.project_file));
    if (!inspection) return std::move(inspection).error();
    const auto found = std::find_if(inspection->targets.begin(), inspection->targets.end(),
                                    [&](const QtCmakeTargetEntry& t) { return t.name == request.target; });
    if (found == inspection->targets.end()) return make_error("Unknown qmake target: " + request.target);
    if (!inspection->cmake_generated) return make_error("CMakeLists.txt was not generated by the Qt qmake adapter");
    const auto& name = request.target;
    // The name becomes a cmake argument and, when run, the last component of the program path. A
    // "/" or the name ".." would point that path at another folder. The ranges are spelled out in
    // ASCII so the locale cannot widen them.
    const bool safe = !name.empty() && name != "." && name != ".." &&
                      std::all_of(name.begin(), name.end(), [](char c) {
                          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                 c == '-' || c == '.' || c == '_';
                      });
    if (!safe) return make_error("qmake target name contains unsupported characters");
    auto build_directory = resolve_workspace_relative_path(root->native(), request.build_directory);
    if (!build_directory) return std::move(build_directory).error();
    auto configuration = map_build_profile(request.profile);
    if (!configuration) return std::move(configuration).error();
    return ResolvedQtCmakeTarget{*root, source_folder(*root, inspection->source_directory), *build_directory,
                                 std::move(*configuration), !found->library};
}

// Waits for cmake to end. Failing to find or start it is an error, whereas a nonzero exit code is
// returned as a result with `success` false, so the caller can still show the output.
Result<build::ProcessRunResult> run_cmake(const std::vector<std::string>& args, const fs::path& working_directory) {
    const auto program = platform::resolve_program_path("cmake");
    if (!program) return make_error("Unable to execute `cmake`: " + system_text(ENOENT));
    platform::CaptureLimits limits;
    // Output beyond the cap is not kept; the note appended below marks each stream that was cut.
    limits.keep = build::kBuildOutputCap;
    const auto outcome = platform::run_captured(*program, args, working_directory, platform::child_environment({}),
                                                std::nullopt, nullptr, limits);
    if (const auto* failure = std::get_if<platform::CaptureFailure>(&outcome))
        return make_error("Unable to execute `cmake`: " + system_text(failure->error_number));
    const auto& run = std::get<platform::CapturedRun>(outcome);
    build::ProcessRunResult result;
    result.program = "cmake";
    result.args = args;
    result.cwd = path_to_text(working_directory);
    result.exit_code = run.exit_code;
    result.success = run.exit_code == 0;
    result.stdout_text = build::decode_process_output(run.out);
    if (run.out_truncated) result.stdout_text += build::kOutputTruncatedNote;
    result.stderr_text = build::decode_process_output(run.err);
    if (run.err_truncated) result.stderr_text += build::kOutputTruncatedNote;
    return result;
}

// Generates the build system that `run_cmake_build` later uses. Nothing is run until the
// inspection, the build directory and any Qt prefix have all been accepted.
Result<build::ProcessRunResult> run_cmake_configure(const QtCmakeConfigureRequest& request) {
    auto root = resolve_workspace_path(request.workspace_path);
    if (!root) return std::move(root).error();
    auto inspection = inspect_qt_workspace(root->native(), build::trim_optional_text(request.project_file));
    if (!inspection) return std::move(inspection).error();
    const fs::path source = source_folder(*root, inspection->source_directory);
    // Existence is tested before origin so that a workspace not yet converted gets the advice to
    // convert.
    if (!inspection->cmake_exists) return make_error("CMakeLists.txt does not exist; convert the qmake project first");
    if (!inspection->cmake_generated) return make_error("CMakeLists.txt was not generated by the Qt qmake adapter");
    auto build_directory = resolve_workspace_relative_path(root->native(), request.build_directory);
    if (!build_directory) return std::move(build_directory).error();

    // Each option and its value are separate arguments, so a path containing spaces needs no
    // quoting.
    std::vector<std::string> args = {"-S", path_to_text(source), "-B", path_to_text(*build_directory)};
    const std::string generator(trim_white_space(request.generator));
    // A blank generator leaves out -G, and CMake then chooses its own default.
    if (!generator.empty()) args.insert(args.end(), {"-G", generator});
    const std::string architecture(trim_white_space(request.architecture));
    // Ninja generators reject -A, so a blank architecture must add no option at all.
    if (!architecture.empty()) args.insert(args.end(), {"-A", architecture});
    if (const auto prefix = build::trim_optional_text(request.qt_prefix)) {
        auto resolved = resolve_qt_prefix(*root, *prefix);
        if (!resolved) return std::move(resolved).error();
        args.push_back("-DCMAKE_PREFIX_PATH=" + path_to_text(*resolved));
    }
    // Passed for both values because CMake caches -D settings: if OFF were left out, an ON from an
    // earlier configure of the same directory would remain in force.
    args.push_back(std::string("-DBRACKWEN_QT_PRIVATE_BUILD=") + (request.private_build ? "ON" : "OFF"));
    return run_cmake(args, *root);
}

// Cleaning replaces the target with "clean", which covers the whole configuration rather than one
// target, yet `request.target` must still name a known one. The configuration is given here
// because multi-config generators choose it at build time.
Result<build::ProcessRunResult> run_cmake_build(const QtCmakeTargetRequest& request, bool clean) {
    auto resolved = resolve_qmake_target(request);
    if (!resolved) return std::move(resolved).error();
    return run_cmake({"--build", path_to_text(resolved->build_directory), "--config", resolved->configuration,
                      "--target", clean ? std::string("clean") : request.target},
                     resolved->workspace_root);
}

// Starts a program that has already been built; it never builds one, so a missing file is an
// error.
Result<build::ProcessRunResult> run_qt_application(const QtCmakeTargetRequest& request) {
    auto resolved = resolve_qmake_target(request);
    if (!resolved) return std::move(resolved).error();
    if (!resolved->runnable) return make_error("Target `" + request.target + "` is not an application");
    // The generated file sends its outputs beside the source folder; the
    // source folder is the workspace root itself.
    const fs::path& source = resolved->source_directory;
    // For source "/home/u/app" a debug program is looked for in "/home/u/debug". Release and
    // RelWithDebInfo share "release", so whichever was built last is the one started.
    const fs::path output_root = source.has_parent_path() ? source.parent_path() : source;
    const fs::path folder = output_root / (resolved->configuration == "Debug" ? "debug" : "release");
    const fs::path program = folder / request.target;
    std::error_code error;
    if (!fs::is_regular_file(program, error))
        return make_error("Built application was not found: " + path_to_text(program));

    // Stays empty without a Qt prefix, so the child gets no search path changes from here.
    platform::CommandEnvironment extra;
    if (const auto prefix = build::trim_optional_text(request.qt_prefix)) {
        auto qt = resolve_qt_prefix(resolved->workspace_root, *prefix);
        if (!qt) return std::move(qt).error();
        const fs::path bin = *qt / "bin";
        if (!fs::is_directory(bin, error)) return make_error("Qt bin directory was not found: " + path_to_text(bin));
        const std::string bin_text = bin.native();
        // PATH separates its entries with ":" and has no way to escape one, so such a folder would
        // be read as two.
        if (bin_text.find(':') != std::string::npos)
            return make_error("Unable to prepare Qt runtime PATH: path contains ':'");
        const char* path = std::getenv("PATH");
        extra["PATH"] = bin_text + ":" + (path != nullptr ? path : "");
        const char* libraries = std::getenv("LD_LIBRARY_PATH");
        const std::string lib = (*qt / "lib").native();
        // The loader reads an empty entry as the current directory, so the separator is added only
        // when there is an earlier value to keep. The Qt folder goes first so that its libraries
        // are found before others.
        extra["LD_LIBRARY_PATH"] = libraries != nullptr && *libraries != '\0' ? lib + ":" + libraries : lib;
    }
    // Zero means started; any other value is a system error number. The output folder becomes the
    // working directory.
    const int failed = platform::start_detached(program.native(), {}, folder, platform::child_environment(extra));
    if (failed != 0) return make_error("Unable to start application: " + system_text(failed));

    build::ProcessRunResult result;
    result.program = path_to_text(program);
    result.cwd = path_to_text(folder);
    // The program may still be running, so there is no exit code, and `success` says only that it
    // was started.
    result.exit_code = std::nullopt;
    result.success = true;
    return result;
}

}  // namespace brackwen::core::qt_cmake
