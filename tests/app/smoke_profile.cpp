// brackwen-shell-smoke profile <report.json> set <locale> <theme>
// brackwen-shell-smoke profile <report.json> read
// The interface's own state as part of a user directory: `set` picks the
// language and the colour theme in the real settings panel by the pointer's
// clicks and waits until the page stored them; `read` only starts the
// workbench. Both report what the page found stored when it started, what is
// stored and shown when they end, then close. profile_window.sh runs them on
// two user directories in turn.
#include "app/host.h"
#include "page_driver.h"
#include "smoke_modes.h"

namespace brackwen::smoke {

namespace {

using brackwen::app::DesktopHost;
using nlohmann::json;

const char kStored[] =
    "({locale: localStorage.getItem('brackwen.locale'), theme: localStorage.getItem('brackwen.theme')})";
const char kShown[] =
    "(() => { const menu = document.querySelector('.topbar-menu .menu-trigger');"
    " return menu ? {menu: menu.textContent.trim(), theme: document.documentElement.getAttribute('data-theme')}"
    " : null; })()";

// A script that clicks the button at `index` of the settings panel's IDE row
// `row` (0: languages, 1: themes) once it is there.
std::string click_ide_button(int row, int index) {
    return "(() => { const rows = document.querySelectorAll('.settings-ide .settings-row');"
           " const b = rows[" + std::to_string(row) + "] && rows[" + std::to_string(row) +
           "].querySelectorAll('button')[" + std::to_string(index) + "];"
           " if (!b) return null; b.click(); return true; })()";
}

int index_of(const std::vector<std::string>& names, const std::string& name) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return static_cast<int>(i);
    return -1;
}

}  // namespace

int run_profile(const PageKit& kit, const std::string& out, const std::vector<std::string>& args) {
    const bool set = args.size() == 3 && args[0] == "set";
    const int locale = set ? index_of({"zh-CN", "en-US"}, args[1]) : 0;
    const int theme = set ? index_of({"classic", "warm", "fresh", "deep"}, args[2]) : 0;
    if (!(set || (args.size() == 1 && args[0] == "read")) || locale < 0 || theme < 0) {
        std::fprintf(stderr, "usage: brackwen-shell-smoke profile REPORT set zh-CN|en-US THEME | read\n");
        return 2;
    }
    brackwen::app::HostOptions options;
    options.on_ready = [=](DesktopHost& host) {
        GtkWindow* window = host.window_of("main");
        WebKitWebView* view = host.view_of("main");
        auto report = std::make_shared<json>(json::object());
        auto steps = std::make_shared<Steps>();
        steps->list.push_back([=](auto next) {
            kit.poll(view, "document.querySelector('header.topbar') && window.__BRACKWEN__ ? true : null", 300,
                     [=](json ready) {
                         kit.check(ready == true, "the workbench shows");
                         next();
                     });
        });
        steps->list.push_back([=](auto next) {
            kit.poll(view, kStored, 50, [=](json stored) {
                (*report)["started"] = stored;
                next();
            });
        });
        if (set) {
            steps->list.push_back([=](auto next) {
                kit.poll(view,
                         "(() => { const b = document.querySelector('.topbar-settings');"
                         " if (!b) return null; b.click(); return true; })()",
                         100, [=](json clicked) {
                             kit.check(clicked == true, "the settings panel is asked for");
                             next();
                         });
            });
            steps->list.push_back([=](auto next) {
                kit.poll(view, click_ide_button(0, locale), 100, [=](json clicked) {
                    kit.check(clicked == true, "the language " + args[1] + " is picked");
                    next();
                });
            });
            steps->list.push_back([=](auto next) {
                kit.poll(view, click_ide_button(1, theme), 100, [=](json clicked) {
                    kit.check(clicked == true, "the theme " + args[2] + " is picked");
                    next();
                });
            });
            steps->list.push_back([=](auto next) {
                const std::string stored = "(() => { const s = " + std::string(kStored) + "; return s.locale === " +
                                           json(args[1]).dump() + " && s.theme === " + json(args[2]).dump() +
                                           " ? true : null; })()";
                kit.poll(view, stored, 100, [=](json done) {
                    kit.check(done == true, "the page stored the language and the theme");
                    next();
                });
            });
        }
        steps->list.push_back([=](auto next) {
            kit.poll(view, kStored, 50, [=](json stored) {
                (*report)["stored"] = stored;
                kit.poll(view, kShown, 100, [=](json shown) {
                    (*report)["shown"] = shown;
                    kit.check(write_text_file(out, report->dump()), "the report is written");
                    next();
                });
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
