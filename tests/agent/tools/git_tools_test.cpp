/*
 * Runs real Git in temporary repositories to fix how commands report their results, how path
 * arguments are normalised and how file changes around a command are found. Failure texts are
 * compared as closely as successful output. The main snapshot test follows the order that change
 * detection needs: a snapshot and a picture of file contents first, then the changes, then a
 * second snapshot, and last a comparison of the three.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "agent/tools/git_command.h"
#include "workspace/path_helpers.h"
#include "base/cancel.h"
#include "git_fixture.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace brackwen::tools {
namespace {

namespace fs = std::filesystem;
using testing::GitRepo;

TEST(GitRunner, RunsGitWithQuotePathOffAndReportsFailures) {
    GitRepo repo;
    repo.write("中文.txt", "x\n");
    auto status = run_git(repo.root(), {"status", "--short"});
    ASSERT_TRUE(status.ok()) << status.message();
    // By default Git would print this name in double quotes with octal escapes, so the plain UTF-8
    // name shows that quoting is off.
    EXPECT_EQ(*status, "?? 中文.txt\n");

    auto bad = run_git(repo.root(), {"status", "--no-such-option"});
    ASSERT_FALSE(bad.ok());
    EXPECT_NE(bad.message().find("no-such-option"), std::string::npos);
    // The message equals its own trimmed form, so the newline that ends Git's error text is not
    // passed on.
    EXPECT_EQ(bad.message(), std::string(trim_white_space(bad.message())));

    brackwen::testing::TempDir plain;
    auto not_repo = run_git(plain.path(), {"status"});
    ASSERT_FALSE(not_repo.ok());
    EXPECT_NE(not_repo.message().find("not a git repository"), std::string::npos);
}

TEST(GitRunner, AFailureWithEmptyStderrKeepsItsFindings) {
    GitRepo repo;
    repo.write("a.txt", "a\n");
    repo.commit_all();
    repo.write("a.txt", "a   \n");
    // With --check, Git writes its findings to standard output and exits with 2. The message must
    // therefore carry the exit status and that output, or the reason for the failure would be
    // lost.
    auto check = run_git(repo.root(), {"diff", "--check"});
    ASSERT_FALSE(check.ok());
    EXPECT_TRUE(check.message().starts_with("git exited with status 2\na.txt:1: trailing whitespace."))
        << check.message();
}

TEST(GitRunner, MissingGitAndCancellation) {
    // Built while Git can still be found, because the constructor runs init itself.
    GitRepo repo;
    {
        brackwen::testing::EnvGuard env;
        env.set("PATH", "/nonexistent");
        auto missing = run_git(repo.root(), {"status"});
        ASSERT_FALSE(missing.ok());
        EXPECT_EQ(missing.message(), "Unable to run git: No such file or directory (os error 2)");
    }
    CancellationToken token;
    // Cancelled before the call, so this covers a token that is already set, not the stopping of a
    // command under way.
    token.cancel();
    auto cancelled = run_git(repo.root(), {"status"}, &token);
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.message(), "AI generation cancelled");
}

TEST(GitRunner, CapsWhatItKeeps) {
    GitRepo repo;
    repo.write("big.txt", std::string(100000, 'x') + "\n");
    repo.commit_all();
    auto log = run_git_capped(repo.root(), {"log", "-p"}, kGitDiffKeptBytes);
    ASSERT_TRUE(log.ok()) << log.message();
    // Reaching the cap is no failure: the call succeeds, keeps exactly kGitDiffKeptBytes bytes and
    // sets truncated to say that more was there.
    EXPECT_TRUE(log->truncated);
    EXPECT_EQ(log->text.size(), kGitDiffKeptBytes);
}

TEST(GitPaths, PathWithinRootComparesComponentsExactly) {
    // A plain text prefix test would accept /w/ws2 and /w/ws\evil for the root /w/ws. Comparing
    // whole components rejects both, while doubled slashes, "." parts and a trailing slash make no
    // difference.
    struct Case {
        const char* root;
        const char* path;
        bool within;
    } cases[] = {
        {"/w/ws", "/w/ws", true},        {"/w/ws", "/w/ws/src", true}, {"/w/ws/", "/w/ws", true},
        {"/w/ws", "/w/ws/", true},       {"/w/ws", "/w/ws2", false},   {"/w/ws", "/w/WS/src", false},
        {"/w/ws", "/w/ws\\evil", false}, {"/w/ws", "/w", false},       {"/", "/anything", true},
        {"/w/ws", "/w//ws/./src", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(workspace::path_within_root(c.root, c.path), c.within) << c.root << " " << c.path;
}

TEST(GitPaths, NormalizeGitPath) {
    brackwen::testing::TempDir tmp;
    // Canonical, so that the absolute inputs and the root share one spelling even where the
    // temporary folder is reached through a link.
    const fs::path t = fs::canonical(tmp.path());
    fs::create_directories(t / "ws/src");
    fs::create_directories(t / "WS/src");
    fs::create_directories(t / "ws2");
    std::ofstream(t / "ws/src/a.rs") << "";
    const fs::path root = t / "ws";
    const std::string unsafe = "Git path is not a safe workspace-relative path";
    // Relative inputs need not exist: b.txt is never created. A leading dash could be read by Git
    // as an option and a leading colon as pathspec magic, so both are refused, as is a ".."
    // component with either slash. Absolute inputs are looked up on disk, so ws/missing fails and
    // src/../../ws2 is judged as the sibling folder ws2.
    struct Case {
        std::string input;
        std::string expected;
        bool ok;
    } cases[] = {
        {"src\\a.rs", "src/a.rs", true},
        {" b.txt ", "b.txt", true},
        {"./x", "./x", true},
        {"\\src", "/src", true},
        {"C:src", "C:src", true},
        {"-p", unsafe, false},
        {":(top)", unsafe, false},
        {"a/../b", unsafe, false},
        {"a\\..\\b", unsafe, false},
        {"..", unsafe, false},
        {" \t", "Git path cannot be empty", false},
        {(root / "src/a.rs").string(), "src/a.rs", true},
        {root.string(), ".", true},
        {root.string() + "/", ".", true},
        {(t / "ws/missing").string(), "Unable to resolve Git path: No such file or directory (os error 2)",
         false},
        {(t / "WS/src").string(), "Git path is outside the current workspace", false},
        {(t / "ws2").string(), "Git path is outside the current workspace", false},
        {(root / "src/../../ws2").string(), "Git path is outside the current workspace", false},
    };
    for (const auto& c : cases) {
        auto got = normalize_git_path(root, c.input);
        EXPECT_EQ(got.ok(), c.ok) << c.input;
        EXPECT_EQ(got.ok() ? *got : got.message(), c.expected) << c.input;
    }
}

TEST(GitSnapshots, ListNamesExactlyAndDetectChanges) {
    GitRepo repo;
    repo.write(".gitignore", "ignored.txt\n");
    repo.write("tracked.txt", "old\n");
    repo.write("doomed.txt", "bye\n");
    repo.write("dirty.txt", "base\n");
    // The explicit length keeps the zero byte in the string. The picture marks this file as
    // skipped, so there is no earlier text to compare with later.
    repo.write("binary.bin", std::string("\xff\xfe\x00\x01", 4));
    repo.commit_all();
    // Listed as changed before the run even starts, so being listed does not prove that the run
    // touched it; the result below must leave it out.
    repo.write("dirty.txt", "dirty before\n");  // changed before, untouched by the run
    repo.write(" spaced .txt", "s\n");          // untracked, name with blanks

    auto before = git_change_snapshot(repo.root());
    ASSERT_TRUE(before.ok()) << before.message();
    EXPECT_EQ(before->changed, (std::set<std::string>{"dirty.txt"}));
    // The blanks at both ends belong to the name and must survive the parsing of Git's output.
    EXPECT_EQ(before->untracked, (std::set<std::string>{" spaced .txt"}));
    auto picture = capture_workspace_file_states(repo.root());
    ASSERT_TRUE(picture.ok()) << picture.message();
    EXPECT_EQ(picture->at("binary.bin").kind, WorkspaceFileState::Kind::skipped);
    EXPECT_EQ(picture->at("tracked.txt").text, "old\n");

    // What a command does.
    repo.write("tracked.txt", "new\n");
    fs::remove(repo.root() / "doomed.txt");
    repo.write("中文.txt", "zh\n");
    repo.write("ignored.txt", "i\n");
    repo.write("binary.bin", "now text\n");

    auto after = git_change_snapshot(repo.root());
    ASSERT_TRUE(after.ok());
    const auto changes = detect_command_file_changes(repo.root(), *before, *after, *picture);
    // Five files are touched but three are reported: ignored.txt is hidden by .gitignore, and
    // binary.bin was skipped in the picture. The fixed indexes rely on byte order, in which the
    // Chinese name follows the ASCII ones. A missing after_text marks a deletion, a missing
    // before_text a new file.
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0].path, "doomed.txt");
    EXPECT_EQ(changes[0].before_text, "bye\n");
    EXPECT_FALSE(changes[0].after_text);
    EXPECT_EQ(changes[1].path, "tracked.txt");
    EXPECT_EQ(changes[1].before_text, "old\n");
    EXPECT_EQ(changes[1].before_encoding, "utf-8");
    EXPECT_EQ(changes[1].after_text, "new\n");
    EXPECT_EQ(changes[2].path, "中文.txt");
    EXPECT_FALSE(changes[2].before_text);
    EXPECT_EQ(changes[2].after_text, "zh\n");
}

TEST(GitSnapshots, NotARepository) {
    brackwen::testing::TempDir plain;
    EXPECT_FALSE(is_git_work_tree(plain.path()));
    auto snapshot = git_change_snapshot(plain.path());
    ASSERT_FALSE(snapshot.ok());
    EXPECT_EQ(snapshot.message(), "Workspace is not a Git repository");
    auto picture = capture_workspace_file_states(plain.path());
    ASSERT_FALSE(picture.ok());
    EXPECT_EQ(picture.message(), "Workspace is not a Git repository");
}

TEST(GitSnapshots, FileStates) {
    GitRepo repo;
    repo.write("gbk.txt", "\xd6\xd0\xce\xc4\n");
    repo.write("bom.txt", "\xEF\xBB\xBFhi");
    fs::create_directories(repo.root() / "dir");
    fs::create_symlink("gbk.txt", repo.root() / "link");
    using Kind = WorkspaceFileState::Kind;
    EXPECT_EQ(read_workspace_text_state(repo.root(), "gbk.txt").encoding, "gbk");
    // The text is handed over as UTF-8, while the encoding field remembers how the file was
    // stored.
    EXPECT_EQ(read_workspace_text_state(repo.root(), "gbk.txt").text, "中文\n");
    EXPECT_EQ(read_workspace_text_state(repo.root(), "bom.txt").encoding, "utf-8-bom");
    EXPECT_EQ(read_workspace_text_state(repo.root(), "dir").kind, Kind::skipped);
    // Skipped although its target is readable text, so the link is not followed.
    EXPECT_EQ(read_workspace_text_state(repo.root(), "link").kind, Kind::skipped);
    EXPECT_EQ(read_workspace_text_state(repo.root(), "missing").kind, Kind::absent);
    // The path runs through a regular file, which counts as absent just like a missing name.
    EXPECT_EQ(read_workspace_text_state(repo.root(), "gbk.txt/x").kind, Kind::absent);
}

}  // namespace
}  // namespace brackwen::tools
