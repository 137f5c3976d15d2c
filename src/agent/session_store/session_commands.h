#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/session_store/session_document.h"
#include "agent/session_store/session_runs.h"

namespace brackwen::session_store {

// The reply of read, write, create and select: the session file's path and
// the document text as stored (null only from read, for a workspace that
// never stored anything).
struct SessionRunsReadResult {
    std::string path;
    std::optional<std::string> contents;
};

// The five session commands. Each takes the store lock first, normalises the
// key, resolves the user directory and computes the paths, in that order, and
// holds the lock until its reply or failure is complete. Every change is made
// in memory before the one final write, so a failure leaves the file as it was.
Result<SessionRunsReadResult> ai_read_workspace_sessions(std::string_view workspace_key);
Result<SessionRunsReadResult> ai_write_workspace_sessions(std::string_view workspace_key,
                                                          std::string_view contents);
Result<SessionRunsReadResult> ai_create_workspace_session(std::string_view workspace_key, const Json& session,
                                                          const std::optional<std::vector<Json>>& runs);
Result<SessionRunsReadResult> ai_select_workspace_session(std::string_view workspace_key,
                                                          std::string_view session_id,
                                                          std::uint64_t viewed_at);
Result<WorkspaceSessionRunsInspection> ai_inspect_workspace_session_runs(std::string_view workspace_key);

// The replies as JSON text in their declared key order; absent values are
// null, never left out.
std::string to_json_text(const SessionRunsReadResult& result);
std::string to_json_text(const WorkspaceSessionRunsInspection& inspection);

}  // namespace brackwen::session_store
