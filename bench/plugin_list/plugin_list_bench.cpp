// Listing 100 user plugins, each with a 256 KiB PNG icon, three skills and
// two rules, once the assets are reconciled, beside a plain nftw walk of the
// same tree that reads every manifest and icon whole. The target: the
// listing takes at most 2 times the walk. The first listing of a run, which
// copies every skill and rule into the user directory, is measured apart, and
// so is the listing together with the reply text holding the icons.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "core/plugin_assets/plugin_assets.h"
#include "core/plugin_manager/plugin_manager.h"
#include "platform/allocator.h"

namespace {

namespace fs = std::filesystem;
namespace plugins = brackwen::core::plugins;
using nlohmann::json;

constexpr int kPlugins = 100;
constexpr std::size_t kIconBytes = 256 * 1024;

void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A temporary user directory with the plugins, removed at exit.
struct Fixture {
    fs::path home;
    Fixture() {
        char pattern[] = "/tmp/brackwen-bench-plugins-XXXXXX";
        home = ::mkdtemp(pattern);
        ::setenv("BRACKWEN_HOME", home.c_str(), 1);
        const std::string icon = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(kIconBytes - 8, 'p');
        for (int i = 0; i < kPlugins; ++i) {
            const std::string id = "bench.plugin-" + std::to_string(i);
            const fs::path folder = home / "extensions" / id;
            json skills = json::array();
            json rules = json::array();
            for (int s = 0; s < 3; ++s) {
                const std::string name = "skill-" + std::to_string(s);
                write(folder / "skills" / name / "SKILL.md", "# " + name + "\n" + std::string(2048, 's'));
                write(folder / "skills" / name / "reference.md", std::string(4096, 'r'));
                skills.push_back({{"id", name}, {"name", name}, {"path", "skills/" + name}});
            }
            for (int r = 0; r < 2; ++r) {
                const std::string name = "rule-" + std::to_string(r);
                write(folder / "rules" / (name + ".md"), std::string(2048, 'u'));
                rules.push_back({{"id", name}, {"name", name}, {"path", "rules/" + name + ".md"}});
            }
            write(folder / "icons" / "icon.png", icon);
            const json manifest = {
                {"id", id},
                {"name", "Bench Plugin " + std::to_string(i)},
                {"version", "1.0.0"},
                {"contributes",
                 {{"activityBar", {{{"id", "c"}, {"title", "C"}, {"icon", "icons/icon.png"}}}},
                  {"skills", skills},
                  {"rules", rules}}}};
            write(folder / "extension.json", manifest.dump(2));
        }
        plugins::set_plugin_roots_source([this]() -> brackwen::Result<plugins::PluginRoots> {
            return plugins::PluginRoots{std::nullopt, home / "extensions"};
        });
    }
    ~Fixture() {
        std::error_code ignored;
        fs::remove_all(home, ignored);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_FirstReconcilingListing(benchmark::State& state) {
    fixture();
    for (auto _ : state) {
        plugins::reset_plugin_asset_reconciliation_for_tests();
        auto items = plugins::list_plugins();
        if (!items || items->size() != kPlugins) state.SkipWithError("listing failed");
        benchmark::DoNotOptimize(items);
    }
}
BENCHMARK(BM_FirstReconcilingListing)->Unit(benchmark::kMillisecond)->Iterations(3);

// The fixture with its assets reconciled, as every listing after the first
// of a run finds it.
void reconciled_fixture(benchmark::State& state) {
    fixture();
    plugins::reset_plugin_asset_reconciliation_for_tests();
    if (!plugins::list_plugins()) state.SkipWithError("reconciliation failed");
}

brackwen::Result<std::vector<plugins::PluginListItem>> checked_listing(benchmark::State& state) {
    auto items = plugins::list_plugins();
    if (!items || items->size() != kPlugins) state.SkipWithError("listing failed");
    return items;
}

void BM_PluginList(benchmark::State& state) {
    reconciled_fixture(state);
    for (auto _ : state) {
        auto items = checked_listing(state);
        benchmark::DoNotOptimize(items);
    }
}
BENCHMARK(BM_PluginList)->Unit(benchmark::kMillisecond);

// The listing with the reply the window receives, whose icons are read and
// encoded as data URLs while it is written.
void BM_PluginListReply(benchmark::State& state) {
    reconciled_fixture(state);
    for (auto _ : state) {
        auto items = checked_listing(state);
        const std::string reply = items ? plugins::plugin_list_json(*items) : std::string();
        if (reply.size() < kPlugins * kIconBytes) state.SkipWithError("icons missing from the reply");
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_PluginListReply)->Unit(benchmark::kMillisecond);

std::size_t g_read_bytes = 0;

int read_whole(const char* path, const struct stat*, int type, struct FTW*) {
    if (type != FTW_F) return 0;
    const std::string_view name = path;
    const bool wanted = name.ends_with("/extension.json") || name.ends_with(".png");
    if (!wanted) return 0;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        g_read_bytes += static_cast<std::size_t>(n);
    ::close(fd);
    return 0;
}

void BM_NftwReadAll(benchmark::State& state) {
    const fs::path root = fixture().home / "extensions";
    for (auto _ : state) {
        g_read_bytes = 0;
        ::nftw(root.c_str(), read_whole, 32, FTW_PHYS);
        benchmark::DoNotOptimize(g_read_bytes);
    }
}
BENCHMARK(BM_NftwReadAll)->Unit(benchmark::kMillisecond);

}  // namespace

// Both programs keep freed memory for reuse from their first line; the
// listing is timed the same way.
int main(int argc, char** argv) {
    brackwen::platform::keep_freed_memory_for_reuse();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
