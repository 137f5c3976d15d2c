// The failed outcome of a tool, apart from the result records: a tool that
// only fails or succeeds (the search tools) then links without the checks of
// every tool's records, and a program that runs just those tools without
// every other tool and the libraries they use.
#include "agent/tools/tool_results.h"

namespace brackwen::tools {

WorkspaceToolOutcome tool_failure(Error error) {
    std::optional<protocol::AiExternalFileAccessRequest> approval;
    if (const auto* request = approval_request_of(error)) approval = *request;
    const auto* refusal = error.detail_as<CommandRefusal>();
    return ToolFailure{std::move(error.message), std::move(approval), error.kind,
                       refusal ? *refusal : CommandRefusal::none};
}

}  // namespace brackwen::tools
