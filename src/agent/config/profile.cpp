/*
 * Reduces a user profile to one normal JSON form and moves that form between callers and a file in
 * the user directory. Reading and writing share the same normaliser, so a reply carries normalised
 * text and not the raw input. A read leaves the file as it found it, even when the normal form
 * differs from what is stored. A write normalises before it touches the disk, so rejected text
 * leaves the old file in place.
 */
#include "agent/config/profile.h"

#include <cerrno>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "base/file_io.h"
#include "base/json/json_text.h"
#include "base/path_text.h"
#include "base/unicode.h"
#include "base/user_dir.h"

namespace brackwen::config {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

nlohmann::ordered_json to_json(const TextFileReply& reply) {
    ordered_json out = ordered_json::object();
    out["path"] = reply.path;
    out["contents"] = reply.contents ? ordered_json(*reply.contents) : ordered_json(nullptr);
    return out;
}

namespace {

// Padding is accepted as a character here; its position and count are checked separately by the
// avatar check.
bool is_base64_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
}

// Finite, not negative, at most 2^64: truncated; 2^64 itself is the largest
// u64. The value goes through a double, so integers above 2^53 may lose
// their last digits.
std::uint64_t updated_at_of(const nlohmann::json& value) {
    if (!value.is_number()) return 0;
    const double d = value.get<double>();
    constexpr double kTwoTo64 = 18446744073709551616.0;
    // The negated comparison also catches NaN, for which `d >= 0.0` is false. 2^64 has to be
    // handled before the cast, because converting a double outside the target range is undefined.
    if (!(d >= 0.0) || d > kTwoTo64) return 0;
    if (d == kTwoTo64) return std::numeric_limits<std::uint64_t>::max();
    // The cast drops the fraction: 1700.9 becomes 1700.
    return static_cast<std::uint64_t>(d);
}

}  // namespace

bool is_acceptable_avatar(std::string_view data_url) {
    const std::string_view text = trim_white_space(data_url);
    if (text.empty()) return false;
    const size_t comma = text.find(',');
    if (comma == std::string_view::npos) return false;
    const std::string_view header = text.substr(0, comma);
    constexpr std::string_view kPrefix = "data:";
    constexpr std::string_view kSuffix = ";base64";
    // Twelve characters at least, so the prefix and suffix cannot overlap and the unsigned
    // subtractions below cannot wrap.
    if (header.size() < kPrefix.size() + kSuffix.size()) return false;
    if (header.substr(0, kPrefix.size()) != kPrefix) return false;
    if (header.substr(header.size() - kSuffix.size()) != kSuffix) return false;
    // Case is folded for the media type alone; "data:" and ";base64" must match exactly. An extra
    // parameter stays in this middle part, so "image/png;charset=x" matches no accepted type.
    const std::string media =
        ascii_lower(header.substr(kPrefix.size(), header.size() - kPrefix.size() - kSuffix.size()));
    if (media != "image/png" && media != "image/jpeg" && media != "image/webp" && media != "image/gif")
        return false;

    const std::string_view data = text.substr(comma + 1);
    // One leftover base64 character carries six bits, too few for a byte. Remainders of 2 and 3
    // pass, so unpadded data is allowed.
    if (data.size() % 4 == 1) return false;
    for (const char c : data) {
        if (!is_base64_char(c)) return false;
    }
    const size_t first_pad = data.find('=');
    if (first_pad != std::string_view::npos) {
        const std::string_view pad = data.substr(first_pad);
        if (pad.size() > 2 || pad.find_first_not_of('=') != std::string_view::npos) return false;
    }
    // The decoded size is computed without decoding: "QUJD" gives 4 * 3 / 4 = 3 bytes, "QUI="
    // gives 3 - 1 = 2, and the unpadded "QUI" gives 9 / 4 = 2.
    const size_t padding = data.ends_with("==") ? 2 : data.ends_with("=") ? 1 : 0;
    const size_t decoded = data.size() * 3 / 4 - padding;
    return decoded <= kMaxAvatarBytes;
}

Result<std::string> normalize_user_profile(std::string_view text) {
    auto parsed = brackwen::json::parse_json_text(text);
    if (!parsed) return make_error("Unable to parse user_profile.json: " + parsed.message());
    if (!parsed->is_object()) return make_error("user_profile.json must contain a JSON object");
    ordered_json normal = ordered_json::object();
    if (const auto it = parsed->find("avatarDataUrl"); it != parsed->end() && it->is_string()) {
        const std::string& url = it->get_ref<const std::string&>();
        // A rejected picture is left out without an error, so the rest of the profile still loads.
        // Members other than the two handled here are dropped.
        if (is_acceptable_avatar(url)) normal["avatarDataUrl"] = std::string(trim_white_space(url));
    }
    const auto updated = parsed->find("updatedAt");
    normal["updatedAt"] = updated == parsed->end() ? std::uint64_t{0} : updated_at_of(*updated);
    // The replace handler substitutes invalid UTF-8, where the default handler would throw.
    return normal.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

Result<TextFileReply> read_user_profile() {
    auto home = resolve_user_directory();
    if (!home) return std::move(home).error();
    const fs::path file = user_paths::user_profile_file(*home);
    TextFileReply reply{path_to_text(file), std::nullopt};
    // Tested before the read, so a missing profile is a successful reply and not a read error.
    if (path_is_missing(file)) return reply;
    auto text = read_utf8_file(file);
    if (!text) return make_error("Unable to read user_profile.json: " + text.message());
    auto normal = normalize_user_profile(*text);
    if (!normal) return std::move(normal).error();
    reply.contents = std::move(*normal);
    return reply;
}

Result<TextFileReply> write_user_profile(std::string_view contents) {
    auto home = resolve_user_directory();
    if (!home) return std::move(home).error();
    const fs::path file = user_paths::user_profile_file(*home);
    auto normal = normalize_user_profile(contents);
    if (!normal) return std::move(normal).error();
    if (auto made = create_private_directories(file.parent_path()); !made) {
        return make_error("Unable to create user_profile.json directory: " + made.message());
    }
    if (auto written = write_file_atomically(file, *normal); !written) {
        return make_error("Unable to write user_profile.json: " + written.message());
    }
    return TextFileReply{path_to_text(file), std::move(*normal)};
}

}  // namespace brackwen::config
