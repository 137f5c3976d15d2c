/*
 * Judges the batches of a tool loop run against a short history in LoopGuardState and keeps
 * feedback texts for later prompts. What was asked and what came back are reduced to SHA-256
 * fingerprints without timing members, so a repeat is recognised even when its timestamps differ.
 * detect_loop_stagnation records the batch first and then tests for repetition, alternation and a
 * long streak without progress. The state is changed without locking, so a run must not share it
 * between threads.
 */
#include "agent/loop/loop_guard.h"

#include <array>
#include <limits>

#include "agent/loop/failure.h"
#include "agent/loop/loop_events.h"
#include "agent/loop/runtime_records.h"
#include "base/debug_log.h"
#include "base/hash.h"
#include "workspace/path_helpers.h"

namespace brackwen::loop {
namespace {

// Rebuilds the value recursively, so a timing member is dropped at any depth, also inside arrays
// of objects. Array order is kept and therefore counts in the fingerprint, while object member
// order does not, because the map-backed Json sorts its keys.
Json normalize_for_fingerprint(const Json& value) {
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& element : value)
            out.push_back(normalize_for_fingerprint(element));
        return out;
    }
    if (value.is_object()) {
        Json out = Json::object();
        for (const auto& [key, member] : value.items()) {
            if (is_stable_field_key(key)) out[key] = normalize_for_fingerprint(member);
        }
        return out;
    }
    return value;
}

}  // namespace

std::string lowercase_alnum_slug(std::string_view text) {
    std::string slug;
    for (const char c : text) {
        if (c >= 'A' && c <= 'Z') {
            slug.push_back(static_cast<char>(c - 'A' + 'a'));
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            slug.push_back(c);
        }
    }
    return slug;
}

// Compares the slug, so elapsed_ms, elapsedMs and Elapsed-MS all match "elapsedms". Entries added
// to the list must be in slug form, lower-case without separators, or they never match.
bool is_stable_field_key(std::string_view key) {
    static constexpr std::array<std::string_view, 8> kTimingKeys = {"elapsedms",  "timestamp", "createdat",
                                                                    "updatedat",  "startedat", "completedat",
                                                                    "durationms", "finishedat"};
    const std::string slug = lowercase_alnum_slug(key);
    for (const auto timing : kTimingKeys) {
        if (slug == timing) return false;
    }
    return true;
}

Result<std::string> compute_loop_fingerprint(const Json& value) {
    try {
        return sha256_hex(compact_json(normalize_for_fingerprint(value)));
    } catch (const std::exception& e) {
        return make_error(std::string("Unable to serialize Agent loop fingerprint: ") + e.what());
    }
}

Error loop_stop_message(std::string_view kind, std::string_view detail) {
    return blocker_error(LoopBlocker::stagnation, std::string(kStagnationPrefix) + ": kind=" +
                                                      std::string(kind) + "; " + std::string(detail));
}

// An error from here ends the run, whether it is a stagnation stop or a fingerprint that could not
// be built. In the latter case the window and the counter are left untouched.
std::optional<Error> detect_loop_stagnation(LoopGuardState& state, PendingLoopAction action,
                                            const std::string& result_fingerprint, BatchProgress progress,
                                            bool completed) {
    // Action and result are hashed together, so the same call with a different result counts as a
    // new pair.
    auto pair =
        compute_loop_fingerprint(Json{{"action", action.fingerprint}, {"result", result_fingerprint}});
    if (!pair) return std::move(pair).error();
    state.stagnation_window.push_back(StagnationWindowEntry{*pair, std::move(action.labels), completed});
    while (state.stagnation_window.size() > kStagnationWindow)
        state.stagnation_window.pop_front();

    const auto& window = state.stagnation_window;
    // An uncompleted batch still takes a slot in the window, so it breaks a run of repeats: A, A,
    // uncompleted A, A does not stop here, and two more completed A batches are needed.
    if (completed && window.size() >= 3) {
        const auto n = window.size();
        const auto& a = window[n - 3];
        const auto& b = window[n - 2];
        const auto& c = window[n - 1];
        if (a.completed && b.completed && c.completed && a.fingerprint == b.fingerprint &&
            b.fingerprint == c.fingerprint) {
            return loop_stop_message(
                "repeated_action_result",
                "the same completed action/result pair repeated 3 consecutive batches; actions=" +
                    last_batch_outcome_label(state));
        }
        // Needs the full window of six: A B A B A B stops at the sixth batch. Slots 0, 2, 4 must
        // match each other, as must 1, 3, 5, and the two pairs must differ.
        if (n == kStagnationWindow) {
            bool all_completed = true;
            for (const auto& entry : window)
                all_completed = all_completed && entry.completed;
            if (all_completed && window[0].fingerprint != window[1].fingerprint &&
                window[0].fingerprint == window[2].fingerprint &&
                window[2].fingerprint == window[4].fingerprint &&
                window[1].fingerprint == window[3].fingerprint &&
                window[3].fingerprint == window[5].fingerprint) {
                return loop_stop_message(
                    "alternating_action_result",
                    "two completed action/result pairs alternated without change for 3 cycles (6 batches); actions=" +
                        last_batch_outcome_label(state));
            }
        }
    }

    // Neutral batches neither extend nor reset the streak: eleven batches without progress, a
    // neutral one and then another without progress reach the limit of 12. Only Progress sets the
    // count back to zero.
    switch (progress) {
        case BatchProgress::Progress:
            state.no_progress_batches = 0;
            break;
        case BatchProgress::Neutral:
            break;
        case BatchProgress::NoProgress:
            if (state.no_progress_batches < std::numeric_limits<std::uint64_t>::max())
                ++state.no_progress_batches;
            if (state.no_progress_batches >= kNoProgressLimit) {
                return loop_stop_message(
                    "consecutive_no_progress",
                    "12 consecutive completed action batches produced no new file state, successful validation, plan advancement, or inspection/subagent evidence; last_actions=" +
                        last_batch_outcome_label(state));
            }
            break;
    }
    return std::nullopt;
}

// Reads the newest window entry, so detect_loop_stagnation must push the current batch before it
// builds a stop message. With an empty window or no label text the result is "runtime_outcome".
std::string last_batch_outcome_label(const LoopGuardState& state) {
    if (state.stagnation_window.empty()) return "runtime_outcome";
    std::string joined;
    for (const auto& label : state.stagnation_window.back().labels) {
        if (!joined.empty()) joined += ",";
        joined += label;
    }
    return joined.empty() ? std::string("runtime_outcome") : joined;
}

// Returns true only for a key not currently remembered. The deque holds the age order and the set
// answers lookups, so both must always hold the same keys. A repeated key does not become younger:
// once 128 keys are stored, the next new one evicts the first inserted, which would then count as
// new again.
bool remember_tool_action_key(LoopGuardState& state, const std::string& key) {
    if (state.recent_evidence_keys.contains(key)) return false;
    if (state.recent_evidence_order.size() >= kRecentEvidenceKeys) {
        // The set entry goes first because front() no longer refers to the key after pop_front().
        state.recent_evidence_keys.erase(state.recent_evidence_order.front());
        state.recent_evidence_order.pop_front();
    }
    state.recent_evidence_order.push_back(key);
    state.recent_evidence_keys.insert(key);
    return true;
}

// Keeps the newest 16 texts and drops the oldest. The truncation note is added after the cut, so a
// stored text can exceed kFeedbackChars by its length. A serialization failure leaves the stored
// texts unchanged.
Status serialize_tool_loop_feedback(LoopGuardState& state, const Json& item) {
    std::string text;
    try {
        text = pretty_json(item);
    } catch (const std::exception& e) {
        return make_error(std::string("Unable to serialize workspace tool loop feedback: ") + e.what());
    }
    auto cut = workspace::truncate_chars(text, kFeedbackChars);
    if (cut.truncated) cut.text += "\n...(truncated)";
    if (state.feedback_texts.size() >= kFeedbackTexts) state.feedback_texts.pop_front();
    state.feedback_texts.push_back(std::move(cut.text));
    return ok_status();
}

std::string format_tool_loop_feedback(const LoopGuardState& state) {
    if (state.feedback_texts.empty()) return {};
    std::string block = "Workspace tool loop feedback:\n";
    bool first = true;
    for (const auto& text : state.feedback_texts) {
        if (!first) block += "\n\n";
        block += text;
        first = false;
    }
    return block;
}

// Goes through loop_stop_message so that an empty delegation carries the same blocker and prefix
// as the guard's other stops.
Error reject_empty_subagent_batch() {
    return loop_stop_message("empty_subagent_batch", "provider-native subagent request contained no tasks");
}

// The failure event is emitted for every reason, but the debug log line is written only when the
// reason is classified as stagnation.
void block_on_loop_stagnation(LoopEventSink& events, std::string_view session_id, std::string_view message_id,
                              const Error& reason) {
    if (is_loop_stagnation(reason)) {
        write_debug_log("ERROR", "Agent loop stagnation blocked session=" + std::string(session_id) +
                                     " message=" + std::string(message_id) + " reason=" + reason.message);
    }
    events.turn_failure(session_id, message_id, reason);
}

}  // namespace brackwen::loop
