#include "app/pdf_export/print.h"

#include <gtk/gtk.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <utility>

#include "app/operations.h"
#include "base/worker_pool.h"

namespace brackwen::app::pdf_export {

namespace {

using commands::DeferredReply;
using commands::Reply;

// One print in flight: the operation, the completion it answers and the
// view it watches. Freed when the print finishes or the view goes away.
struct PrintJob {
    std::shared_ptr<PdfExportCompletion> completion;
    WebKitPrintOperation* operation = nullptr;
    GWeakRef view;
    gulong destroy_handler = 0;
    std::string path;
};

void end_job(PrintJob* job) {
    g_signal_handlers_disconnect_by_data(job->operation, job);
    if (auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&job->view))) {
        g_signal_handler_disconnect(view, job->destroy_handler);
        g_object_unref(view);
    }
    g_weak_ref_clear(&job->view);
    g_object_unref(job->operation);
    delete job;  // drops the job's hold on the completion
}

// GTK reports a failed print with "failed" and then "finished"; the
// completion keeps the first, so a failed export is never reported written.
void on_print_failed(WebKitPrintOperation*, GError* error, gpointer data) {
    auto* job = static_cast<PrintJob*>(data);
    complete_pdf_export(*job->completion, std::string(kExportFailedPrefix) + (error ? error->message : ""));
}

void on_print_finished(WebKitPrintOperation*, gpointer data) {
    auto* job = static_cast<PrintJob*>(data);
    struct stat st {};
    if (::stat(job->path.c_str(), &st) == 0) {
        complete_pdf_export(*job->completion, std::nullopt);
    } else {
        complete_pdf_export(*job->completion, std::string(kFileNotCreated));
    }
    end_job(job);
}

// The view went away before the print ended: no outcome will come, and the
// completion, let go, answers that the export ended early.
void on_view_destroyed(GtkWidget*, gpointer data) {
    end_job(static_cast<PrintJob*>(data));
}

// The answer of a delivered outcome: a failure as it is, a written file
// inspected on the blocking pool, never on the loop.
PdfExportCompletion::Sender reply_sender(DeferredReply reply, std::string path) {
    return [reply = std::move(reply), path = std::move(path)](PdfExportOutcome outcome) {
        if (outcome) {
            reply.answer(Reply::error(std::move(*outcome)));
            return;
        }
        WorkerPool::blocking().submit(
            [reply, path] {
                auto file = inspect_exported_pdf(path);
                reply.answer(file ? Reply::json(to_json_text(*file)) : Reply::error(file.message()));
            },
            [reply](const std::string& what) {
                reply.answer(Reply::error("Unable to inspect exported PDF file: " + what));
            });
    };
}

// The host's view behind `handle`, or null when no open window shows it.
WebKitWebView* live_view(WindowHost& host, commands::ViewHandle handle) {
    if (!handle) return nullptr;
    for (const auto& label : host.window_labels()) {
        WebKitWebView* view = host.view_of(label);
        if (view && static_cast<void*>(view) == handle) return view;
    }
    return nullptr;
}

using RequestArg = commands::arg::Record<ExportWebviewPdfRequest, read_export_webview_pdf_request>;

}  // namespace

GtkPageSetup* new_pdf_page_setup() {
    GtkPageSetup* setup = gtk_page_setup_new();
    gtk_page_setup_set_orientation(setup, GTK_PAGE_ORIENTATION_PORTRAIT);
    GtkPaperSize* paper = gtk_paper_size_new_custom("brackwen-a4", "A4", 8.27, 11.69, GTK_UNIT_INCH);
    gtk_page_setup_set_paper_size(setup, paper);
    gtk_paper_size_free(paper);
    gtk_page_setup_set_top_margin(setup, 0.5, GTK_UNIT_INCH);
    gtk_page_setup_set_bottom_margin(setup, 0.5, GTK_UNIT_INCH);
    gtk_page_setup_set_left_margin(setup, 0.5, GTK_UNIT_INCH);
    gtk_page_setup_set_right_margin(setup, 0.5, GTK_UNIT_INCH);
    return setup;
}

GtkPrintSettings* new_pdf_print_settings(const std::string& path) {
    GtkPrintSettings* settings = gtk_print_settings_new();
    gtk_print_settings_set_printer(settings, "Print to File");
    gtk_print_settings_set_orientation(settings, GTK_PAGE_ORIENTATION_PORTRAIT);
    gtk_print_settings_set_scale(settings, 100);
    gtk_print_settings_set_print_pages(settings, GTK_PRINT_PAGES_ALL);
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    g_free(uri);
    return settings;
}

// Taking the view, making the settings and starting the print cannot fail on
// WebKitGTK, so an export ends only through "failed", "finished" or a closed
// view; texts for failures of those steps are never produced here.
void print_webview_to_pdf(WebKitWebView* view, const std::string& path,
                          std::shared_ptr<PdfExportCompletion> completion) {
    // Set only when off: every change of the view's settings reaches the web
    // process and restyles the page.
    WebKitSettings* view_settings = webkit_web_view_get_settings(view);
    if (!webkit_settings_get_print_backgrounds(view_settings)) webkit_settings_set_print_backgrounds(view_settings, TRUE);
    auto* job = new PrintJob{std::move(completion), webkit_print_operation_new(view), {}, 0, path};
    g_weak_ref_init(&job->view, view);
    GtkPageSetup* setup = new_pdf_page_setup();
    GtkPrintSettings* settings = new_pdf_print_settings(path);
    webkit_print_operation_set_page_setup(job->operation, setup);
    webkit_print_operation_set_print_settings(job->operation, settings);
    g_object_unref(setup);
    g_object_unref(settings);
    g_signal_connect(job->operation, "failed", G_CALLBACK(on_print_failed), job);
    g_signal_connect(job->operation, "finished", G_CALLBACK(on_print_finished), job);
    job->destroy_handler = g_signal_connect(view, "destroy", G_CALLBACK(on_view_destroyed), job);
    webkit_print_operation_print(job->operation);
}

void bind_pdf_export(commands::CommandTable& table, WindowHost& host) {
    namespace arg = commands::arg;
    commands::bind_deferred<arg::Webview, RequestArg>(
        table, {"export_webview_pdf", commands::Mode::async, "", commands::RunOn::main}, {"", "request"},
        [&host](commands::ViewHandle handle, ExportWebviewPdfRequest request, DeferredReply reply) {
            auto path = validate_pdf_export_path(request.path);
            if (!path) {
                reply.answer(Reply::error(path.message()));
                return;
            }
            auto completion = std::make_shared<PdfExportCompletion>(reply_sender(std::move(reply), *path));
            // The body runs on the loop a turn after the call: the calling
            // view may have closed since, and only a view the host still
            // shows is touched.
            WebKitWebView* view = live_view(host, handle);
            if (!view) {
                complete_pdf_export(*completion, std::string(kViewAccessPrefix) +
                                                     (handle ? "the web view was closed" : "no web view made this call"));
                return;
            }
            print_webview_to_pdf(view, *path, std::move(completion));
        });
}

}  // namespace brackwen::app::pdf_export
