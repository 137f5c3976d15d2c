/*
 * Holds two replaceable callables in function-local statics, one that lists plugins and one that
 * runs a Keil build, and guards both with one mutex. The public calls copy a callable under the
 * lock and invoke the copy after releasing it, so a long build blocks no setter and a replacement
 * made meanwhile affects later calls only.
 */
#include "agent/tools/plugin_sources.h"

#include <mutex>
#include <utility>

namespace brackwen::tools {

namespace {

// The sources are set once at start-up (and by tests) but read from every
// turn's thread, so each read takes a copy under the lock.
std::mutex& sources_mutex() {
    static std::mutex mutex;
    return mutex;
}

PluginInventorySource& inventory_source() {
    static PluginInventorySource source;
    return source;
}

KeilBuildRunner& keil_runner() {
    static KeilBuildRunner runner = [](const KeilBuildRequest& request, bool rebuild, const CancellationToken* cancel) {
        return core::keil::run_keil_build(request, rebuild, cancel);
    };
    return runner;
}

template <typename F>
F copy_of(F& slot) {
    std::lock_guard lock(sources_mutex());
    return slot;
}

template <typename F>
F swap_in(F& slot, F replacement) {
    std::lock_guard lock(sources_mutex());
    // After the swap the by-value parameter holds the previous callable, which goes back to the
    // caller for a later restore.
    std::swap(slot, replacement);
    return replacement;
}

}  // namespace

Result<std::vector<PluginListEntry>> list_extensions() {
    const auto source = copy_of(inventory_source());
    // Invoking an empty std::function throws, so an unset source is answered here.
    if (!source) return std::vector<PluginListEntry>{};
    return source();
}

PluginInventorySource set_plugin_inventory_source(PluginInventorySource source) {
    return swap_in(inventory_source(), std::move(source));
}

Result<ProcessRunResult> run_keil_build(const KeilBuildRequest& request, bool rebuild,
                                        const CancellationToken* cancel) {
    const auto runner = copy_of(keil_runner());
    if (!runner) return make_error("Keil builds are not available in this program");
    return runner(request, rebuild, cancel);
}

KeilBuildRunner set_keil_build_runner(KeilBuildRunner runner) {
    return swap_in(keil_runner(), std::move(runner));
}

}  // namespace brackwen::tools
