#pragma once

// Temporary stand-ins for base services that are about to land on main
// (trim, hash, JSON entry points, user directory, atomic writer). Removed as
// soon as the shared versions exist.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.h"

namespace brackwen::sessions::pending {

std::string_view trim_white_space(std::string_view text);
std::uint64_t fnv1a_64(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
std::string to_utf8_lossy(std::string_view bytes);
std::string os_error_text(int err);
Result<nlohmann::json> parse_json(std::string_view text);
std::string pretty_json(const nlohmann::json& value);
Result<std::filesystem::path> resolve_user_directory();

enum class WriteStep { create_dir, create_temp, write, replace };
struct WriteFailure {
    WriteStep step;
    std::string cause;
};
// Temp file beside the target, written, synced, renamed, folder synced.
std::optional<WriteFailure> write_file_atomically(const std::filesystem::path& target,
                                                  std::string_view bytes);

}  // namespace brackwen::sessions::pending
