// brackwen-shell-smoke pdf <workspace> <artifacts dir>: PDF and image previews
// in the real window, from the app scheme under the page policy. The
// workspace holds cjk.pdf (a CID font that is not embedded, mapped through a
// predefined character map) and small.png, made by the calling script.
//  - the PDF's page is drawn and its Chinese text is in the text layer, which
//    needs the character map fetched from the app's own assets;
//  - the library's worker code never ran in the page itself (a worker that
//    cannot start makes the library fall back to running it there), and the
//    page recorded no policy violation;
//  - "Copy page image" and the image tab's "Copy", each clicked with the real
//    pointer (the clipboard wants the user's gesture), leave a PNG on the
//    clipboard, read back with xclip while the window still owns it.
// The screenshot of the PDF goes to <artifacts dir>/pdf.png.
#include <glib.h>

#include <cstdint>
#include <cstdio>
#include <memory>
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

const char kPdfDrawn[] =
    "(() => { const stage = document.querySelector('.pdf-preview-stage[data-drawn=\"true\"]');"
    " const layer = stage && stage.querySelector('.textLayer');"
    " return layer && layer.textContent.includes('你好，世界') ? true : null; })()";

// Where the page and the library's worker stand once the page is drawn.
const char kPdfState[] =
    "(() => ({ workerCodeInPage: typeof globalThis.pdfjsWorker !== 'undefined',"
    " violations: window.__smokeViolations || [],"
    " scheme: location.protocol,"
    " foreign: performance.getEntriesByType('resource').map((e) => e.name)"
    "   .filter((n) => !n.startsWith(location.origin) && !n.startsWith('data:') && !n.startsWith('blob:')) }))()";

const char kImageShown[] =
    "(() => { const img = document.querySelector('.image-preview-stage img');"
    " return img && img.complete && img.naturalWidth > 0 ? [img.naturalWidth, img.naturalHeight] : null; })()";

}  // namespace

int run_pdfimage(const PageKit& kit, const std::string& workspace, const std::string& artifacts) {
    const std::string pdf = workspace + "/cjk.pdf";
    const std::string image = workspace + "/small.png";
    kit.check(g_file_test(pdf.c_str(), G_FILE_TEST_IS_REGULAR) && g_file_test(image.c_str(), G_FILE_TEST_IS_REGULAR),
              "the workspace holds cjk.pdf and small.png");

    brackwen::app::HostOptions options;
    options.extra_commands = [workspace](commands::CommandTable& table) {
        commands::bind<>(table, {"startup_workspace_path"}, {},
                         [workspace] { return std::optional<std::string>(workspace); });
    };
    options.on_ready = [&kit, pdf, image, artifacts](DesktopHost& host) {
        WebKitWebView* view = host.view_of("main");
        GtkWindow* window = host.window_of("main");
        const auto finish = [&kit, window] { kit.close_window(window); };
        // A right click on `target`, then a left click on the menu item
        // `label`, then the clipboard read back into `file`.
        const auto copy_through_menu = [&kit, view, window, finish](const std::string& what, const std::string& target,
                                                                    const std::string& label, const std::string& file,
                                                                    std::function<void(Png)> next) {
            kit.poll(view, centre_script(target), 300, [&kit, view, window, finish, what, label, file, next](const json& at) {
                kit.check(at.is_object(), what + ": the preview is on screen");
                if (!at.is_object()) return finish();
                // Text only on the clipboard first: the read-back waits for a
                // PNG to appear, and the previous copy's must not pass for it.
                gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "", 0);
                click_at(window, at, 3);
                kit.poll(view, menu_item_script(label), 100, [&kit, window, finish, what, file, next](const json& item) {
                    kit.check(item.is_object(), what + ": the context menu offers it");
                    if (!item.is_object()) return finish();
                    click_at(window, item, 1);
                    read_clipboard_png(file, next);
                });
            });
        };
        {
            kit.poll(view, "(" + std::string(kRecordPolicyViolations) + ", " + open_file_script(pdf) + ")", 600,
                     [&kit, view, finish, image, artifacts, copy_through_menu](const json& opened) {
                kit.check(opened == json(true), "the PDF is open in a tab");
                if (opened != json(true)) return finish();
                kit.poll(view, kPdfDrawn, 600, [&kit, view, finish, image, artifacts, copy_through_menu](const json& drawn) {
                    kit.check(drawn == json(true), "the page is drawn with its Chinese text in the text layer");
                    if (drawn != json(true)) return finish();
                    kit.poll(view, kPdfState, 10, [&kit, view, finish, image, artifacts, copy_through_menu](const json& state) {
                        std::printf("page state: %s\n", state.dump().c_str());
                        kit.check(state.is_object() && state["workerCodeInPage"] == json(false),
                                  "the library's worker ran in a worker, not in the page");
                        kit.check(state.is_object() && state["violations"] == json::array(),
                                  "the page policy refused nothing");
                        kit.check(state.is_object() && state["foreign"] == json::array(),
                                  "every resource came from the app's own origin");
                        const std::string shot = artifacts + "/pdf.png";
                        save_view_png(view, shot, [&kit, view, finish, image, artifacts, copy_through_menu, shot](bool saved) {
                            kit.check(saved, "screenshot saved to " + shot);
                            copy_through_menu(
                                "copy page image", ".pdf-preview-stage canvas", "^(Copy page image|复制页面图像)",
                                artifacts + "/pdf-clipboard.png",
                                [&kit, view, finish, image, artifacts, copy_through_menu](Png page) {
                                    kit.check(page.signature && page.width > 100,
                                              "the clipboard holds the page as PNG (" + std::to_string(page.width) + "x" +
                                                  std::to_string(page.height) + ")");
                                    kit.poll(view, open_file_script(image), 600,
                                             [&kit, view, finish, artifacts, copy_through_menu](const json& opened) {
                                        kit.check(opened == json(true), "the image is open in a tab");
                                        if (opened != json(true)) return finish();
                                        kit.poll(view, kImageShown, 300, [&kit, finish, artifacts, copy_through_menu](const json& size) {
                                            kit.check(size == json::array({64, 48}), "the image is shown: " + size.dump());
                                            if (!size.is_array()) return finish();
                                            copy_through_menu("copy image", ".image-preview-stage", "^(Copy|复制)$",
                                                              artifacts + "/image-clipboard.png",
                                                              [&kit, finish](Png picture) {
                                                kit.check(picture.signature && picture.width == 64 && picture.height == 48,
                                                          "the clipboard holds the 64x48 picture as PNG (" +
                                                              std::to_string(picture.width) + "x" +
                                                              std::to_string(picture.height) + ")");
                                                finish();
                                            });
                                        });
                                    });
                                });
                        });
                    });
                });
            });
        }
    };
    brackwen::app::run_desktop_app(std::move(options));
    return kit.failures() == 0 ? 0 : 1;
}

}  // namespace brackwen::smoke
