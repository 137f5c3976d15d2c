/*
 * Turns workspace keys into file locations: a key is normalised, hashed into a stem, and the stem
 * names both the current file and the older per-session folder.
 */
#include "agent/session_store/session_keys.h"

#include "base/hash.h"
#include "base/path_text.h"
#include "base/unicode.h"

namespace brackwen::session_store {

namespace {
constexpr const char* kEmptyKey = "Workspace session key cannot be empty";
}

Result<std::string> normalize_workspace_key(std::string_view text) {
    std::string_view key = trim_white_space(text);
    if (key.empty()) return make_error(kEmptyKey);
    // The size test stops at one character, so "/w//" becomes "/w" and "///" becomes "/".
    while (key.size() > 1 && key.back() == '/')
        key.remove_suffix(1);
    return std::string(key);
}

std::string session_file_stem(std::string_view key) {
    return fnv1a_64_hex(key);
}

Result<SessionPaths> session_file_paths(const std::filesystem::path& folder, std::string_view key) {
    // Trims but does not remove trailing slashes, so pass a normalised key: "/w/" and "/w" are
    // hashed as different texts.
    const std::string_view trimmed = trim_white_space(key);
    if (trimmed.empty()) return make_error(kEmptyKey);
    const std::string stem = session_file_stem(trimmed);
    SessionPaths paths;
    paths.folder = folder;
    paths.file = folder / (stem + ".json");
    paths.older_folder = folder / stem;
    paths.older_index = paths.older_folder / "index.json";
    return paths;
}

std::string display_session_path(const std::filesystem::path& path) {
    return path_to_text(path);
}

std::string sanitize_session_name_chars(std::string_view id) {
    std::string out;
    out.reserve(id.size());
    std::size_t i = 0;
    while (i < id.size()) {
        const auto c = static_cast<unsigned char>(id[i]);
        const bool keep =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        out += keep ? static_cast<char>(c) : '_';
        // One "_" per character, not per byte: skip a UTF-8 sequence whole.
        std::size_t len = 1;
        // The lead byte gives the sequence length, so a two-byte "é" yields one "_".
        if (c >= 0xF0) {
            len = 4;
        } else if (c >= 0xE0) {
            len = 3;
        } else if (c >= 0xC0) {
            len = 2;
        }
        // A cut-off sequence may step past the end, which the loop test handles; a stray
        // continuation byte advances by one and gets its own "_".
        i += len;
    }
    return out.empty() ? "session" : out;
}

}  // namespace brackwen::session_store
