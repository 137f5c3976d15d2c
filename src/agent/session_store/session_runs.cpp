/*
 * Turns the stored runs of a session document into typed summaries and picks out the newest run
 * and the newest interrupted one. Entries of the "runs" array pass through summarize_session_run,
 * which checks the required members, copies the optional ones and takes a verdict from
 * classify_session_run; an entry that fails the check is dropped without an error. The two picks
 * are made over the finished summaries, so they rest on the classification and not on the raw
 * status. No state is kept between calls.
 */
#include "agent/session_store/session_runs.h"

#include <array>
#include <string_view>

#include "base/unicode.h"

namespace brackwen::session_store {

namespace {

// The trimmed text when the member is a text that is not blank.
std::optional<std::string> non_blank_text(const Json& object, std::string_view key) {
    auto text = trimmed_text_member(object, key);
    // Blank counts as absent: an "id" of spaces rejects the run, and a blank outcome lets the
    // status decide.
    if (text && text->empty()) return std::nullopt;
    return text;
}

bool is_one_of(const std::optional<std::string>& value, std::initializer_list<std::string_view> list) {
    if (!value) return false;
    for (std::string_view item : list) {
        if (*value == item) return true;
    }
    return false;
}

// The later of equal candidates wins, so ">=" walks to the last maximum.
template <typename Pred>
std::optional<SessionRunSummary> latest_where(const std::vector<SessionRunSummary>& runs, Pred pred) {
    // Points into the caller's vector, so just the winner is copied. With times 5, 9, 9 the third
    // run is returned.
    const SessionRunSummary* best = nullptr;
    for (const auto& run : runs) {
        if (!pred(run)) continue;
        if (!best || run.updated_at >= best->updated_at) best = &run;
    }
    if (!best) return std::nullopt;
    return *best;
}

}  // namespace

RunClassification classify_session_run(const std::optional<std::string>& status,
                                       const std::optional<std::string>& phase,
                                       const std::optional<std::string>& outcome) {
    // The order of these tests is the precedence: outcome "failed" with status "done" gives
    // failed. A value not listed here falls through, so an unknown outcome with status "streaming"
    // ends as interrupted and recoverable.
    if (is_one_of(outcome, {"answered", "completed"})) return {"completed", false};
    if (is_one_of(outcome, {"blocked"})) return {"blocked", true};
    if (is_one_of(outcome, {"failed_recoverable"})) return {"failed", true};
    if (is_one_of(outcome, {"failed"})) return {"failed", false};
    if (is_one_of(outcome, {"cancelled"})) return {"cancelled", false};
    if (is_one_of(status, {"done"})) return {"completed", false};
    if (is_one_of(status, {"cancelled"})) return {"cancelled", false};
    if (is_one_of(status, {"failed", "error", "steering"})) return {"failed", false};
    if (is_one_of(status, {"queued", "streaming"})) return {"interrupted", true};
    if (is_one_of(phase, {"completed"})) return {"completed", false};
    if (is_one_of(phase, {"blocked"})) return {"blocked", true};
    if (is_one_of(phase, {"failed"})) return {"failed", false};
    if (is_one_of(phase, {"cancelled"})) return {"cancelled", false};
    if (is_one_of(phase, {"starting", "calling_model", "waiting_for_tool", "running_tool", "synthesizing"}))
        return {"interrupted", true};
    return {"unknown", false};
}

std::optional<SessionRunSummary> summarize_session_run(const Json& run) {
    if (!run.is_object()) return std::nullopt;
    SessionRunSummary s;
    auto id = non_blank_text(run, "id");
    auto session_id = non_blank_text(run, "sessionId");
    auto message_id = non_blank_text(run, "messageId");
    auto turn_id = non_blank_text(run, "turnId");
    auto created = integer_member(run, "createdAt");
    auto updated = integer_member(run, "updatedAt");
    // Must stay ahead of the moves below, which dereference these optionals unchecked.
    if (!id || !session_id || !message_id || !turn_id || !created || !updated) return std::nullopt;
    s.id = std::move(*id);
    s.session_id = std::move(*session_id);
    s.message_id = std::move(*message_id);
    s.turn_id = std::move(*turn_id);
    s.created_at = *created;
    s.updated_at = *updated;
    s.status = non_blank_text(run, "status");
    s.phase = non_blank_text(run, "phase");
    s.outcome = non_blank_text(run, "outcome");
    // Needs the three optional texts filled in above; called earlier it would see them empty and
    // answer "unknown".
    auto verdict = classify_session_run(s.status, s.phase, s.outcome);
    s.classification = std::move(verdict.classification);
    s.recoverable = verdict.recoverable;

    if (const auto it = run.find("blocker"); it != run.end() && it->is_object()) {
        // A blocker without a reason is dropped as a whole, while a missing nextAction is
        // tolerated.
        if (auto reason = non_blank_text(*it, "reason")) {
            s.blocker = RunBlocker{std::move(*reason), non_blank_text(*it, "nextAction")};
        }
    }
    if (const auto it = run.find("events"); it != run.end() && it->is_array()) s.event_count = it->size();
    if (const auto it = run.find("modifiedFiles"); it != run.end() && it->is_array()) {
        for (const Json& file : *it) {
            if (!file.is_string()) continue;
            std::string_view path = trim_white_space(file.get_ref<const std::string&>());
            if (!path.empty()) s.modified_files.emplace_back(path);
        }
    }
    return s;
}

WorkspaceSessionRunsInspection inspect_session_document(const Json& document) {
    WorkspaceSessionRunsInspection out;
    // On a document that is not an object, find yields end(), so the result is an inspection
    // without runs and not a failure.
    if (const auto it = document.find("runs"); it != document.end() && it->is_array()) {
        for (const Json& run : *it) {
            if (auto summary = summarize_session_run(run)) out.runs.push_back(std::move(*summary));
        }
    }
    out.latest_run = latest_where(out.runs, [](const SessionRunSummary&) { return true; });
    // May differ from latest_run: with a completed run at 20 and an interrupted one at 10, the
    // latest is the first and the active is the second.
    out.active_run =
        latest_where(out.runs, [](const SessionRunSummary& r) { return r.classification == "interrupted"; });
    out.has_interrupted_run = out.active_run.has_value();
    return out;
}

}  // namespace brackwen::session_store
