#pragma once

#include <optional>
#include <string>
#include <vector>

namespace brackwen::platform {

// Reads the provider key (kProviderKeyVariable) into memory and removes it
// from this process's environment, so that nothing started afterwards (the
// web processes, programs opened for the user, helpers) inherits it. Call it
// once at start, before any thread or child exists.
void withhold_secret_variables();

// A variable of the environment, or the remembered value of one withheld
// from it.
std::optional<std::string> environment_value(const char* name);

// This process's environment with the withheld variables put back: for a
// restart of the program itself.
std::vector<std::string> environment_with_withheld();

}  // namespace brackwen::platform
