#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/edits/turn_file_changes.h"

namespace brackwen::edits {

// What the agent turns of this process touched: the workspace of each
// session's turns and every file a turn's change log holds, by canonical
// path. The page-facing patch commands act only on these, so a script in the
// page cannot use them to reach any other file the user can.
class AgentWriteLedger {
  public:
    void note_workspace(std::string_view session_id, const std::filesystem::path& root);
    void note_file(const std::filesystem::path& path);

    // The workspaces of one session's turns; of every session when none is
    // named.
    std::vector<std::filesystem::path> workspaces(std::optional<std::string_view> session_id) const;
    bool has_file(const std::filesystem::path& path) const;

    void clear();

  private:
    mutable std::mutex mutex_;
    std::set<std::pair<std::string, std::filesystem::path>> workspaces_;
    std::set<std::filesystem::path> files_;
};

// The ledger of this process.
AgentWriteLedger& agent_write_ledger();

// Notes a turn's workspace for its session and every file of its change log
// (a workspace-relative display path is joined to the root).
void note_turn_changes(std::string_view session_id, const std::filesystem::path& root,
                       const TurnFileChanges* changes);

}  // namespace brackwen::edits
