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
    AgentRunContext context{emitter, &changes, cancel};

    const std::string editor_context =
        subagents::subagent_editor_context(input.parent_editor_context, input.task.prompt);
    const std::string message_id = input.task.id.value_or(std::string());
    AgentRunInput run;
    run.user_message = input.task.prompt;
    run.editor_context = editor_context;
    run.system_prompt = input.system_prompt;
    run.user_request = input.task.prompt;
    run.session_id = subagents::kSubagentSessionId;
    run.message_id = message_id;
    run.workspace_tool_context = input.tool_context ? &*input.tool_context : nullptr;
    run.provider = &input.provider;
    run.subagent_provider = &input.provider;
    run.web_search_toggle = provider::kWebSearchOff;
    run.english = input.english;
    run.provider_options = input.provider_options;

    auto output = dispatch_agent_run(context, run);
    Result<std::vector<std::string>> chunks =
        output ? Result<std::vector<std::string>>(std::move(output->text_chunks))
               : Result<std::vector<std::string>>(std::move(output).error());
    return subagents::subagent_session_result(input.task, emitter.events(), chunks);
}

}  // namespace brackwen::turn
