#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "agent/tools/tool_results.h"

namespace brackwen::tools::testing {

// The failure text of an outcome, or "(success)" so that a comparison with
// an expected message shows what happened.
inline std::string failure_text(const WorkspaceToolOutcome& outcome) {
    if (const auto* failure = std::get_if<ToolFailure>(&outcome)) return failure->error;
    return "(success: " + std::get<ToolSuccess>(outcome).text + ")";
}

// The success of an outcome; fails the test (and returns an empty one) on a
// failure.
inline ToolSuccess success_of(const WorkspaceToolOutcome& outcome) {
    if (const auto* success = std::get_if<ToolSuccess>(&outcome)) return *success;
    ADD_FAILURE() << "tool failed: " << std::get<ToolFailure>(outcome).error;
    return ToolSuccess{nlohmann::json(), ""};
}

}  // namespace brackwen::tools::testing
