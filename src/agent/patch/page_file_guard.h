#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "agent/edits/agent_write_ledger.h"
#include "base/result.h"
#include "protocol/exchange.h"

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
    // Files stored session records list as changed by a turn: an outside
    // file changed before the program restarted, which the ledger of this
    // process no longer holds.
    std::vector<std::filesystem::path> files;
};

// What the stored session records name: the workspace of each record and
// the files its answers changed. After a restart the ledger is empty, and
// these keep an earlier session's undo and patches in reach, and nothing
// beyond them.
struct RecordedPageFiles {
    std::vector<std::filesystem::path> workspaces;
    std::vector<std::filesystem::path> files;
};

// Nothing, or a refusal that names `path_text`.
Status check_page_file_path(std::string_view path_text, const PageFileScope& scope);

// The scope of ai_apply_patch: the workspaces of the proposal's session, by
// this process's turns and by the records of that session.
PageFileScope apply_patch_scope(const protocol::ApplyAiPatchRequest& request,
                                const edits::AgentWriteLedger& ledger = edits::agent_write_ledger(),
                                const RecordedPageFiles& recorded = {});

// The scope of ai_restore_modified_files: the workspaces of every turn and
// of every record, and the files they changed.
PageFileScope restore_scope(const edits::AgentWriteLedger& ledger = edits::agent_write_ledger(),
                            const RecordedPageFiles& recorded = {});

// Every entry of a restore request, each judged before any is touched.
Status check_restore_paths(const protocol::AiRestoreModifiedFilesRequest& request,
                           const PageFileScope& scope);

}  // namespace brackwen::patch
