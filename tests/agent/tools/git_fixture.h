/*
 * Gives tests a throwaway Git working tree to fill, commit and query. The constructor sets the
 * environment and creates the folder before it runs init, since both must be in place for that
 * first command. Files are written straight to disk, while Git commands go through run_git, the
 * function under test elsewhere.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "agent/tools/git_command.h"
#include "base/unicode.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace brackwen::tools::testing {

// A fresh Git repository in a temporary folder, with Git's global and
// system configuration shut out for the life of the object.
class GitRepo {
  public:
    GitRepo() : root_(std::filesystem::canonical(dir_.path()) / "ws") {
        env_.set("GIT_CONFIG_GLOBAL", "/dev/null").set("GIT_CONFIG_NOSYSTEM", "1");
        env_.set("GIT_AUTHOR_NAME", "t").set("GIT_AUTHOR_EMAIL", "t@example.invalid");
        env_.set("GIT_COMMITTER_NAME", "t").set("GIT_COMMITTER_EMAIL", "t@example.invalid");
        std::filesystem::create_directories(root_);
        git({"init", "-q", "-b", "main"});
    }
    const std::filesystem::path& root() const { return root_; }
    const std::filesystem::path& temp() const { return dir_.path(); }

    void write(const std::string& relative, const std::string& bytes) const {
        const auto path = root_ / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    void commit_all() const {
        git({"add", "-A"});
        git({"commit", "-q", "-m", "c"});
    }
    std::string git(const std::vector<std::string>& args) const {
        auto out = run_git(root_, args);
        // A failed setup command throws, so a test cannot go on with a half-built repository.
        if (!out.ok()) throw std::runtime_error(out.message());
        return *out;
    }

  private:
    // Must stay declared before root_, which is computed from dir_.path() during member
    // initialisation.
    brackwen::testing::TempDir dir_;
    brackwen::testing::EnvGuard env_;
    std::filesystem::path root_;
};

}  // namespace brackwen::tools::testing
