// Runs one apply_patch call on a workspace and prints its outcome, so that a
// test can run it under resource limits of its own (prlimit --fsize).
// Usage: editing_apply_patch_helper ROOT ARGUMENTS-JSON
// Output: "ok" or "failed: {message}", then "changes: {changeCount}".
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "agent/edits/turn_file_changes.h"
#include "agent/tools/apply_patch.h"
#include "agent/tools/path_policy.h"
#include "agent/tools/tool_executor.h"

int main(int argc, char** argv) {
    using namespace brackwen;
    if (argc != 3) return 2;
    // A write past the file size limit must fail with EFBIG, not kill us.
    std::signal(SIGXFSZ, SIG_IGN);
    tools::WorkspaceToolContext context;
    context.workspace_root = std::filesystem::canonical(argv[1]);
    context.agent_mode = true;
    const tools::PathPolicy policy(context, tools::UserDirectoryFacts{});
    edits::TurnFileChanges changes;
    const tools::ToolRun run{context, policy, &changes, nullptr};
    const auto outcome = tools::apply_patch_tool(run, nlohmann::json::parse(argv[2]));
    if (const auto* failed = std::get_if<tools::ToolFailure>(&outcome)) {
        std::printf("failed: %s\n", failed->error.c_str());
    } else {
        std::printf("ok\n");
    }
    std::printf("changes: %llu\n", static_cast<unsigned long long>(changes.changeCount));
    return 0;
}
