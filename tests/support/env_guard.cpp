/*
 * Changes environment variables for a test after saving what each held before, and restores them
 * in the destructor.
 */
#include "support/env_guard.h"

#include <cstdlib>

namespace brackwen::testing {

void EnvGuard::remember(const std::string& name) {
    // Only the value from before the first change is kept; saving again would store the guard's
    // own value.
    if (saved_.count(name)) return;
    const char* old = std::getenv(name.c_str());
    // nullopt records that the variable was not set, which differs from being set to an empty
    // string.
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
}

EnvGuard& EnvGuard::set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
    return *this;
}

EnvGuard& EnvGuard::unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
    return *this;
}

EnvGuard::~EnvGuard() {
    for (const auto& [name, value] : saved_) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
}

}  // namespace brackwen::testing
