#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>

namespace brackwen::prompt_defaults {

// File operations that the test hook can fail.
enum class PromptFileOp { Create, Write, Flush, Rename };

// Points where tests can step into a synchronisation run. Every member is
// optional; an empty one means the real behaviour.
struct PromptDefaultsSeams {
    // Unix time in milliseconds used for backup names.
    std::function<std::uint64_t()> now_ms;
    // Sleep between lock attempts.
    std::function<void(std::chrono::milliseconds)> sleep;
    // Asked before each create, write, flush or rename with the path the
    // operation is about (the final name of the file being created, written or
    // moved to; for a move into a backup the backup's name). A non-zero errno
    // value makes the operation fail with that error.
    std::function<int(PromptFileOp, const std::filesystem::path&)> fail_op;
    // Called with a freshly written file's path right before its bytes are
    // verified, so that a test can change them in between.
    std::function<void(const std::filesystem::path&)> before_verify;
};

// The seams in force (the defaults unless a test installed others).
const PromptDefaultsSeams& prompt_defaults_seams();

// Installs seams for the life of the object (tests only; not thread-safe
// against runs that are already going).
class ScopedPromptDefaultsSeams {
  public:
    explicit ScopedPromptDefaultsSeams(PromptDefaultsSeams seams);
    ~ScopedPromptDefaultsSeams();
    ScopedPromptDefaultsSeams(const ScopedPromptDefaultsSeams&) = delete;
    ScopedPromptDefaultsSeams& operator=(const ScopedPromptDefaultsSeams&) = delete;

  private:
    PromptDefaultsSeams previous_;
};

}  // namespace brackwen::prompt_defaults
