/*
 * Turns environment variables and a Wine prefix into a verified UV4.exe location.
 * detect_keil_installation gathers places as text without checking that they exist, and
 * detect_keil_installation_in hands them in order to check_keil_directory until one holds the
 * program; a chosen directory bypasses that search. check_keil_directory expands a place into
 * possible executables, which first_valid_keil_candidate tests on disk and resolves to real paths.
 * Nothing is cached between calls, and the environment arrives through a reader function.
 */
#include "core/keil/keil_installation.h"

#include <array>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/encoding/utf8.h"
#include "base/path_text.h"
#include "base/text_lines.h"
#include "base/unicode.h"
#include "core/build/build_support.h"

namespace brackwen::core::keil {

namespace fs = std::filesystem;

namespace {

// system.reg is read whole only up to this size; a larger file adds nothing.
constexpr std::size_t kRegistryFileCap = std::size_t{32} * 1024 * 1024;

// The doubled backslashes are literal characters in these raw strings: section headers in
// system.reg are compared in their escaped form, without going through unescape_registry_string.
constexpr std::array<std::string_view, 2> kRegistryKeys = {
    R"(Software\\Wow6432Node\\Keil\\Products\\MDK)", R"(Software\\Keil\\Products\\MDK)"};

// Relative to the prefix's drive_c, in the order they are tried.
constexpr std::array<std::string_view, 4> kDefaultFolders = {"Keil_v5", "Keil", "Program Files/Keil_v5",
                                                             "Program Files (x86)/Keil_v5"};

bool is_drive(std::string_view component) {
    return component.size() == 2 && component[1] == ':' &&
           ((component[0] >= 'A' && component[0] <= 'Z') || (component[0] >= 'a' && component[0] <= 'z'));
}

// Keeps the first spelling and its position, so an earlier source keeps its priority when a later
// one names the same path.
void add_unique(std::vector<std::string>& list, std::string path) {
    for (const auto& seen : list) {
        if (same_keil_path(seen, path)) return;
    }
    list.push_back(std::move(path));
}

// The path and, when its last component is ARM, its parent after it.
void add_with_arm_parent(std::vector<std::string>& list, const std::string& path) {
    add_unique(list, path);
    const auto parts = build::split_path_components(path);
    // A path that is just "ARM" has no parent worth adding.
    if (parts.size() < 2 || !ascii_iequals(parts.back(), "ARM")) return;
    const fs::path parent = fs::path(path).parent_path();
    if (!parent.empty()) add_unique(list, parent.native());
}

// Leaves `value` untouched when `c` is not a hexadecimal digit.
bool hex_digit(char c, unsigned& value) {
    if (c >= '0' && c <= '9') value = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') value = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') value = static_cast<unsigned>(c - 'A' + 10);
    else return false;
    return true;
}

// A quoted registry string with Wine's escapes undone: \\, \" and \xHHHH.
std::string unescape_registry_string(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and is kept as it is.
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out.push_back(text[i]);
            continue;
        }
        const char next = text[++i];
        if (next == 'x') {
            unsigned code = 0;
            std::size_t digits = 0;
            unsigned digit = 0;
            // Stops after four digits or at the first other character: \xe9z gives code 0xE9 and
            // leaves the z as plain text, while \x00e91 leaves the 1.
            while (digits < 4 && i + 1 < text.size() && hex_digit(text[i + 1], digit)) {
                code = code * 16 + digit;
                ++i;
                ++digits;
            }
            utf8::append_code_point(out, static_cast<char32_t>(code));
        } else {
            out.push_back(next);
        }
    }
    return out;
}

// The value of "Path" (name matched ignoring ASCII case) on a value line, or
// nothing.
std::optional<std::string> path_value(std::string_view line) {
    if (!line.starts_with('"')) return std::nullopt;
    const std::size_t name_end = line.find('"', 1);
    if (name_end == std::string_view::npos || !ascii_iequals(line.substr(1, name_end - 1), "Path")) return std::nullopt;
    std::string_view rest = line.substr(name_end + 1);
    // The quote must follow the equals sign directly, so values written with a type prefix, such
    // as str(2): or hex:, are passed over.
    if (!rest.starts_with("=\"")) return std::nullopt;
    rest.remove_prefix(2);
    // The closing quote is the last one that no backslash escapes.
    std::size_t end = std::string_view::npos;
    // Stepping over the character after each backslash keeps pairs together: in C:\\Keil\\" the
    // last two backslashes form one pair, so the quote after them closes the value.
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '\\') {
            ++i;
        } else if (rest[i] == '"') {
            end = i;
            break;
        }
    }
    if (end == std::string_view::npos) return std::nullopt;
    return unescape_registry_string(rest.substr(0, end));
}

// X:\a\b as <prefix>/dosdevices/x:/a/b; nothing for a path without a drive.
std::optional<std::string> map_into_prefix(const fs::path& prefix, std::string_view windows_path) {
    const auto parts = build::split_path_components(windows_path);
    if (parts.empty() || !is_drive(parts.front())) return std::nullopt;
    std::string out = (prefix / "dosdevices").native();
    out += '/';
    // Wine names its drive links in lower case, and the host file system may be case-sensitive.
    // With prefix /p, C:\Keil_v5\ARM becomes /p/dosdevices/c:/Keil_v5/ARM.
    out += ascii_lower(parts.front());
    for (std::size_t i = 1; i < parts.size(); ++i) {
        out += '/';
        out += parts[i];
    }
    return out;
}

}  // namespace

EnvironmentReader process_environment() {
    return [](std::string_view name) -> std::optional<std::string> {
        // The name is copied because getenv needs a terminated string, which a string_view does
        // not promise. A variable set to nothing comes back as an empty string, so callers test
        // for that separately.
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
}

std::string to_json_text(const KeilInstallation& installation) {
    nlohmann::ordered_json out;
    out["directory"] = installation.directory;
    out["executable"] = installation.executable;
    // The replace handler substitutes invalid UTF-8, which a path may contain; the default handler
    // would throw.
    return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool same_keil_path(std::string_view a, std::string_view b) {
    const auto pa = build::split_path_components(a);
    const auto pb = build::split_path_components(b);
    // Splitting loses the leading separator, so it is compared on its own; otherwise /opt/Keil
    // would equal opt/Keil.
    const bool a_rooted = !a.empty() && (a.front() == '/' || a.front() == '\\');
    const bool b_rooted = !b.empty() && (b.front() == '/' || b.front() == '\\');
    if (a_rooted != b_rooted || pa.size() != pb.size()) return false;
    for (std::size_t i = 0; i < pa.size(); ++i) {
        // Only a leading drive ignores case. The remaining components must match exactly, so
        // c:/Keil equals C:\Keil but not C:\keil.
        if (i == 0 && is_drive(pa[i]) && is_drive(pb[i])) {
            if (!ascii_iequals(pa[i], pb[i])) return false;
        } else if (pa[i] != pb[i]) {
            return false;
        }
    }
    return true;
}

std::optional<KeilInstallation> first_valid_keil_candidate(const std::vector<KeilCandidate>& candidates) {
    for (const auto& candidate : candidates) {
        std::error_code error;
        if (!fs::is_regular_file(candidate.executable, error)) continue;
        // The name is tested before links are resolved, so a link called UV4.exe qualifies
        // whatever its target is called.
        if (!ascii_iequals(candidate.executable.filename().native(), "UV4.exe")) continue;
        // Resolving links means a path through dosdevices/c: is reported as the folder it really
        // leads to. A failure here moves on to the next candidate instead of ending the search.
        const fs::path directory = fs::canonical(candidate.directory, error);
        if (error) continue;
        const fs::path executable = fs::canonical(candidate.executable, error);
        if (error) continue;
        return KeilInstallation{path_to_text(directory), path_to_text(executable)};
    }
    return std::nullopt;
}

std::optional<KeilInstallation> check_keil_directory(const fs::path& path) {
    std::error_code error;
    if (fs::is_regular_file(path, error)) {
        if (!path.has_parent_path()) return std::nullopt;
        // The file still has to pass the UV4.exe name test, so another file in the right folder is
        // not accepted.
        return first_valid_keil_candidate({{path.parent_path(), path}});
    }
    // The reported directory stays `path` in these three cases, even when the executable lies
    // deeper.
    std::vector<KeilCandidate> candidates = {{path, path / "UV4.exe"},
                                             {path, path / "UV4" / "UV4.exe"},
                                             {path, path / "ARM" / "UV4" / "UV4.exe"}};
    const auto parts = build::split_path_components(path.native());
    // For /x/Keil_v5/ARM this adds /x/Keil_v5/UV4/UV4.exe, with /x/Keil_v5 as the directory. It
    // comes last, so an executable inside the ARM folder wins.
    if (!parts.empty() && ascii_iequals(parts.back(), "ARM") && parts.size() > 1) {
        const fs::path parent = path.parent_path();
        if (!parent.empty()) candidates.push_back({parent, parent / "UV4" / "UV4.exe"});
    }
    return first_valid_keil_candidate(candidates);
}

std::optional<fs::path> wine_prefix(const EnvironmentReader& env) {
    // An empty WINEPREFIX counts as unset and falls through to HOME.
    if (auto prefix = env("WINEPREFIX"); prefix && !prefix->empty()) return fs::path(*prefix);
    if (auto home = env("HOME"); home && !home->empty()) return fs::path(*home) / ".wine";
    return std::nullopt;
}

std::vector<std::string> wine_registry_candidates(const fs::path& prefix) {
    std::vector<std::string> found;
    std::ifstream in(prefix / "system.reg", std::ios::binary);
    if (!in) return found;
    // Read in pieces up to the cap plus one byte, so a file that is larger
    // (or grows while read) is refused without holding it whole.
    std::string bytes;
    std::string piece(1 << 16, '\0');
    // The final short read puts the stream in a failed state and ends the loop, but its bytes
    // still count, hence the append by gcount.
    while (in && bytes.size() <= kRegistryFileCap) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        bytes.append(piece.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (bytes.size() > kRegistryFileCap) return found;
    const std::string text = utf8::decode_lossy(bytes);

    // The values of each key in key order, read in one pass per key.
    const auto lines = split_lines(text, FinalCarriageReturn::drop);
    // One pass per key lets the key order decide priority, not the order of sections in the file.
    for (const auto key : kRegistryKeys) {
        bool inside = false;
        for (const std::string_view line : lines) {
            if (line.starts_with('[')) {
                const std::size_t close = line.find(']');
                // Text after the bracket is ignored, and the whole name must match, so a subkey's
                // header ends the section instead of extending it.
                inside = close != std::string_view::npos && ascii_iequals(line.substr(1, close - 1), key);
                continue;
            }
            if (!inside) continue;
            const auto value = path_value(line);
            if (!value) continue;
            const auto mapped = map_into_prefix(prefix, trim_white_space(*value));
            // A value without a drive letter cannot be placed in the prefix and is skipped.
            if (mapped) add_with_arm_parent(found, *mapped);
        }
    }
    return found;
}

std::vector<std::string> detect_keil_installation(const EnvironmentReader& env) {
    std::vector<std::string> list;
    // Each variable may name a folder or UV4.exe itself, since check_keil_directory accepts both.
    for (const auto name : {"UV4_PATH", "KEIL_ROOT"}) {
        if (auto value = env(name); value && !value->empty()) add_unique(list, *value);
    }
    if (const auto prefix = wine_prefix(env)) {
        for (auto& path : wine_registry_candidates(*prefix)) add_unique(list, std::move(path));
        // Duplicates are judged by text alone: a registry entry under dosdevices/c: and the same
        // folder under drive_c both stay in the list.
        for (const auto folder : kDefaultFolders) add_unique(list, (*prefix / "drive_c" / folder).native());
    }
    return list;
}

Result<KeilInstallation> detect_keil_installation_in(const std::optional<std::string>& keil_directory,
                                                     const EnvironmentReader& env) {
    if (const auto chosen = build::trim_optional_text(keil_directory)) {
        // A wrong choice is reported instead of being quietly replaced by a detected installation.
        if (auto found = check_keil_directory(fs::path(*chosen))) return *found;
        return make_error("The selected directory does not contain Keil UV4.exe");
    }
    // Places that no longer hold UV4.exe, such as an outdated UV4_PATH, are passed over here.
    for (const auto& path : detect_keil_installation(env)) {
        if (auto found = check_keil_directory(fs::path(path))) return *found;
    }
    return make_error("Keil uVision was not detected; select the installed Keil directory");
}

}  // namespace brackwen::core::keil
