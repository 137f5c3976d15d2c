// brackwen-search-bench ROOT TOOL ARGUMENTS-JSON [THREADS]
// Runs one workspace search tool (search_text or find_files) with a
// workspace-limited
// context rooted at ROOT and prints the number of results (or the failure on
// standard error, exit status 1). THREADS sets the searcher threads of a
// search (1: the single-threaded search; default: one per core). With
// BRACKWEN_BENCH_PRINT=1 in the environment the whole result is printed
// instead, to compare runs.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>

#include "agent/tools/find_files.h"
#include "agent/tools/search_text.h"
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
    // The tools' own bodies, which the executor calls by name: the driver
    // links only the search tools, not the other tools and their libraries,
    // so that starting it costs little beside the search timed.
    const std::string_view tool = argv[2];
    if (tool != "search_text" && tool != "find_files") {
        std::cerr << "unknown search tool: " << tool << "\n";
        return 2;
    }
    if (!arguments.is_object()) {
        std::cerr << "arguments are not a JSON object\n";
        return 2;
    }
    const auto outcome = tool == "search_text" ? search_text(run, arguments) : find_files(run, arguments);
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
