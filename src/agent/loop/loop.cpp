/*
 * Runs one agent turn by asking the model for a reply, carrying out the tool or subagent calls in
 * it, and asking again with the results until a reply is accepted or the run fails, is cancelled
 * or pauses for approval. Each request is built from the plan, the trajectory and the guard's
 * feedback. Replies that promise work without requesting it, skip a chosen delegation or leave a
 * correctable failure standing lead to extra repair turns. These nest inside the handling of the
 * reply, so counters and flags must be set before the next model call.
 */
#include "agent/loop/loop.h"

#include <utility>

#include "agent/loop/batch_checks.h"
#include "agent/loop/failure.h"
#include "agent/loop/follow_up.h"
#include "agent/loop/loop_text.h"
#include "agent/loop/repair.h"
#include "agent/loop/runtime_records.h"
#include "agent/loop/text_tool_replies.h"
#include "agent/provider/provider_types.h"
#include "agent/provider/web_search.h"
#include "base/debug_log.h"
#include "base/unicode.h"

namespace brackwen::loop {
namespace {

using RunEnd = std::optional<Result<provider::ProviderTurnResponse>>;

// Three repairs may be requested; a promise in the reply to the third blocks the run.
constexpr std::uint64_t kOmissionRepairLimit = 3;

// The optional flag is compared with true, so an event that carries no flag does not count as a
// success.
bool recovery_event_tool_ok(const protocol::AiRuntimeRecoveryEvent& event) {
    return event.type == "tool_result" && event.ok == true;
}

// Results of a subagent batch. Results the runtime filed itself (a refused
// text tool request, a parse error) are no subagent's work: counting them
// would turn the next turn into a subagent follow-up and fail a run that
// never delegated anything.
bool has_subagent_results(const std::vector<RuntimeTrajectoryEntry>& trajectory) {
    for (const auto& entry : trajectory) {
        if (std::holds_alternative<SubagentBatchEntry>(entry) && trajectory_entry_complete(entry))
            return true;
    }
    return false;
}

std::string join_chunks(const std::vector<std::string>& chunks) {
    std::string text;
    for (const auto& chunk : chunks)
        text += chunk;
    return text;
}

// Tells which kind of model turn gave the reply. It decides which further repairs a plain-text
// reply may still cause, so that a repair does not ask for itself again without limit.
enum class ReplyKind { Main, SubagentRepair, OmissionRepair, CorrectableRepair };

// Serves a single run: the flags, trajectory and guard state are not reset. The plan and services
// are held by reference and must outlive the object.
class LoopRun {
  public:
    LoopRun(const TurnPlan& plan, LoopServices& services, provider::WebSearchMode web_search_mode)
        : in_(plan), svc_(services), decided_web_search_mode_(web_search_mode) {}

    // A step returns an empty RunEnd to let the loop go on, or a value, a reply or an error, to
    // end the run. The loop itself has no turn limit; the guards and the model's final answer end
    // it.
    Result<provider::ProviderTurnResponse> run() {
        if (auto end = start()) return std::move(*end);
        for (;;) {
            // Subagents have reported on an action request but no workspace tool has given a
            // result yet. The next turn then has to act itself: it is told so, must use a tool
            // where the transport allows one, and may not delegate again. Computed afresh each
            // time, since a batch can change any part of it.
            subagent_pending_ =
                in_.action_request &&
                (state_.guard.subagent_results_seen || has_subagent_results(state_.trajectory)) &&
                !state_.guard.workspace_results_seen;
            // Cancellation is tested on both sides of the model call, which may take long. This
            // end and a model error skip fail(), so no failure event is sent from here.
            if (cancelled()) return cancelled_error();
            build_turn();
            auto response = svc_.model.run_model_turn(turn_);
            if (!response) return std::move(response).error();
            if (cancelled()) return cancelled_error();
            if (auto end = handle_reply(std::move(*response), ReplyKind::Main)) return std::move(*end);
            // Reached when the first reply led to more work; later turns use the continuation
            // prompt and the synthetic user message.
            opening_ = false;
        }
    }

  private:
    // ---- start steps ------------------------------------------------------

    RunEnd start() {
        state_.recovery_text = build_recovery_text(in_.recovery());
        if (const auto* recovery = in_.recovery()) {
            for (const auto& event : recovery->recent_events) {
                if (event.type != "tool_result" || event.ok != true) continue;
                if (event.tool_call_id && !trim_white_space(*event.tool_call_id).empty()) {
                    // Calls the interrupted run finished are entered as completed, so tool_batch
                    // answers them with a skipped result instead of running them twice. The blank
                    // test trims, but the id is stored as it came.
                    state_.guard.completed_call_ids.insert(*event.tool_call_id);
                }
                if (event.action_key && !trim_white_space(*event.action_key).empty()) {
                    state_.guard.completed_action_keys.insert(*event.action_key);
                }
            }
        }
        interrupted_evidence_ = has_interrupted_tool_evidence();
        // Evidence from the earlier run counts as if this run had produced it, which keeps a
        // resumed task from being forced to prove again that it acts.
        state_.guard.workspace_results_seen = interrupted_evidence_;
        state_.guard.subagent_results_seen = has_initial_subagent_evidence();
        action_with_evidence_ = in_.needs_action && interrupted_evidence_;
        images_.assign(in_.images.begin(), in_.images.end());
        web_search_mode_ = decided_web_search_mode_;
        web_search_tool_ =
            provider::web_search_broker_available(svc_.tool_context.web_search_broker) &&
            provider::broker_web_search_applies(svc_.tool_context.web_search_broker.fallback_mode,
                                                in_.provider.provider_web_search);

        // Calls the user has approved run before the first model turn, so the model sees their
        // results straight away. This must follow the filing of completed ids above, or an
        // approved call that already ran would run again.
        const std::vector<protocol::WorkspaceToolCall>& pending = in_.context.pending_approved_workspace_tool_calls;
        const bool had_pending = !pending.empty();
        if (had_pending) {
            write_debug_log("DEBUG", "Executing approved pending workspace tool calls session=" +
                                         in_.session_id + " message=" + in_.message_id +
                                         " count=" + std::to_string(pending.size()));
            if (auto end = tool_batch(pending, RuntimeRequestSource::PendingApprovalContinuation, std::nullopt,
                                      nullptr, nullptr)) {
                return end;
            }
            // With no model reply to return, tool_batch cannot end the run for an approval itself.
            // It sets this flag, and the run ends here with an empty response.
            if (last_batch_needs_approval_) {
                write_debug_log("DEBUG",
                                "Approved pending workspace tool calls still need approval session=" +
                                    in_.session_id + " message=" + in_.message_id);
                return RunEnd(provider::ProviderTurnResponse{});
            }
            // The approved batch stands in for the opening turn, so the first model turn is
            // already a continuation.
            opening_ = false;
        }

        // The transport is probed only when the request must act and no tool has run yet. In all
        // other cases the cached verdict is enough.
        const bool probe = in_.needs_action && !interrupted_evidence_ && !had_pending;
        if (probe) {
            auto verdict = svc_.transport.probe();
            if (!verdict) return fail(std::move(verdict).error());
            text_only_ = !*verdict;
        } else {
            const auto cached = svc_.transport.lookup();
            // A missing verdict counts as tool support; only a cached false switches to text-only.
            text_only_ = cached.has_value() && !*cached;
        }
        // Only a failed probe ends the run. A cached false lets it go on with tools switched off,
        // since the request then needs no action or has tool work behind it.
        if (text_only_ && probe) {
            const std::string refusal =
                "The selected provider/model is not certified for reliable Brackwen Agent workspace tool transport: The selected model `" +
                in_.provider.model +
                "` is not certified for reliable Brackwen Agent workspace tool transport. Switch to a model/provider with provider-native workspace tool support before running this Agent task.";
            write_debug_log("ERROR", "Workspace tool transport unsupported session=" + in_.session_id +
                                         " message=" + in_.message_id + " providerKind=" +
                                         std::string(provider::provider_api_kind_label(in_.provider.api_kind)) +
                                         " model=" + in_.provider.model);
            return fail(make_error(refusal));
        }

        reply_line_ = in_.english ? kEnglishReplyLine : kChineseReplyLine;
        continuation_prompt_ = text_only_ ? kTextOnlyContinuationPrompt : kRuntimeContinuationPrompt;
        // Text-only takes precedence. Otherwise an action request without earlier tool results
        // must open with a tool call, and every other opening leaves the choice to the model.
        opening_mode_ = text_only_                                     ? provider::ToolMode::none
                        : (in_.needs_action && !interrupted_evidence_) ? provider::ToolMode::required
                                                                       : provider::ToolMode::automatic;
        continuation_mode_ = text_only_ ? provider::ToolMode::none : provider::ToolMode::automatic;
        // Used by the follow-up after subagents and by every repair turn, where another reply
        // without a tool call would not help.
        pending_mode_ = text_only_ ? provider::ToolMode::none : provider::ToolMode::required;
        return std::nullopt;
    }

    // The counter, the last safe event and the recent events are each sufficient alone, so a
    // recovery record that lists no events but counts one completed result still gives evidence.
    bool has_interrupted_tool_evidence() const {
        if (!in_.recovery()) return false;
        const auto& r = *in_.recovery();
        if (r.completed_tool_results > 0) return true;
        if (r.last_safe_event && recovery_event_tool_ok(*r.last_safe_event)) return true;
        for (const auto& event : r.recent_events) {
            if (recovery_event_tool_ok(event)) return true;
        }
        return false;
    }

    // Unlike the workspace check, this accepts a subagent result whether or not it succeeded: the
    // delegation took place either way.
    bool has_initial_subagent_evidence() const {
        if (!in_.recovery()) return false;
        const auto& r = *in_.recovery();
        if (r.last_safe_event && r.last_safe_event->type == "subagent_result") return true;
        for (const auto& event : r.recent_events) {
            if (event.type == "subagent_result") return true;
        }
        return false;
    }

    // ---- one model turn ---------------------------------------------------

    void build_turn() {
        // The history is rebuilt for every model turn: the request's history,
        // on continuation turns the synthetic user message, then the runtime
        // messages. What cannot have changed since the last turn is kept in
        // place instead of being copied again.
        auto& history = turn_history_;
        turn_ = provider::ModelTurnRequest{};
        // The index where the runtime messages begin. With four messages of history it is 4 on the
        // opening turn and 5 afterwards, when the synthetic user message takes index 4.
        const std::size_t base = in_.history.size() + (opening_ ? 0 : 1);
        // Rebuilt on the first turn and when the opening gives way to continuation, because base
        // moves. The assignment drops the messages rendered earlier, so the render cache must be
        // marked invalid with it.
        if (!history_kept_ || history_opening_ != opening_) {
            history.assign(in_.history.begin(), in_.history.end());
            state_.rendered.valid = false;
            history_kept_ = true;
            history_opening_ = opening_;
        }
        const std::string feedback = format_tool_loop_feedback(state_.guard);
        const bool has_feedback = !trim_white_space(feedback).empty();
        if (opening_) {
            const std::string_view editor =
                trim_white_space(in_.editor_context).empty() ? std::string_view() : std::string_view(in_.editor_context);
            if (has_feedback) {
                // The joined text is kept in a member because the request only points at it; a
                // local string would be gone when the model runner reads it.
                turn_context_.assign(editor);
                turn_context_ += (turn_context_.empty() ? "" : "\n\n") + feedback;
                turn_.editor_context = turn_context_;
            } else {
                turn_.editor_context = editor;
            }
            if (subagent_pending_) {
                turn_prompt_ = compose_repair_request(in_.user_message, kSubagentFollowupInstruction);
                turn_.prompt_text = turn_prompt_;
                turn_.tool_mode = pending_mode_;
            } else if (text_only_ && in_.needs_action) {
                // Reached only when an interrupted run left tool evidence: a failed probe has
                // ended the run, and approved pending calls have already closed the opening.
                turn_prompt_.assign(in_.user_message).append("\n\n").append(kTextOnlyBlockerInstruction);
                turn_.prompt_text = turn_prompt_;
                turn_.tool_mode = provider::ToolMode::none;
            } else {
                turn_.prompt_text = in_.user_message;
                turn_.tool_mode = opening_mode_;
            }
        } else {
            turn_context_ = has_feedback ? feedback : std::string();
            turn_.editor_context = turn_context_;
            // Just after a rebuild the history is one message short of base, so this test fails
            // and the message is built below. Later, with two images kept and three collected,
            // only the one at index 2 is copied.
            if (history.size() >= base && history[base - 1].images.size() <= images_.size()) {
                // Last turn's synthetic message, whose text cannot have
                // changed: only the images tool results added since are
                // copied in, so no model turn copies the run's images again.
                auto& kept = history[base - 1].images;
                kept.insert(kept.end(), images_.begin() + static_cast<std::ptrdiff_t>(kept.size()),
                            images_.end());
            } else {
                const auto editor = trim_white_space(in_.editor_context);
                protocol::AiConversationHistoryMessage synthetic;
                synthetic.role = "user";
                synthetic.content = std::string(reply_line_);
                if (!editor.empty()) synthetic.content.append("\n\nEditor context:\n").append(editor);
                synthetic.content.append("\n\nUser request:\n").append(in_.user_message);
                synthetic.images = images_;
                if (history.size() < base)
                    history.push_back(std::move(synthetic));
                else
                    history[base - 1] = std::move(synthetic);
            }
            if (subagent_pending_) {
                turn_prompt_ = compose_repair_request(in_.user_message, kSubagentFollowupInstruction);
                turn_.prompt_text = turn_prompt_;
                turn_.tool_mode = pending_mode_;
            } else {
                turn_.prompt_text = continuation_prompt_;
                turn_.tool_mode = continuation_mode_;
            }
        }
        render_runtime_result_messages(state_.recovery_text, state_.trajectory, history, base,
                                       state_.rendered);
        // Comes after rendering because the history may have grown and moved in memory; a view
        // taken earlier could point at freed storage.
        fill_turn_flags();
    }

    // The arguments of this iteration's main model turn besides the prompt,
    // context and tool mode.
    void fill_turn_flags() {
        provider::ModelTurnRequest& request = turn_;
        request.history = turn_history_;
        request.images = images_;
        request.web_search_toggle = in_.web_search_toggle();
        // While a follow-up to subagents is due, neither web search nor delegation is offered, so
        // that the model turns to the workspace tools.
        request.web_search_wanted = web_search_mode_ == provider::WebSearchMode::search && !subagent_pending_;
        request.editing_tools = svc_.tool_context.agent_mode;
        request.web_search_tool = web_search_tool_;
        request.subagent_tool = may_delegate() && !subagent_pending_;
    }

    // ---- dispatch of a reply ----------------------------------------------

    RunEnd handle_reply(provider::ProviderTurnResponse response, ReplyKind kind) {
        // The text is checked for a subagent request written in the old text form before the
        // native calls are looked at. Then the reply is routed: it is refused, answered by the
        // runtime, taken as plain text, or carried out as a batch.
        const std::string text = join_chunks(response.text_chunks);
        if (find_legacy_subagent_request(text)) {
            if (auto stop = reject_text_subagent_protocol(text, state_, svc_.events, in_.session_id,
                                                          in_.message_id)) {
                return RunEnd(std::move(*stop));
            }
            // The repair has had its reply, even though that reply was refused. Without this the
            // same failure could ask for another repair after the next turn.
            if (kind == ReplyKind::CorrectableRepair) correctable_repair_done_ = true;
            return std::nullopt;
        }
        auto action = handle_native_tool_parse_failure(response, text, in_.session_id, in_.message_id);
        auto outcome = route_native_reply(std::move(action), response.reasoning_content, state_, svc_.events,
                                          in_.session_id, in_.message_id);
        if (auto* stop = std::get_if<reply_outcome::Stop>(&outcome)) return RunEnd(std::move(stop->failure));
        // The runtime has dealt with the reply itself, so the main loop asks the model again.
        if (std::holds_alternative<reply_outcome::ContinueLoop>(outcome)) {
            if (kind == ReplyKind::CorrectableRepair) correctable_repair_done_ = true;
            return std::nullopt;
        }
        // A reply with text only. Replies to an omission or correctable repair go straight to
        // decision_chain, so they cannot start the subagent repair.
        if (std::holds_alternative<reply_outcome::NoAction>(outcome)) {
            switch (kind) {
                case ReplyKind::Main:
                    return final_text_entry(text, std::move(response), true);
                case ReplyKind::SubagentRepair:
                    return final_text_entry(text, std::move(response), false);
                case ReplyKind::CorrectableRepair:
                    correctable_repair_done_ = true;
                    return decision_chain(text, std::move(response));
                case ReplyKind::OmissionRepair:
                    return decision_chain(text, std::move(response));
            }
        }
        // The reply requests an action, so the count of broken promises starts again; the limit
        // applies to repairs since the last such request.
        omission_repairs_ = 0;
        if (auto* subagents = std::get_if<reply_outcome::SubagentRequest>(&outcome)) {
            if (subagent_pending_) return fail(make_error(std::string(kPendingSubagentError)));
            // A new batch may fail in a new correctable way, which earns its own repair.
            correctable_repair_done_ = false;
            return subagent_batch(subagents->tasks, subagents->reasoning, response.provider_thinking_blocks);
        }
        auto& calls = std::get<reply_outcome::ToolCalls>(outcome);
        // A request with no calls in it does nothing. That blocks the run where an action is still
        // owed; elsewhere the reply is taken as the final answer.
        if (calls.calls.empty()) {
            if (subagent_pending_ || (opening_ && in_.needs_action && !interrupted_evidence_)) {
                return fail(blocker_error(LoopBlocker::missing_action, std::string(kActionOmissionError)));
            }
            return accept(std::move(response));
        }
        correctable_repair_done_ = false;
        // The response goes along so that the batch can end the run with it when a call needs
        // approval.
        return tool_batch(calls.calls, calls.source, calls.reasoning, &response,
                          &response.provider_thinking_blocks);
    }

    // ---- repairs ----------------------------------------------------------

    bool promises_action(std::string_view reply) const {
        // Results in the trajectory matter here: with none, a reply that repeats the tool facts
        // header is taken as a promise outright.
        return detect_unexecuted_followup(trajectory_has_results(state_.trajectory), in_.user_message, reply);
    }

    // First stop for a text reply from a main turn or a subagent repair. A skipped delegation is
    // handled first, then an unkept promise, and what remains goes to decision_chain.
    RunEnd final_text_entry(const std::string& reply, provider::ProviderTurnResponse response,
                            bool may_ask_subagents) {
        // The user chose the subagent command but the model answered without
        // delegating: once per run it is asked to delegate or name the blocker.
        // A run whose subagents already reported has delegated; its answer
        // after their results is not a skipped delegation.
        if (may_ask_subagents && in_.subagent_selection && may_delegate() && !subagent_repair_done_ &&
            !state_.guard.subagent_results_seen) {
            write_debug_log("DEBUG", "Subagent required repair requested session=" + in_.session_id +
                                         " message=" + in_.message_id +
                                         " assistantPreview=" + build_assistant_preview(reply));
            // Set before the repair turn, because its reply is handled inside that call, and a
            // later main reply must not ask again.
            subagent_repair_done_ = true;
            return repair_turn(
                compose_repair_request(in_.user_message,
                                       std::string(kSubagentRequiredRepairHead) + quoted_reply(reply)),
                ReplyKind::SubagentRepair, true);
        }
        // Holds for counts 0, 1 and 2. At 3 the reply falls through to decision_chain, which
        // blocks the run if it still promises.
        if (omission_repairs_ <= 2 && promises_action(reply)) return omission_repair(reply, true);
        return decision_chain(reply, std::move(response));
    }

    // Settles a text reply that no first repair applies to. Failures are tested before repairs,
    // and accepting the reply comes last, so an answer is final only when no check objects.
    RunEnd decision_chain(const std::string& reply, provider::ProviderTurnResponse response) {
        if (subagent_pending_) return fail(make_error(std::string(kPendingSubagentError)));
        const bool promising = promises_action(reply);
        // During an opening that must act, only one omission repair is given: the first promise
        // leads there from final_text_entry, and a promise in its reply ends here.
        if (opening_ && in_.needs_action && !interrupted_evidence_ && promising) {
            return fail(blocker_error(LoopBlocker::missing_action, std::string(kActionOmissionError)));
        }
        // Outside such an opening, a promising main reply raises the count to 1, and promising
        // replies to the repairs raise it to 2 and 3. The next promise finds 3 and blocks the run.
        if (omission_repairs_ >= 1 && promising) {
            if (omission_repairs_ >= kOmissionRepairLimit) {
                write_debug_log("ERROR", "Workspace tool omission repair exhausted session=" +
                                             in_.session_id + " message=" + in_.message_id +
                                             " reason=action_promise_without_tool repair_attempts=" +
                                             std::to_string(omission_repairs_) +
                                             " assistantPreview=" + build_assistant_preview(reply));
                return fail(blocker_error(LoopBlocker::missing_action, std::string(kActionOmissionError)));
            }
            return omission_repair(reply, false);
        }
        // The newest batch failed in a way the model can correct, yet it answered with text. It is
        // asked once to try again; the flag is set when the reply to that repair arrives.
        if (state_.guard.batch_had_correctable_failure && !correctable_repair_done_) {
            return correctable_repair(reply);
        }
        return accept(std::move(response));
    }

    RunEnd omission_repair(const std::string& reply, bool first_check) {
        // Counted before the repair turn, since the handling of its reply reads the count before
        // this call returns.
        ++omission_repairs_;
        write_debug_log("DEBUG",
                        "Workspace tool omission repair requested session=" + in_.session_id + " message=" +
                            in_.message_id + " reason=action_promise_without_tool repair_attempt=" +
                            std::to_string(omission_repairs_) + "/" + std::to_string(kOmissionRepairLimit) +
                            " assistantPreview=" + build_assistant_preview(reply));
        std::string prompt;
        // On the first check of a resumed action task the tools have already given results, so the
        // model is simply told to continue. Otherwise the prompt quotes the reply and depends on
        // whether tools can be used at all.
        if (first_check && opening_ && action_with_evidence_) {
            prompt = compose_repair_request(in_.user_message, kRuntimeContinuationPrompt);
        } else if (text_only_) {
            prompt = build_action_omission_repair_prompt(in_.user_message, reply);
        } else {
            prompt = build_followup_repair_prompt(in_.user_message, reply);
        }
        return repair_turn(std::move(prompt), ReplyKind::OmissionRepair, may_delegate());
    }

    RunEnd correctable_repair(const std::string& reply) {
        write_debug_log("DEBUG", "Correctable workspace tool failure repair requested session=" +
                                     in_.session_id + " message=" + in_.message_id +
                                     " assistantPreview=" + build_assistant_preview(reply));
        return repair_turn(
            compose_repair_request(in_.user_message,
                                   std::string(kCorrectableFailureRepairHead) + quoted_reply(reply)),
            ReplyKind::CorrectableRepair, may_delegate());
    }

    // Asks the model once more within the same iteration and handles the answer at once. The
    // result has the same meaning as handle_reply's: empty sends the main loop on to its next
    // turn.
    RunEnd repair_turn(std::string prompt, ReplyKind kind, bool subagent_tool) {
        // The iteration's turn with another prompt and settings, put back as
        // it was afterwards: its history is shared, not copied.
        const provider::ModelTurnRequest main = turn_;
        turn_.prompt_text = prompt;
        turn_.web_search_toggle = 2;
        turn_.web_search_wanted = false;
        turn_.tool_mode = pending_mode_;
        turn_.subagent_tool = subagent_tool;
        auto response = svc_.model.run_model_turn(turn_);
        // Must come before the reply is handled. The prompt belongs to this call, and a nested
        // repair saves turn_ as its own starting point; without the restore it would carry over
        // this repair's prompt and settings.
        turn_ = main;
        if (!response) return RunEnd(std::move(response).error());
        if (cancelled()) return cancelled_end();
        return handle_reply(std::move(*response), kind);
    }

    // Text the runner has not streamed yet is sent now. The flag is then set so that a caller who
    // checks it does not send the chunks a second time.
    RunEnd accept(provider::ProviderTurnResponse response) {
        if (!response.streamed) {
            for (const auto& chunk : response.text_chunks)
                svc_.events.text_delta(in_.session_id, in_.message_id, chunk);
            response.streamed = true;
        }
        return RunEnd(std::move(response));
    }

    // ---- action steps -----------------------------------------------------

    RunEnd tool_batch(const std::vector<protocol::WorkspaceToolCall>& calls, RuntimeRequestSource source,
                      const std::optional<std::string>& reasoning, provider::ProviderTurnResponse* response,
                      const std::vector<Json>* reasoning_blocks) {
        last_batch_needs_approval_ = false;
        // The request is recorded in the trajectory before anything runs. The new entry also holds
        // the action key of each call, which the duplicate check reuses instead of computing it
        // again.
        if (auto recorded = execute_native_tool_calls(
                state_, calls, source, reasoning, reasoning_blocks ? *reasoning_blocks : std::vector<Json>{});
            !recorded) {
            return fail(std::move(recorded).error());
        }
        const auto& recorded = std::get<WorkspaceToolBatchEntry>(state_.trajectory.back());
        auto split = detect_duplicate_tool_calls(state_.guard, calls, recorded.call_action_keys);
        // Changes are judged by comparing the counter around the batch. Without a counter both
        // readings are 0, and the batch counts as having changed nothing.
        const std::uint64_t before = svc_.change_counter ? svc_.change_counter() : 0;
        std::vector<tools::WorkspaceToolCallResult> executed;
        // When every call was completed before, the dispatcher is not called at all and the
        // results consist of skipped ones.
        if (!split.to_execute.empty()) {
            tools::DispatchTurn turn{svc_.tool_context, svc_.tool_events, in_.session_id, in_.message_id,
                                     svc_.cancel,       svc_.changes,     svc_.executor,  std::nullopt};
            executed = tools::execute_workspace_tool(turn, split.to_execute, split.to_execute_keys);
        }
        const std::uint64_t after = svc_.change_counter ? svc_.change_counter() : 0;
        // Puts skipped and executed results back in call order. If call 1 of three was skipped,
        // the executed results fill positions 0 and 2.
        const auto results = merge_batch_results(calls.size(), std::move(split.skipped), std::move(executed));
        attach_tool_result_images(images_, results);
        if (web_search_mode_ == provider::WebSearchMode::search) {
            for (const auto& result : results) {
                // One successful search is enough: the mode leaves search, so later turns no
                // longer ask for one.
                if (result.name == "web_search" && result.ok) web_search_mode_ = provider::WebSearchMode::already_done;
            }
        }
        // Runs before the cancellation test, so the results of a finished batch are filed in the
        // trajectory even when the user has just stopped the run. A stop is announced as
        // stagnation rather than through fail().
        if (auto stop = check_tool_failure_repetition(state_, results, before != after)) {
            block_on_loop_stagnation(svc_.events, in_.session_id, in_.message_id, *stop);
            return RunEnd(std::move(*stop));
        }
        if (cancelled()) return cancelled_end();
        for (const auto& result : results) {
            last_batch_needs_approval_ = last_batch_needs_approval_ || result.externalFileRequest.has_value();
        }
        // A single result with an external file request pauses the run, which ends successfully
        // with the model's reply. For approved pending calls there is no reply, and start() reads
        // the flag instead.
        if (last_batch_needs_approval_ && response) {
            write_debug_log("DEBUG", "Workspace tool loop paused for approval session=" + in_.session_id +
                                         " message=" + in_.message_id);
            return RunEnd(std::move(*response));
        }
        return std::nullopt;
    }

    RunEnd subagent_batch(const std::vector<protocol::NativeSubagentTaskRequest>& tasks,
                          const std::optional<std::string>& reasoning,
                          const std::vector<Json>& reasoning_blocks) {
        // Delegation belongs to Agent mode; a subagent's own run has the flag
        // cleared, so this also keeps subagents from nesting.
        if (!may_delegate()) return fail(make_error(std::string(kSubagentsUnavailableError)));
        // A delegation without tasks is stopped like stagnation, before anything is recorded.
        if (tasks.empty()) {
            Error stop = reject_empty_subagent_batch();
            block_on_loop_stagnation(svc_.events, in_.session_id, in_.message_id, stop);
            return RunEnd(std::move(stop));
        }
        const Json task_values = subagent_task_value(tasks);
        auto fingerprint = compute_loop_fingerprint(Json{{"actions", task_values}, {"kind", "subagents"}});
        if (!fingerprint) return fail(std::move(fingerprint).error());
        // Only the newest entry may wait for results. Appending behind an unfinished one would
        // leave that entry without its results, because results are filed into the last entry.
        if (!state_.trajectory.empty() && !trajectory_entry_complete(state_.trajectory.back())) {
            return fail(make_error(std::string(kTrajectoryInvariantError)));
        }
        std::string action_key;
        // Serialising throws when a task text holds invalid UTF-8; the run then fails with a
        // message instead of letting the exception escape.
        try {
            action_key = task_values.dump();
        } catch (const Json::exception& e) {
            return fail(make_error(std::string("Unable to serialize subagent tasks: ") + e.what()));
        }
        Json request_tasks = Json::array();
        for (const auto& task : tasks)
            request_tasks.push_back(subagent_task_request_value(task));
        SubagentBatchEntry entry;
        entry.action_key = std::move(action_key);
        entry.reasoning_content = reasoning;
        entry.reasoning_blocks = reasoning_blocks;
        entry.request = Json{{"requestSource", "provider_native_tool_call"},
                             {"tasks", std::move(request_tasks)},
                             {"toolName", "delegate_subagents"},
                             {"type", "provider-native-subagents"}};
        // The entry goes in with empty results before the batch runs, which is how
        // file_subagent_results recognises the delegation it belongs to.
        state_.trajectory.emplace_back(std::move(entry));
        // Kept for judge_subagent_batch, which pairs it with the fingerprint of the results to see
        // whether the same delegation keeps giving the same outcome.
        state_.guard.pending_action = PendingLoopAction{std::move(*fingerprint), {"delegate_subagents"}};

        auto batch = svc_.subagents->run_batch(
            SubagentBatchCall{tasks, in_.editor_context, in_.english, in_.session_id, in_.message_id});
        if (!batch) return RunEnd(std::move(batch).error());
        if (cancelled()) return cancelled_end();
        const std::vector<SubagentTaskResult>& results = *batch;
        if (!results.empty()) state_.guard.subagent_results_seen = true;
        // A correctable failure of an earlier workspace batch is settled by the delegation and
        // must not cause a repair afterwards.
        state_.guard.batch_had_correctable_failure = false;
        file_subagent_results(results);
        return judge_subagent_batch(results);
    }

    // The results go to the delegation that asked for them, or, when none is
    // waiting, into an entry of their own.
    void file_subagent_results(const std::vector<SubagentTaskResult>& results) {
        if (results.empty()) return;
        std::vector<Json> values;
        values.reserve(results.size());
        for (const auto& result : results)
            values.push_back(subagent_result_value(result));
        if (!state_.trajectory.empty()) {
            // Empty results mark an entry that still waits. One that has its results is left as it
            // is, so earlier reports are not overwritten.
            if (auto* newest = std::get_if<SubagentBatchEntry>(&state_.trajectory.back());
                newest && newest->results.empty()) {
                newest->results = std::move(values);
                return;
            }
        }
        SubagentBatchEntry recovered;
        recovered.results = std::move(values);
        recovered.request = Json{{"type", "runtime-recovered-subagent-result"}};
        state_.trajectory.emplace_back(std::move(recovered));
    }

    // Weighs the outcome for the stagnation guard: what was asked, what came back and whether
    // anything new was learnt. Any failure here, including one to compute a fingerprint, is
    // announced as a stagnation block.
    RunEnd judge_subagent_batch(const std::vector<SubagentTaskResult>& results) {
        const auto block = [this](Error stop) {
            block_on_loop_stagnation(svc_.events, in_.session_id, in_.message_id, stop);
            return RunEnd(std::move(stop));
        };
        const bool was_pending = state_.guard.pending_action.has_value();
        PendingLoopAction action;
        if (was_pending) {
            action = std::move(*state_.guard.pending_action);
            state_.guard.pending_action.reset();
        } else {
            auto synthetic = compute_loop_fingerprint(Json{{"actions", Json::array({"delegate_subagents"})},
                                                           {"kind", "synthetic_subagent_outcome"}});
            if (!synthetic) return block(std::move(synthetic).error());
            action = PendingLoopAction{std::move(*synthetic), {"delegate_subagents"}};
        }
        Json values = Json::array();
        for (const auto& result : results)
            values.push_back(subagent_result_fingerprint_value(result));
        auto result_fingerprint = compute_loop_fingerprint(Json{{"kind", "subagents"}, {"results", values}});
        if (!result_fingerprint) return block(std::move(result_fingerprint).error());
        bool progress = false;
        bool any_failed = false;
        // Each successful result has its own key, and one the guard has not met yet makes the
        // whole batch progress. With two successes, one seen before and one new, the batch has
        // progressed; failed results never add to it.
        for (std::size_t i = 0; i < results.size(); ++i) {
            if (!results[i].ok) {
                any_failed = true;
                continue;
            }
            auto key = compute_loop_fingerprint(values[i]);
            if (!key) return block(std::move(key).error());
            // The call stands to the left of the operator so that every key is remembered, also
            // after progress has been found.
            progress = remember_tool_action_key(state_.guard, *key) || progress;
        }
        const bool completed = was_pending || any_failed;
        if (auto stop = detect_loop_stagnation(state_.guard, std::move(action), *result_fingerprint,
                                               progress ? BatchProgress::Progress : BatchProgress::NoProgress,
                                               completed)) {
            return block(std::move(*stop));
        }
        return std::nullopt;
    }

    // ---- ends -------------------------------------------------------------

    bool cancelled() const { return svc_.cancel && svc_.cancel->is_cancelled(); }
    // Agent mode with a batch runner bound: `delegate_subagents` exists.
    bool may_delegate() const { return in_.agent_mode && svc_.subagents != nullptr; }
    static RunEnd cancelled_end() { return RunEnd(cancelled_error()); }

    // Announces the failure and ends the run with it. Cancellation and stagnation have their own
    // ends, so one stop is not reported twice.
    RunEnd fail(Error failure) {
        svc_.events.turn_failure(in_.session_id, in_.message_id, failure);
        return RunEnd(std::move(failure));
    }

    const TurnPlan& in_;
    LoopServices& svc_;
    // The run's decided web-search mode at the start.
    const provider::WebSearchMode decided_web_search_mode_;
    // The trajectory, the guard's memory and the render cache, shared by every step. Entries are
    // appended as batches start and completed as results arrive.
    LoopState state_;

    // Starts with the plan's images and grows with those from tool results. The synthetic message
    // copies only the tail it lacks, so new images must be added at the end and the order kept.
    std::vector<protocol::AiImageAttachment> images_;
    provider::WebSearchMode web_search_mode_ = provider::WebSearchMode::none;
    bool interrupted_evidence_ = false;
    bool action_with_evidence_ = false;
    bool web_search_tool_ = false;
    bool text_only_ = false;
    std::string_view reply_line_;
    std::string_view continuation_prompt_;
    provider::ToolMode opening_mode_ = provider::ToolMode::automatic;
    provider::ToolMode continuation_mode_ = provider::ToolMode::automatic;
    provider::ToolMode pending_mode_ = provider::ToolMode::required;

    // True until the first batch of approved calls or the first main reply that does not end the
    // run. It selects the prompt, the tool mode and the stricter rule on promised actions.
    bool opening_ = true;
    bool subagent_pending_ = false;
    std::uint64_t omission_repairs_ = 0;
    // Belongs to the newest batch and is cleared when a reply requests new calls, while the
    // subagent repair flag below holds for the whole run.
    bool correctable_repair_done_ = false;
    bool subagent_repair_done_ = false;
    // Reset at the start of each tool batch, so it describes the newest one only.
    bool last_batch_needs_approval_ = false;

    // This iteration's main model turn, the view the runner reads; repair
    // turns borrow it with their own prompt and settings. It points at the
    // run's input and at the loop's own texts below.
    provider::ModelTurnRequest turn_;
    // The prompt when it is composed for the turn, the context when tool
    // feedback joins it, and the history rebuilt for every model turn.
    std::string turn_prompt_;
    std::string turn_context_;
    std::vector<protocol::AiConversationHistoryMessage> turn_history_;
    // Whether turn_history_ holds the last turn's history, and for which kind of turn.
    bool history_kept_ = false;
    // Tells which kind of turn the kept history was built for; a mismatch with opening_ forces a
    // rebuild.
    bool history_opening_ = true;
};

}  // namespace

std::string build_recovery_text(const std::optional<protocol::AiRuntimeRecoveryContext>& recovery) {
    return build_recovery_text(recovery ? &*recovery : nullptr);
}

// Writes the recovery record as JSON under a heading for the model. Without a record the text is
// empty; optional fields that are absent appear as null rather than being left out.
std::string build_recovery_text(const protocol::AiRuntimeRecoveryContext* recovery) {
    if (!recovery) return {};
    const auto& r = *recovery;
    Json recent = Json::array();
    Json results = Json::array();
    // Each event is listed twice: once as an event and once in the form of a tool result. Both
    // lists therefore have the same length and order.
    for (const auto& event : r.recent_events) {
        recent.push_back(recovery_event_value(event));
        results.push_back(recovered_tool_result_value(event));
    }
    const Json report = {
        {"completedToolResults", r.completed_tool_results},
        {"eventCount", r.event_count},
        {"failedToolResults", r.failed_tool_results},
        {"instruction", kRecoveryInstruction},
        {"lastSafeEvent", r.last_safe_event ? recovery_event_value(*r.last_safe_event) : Json(nullptr)},
        {"modifiedFiles", r.modified_files},
        {"phase", r.phase ? Json(*r.phase) : Json(nullptr)},
        {"previousMessageId", r.previous_message_id},
        {"previousTurnId", r.previous_turn_id ? Json(*r.previous_turn_id) : Json(nullptr)},
        {"recentEvents", recent},
        {"recovered", true},
        {"toolResultSchema", "workspace_tool_model_result"},
        {"toolResults", results},
    };
    return "Recovered workspace tool results from interrupted run:\n" + pretty_json(report) + "\n\n";
}

// Builds a fresh LoopRun for every call, so no guard state or trajectory passes from one run to
// the next except through the plan's recovery record.
Result<provider::ProviderTurnResponse> run_workspace_tool_loop(const TurnPlan& plan, LoopServices& services,
                                                               provider::WebSearchMode web_search_mode) {
    LoopRun run(plan, services, web_search_mode);
    return run.run();
}

}  // namespace brackwen::loop
