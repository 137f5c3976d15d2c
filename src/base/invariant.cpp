#include "base/invariant.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/debug_log.h"

namespace brackwen {

void invariant_violation(std::string_view message) noexcept {
    std::string line = "Internal error: ";
    line.append(message);
    write_debug_log("ERROR", line);
    line.push_back('\n');
    // One write, so that the line is whole even when other threads print.
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line.data(), line.size());
    std::abort();
}

}  // namespace brackwen
