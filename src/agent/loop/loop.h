#pragma once

// The workspace tool loop: model turns in which the model calls
// provider-native workspace tools, the runtime executes the calls and feeds
// the results back as runtime-owned messages, until a final answer, an
// approval pause, a guard stop, a cancellation or an error.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/context_payload.h"
#include "protocol/history.h"
#include "agent/provider/provider_request.h"
#include "agent/provider/web_search.h"
#include "agent/loop/loop_events.h"
#include "agent/loop/subagent_runner.h"
#include "agent/loop/tool_batch.h"
#include "agent/loop/turn_plan.h"
#include "agent/tools/tool_dispatcher.h"
#include "base/cancel.h"
#include "base/result.h"
#include "core/broker_settings.h"

namespace brackwen::loop {

// Runs one model turn of the loop. The loop fills what changes from one
// model turn to the next (prompt, images, history, context, tool and search
// flags); the runner adds what it knows of the run (provider, system prompt,
// ids, language, plugin tools, token). The view is valid for the call only.
class ModelTurnRunner {
  public:
    virtual ~ModelTurnRunner() = default;
    virtual Result<provider::ProviderTurnResponse> run_model_turn(const provider::ModelTurnRequest& turn) = 0;
};

// Whether the provider and model keep native tool calls intact.
class ToolTransportCheck {
  public:
    virtual ~ToolTransportCheck() = default;
    // Sends the probe unless a verdict is recorded; true when supported.
    virtual Result<bool> probe() = 0;
    // The recorded verdict; nothing when none is recorded or the lookup fails.
    virtual std::optional<bool> lookup() = 0;
};

struct LoopServices {
    ModelTurnRunner& model;
    LoopEventSink& events;
    ToolTransportCheck& transport;
    const tools::WorkspaceToolContext& tool_context;
    tools::WorkspaceToolEventSink& tool_events;
    const CancellationToken* cancel = nullptr;
    edits::TurnFileChanges* changes = nullptr;
    // The change counter of the turn's file change log.
    std::function<std::uint64_t()> change_counter;
    // Substitute tool executor (tests); the real executor when empty.
    tools::ToolExecutorFn executor;
    // Runs delegated subagent batches; without one delegation is neither
    // declared to the model nor run.
    SubagentBatchRunner* subagents = nullptr;
};

// Runs the loop over the run's plan, which outlives it; `web_search_mode` is
// the run's decided mode (0 none, 1 search, 2 already searched). The last
// model turn's response, or the text the run ends with. An approval pause of
// approved pending calls returns an empty response.
Result<provider::ProviderTurnResponse> run_workspace_tool_loop(const TurnPlan& plan, LoopServices& services,
                                                               provider::WebSearchMode web_search_mode = provider::WebSearchMode::none);

// The recovery report of an interrupted run ("" without one).
std::string build_recovery_text(const std::optional<protocol::AiRuntimeRecoveryContext>& recovery);
std::string build_recovery_text(const protocol::AiRuntimeRecoveryContext* recovery);

}  // namespace brackwen::loop
