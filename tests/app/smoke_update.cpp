// brackwen-shell-smoke update <dir>: the self-update in the real window. Run
// as bin/brackwen of an installed 0.6.2, the program lets the automatic check
// open the update dialog, sets the window's size and place, presses Update
// now and, once the page saved that state, Restart now. The restarted program
// (the installed 0.6.3) reports its executable and where its window came
// back; update_window.sh compares the two reports.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "app/host.h"
#include "page_driver.h"
#include "smoke_modes.h"

namespace brackwen::smoke {

namespace {

using brackwen::app::DesktopHost;
using nlohmann::json;

using Step = std::function<void(std::function<void()>)>;

// The size and place the first run gives its window.
constexpr int kWidth = 1100, kHeight = 700, kX = 140, kY = 90;

std::string self_executable() {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

json report(GtkWindow* window, const json& saved) {
    const Geometry g = x_geometry(window);
    return {{"pid", ::getpid()},
            {"exe", self_executable()},
            {"x", g.x},
            {"y", g.y},
            {"width", g.width},
            {"height", g.height},
            {"saved", saved}};
}

// A page script: null until the dialog named `title` has a button `label`
// that can be pressed, then presses it and gives true.
std::string press_script(const std::string& title, const std::string& label) {
    return "(() => { const d = [...document.querySelectorAll('[role=dialog]')].find((e) => e.getAttribute('aria-label') === " +
           json(title).dump() + "); if (!d) return null; const b = [...d.querySelectorAll('button')].find((e) => e.textContent === " +
           json(label).dump() + "); if (!b || b.disabled) return null; b.click(); return true; })()";
}

const char kSavedState[] = "(() => { const s = localStorage.getItem('brackwen.windowState'); return s ? JSON.parse(s) : null; })()";

}  // namespace

int run_update(const PageKit& kit, const std::string& dir, std::vector<std::string> argv) {
    const bool restarted = self_executable().find("/versions/0.6.3/") != std::string::npos;
    brackwen::app::HostOptions options;
    options.argv = std::move(argv);
    options.on_ready = [kit, dir, restarted](DesktopHost& host) {
        GtkWindow* window = host.window_of("main");
        WebKitWebView* view = host.view_of("main");
        auto steps = std::make_shared<Steps>();
        const std::string out = dir + (restarted ? "/after.json" : "/before.json");
        if (restarted) {
            // Once the page restored the saved state, where the window stands.
            steps->list = {
                [=](auto next) {
                    kit.poll(view, "document.querySelector('header.topbar') ? true : null", 300, [=](json) { next(); });
                },
                [=](auto next) { run_later(1500, next); },
                [=](auto next) {
                    kit.poll(view, kSavedState, 50, [=](json saved) {
                        kit.check(write_text_file(out, report(window, saved).dump()), "the restarted program reports");
                        next();
                    });
                },
            };
        } else {
            steps->list = {
                [=](auto next) {
                    kit.poll(view, "document.querySelector('header.topbar') ? true : null", 300, [=](json) {
                        gtk_window_move(window, kX, kY);
                        gtk_window_resize(window, kWidth, kHeight);
                        next();
                    });
                },
                [=](auto next) {
                    kit.poll(view, press_script("发现新版本", "立即更新"), 300, [=](json pressed) {
                        kit.check(pressed == true, "the automatic check offered 0.6.3 and Update now was pressed");
                        next();
                    });
                },
                [=](auto next) {
                    const std::string script = "(() => { const s = " + std::string(kSavedState) +
                                               "; return s && s.width === " + std::to_string(kWidth) +
                                               " && s.height === " + std::to_string(kHeight) + " ? s : null; })()";
                    kit.poll(view, script, 300, [=](json saved) {
                        kit.check(saved.is_object(), "the page saved the window's new size: " + saved.dump());
                        kit.check(write_text_file(out, report(window, saved).dump()), "the first program reports");
                        next();
                    });
                },
                [=](auto next) {
                    kit.poll(view, press_script("更新已就绪", "立即重启"), 600, [=](json pressed) {
                        kit.check(pressed == true, "the download finished and Restart now was pressed");
                        next();
                    });
                },
            };
        }
        steps->finish = [kit, window, restarted, steps] {
            // The first program ends through the restart; a failed step closes it.
            if (restarted || kit.failures() > 0) kit.close_window(window);
        };
        steps->run();
    };
    const int rc = brackwen::app::run_desktop_app(std::move(options));
    return kit.failures() == 0 ? rc : 1;
}

}  // namespace brackwen::smoke
