// Crash and failure behaviour of saves: a save killed at random moments, a
// full disk, and a target the caller may not write.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "base/atomic_file.h"
#include "base/file_io.h"
#include "spawn_child.h"
#include "support/env_guard.h"
#include "support/file_contents.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace brackwen {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string slurp(const fs::path& path) {
    return testing::read_file_contents(path);
}

// Must match the helper's versions.
std::string version(int which, size_t size) {
    std::string text(size, which == 0 ? 'a' : 'b');
    for (size_t i = 0; i < size; i += 4096)
        text[i] = '\n';
    return text;
}

// 0 or 1 when the file holds that version, else -1. Compared in pieces, so
// no second 20 MiB copy is made.
int which_version(const fs::path& file, const std::string (&versions)[2]) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> piece(1 << 20);
    bool same[2] = {true, true};
    size_t offset = 0;
    while (in) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        const auto got = static_cast<size_t>(in.gcount());
        if (got == 0) break;
        for (int v = 0; v < 2; ++v) {
            same[v] = same[v] && offset + got <= versions[v].size() &&
                      std::memcmp(piece.data(), versions[v].data() + offset, got) == 0;
        }
        offset += got;
    }
    for (int v = 0; v < 2; ++v) {
        if (same[v] && offset == versions[v].size()) return v;
    }
    return -1;
}

// Puts temporary folders on /dev/shm when the machine has it.
struct EnvGuardForShm {
    EnvGuardForShm() {
        if (fs::is_directory("/dev/shm")) env.set("TMPDIR", "/dev/shm");
    }
    testing::EnvGuard env;
};

TEST(SaveCrash, AKilledSaveLeavesTheOldOrTheNewContents) {
    constexpr size_t kSize = 20 * 1024 * 1024;
    // A killed process leaves the page cache behind, so memory-backed files
    // show the same outcome as a disk, many times faster.
    EnvGuardForShm shm;
    TempDir tmp("brackwen-save-crash");
    const auto file = tmp / "big.txt";
    const std::string versions[2] = {version(0, kSize), version(1, kSize)};
    std::ofstream(file, std::ios::binary) << versions[0];
    // How long one save takes here: the helper writes "." after each.
    int out_fd = -1;
    const pid_t probe =
        testing::spawn_userdir_child({"save-loop", file.string(), std::to_string(kSize)}, &out_fd);
    ASSERT_GT(probe, 0);
    char dot;
    ASSERT_EQ(::read(out_fd, &dot, 1), 1);
    const auto first_done = std::chrono::steady_clock::now();
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(::read(out_fd, &dot, 1), 1);
    const auto one_save = (std::chrono::steady_clock::now() - first_done) / 2;
    ::kill(probe, SIGKILL);
    testing::wait_child(probe);
    ::close(out_fd);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << versions[0];

    // Each round waits until the helper has saved once or twice (the file
    // then holds one version or the other) and kills it at a random moment
    // of the next two saves.
    const auto window_us = std::chrono::duration_cast<std::chrono::microseconds>(one_save).count() * 2;
    RecordProperty("one_save_us", std::to_string(window_us / 2));
    std::mt19937 rng(14122026);
    std::uniform_int_distribution<long long> moment_us(0, window_us);
    int seen[2] = {0, 0};
    for (int round = 0; round < 50; ++round) {
        int fd = -1;
        const pid_t child =
            testing::spawn_userdir_child({"save-loop", file.string(), std::to_string(kSize)}, &fd);
        ASSERT_GT(child, 0);
        ASSERT_EQ(::read(fd, &dot, 1), 1);
        // Every other round also waits for the second save, so that the
        // kill lands after either version's rename even when a loaded
        // machine makes saves slower than measured above.
        if (round % 2 == 1) {
            ASSERT_EQ(::read(fd, &dot, 1), 1);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(moment_us(rng)));
        ::kill(child, SIGKILL);
        ::close(fd);
        EXPECT_EQ(testing::wait_child(child), -1) << "the save loop ended by itself in round " << round;
        const int which = which_version(file, versions);
        ASSERT_GE(which, 0) << "round " << round << ": neither the old nor the new contents";
        ++seen[which];
    }
    // The kills landed before and after renames, so both versions were seen.
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
}

TEST(SaveFailure, AFullDiskKeepsTheOldBytesAndLeavesNoTempFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a tmpfs in an own mount namespace";
    TempDir tmp;
    testing::ProcessSpec spec;
    spec.program = "unshare";
    spec.args = {"-m",      "--propagation",
                 "private", "sh",
                 "-c",      "mount -t tmpfs -o size=1m tmpfs \"$0\" && exec \"$1\" full-disk \"$0\"",
                 tmp.str(), USERDIR_CHILD};
    spec.timeout = std::chrono::seconds(60);
    const auto outcome = testing::run_process(spec);
    if (outcome.out.find("SAVE ") == std::string::npos) {
        GTEST_SKIP() << "no private tmpfs here: " << outcome.err << outcome.spawn_error;
    }
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_NE(outcome.out.find("SAVE Unable to save file: No space left on device (os error 28)\n"),
              std::string::npos)
        << outcome.out;
    EXPECT_NE(
        outcome.out.find("PROVIDERS Unable to write providers.json: No space left on device (os error 28)\n"),
        std::string::npos)
        << outcome.out;
    EXPECT_NE(outcome.out.find("OLD-FILE kept\n"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("OLD-PROVIDERS kept\n"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("ENTRIES 1 1\n"), std::string::npos) << outcome.out;  // no temp file left
}

TEST(SaveFailure, AReadOnlyTargetIsRefused) {
    TempDir tmp;
    const auto file = tmp / "locked.txt";
    std::ofstream(file) << "original";
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    if (::geteuid() == 0) {
        // Root may write anything: ask an unprivileged child instead. The
        // folder lets it create files, so only the target's mode stops it.
        ASSERT_EQ(::chmod(tmp.path().c_str(), 0777), 0);
        testing::ProcessSpec spec;
        spec.program = USERDIR_CHILD;
        spec.args = {"unprivileged-write", file.string()};
        const auto outcome = testing::run_process(spec);
        ASSERT_EQ(outcome.exit_code, 0) << outcome.out << outcome.err;
        EXPECT_EQ(outcome.out, "RESULT Permission denied (os error 13) step=1\n");
    } else {
        WriteFailure failure;
        const auto status = write_file_atomically(file, "replaced", {}, &failure);
        EXPECT_EQ(status.message(), "Permission denied (os error 13)");
        EXPECT_EQ(failure.step, WriteStep::open_target);
    }
    EXPECT_EQ(slurp(file), "original");
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(tmp.path()))
        ++entries;
    EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace brackwen
