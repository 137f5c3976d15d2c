#pragma once

#include <string>

namespace brackwen {

// The system's message for an errno value followed by " (os error N)", as
// every failure cause taken from the operating system is shown:
// "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

// os_error_text(errno), read at the moment of the call.
std::string last_os_error_text();

}  // namespace brackwen
