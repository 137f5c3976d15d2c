#pragma once

// The provider-native tool calls of a finished turn: assembled from the
// pieces that arrived over many stream events, their arguments parsed, and
// sorted into workspace tool calls and delegated subagent tasks.

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/provider/provider_types.h"
#include "base/result.h"
#include "protocol/exchange.h"

namespace brackwen::provider {

inline constexpr std::string_view kSubagentToolName = "delegate_subagents";
inline constexpr std::size_t kMaxSubagentTasks = 4;

struct NativeToolCallSet {
    // In the order they were recorded; never both present.
    std::optional<std::vector<protocol::WorkspaceToolCall>> workspace_tool_calls;
    std::optional<std::vector<protocol::NativeSubagentTaskRequest>> subagent_tasks;
    // Messages dialect: the thinking and redacted-thinking blocks of the
    // response, whole and in order. The turn loop copies them onto the
    // runtime request entries it records for these calls, so that the next
    // request passes them back before the tool use (thinking services refuse
    // a replayed tool use without them). Empty in the other dialects.
    std::vector<nlohmann::json> provider_thinking_blocks;
};

// Folds the events of one response, in arrival order, into its native tool
// calls: the assembly described below, one event at a time.
class NativeToolCallAssembler {
  public:
    explicit NativeToolCallAssembler(ProviderApiKind api_kind);
    ~NativeToolCallAssembler();
    NativeToolCallAssembler(NativeToolCallAssembler&&) noexcept;
    NativeToolCallAssembler& operator=(NativeToolCallAssembler&&) noexcept;
    // The first failure ends the assembly; the caller stops visiting then.
    Status visit(const nlohmann::json& event);
    Result<NativeToolCallSet> finish();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Folds the events of a messages response into its thinking and
// redacted-thinking blocks, whole and in order.
class MessagesThinkingBlocks {
  public:
    MessagesThinkingBlocks();
    ~MessagesThinkingBlocks();
    MessagesThinkingBlocks(MessagesThinkingBlocks&&) noexcept;
    MessagesThinkingBlocks& operator=(MessagesThinkingBlocks&&) noexcept;
    void visit(const nlohmann::json& event);
    std::vector<nlohmann::json> finish();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Finds, assembles and validates the tool calls of a complete response; the
// first error ends it and nothing recorded before is returned.
//
// Chat pieces are gathered per `index` (a piece without an integer index
// continues the previous one), so calls streamed in parallel stay apart even
// from servers that ignore "parallel_tool_calls": false. A responses call is
// recorded once per key, however many events repeat its arguments. Calls
// still open at the end are recorded in the order they were first seen.
// Whole bodies are read too: a chat message's `tool_calls`, a responses
// body's top-level `output` and a messages body's top-level `content`.
Result<NativeToolCallSet> extract_native_tool_calls(ProviderApiKind api_kind, std::string_view response_text);

// The thinking blocks of a messages response (streamed or whole).
std::vector<nlohmann::json> extract_messages_thinking_blocks(std::string_view response_text);

// Validates the arguments of a `delegate_subagents` call into 1 to 4
// normalised tasks.
Result<std::vector<protocol::NativeSubagentTaskRequest>> parse_subagent_tool_arguments(
    const nlohmann::json& arguments);

// Trims and cuts a task (prompt 8000, name 80, role 120 characters; an id
// of up to 64 kept [A-Za-z0-9_-]); `position` counts from 1.
Result<protocol::NativeSubagentTaskRequest> normalize_subagent_task(
    const protocol::NativeSubagentTaskRequest& task, std::size_t position);

}  // namespace brackwen::provider
