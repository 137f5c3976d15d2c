#pragma once

// Golden files of the tool declaration tests, under golden/ beside this file.
// BRACKWEN_UPDATE_GOLDEN=1 rewrites them (see support/golden_file.h).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/file_contents.h"
#include "support/golden_file.h"

namespace brackwen::testing {

inline const std::filesystem::path kToolGoldenDir =
    std::filesystem::path(BRACKWEN_SOURCE_DIR) / "tests/agent/provider/tool_declarations/golden";

inline std::string read_tool_golden(const std::string& name) {
    return read_file_contents(kToolGoldenDir / name);
}

inline void expect_tool_golden(const std::string& name, const std::string& actual) {
    if (rewrite_golden_if_requested(kToolGoldenDir / name, actual)) return;
    EXPECT_EQ(read_tool_golden(name), actual) << "golden " << name;
}

}  // namespace brackwen::testing
