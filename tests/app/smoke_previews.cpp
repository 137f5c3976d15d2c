// brackwen-shell-smoke previews <workspace> <artifacts dir>: the Office
// previews in the real window, from the app scheme under the page policy.
// The workspace holds report.docx, slides.pptx, book.xlsx and hostile.docx
// (whose every loading path points at a loopback recording server the
// calling script runs and checks), made by the calling script.
//  - the Word document is drawn with its header, and sanitised;
//  - the slides are drawn, and the PDF library's module and worker that the
//    slide renderer's own worker imports load from the app's assets;
//  - the workbook shows its cells;
//  - the hostile document is drawn and the page made no request outside the
//    app's origin, and the page policy refused nothing.
// The screenshot of the Word document goes to <artifacts dir>/office.png.
#include <glib.h>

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

// True once the Word preview of `path` is drawn and holds `text`; false when it fell back.
std::string docx_drawn_script(const std::string& path, const std::string& text) {
    // The path passes through two layers of quoting: dump() makes it a JavaScript string, and
    // JSON.stringify in the page adds the quotes the attribute selector needs, so /w/a b.docx
    // becomes data-tab-id="/w/a b.docx". Null means not drawn yet and lets the poll try again,
    // while true and false both end it. Choosing the pane by path keeps the report's preview from
    // answering for the hostile document.
    return "(() => { const p = document.querySelector('.editor-pane[data-tab-id=' + JSON.stringify(" + json(path).dump() +
           ") + '] .docx-preview'); if (!p) return null;"
           " if (p.dataset.status === 'failed') return false;"
           " const d = p.querySelector('.docx-preview-document');"
           " return p.dataset.status === 'ready' && d.textContent.includes(" +
           json(text).dump() + ") ? true : null; })()";
}

// A failed preview returns a string rather than null, so the poll stops at once and the caller's
// message shows the banner's title. The empty object stands in when there is no banner, so reading
// its title cannot throw.
const char kSlidesDrawn[] =
    "(() => { const p = document.querySelector('.pptx-preview'); if (!p) return null;"
    " if (p.dataset.status === 'failed') return 'failed: ' + (document.querySelector('.pptx-preview-banner') || {}).title;"
    " const s = p.querySelector('.pptx-preview-slide');"
    " return p.dataset.status === 'ready' && s.textContent.includes('Slide title 1') ? true : null; })()";

// The PDF library's module and worker as the slide renderer's worker loads them.
const char kPdfModules[] =
    "(() => ['pdfjs/build/pdf.min.mjs', 'pdfjs/build/pdf.worker.min.mjs'].map((path) => {"
    " const request = new XMLHttpRequest(); request.open('GET', new URL(path, document.baseURI).href, false);"
    " request.send(); return request.status + ' ' + request.responseText.length; }))()";

// There is no value for failure here: a workbook that never shows the cell text keeps giving null
// until the tries run out.
const char kWorkbookShown[] =
    "(() => { const p = document.querySelector('.office-preview[data-office-format=\"xlsx\"]');"
    " return p && p.textContent.includes('Apples') ? true : null; })()";

// Gathers the evidence in one object so that all three checks judge the same moment. The data: and
// blob: names are left out because such resources are not fetched from another host.
const char kPageState[] =
    "(() => ({ violations: window.__smokeViolations || [],"
    " scripts: document.querySelectorAll('.docx-preview script, .docx-preview iframe').length,"
    " foreign: performance.getEntriesByType('resource').map((e) => e.name)"
    "   .filter((n) => !n.startsWith(location.origin) && !n.startsWith('data:') && !n.startsWith('blob:')) }))()";

}  // namespace

// Each step starts inside the callback of the one before, so the files open strictly in turn. The
// callbacks hold kit by reference, so it must outlive the run of the app.
int run_previews(const PageKit& kit, const std::string& workspace, const std::string& artifacts) {
    const std::string report = workspace + "/report.docx";
    const std::string slides = workspace + "/slides.pptx";
    const std::string book = workspace + "/book.xlsx";
    const std::string hostile = workspace + "/hostile.docx";
    bool present = true;
    // A missing fixture is recorded as a failed check but does not stop the run; after the first
    // missing one the remaining files are not tested.
    for (const auto& file : {report, slides, book, hostile}) present = present && g_file_test(file.c_str(), G_FILE_TEST_IS_REGULAR);
    kit.check(present, "the workspace holds the Office fixtures");

    brackwen::app::HostOptions options;
    // The workspace path is captured by value at both levels because the handler answers from its
    // own copy whenever the command is called.
    options.extra_commands = [workspace](commands::CommandTable& table) {
        commands::bind<>(table, {"startup_workspace_path"}, {},
                         [workspace] { return std::optional<std::string>(workspace); });
    };
    options.on_ready = [&kit, report, slides, book, hostile, artifacts](DesktopHost& host) {
        WebKitWebView* view = host.view_of("main");
        GtkWindow* window = host.window_of("main");
        // Every path that ends the chain must go through this, since nothing else here closes the
        // window. It is copied into each callback because on_ready has returned by the time they
        // run.
        const auto finish = [&kit, window] { kit.close_window(window); };
        // The comma expression starts the recording of policy violations before the first document
        // is opened and yields the value of the open script. A retry evaluates both parts again.
        kit.poll(view, "(" + std::string(kRecordPolicyViolations) + ", " + open_file_script(report) + ")", 600,
                 [&kit, view, finish, report, slides, book, hostile, artifacts](const json& opened) {
            kit.check(opened == json(true), "the DOCX is open in a tab");
            // The later steps build on an open tab, so stopping here avoids waiting out their
            // polls one after another.
            if (opened != json(true)) return finish();
            kit.poll(view, docx_drawn_script(report, "Running header of the report"), 600,
                     [&kit, view, finish, slides, book, hostile, artifacts](const json& drawn) {
                kit.check(drawn == json(true), "the Word document is drawn with its header");
                if (drawn != json(true)) return finish();
                const std::string shot = artifacts + "/office.png";
                // The next file is opened only from this callback, otherwise the picture could
                // show the slides instead of the report. A failed save counts as a failure, but
                // the chain goes on.
                save_view_png(view, shot, [&kit, view, finish, slides, book, hostile, shot](bool saved) {
                    kit.check(saved, "screenshot saved to " + shot);
                    kit.poll(view, open_file_script(slides), 600, [&kit, view, finish, book, hostile](const json& opened) {
                        kit.check(opened == json(true), "the PPTX is open in a tab");
                        if (opened != json(true)) return finish();
                        kit.poll(view, kSlidesDrawn, 600, [&kit, view, finish, book, hostile](const json& drawn) {
                            kit.check(drawn == json(true), "the first slide is drawn: " + drawn.dump());
                            if (drawn != json(true)) return finish();
                            // The requests are synchronous, so the script has its full answer on
                            // the first evaluation and few tries are enough.
                            kit.poll(view, kPdfModules, 10, [&kit, view, finish, book, hostile](const json& modules) {
                                bool loaded = modules.is_array() && modules.size() == 2;
                                // Tests for the prefix, so "200 5120" passes and "404 0" does not.
                                // After a time-out the value is null, the loop has nothing to
                                // visit and loaded is already false.
                                for (const auto& entry : modules) loaded = loaded && entry.get<std::string>().rfind("200 ", 0) == 0;
                                kit.check(loaded, "the PDF library's module and worker load from the app: " + modules.dump());
                                kit.poll(view, open_file_script(book), 600, [&kit, view, finish, hostile](const json& opened) {
                                    kit.check(opened == json(true), "the XLSX is open in a tab");
                                    if (opened != json(true)) return finish();
                                    kit.poll(view, kWorkbookShown, 600, [&kit, view, finish, hostile](const json& shown) {
                                        kit.check(shown == json(true), "the workbook shows its cells");
                                        kit.poll(view, open_file_script(hostile), 600, [&kit, view, finish, hostile](const json& opened) {
                                            kit.check(opened == json(true), "the hostile DOCX is open in a tab");
                                            if (opened != json(true)) return finish();
                                            // The body text must appear as well: a preview that
                                            // drew nothing would also make no requests and prove
                                            // little.
                                            kit.poll(view, docx_drawn_script(hostile, "Hostile document body"), 600,
                                                     [&kit, view, finish](const json& drawn) {
                                                // No early return on failure, because the page state
                                                // is worth reading even when the document was not
                                                // drawn.
                                                kit.check(drawn == json(true), "the hostile document is drawn: " + drawn.dump());
                                                // Time for any late request to show.
                                                run_later(1500, [&kit, view, finish] {
                                                    kit.poll(view, kPageState, 10, [&kit, finish](const json& state) {
                                                        std::printf("page state: %s\n", state.dump().c_str());
                                                        // The is_object() test comes first because indexing
                                                        // a null value by key throws; after a time-out all
                                                        // three checks then fail in the ordinary way. The
                                                        // violations cover the whole chain, not just the
                                                        // hostile document.
                                                        kit.check(state.is_object() && state["violations"] == json::array(),
                                                                  "the page policy refused nothing");
                                                        kit.check(state.is_object() && state["foreign"] == json::array(),
                                                                  "every resource came from the app's own origin");
                                                        // The count takes in every Word preview still in the
                                                        // page, so the report's is covered too.
                                                        kit.check(state.is_object() && state["scripts"] == json(0),
                                                                  "no script or frame of the document remains");
                                                        finish();
                                                    });
                                                });
                                            });
                                        });
                                    });
                                });
                            });
                        });
                    });
                });
            });
        });
    };
    brackwen::app::run_desktop_app(std::move(options));
    // The failures are read only after the app has returned, when the callbacks have made their
    // checks. A single failed check, even one that let the chain go on, gives 1.
    return kit.failures() == 0 ? 0 : 1;
}

}  // namespace brackwen::smoke
