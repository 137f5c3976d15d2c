#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "agent/tools/tool_context.h"
#include "agent/tools/tool_results.h"

namespace brackwen::tools {

// The limits of one page fetch. The tool runs with the defaults; tests
// shorten them or map a host name through a resolver entry.
struct UiSnapshotFetchLimits {
    // From the request to the final response head, across every redirect.
    std::chrono::milliseconds response_deadline{10000};
    // The whole body must arrive within this time after the head.
    std::chrono::milliseconds body_timeout{10000};
    unsigned max_redirects = 10;
    std::uint64_t size_cap = 8ull * 1024 * 1024;
    // libcurl resolver entries ("host:port:address").
    std::vector<std::string> resolve;
};

// Reads a page served on this machine (http or https to localhost,
// 127.0.0.1 or ::1 only, judged on the URL, every redirect target and the
// connected socket) or a workspace file, as title, visible text and the
// start of the HTML.
WorkspaceToolOutcome ui_snapshot_tool(const ToolRun& run, const nlohmann::json& arguments);
WorkspaceToolOutcome ui_snapshot_tool(const ToolRun& run, const nlohmann::json& arguments,
                                      const UiSnapshotFetchLimits& limits);

}  // namespace brackwen::tools
