#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace brackwen::app {

using WarnLine = std::function<void(std::string_view line)>;

// The web view's data (local storage with the interface's preferences and
// state, IndexedDB, cookies of framed pages) and its cache live in the user
// directory, so that a user directory is the whole profile: returns the data
// and cache folders, made where they are missing. Without a user directory
// they fall back to the user data and cache folders. A folder that cannot be
// made or data that cannot be copied is told through `warn`, and start-up
// goes on.
std::pair<std::string, std::string> webview_folders(const WarnLine& warn);

}  // namespace brackwen::app
