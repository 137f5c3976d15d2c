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

// The address the host's own "stopped" page is shown under for a window
// opened on `page`: inside the app origin, with the page's query (the kind
// of window), so the window's navigation rules admit it.
std::string stopped_page_uri(std::string_view page);

// The host's own page for a window whose web process kept ending: what
// happened (`why`, the last reason), a Reload link back to `page`, and the
// debug log's path when there is one. Plain HTML without scripts, in
// Simplified Chinese when `language` (the interface language the page last
// told the host) is a Chinese one, else in English; the cause stays as the
// host words it for the log.
std::string stopped_page_html(std::string_view page, std::string_view why, std::string_view log_path,
                              std::string_view language = {});

// Reloads `page` in the view when its web process ends (a crash, a kill, a
// memory limit) or a top-frame load fails, within a reload budget, and
// writes each reload (or why none) through `log`. Past the budget the view
// shows the stopped page instead of nothing; its Reload starts over.
//
// The top frame also stays on the app origin, whatever asks to move it (a
// framed page setting top.location, a redirect to a data: or file: address):
// such a load is stopped as it starts, before anything of it is shown, and
// later handlers of "load-changed" never see it.
void recover_view_on_failure(WebKitWebView* view, std::string page, std::string label,
                             std::function<void(std::string_view)> log);

}  // namespace brackwen::app
