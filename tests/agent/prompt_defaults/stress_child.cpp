// Runs the locked prompt synchronisation <threads> x <runs> times against the
// user directory in BRACKWEN_HOME and prints every failure. With the single
// argument "poison" it lets one run end by an exception and prints the
// messages of that run and of the next one.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "agent/prompt_defaults/seams.h"
#include "agent/prompt_defaults/sync.h"

namespace {

int poison() {
    namespace pd = brackwen::prompt_defaults;
    {
        pd::PromptDefaultsSeams seams;
        seams.fail_op = [](pd::PromptFileOp, const std::filesystem::path&) -> int {
            throw std::runtime_error("injected");
        };
        pd::ScopedPromptDefaultsSeams installed(seams);
        auto failed = brackwen::prompt_defaults::sync_agent_prompt_defaults_locked();
        std::printf("%s\n", failed ? failed->message.c_str() : "ok");
    }
    auto failed = brackwen::prompt_defaults::sync_agent_prompt_defaults_locked();
    std::printf("%s\n", failed ? failed->message.c_str() : "ok");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "poison") return poison();
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <threads> <runs per thread>\n", argv[0]);
        return 2;
    }
    const int threads = std::atoi(argv[1]);
    const int runs = std::atoi(argv[2]);
    std::mutex out;
    int failures = 0;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            for (int r = 0; r < runs; ++r) {
                if (auto failed = brackwen::prompt_defaults::sync_agent_prompt_defaults_locked()) {
                    std::lock_guard<std::mutex> lock(out);
                    std::fprintf(stderr, "%s\n", failed->message.c_str());
                    ++failures;
                }
            }
        });
    }
    for (auto& t : pool)
        t.join();
    return failures == 0 ? 0 : 1;
}
