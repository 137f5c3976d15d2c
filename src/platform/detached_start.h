#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Starting a program that outlives its starter: a built application the user
// runs from the Qt panel. Unlike ChildProcess, the program is not tracked,
// not killed at shutdown and not tied to this process's life.
namespace brackwen::platform {

// Starts `program` (a path) with `args` in `working_directory` and the given
// environment ("NAME=value" entries). The program runs in a new session,
// outside the child registry, without a parent-death signal, with every
// descriptor above 2 closed and the standard streams inherited; an
// intermediate process is reaped at once, so no zombie remains. Returns 0, or
// the errno of the step that failed (the change of folder or the exec among
// them, reported back through a close-on-exec pipe).
int start_detached(const std::string& program, const std::vector<std::string>& args,
                   const std::filesystem::path& working_directory, const std::vector<std::string>& environment);

}  // namespace brackwen::platform
