#include "agent/context/skills.h"

#include <algorithm>
#include <system_error>

#include "base/encoding/utf8.h"

namespace brackwen::context {

namespace fs = std::filesystem;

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
        if (!utf8::is_valid(name)) continue;
        names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> list_workspace_ai_dir(const fs::path& workspace) {
    return list_skill_names(workspace / ".ai" / "skills");
}

}  // namespace brackwen::context
