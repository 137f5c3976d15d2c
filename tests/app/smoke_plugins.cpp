// brackwen-shell-smoke plugins <artifacts dir>: the plugin manager in the real
// window, its catalogue on the scripted HTTP server that the calling script
// started at BRACKWEN_PLUGIN_CATALOG_URL (on 127.0.0.1).
//  - the marketplace lists the catalogue and its icon, an http image on the
//    catalogue's origin, loads under the desktop host's page policy (a width
//    above 0, no policy violation);
//  - the plugin installs from the catalogue;
//  - uninstalling asks in the program's own dialog (titled Brackwen, its
//    buttons in the interface language), answered here with its OK button;
//    no script dialog comes up, and the plugin leaves the list.
// The screenshot of the marketplace goes to <artifacts dir>/plugins.png.
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/host.h"
#include "page_driver.h"
#include "smoke_modes.h"

namespace brackwen::smoke {

namespace {

using brackwen::app::DesktopHost;
using nlohmann::json;

std::vector<std::string> g_questions;


// The workbench in English: the locale is stored and the page loaded again.
const char kEnglish[] =
    "(() => { if (!document.querySelector('.activity-bar') || !window.__BRACKWEN__) return null;"
    " if (localStorage.getItem('brackwen.locale') !== 'en-US') {"
    "   localStorage.setItem('brackwen.locale', 'en-US'); location.reload(); return null; }"
    " return true; })()";

// Clicks the element once (remembered under `flag`) and then waits for `done`.
std::string click_then(const std::string& flag, const std::string& element, const std::string& done) {
    return "(() => { if (!window." + flag + ") { const e = " + element +
           "; if (!e || e.disabled) return null; window." + flag + " = true; e.click(); return null; }"
           " return (" + done + ") || null; })()";
}

const std::string kCard = "document.querySelector('[data-testid=plugin-catalog-list] [data-plugin-id=\"demo.tools\"]')";
const std::string kInstalledCard =
    "document.querySelector('[data-testid=installed-plugin-list] [data-plugin-id=\"demo.tools\"]')";

// Answers a shown confirmation with OK, recording its title, text and
// buttons in window.__asked; then waits for `done` and returns the record.
std::string confirm_then(const std::string& done) {
    return "(() => { const d = document.querySelector('.confirm-dialog');"
           " if (d) { (window.__asked = window.__asked || []).push({"
           " title: d.querySelector('.modal-title').textContent,"
           " message: d.querySelector('.confirm-dialog-message').textContent,"
           " buttons: [...d.querySelectorAll('.modal-actions button')].map((b) => b.textContent) });"
           " d.querySelector('.confirm-dialog-ok').click(); return null; }"
           " return (" + done + ") ? (window.__asked || []) : null; })()";
}

const char kIconState[] =
    "(() => { const img = document.querySelector('[data-testid=plugin-catalog-list] [data-plugin-id=\"demo.tools\"] img.plugin-icon');"
    " if (!img || !img.complete) return null;"
    " return { width: img.naturalWidth, src: img.src, origin: location.origin, violations: window.__smokeViolations || [] }; })()";

struct Step {
    std::string what;
    std::string script;
    std::function<bool(const json&)> ok;
};

}  // namespace

int run_plugins(const PageKit& kit, const std::string& artifacts) {
    const char* catalog = std::getenv("BRACKWEN_PLUGIN_CATALOG_URL");
    const std::string catalog_url = catalog ? catalog : "";
    kit.check(catalog_url.rfind("http://127.0.0.1:", 0) == 0, "the catalogue is on 127.0.0.1: " + catalog_url);
    const std::string catalog_origin = catalog_url.substr(0, catalog_url.find('/', 7));

    brackwen::app::HostOptions options;
    options.on_ready = [&kit, artifacts, catalog_origin](DesktopHost& host) {
        WebKitWebView* view = host.view_of("main");
        GtkWindow* window = host.window_of("main");
        record_script_dialogs(&g_questions);
        const auto is_true = [](const json& v) { return v == json(true); };
        auto steps = std::make_shared<std::vector<Step>>(std::vector<Step>{
            {"the workbench is up in English", kEnglish, is_true},
            {"policy violations are recorded", kRecordPolicyViolations, is_true},
            {"the Plugins entry opens the marketplace",
             click_then("__openedPlugins", "document.querySelector('.activity-bar button[aria-label=\"Plugins\"]')",
                        kCard + " ? true : null"),
             is_true},
            {"the catalogue icon loaded", kIconState,
             [&kit, catalog_origin](const json& state) {
                 std::printf("icon state: %s\n", state.dump().c_str());
                 kit.check(state.is_object() && state["width"].is_number() && state["width"].get<int>() > 0,
                           "the icon has a natural width above 0");
                 kit.check(state.is_object() && state["src"].get<std::string>().rfind(catalog_origin + "/", 0) == 0,
                           "the icon came from the catalogue's origin");
                 kit.check(state.is_object() && state["origin"] == json("brackwen://app"),
                           "the page is the app scheme's, under the desktop policy");
                 kit.check(state.is_object() && state["violations"] == json::array(), "the page policy refused nothing");
                 return state.is_object();
             }},
            {"the plugin installs from the catalogue",
             click_then("__clickedInstall", kCard + ".querySelector('button.plugin-button.primary')",
                        "(" + kCard + "?.querySelector('.plugin-state-label')?.textContent === 'Installed')"),
             is_true},
            {"the installed list holds it",
             click_then("__openedInstalled",
                        "[...document.querySelectorAll('.plugin-tabs [role=tab]')].find((t) => t.textContent === 'Installed')",
                        kInstalledCard + " ? true : null"),
             is_true},
            {"the uninstall question comes up",
             click_then("__clickedUninstall", kInstalledCard + "?.querySelector('button.plugin-button.danger')",
                        "(document.querySelector('.confirm-dialog') ? true : null)"),
             is_true},
            {"the plugin is uninstalled after the confirmation in the program's own dialog",
             confirm_then("!" + kInstalledCard +
                          " && document.querySelector('.status-message')?.textContent === 'Plugin uninstalled'"),
             [](const json& v) {
                 const json asked = json{{"title", "Brackwen"},
                                         {"message", "Uninstall the plugin \"Demo Tools\"?"},
                                         {"buttons", json::array({"Cancel", "OK"})}};
                 return v == json::array({asked});
             }},
        });
        auto run = std::make_shared<std::function<void(std::size_t)>>();
        *run = [&kit, view, window, steps, run, artifacts](std::size_t at) {
            const auto finish = [&kit, window] { kit.close_window(window); };
            if (at == steps->size()) {
                kit.check(g_questions.empty(), "no script dialog came up: " + json(g_questions).dump());
                return finish();
            }
            const Step& step = (*steps)[at];
            kit.poll(view, step.script, 600, [&kit, view, steps, run, at, artifacts, finish](const json& value) {
                const Step& step = (*steps)[at];
                const bool ok = step.ok(value);
                kit.check(ok, step.what);
                if (!ok) return finish();
                if (step.what != "the catalogue icon loaded") return (*run)(at + 1);
                const std::string shot = artifacts + "/plugins.png";
                save_view_png(view, shot, [&kit, run, at, shot](bool saved) {
                    kit.check(saved, "screenshot saved to " + shot);
                    (*run)(at + 1);
                });
            });
        };
        (*run)(0);
    };
    brackwen::app::run_desktop_app(std::move(options));
    return kit.failures() == 0 ? 0 : 1;
}

}  // namespace brackwen::smoke
