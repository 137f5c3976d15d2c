#pragma once

// What the plugin tools of the agent read from the plugin manager: the
// installed plugins and the Keil build runner. Both programs fill the plugin
// source at start-up; until then there are no plugins. The Keil runner is
// the real build from the start. Tests replace either directly.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "base/result.h"
#include "core/build/build_support.h"
#include "core/keil/keil_build.h"

namespace brackwen::tools {

// One `buildAdapters` contribution in its manifest form.
struct PluginBuildAdapterItem {
    std::string id;
    std::string view;
    std::string type;
};

// The counts of a parsed manifest that the inventory reports.
struct PluginManifestSummary {
    std::uint64_t activity_bar = 0;
    std::uint64_t views = 0;
    std::uint64_t commands = 0;
    std::uint64_t tasks = 0;
    std::uint64_t agent_tools = 0;
    std::uint64_t languages = 0;            // `contributes.languages`
    std::uint64_t top_level_languages = 0;  // the manifest's own `languages`
    std::vector<PluginBuildAdapterItem> build_adapters;
};

// One installed plugin as the plugin list gives it.
struct PluginListEntry {
    std::string id;
    std::string name;
    std::string version;
    std::optional<std::string> description;
    std::string source;  // "bundled" or "user"
    bool enabled = false;
    std::optional<std::string> validation_error;
    // Absent when the manifest failed to load.
    std::optional<PluginManifestSummary> manifest;
};

// The installed plugins in list order, or the one message of the listing.
using PluginInventorySource = std::function<Result<std::vector<PluginListEntry>>()>;

// Lists through the installed source; no plugins while none is set.
Result<std::vector<PluginListEntry>> list_extensions();

// Installs a source and returns the one it replaces.
PluginInventorySource set_plugin_inventory_source(PluginInventorySource source);

// What the Keil build adapter is asked to build.
using KeilBuildRequest = core::keil::KeilBuildRequest;

// One finished process of the build adapter.
using ProcessRunResult = core::build::ProcessRunResult;

// Builds (or rebuilds) a Keil project; the build ends when `cancel` fires.
using KeilBuildRunner =
    std::function<Result<ProcessRunResult>(const KeilBuildRequest&, bool rebuild, const CancellationToken* cancel)>;

// Runs the installed runner (the real Keil build unless replaced); fails
// while none is set.
Result<ProcessRunResult> run_keil_build(const KeilBuildRequest& request, bool rebuild,
                                        const CancellationToken* cancel);

// Installs a runner and returns the one it replaces.
KeilBuildRunner set_keil_build_runner(KeilBuildRunner runner);

}  // namespace brackwen::tools
