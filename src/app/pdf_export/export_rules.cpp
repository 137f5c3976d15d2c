/*
 * Covers the steps around a PDF export: reading the request, vetting the target path, describing
 * the finished file as JSON and answering the caller. The path check accepts a file that does not
 * exist yet, while the inspection needs it written; nothing here writes it. PdfExportCompletion
 * holds a sender that is used at most once, by the reported outcome or by the destructor.
 */
#include "app/pdf_export/export_rules.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "base/os_error.h"
#include "workspace/request_fields.h"

namespace brackwen::app::pdf_export {

namespace {

// The last component of `path` after any trailing "/"; empty when the path
// names no file ("/", a trailing "." or "..").
std::string_view file_name_of(std::string_view path) {
    // Stops at one character so that "/" stays whole; the name after its slash is then empty.
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == "." || name == "..") return {};
    return name;
}

// The text after the last "." of `name`; none when the only "." opens the
// name (".pdf") or there is none.
std::optional<std::string_view> extension_of(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

// Folds ASCII letters by hand, so PDF and Pdf match whatever the locale.
bool is_pdf_extension(std::string_view ext) {
    if (ext.size() != 3) return false;
    constexpr std::string_view want = "pdf";
    for (std::size_t i = 0; i < 3; ++i) {
        char c = ext[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != want[i]) return false;
    }
    return true;
}

// The folder that holds the file: everything before the last component.
std::optional<std::string> parent_of(std::string_view path) {
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    // For "/a.pdf" the text before the slash is empty, but the folder is the root.
    if (slash == 0) return std::string("/");
    return std::string(path.substr(0, slash));
}

// Follows symbolic links, so a link to a folder counts. Any failure of stat, such as a missing
// path, reads as false.
bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Result<ExportWebviewPdfRequest> read_export_webview_pdf_request(const nlohmann::json& value) {
    auto fields = workspace::RequestFields::open(value, "struct ExportWebviewPdfRequest", {"path"}, true);
    if (!fields) return std::move(fields).error();
    auto path = fields->text("path");
    if (!path) return std::move(path).error();
    return ExportWebviewPdfRequest{std::move(*path)};
}

std::string to_json_text(const ExportedPdfFile& file) {
    nlohmann::ordered_json out;
    out["path"] = file.path;
    out["size"] = file.size;
    out["modified_ms"] = file.modified_ms;
    return out.dump();
}

Result<std::string> validate_pdf_export_path(std::string_view path) {
    if (path.empty() || path.front() != '/') return make_error("PDF export path must be absolute");
    const auto ext = extension_of(file_name_of(path));
    if (!ext || !is_pdf_extension(*ext)) return make_error("Path is not a PDF file");
    // An absolute path that names a file always has one; kept so that the
    // order of the checks holds whatever the path rules become.
    const auto parent = parent_of(path);
    if (!parent) return make_error("PDF export path has no parent directory");
    if (!is_directory(*parent)) return make_error("Parent directory does not exist");
    const std::string own(path);
    // An existing plain file passes, as does a name not yet taken.
    if (is_directory(own)) return make_error("PDF export path is a directory");
    return own;
}

// Whole milliseconds, rounded down: 5 s and 250999999 ns give 5000 + 250 = 5250. A time before
// 1970 becomes 0, since the unsigned cast would turn it into a huge number.
std::uint64_t modified_ms_of(const struct timespec& mtime) {
    if (mtime.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(mtime.tv_sec) * 1000 + static_cast<std::uint64_t>(mtime.tv_nsec) / 1000000;
}

Result<ExportedPdfFile> inspect_exported_pdf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return make_error("Unable to inspect exported PDF file: " + last_os_error_text());
    if (st.st_size == 0) return make_error("Exported PDF file is empty");
    return ExportedPdfFile{path, static_cast<std::uint64_t>(st.st_size), modified_ms_of(st.st_mtim)};
}

// Answers for an export that never reported an outcome, so that its caller still hears of the end.
PdfExportCompletion::~PdfExportCompletion() {
    std::optional<Sender> sender;
    {
        std::lock_guard lock(mutex_);
        sender.swap(sender_);
    }
    if (sender) (*sender)(std::string(kEndedBeforeResponse));
}

bool complete_pdf_export(PdfExportCompletion& completion, PdfExportOutcome outcome) {
    std::optional<PdfExportCompletion::Sender> sender;
    {
        std::lock_guard lock(completion.mutex_);
        // The swap leaves the completion empty, so one call at most gets the sender. It is called
        // after the lock is released and cannot deadlock on this mutex.
        sender.swap(completion.sender_);
    }
    // The answer has already gone out; this outcome is dropped and false says so.
    if (!sender) return false;
    (*sender)(std::move(outcome));
    return true;
}

}  // namespace brackwen::app::pdf_export
