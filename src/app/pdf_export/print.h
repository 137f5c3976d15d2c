#pragma once

// The command `export_webview_pdf`: prints the calling web view's page into
// an A4 PDF file through WebKitGTK's print-to-file, on the main loop, and
// answers once from the print's completion.
#include <memory>
#include <string>

#include "app/pdf_export/export_rules.h"
#include "commands/dispatcher.h"

typedef struct _GtkPageSetup GtkPageSetup;
typedef struct _GtkPrintSettings GtkPrintSettings;
typedef struct _WebKitWebView WebKitWebView;

namespace brackwen::app {
class WindowHost;
}

namespace brackwen::app::pdf_export {

// The page every export prints on: portrait A4 as 8.27 × 11.69 in with
// 0.5 in margins. The caller owns the returned object.
GtkPageSetup* new_pdf_page_setup();
// Print to the file `path` as PDF, every page at scale 1. The caller owns
// the returned object.
GtkPrintSettings* new_pdf_print_settings(const std::string& path);

// Prints `view` to `path` and hands the outcome to `completion`: the first
// of "failed" (its message) and "finished" (a file at the path, or not)
// wins; a view destroyed before either lets go of the completion. Main
// thread only.
void print_webview_to_pdf(WebKitWebView* view, const std::string& path,
                          std::shared_ptr<PdfExportCompletion> completion);

// Binds the row `export_webview_pdf`: for any of the host's web views, the
// print on the main loop, the answer later from the print's completion.
void bind_pdf_export(commands::CommandTable& table, WindowHost& host);

}  // namespace brackwen::app::pdf_export
