#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent/session_store/session_document.h"
#include "protocol/stream_fields.h"

namespace brackwen::session_store {

// Why a stored run stopped: the same record the run's events carry.
using protocol::RunBlocker;

struct RunClassification {
    std::string classification;  // completed, blocked, failed, cancelled, interrupted, unknown
    bool recoverable = false;
};

// One stored run as the inspection sees it; optional values are written as
// null, never left out.
struct SessionRunSummary {
    std::string id;
    std::string session_id;
    std::string message_id;
    std::string turn_id;
    std::uint64_t created_at = 0;
    std::uint64_t updated_at = 0;
    std::optional<std::string> status;
    std::optional<std::string> phase;
    std::optional<std::string> outcome;
    std::string classification;
    bool recoverable = false;
    std::optional<RunBlocker> blocker;
    std::uint64_t event_count = 0;
    std::vector<std::string> modified_files;
};

struct WorkspaceSessionRunsInspection {
    std::string path;
    std::vector<SessionRunSummary> runs;
    std::optional<SessionRunSummary> latest_run;
    std::optional<SessionRunSummary> active_run;
    bool has_interrupted_run = false;
};

// Outcome first, then status, then phase; the first listed value decides.
RunClassification classify_session_run(const std::optional<std::string>& status,
                                       const std::optional<std::string>& phase,
                                       const std::optional<std::string>& outcome);

// Nothing when one of id, sessionId, messageId, turnId (non-blank texts) or
// createdAt, updatedAt (non-negative integers) is missing or of another type.
std::optional<SessionRunSummary> summarize_session_run(const Json& run);

// Summaries of the document's runs plus the latest and the interrupted run
// (greatest updatedAt, the later in the list on a tie). `path` is left empty.
WorkspaceSessionRunsInspection inspect_session_document(const Json& document);

}  // namespace brackwen::session_store
