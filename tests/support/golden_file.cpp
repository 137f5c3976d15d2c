#include "support/golden_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

#include "support/file_contents.h"

namespace brackwen::testing {
namespace {

// GTEST_SKIP returns from the function it is in, so it lives in one of its own.
void skip_as_rewritten(const std::filesystem::path& path) {
    GTEST_SKIP() << "golden file rewritten: " << path.string() << " (review the diff; nothing was compared)";
}

}  // namespace

bool rewrite_golden_if_requested(const std::filesystem::path& path, const std::string& bytes) {
    const char* value = std::getenv("BRACKWEN_UPDATE_GOLDEN");
    if (value == nullptr || std::string_view(value) != "1") return false;
    write_file_contents(path, bytes);
    skip_as_rewritten(path);
    return true;
}

}  // namespace brackwen::testing
