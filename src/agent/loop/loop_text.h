#pragma once

// Fixed texts of the workspace tool loop and the reply preview of its log
// lines.

#include <string>
#include <string_view>

#include "agent/provider/reply_scan.h"
#include "agent/provider/request_bodies.h"

namespace brackwen::loop {

// The reply preview of the loop's log lines is the one the model turn logs.
using provider::build_assistant_preview;

// The reply-language lines are the request builders' own.
inline constexpr std::string_view kEnglishReplyLine = provider::kEnglishReplyDirective;
inline constexpr std::string_view kChineseReplyLine = provider::kChineseReplyDirective;

inline constexpr std::string_view kRuntimeContinuationPrompt =
    "Continue from the Brackwen runtime results, including workspace tool results or subagent results. If more workspace data or delegated work is needed, request another provider-native Brackwen tool call when available. If provider-native tools are not available, state the concrete blocker instead of writing a text or Markdown tool request. Otherwise answer the original user request.";

inline constexpr std::string_view kTextOnlyContinuationPrompt =
    "Continue from the workspace tool results. Provider-native workspace tools are not available in this turn, and Brackwen does not execute Markdown fenced or text brackwen-tool requests. If the original request is complete, answer normally. If more local workspace data or file changes are required, state this provider/tool capability blocker clearly instead of requesting tools in text.";

inline constexpr std::string_view kRecoveryInstruction =
    "These workspace tool results were recorded before an interrupted run. Continue after the last safe event and do not repeat completed tool actions unless verification is necessary.";

inline constexpr std::string_view kActionOmissionError =
    "Agent mode action request did not produce a Brackwen tool request or a concrete blocker";
inline constexpr std::string_view kPendingSubagentError =
    "Subagent results did not satisfy the pending main Agent workspace action";
inline constexpr std::string_view kSubagentsUnavailableError =
    "Brackwen subagents are not available in this runtime turn";

}  // namespace brackwen::loop
