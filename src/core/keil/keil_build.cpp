/*
 * Builds one target of a Keil project by running UV4 and returns its output and build log as a
 * single result. A request is first read from JSON; the run then resolves project, target and
 * installation, creates a temporary folder for the log, and launches the program directly or
 * through Wine. The log is read back after the process ends and before the folder is removed, so
 * the folder object must outlive that read. Both captured output and log are held to the same size
 * cap.
 */
#include "core/keil/keil_build.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <variant>

#include "base/path_text.h"
#include "base/unicode.h"
#include "core/keil/keil_project.h"
#include "platform/captured_run.h"
#include "workspace/read_only_file.h"

namespace brackwen::core::keil {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Removes the run's folder with everything in it when the run ends.
class TemporaryFolder {
  public:
    // Takes over a folder that already exists; it does not create one.
    explicit TemporaryFolder(std::string path) : path_(std::move(path)) {}
    // Copying is ruled out because two owners would each delete the same folder, the first while
    // the other still uses it.
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    ~TemporaryFolder() {
        std::error_code ignored;
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor; a folder that cannot be deleted is left behind silently.
        fs::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// `truncated` records that bytes beyond the cap were dropped, so the reader of the text can be
// told.
struct CappedText {
    std::string bytes;
    bool truncated = false;
};

// The log's bytes up to the output cap, the rest left unread. Nothing when
// it is not an existing regular file.
Result<std::optional<CappedText>> read_keil_build_log(const std::string& path) {
    struct stat st {};
    // A missing log is a normal outcome, not an error: the empty optional lets the caller go on
    // with the process output alone.
    if (workspace::stat_path(path, st) != 0 || !S_ISREG(st.st_mode)) return std::optional<CappedText>{};
    // O_NONBLOCK keeps the open from hanging if the path has become a FIFO since the check above.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return make_error("Unable to read Keil build log: " + std::string(std::strerror(errno)));
    workspace::UniqueFd owned(fd);
    CappedText log;
    std::string chunk(1 << 16, '\0');
    std::uint64_t offset = 0;
    while (true) {
        const long got = workspace::pread_once(fd, chunk.data(), chunk.size(), offset);
        if (got < 0) return make_error("Unable to read Keil build log: " + std::string(std::strerror(errno)));
        if (got == 0) break;
        offset += static_cast<std::uint64_t>(got);
        // The stored size never exceeds the cap, so this cannot wrap. With a cap of 100000 and a
        // file of 100001 bytes, a full first read of 65536 leaves room for 34464; the next brings
        // 34465, so one byte is dropped and the flag set. A file of exactly the cap ends
        // unflagged.
        const std::size_t room = build::kBuildOutputCap - log.bytes.size();
        if (static_cast<std::size_t>(got) > room) {
            log.bytes.append(chunk.data(), room);
            log.truncated = true;
            break;
        }
        log.bytes.append(chunk.data(), static_cast<std::size_t>(got));
    }
    return std::optional<CappedText>(std::move(log));
}

std::string decoded(std::string_view bytes, bool truncated) {
    std::string text = build::decode_process_output(bytes);
    // The note is added after decoding, so it does not count toward the cap and cannot be garbled
    // by a cut character.
    if (truncated) text += build::kOutputTruncatedNote;
    return text;
}

// A file that cannot be opened or is shorter than two bytes gives false, and is then launched
// directly without Wine.
bool starts_with_mz(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    workspace::UniqueFd owned(fd);
    char head[2] = {};
    return workspace::pread_once(fd, head, 2, 0) == 2 && head[0] == 'M' && head[1] == 'Z';
}

std::string temporary_root(const EnvironmentReader& env) {
    // An empty TMPDIR is treated like an unset one; otherwise the log folder would be created at
    // the file system root.
    if (auto dir = env("TMPDIR"); dir && !dir->empty()) return *dir;
    return "/tmp";
}

}  // namespace

// Accepts an object with named keys or an array of exactly four values in the order of `keys`.
// Unknown object keys are ignored.
Result<KeilBuildRequest> read_keil_build_request(const json& value) {
    static constexpr std::array<std::string_view, 4> keys = {"workspacePath", "projectFile", "target",
                                                             "keilDirectory"};
    std::array<json, 4> fields = {nullptr, nullptr, nullptr, nullptr};
    // Kept apart from the values so that a key left out differs from one explicitly set to null.
    std::array<bool, 4> present = {false, false, false, false};
    if (value.is_array()) {
        if (value.size() != 4) return make_error("invalid length " + std::to_string(value.size()) + ", expected 4 fields");
        for (std::size_t i = 0; i < 4; ++i) {
            fields[i] = value[i];
            present[i] = true;
        }
    } else if (value.is_object()) {
        for (std::size_t i = 0; i < 4; ++i) {
            const auto it = value.find(std::string(keys[i]));
            if (it == value.end()) continue;
            fields[i] = *it;
            present[i] = true;
        }
    } else {
        return make_error("invalid type: " + build::describe_json_value(value) + ", expected struct KeilBuildRequest");
    }
    // Indexes 0 and 2 are workspacePath and target. The other two may be absent and then reach the
    // optional reader as null.
    for (const std::size_t required : {std::size_t{0}, std::size_t{2}}) {
        if (!present[required]) return make_error("missing field `" + std::string(keys[required]) + "`");
    }
    KeilBuildRequest request;
    auto workspace = build::required_json_text(fields[0]);
    if (!workspace) return std::move(workspace).error();
    auto project = build::optional_json_text(fields[1]);
    if (!project) return std::move(project).error();
    auto target = build::required_json_text(fields[2]);
    if (!target) return std::move(target).error();
    auto directory = build::optional_json_text(fields[3]);
    if (!directory) return std::move(directory).error();
    return KeilBuildRequest{std::move(*workspace), std::move(*project), std::move(*target), std::move(*directory)};
}

// Exit codes 0 and 1 count as success, 1 being UV4's code for warnings without errors. The
// unsigned cast turns a negative code such as -1 into 4294967295, so one comparison rejects both
// ends.
bool keil_exit_succeeded(std::int32_t exit_code) {
    return static_cast<std::uint32_t>(exit_code) < 2;
}

// Wine maps Z: to the root of the Unix file system by default, so "/home/p/a.uvprojx" becomes
// "Z:\home\p\a.uvprojx". The input must be absolute: without the leading slash the result would be
// relative to the drive's current folder.
std::string wine_path(std::string_view unix_path) {
    std::string out = "Z:";
    for (const char c : unix_path) out.push_back(c == '/' ? '\\' : c);
    return out;
}

Result<build::ProcessRunResult> run_keil_build(const KeilBuildRequest& request, bool rebuild,
                                               const CancellationToken* cancel, const KeilBuildOptions& options) {
    auto inspection = inspect_keil_project(request.workspace_path, build::trim_optional_text(request.project_file));
    if (!inspection) return std::move(inspection).error();

    const std::string target(trim_white_space(request.target));
    bool known = false;
    // A blank target never matches, even if the project lists a target with an empty name.
    for (const auto& candidate : inspection->targets) known = known || (!target.empty() && candidate.name == target);
    if (!known) return make_error("Unknown Keil Target: " + request.target);

    auto installation = detect_keil_installation_in(build::trim_optional_text(request.keil_directory), options.env);
    if (!installation) return std::move(installation).error();

    const fs::path project_folder = inspection->project_path.parent_path();
    if (project_folder.empty()) return make_error("Keil project has no parent directory");

    std::string pattern = temporary_root(options.env) + "/brackwen-keil-build-XXXXXX";
    // mkdtemp replaces the X's inside the string itself, so `pattern` holds the real folder name
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr)
        return make_error("Unable to create Keil build log directory: " + std::string(std::strerror(errno)));
    // Owned from here on, so each later return, including the error ones, removes the folder.
    const TemporaryFolder folder(pattern);
    const std::string log_path = folder.path() + "/build.log";

    // UV4 is a Windows program: a PE file ("MZ") runs under Wine and gets its
    // paths in Wine's Z: form; anything else (the tests' stand-ins) runs as is.
    const std::string& executable = installation->executable;
    const bool under_wine = starts_with_mz(executable);
    const std::string project_text = path_to_text(inspection->project_path);
    std::vector<std::string> args = {"-j0",
                                     rebuild ? "-r" : "-b",
                                     under_wine ? wine_path(project_text) : project_text,
                                     "-t",
                                     target,
                                     "-o",
                                     under_wine ? wine_path(log_path) : log_path};
    std::string program = executable;
    // A separate copy because Wine needs the executable as its first argument, while the result
    // reports the plain UV4 program and arguments.
    std::vector<std::string> launch_args = args;
    platform::CommandEnvironment extra;
    if (under_wine) {
        const auto path_variable = options.env("PATH");
        const auto wine = platform::resolve_program_path("wine", path_variable.value_or(""));
        if (!wine) return make_error("Unable to execute Keil UV4.exe: wine was not found on PATH");
        program = *wine;
        launch_args.insert(launch_args.begin(), executable);
        // Quiets Wine's debug output so it does not mix with the build's error text, unless the
        // user has set the variable.
        if (!options.env("WINEDEBUG")) extra["WINEDEBUG"] = "-all";
    }

    platform::CaptureLimits limits;
    limits.keep = build::kBuildOutputCap;
    const auto outcome = platform::run_captured(program, launch_args, project_folder, platform::child_environment(extra),
                                                options.timeout, cancel, limits);
    if (const auto* failure = std::get_if<platform::CaptureFailure>(&outcome))
        return make_error("Unable to execute Keil UV4.exe: " + std::string(std::strerror(failure->error_number)));
    const auto& run = std::get<platform::CapturedRun>(outcome);
    if (run.cancelled || (cancel != nullptr && cancel->stop_requested() && run.stopped))
        return make_error(ErrorKind::cancelled, "AI generation cancelled");
    if (run.timed_out)
        return make_error(ErrorKind::cancelled, "Keil UV4.exe did not finish within 30 minutes and was stopped");

    const std::string out = decoded(run.out, run.out_truncated);
    // Read whatever the exit code was, since a failed build's messages are in the log too.
    auto log = read_keil_build_log(log_path);
    if (!log) return std::move(log).error();
    const std::string log_text = *log ? decoded((*log)->bytes, (*log)->truncated) : std::string();

    // Joins output and log with one newline only when both have text, so neither an empty output
    // nor a missing log leaves a blank line.
    std::string combined(trim_white_space(out));
    const std::string_view log_trimmed = trim_white_space(log_text);
    if (!combined.empty() && !log_trimmed.empty()) combined.push_back('\n');
    combined.append(log_trimmed);

    build::ProcessRunResult result;
    result.program = executable;
    result.args = std::move(args);
    result.cwd = path_to_text(project_folder);
    result.exit_code = run.exit_code;
    result.success = keil_exit_succeeded(run.exit_code);
    result.stdout_text = std::move(combined);
    result.stderr_text = decoded(run.err, run.err_truncated);
    return result;
}

// Supplies the real process environment and the standard time limit; the longer overload lets a
// caller replace both.
Result<build::ProcessRunResult> run_keil_build(const KeilBuildRequest& request, bool rebuild,
                                               const CancellationToken* cancel) {
    return run_keil_build(request, rebuild, cancel, KeilBuildOptions{process_environment(), kKeilBuildTimeout});
}

}  // namespace brackwen::core::keil
