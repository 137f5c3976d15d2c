// The replies of the session commands, written in their declared key order.
#include <nlohmann/json.hpp>

#include "agent/session_store/session_commands.h"

namespace brackwen::session_store {

namespace {

using Ordered = nlohmann::ordered_json;

// A default-constructed JSON value is null, which keeps the key in the reply when there is no
// text.
Ordered optional_text(const std::optional<std::string>& value) {
    return value ? Ordered(*value) : Ordered();
}

// ordered_json writes keys in insertion order, so the order of these assignments is the order in
// the reply; moving a line changes the output.
Ordered summary(const SessionRunSummary& run) {
    Ordered out = Ordered::object();
    out["id"] = run.id;
    out["sessionId"] = run.session_id;
    out["messageId"] = run.message_id;
    out["turnId"] = run.turn_id;
    out["createdAt"] = run.created_at;
    out["updatedAt"] = run.updated_at;
    out["status"] = optional_text(run.status);
    out["phase"] = optional_text(run.phase);
    out["outcome"] = optional_text(run.outcome);
    out["classification"] = run.classification;
    out["recoverable"] = run.recoverable;
    // The blocker is either null or an object with both keys, where nextAction may itself be null.
    if (run.blocker) {
        out["blocker"] = Ordered::object();
        out["blocker"]["reason"] = run.blocker->reason;
        out["blocker"]["nextAction"] = optional_text(run.blocker->next_action);
    } else {
        out["blocker"] = nullptr;
    }
    out["eventCount"] = run.event_count;
    out["modifiedFiles"] = run.modified_files;
    return out;
}

Ordered optional_summary(const std::optional<SessionRunSummary>& run) {
    return run ? summary(*run) : Ordered();
}

std::string dump(const Ordered& value) {
    // Indent -1 gives compact text on one line, and false leaves non-ASCII characters unescaped.
    // The replace handler writes U+FFFD for invalid UTF-8, where the default handler would throw;
    // there is no try block here to catch that.
    return value.dump(-1, ' ', false, Ordered::error_handler_t::replace);
}

}  // namespace

std::string to_json_text(const SessionRunsReadResult& result) {
    Ordered out = Ordered::object();
    out["path"] = result.path;
    out["contents"] = optional_text(result.contents);
    return dump(out);
}

std::string to_json_text(const WorkspaceSessionRunsInspection& inspection) {
    Ordered out = Ordered::object();
    out["path"] = inspection.path;
    // Created as an array up front, so an inspection without runs is written as [] and not as
    // null.
    out["runs"] = Ordered::array();
    for (const SessionRunSummary& run : inspection.runs)
        out["runs"].push_back(summary(run));
    out["latestRun"] = optional_summary(inspection.latest_run);
    out["activeRun"] = optional_summary(inspection.active_run);
    out["hasInterruptedRun"] = inspection.has_interrupted_run;
    return dump(out);
}

}  // namespace brackwen::session_store
