#include "agent/patch/page_file_guard.h"

#include "agent/edits/text_writer.h"
#include "agent/tools/path_policy.h"
#include "base/unicode.h"
#include "base/user_dir.h"
#include "workspace/path_helpers.h"
#include "workspace/text_files.h"

namespace brackwen::patch {

namespace fs = std::filesystem;

namespace {

Error refused(std::string_view why, std::string_view path_text) {
    return make_error(ErrorKind::blocked, std::string(why) + ": " + std::string(path_text));
}

// The file a write or read of the path reaches. A path whose folder does not
// exist cannot be written at all (the command fails on its own), so its
// lexical form is judged instead.
fs::path reached_file(const fs::path& path) {
    if (auto target = edits::resolve_final_link(path)) return *target;
    return path.lexically_normal();
}

}  // namespace

Status check_page_file_path(std::string_view path_text, const PageFileScope& scope) {
    const std::string_view trimmed = trim_white_space(path_text);
    if (trimmed.empty() || trimmed.front() != '/') return refused("File path must be absolute", path_text);
    const fs::path target = reached_file(fs::path(std::string(trimmed)));

    // The program's own settings: the config folder as the user directory
    // resolves now, and the provider settings file by name or by identity.
    const tools::UserDirectoryFacts user = tools::inspect_current_user_directory();
    if (user.root && workspace::path_within_root(user_paths::config_dir(*user.root), target))
        return refused("Files of the user directory's config folder cannot be changed from the page",
                       path_text);
    const tools::WorkspaceToolContext no_turn;
    if (tools::PathPolicy(no_turn, user).is_providers_json(target))
        return refused("Workspace tool access to Brackwen providers.json is not allowed", path_text);
    if (auto sensitive = tools::check_sensitive_external_path(target); !sensitive)
        return refused(sensitive.message(), path_text);

    for (const auto& root : scope.workspaces) {
        if (workspace::path_within_root(root, target)) return ok_status();
    }
    if (scope.ledger && scope.ledger->has_file(target)) return ok_status();
    for (const auto& file : scope.files) {
        if (reached_file(file) == target) return ok_status();
    }
    return refused("File is outside the agent's workspace and no agent turn changed it", path_text);
}

namespace {

// The workspace the program was started on is the user's choice, made
// outside the page, so its files stay in reach after a restart, before any
// turn has run there again.
PageFileScope with_startup_workspace(PageFileScope scope) {
    if (const auto startup = workspace::startup_workspace_path(); startup && !startup->empty())
        scope.workspaces.emplace_back(*startup);
    return scope;
}

PageFileScope with_recorded(PageFileScope scope, const RecordedPageFiles& recorded) {
    scope.workspaces.insert(scope.workspaces.end(), recorded.workspaces.begin(), recorded.workspaces.end());
    scope.files.insert(scope.files.end(), recorded.files.begin(), recorded.files.end());
    return scope;
}

}  // namespace

PageFileScope apply_patch_scope(const protocol::ApplyAiPatchRequest& request,
                                const edits::AgentWriteLedger& ledger, const RecordedPageFiles& recorded) {
    return with_recorded(with_startup_workspace(PageFileScope{ledger.workspaces(request.session_id), &ledger, {}}),
                         recorded);
}

PageFileScope restore_scope(const edits::AgentWriteLedger& ledger, const RecordedPageFiles& recorded) {
    return with_recorded(with_startup_workspace(PageFileScope{ledger.workspaces(std::nullopt), &ledger, {}}),
                         recorded);
}

Status check_restore_paths(const protocol::AiRestoreModifiedFilesRequest& request,
                           const PageFileScope& scope) {
    for (const auto& change : request.files) {
        // A blank path keeps its own message from the command.
        if (trim_white_space(change.path).empty()) continue;
        BRACKWEN_TRY_STATUS(check_page_file_path(change.path, scope));
    }
    return ok_status();
}

}  // namespace brackwen::patch
