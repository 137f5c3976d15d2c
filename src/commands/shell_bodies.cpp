/*
 * Plays a completion sound, tells whether the running program sits in a portable folder, and opens
 * website pages. The portable check starts from the running executable's path and looks only at
 * files beside it. The website's base address is a compile-time macro, and a page path is joined
 * to it before the desktop's default handler gets the result.
 */
#include "commands/shell_bodies.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "base/encoding/utf8.h"
#include "platform/executable.h"
#include "platform/shell_open.h"
#include "platform/sound.h"

#ifndef BRACKWEN_WEBSITE_URL
#define BRACKWEN_WEBSITE_URL ""
#endif

namespace brackwen::commands {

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
    // The error code form does not throw when the lookup fails; a failure counts as no marker, and
    // the README is tried next.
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
    if (!utf8::is_valid(text)) return false;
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
    // The page path brings its own slash, so a base ending in "//" joined with "/guide.html" still
    // has one slash at the join. An empty path opens the bare base.
    while (!address.empty() && address.back() == '/')
        address.pop_back();
    address += path;
    if (auto failure = platform::open_uri_with_default_handler(address)) {
        return make_error(std::string(kPrefix) + *failure);
    }
    return {};
}

}  // namespace brackwen::commands
