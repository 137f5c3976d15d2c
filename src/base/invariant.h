#pragma once

#include <string_view>

namespace brackwen {

// Stops the process on a broken internal invariant: a state that no input can
// produce and no caller is expected to handle (two constant tables that must
// list the same names, for example). Writes "Internal error: " and the text
// to standard error and to the debug log at ERROR, then aborts.
[[noreturn]] void invariant_violation(std::string_view message) noexcept;

}  // namespace brackwen
