#include "cli/headless_turn.h"

namespace brackwen::cli {

Result<HeadlessTurnResult> run_headless_turn(const protocol::AiChatRequest& request,
                                             const CancellationToken& token) {
    (void)request;
    if (token.is_cancelled()) return make_error(kGenerationCancelledMessage);
    // The agent turn driver is linked here once the agent layer provides it.
    return make_error("The agent turn is not available in this build");
}

}  // namespace brackwen::cli
