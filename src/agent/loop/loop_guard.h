#pragma once

// The loop guard: the short memory a workspace tool loop run keeps of its
// batches (fingerprints of what was asked and what came back, evidence keys,
// correctable failures, truncated reads, the plan) and the rules that stop a
// run that repeats itself, alternates or makes no progress, plus the loop
// feedback shown to the model in later prompts of the run.

#include <cstdint>
#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "agent/loop/failure.h"
#include "base/result.h"

namespace brackwen::loop {

class LoopEventSink;
using Json = nlohmann::json;

struct StagnationWindowEntry {
    std::string fingerprint;
    std::vector<std::string> labels;
    bool completed = false;
};

struct PendingLoopAction {
    std::string fingerprint;
    std::vector<std::string> labels;
};

enum class BatchProgress { Progress, NoProgress, Neutral };

struct LoopGuardState {
    std::deque<std::string> feedback_texts;
    std::deque<StagnationWindowEntry> stagnation_window;
    std::deque<std::string> recent_evidence_order;
    std::unordered_set<std::string> recent_evidence_keys;
    std::optional<PendingLoopAction> pending_action;
    std::set<std::string> completed_call_ids;
    std::set<std::string> completed_action_keys;
    std::map<std::string, std::uint64_t> failure_signature_counts;
    std::set<std::string> reported_failure_signatures;
    std::map<std::string, std::uint64_t> truncated_read_counts;
    std::set<std::string> reported_truncated_paths;
    std::map<std::string, int> plan_step_statuses;
    bool plan_seen = false;
    std::uint64_t no_progress_batches = 0;
    bool batch_had_correctable_failure = false;
    bool workspace_results_seen = false;
    bool subagent_results_seen = false;
};

inline constexpr std::size_t kStagnationWindow = 6;
inline constexpr std::size_t kRecentEvidenceKeys = 128;
inline constexpr std::size_t kFeedbackTexts = 16;
inline constexpr std::size_t kFeedbackChars = 4000;
inline constexpr std::uint64_t kNoProgressLimit = 12;


// The ASCII letters and digits of a text in order, letters lower-cased.
std::string lowercase_alnum_slug(std::string_view text);
// False for the timing keys fingerprints ignore (elapsed_ms, createdAt, ...).
bool is_stable_field_key(std::string_view key);
// SHA-256 of the compact JSON of the value without its timing members.
Result<std::string> compute_loop_fingerprint(const Json& value);

// A stop of the stagnation guard: "Agent loop stagnation detected:
// kind={kind}; {detail}".
Error loop_stop_message(std::string_view kind, std::string_view detail);

// Judges one batch; returns why the run stops, or nothing when it may go on.
std::optional<Error> detect_loop_stagnation(LoopGuardState& state, PendingLoopAction action,
                                            const std::string& result_fingerprint, BatchProgress progress,
                                            bool completed);
std::string last_batch_outcome_label(const LoopGuardState& state);
bool remember_tool_action_key(LoopGuardState& state, const std::string& key);
Status serialize_tool_loop_feedback(LoopGuardState& state, const Json& item);
std::string format_tool_loop_feedback(const LoopGuardState& state);
Error reject_empty_subagent_batch();

// Logs a stagnation stop and emits the blocked failure event of the turn.
void block_on_loop_stagnation(LoopEventSink& events, std::string_view session_id, std::string_view message_id,
                              const Error& reason);

}  // namespace brackwen::loop
