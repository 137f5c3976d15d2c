#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace brackwen::config {

// The reply of the profile and global rules commands: the file's path as text
// and its contents (null for a profile that does not exist).
struct TextFileReply {
    std::string path;
    std::optional<std::string> contents;
};

// {"path", "contents"} in that order; missing contents as null.
nlohmann::ordered_json to_json(const TextFileReply& reply);

// Largest decoded avatar picture kept, in bytes.
inline constexpr std::size_t kMaxAvatarBytes = 524288;

// The normal form of a profile text: an object with `avatarDataUrl` (only
// when it passes the avatar check; the trimmed text in its own spelling)
// and `updatedAt` (a number through a double, truncated; 0 otherwise),
// two-space indented, ending in "\n". Fails with "Unable to parse
// user_profile.json: …" or "user_profile.json must contain a JSON object".
Result<std::string> normalize_user_profile(std::string_view text);

// True when a data URL passes the avatar check (PNG, JPEG, WebP or GIF as
// base64, at most kMaxAvatarBytes decoded); the value is trimmed first.
bool is_acceptable_avatar(std::string_view data_url);

// ai_read_user_profile: the normal form of config/user_profile.json, or
// null contents when the file does not exist (nothing is created).
Result<TextFileReply> read_user_profile();

// ai_write_user_profile: normalises the text, writes it atomically and
// replies with what was written. Nothing is written when it fails to parse.
Result<TextFileReply> write_user_profile(std::string_view contents);

}  // namespace brackwen::config
