#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "agent/edits/agent_write_ledger.h"
#include "agent/protocol/exchange.h"
#include "base/result.h"

namespace brackwen::patch {

// Where a page-facing patch command may act: files inside `workspaces`, and
// files the ledger holds (an outside file an approved turn changed, so its
// restore still works). Never a file under the user directory's config
// folder or the provider settings file in any form, never a sensitive name
// or folder, and never through a link that leads elsewhere: the file the
// final link names is judged, with its folder made canonical.
struct PageFileScope {
    std::vector<std::filesystem::path> workspaces;
    const edits::AgentWriteLedger* ledger = nullptr;
};

// Nothing, or a refusal that names `path_text`.
Status check_page_file_path(std::string_view path_text, const PageFileScope& scope);

// The scope of ai_apply_patch: the workspaces of the proposal's session.
PageFileScope apply_patch_scope(const protocol::ApplyAiPatchRequest& request,
                                const edits::AgentWriteLedger& ledger = edits::agent_write_ledger());

// The scope of ai_restore_modified_files: the workspaces of every turn.
PageFileScope restore_scope(const edits::AgentWriteLedger& ledger = edits::agent_write_ledger());

// Every entry of a restore request, each judged before any is touched.
Status check_restore_paths(const protocol::AiRestoreModifiedFilesRequest& request,
                           const PageFileScope& scope);

}  // namespace brackwen::patch
