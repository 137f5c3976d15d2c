#include "agent/loop/batch_checks.h"

#include <set>

#include "agent/loop/runtime_records.h"
#include "agent/tools/tool_registry.h"
#include "agent/tools/tool_validation.h"
#include "base/json/json_access.h"
#include "base/unicode.h"

namespace brackwen::loop {
namespace {

// Bounds the table of truncated reads. When it is full, a new path empties it, unlike the plan
// table, which ignores new steps once full.
constexpr std::size_t kTrackedPaths = 128;
constexpr std::size_t kTrackedPlanSteps = 128;
// Counted in batches, not in calls: the third batch with the same failure, and no progress in
// between, ends the loop.
constexpr std::uint64_t kRepeatedFailureLimit = 3;

constexpr std::string_view kTruncatedReadInstruction =
    "read_file has repeatedly returned only a truncated prefix for this same file. Repeating read_file with a new id or larger maxChars is unlikely to reveal later sections. Use read_line with startLine/endLine for a known line range, use search_text with specific anchors, proceed from the available evidence, or stop and explain the concrete blocker to the user. Do not request another read_file for this path unless the beginning of the file is explicitly needed.";

constexpr std::string_view kRepeatedFailureInstruction =
    "The model has repeated the same correctable workspace tool failure after receiving correction feedback. Stop retrying this exact call. Choose a different tool/input strategy, or explain the concrete blocker to the user.";

// A name the registry does not know counts as no inspection tool, so its results earn no credit as
// new evidence.
bool is_inspection_tool(std::string_view name) {
    const auto* spec = tools::find_workspace_tool(name);
    return spec != nullptr && spec->inspection;
}

using json_access::member;

// A missing key or a value of another type reads as false; the string "true" does not count.
bool member_is_true(const Json& value, std::string_view key) {
    const auto* m = member(value, key);
    return m && m->is_boolean() && m->get<bool>();
}

// Feeds the failure signature, so the wording matters: the same call failing with a different
// message is counted separately.
std::string failure_error_text(const tools::WorkspaceToolCallResult& record) {
    if (const auto* error = member(record.result, "error"); error && error->is_string()) {
        return error->get<std::string>();
    }
    return record.text;
}

// Null stands for missing arguments, so the signature has the same keys for every record.
Json attempted_arguments(const tools::WorkspaceToolCallResult& record) {
    const auto* attempted = member(record.result, "attemptedArguments");
    return attempted ? *attempted : Json(nullptr);
}

// The record's id is left out, so an equal result obtained under a new call id gives the same
// signature.
Json result_signature(const tools::WorkspaceToolCallResult& record) {
    return Json{{"name", record.name}, {"ok", record.ok}, {"payload", record.result}};
}

// The rank orders the states of a step: 0 pending, 1 in progress, 2 completed. Progress is a rise
// in rank.
struct PlanItem {
    std::string step;
    int rank = 0;
};

// Entries without a usable step or a known status are dropped one by one, so a single malformed
// item does not spoil the plan. Trimming and lower-casing make " In_Progress " rank 1.
std::vector<PlanItem> usable_plan_items(const Json& payload) {
    std::vector<PlanItem> items;
    const auto* list = member(payload, "items");
    if (!list || !list->is_array()) return items;
    for (const auto& item : *list) {
        const auto* step = member(item, "step");
        const auto* status = member(item, "status");
        if (!step || !step->is_string() || !status || !status->is_string()) continue;
        const auto step_text = trim_white_space(step->get_ref<const std::string&>());
        if (step_text.empty()) continue;
        const std::string status_text = ascii_lower(trim_white_space(status->get_ref<const std::string&>()));
        int rank = -1;
        if (status_text == "pending") rank = 0;
        if (status_text == "in_progress") rank = 1;
        if (status_text == "completed") rank = 2;
        if (rank < 0) continue;
        items.push_back(PlanItem{std::string(step_text), rank});
    }
    return items;
}

// The first plan with a usable item counts as progress by itself; later plans count only when a
// known step rises in rank. An empty or unusable plan does not use up that first credit.
bool plan_advances(LoopGuardState& guard, const Json& payload) {
    const auto items = usable_plan_items(payload);
    if (items.empty()) return false;
    if (!guard.plan_seen) {
        guard.plan_seen = true;
        for (std::size_t i = 0; i < items.size() && i < kTrackedPlanSteps; ++i) {
            // If a step text occurs twice in the first plan, the later entry sets its rank.
            guard.plan_step_statuses[items[i].step] = items[i].rank;
        }
        return true;
    }
    bool advanced = false;
    for (const auto& item : items) {
        const auto known = guard.plan_step_statuses.find(item.step);
        if (known != guard.plan_step_statuses.end()) {
            // The stored rank only goes up. A step going from pending to in_progress (0 to 1)
            // advances; sent back to pending it stays stored as 1, so returning to in_progress
            // earns nothing. Without this, toggling a step would pass for progress.
            if (known->second < item.rank) {
                known->second = item.rank;
                advanced = true;
            }
        } else if (guard.plan_step_statuses.size() < kTrackedPlanSteps) {
            // A new step is remembered but is no progress in itself, so rewording or extending the
            // plan cannot keep the loop going. Its later rise in rank does count.
            guard.plan_step_statuses.emplace(item.step, item.rank);
        }
    }
    return advanced;
}

// Puts the results into the batch entry that is waiting for them at the end of the trajectory, or
// appends an entry when there is none. The caller skips empty batches, which would leave an entry
// that still looks unanswered.
void file_results(LoopState& state, const std::vector<tools::WorkspaceToolCallResult>& results) {
    std::vector<Json> model;
    model.reserve(results.size());
    for (const auto& record : results)
        model.push_back(tools::workspace_tool_result_json(record));
    if (!state.trajectory.empty()) {
        // Empty results mark an entry as unanswered. An entry already filled is left alone, so a
        // second set of results gets its own entry.
        if (auto* batch = std::get_if<WorkspaceToolBatchEntry>(&state.trajectory.back());
            batch && batch->results.empty()) {
            batch->results = std::move(model);
            return;
        }
    }
    WorkspaceToolBatchEntry entry;
    entry.results = std::move(model);
    entry.request = Json{{"type", "runtime-recovered-or-parse-error"}};
    state.trajectory.emplace_back(std::move(entry));
}

}  // namespace

// The calls to run and their keys are parallel lists in call order. Skipped results carry the
// index of their call, in rising order, which the merge relies on.
DuplicateSplit detect_duplicate_tool_calls(const LoopGuardState& state,
                                           const std::vector<protocol::WorkspaceToolCall>& calls,
                                           std::span<const std::optional<std::string>> action_keys) {
    DuplicateSplit split;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const auto& call = calls[i];
        const bool by_id =
            call.id && !state.completed_call_ids.empty() && state.completed_call_ids.contains(*call.id);
        // Precomputed keys are used only if there is one per call; otherwise each key is derived
        // here, because a list of another length could not be matched by index.
        std::optional<std::string> action_key =
            action_keys.size() == calls.size() ? action_keys[i] : tools::workspace_tool_action_key(call);
        const bool by_key = !by_id && action_key && state.completed_action_keys.contains(*action_key);
        if (!by_id && !by_key) {
            split.to_execute.push_back(call);
            split.to_execute_keys.push_back(std::move(action_key));
            continue;
        }
        // A missing or blank id is replaced by a fixed label, so several such duplicates in one
        // batch share the same result id.
        const std::string label = call.id && !trim_white_space(*call.id).empty()
                                      ? *call.id
                                      : std::string("recovered-duplicate-tool");
        const std::string summary = "Workspace tool skipped: " + call.name + " (" + label +
                                    ") already completed before the interrupted run resumed.";
        tools::WorkspaceToolCallResult skipped;
        skipped.id = label;
        skipped.name = call.name;
        skipped.text = summary;
        // The skipped call is reported as successful so that it is not treated as a failure, while
        // the skippedDuplicate flag below keeps it from counting as progress.
        skipped.ok = true;
        skipped.result = Json{{"actionKey", action_key ? Json(*action_key) : Json(nullptr)},
                              {"recovered", true},
                              {"skippedDuplicate", true},
                              {"summary", summary}};
        split.skipped.emplace_back(i, std::move(skipped));
    }
    return split;
}

// Restores call order from two lists that are each in order already. For three calls with the
// second skipped, the executed results A and C and the skipped S become A, S, C.
std::vector<tools::WorkspaceToolCallResult> merge_batch_results(
    std::size_t call_count, std::vector<std::pair<std::size_t, tools::WorkspaceToolCallResult>> skipped,
    std::vector<tools::WorkspaceToolCallResult> executed) {
    std::vector<tools::WorkspaceToolCallResult> merged;
    merged.reserve(skipped.size() + executed.size());
    std::size_t next_skipped = 0;
    std::size_t next_executed = 0;
    for (std::size_t position = 0; position < call_count; ++position) {
        if (next_skipped < skipped.size() && skipped[next_skipped].first == position) {
            merged.push_back(std::move(skipped[next_skipped++].second));
        } else if (next_executed < executed.size()) {
            // Executed results carry no index and simply fill the positions that were not skipped.
            // If fewer came back than were called, later ones move up and the merged list is
            // shorter than the batch.
            merged.push_back(std::move(executed[next_executed++]));
        }
    }
    // Whatever the positions did not consume is appended, so no result is dropped when the counts
    // disagree.
    while (next_skipped < skipped.size())
        merged.push_back(std::move(skipped[next_skipped++].second));
    while (next_executed < executed.size())
        merged.push_back(std::move(executed[next_executed++]));
    return merged;
}

// A successful record is not enough for some tools: a command must report success without a
// timeout, and diagnostics must have been available. The main check uses this both to reset
// failure counts and to credit progress.
bool is_progress_tool_result(const tools::WorkspaceToolCallResult& record) {
    if (!record.ok || member_is_true(record.result, "skippedDuplicate")) return false;
    if (record.name == "read_many") {
        const auto* files = member(record.result, "files");
        if (!files || !files->is_array()) return false;
        for (const auto& file : *files) {
            // One file that could be read is enough, even if the others in the request failed.
            if (member_is_true(file, "ok")) return true;
        }
        return false;
    }
    if (record.name == "run_command") {
        return member_is_true(record.result, "success") && !member_is_true(record.result, "timedOut");
    }
    if (record.name == "get_diagnostics") return member_is_true(record.result, "available");
    return true;
}

// The order of the steps matters: results are filed, truncated reads are noted, progress clears
// old failure counts, and only then are this batch's failures counted and its stagnation judged.
// An error is returned either to stop the loop or because feedback or a fingerprint could not be
// produced.
std::optional<Error> check_tool_failure_repetition(LoopState& state,
                                                   const std::vector<tools::WorkspaceToolCallResult>& results,
                                                   bool workspace_changed) {
    auto& guard = state.guard;

    // Which failures the model could correct, computed once per record: the
    // batch flag and the repeated-failure count below both read them.
    std::vector<std::optional<Json>> corrections;
    corrections.reserve(results.size());
    bool any_correction = false;
    for (const auto& record : results) {
        corrections.push_back(tools::validate_workspace_tool_call(record));
        any_correction = any_correction || corrections.back().has_value();
    }
    guard.batch_had_correctable_failure = any_correction;

    // The results join the trajectory before any feedback is queued.
    if (!results.empty()) file_results(state, results);

    // A file whose read came back truncated twice gets one instruction, once
    // per path, to read it by line ranges instead.
    for (const auto& record : results) {
        if (!record.ok || record.name != "read_file" || !member_is_true(record.result, "truncated")) continue;
        const auto* path_value = member(record.result, "path");
        if (!path_value || !path_value->is_string()) continue;
        const std::string path = path_value->get<std::string>();
        // Tested before the count goes up, so a known path does not trigger the clearing. With 128
        // paths stored, the next new one empties both tables; an earlier path then starts again
        // from 1 and can be given the instruction a second time.
        if (!guard.truncated_read_counts.contains(path) &&
            guard.truncated_read_counts.size() >= kTrackedPaths) {
            guard.truncated_read_counts.clear();
            guard.reported_truncated_paths.clear();
        }
        // A new path starts at 0, so its first truncated read gives 1 and the second gives 2 and
        // queues the instruction. Unlike failures below, two reads in the same batch count as two.
        const auto count = ++guard.truncated_read_counts[path];
        if (count >= 2 && !guard.reported_truncated_paths.contains(path)) {
            guard.reported_truncated_paths.insert(path);
            const auto* original = member(record.result, "originalChars");
            Json item = {{"count", count},
                         {"instruction", kTruncatedReadInstruction},
                         {"kind", "repeated_truncated_read"},
                         {"originalChars", original ? *original : Json(nullptr)},
                         {"path", path}};
            if (auto queued = serialize_tool_loop_feedback(guard, item); !queued)
                return std::move(queued).error();
        }
    }

    // Progress resets the failure counts.
    bool any_progress_record = false;
    // One progress record clears the counts of all failures, including those in this same batch. A
    // failure seen twice before that comes back beside a successful read is therefore counted as
    // 1, not 3.
    for (const auto& record : results)
        any_progress_record = any_progress_record || is_progress_tool_result(record);
    if (any_progress_record) {
        guard.failure_signature_counts.clear();
        guard.reported_failure_signatures.clear();
    }

    // The same correctable failure with the same arguments, counted once per
    // batch, stops the loop when it reaches the limit.
    std::set<std::string> seen_in_batch;
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (!corrections[i]) continue;
        const auto& record = results[i];
        const std::string error = failure_error_text(record);
        const Json attempted = attempted_arguments(record);
        std::string signature;
        // Serialising can throw; the exception is turned into an ordinary error so that the caller
        // has one way of failing to handle.
        try {
            signature = compact_json(
                Json{{"attemptedArguments", attempted}, {"error", error}, {"name", record.name}});
        } catch (const std::exception& e) {
            return make_error(std::string("Unable to serialize workspace tool failure signature: ") +
                              e.what());
        }
        // Identical failing calls in one batch were made before the model saw any feedback on
        // them, so they count as one attempt.
        if (!seen_in_batch.insert(signature).second) continue;
        // With no progress in between, three batches give 1, 2 and 3, and the third goes on to
        // stop the loop.
        const auto count = ++guard.failure_signature_counts[signature];
        if (count < kRepeatedFailureLimit) continue;
        if (!guard.reported_failure_signatures.contains(signature)) {
            guard.reported_failure_signatures.insert(signature);
            Json item = {{"attemptedArguments", attempted},
                         {"count", count},
                         {"error", error},
                         {"instruction", kRepeatedFailureInstruction},
                         {"kind", "repeated_correctable_workspace_tool_failure"},
                         {"name", record.name}};
            if (auto queued = serialize_tool_loop_feedback(guard, item); !queued)
                return std::move(queued).error();
        }
        // Returning here skips the rest of the check: the pending action stays in the guard and
        // the batch is not judged for stagnation.
        return loop_stop_message(
            "repeated_correctable_failure",
            "The model repeatedly returned workspace tool calls that failed with the same correctable argument or schema error. Brackwen stopped the tool loop to avoid repeating failed actions. Tool `" +
                sanitize_identifier(record.name) + "` failed " + std::to_string(count) +
                " times with the same arguments.");
    }

    // The action the batch answered: the pending one, or for results that
    // came without one a synthetic action named after the tools.
    PendingLoopAction action;
    bool completed = true;
    // The pending action is moved out and then reset, so that it cannot be matched with the
    // results of a later batch.
    if (guard.pending_action) {
        action = std::move(*guard.pending_action);
        guard.pending_action.reset();
    } else {
        Json labels = Json::array();
        for (const auto& record : results) {
            action.labels.push_back(sanitize_identifier(record.name));
            labels.push_back(action.labels.back());
        }
        // The synthetic fingerprint covers only the sanitised tool names in order. Two batches
        // that call the same tools with different arguments share it and differ only in the
        // fingerprint of their results.
        auto fingerprint =
            compute_loop_fingerprint(Json{{"actions", labels}, {"kind", "synthetic_workspace_outcome"}});
        if (!fingerprint) return std::move(fingerprint).error();
        action.fingerprint = *fingerprint;
        completed = false;
        for (const auto& record : results)
            completed = completed || !record.ok;
    }

    // A batch waiting for approval neither advances nor stalls; otherwise a
    // changed workspace, a successful command, an advanced plan or new
    // inspection evidence counts as progress.
    BatchProgress progress = BatchProgress::NoProgress;
    bool needs_approval = false;
    // A single record with an external file request makes the whole batch neutral. Its plan
    // updates and inspection evidence are then not recorded in the guard either.
    for (const auto& record : results)
        needs_approval = needs_approval || record.externalFileRequest.has_value();
    if (needs_approval) {
        progress = BatchProgress::Neutral;
    } else {
        // Successful tools outside the branches below, such as those that edit files, earn credit
        // only through this flag.
        bool advanced = workspace_changed;
        for (const auto& record : results) {
            if (!is_progress_tool_result(record)) continue;
            if (record.name == "run_command") {
                advanced = true;
            } else if (record.name == "update_plan") {
                // The call stands left of the || so that it runs even when progress is already
                // established; otherwise the new plan ranks would not be stored and could be
                // credited to a later batch. The inspection branch follows the same order for its
                // keys.
                advanced = plan_advances(guard, record.result) || advanced;
            } else if (is_inspection_tool(record.name)) {
                // The key comes from what the tool returned, not from its arguments, so rephrasing
                // a request that yields an identical result brings no new evidence.
                auto key = compute_loop_fingerprint(result_signature(record));
                if (!key) return std::move(key).error();
                advanced = remember_tool_action_key(guard, *key) || advanced;
            }
        }
        progress = advanced ? BatchProgress::Progress : BatchProgress::NoProgress;
    }

    // The batch is judged by the fingerprint of its results.
    Json signatures = Json::array();
    // Signatures are added in batch order, so the same results in a different order form a
    // different input to the fingerprint.
    for (const auto& record : results)
        signatures.push_back(result_signature(record));
    auto result_fingerprint =
        compute_loop_fingerprint(Json{{"kind", "workspace_tools"}, {"results", signatures}});
    if (!result_fingerprint) return std::move(result_fingerprint).error();
    return detect_loop_stagnation(guard, std::move(action), *result_fingerprint, progress, completed);
}

}  // namespace brackwen::loop
