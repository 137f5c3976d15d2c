#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brackwen::platform {

// Shows an entry in the desktop's file manager without waiting for it: when
// the session bus owns or can activate org.freedesktop.FileManager1, its
// ShowItems is called with the entry's file URI; otherwise the folder that
// holds the entry is handed to the default handler. `absolute_path` must be
// absolute. Returns the system's error text on failure, nothing on success.
std::optional<std::string> reveal_in_file_manager(std::string_view absolute_path);

}  // namespace brackwen::platform
