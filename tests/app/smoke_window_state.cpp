// brackwen-shell-smoke window-state <report.json> save <width> <height> <x> <y>
// brackwen-shell-smoke window-state <report.json> restore
// The saved window state across runs of the real window: `save` places the
// window and waits until the page stored that state, `restore` lets the page
// restore the stored state; both report where the window stands on the
// screen (physical pixels, as xwininfo sees them) and what the page stored,
// then close. window_state_window.sh runs them on screens of different
// sizes and scales.
#include "app/host.h"
#include "page_driver.h"
#include "smoke_modes.h"

namespace brackwen::smoke {

namespace {

using brackwen::app::DesktopHost;
using nlohmann::json;

const char kSavedState[] = "(() => { const s = localStorage.getItem('brackwen.windowState'); return s ? JSON.parse(s) : null; })()";

json report(GtkWindow* window, const json& saved) {
    const Geometry g = x_geometry(window);
    return {{"x", g.x}, {"y", g.y}, {"width", g.width}, {"height", g.height}, {"scale", gtk_widget_get_scale_factor(GTK_WIDGET(window))},
            {"saved", saved}};
}

}  // namespace

int run_window_state(const PageKit& kit, const std::string& out, const std::vector<std::string>& args) {
    const bool save = !args.empty() && args[0] == "save";
    if (!(save ? args.size() == 5 : args.size() == 1 && args[0] == "restore")) {
        std::fprintf(stderr, "usage: brackwen-shell-smoke window-state REPORT save W H X Y | restore\n");
        return 2;
    }
    const int width = save ? std::atoi(args[1].c_str()) : 0;
    const int height = save ? std::atoi(args[2].c_str()) : 0;
    const int x = save ? std::atoi(args[3].c_str()) : 0;
    const int y = save ? std::atoi(args[4].c_str()) : 0;
    brackwen::app::HostOptions options;
    options.on_ready = [=](DesktopHost& host) {
        GtkWindow* window = host.window_of("main");
        WebKitWebView* view = host.view_of("main");
        auto steps = std::make_shared<Steps>();
        steps->list.push_back([=](auto next) {
            kit.poll(view, "document.querySelector('header.topbar') ? true : null", 300, [=](json ready) {
                kit.check(ready == true, "the workbench shows");
                next();
            });
        });
        if (save) {
            steps->list.push_back([=](auto next) {
                gtk_window_move(window, x, y);
                gtk_window_resize(window, width, height);
                const std::string script = "(() => { const s = " + std::string(kSavedState) + "; return s && s.width === " +
                                           std::to_string(width) + " && s.height === " + std::to_string(height) + " ? s : null; })()";
                kit.poll(view, script, 300, [=](json saved) {
                    kit.check(saved.is_object(), "the page saved the window's new size: " + saved.dump());
                    next();
                });
            });
        } else {
            // The page restores once at start; give the window manager time
            // to apply it.
            steps->list.push_back([=](auto next) { run_later(1500, next); });
        }
        steps->list.push_back([=](auto next) {
            kit.poll(view, kSavedState, 50, [=](json saved) {
                kit.check(write_text_file(out, report(window, saved).dump()), "the report is written");
                next();
            });
        });
        // The list holds itself until the last step ran.
        steps->finish = [kit, window, steps] { kit.close_window(window); };
        steps->run();
    };
    const int rc = brackwen::app::run_desktop_app(std::move(options));
    return kit.failures() == 0 ? rc : 1;
}

}  // namespace brackwen::smoke
