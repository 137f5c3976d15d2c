// brackwen-shell-smoke markdown <workspace> <artifacts dir> <png>: the rich
// Markdown view in the real window. The workspace holds notes.md (a Latin
// heading, Chinese and Japanese text and the block image seed.png), made by
// the calling script; <png> is a picture outside the workspace.
//  - PDF export (the save dialog answered with <workspace>/notes.pdf) writes a
//    file whose text layer, read by pdftotext, holds the heading and "文字 日本"
//    exactly, never a Kangxi radical; a second export started during the
//    first reports that one is already running;
//  - <png> put on the clipboard by xclip is pasted through the context menu's
//    Paste (the clipboard permission allowed) into assets/ beside the document;
//  - the context menu's Cut of the selected image leaves it on the clipboard
//    as PNG, read back with xclip while the window still owns it;
//  - Ctrl+S saves the document with the pasted image and without the cut one.
// The screenshot goes to <artifacts dir>/markdown.png.
#include <glib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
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

const char kBusy[] = "Another Markdown PDF export is already in progress";

// The document is shown with its text and its image loaded as data.
const char kDocumentShown[] =
    "(() => { const e = document.querySelector('.markdown-rich-content');"
    " return e && e.textContent.includes('Latin Heading') && e.textContent.includes('文字 日本')"
    "   && e.querySelector('img[alt=\"seed\"][src^=\"data:image/\"]') ? true : null; })()";

// Records every text the status line shows from now on in window.__smokeStatuses.
const char kRecordStatuses[] = R"JS((() => {
  if (!window.__smokeStatuses) {
    window.__smokeStatuses = [];
    const seen = () => {
      const text = document.querySelector('.status-message')?.textContent;
      if (text && window.__smokeStatuses[window.__smokeStatuses.length - 1] !== text) window.__smokeStatuses.push(text);
    };
    new MutationObserver(seen).observe(document.body, { subtree: true, childList: true, characterData: true });
  }
  return true;
})())JS";

// Two clicks on Export PDF in one task: the second starts while the first runs.
const char kExportTwice[] = R"JS((() => {
  const button = document.querySelector('.markdown-rich-toolbar button');
  if (!button || button.disabled) return null;
  button.click();
  button.click();
  return true;
})())JS";

// The statuses so far, once one names `until` or reports another failure than the busy one.
std::string statuses_script(const std::string& until) {
    return "(() => { const all = window.__smokeStatuses || [];"
           " return all.some((s) => s.includes(" +
           json(until).dump() + ") || (/fail|失败/i.test(s) && !s.includes(" + json(kBusy).dump() +
           "))) ? all : null; })()";
}

// The image sources of the rich view's document under assets/.
const char kPastedImages[] =
    "(() => { const e = document.querySelector('.markdown-rich-content'); const editor = e && e.editor;"
    " if (!editor) return null; const found = [];"
    " editor.state.doc.descendants((n) => { if (n.type.name === 'image' && String(n.attrs.src).startsWith('assets/')) found.push(n.attrs.src); });"
    " return found.length ? found : null; })()";

const char kSeedGone[] = "document.querySelector('.markdown-rich-content img[alt=\"seed\"]') ? null : true";

std::string file_bytes(const std::string& path) {
    gchar* data = nullptr;
    gsize size = 0;
    if (!g_file_get_contents(path.c_str(), &data, &size, nullptr)) return {};
    std::string bytes(data, size);
    g_free(data);
    return bytes;
}

// Waits until `ready` holds, checking every 100 ms, at most `tries` times.
void wait_until(std::function<bool()> ready, int tries, std::function<void(bool)> done) {
    if (ready()) return done(true);
    if (tries <= 0) return done(false);
    run_later(100, [ready, tries, done] { wait_until(ready, tries - 1, done); });
}

}  // namespace

int run_markdown(const PageKit& kit, const std::string& workspace, const std::string& artifacts,
                 const std::string& picture) {
    const std::string doc = workspace + "/notes.md";
    const std::string pdf = workspace + "/notes.pdf";
    const std::string xclip_pid = artifacts + "/markdown-xclip.pid";
    kit.check(g_file_test(doc.c_str(), G_FILE_TEST_IS_REGULAR) &&
                  g_file_test(picture.c_str(), G_FILE_TEST_IS_REGULAR),
              "the workspace holds notes.md and the picture to paste exists");
    auto revealed = std::make_shared<std::string>();

    brackwen::app::HostOptions options;
    options.extra_commands = [workspace, pdf, revealed](commands::CommandTable& table) {
        commands::bind<>(table, {"startup_workspace_path"}, {},
                         [workspace] { return std::optional<std::string>(workspace); });
        // The save dialog answers with the PDF path at once; the reveal is recorded, no file manager starts.
        commands::bind<>(table, {"dialog.save"}, {}, [pdf] { return std::optional<std::string>(pdf); });
        commands::bind<commands::arg::Text>(table, {"reveal_path_in_file_explorer"}, {"path"},
                                            [revealed](std::string path) {
                                                *revealed = path;
                                                return std::optional<std::string>();
                                            });
    };
    options.on_ready = [&kit, doc, pdf, picture, artifacts, xclip_pid, revealed,
                        workspace](DesktopHost& host) {
        WebKitWebView* view = host.view_of("main");
        GtkWindow* window = host.window_of("main");
        auto steps = std::make_shared<Steps>();
        const auto step = [steps](std::function<void(std::function<void()>)> work) {
            steps->list.push_back(std::move(work));
        };
        // A failed step ends the run: later steps need what it made.
        const auto stop = [steps] { steps->at = steps->list.size(); };

        step([&kit, view, doc, stop](auto next) {
            kit.poll(view,
                     "(" + std::string(kRecordPolicyViolations) + ", " + kRecordStatuses + ", " +
                         open_file_script(doc) + ")",
                     600, [&kit, next, stop](const json& opened) {
                         kit.check(opened == json(true), "notes.md is open in a tab");
                         if (opened != json(true)) stop();
                         next();
                     });
        });
        step([&kit, view, stop](auto next) {
            kit.poll(view, kDocumentShown, 300, [&kit, next, stop](const json& shown) {
                kit.check(shown == json(true),
                          "the rich view shows the heading, the CJK text and the loaded image");
                if (shown != json(true)) stop();
                next();
            });
        });

        // PDF export, twice at once.
        step([&kit, view, pdf, revealed, stop](auto next) {
            kit.poll(view, kExportTwice, 100, [&kit, view, pdf, revealed, next, stop](const json& clicked) {
                kit.check(clicked == json(true), "Export PDF is clicked twice");
                if (clicked != json(true)) {
                    stop();
                    return next();
                }
                kit.poll(view, statuses_script(pdf), 900, [&kit, pdf, revealed, next](const json& statuses) {
                    std::printf("statuses: %s\n", statuses.dump().c_str());
                    bool busy = false, exported = false;
                    for (const auto& s : statuses.is_array() ? statuses : json::array()) {
                        const std::string text = s.get<std::string>();
                        busy = busy || text.find(kBusy) != std::string::npos;
                        exported = exported || text.find(pdf) != std::string::npos;
                    }
                    kit.check(busy, "the second export reports the one in progress");
                    kit.check(exported, "the first export reports the written PDF");
                    kit.check(*revealed == pdf, "the PDF is revealed: " + *revealed);
                    const std::string text = spawn_output({"pdftotext", "-enc", "UTF-8", pdf, "-"});
                    std::printf("pdftotext: %s\n", text.c_str());
                    kit.check(file_bytes(pdf).rfind("%PDF-", 0) == 0, "the export wrote a PDF");
                    kit.check(text.find("Latin Heading") != std::string::npos,
                              "the PDF's text holds the Latin heading");
                    kit.check(text.find("文字 日本") != std::string::npos,
                              "the PDF's text holds 文字 日本 exactly");
                    kit.check(text.find("\u2F42") == std::string::npos,
                              "the PDF's text holds no Kangxi radical for 文");
                    next();
                });
            });
        });

        // Paste of a picture that xclip holds, through the context menu.
        step([&kit, view, window, picture, xclip_pid, stop](auto next) {
            spawn(
                {"sh", "-c",
                 "xclip -quiet -selection clipboard -t image/png -i \"$0\" >/dev/null 2>&1 & echo $! > \"$1\"",
                 picture, xclip_pid});
            wait_until(
                [] {
                    return spawn_output(
                               {"timeout", "5", "xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"})
                               .find("image/png") != std::string::npos;
                },
                100,
                [&kit, view, window, next, stop](bool offered) {
                    kit.check(offered, "xclip offers the picture as image/png");
                    if (!offered) {
                        stop();
                        return next();
                    }
                    kit.poll(
                        view, centre_script(".markdown-rich-content p:last-of-type"), 100,
                        [&kit, view, window, next, stop](const json& at) {
                            kit.check(at.is_object(), "the last paragraph is on screen");
                            if (!at.is_object()) {
                                stop();
                                return next();
                            }
                            click_at(window, at, 1);
                            click_at(window, at, 3);
                            kit.poll(
                                view, menu_item_script("^(Paste|粘贴)\\s+Ctrl\\+V$"), 100,
                                [&kit, view, window, next, stop](const json& item) {
                                    kit.check(item.is_object(), "the context menu offers Paste");
                                    if (!item.is_object()) {
                                        stop();
                                        return next();
                                    }
                                    click_at(window, item, 1);
                                    kit.poll(
                                        view, centre_script(".clipboard-permission-dialog button.primary"),
                                        100, [&kit, window, next](const json& allow) {
                                            kit.check(allow.is_object(), "clipboard access is asked first");
                                            if (allow.is_object()) click_at(window, allow, 1);
                                            next();
                                        });
                                });
                        });
                });
        });
        step([&kit, view, workspace, stop](auto next) {
            kit.poll(view, kPastedImages, 300, [&kit, workspace, next, stop](const json& sources) {
                kit.check(sources.is_array() && sources.size() == 1,
                          "one pasted image is in the document: " + sources.dump());
                if (!sources.is_array() || sources.empty()) {
                    stop();
                    return next();
                }
                const std::string saved = workspace + "/" + sources[0].get<std::string>();
                const Png png = read_png_head(saved);
                kit.check(png.signature && png.width == 40 && png.height == 30,
                          "the picture is saved as " + saved + " (PNG " + std::to_string(png.width) + "x" +
                              std::to_string(png.height) + ")");
                next();
            });
        });

        // Cut of the selected image, through the context menu.
        step([&kit, view, window, artifacts, stop](auto next) {
            kit.poll(view, centre_script(".markdown-rich-content img[alt=\"seed\"]"), 100,
                     [&kit, view, window, artifacts, next, stop](const json& at) {
                         kit.check(at.is_object(), "the seed image is on screen");
                         if (!at.is_object()) {
                             stop();
                             return next();
                         }
                         // Text only on the clipboard first (xclip lets go of the picture): the
                         // read-back waits for a PNG to appear, and the pasted one must not pass for it.
                         gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "", 0);
                         click_at(window, at, 1);
                         click_at(window, at, 3);
                         kit.poll(view, menu_item_script("^(Cut|剪切)\\s+Ctrl\\+X$"), 100,
                                  [&kit, view, window, artifacts, next, stop](const json& item) {
                                      kit.check(item.is_object(), "the context menu offers Cut");
                                      if (!item.is_object()) {
                                          stop();
                                          return next();
                                      }
                                      click_at(window, item, 1);
                                      read_clipboard_png(
                                          artifacts + "/markdown-cut.png", [&kit, view, next](Png png) {
                                              kit.check(png.signature && png.width == 64 && png.height == 48,
                                                        "the clipboard holds the cut image as PNG (" +
                                                            std::to_string(png.width) + "x" +
                                                            std::to_string(png.height) + ")");
                                              kit.poll(view, kSeedGone, 100, [&kit, next](const json& gone) {
                                                  kit.check(gone == json(true),
                                                            "the cut image left the document");
                                                  next();
                                              });
                                          });
                                  });
                     });
        });

        // Saved with Ctrl+S: the pasted image in, the cut one out.
        step([&kit, view, window, doc](auto next) {
            kit.poll(view, centre_script(".markdown-rich-content p:last-of-type"), 100,
                     [&kit, window, doc, next](const json& at) {
                         if (at.is_object()) click_at(window, at, 1);
                         spawn({"sh", "-c", "sleep 0.3; xdotool key --clearmodifiers ctrl+s"});
                         wait_until(
                             [doc] {
                                 const std::string text = file_bytes(doc);
                                 return text.find("![image](assets/") != std::string::npos &&
                                        text.find("seed.png") == std::string::npos;
                             },
                             100,
                             [&kit, doc, next](bool saved) {
                                 kit.check(saved, "Ctrl+S saved the pasted image and dropped the cut one: " +
                                                      file_bytes(doc));
                                 next();
                             });
                     });
        });
        step([&kit, view, artifacts](auto next) {
            kit.poll(view, "window.__smokeViolations || []", 10,
                     [&kit, view, artifacts, next](const json& violations) {
                         kit.check(violations == json::array(),
                                   "the page policy refused nothing: " + violations.dump());
                         const std::string shot = artifacts + "/markdown.png";
                         save_view_png(view, shot, [&kit, shot, next](bool saved) {
                             kit.check(saved, "screenshot saved to " + shot);
                             next();
                         });
                     });
        });

        steps->finish = [&kit, window, xclip_pid] {
            // xclip ends once it loses the clipboard; it is ended here in every case.
            const std::string pid = file_bytes(xclip_pid);
            if (!pid.empty()) {
                const int number = std::atoi(pid.c_str());
                if (number > 1) kill(number, SIGTERM);
                std::remove(xclip_pid.c_str());
            }
            kit.close_window(window);
        };
        steps->run();
    };
    brackwen::app::run_desktop_app(std::move(options));
    return kit.failures() == 0 ? 0 : 1;
}

}  // namespace brackwen::smoke
