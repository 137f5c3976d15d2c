#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "agent/edits/edit_diff.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace brackwen::patch::testing {

namespace fs = std::filesystem;

inline std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void put_bytes(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Git with no user or system configuration and names left unquoted.
inline brackwen::testing::ProcessOutcome run_git_in(const fs::path& cwd, std::vector<std::string> args,
                                                    std::string stdin_data = {}) {
    brackwen::testing::ProcessSpec spec;
    spec.program = "git";
    spec.args = {"-c", "core.quotePath=false"};
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    spec.cwd = cwd.string();
    spec.env = {{"GIT_CONFIG_GLOBAL", "/dev/null"},
                {"GIT_CONFIG_NOSYSTEM", "1"},
                // The scratch folder must never be taken for part of a repository.
                {"GIT_CEILING_DIRECTORIES", cwd.parent_path().string()},
                {"GIT_DIR", std::nullopt},
                {"GIT_WORK_TREE", std::nullopt}};
    spec.stdin_data = std::move(stdin_data);
    spec.timeout = std::chrono::milliseconds(120000);
    return brackwen::testing::run_process(spec);
}

// Checks one diff between two texts (absent: the file does not exist):
// `git apply` in a scratch folder outside any repository, holding the old
// text, rebuilds the new text byte for byte (or removes the file), and the
// counts equal those of a shortest edit script (GNU `diff --minimal`). The labels are
// replaced by a fixed name, so workspace, absolute and odd paths all apply.
inline void expect_diff_applies(const std::string& diff, const std::optional<std::string>& old_text,
                                const std::optional<std::string>& new_text) {
    SCOPED_TRACE("diff:\n" + diff.substr(0, 2000));
    if (diff.empty()) {
        // Equal texts, or an empty file created or removed.
        EXPECT_EQ(old_text.value_or(""), new_text.value_or(""));
        return;
    }
    brackwen::testing::TempDir outer("diff-check");
    const fs::path scratch = outer / "scratch";
    fs::create_directories(scratch);
    const size_t first_end = diff.find('\n');
    ASSERT_NE(first_end, std::string::npos);
    const size_t second_end = diff.find('\n', first_end + 1);
    ASSERT_NE(second_end, std::string::npos);
    ASSERT_TRUE(diff.starts_with("--- ")) << diff.substr(0, 200);
    ASSERT_EQ(diff.compare(first_end + 1, 4, "+++ "), 0);
    const bool old_null = diff.compare(4, first_end - 4, "/dev/null") == 0;
    const bool new_null = diff.compare(first_end + 5, second_end - first_end - 5, "/dev/null") == 0;
    EXPECT_EQ(old_null, !old_text.has_value());
    EXPECT_EQ(new_null, !new_text.has_value());
    const std::string body = diff.substr(second_end + 1);
    std::string patch = std::string("--- ") + (old_null ? "/dev/null" : "a/file") + "\n+++ " +
                        (new_null ? "/dev/null" : "b/file") + "\n" + body;
    if (old_text) put_bytes(scratch / "file", *old_text);
    put_bytes(outer / "change.patch", patch);
    const auto applied =
        run_git_in(scratch, {"apply", "--whitespace=nowarn", (outer / "change.patch").string()});
    ASSERT_EQ(applied.exit_code, 0) << applied.err;
    if (new_text) {
        EXPECT_EQ(file_bytes(scratch / "file"), *new_text);
    } else {
        EXPECT_FALSE(fs::exists(scratch / "file"));
    }

    const fs::path a = outer / "a";
    const fs::path b = outer / "b";
    put_bytes(a, old_text.value_or(""));
    put_bytes(b, new_text.value_or(""));
    // The counts of a shortest edit script, from GNU diff's minimal mode:
    // `git diff --minimal` is not always minimal (its preprocessing drops
    // some lines from the search), so on a few texts it reports one more
    // line on each side than the shortest script has.
    brackwen::testing::ProcessSpec minimal;
    minimal.program = "diff";
    minimal.args = {"--minimal", old_text ? a.string() : "/dev/null", new_text ? b.string() : "/dev/null"};
    minimal.cwd = outer.path().string();
    minimal.timeout = std::chrono::milliseconds(120000);
    const auto listed = brackwen::testing::run_process(minimal);
    ASSERT_LE(listed.exit_code, 1) << listed.err;
    size_t added = 0;
    size_t removed = 0;
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(">")) ++added;
        if (line.starts_with("<")) ++removed;
    }
    EXPECT_EQ(edits::count_diff_lines(diff), (std::pair<size_t, size_t>{added, removed}));
}

}  // namespace brackwen::patch::testing
