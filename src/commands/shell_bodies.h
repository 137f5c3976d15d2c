#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace brackwen::commands {

// Two tones (880 Hz for 90 ms, then 1175 Hz for 110 ms); true when either
// drained, else the result of a desktop event sound.
bool play_completion_sound();

// Whether the folder of `executable` marks a portable package: an existing
// file "Brackwen.portable" (links followed), or a "README.txt" whose UTF-8
// text contains "Brackwen portable package".
bool is_portable_folder_of(const std::filesystem::path& executable);
bool is_portable_distribution();

// The website address compiled into the program ("" when none).
std::string_view website_address();

// Opens a page of `website` (no trailing slash needed) with the desktop's
// default handler; "Unable to open download page: " + cause on failure.
Result<void> open_website_page(std::string_view website, std::string_view path);

}  // namespace brackwen::commands
