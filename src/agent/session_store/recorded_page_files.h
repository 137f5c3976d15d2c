#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "agent/patch/page_file_guard.h"

namespace brackwen::session_store {

// What the workspace session files in `sessions_folder` name, for the
// page-facing patch commands after a restart: the workspace of every file
// that holds a session (only `session_id` when one is given; its real path,
// when it exists) and the paths its messages list as modified files (a
// relative path joined to the workspace). Unreadable, oversized or malformed
// files add nothing; reading is bounded in files, bytes and entries.
patch::RecordedPageFiles recorded_page_files(const std::filesystem::path& sessions_folder,
                                             std::optional<std::string_view> session_id);

// The same over the current user directory's session folder; nothing when it
// cannot be resolved.
patch::RecordedPageFiles recorded_page_files(std::optional<std::string_view> session_id);

}  // namespace brackwen::session_store
