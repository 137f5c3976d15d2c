#pragma once

// The parts of the PDF export that need no window: the request record, the
// path rules, the one-shot completion that carries the print's outcome back
// to the call, and the check of the written file.
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace brackwen::app::pdf_export {

// The command's `request` argument.
struct ExportWebviewPdfRequest {
    std::string path;
};
Result<ExportWebviewPdfRequest> read_export_webview_pdf_request(const nlohmann::json& value);

// The reply: the validated path, the written size (never 0) and the file's
// last-write time in whole milliseconds since 1970 (0 before 1970).
struct ExportedPdfFile {
    std::string path;
    std::uint64_t size = 0;
    std::uint64_t modified_ms = 0;
};
// {"path", "size", "modified_ms"} in that order.
std::string to_json_text(const ExportedPdfFile& file);

// Checks the request's path, in this order: absolute (a leading "/"), an
// extension "pdf" in any ASCII case, a parent that is an existing directory,
// not itself a directory. Returns the path as given, never canonicalised.
Result<std::string> validate_pdf_export_path(std::string_view path);

// The last-write time as the reply carries it.
std::uint64_t modified_ms_of(const struct timespec& mtime);

// Reads the written file's size and time at `path`.
Result<ExportedPdfFile> inspect_exported_pdf(const std::string& path);

// The texts of the outcomes the print side produces.
inline constexpr std::string_view kEndedBeforeResponse = "PDF export ended before WebView2 responded";
inline constexpr std::string_view kViewAccessPrefix = "Unable to access the active WebView: ";
inline constexpr std::string_view kExportFailedPrefix = "WebView2 PDF export failed: ";
inline constexpr std::string_view kFileNotCreated = "WebView2 did not create the PDF file";

// How one print ended: no value for a written file, else its message.
using PdfExportOutcome = std::optional<std::string>;

// Shared by the call and the print side (each holds a counted reference):
// a lock around the sending end of a one-shot channel. The first outcome
// handed over goes out; later ones are dropped. Let go without an outcome,
// it sends "PDF export ended before WebView2 responded", so every export
// answers exactly once however the print ends.
class PdfExportCompletion {
  public:
    using Sender = std::function<void(PdfExportOutcome)>;

    explicit PdfExportCompletion(Sender sender) : sender_(std::move(sender)) {}
    ~PdfExportCompletion();
    PdfExportCompletion(const PdfExportCompletion&) = delete;
    PdfExportCompletion& operator=(const PdfExportCompletion&) = delete;

  private:
    friend bool complete_pdf_export(PdfExportCompletion& completion, PdfExportOutcome outcome);

    std::mutex mutex_;
    std::optional<Sender> sender_;  // absent once an outcome went out
};

// Hands `outcome` over once: true when it was the first, false when an
// earlier outcome already went out and this one was dropped.
bool complete_pdf_export(PdfExportCompletion& completion, PdfExportOutcome outcome);

}  // namespace brackwen::app::pdf_export
