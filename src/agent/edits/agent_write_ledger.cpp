/*
 * Keeps a mutex-guarded record of the workspaces and files that agent turns touched, in two
 * ordered sets. note_turn_changes feeds the process-wide ledger, first the workspace and then the
 * paths of the turn's baselines, while workspaces and has_file answer queries from it. Paths are
 * compared as stored and not normalised here, so a query must spell a path the way it was noted.
 */
#include "agent/edits/agent_write_ledger.h"

#include <algorithm>

namespace brackwen::edits {

namespace fs = std::filesystem;

void AgentWriteLedger::note_workspace(std::string_view session_id, const fs::path& root) {
    if (root.empty()) return;
    std::lock_guard lock(mutex_);
    workspaces_.emplace(std::string(session_id), root);
}

void AgentWriteLedger::note_file(const fs::path& path) {
    if (path.empty()) return;
    std::lock_guard lock(mutex_);
    files_.insert(path);
}

std::vector<fs::path> AgentWriteLedger::workspaces(std::optional<std::string_view> session_id) const {
    std::vector<fs::path> out;
    std::lock_guard lock(mutex_);
    for (const auto& [session, root] : workspaces_) {
        if (session_id && session != *session_id) continue;
        // Entries are unique per session and root, so two sessions sharing a root would list it
        // twice without this check.
        if (std::find(out.begin(), out.end(), root) == out.end()) out.push_back(root);
    }
    return out;
}

bool AgentWriteLedger::has_file(const fs::path& path) const {
    std::lock_guard lock(mutex_);
    return files_.contains(path);
}

void AgentWriteLedger::clear() {
    std::lock_guard lock(mutex_);
    workspaces_.clear();
    files_.clear();
}

AgentWriteLedger& agent_write_ledger() {
    static AgentWriteLedger ledger;
    return ledger;
}

void note_turn_changes(std::string_view session_id, const fs::path& root, const TurnFileChanges* changes) {
    AgentWriteLedger& ledger = agent_write_ledger();
    ledger.note_workspace(session_id, root);
    if (!changes) return;
    for (const auto& [display, baseline] : changes->baselines) {
        // With root "/w", "src/a.cc" is noted as "/w/src/a.cc".
        ledger.note_file(display.starts_with('/') ? fs::path(display) : root / display);
    }
}

}  // namespace brackwen::edits
