// Start-up milestones for the desktop start benchmark: with
// BRACKWEN_STARTUP_TRACE=1 each milestone is printed to stderr with the
// monotonic clock's time (the clock the benchmark's probe stamps the exec
// with), so that the steps between exec and the first frame can be told
// apart. Without the variable a mark costs one branch.
#pragma once

#include <glib.h>

#include <cstdio>
#include <string_view>

namespace brackwen::app {

inline bool startup_trace_on() {
    static const bool on = [] {
        const char* value = g_getenv("BRACKWEN_STARTUP_TRACE");
        return value && std::string_view(value) == "1";
    }();
    return on;
}

inline void startup_mark(std::string_view what) {
    if (!startup_trace_on()) return;
    std::fprintf(stderr, "[TRACE] startup %.*s at %lld us\n", static_cast<int>(what.size()), what.data(),
                 static_cast<long long>(g_get_monotonic_time()));
}

}  // namespace brackwen::app
