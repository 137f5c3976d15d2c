#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/keil/keil_installation.h"
#include "workspace/walk.h"

// The stoppable disk search for UV4.exe. The console program has no search:
// it links detection only.
namespace brackwen::core::keil {

// The process-wide pair of flags: a search holds `running`; `stop` asks it
// to end.
std::atomic<bool>& keil_search_running();
std::atomic<bool>& keil_search_stop();

struct KeilSearchFound {
    KeilInstallation installation;
};
struct KeilSearchStopped {};
struct KeilSearchNotFound {};
using KeilSearchOutcome = std::variant<KeilSearchFound, KeilSearchStopped, KeilSearchNotFound>;

struct KeilSearchOptions {
    EnvironmentReader env;
    // The roots to walk; absent: "/" and the local disk mounts of
    // /proc/self/mounts.
    std::optional<std::vector<std::string>> roots;
    // Called for every walked entry (tests stop the search at a chosen one).
    std::function<void(const workspace::WalkEntry&)> on_entry;
};

// Deepest level of a root the walk reports.
inline constexpr std::size_t kKeilSearchDepth = 12;

// "/" first, then the mount points of local disk file systems in a mounts
// table, octal escapes decoded and duplicates dropped.
std::vector<std::string> keil_search_roots(std::string_view mounts_table);

// Detection first (stop is not read there), then each root's known folders
// and a walk that never leaves the root's file system.
KeilSearchOutcome search_keil_installation(const std::atomic<bool>& stop, const KeilSearchOptions& options);

// The command: takes the running flag (refusing a second search), clears the
// stop flag, searches and releases the flag.
Result<std::string> run_keil_installation_search(const KeilSearchOptions& options);

// Sets the stop flag when a search runs; whether it did.
bool stop_keil_installation_search();

}  // namespace brackwen::core::keil
