/*
 * Runs git as a child process and builds on it a way to tell which files a command changed. The
 * intended order is a picture of file contents and a change snapshot before the command, a second
 * snapshot after it, and then a comparison that rereads the files from disk. Git supplies just the
 * candidate paths; whether a file changed is decided by comparing decoded text. Paths are relative
 * to the workspace root throughout, so they can serve as keys across snapshots and picture. Every
 * git call goes through one capped runner, which turns start failures, cancellation, oversized
 * output and non-zero exits into errors.
 */
#include "agent/tools/git_command.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "agent/tools/command_policy.h"
#include "base/cancel.h"
#include "base/encoding/text_encoding.h"
#include "base/encoding/utf8.h"
#include "base/file_io.h"
#include "base/os_error.h"
#include "base/unicode.h"
#include "platform/captured_run.h"
#include "workspace/path_helpers.h"

namespace brackwen::tools {

namespace {

namespace fs = std::filesystem;

// The first `limit` scalar values of a valid UTF-8 text.
std::string first_chars(std::string_view text, std::size_t limit) {
    // The offset moves by whole characters, and by at least one byte so that the loop always
    // advances. For "aéb" and a limit of 2 it goes 0, 1, 3 and returns the three bytes of "aé".
    std::size_t offset = 0;
    for (std::size_t count = 0; count < limit && offset < text.size(); ++count)
        offset += std::max<std::size_t>(utf8::decode_one(text.substr(offset)).length, 1);
    return std::string(text.substr(0, offset));
}

// NUL-separated names, each taken exactly.
std::vector<std::string> split_nul(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // A final NUL ends the last name and adds no empty one: "a\0b\0" gives "a" and "b". Text after
    // the last NUL still counts as a name, and an empty field between two NULs is kept, which
    // callers that read fields in pairs rely on.
    while (start < text.size()) {
        std::size_t end = text.find('\0', start);
        if (end == std::string_view::npos) end = text.size();
        out.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Purely textual, without a look at the disk, so both paths must already be in the same canonical
// form. The root itself gives ".".
std::string relative_text(const fs::path& root, const fs::path& path) {
    const fs::path relative = path.lexically_relative(root);
    if (relative.empty() || relative == ".") return ".";
    return relative.generic_string();
}

// The changed paths git lists in "-z --name-status" form: a status field
// and a path, each NUL-terminated.
Status add_changed_paths(const fs::path& root, bool staged, std::set<std::string>& paths,
                         const CancellationToken* cancel) {
    std::vector<std::string> args = {"diff"};
    if (staged) args.emplace_back("--cached");
    // Turning renames off keeps the output in strict pairs; a rename record would carry two paths
    // and shift every later pair. With --relative the paths start at the directory git runs in,
    // the form ls-files uses too.
    args.insert(args.end(), {"--no-renames", "--name-status", "--relative", "-z", "--"});
    auto listed = run_git(root, args, cancel);
    if (!listed) return listed.error();
    const auto fields = split_nul(*listed);
    // Fields alternate between status and path, so "M", "a.txt", "D", "b.txt" adds a.txt and
    // b.txt. The bound i + 1 ignores a status without a path.
    for (std::size_t i = 0; i + 1 < fields.size(); i += 2)
        if (!fields[i + 1].empty()) paths.insert(fields[i + 1]);
    return ok_status();
}

}  // namespace

Result<GitOutput> run_git_capped(const fs::path& directory, const std::vector<std::string>& args,
                                 std::size_t keep_bytes, const CancellationToken* cancel) {
    // Checked before the start, so an already cancelled request launches no process.
    if (cancel != nullptr && cancel->is_cancelled()) return cancelled_error();
    const auto program = platform::resolve_program_path("git");
    if (!program) return make_error("Unable to run git: " + os_error_text(ENOENT));
    // Options given with -c belong to git itself and must come before the subcommand, which is the
    // first element of the caller's arguments.
    std::vector<std::string> full = {"-c", "core.quotePath=false"};
    full.insert(full.end(), args.begin(), args.end());
    platform::CaptureLimits limits;
    // Two separate limits: output beyond keep is dropped and flagged as truncated, output beyond
    // 64 MiB fails the run. A 1 MiB diff with a keep of 80004 bytes therefore succeeds with its
    // beginning.
    limits.keep = std::min(keep_bytes, kGitOutputLimit);
    limits.fail_above = kGitOutputLimit;
    // Standard error is only read for a message; keep what fits the limit.
    auto outcome = platform::run_captured(*program, full, directory, platform::child_environment({}),
                                          std::nullopt, cancel, limits);
    if (const auto* failure = std::get_if<platform::CaptureFailure>(&outcome))
        return make_error("Unable to run git: " + os_error_text(failure->error_number));
    auto& run = std::get<platform::CapturedRun>(outcome);
    // Cancellation and size are looked at before the exit status, because a child stopped for
    // either reason has no meaningful status of its own.
    if (run.cancelled) return cancelled_error();
    if (run.too_large) return make_error("git output is larger than 64 MiB");
    if (run.exit_code != 0) {
        const std::string err = utf8::decode_lossy(run.err);
        const std::string_view trimmed = trim_white_space(err);
        if (!trimmed.empty()) return make_error(std::string(trimmed));
        // Some commands report through standard output and still exit non-zero, such as git diff
        // --check when it finds problems. Quoting the start of that output keeps the findings in
        // the message.
        std::string message = "git exited with status " + std::to_string(run.exit_code);
        const std::string out = utf8::decode_lossy(run.out);
        if (!out.empty()) message += "\n" + first_chars(out, kGitDiffChars);
        return make_error(std::move(message));
    }
    return GitOutput{utf8::decode_lossy(run.out), run.out_truncated};
}

Result<std::string> run_git(const fs::path& directory, const std::vector<std::string>& args,
                            const CancellationToken* cancel) {
    // The truncated flag can be dropped here because the keep limit equals the failure limit:
    // output too long to keep has already failed.
    auto output = run_git_capped(directory, args, kGitOutputLimit, cancel);
    if (!output) return std::move(output).error();
    return std::move(output->text);
}

Result<std::string> normalize_git_path(const fs::path& workspace_root, std::string_view text) {
    const std::string_view trimmed = trim_white_space(text);
    if (trimmed.empty()) return make_error(ErrorKind::invalid_path, "Git path cannot be empty");
    if (trimmed.front() == '/') {
        std::error_code error;
        // Resolves links and ".." before the containment test, so a link inside the workspace that
        // leads out of it is judged by its destination. The path must exist, since canonical fails
        // otherwise.
        const fs::path canonical = fs::canonical(fs::path(std::string(trimmed)), error);
        if (error) return make_error("Unable to resolve Git path: " + os_error_text(error.value()));
        if (!workspace::path_within_root(workspace_root, canonical))
            return make_error(ErrorKind::invalid_path, "Git path is outside the current workspace");
        return relative_text(workspace_root, canonical);
    }
    if (!is_safe_relative_git_path(trimmed))
        return make_error("Git path is not a safe workspace-relative path");
    std::string out(trimmed);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

bool is_git_work_tree(const fs::path& workspace_root, const CancellationToken* cancel) {
    auto answer = run_git(workspace_root, {"rev-parse", "--is-inside-work-tree"}, cancel);
    // The output has to be compared as well, because git can exit with 0 and print "false", for
    // example inside the .git directory. A failed run, including a cancelled one, counts as no
    // work tree.
    return answer.ok() && trim_white_space(*answer) == "true";
}

Result<GitChangeSnapshot> git_change_snapshot(const fs::path& workspace_root,
                                              const CancellationToken* cancel) {
    if (!is_git_work_tree(workspace_root, cancel)) return make_error("Workspace is not a Git repository");
    GitChangeSnapshot snapshot;
    // The first call compares the files with the index, the second the index with HEAD. A file
    // that was staged and then edited again appears in both and is kept once by the set.
    if (auto unstaged = add_changed_paths(workspace_root, false, snapshot.changed, cancel); !unstaged)
        return std::move(unstaged).error();
    if (auto staged = add_changed_paths(workspace_root, true, snapshot.changed, cancel); !staged)
        return std::move(staged).error();
    auto untracked =
        run_git(workspace_root, {"ls-files", "--others", "--exclude-standard", "-z", "--"}, cancel);
    if (untracked)
        for (auto& path : split_nul(*untracked))
            snapshot.untracked.insert(std::move(path));
    return snapshot;
}

WorkspaceFileState read_workspace_text_state(const fs::path& workspace_root,
                                             const std::string& relative_path) {
    WorkspaceFileState state;
    const fs::path path = workspace_root / relative_path;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        // ENOTDIR means that a parent of the path is not a directory, so the file cannot exist.
        // Other errors leave the state at skipped, since they do not prove absence.
        if (errno == ENOENT || errno == ENOTDIR) state.kind = WorkspaceFileState::Kind::absent;
        return state;
    }
    if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > kPictureFileLimit) return state;
    auto bytes = read_file_bytes(path);
    // The size is tested again after reading because the file may have grown since lstat.
    if (!bytes || bytes->size() > kPictureFileLimit) return state;
    auto decoded = text::decode_text_file_bytes(*bytes);
    if (!decoded) return state;
    state.kind = WorkspaceFileState::Kind::text;
    state.text = std::move(decoded->text);
    state.encoding = std::move(decoded->encoding);
    return state;
}

Result<WorkspacePicture> capture_workspace_file_states(const fs::path& workspace_root,
                                                       const CancellationToken* cancel,
                                                       std::uint64_t total_limit) {
    if (!is_git_work_tree(workspace_root, cancel)) return make_error("Workspace is not a Git repository");
    auto tracked = run_git(workspace_root, {"ls-files", "-z", "--"}, cancel);
    if (!tracked) return std::move(tracked).error();
    // Tracked files are listed whether modified or not, since the coming command may touch any of
    // them. The set also removes repeats, which ls-files prints for unmerged paths.
    std::set<std::string> paths;
    for (auto& path : split_nul(*tracked))
        paths.insert(std::move(path));
    auto untracked =
        run_git(workspace_root, {"ls-files", "--others", "--exclude-standard", "-z", "--"}, cancel);
    if (untracked)
        for (auto& path : split_nul(*untracked))
            paths.insert(std::move(path));

    WorkspacePicture picture;
    std::uint64_t total = 0;
    for (const auto& path : paths) {
        if (cancel != nullptr && cancel->is_cancelled()) return cancelled_error();
        auto state = read_workspace_text_state(workspace_root, path);
        // Counts decoded text, so skipped and absent files add nothing. The test follows the read,
        // which means the total can pass the limit by one file before the capture gives up.
        total += state.text.size();
        if (total > total_limit)
            return make_error("Workspace files are too large to picture before the command");
        picture.emplace(path, std::move(state));
    }
    return picture;
}

std::vector<CommandFileChange> detect_command_file_changes(const fs::path& workspace_root,
                                                           const GitChangeSnapshot& before,
                                                           const GitChangeSnapshot& after,
                                                           const WorkspacePicture& picture) {
    // Both snapshots are needed. A file modified before the command and restored by it appears
    // only in the earlier one, and a file first modified by the command only in the later one.
    std::set<std::string> candidates;
    for (const auto* set : {&before.changed, &after.changed, &before.untracked, &after.untracked})
        candidates.insert(set->begin(), set->end());

    std::vector<CommandFileChange> changes;
    for (const auto& path : candidates) {
        const WorkspaceFileState now = read_workspace_text_state(workspace_root, path);
        if (now.kind == WorkspaceFileState::Kind::skipped) continue;
        const auto then = picture.find(path);
        // A path the picture did not list did not exist before the run.
        const bool existed = then != picture.end() && then->second.kind != WorkspaceFileState::Kind::absent;
        // Without known earlier text there is nothing to compare or restore, so the path is
        // dropped.
        if (then != picture.end() && then->second.kind == WorkspaceFileState::Kind::skipped) continue;
        CommandFileChange change;
        change.path = path;
        // A file that was already modified beforehand and left alone by the command has equal text
        // and is passed over here. A path absent both then and now is no change either.
        if (existed) {
            if (now.kind == WorkspaceFileState::Kind::text && now.text == then->second.text) continue;
            change.before_text = then->second.text;
            change.before_encoding = then->second.encoding;
        } else if (now.kind == WorkspaceFileState::Kind::absent) {
            continue;
        }
        // For a deleted file after_text stays empty while before_text is set; a new file has it
        // the other way round.
        if (now.kind == WorkspaceFileState::Kind::text) change.after_text = now.text;
        changes.push_back(std::move(change));
    }
    return changes;
}

}  // namespace brackwen::tools
