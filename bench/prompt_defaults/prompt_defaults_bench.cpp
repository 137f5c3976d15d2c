// A prompt synchronisation with nothing to do runs before every agent turn.
// It is measured against its floor: reading and hashing the three prompt
// files and the state file, which every such run has to do anyway.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "agent/prompt_defaults/embedded_prompts.h"
#include "agent/prompt_defaults/sync.h"
#include "base/file_io.h"
#include "base/hash.h"

namespace {

namespace fs = std::filesystem;

// One user directory for the whole run, synchronised once so that every
// measured run finds nothing to do.
struct UserDirectory {
    fs::path home;
    UserDirectory() {
        char tmpl[] = "/tmp/brackwen-bench-prompts-XXXXXX";
        home = ::mkdtemp(tmpl);
        ::setenv("BRACKWEN_HOME", home.c_str(), 1);
        if (auto failed = brackwen::prompt_defaults::sync_agent_prompt_defaults_locked()) {
            std::fprintf(stderr, "setup failed: %s\n", failed->message.c_str());
            std::abort();
        }
    }
    ~UserDirectory() {
        std::error_code ec;
        fs::remove_all(home, ec);
    }
};

UserDirectory& user_directory() {
    static UserDirectory dir;
    return dir;
}

void BM_SyncWithNothingToDo(benchmark::State& state) {
    user_directory();
    for (auto _ : state) {
        auto failed = brackwen::prompt_defaults::sync_agent_prompt_defaults_locked();
        benchmark::DoNotOptimize(failed);
        if (failed) state.SkipWithError(failed->message.c_str());
    }
}
BENCHMARK(BM_SyncWithNothingToDo);

void BM_ReadAndHashPromptFilesAndState(benchmark::State& state) {
    const fs::path agents = user_directory().home / "agents";
    const fs::path files[] = {agents / "agent.md", agents / "ask.md", agents / "plan.md",
                              agents / ".defaults-state.json"};
    for (auto _ : state) {
        for (const auto& f : files) {
            auto bytes = brackwen::read_file_bytes(f);
            auto hash = brackwen::sha256_hex(*bytes);
            benchmark::DoNotOptimize(hash);
        }
    }
}
BENCHMARK(BM_ReadAndHashPromptFilesAndState);

}  // namespace

BENCHMARK_MAIN();
