// brackwen-text-search-bench ARGUMENTS-JSON [THREADS]
// Runs the editor's workspace search (the body of its search_text command)
// once with the command's argument keys ("root", "query", "caseSensitive",
// "maxResults") and prints the number of hits, or the failure on standard
// error with exit status 1. It is linked with the search alone and only the
// shared libraries that the search uses, so that starting the process costs
// little beside the search timed. THREADS sets the searcher threads (1:
// single-threaded; default: one per core).
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "workspace/ordered_search.h"
#include "workspace/text_search.h"

int main(int argc, char** argv) {
    namespace ws = brackwen::workspace;
    if (argc != 2 && argc != 3) {
        std::fputs("usage: brackwen-text-search-bench ARGUMENTS-JSON [THREADS]\n", stderr);
        return 2;
    }
    if (argc == 3) ws::set_search_threads(static_cast<unsigned>(std::atoi(argv[2])));
    const auto args = nlohmann::json::parse(argv[1], nullptr, false);
    if (!args.is_object()) {
        std::fputs("arguments are not a JSON object\n", stderr);
        return 2;
    }
    std::optional<bool> exact;
    std::optional<std::uint64_t> limit;
    if (args.contains("caseSensitive") && args["caseSensitive"].is_boolean())
        exact = args["caseSensitive"].get<bool>();
    if (args.contains("maxResults") && args["maxResults"].is_number_unsigned())
        limit = args["maxResults"].get<std::uint64_t>();
    auto hits = ws::search_text(args.value("root", ""), args.value("query", ""), exact, limit);
    if (!hits) {
        std::fprintf(stderr, "%s\n", std::string(hits.message()).c_str());
        return 1;
    }
    std::printf("%zu\n", hits->size());
    return 0;
}
