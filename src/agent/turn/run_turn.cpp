#include "agent/turn/run_turn.h"

#include <utility>

#include "agent/edits/turn_file_changes.h"
#include "agent/events/emitter.h"
#include "agent/events/events.h"
#include "agent/loop/failure.h"
#include "agent/loop/loop.h"
#include "agent/provider/provider_types.h"
#include "agent/provider/reply_scan.h"
#include "agent/provider/tool_transport/probe.h"
#include "agent/provider/web_search.h"
#include "agent/subagents/subagent_batch.h"
#include "agent/turn/subagent_session.h"
#include "agent/tools/tool_event_sink.h"
#include "base/debug_log.h"

namespace brackwen::turn {

namespace {

using protocol::ToolTransportCapability;

// The parts of a model turn that stay fixed for the whole run: the plan's
// settings, system prompt, ids, language and the user's own message, and the
// run's emitter, token and exchange options. Every text is a view of the plan.
void bind_run_parts(provider::ModelTurnRequest& request, AgentRunContext& context, const TurnPlan& plan) {
    request.settings = &plan.provider;
    request.system_prompt = plan.system_prompt;
    request.english = plan.english;
    request.emitter = &context.emitter;
    request.session_id = plan.session_id;
    request.message_id = plan.message_id;
    request.user_request_text = plan.user_message;
    request.cancel = context.cancel;
    request.provider_options = context.provider_options;
}

// A model turn of the run with its opening prompt and the request's
// web-search toggle; no tools.
provider::ModelTurnRequest model_turn_request(AgentRunContext& context, const TurnPlan& plan) {
    provider::ModelTurnRequest request;
    request.prompt_text = plan.user_message;
    request.images = plan.images;
    request.history = plan.history;
    request.editor_context = plan.editor_context;
    request.web_search_toggle = plan.web_search_toggle();
    bind_run_parts(request, context, plan);
    return request;
}

// The loop's own reports, as stream events of the turn. A failure report
// takes the turn's changed files with it.
class EmitterLoopEvents final : public loop::LoopEventSink {
  public:
    EmitterLoopEvents(events::AiStreamEmitter& emitter, edits::TurnFileChanges* changes)
        : emitter_(emitter), changes_(changes) {}

    void turn_failure(std::string_view session_id, std::string_view message_id,
                      const Error& failure) override {
        failure_reported_ = true;
        std::vector<protocol::AiModifiedFile> files;
        if (changes_) files = edits::sorted_modified_files(*changes_);
        emitter_.emit(loop::build_turn_failure_event(session_id, message_id, failure, std::move(files)));
    }

    bool failure_reported() const { return failure_reported_; }

    void recovered_result(std::string_view session_id, std::string_view message_id,
                          const tools::WorkspaceToolCallResult& result) override {
        protocol::AiStreamToolResult summary;
        summary.name = result.name;
        summary.ok = false;
        emitter_.emit(events::tool_result_event("tool_result", session_id, message_id, result.text,
                                                std::move(summary), result.name, result.id, std::nullopt,
                                                "result", false));
    }

    void text_delta(std::string_view session_id, std::string_view message_id,
                    std::string_view text) override {
        emitter_.emit(events::delta_event(session_id, message_id, std::string(text)));
    }

  private:
    events::AiStreamEmitter& emitter_;
    edits::TurnFileChanges* changes_;
    bool failure_reported_ = false;
};

// One model turn of the loop is one plain completion with the loop's tool
// mode and the turn's fixed settings.
class CompletionTurns final : public loop::ModelTurnRunner {
  public:
    CompletionTurns(AgentRunContext& context, const TurnPlan& plan) : context_(context), plan_(plan) {}

    Result<provider::ProviderTurnResponse> run_model_turn(const provider::ModelTurnRequest& turn) override {
        // The loop's view with the run's fixed parts added; the texts stay
        // where the loop and the plan hold them.
        provider::ModelTurnRequest request = turn;
        bind_run_parts(request, context_, plan_);
        request.plugin_tools = plan_.workspace_tool_context->plugin_agent_tools;
        return provider::run_plain_completion(request);
    }

  private:
    AgentRunContext& context_;
    const TurnPlan& plan_;
};

// The recorded verdict of the turn's provider and model, probed once.
class ProbedTransport final : public loop::ToolTransportCheck {
  public:
    ProbedTransport(const AgentRunContext& context, const TurnPlan& plan) : context_(context), plan_(plan) {}

    Result<bool> probe() override {
        provider::ProviderExchangeOptions options;
        if (context_.provider_options) options = *context_.provider_options;
        auto verdict = provider::probe_tool_transport(plan_.provider, plan_.session_id, plan_.message_id,
                                                      context_.cancel, options);
        if (!verdict) return std::move(verdict).error();
        return *verdict == ToolTransportCapability::NativeCertified;
    }

    std::optional<bool> lookup() override {
        auto cached = provider::lookup_tool_transport_capability(plan_.provider);
        if (!cached) {
            write_debug_log("WARN", "Tool transport capability lookup failed session=" + plan_.session_id +
                                        " error=" + cached.message());
            return std::nullopt;
        }
        if (!*cached) return std::nullopt;
        return **cached == ToolTransportCapability::NativeCertified;
    }

  private:
    const AgentRunContext& context_;
    const TurnPlan& plan_;
};

// The loop's delegations, run as subagents of this run with its emitter,
// tool context, subagent provider and token.
class BoundSubagentBatch final : public loop::SubagentBatchRunner {
  public:
    BoundSubagentBatch(AgentRunContext& context, const TurnPlan& plan) : context_(context), plan_(plan) {
        if (context.subagent_seams) seams_ = *context.subagent_seams;
        if (!seams_.session) seams_.session = run_subagent_session;
    }

    Result<std::vector<loop::SubagentTaskResult>> run_batch(const loop::SubagentBatchCall& call) override {
        const subagents::SubagentBatchParent parent{plan_.subagent_provider,
                                                    call.tasks,
                                                    call.editor_context,
                                                    call.english,
                                                    plan_.workspace_tool_context ? &*plan_.workspace_tool_context
                                                                                 : nullptr,
                                                    context_.emitter,
                                                    call.session_id,
                                                    call.message_id,
                                                    context_.cancel,
                                                    context_.provider_options};
        return subagents::run_subagent_batch(parent, seams_, &left_);
    }

    // Awaits the workers a cancelled batch left and emits their results;
    // the run calls this once its loop has returned, before its own end.
    void settle() { left_.settle(); }

  private:
    AgentRunContext& context_;
    const TurnPlan& plan_;
    subagents::SubagentBatchSeams seams_;
    // Workers of a batch the run's cancel cut short, still ending while the
    // loop unwinds.
    subagents::PendingSubagentBatch left_;
};

// The workspace tool loop of a plan that carries a workspace tool context;
// `web_search_mode` is the run's decided mode.
Result<ProviderTurnResponse> run_agent_tool_loop(AgentRunContext& context, const TurnPlan& plan,
                                                 provider::WebSearchMode web_search_mode) {
    CompletionTurns model(context, plan);
    EmitterLoopEvents events(context.emitter, context.changes);
    ProbedTransport transport(context, plan);
    tools::EmitterToolEventSink tool_events(context.emitter);
    edits::TurnFileChanges* changes = context.changes;
    std::function<std::uint64_t()> change_counter;
    if (changes) change_counter = [changes] { return changes->changeCount; };
    BoundSubagentBatch subagents(context, plan);
    loop::LoopServices services{model,       events,          transport, *plan.workspace_tool_context,
                                tool_events, &context.cancel, changes,   std::move(change_counter),
                                {},          &subagents};

    auto result = loop::run_workspace_tool_loop(plan, services, web_search_mode);
    // A batch's results come before the run's end.
    subagents.settle();
    if (!result) {
        // A stop the loop did not report itself (a cancellation, a failed
        // model call) still ends the stream with its error event.
        if (!events.failure_reported()) events.turn_failure(plan.session_id, plan.message_id, result.error());
        return std::move(result).error();
    }
    ProviderTurnResponse response;
    response.text_chunks = std::move(result->text_chunks);
    response.reasoning_content = std::move(result->reasoning_content);
    response.streamed = result->streamed;
    return response;
}

}  // namespace

Result<ProviderTurnResponse> dispatch_agent_run(AgentRunContext& context, const TurnPlan& plan) {
    const provider::WebSearchMode web_search_mode =
        provider::decide_web_search_mode(plan.web_search_toggle(), plan.user_message,
                                         plan.context.runtime_recovery);
    // With a workspace tool context the run is the workspace tool loop;
    // without one it is one completion without tools.
    if (plan.workspace_tool_context) return run_agent_tool_loop(context, plan, web_search_mode);
    provider::ModelTurnRequest request = model_turn_request(context, plan);
    request.web_search_wanted = web_search_mode == provider::WebSearchMode::search;
    request.tool_mode = provider::ToolMode::none;
    return provider::run_plain_completion(request);
}

Result<ProviderTurnResponse> run_turn(AgentRunContext& context, const TurnPlan& plan) {
    if (context.cancel.is_cancelled()) return cancelled_error();
    auto output = dispatch_agent_run(context, plan);
    if (!output) return output;
    if (context.cancel.is_cancelled()) return cancelled_error();

    std::string joined;
    for (const auto& chunk : output->text_chunks)
        joined += chunk;
    if (provider::find_legacy_subagent_request(joined))
        write_debug_log("ERROR",
                        "Unsupported text subagent protocol ignored outside workspace loop session=" +
                            plan.session_id + " message=" + plan.message_id +
                            " assistantPreview=" + provider::build_assistant_preview(joined));
    if (!output->streamed) {
        for (const auto& chunk : output->text_chunks)
            context.emitter.emit(events::delta_event(plan.session_id, plan.message_id, chunk));
        output->streamed = true;
    }
    return output;
}

}  // namespace brackwen::turn
