// A child program for the tests that need a second process: concurrent
// logging, a save killed at random moments, a full disk in its own mount
// namespace, and a write attempted without privileges.
#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "agent/config/providers.h"
#include "base/atomic_file.h"
#include "base/debug_log.h"
#include "base/encoding/text_encoding.h"
#include "base/file_io.h"

namespace fs = std::filesystem;
using namespace brackwen;

// The two versions a killed save alternates between (20 MiB each).
std::string version(int which, size_t size) {
    std::string text(size, which == 0 ? 'a' : 'b');
    for (size_t i = 0; i < size; i += 4096)
        text[i] = '\n';
    return text;
}

int log_lines(const std::string& tag, int count) {
    const std::string pad(150, tag[0]);
    for (int i = 0; i < count; ++i) {
        write_debug_log(
            "INFO", "process=" + tag + " line=" + std::to_string(i) + " session=session-concurrent " + pad);
    }
    return 0;
}

// Saves the two versions in turn through the atomic writer, as an editor
// save does, without copying them first.
int save_loop(const fs::path& file, size_t size, int first) {
    const std::string versions[2] = {version(0, size), version(1, size)};
    AtomicWriteOptions options;
    options.place = FilePlace::workspace;
    for (int i = first;; ++i) {
        const auto saved = write_file_atomically(file, versions[i % 2], options);
        if (!saved) {
            std::fprintf(stderr, "%s\n", saved.message().c_str());
            return 1;
        }
        // Tell the test that a save is complete.
        if (::write(STDOUT_FILENO, ".", 1) < 0) return 1;
    }
}

size_t entries(const fs::path& dir) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir))
        ++n;
    return n;
}

// Run inside a 1 MiB tmpfs: fill it, then try to save over two old files.
int full_disk(const fs::path& root) {
    const fs::path ws = root / "ws";
    fs::create_directories(ws);
    const fs::path file = ws / "file.txt";
    if (!text::encode_text_for_save(file, "old contents\n", "utf-8")) return 2;
    ::setenv("BRACKWEN_HOME", (root / "home").c_str(), 1);
    const auto providers = config::providers_file_path();
    if (!providers || !config::write_providers_file(*providers, "{\"mode\": \"local\"}\n")) return 3;

    const int filler = ::open((root / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const std::string block(65536, 'x');
    while (true) {
        const ssize_t n = ::write(filler, block.data(), block.size());
        if (n <= 0) break;
    }
    // Fill the last partial block too.
    while (::write(filler, "x", 1) == 1) {
    }
    ::close(filler);

    const std::string big(300000, 'n');
    const auto saved = text::encode_text_for_save(file, big, "utf-8");
    std::printf("SAVE %s\n", saved ? "ok" : saved.message().c_str());
    const auto written = config::write_providers_file(*providers, "{\n  \"mode\": \"" + big + "\"\n}\n");
    std::printf("PROVIDERS %s\n", written ? "ok" : written.message().c_str());
    std::printf("OLD-FILE %s\n", read_file_bytes(file).value_or("?") == "old contents\n" ? "kept" : "lost");
    std::printf("OLD-PROVIDERS %s\n",
                read_file_bytes(*providers).value_or("?") == "{\"mode\": \"local\"}\n" ? "kept" : "lost");
    std::printf("ENTRIES %zu %zu\n", entries(ws), entries(providers->parent_path()));
    return 0;
}

// Drops to an unprivileged user and tries to replace a file it may not write.
int unprivileged_write(const fs::path& file) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
        std::printf("NOPRIV %s\n", std::strerror(errno));
        return 4;
    }
    WriteFailure failure;
    const auto status = write_file_atomically(file, "replaced", {}, &failure);
    std::printf("RESULT %s step=%d\n", status ? "ok" : status.message().c_str(),
                static_cast<int>(failure.step));
    return 0;
}

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "log" && argc == 4) return log_lines(argv[2], std::stoi(argv[3]));
    if (mode == "save-loop" && (argc == 4 || argc == 5)) {
        return save_loop(argv[2], std::stoul(argv[3]), argc == 5 ? std::stoi(argv[4]) : 1);
    }
    if (mode == "full-disk" && argc == 3) return full_disk(argv[2]);
    if (mode == "unprivileged-write" && argc == 3) return unprivileged_write(argv[2]);
    std::fprintf(stderr, "usage: userdir_child log|save-loop|full-disk|unprivileged-write ...\n");
    return 64;
}
