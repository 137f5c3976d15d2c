/*
 * Builds the stream events of a turn as plain values, without sending or keeping them. Each
 * builder starts from one helper that copies the ids and the phase into strings the event owns,
 * then sets the fields its kind carries and leaves the others as AiStreamEvent initialises them.
 * No state is shared and the builders can be called in any order; the sequence of events is up to
 * the caller.
 */
#include "agent/events/events.h"

#include <utility>

namespace brackwen::events {

namespace {

// The three ids every builder of the turn fills; the turn id is the message id.
AiStreamEvent base_event(std::string_view type, std::string_view session_id, std::string_view message_id,
                         std::string_view phase) {
    AiStreamEvent event;
    event.type = std::string(type);
    event.session_id = std::string(session_id);
    event.message_id = std::string(message_id);
    event.turn_id = std::string(message_id);
    event.phase = std::string(phase);
    return event;
}

}  // namespace

// Runtime notices are sent through this builder too, so on the stream they have the same type and
// phase as text from the model.
AiStreamEvent delta_event(std::string_view session_id, std::string_view message_id, std::string text) {
    AiStreamEvent event = base_event("delta", session_id, message_id, "calling_model");
    event.text = std::move(text);
    return event;
}

AiStreamEvent thinking_delta_event(std::string_view session_id, std::string_view message_id,
                                   std::string text) {
    AiStreamEvent event = base_event("thinking_delta", session_id, message_id, "calling_model");
    event.text = std::move(text);
    return event;
}

AiStreamEvent tool_result_event(std::string_view type, std::string_view session_id,
                                std::string_view message_id, std::optional<std::string> text,
                                std::optional<AiStreamToolResult> tool_result,
                                std::optional<std::string> tool_name, std::optional<std::string> tool_call_id,
                                std::optional<std::string> tool_action_key,
                                std::optional<std::string_view> tool_phase, std::optional<bool> tool_ok) {
    // The optional is tested before it is read, so an absent tool phase counts as not starting.
    // With "start" the event says "running_tool"; with "Start", "end" or no phase it says
    // "waiting_for_tool".
    const bool starting = tool_phase && *tool_phase == "start";
    AiStreamEvent event =
        base_event(type, session_id, message_id, starting ? "running_tool" : "waiting_for_tool");
    event.text = std::move(text);
    event.tool_result = std::move(tool_result);
    event.tool_name = std::move(tool_name);
    event.tool_call_id = std::move(tool_call_id);
    event.tool_action_key = std::move(tool_action_key);
    // Copied only when present, so that the event can tell an absent phase from an empty one and
    // does not depend on the caller's buffer.
    if (tool_phase) event.tool_phase = std::string(*tool_phase);
    event.tool_ok = tool_ok;
    return event;
}

AiStreamEvent provider_request_meta_event(std::string_view session_id, std::string_view message_id,
                                          std::uint64_t used_tokens) {
    AiStreamEvent event = base_event("meta", session_id, message_id, "calling_model");
    event.input_token_stats = InputTokenStats{used_tokens};
    event.status = "streaming";
    return event;
}

AiStreamEvent turn_start_event(std::string_view session_id, std::string_view message_id,
                               std::optional<std::string> model, std::optional<std::string> reasoning_effort,
                               std::optional<std::string> context_summary, std::uint64_t image_count) {
    AiStreamEvent event = base_event("meta", session_id, message_id, "starting");
    event.model = std::move(model);
    event.reasoning_effort = std::move(reasoning_effort);
    event.context_summary = std::move(context_summary);
    // With 0 images the field stays unset instead of carrying a zero; with 2 it holds 2.
    if (image_count > 0) event.input_image_count = image_count;
    event.status = "streaming";
    return event;
}

AiStreamEvent patch_event(std::string_view session_id, std::string_view message_id, AiPatchProposal patch) {
    AiStreamEvent event = base_event("patch", session_id, message_id, "synthesizing");
    event.patch = std::move(patch);
    return event;
}

AiStreamEvent done_event(std::string_view session_id, std::string_view message_id,
                         std::vector<AiModifiedFile> modified_files) {
    AiStreamEvent event = base_event("done", session_id, message_id, "completed");
    event.outcome = "completed";
    // Emptiness is tested before the move, so a turn that changed no file leaves the field unset
    // and does not send an empty list.
    if (!modified_files.empty()) event.modified_files = std::move(modified_files);
    event.status = "done";
    return event;
}

AiStreamEvent web_search_event(std::string_view session_id, std::string_view message_id, std::string_view type,
                               std::string text) {
    // The comparison is exact and case-sensitive: "web_search.started" gives "running_tool", while
    // "web_search.result" and an unknown type both give "waiting_for_tool". The type itself is
    // passed on unchecked.
    AiStreamEvent event = base_event(type, session_id, message_id,
                                     type == "web_search.started" ? "running_tool" : "waiting_for_tool");
    event.text = std::move(text);
    return event;
}

}  // namespace brackwen::events
