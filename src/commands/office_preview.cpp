#include "commands/bindings.h"
#include "core/office/office_preview.h"

namespace brackwen::commands {

namespace {

namespace office = core::office;

constexpr std::string_view kTaskPrefix = "Office preview task failed: ";

// The data commands hand the file's buffer to the reply as it is: a binary
// body, never copied into JSON.
Reply data_reply(Result<std::string> bytes) {
    if (!bytes) return Reply::error(std::move(bytes).error().message);
    return Reply::bytes(std::move(*bytes));
}

template <office::VisualPreviewKind Kind>
Reply visual_preview(std::string window, std::string path) {
    if (window != office::kMainWindowLabel) return Reply::error(std::string(office::kMainWindowOnly));
    return data_reply(office::read_visual_preview_data(std::move(path), Kind));
}

}  // namespace

// Office previews: the read-only Markdown preview and the bytes of the
// visual previews, all on the blocking pool and only for the main window.
void bind_office_preview_commands(CommandTable& table) {
    // The reply's text (tens of megabytes with pictures) is moved into the
    // reply with the room its writer left, so that the bridge wraps it in
    // place instead of copying it twice.
    bind<arg::Window, arg::Text>(table, {"open_office_file", Mode::async, std::string(kTaskPrefix)}, {"", "path"},
                                 [](std::string window, std::string path) -> Reply {
                                     if (window != office::kMainWindowLabel)
                                         return Reply::error(std::string(office::kMainWindowOnly));
                                     auto document = office::open_office_file(std::move(path));
                                     if (!document) return Reply::error(std::move(document).error().message);
                                     return Reply::json(office::to_json_text(*document));
                                 });
    bind<arg::Window, arg::Text>(table, {"read_docx_preview_data", Mode::async, std::string(kTaskPrefix)},
                                 {"", "path"}, visual_preview<office::VisualPreviewKind::docx>);
    bind<arg::Window, arg::Text>(table, {"read_pptx_preview_data", Mode::async, std::string(kTaskPrefix)},
                                 {"", "path"}, visual_preview<office::VisualPreviewKind::pptx>);
    bind<arg::Window, arg::Text>(table, {"read_xlsx_preview_data", Mode::async, std::string(kTaskPrefix)},
                                 {"", "path"}, visual_preview<office::VisualPreviewKind::xlsx>);
}

}  // namespace brackwen::commands
