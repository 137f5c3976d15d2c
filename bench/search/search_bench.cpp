// brackwen-search-bench ROOT TOOL ARGUMENTS-JSON [THREADS]
// Runs one workspace search tool (search_text or find_files) with a
// workspace-limited
// context rooted at ROOT and prints the number of results (or the failure on
// standard error, exit status 1). THREADS sets the searcher threads of a
// search (1: the single-threaded search; default: one per core). With
// BRACKWEN_BENCH_PRINT=1 in the environment the whole result is printed
// instead, to compare runs.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "agent/tools/find_files.h"
#include "agent/tools/path_policy.h"
#include "agent/tools/search_text.h"
#include "workspace/ordered_search.h"

int main(int argc, char** argv) {
    using namespace brackwen::tools;
    if (argc != 4 && argc != 5) {
        std::fputs("usage: brackwen-search-bench ROOT TOOL ARGUMENTS-JSON [THREADS]\n", stderr);
        return 2;
    }
    if (argc == 5) brackwen::workspace::set_search_threads(static_cast<unsigned>(std::atoi(argv[4])));
    WorkspaceToolContext context;
    std::error_code error;
    context.workspace_root = std::filesystem::canonical(argv[1], error);
    if (error) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.message().c_str());
        return 2;
    }
    context.file_access_mode = FileAccessMode::workspaceLimited;
    const auto arguments = nlohmann::json::parse(argv[3], nullptr, false);
    if (arguments.is_discarded()) {
        std::fputs("arguments are not JSON\n", stderr);
        return 2;
    }
    const PathPolicy policy(context, {});
    const ToolRun run{context, policy, nullptr, nullptr};
    // The tools' own bodies, which the executor calls by name: the driver
    // links only the search tools, not the other tools and their libraries,
    // so that starting it costs little beside the search timed.
    const std::string_view tool = argv[2];
    if (tool != "search_text" && tool != "find_files") {
        std::fprintf(stderr, "unknown search tool: %s\n", argv[2]);
        return 2;
    }
    if (!arguments.is_object()) {
        std::fputs("arguments are not a JSON object\n", stderr);
        return 2;
    }
    const auto outcome = tool == "search_text" ? search_text(run, arguments) : find_files(run, arguments);
    if (const auto* failure = std::get_if<ToolFailure>(&outcome)) {
        std::fprintf(stderr, "%s\n", failure->error.c_str());
        return 1;
    }
    const auto& result = std::get<ToolSuccess>(outcome).result;
    if (const char* print = std::getenv("BRACKWEN_BENCH_PRINT"); print != nullptr && print[0] == '1') {
        std::printf("%s\n", result.dump(1).c_str());
        return 0;
    }
    const char* key = result.contains("symbols") ? "symbols" : "results";
    std::printf("%zu%s\n", result[key].size(), result.value("truncated", false) ? " truncated" : "");
    return 0;
}
