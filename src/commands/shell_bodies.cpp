#include "commands/shell_bodies.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/executable.h"
#include "platform/shell_open.h"
#include "platform/sound.h"

#ifndef BRACKWEN_WEBSITE_URL
#define BRACKWEN_WEBSITE_URL ""
#endif

namespace brackwen::commands {

namespace {

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += len;
    }
    return true;
}

}  // namespace

bool play_completion_sound() {
    // A short silent lead-in: a sink that wakes from suspension drops the
    // first samples it gets, which must not be the first tone.
    if (platform::play_tones({{0.0, 150}, {880.0, 90}, {1175.0, 110}})) return true;
    return platform::play_event_sound("complete");
}

bool is_portable_folder_of(const std::filesystem::path& executable) {
    const auto folder = executable.parent_path();
    if (folder.empty()) return false;
    std::error_code ec;
    if (std::filesystem::is_regular_file(folder / "Brackwen.portable", ec)) return true;
    std::string text;
    try {
        std::ifstream in(folder / "README.txt", std::ios::binary);
        if (!in) return false;
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) return false;
    } catch (const std::exception&) {
        return false;  // unreadable, such as a folder of that name
    }
    if (!is_valid_utf8(text)) return false;
    return text.find("Brackwen portable package") != std::string::npos;
}

bool is_portable_distribution() {
    const auto exe = platform::current_executable_path();
    return exe && is_portable_folder_of(*exe);
}

std::string_view website_address() {
    return BRACKWEN_WEBSITE_URL;
}

Result<void> open_website_page(std::string_view website, std::string_view path) {
    static constexpr std::string_view kPrefix = "Unable to open download page: ";
    if (website.empty()) return make_error(std::string(kPrefix) + "no website address is configured");
    std::string address(website);
    while (!address.empty() && address.back() == '/')
        address.pop_back();
    address += path;
    if (auto failure = platform::open_uri_with_default_handler(address)) {
        return make_error(std::string(kPrefix) + *failure);
    }
    return {};
}

}  // namespace brackwen::commands
