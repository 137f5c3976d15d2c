// brackwen-search-bench ROOT TOOL ARGUMENTS-JSON [THREADS]
// Runs one workspace tool through the executor with a workspace-limited
// context rooted at ROOT and prints the number of results (or the failure on
// standard error, exit status 1). THREADS sets the searcher threads of a
// search (1: the single-threaded search; default: one per core). With
// BRACKWEN_BENCH_PRINT=1 in the environment the whole result is printed
// instead, to compare runs.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>

#include "agent/tools/tool_executor.h"
#include "workspace/ordered_search.h"

int main(int argc, char** argv) {
    using namespace brackwen::tools;
    if (argc != 4 && argc != 5) {
        std::cerr << "usage: brackwen-search-bench ROOT TOOL ARGUMENTS-JSON [THREADS]\n";
        return 2;
    }
    if (argc == 5) brackwen::workspace::set_search_threads(static_cast<unsigned>(std::atoi(argv[4])));
    WorkspaceToolContext context;
    std::error_code error;
    context.workspace_root = std::filesystem::canonical(argv[1], error);
    if (error) {
        std::cerr << argv[1] << ": " << error.message() << "\n";
        return 2;
    }
    context.file_access_mode = FileAccessMode::workspaceLimited;
    const auto arguments = nlohmann::json::parse(argv[3], nullptr, false);
    if (arguments.is_discarded()) {
        std::cerr << "arguments are not JSON\n";
        return 2;
    }
    const PathPolicy policy(context, {});
    const ToolRun run{context, policy, nullptr, nullptr};
    const auto outcome = run_workspace_tool(run, argv[2], arguments);
    if (const auto* failure = std::get_if<ToolFailure>(&outcome)) {
        std::cerr << failure->error << "\n";
        return 1;
    }
    const auto& result = std::get<ToolSuccess>(outcome).result;
    if (const char* print = std::getenv("BRACKWEN_BENCH_PRINT"); print != nullptr && print[0] == '1') {
        std::cout << result.dump(1) << "\n";
        return 0;
    }
    const char* key = result.contains("symbols") ? "symbols" : "results";
    std::cout << result[key].size() << (result.value("truncated", false) ? " truncated" : "") << "\n";
    return 0;
}
