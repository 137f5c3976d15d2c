#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

namespace brackwen::app {

// How often a view may be brought back: at most `max_reloads` in any
// `window` of time, so a page that kills its web process at once on every
// load cannot keep the host reloading.
class ReloadBudget {
  public:
    explicit ReloadBudget(std::size_t max_reloads = 3,
                          std::chrono::steady_clock::duration window = std::chrono::minutes(1))
        : max_(max_reloads), window_(window) {}

    bool take(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

  private:
    std::size_t max_;
    std::chrono::steady_clock::duration window_;
    std::deque<std::chrono::steady_clock::time_point> recent_;
};

// Whether a failed top-frame load calls for a reload: not when the load was
// refused by the host's own policy or cancelled (the page then stays).
bool load_failure_needs_reload(const GError* error);

// Reloads `page` in the view when its web process ends (a crash, a kill, a
// memory limit) or a top-frame load fails, within a reload budget, and
// writes each reload (or why none) through `log`.
void recover_view_on_failure(WebKitWebView* view, std::string page, std::string label,
                             std::function<void(std::string_view)> log);

}  // namespace brackwen::app
