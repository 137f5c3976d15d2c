#pragma once

#include <sys/types.h>

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/tools/approval_request.h"
#include "agent/tools/tool_context.h"
#include "base/result.h"

namespace brackwen::tools {

inline constexpr std::string_view kWorkspaceLimitedReason =
    "External file access is disabled in workspace-limited mode";
inline constexpr std::string_view kStrictApprovalReason =
    "Strict approval mode requires confirmation before this operation";

// A tool path after resolution: canonical, and whether it lies outside the
// workspace (and was admitted there).
struct ResolvedToolPath {
    std::filesystem::path path;
    bool external = false;
};

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// What the policy knows of the user directory: its canonical path, and the
// provider settings file by canonical path and by device and inode, so that
// a moved user directory, a link or a hard link cannot expose the API keys.
struct UserDirectoryFacts {
    std::optional<std::filesystem::path> root;
    std::optional<std::filesystem::path> providers_json;
    std::optional<FileIdentity> providers_identity;
};

// Facts about a user directory path (nothing when none resolves).
UserDirectoryFacts inspect_user_directory(const std::optional<std::filesystem::path>& user_directory);

// Facts about the user directory that resolves now.
UserDirectoryFacts inspect_current_user_directory();

// The path and approval policy of one turn.
class PathPolicy {
  public:
    PathPolicy(const WorkspaceToolContext& context, UserDirectoryFacts user_directory)
        : context_(context), user_(std::move(user_directory)) {}

    const WorkspaceToolContext& context() const { return context_; }
    const std::filesystem::path& root() const { return context_.workspace_root; }

    // Resolves a tool path for "read" or "replace" (the path must exist).
    Result<ResolvedToolPath> resolve_tool_path(std::string_view tool_path, std::string_view operation) const;

    // Resolves the target of a write (the file need not exist). A final
    // component that is a link is followed to the file it names, and that
    // real target is classified and returned.
    Result<ResolvedToolPath> resolve_write_path(std::string_view tool_path) const;

    // Name rules for a resolved path: ignored directories and sensitive names
    // inside, sensitive directories and names outside; the provider settings
    // file everywhere.
    Status check_resolved_tool_path(const std::filesystem::path& path, bool external) const;

    // Whether an outside path may be used without asking for `operation`.
    bool is_external_path_approved(const std::filesystem::path& path, std::string_view operation) const;

    // The provider settings file, by canonical path or by device and inode.
    bool is_providers_json(const std::filesystem::path& path) const;

    // In strict approval mode, asks for approval of a workspace change unless
    // its key is among the approvals; allowed in the other modes.
    Status workspace_change_approval(std::string_view tool_name, const nlohmann::json& arguments,
                                     std::string_view operation, const std::vector<std::string>& paths,
                                     bool external) const;

  private:
    Status check_outside(const std::filesystem::path& path) const;
    Result<ResolvedToolPath> classify(std::filesystem::path path, std::string_view operation) const;

    const WorkspaceToolContext& context_;
    UserDirectoryFacts user_;
};

// "Workspace tool access to ignored directories is not allowed" and
// "Workspace tool access to sensitive local files is not allowed".
Status check_ignored_workspace_path(const std::filesystem::path& root, const std::filesystem::path& path);

// The name rules outside the workspace: sensitive directories, the literal
// ".brackwen/config/providers.json", sensitive file names.
Status check_sensitive_external_path(const std::filesystem::path& path);

// An approval entry or path with trailing "/" removed, for byte comparison.
std::string_view normalize_approval_text(std::string_view text);

// "workspace-change:" and the lower-case hex SHA-256 of the tool name, one
// zero byte and the compact sorted JSON of the arguments.
std::string workspace_change_key(std::string_view tool_name, const nlohmann::json& arguments);

// Approval errors (kind needs_approval, the request as detail, the marker
// text as message).
Error external_access_request(std::string_view operation, std::string_view path, std::string_view reason);
Error workspace_limited_access_request(std::string_view operation, const std::filesystem::path& path);
Error build_access_approval_request(std::string_view operation, const std::vector<std::string>& paths,
                                    std::string_view key, bool external);

}  // namespace brackwen::tools
