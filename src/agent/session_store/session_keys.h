#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace brackwen::session_store {

// Turns a workspace path (or an already normalised key) into the key that
// names the workspace's session file. Linux paths are case-sensitive and "\"
// is an ordinary file-name character, so only surrounding White_Space and
// trailing "/" are removed; "/" itself stays "/".
Result<std::string> normalize_workspace_key(std::string_view text);

// The four places a workspace's sessions may live, in this order.
struct SessionPaths {
    std::filesystem::path folder;        // <user dir>/sessions
    std::filesystem::path file;          // <folder>/<hash>.json
    std::filesystem::path older_folder;  // <folder>/<hash>, per-session layout
    std::filesystem::path older_index;   // <folder>/<hash>/index.json
};

// 64-bit FNV-1a of the key's UTF-8 bytes, as 16 lower-case hex digits.
std::string session_file_stem(std::string_view key);

Result<SessionPaths> session_file_paths(const std::filesystem::path& folder, std::string_view key);

// The path as UTF-8 text (invalid sequences become U+FFFD).
std::string display_session_path(const std::filesystem::path& path);

// Older per-session file names: every character other than an ASCII letter,
// digit or "-" becomes one "_"; an empty result is "session".
std::string sanitize_session_name_chars(std::string_view id);

}  // namespace brackwen::session_store
