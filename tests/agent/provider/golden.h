#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>

#include "support/file_contents.h"
#include "support/golden_file.h"

namespace brackwen::provider::testing {

inline std::filesystem::path fixture_path(const std::string& relative) {
    return std::filesystem::path(BRACKWEN_PROVIDER_FIXTURES) / relative;
}

// Compares `actual` with the checked-in file byte for byte (the file holds
// one more line feed at its end), or rewrites it (see support/golden_file.h).
inline void expect_golden(const std::string& relative, const std::string& actual) {
    const auto path = fixture_path(relative);
    if (brackwen::testing::rewrite_golden_if_requested(path, actual + "\n")) return;
    ASSERT_TRUE(std::filesystem::exists(path)) << "missing golden file " << path;
    std::string expected = brackwen::testing::read_file_contents(path);
    if (!expected.empty() && expected.back() == '\n') expected.pop_back();
    EXPECT_EQ(actual, expected) << "golden file " << relative;
}

// The payloads as an event stream, one "data:" event each.
inline std::string sse(std::initializer_list<std::string> payloads) {
    std::string out;
    for (const auto& p : payloads)
        out += "data: " + p + "\n\n";
    return out;
}

}  // namespace brackwen::provider::testing
