#include "agent/turn/subagent_session.h"

#include "agent/edits/turn_file_changes.h"
#include "agent/turn/run_turn.h"

namespace brackwen::turn {

loop::SubagentTaskResult run_subagent_session(subagents::SubagentWorkerInput input,
                                              const CancellationToken& cancel) {
    // Its events are only collected: none reaches the interface or the
    // parent's list, and its file change log is its own.
    events::AiStreamEmitter emitter;
    edits::TurnFileChanges changes;
    AgentRunContext context{emitter, &changes, cancel, input.provider_options, nullptr};

    // The worker's private copies become its run's plan; every turn flag is
    // off and it never searches on its own.
    TurnPlan plan;
    plan.editor_context = subagents::subagent_editor_context(input.parent_editor_context, input.task.prompt);
    plan.user_message = input.task.prompt;
    plan.system_prompt = std::move(input.system_prompt);
    plan.session_id = std::string(subagents::kSubagentSessionId);
    plan.message_id = input.task.id.value_or(std::string());
    plan.workspace_tool_context = std::move(input.tool_context);
    plan.subagent_provider = input.provider;
    plan.provider = std::move(input.provider);
    plan.web_search_off = true;
    plan.english = input.english;

    auto output = dispatch_agent_run(context, plan);
    Result<std::vector<std::string>> chunks =
        output ? Result<std::vector<std::string>>(std::move(output->text_chunks))
               : Result<std::vector<std::string>>(std::move(output).error());
    return subagents::subagent_session_result(input.task, emitter.events(), chunks);
}

}  // namespace brackwen::turn
