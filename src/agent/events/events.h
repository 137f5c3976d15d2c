#pragma once

// Builders of the agent turn's stream events. Every event a turn reports is
// made here (or by the failure classification beside it) so that the fields a
// kind of event carries are decided in one place.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/stream_fields.h"

namespace brackwen::events {

using protocol::AiModifiedFile;
using protocol::AiPatchProposal;
using protocol::AiStreamEvent;
using protocol::AiStreamToolResult;
using protocol::InputTokenStats;
using protocol::RunBlocker;

// The name of the event that carries a stream payload to the interface.
inline constexpr std::string_view kAiStreamEventName = "brackwen-ai-stream";

// A chunk of the visible answer: type "delta", phase "calling_model".
AiStreamEvent delta_event(std::string_view session_id, std::string_view message_id, std::string text);
// A chunk of the model's reasoning: type "thinking_delta".
AiStreamEvent thinking_delta_event(std::string_view session_id, std::string_view message_id,
                                   std::string text);

// A "tool_start" or "tool_result" event. The phase is "running_tool" only for
// the tool phase "start" exactly, else "waiting_for_tool".
AiStreamEvent tool_result_event(std::string_view type, std::string_view session_id,
                                std::string_view message_id, std::optional<std::string> text,
                                std::optional<AiStreamToolResult> tool_result,
                                std::optional<std::string> tool_name, std::optional<std::string> tool_call_id,
                                std::optional<std::string> tool_action_key,
                                std::optional<std::string_view> tool_phase, std::optional<bool> tool_ok);

// The token count of one provider request (estimated before sending, or as the
// provider reported it): type "meta", phase "calling_model".
AiStreamEvent provider_request_meta_event(std::string_view session_id, std::string_view message_id,
                                          std::uint64_t used_tokens);

// The first event of a turn: type "meta", phase "starting". The image count is
// left out when it is 0.
AiStreamEvent turn_start_event(std::string_view session_id, std::string_view message_id,
                               std::optional<std::string> model, std::optional<std::string> reasoning_effort,
                               std::optional<std::string> context_summary, std::uint64_t image_count);

// The patch proposal of a finished turn: type "patch", phase "synthesizing".
AiStreamEvent patch_event(std::string_view session_id, std::string_view message_id, AiPatchProposal patch);

// The last event of a successful turn. `modifiedFiles` stays null when the
// list is empty.
AiStreamEvent done_event(std::string_view session_id, std::string_view message_id,
                         std::vector<AiModifiedFile> modified_files);

// A progress event of the server-assisted web search ("web_search.fallback",
// ".started", ".result" or ".failed"): phase "running_tool" for
// "web_search.started" only, else "waiting_for_tool".
AiStreamEvent web_search_event(std::string_view session_id, std::string_view message_id, std::string_view type,
                               std::string text);

}  // namespace brackwen::events
