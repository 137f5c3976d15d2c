/*
 * Runs write_file_atomically against real files, with a temporary folder for each test. Small
 * helpers build the write options and then read contents, mode bits and directory entries back
 * from disk. Between them the tests cover replaced contents, the resulting mode, symbolic links
 * followed or replaced, and writes that must fail. A failed write is judged twice, by the step
 * stored in WriteFailure and by the status message, and entry counts show whether a temporary file
 * stayed behind.
 */
#include "base/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/file_contents.h"
#include "support/temp_dir.h"

namespace brackwen {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string slurp(const fs::path& path) {
    return testing::read_file_contents(path);
}

// stat follows links, so a link yields its target's mode. The mask drops the file type bits: a
// regular file's 0100600 becomes 0600. If stat fails, the test is marked failed and the zeroed
// struct gives 0.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

AtomicWriteOptions in_workspace() {
    AtomicWriteOptions options;
    options.place = FilePlace::workspace;
    return options;
}

AtomicWriteOptions forced_mode(mode_t mode) {
    AtomicWriteOptions options;
    options.mode = mode;
    return options;
}

// Counts direct children only, links and subfolders included, so a leftover inside a subfolder
// needs its own call.
size_t entries(const fs::path& dir) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir))
        ++n;
    return n;
}

TEST(AtomicWrite, CreatesAndReplacesWithoutLeavingTempFiles) {
    TempDir tmp;
    const auto file = tmp / "a.txt";
    ASSERT_TRUE(write_file_atomically(file, "first").ok());
    EXPECT_EQ(slurp(file), "first");
    EXPECT_EQ(mode_of(file), 0600u);  // user-directory default
    ASSERT_TRUE(write_file_atomically(file, "").ok());
    EXPECT_EQ(slurp(file), "");
    // The explicit length 7 (two odd bytes plus "bytes") keeps the leading zero byte; without it
    // the string would end there and be empty. The literal is split so that the hex escape does
    // not swallow the "b".
    ASSERT_TRUE(write_file_atomically(file, std::string("\0\xFF"
                                                        "bytes",
                                                        7))
                    .ok());
    EXPECT_EQ(slurp(file), std::string("\0\xFF"
                                       "bytes",
                                       7));
    EXPECT_EQ(entries(tmp.path()), 1u);
}

TEST(AtomicWrite, KeepsTheModeOfTheReplacedFileUnlessForced) {
    TempDir tmp;
    const auto file = tmp / "script.sh";
    // The unnamed stream is closed at the end of the statement, so "old" is on disk before the
    // next step.
    std::ofstream(file) << "old";
    // 0751 has execute bits, so it can be confused neither with the 0600 default nor with a mode
    // derived from 0666.
    ASSERT_EQ(::chmod(file.c_str(), 0751), 0);
    ASSERT_TRUE(write_file_atomically(file, "new", in_workspace()).ok());
    EXPECT_EQ(mode_of(file), 0751u);
    ASSERT_TRUE(write_file_atomically(file, "newer", forced_mode(0600)).ok());
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(slurp(file), "newer");
}

TEST(AtomicWrite, NewWorkspaceFilesFollowTheUmask) {
    TempDir tmp;
    const auto file = tmp / "new.txt";
    ASSERT_TRUE(write_file_atomically(file, "x", in_workspace()).ok());
    // With a umask of 022 this expects 0644.
    EXPECT_EQ(mode_of(file), 0666u & ~current_umask());
}

TEST(AtomicWrite, ReplacesTheFinalTargetOfALinkAndKeepsTheLink) {
    TempDir tmp;
    fs::create_directories(tmp / "real");
    std::ofstream(tmp / "real" / "target.md") << "old";
    // A relative link target resolves against the link's own folder, so the chain runs link.md,
    // hop, real/target.md.
    fs::create_symlink("real/target.md", tmp / "hop");
    fs::create_symlink(tmp / "hop", tmp / "link.md");
    ASSERT_TRUE(write_file_atomically(tmp / "link.md", "new").ok());
    EXPECT_TRUE(fs::is_symlink(tmp / "link.md"));
    EXPECT_TRUE(fs::is_symlink(tmp / "hop"));
    EXPECT_EQ(slurp(tmp / "real" / "target.md"), "new");
    // Counted in the target's folder: one entry means that only target.md is there.
    EXPECT_EQ(entries(tmp / "real"), 1u);

    // A dangling link: its target is created.
    fs::create_symlink("missing.md", tmp / "dangling.md");
    ASSERT_TRUE(write_file_atomically(tmp / "dangling.md", "made").ok());
    EXPECT_TRUE(fs::is_symlink(tmp / "dangling.md"));
    EXPECT_EQ(slurp(tmp / "missing.md"), "made");
}

TEST(AtomicWrite, ReplacingTheFinalNameNeverWritesThroughIt) {
    TempDir tmp;
    AtomicWriteOptions options = in_workspace();
    options.final_link = FinalLink::replace;
    std::ofstream(tmp / "target.md") << "old";
    fs::create_symlink("target.md", tmp / "link.md");
    // Opening a pipe for writing normally blocks until a reader appears, so a write that went
    // through this name could hang rather than replace it.
    ASSERT_EQ(::mkfifo((tmp / "pipe.md").c_str(), 0600), 0);
    for (const char* name : {"link.md", "pipe.md"}) {
        ASSERT_TRUE(write_file_atomically(tmp / name, "new", options).ok()) << name;
        // symlink_status looks at the name itself; a following check would also pass for a link
        // that still pointed at target.md.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(tmp / name))) << name;
        EXPECT_EQ(slurp(tmp / name), "new") << name;
        EXPECT_EQ(mode_of(tmp / name), 0666 & ~current_umask()) << name;
    }
    EXPECT_EQ(slurp(tmp / "target.md"), "old");

    // Refusals: a folder, and a name that is no file name.
    fs::create_directories(tmp / "dir.md");
    const std::pair<fs::path, const char*> refusals[] = {
        {tmp / "dir.md", "Is a directory (os error 21)"},
        {tmp / "..", "Is a directory (os error 21)"},
    };
    for (const auto& [target, cause] : refusals) {
        WriteFailure failure;
        const auto status = write_file_atomically(target, "data", options, &failure);
        ASSERT_FALSE(status.ok()) << target;
        EXPECT_EQ(failure.step, WriteStep::open_target) << target;
        EXPECT_EQ(status.message(), cause) << target;
    }
    // The four are target.md, link.md, pipe.md and dir.md.
    EXPECT_EQ(entries(tmp.path()), 4u);  // no temporary file left behind
}

TEST(AtomicWrite, ReportsTheFailingStep) {
    TempDir tmp;
    struct Case {
        const char* name;
        fs::path target;
        WriteStep step;
        const char* cause;
    };
    fs::create_directories(tmp / "dir.txt");
    std::ofstream(tmp / "plain") << "x";
    fs::create_symlink("loop2", tmp / "loop1");
    fs::create_symlink("loop1", tmp / "loop2");
    // The error numbers are Linux values. A missing parent folder passes target resolution and
    // fails only when the temporary file is created, whereas a plain file used as a folder already
    // fails during resolution.
    const Case cases[] = {
        {"folder in the way", tmp / "dir.txt", WriteStep::open_target, "Is a directory (os error 21)"},
        {"missing folder", tmp / "nope" / "a.txt", WriteStep::create_temp,
         "No such file or directory (os error 2)"},
        {"file as folder", tmp / "plain" / "a.txt", WriteStep::resolve_target,
         "Not a directory (os error 20)"},
        {"link loop", tmp / "loop1", WriteStep::resolve_target,
         "Too many levels of symbolic links (os error 40)"},
    };
    for (const auto& c : cases) {
        WriteFailure failure;
        const auto status = write_file_atomically(c.target, "data", {}, &failure);
        ASSERT_FALSE(status.ok()) << c.name;
        EXPECT_EQ(failure.step, c.step) << c.name;
        EXPECT_EQ(status.message(), c.cause) << c.name;
    }
    // The four are dir.txt, plain, loop1 and loop2.
    EXPECT_EQ(entries(tmp.path()), 4u);  // no temporary file left behind
}

}  // namespace
}  // namespace brackwen
