#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace brackwen {
class CancellationToken;
}

namespace brackwen::tools {

// A stream of git longer than this stops the run: nothing a tool asks for
// is that large, and memory per run stays bounded.
inline constexpr std::size_t kGitOutputLimit = 64u * 1024u * 1024u;
// What git_diff keeps of git's output: enough bytes for its 20000 characters
// and one more, so that a cut can be told; the rest is drained.
inline constexpr std::size_t kGitDiffKeptBytes = 80004;
// Characters of git_diff output a result carries (and of stdout quoted in a
// failure whose stderr is empty).
inline constexpr std::size_t kGitDiffChars = 20000;
// A workspace file above this size is left out of a change picture.
inline constexpr std::uint64_t kPictureFileLimit = 20u * 1024u * 1024u;
// A change picture that would read more than this gives up: the run goes
// untracked rather than holding the workspace in memory.
inline constexpr std::uint64_t kPictureTotalLimit = 256u * 1024u * 1024u;

// Git's output of one run: the kept bytes decoded and whether bytes were
// left out.
struct GitOutput {
    std::string text;
    bool truncated = false;
};

// Runs git (found on PATH) in `directory` with "-c core.quotePath=false" and
// the arguments. Succeeds with standard output (decoded, not trimmed) on exit
// status 0; otherwise fails with git's trimmed standard error, or, when that
// is empty, "git exited with status {n}" and the start of standard output.
// "Unable to run git: {}" when it cannot start. The token kills git and
// fails the run with "AI generation cancelled".
Result<std::string> run_git(const std::filesystem::path& directory, const std::vector<std::string>& args,
                            const CancellationToken* cancel = nullptr);
// The same keeping at most `keep_bytes` of standard output.
Result<GitOutput> run_git_capped(const std::filesystem::path& directory, const std::vector<std::string>& args,
                                 std::size_t keep_bytes, const CancellationToken* cancel = nullptr);

// The Git path rules of git_diff: an absolute path (leading "/") is made
// canonical and must lie in the workspace; a relative one must be safe and
// gets "/" for "\".
Result<std::string> normalize_git_path(const std::filesystem::path& workspace_root, std::string_view text);

// Whether git considers the folder part of a work tree.
bool is_git_work_tree(const std::filesystem::path& workspace_root, const CancellationToken* cancel = nullptr);

// Paths of changed (unstaged or staged) tracked files and of untracked, not
// ignored files, exactly as git lists them (NUL-separated, not trimmed).
struct GitChangeSnapshot {
    std::set<std::string> changed;
    std::set<std::string> untracked;
};

// Fails with "Workspace is not a Git repository" or git's message.
Result<GitChangeSnapshot> git_change_snapshot(const std::filesystem::path& workspace_root,
                                              const CancellationToken* cancel = nullptr);

// The state of one workspace file in a change picture.
struct WorkspaceFileState {
    enum class Kind { skipped, absent, text } kind = Kind::skipped;
    std::string text;
    std::string encoding;
};

// skipped (a folder, a link, unreadable, too large, not text), absent, or
// the decoded text with its encoding name.
WorkspaceFileState read_workspace_text_state(const std::filesystem::path& workspace_root,
                                             const std::string& relative_path);

// The picture of every tracked and untracked file before a run. Fails
// ("Workspace is not a Git repository", git's message, or the total size
// limit); a failed picture leaves the run untracked.
using WorkspacePicture = std::map<std::string, WorkspaceFileState>;
Result<WorkspacePicture> capture_workspace_file_states(const std::filesystem::path& workspace_root,
                                                       const CancellationToken* cancel = nullptr,
                                                       std::uint64_t total_limit = kPictureTotalLimit);

// One file that a run changed: its earlier text and encoding (nothing for a
// file that did not exist) and its text now (nothing for a deleted file).
struct CommandFileChange {
    std::string path;
    std::optional<std::string> before_text;
    std::optional<std::string> before_encoding;
    std::optional<std::string> after_text;
    // The digest of the file's bytes after the command; none when it is gone.
    std::optional<std::string> after_sha256 = std::nullopt;
};

// The files whose content differs from the picture, in byte order of their
// paths. A file skipped in the picture or now is never reported, and only a
// path absent from the picture counts as new.
std::vector<CommandFileChange> detect_command_file_changes(const std::filesystem::path& workspace_root,
                                                           const GitChangeSnapshot& before,
                                                           const GitChangeSnapshot& after,
                                                           const WorkspacePicture& picture);

}  // namespace brackwen::tools
