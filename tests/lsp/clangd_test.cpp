/*
 * Checks that find_clangd walks the folders of PATH in order and returns the first clangd that is
 * an executable regular file, or nothing.
 */
#include "lsp/clangd.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace brackwen::lsp {
namespace {

namespace fs = std::filesystem;

TEST(Clangd, FoundAlongPathOnlyAsAnExecutableFile) {
    brackwen::testing::TempDir dir;
    fs::create_directories(dir / "plain");
    // A folder named clangd normally has its execute bits set, so checking permission alone would
    // accept it.
    fs::create_directories(dir / "folder/clangd");
    fs::create_directories(dir / "bin");
    // Created without execute permission, so the search must go on past it.
    std::ofstream(dir / "plain/clangd") << "#!/bin/sh\n";
    std::ofstream(dir / "bin/clangd") << "#!/bin/sh\n";
    ::chmod((dir / "bin/clangd").c_str(), 0755);
    const std::string plain = (dir / "plain").string(), folder = (dir / "folder").string(),
                      bin = (dir / "bin").string();
    struct Case {
        std::string path;
        std::optional<std::string> expected;
    } cases[] = {
        {plain + ":" + folder + ":" + bin, bin + "/clangd"},
        {plain + ":" + folder, std::nullopt},
        {"", std::nullopt},
    };
    brackwen::testing::EnvGuard env;
    for (const auto& c : cases) {
        // find_clangd gets no argument here and reads PATH from the process environment.
        env.set("PATH", c.path);
        EXPECT_EQ(find_clangd(), c.expected) << c.path;
    }
}

}  // namespace
}  // namespace brackwen::lsp
