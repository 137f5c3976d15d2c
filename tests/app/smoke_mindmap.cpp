// brackwen-shell-smoke mindmap <workspace> <artifacts dir>: a mind map in the
// real window. A map file of the workspace opens from the tree in map mode;
// its PNG export (the save dialog answered with <workspace>/plan-export.png)
// renders the map through WebKit's canvas and writes the image. The
// screenshot goes to <artifacts dir>/mindmap.png; the calling script looks at
// the exported image's pixels.
#include <glib.h>
#include <glib/gstdio.h>

#include <cstdio>
#include <optional>
#include <string>

#include "app/host.h"
#include "commands/dispatcher.h"
#include "page_driver.h"
#include "smoke_modes.h"

namespace brackwen::smoke {

namespace {

using brackwen::app::DesktopHost;
using nlohmann::json;

// Root and branches in several palette colours, so the picture has more than one colour.
const char kMap[] = R"({
  "format": "brackwen-mindmap",
  "version": 1,
  "data": {
    "nodeData": {
      "id": "root", "topic": "Release plan", "expanded": true,
      "children": [
        { "id": "a", "topic": "Design", "children": [{ "id": "a1", "topic": "Sketches" }] },
        { "id": "b", "topic": "Build" },
        { "id": "c", "topic": "Ship", "branchColor": "#dc2626" }
      ]
    },
    "direction": 2,
    "arrows": [{ "id": "l1", "label": "depends", "from": "b", "to": "c" }]
  }
}
)";

const char kMapDrawn[] =
    "document.querySelectorAll('.mindmap-editor[data-mode=\"map\"] .me-tpc').length >= 5 ? true : null";

const char kExport[] = R"JS((() => {
  const button = document.querySelector('.mindmap-editor [data-action="export-image"]');
  if (!button) return null;
  button.click();
  return true;
})())JS";

std::string status_script(const std::string& path) {
    return "(() => { const s = document.querySelector('.status-message'); if (!s) return null;"
           " const text = s.textContent || ''; return text.includes(" +
           json(path).dump() + ") || /fail|失败/i.test(text) ? text : null; })()";
}

bool starts_with_png_signature(const std::string& path) {
    gchar* data = nullptr;
    gsize size = 0;
    if (!g_file_get_contents(path.c_str(), &data, &size, nullptr)) return false;
    const std::string head(data, size < 8 ? size : 8);
    g_free(data);
    return head == std::string("\x89PNG\r\n\x1a\n", 8);
}

}  // namespace

int run_mindmap(const PageKit& kit, const std::string& workspace, const std::string& artifacts) {
    const std::string file = workspace + "/plan.mind.json";
    const std::string image = workspace + "/plan-export.png";
    kit.check(write_text_file(file, kMap), "a workspace with a mind map at " + file);

    brackwen::app::HostOptions options;
    options.extra_commands = [workspace, image](commands::CommandTable& table) {
        commands::bind<>(table, {"startup_workspace_path"}, {},
                         [workspace] { return std::optional<std::string>(workspace); });
        // The save dialog answers with the image path at once.
        commands::bind<>(table, {"dialog.save"}, {}, [image] { return std::optional<std::string>(image); });
    };
    options.on_ready = [&kit, file, image, artifacts](DesktopHost& host) {
        WebKitWebView* view = host.view_of("main");
        GtkWindow* window = host.window_of("main");
        const auto finish = [&kit, window] { kit.close_window(window); };
        kit.poll(view, open_file_script(file), 600, [&kit, view, finish, image, artifacts](const json& opened) {
            kit.check(opened == json(true), "the map file is open in a tab");
            if (opened != json(true)) return finish();
            kit.poll(view, kMapDrawn, 300, [&kit, view, finish, image, artifacts](const json& drawn) {
                kit.check(drawn == json(true), "the map is drawn with its five topics");
                if (drawn != json(true)) return finish();
                kit.poll(view, kExport, 100, [&kit, view, finish, image, artifacts](const json& clicked) {
                    kit.check(clicked == json(true), "Export as PNG is clicked");
                    kit.poll(view, status_script(image), 300, [&kit, view, finish, image, artifacts](const json& status) {
                        kit.check(status.is_string() && status.get<std::string>().find(image) != std::string::npos,
                                  "the status reports the exported image: " + status.dump());
                        kit.check(starts_with_png_signature(image), "the exported file starts with the PNG signature");
                        const std::string shot = artifacts + "/mindmap.png";
                        save_view_png(view, shot, [&kit, shot, finish](bool saved) {
                            kit.check(saved, "screenshot saved to " + shot);
                            finish();
                        });
                    });
                });
            });
        });
    };
    brackwen::app::run_desktop_app(std::move(options));
    return kit.failures() == 0 ? 0 : 1;
}

}  // namespace brackwen::smoke
