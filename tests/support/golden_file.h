#pragma once

// Golden files: checked-in output a test compares its own with, byte for
// byte. With BRACKWEN_UPDATE_GOLDEN=1 (that value only) they are rewritten
// from the current output instead, and the test ends skipped naming each
// file it rewrote: a rewrite checks nothing, so it is never reported as a
// pass. Every rewritten file is read over as a diff before it is committed.

#include <filesystem>
#include <string>

namespace brackwen::testing {

// When the rewrite was asked for: writes `bytes` over the file (creating its
// folders), marks the running test skipped and returns true. Otherwise
// returns false and the caller compares with the file.
bool rewrite_golden_if_requested(const std::filesystem::path& path, const std::string& bytes);

}  // namespace brackwen::testing
