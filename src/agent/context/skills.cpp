#include "agent/context/skills.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "base/encoding/utf8.h"
#include "base/user_dir.h"

namespace brackwen::context {

namespace fs = std::filesystem;

namespace {

// C0 controls and DEL as single bytes; C1 controls (U+0080..U+009F) as their
// UTF-8 form, 0xC2 followed by 0x80..0x9F. The name is valid UTF-8 already.
bool holds_control_character(std::string_view name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if (byte < 0x20 || byte == 0x7F) return true;
        if (byte == 0xC2 && i + 1 < name.size()) {
            const auto next = static_cast<unsigned char>(name[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

// A location as compared for repeats: lexically normal, no trailing "/".
std::string location_key(const fs::path& directory) {
    std::string key = directory.lexically_normal().native();
    while (key.size() > 1 && key.back() == '/')
        key.pop_back();
    return key;
}

// The user skill locations in their fixed order, leaving out those whose
// variable or user directory is missing.
std::vector<fs::path> user_skill_locations() {
    std::vector<fs::path> locations;
    if (auto home = resolve_user_directory()) {
        locations.push_back(user_paths::skills_dir(*home));
        // The parent of the user directory as written, a trailing "/" aside;
        // the root has none.
        const fs::path normal(location_key(*home));
        if (normal.has_relative_path()) locations.push_back(normal.parent_path() / ".codex" / "skills");
    }
    if (const char* codex = std::getenv("CODEX_HOME"); codex && *codex)
        locations.push_back(fs::path(codex) / "skills");
    return locations;
}

}  // namespace

std::vector<std::string> list_skill_names(const fs::path& directory) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(directory, ec);
    if (ec) return names;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code status_error;
        if (!fs::is_directory(it->path(), status_error) || status_error) continue;
        std::string name = it->path().filename().native();
        if (!utf8::is_valid(name) || holds_control_character(name)) continue;
        names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> list_workspace_ai_dir(const fs::path& workspace) {
    return list_skill_names(workspace / ".ai" / "skills");
}

std::vector<std::string> discover_skill_directories() {
    std::vector<fs::path> locations = user_skill_locations();
    if (locations.size() > 1) {
        std::vector<std::string> keys;
        for (const auto& location : locations)
            keys.push_back(location_key(location));
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        locations.assign(keys.begin(), keys.end());
    }
    std::vector<std::string> names;
    for (const auto& location : locations) {
        auto found = list_skill_names(location);
        names.insert(names.end(), std::make_move_iterator(found.begin()),
                     std::make_move_iterator(found.end()));
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

}  // namespace brackwen::context
