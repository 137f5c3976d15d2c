#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace brackwen::testing {

// The first runnable file called `name` in an absolute folder of PATH. A test
// that needs an external tool looks it up with this, its own code, before
// skipping: a fault in the product's lookup then fails the test instead of
// reading as a missing tool.
std::optional<std::filesystem::path> program_on_path(std::string_view name);

}  // namespace brackwen::testing
