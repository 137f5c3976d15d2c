/*
 * Drives one agent turn and shapes its result for the page. run_chat_turn builds an emitter and
 * hands over to run_agent_turn, which prepares the plan, emits the start event, runs the model and
 * closes with an optional patch event and the done event. The emitter gathers the events and their
 * live texts on the way, and both lists move into the AgentTurnReply at the end. That reply
 * becomes an AiChatResponse either whole, through to_chat_response, or with markers in place of
 * the live events, through to_bridge_reply.
 */
#include "agent/turn/turn_driver.h"

#include <utility>

#include "agent/edits/turn_file_changes.h"
#include "agent/patch/patch_proposal.h"
#include "agent/provider/redaction.h"
#include "agent/turn/run_turn.h"
#include "agent/turn/turn_preparation.h"
#include "base/json/json_writer.h"
#include "base/debug_log.h"

namespace brackwen::turn {

namespace {

// An event already written when it went live is not written again; `take`
// copies or moves that text.
template <typename Reply, typename Take>
protocol::AiChatResponse chat_response_of(Reply& reply, Take take) {
    protocol::AiChatResponse response;
    response.session_id = reply.session_id;
    response.events.reserve(reply.events.size());
    for (std::size_t i = 0; i < reply.events.size(); ++i) {
        // The two lists are paired by index, and event_texts may be the shorter one. With three
        // events and the texts "a" and "", the first text is taken and the other two events are
        // written here.
        const bool written = i < reply.event_texts.size() && !reply.event_texts[i].empty();
        response.events.push_back(written ? take(reply.event_texts[i])
                                          : protocol::write_stream_event(reply.events[i]));
    }
    return response;
}

}  // namespace

protocol::AiChatResponse to_chat_response(const AgentTurnReply& reply) {
    return chat_response_of(reply, [](const std::string& text) { return text; });
}

protocol::AiChatResponse to_chat_response(AgentTurnReply&& reply) {
    // The named parameter binds as a non-const lvalue, so the lambda can move each text out; the
    // strings in event_texts are left moved-from.
    return chat_response_of(reply, [](std::string& text) { return std::move(text); });
}

namespace {

std::string streamed_marker(std::string_view stream_id, std::uint64_t count) {
    json::JsonWriter writer;
    writer.begin_object().key(kStreamedEventsKey).begin_object();
    writer.field("streamId", stream_id).field("count", count);
    writer.end_object().end_object();
    return std::move(writer).text();
}

}  // namespace

protocol::AiChatResponse to_bridge_reply(AgentTurnReply&& reply, std::optional<std::string_view> stream_id) {
    const std::optional<std::string> live = events::usable_stream_id(stream_id);
    // A marker has to name its stream, so without a usable id the reply goes out with every event
    // in full.
    if (!live) return to_chat_response(std::move(reply));
    protocol::AiChatResponse response;
    response.session_id = std::move(reply.session_id);
    // Counts the sent events since the last marker. Two sent, one unsent and one sent event give a
    // marker with count 2, the unsent event in full, then a marker with count 1.
    std::uint64_t run = 0;
    for (std::size_t i = 0; i < reply.events.size(); ++i) {
        const bool sent = i < reply.event_texts.size() && !reply.event_texts[i].empty();
        if (sent) {
            ++run;
            continue;
        }
        // The marker goes in before the unsent event, or the page would restore the order wrongly;
        // the exchange starts the next run at zero.
        if (run > 0) response.events.push_back(streamed_marker(*live, std::exchange(run, 0)));
        response.events.push_back(protocol::write_stream_event(reply.events[i]));
    }
    if (run > 0) response.events.push_back(streamed_marker(*live, run));
    return response;
}

Result<AgentTurnReply> run_chat_turn(AppHandle* handle, TurnPlan plan, const CancellationToken& cancel,
                                     const TurnServices& services) {
    std::optional<std::string_view> stream_id;
    if (plan.stream_id) stream_id = *plan.stream_id;
    events::AiStreamEmitter emitter(handle, stream_id);
    return run_agent_turn(std::move(plan), cancel, emitter, services);
}

namespace {

std::vector<protocol::AiModifiedFile> take_modified_files(const TurnServices& services,
                                                          edits::TurnFileChanges& changes) {
    return services.sorted_modified_files ? services.sorted_modified_files(changes)
                                          : edits::sorted_modified_files(changes);
}

// A turn that ends without `done` drops the list of files its tools changed,
// and with it the interface's restore data; the log keeps the paths.
void warn_unreported_changes(const TurnPlan& plan, const TurnServices& services,
                             const std::shared_ptr<edits::TurnFileChanges>& changes) {
    if (!changes) return;
    const auto files = take_modified_files(services, *changes);
    if (files.empty()) return;
    std::string paths;
    for (const auto& file : files) {
        if (!paths.empty()) paths += ',';
        paths += file.path;
    }
    write_debug_log("WARN", "Agent turn ended without reporting modified files session=" +
                                plan.session_id + " message=" + plan.message_id + " paths=" + paths);
}

}  // namespace

Result<AgentTurnReply> run_agent_turn(TurnPlan plan, const CancellationToken& cancel,
                                      events::AiStreamEmitter& emitter, const TurnServices& services) {
    // A turn cancelled this early leaves the emitter untouched: not even the start event goes out.
    if (cancel.is_cancelled()) return cancelled_error();

    const PrepareAgentTurnFn& prepare =
        services.prepare ? services.prepare : PrepareAgentTurnFn(turn::prepare_turn_plan);
    // A failed preparation also returns before the start event and before a change log exists, so
    // there is nothing to warn about.
    if (auto prepared = prepare(plan); !prepared) return std::move(prepared).error();

    // Every turn keeps a change log unless a caller supplies its own.
    const std::shared_ptr<edits::TurnFileChanges> changes = services.make_file_changes
                                                                ? services.make_file_changes()
                                                                : std::make_shared<edits::TurnFileChanges>();

    // Emitted only after the preparation, because the model, the reasoning effort and the context
    // summary are read from the prepared plan.
    emitter.emit(events::turn_start_event(plan.session_id, plan.message_id, plan.provider.model,
                                          plan.provider.reasoning_effort, plan.context_summary,
                                          plan.images.size()));

    // The context gets a plain pointer to the change log; the shared pointer above keeps the log
    // alive until the turn ends.
    AgentRunContext context{emitter, changes.get(), cancel, services.provider, services.subagent_seams};
    auto output = run_turn(context, plan);
    if (!output) {
        warn_unreported_changes(plan, services, changes);
        // The message is redacted once more; the kind and its detail stay.
        Error failure = std::move(output).error();
        failure.message = provider::redact_provider_secrets(failure.message, plan.provider.api_key);
        return failure;
    }
    // The run can succeed although the token was cancelled meanwhile. Such a turn counts as
    // cancelled, with neither a patch nor a done event.
    if (cancel.is_cancelled()) {
        warn_unreported_changes(plan, services, changes);
        return cancelled_error();
    }

    auto patch = services.build_patch_proposal
                     ? services.build_patch_proposal(plan.session_id, plan.message_id, plan.message,
                                                     plan.context)
                     : patch::build_patch_proposal(plan.session_id, plan.message_id, plan.message,
                                                   plan.context);
    if (patch) emitter.emit(events::patch_event(plan.session_id, plan.message_id, std::move(*patch)));
    std::vector<protocol::AiModifiedFile> modified;
    // The log is null only when a caller's make_file_changes returned null; the done event then
    // carries an empty list.
    if (changes) modified = take_modified_files(services, *changes);
    // Must come before the lists are taken below, or the reply would lack its last event.
    emitter.emit(events::done_event(plan.session_id, plan.message_id, std::move(modified)));
    return AgentTurnReply{plan.session_id, emitter.take_events(), emitter.take_event_texts()};
}

}  // namespace brackwen::turn
