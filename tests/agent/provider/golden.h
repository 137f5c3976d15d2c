#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "support/file_contents.h"

namespace brackwen::provider::testing {

inline std::filesystem::path fixture_path(const std::string& relative) {
    return std::filesystem::path(BRACKWEN_PROVIDER_FIXTURES) / relative;
}

// Compares `actual` with the checked-in file byte for byte (the file holds
// one more line feed at its end). With BRACKWEN_UPDATE_GOLDEN=1 the file is
// written instead; every rewritten file is read over before it is committed.
inline void expect_golden(const std::string& relative, const std::string& actual) {
    const auto path = fixture_path(relative);
    if (const char* update = std::getenv("BRACKWEN_UPDATE_GOLDEN"); update && std::string(update) == "1") {
        std::filesystem::create_directories(path.parent_path());
        brackwen::testing::write_file_contents(path, actual + "\n");
        return;
    }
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
