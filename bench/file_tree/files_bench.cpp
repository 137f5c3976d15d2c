// brackwen-files-bench COMMAND ARGUMENTS-JSON [THREADS]
// Runs the body of one of the editor's file commands (list_dir, copy_path,
// delete_path, open_file, search_text) once, with the command's argument
// keys, and prints the size of its result, or the failure on standard error
// with exit status 1. It links the workspace services only, so that the
// process start costs little beside the work timed. THREADS sets the
// searcher threads of search_text (1: single-threaded; default: one per core).
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "workspace/file_tree.h"
#include "workspace/ordered_search.h"
#include "workspace/text_files.h"
#include "workspace/text_search.h"

namespace {

namespace ws = brackwen::workspace;

template <typename T>
int report(const brackwen::Result<T>& result, std::size_t size) {
    if (!result) {
        std::cerr << result.message() << "\n";
        return 1;
    }
    std::cout << size << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::cerr << "usage: brackwen-files-bench COMMAND ARGUMENTS-JSON [THREADS]\n";
        return 2;
    }
    if (argc == 4) ws::set_search_threads(static_cast<unsigned>(std::atoi(argv[3])));
    const auto args = nlohmann::json::parse(argv[2], nullptr, false);
    if (!args.is_object()) {
        std::cerr << "arguments are not a JSON object\n";
        return 2;
    }
    const std::string command = argv[1];
    const std::string path = args.value("path", "");
    if (command == "list_dir") {
        auto listed = ws::list_dir(path);
        return report(listed, listed ? listed->size() : 0);
    }
    if (command == "copy_path") {
        auto copied = ws::copy_path(path);
        return report(copied, copied ? copied->path.size() : 0);
    }
    if (command == "delete_path") return report(ws::delete_path(path), 0);
    if (command == "open_file") {
        auto opened = ws::open_file(path);
        return report(opened, opened ? opened->contents.size() : 0);
    }
    if (command == "search_text") {
        std::optional<bool> exact;
        std::optional<std::uint64_t> limit;
        if (args.contains("caseSensitive") && args["caseSensitive"].is_boolean()) exact = args["caseSensitive"].get<bool>();
        if (args.contains("maxResults") && args["maxResults"].is_number_unsigned())
            limit = args["maxResults"].get<std::uint64_t>();
        auto hits = ws::search_text(args.value("root", ""), args.value("query", ""), exact, limit);
        return report(hits, hits ? hits->size() : 0);
    }
    std::cerr << "unknown command " << command << "\n";
    return 2;
}
