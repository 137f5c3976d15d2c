/*
 * Binds the commands for files, folders, pictures, PDF documents and the clipboard. A row's
 * argument types decode the call's values, and its body forwards them to a workspace function
 * whose result `bind` turns into the reply. The clipboard rows take another path: they hand a held
 * reply to a callback, and the call stays open until that callback answers or is dropped.
 */
#include <optional>
#include <string>

#include "commands/bindings.h"
#include "platform/clipboard.h"
#include "workspace/binary_files.h"
#include "workspace/clipboard_content.h"
#include "workspace/file_tree.h"
#include "workspace/image_file.h"
#include "workspace/text_files.h"
#include "workspace/text_search.h"

namespace brackwen::commands {

namespace {

namespace ws = workspace;

using SaveFileArg = arg::Record<ws::SaveFileRequest, ws::read_save_file_request>;
using ChunkArg = arg::Record<protocol::LargeFileChunkRequest, protocol::read_large_file_chunk_request_value>;
using PathNameArg = arg::Record<ws::PathNameRequest, ws::read_path_name_request>;
using PathMoveArg = arg::Record<ws::PathMoveRequest, ws::read_path_move_request>;
using SaveImageArg = arg::Record<ws::SaveImageFileRequest, ws::read_save_image_file_request>;
using MarkdownImageArg = arg::Record<ws::SaveMarkdownImageRequest, ws::read_save_markdown_image_request>;

// Answers a held reply with a body's result, encoded as `bind` would.
template <typename T>
auto answer_with(DeferredReply reply) {
    // The callback owns the held reply, so whoever keeps the callback keeps the call open. If it
    // is destroyed without being run, the last copy of the reply goes with it and the call fails
    // with "no reply was produced". `T` appears in no parameter, so the caller has to spell it
    // out.
    return [reply = std::move(reply)](Result<T> result) { reply.answer(reply_of(std::move(result))); };
}

}  // namespace

// Text files, search, the file tree, pictures and PDF documents.
void bind_file_commands(CommandTable& table) {
    // The value of `cached_by_file` is the same word as the argument key, so the two need to
    // change together.
    bind<arg::Text>(table, {.name = "open_file", .cached_by_file = "path"}, {"path"},
                    [](std::string path) { return ws::open_file(path); });
    bind<SaveFileArg>(table, {"save_file"}, {"request"},
                      [](ws::SaveFileRequest request) { return ws::save_file(request); });
    bind<ChunkArg>(
        table, {"read_large_file_chunk"}, {"request"},
        [](protocol::LargeFileChunkRequest request) { return ws::read_large_file_chunk(request); });
    bind<>(table, {"startup_workspace_path"}, {}, [] { return ws::startup_workspace_path(); });
    // Keys and argument types pair up by position: "maxResults" is fourth, as is
    // `arg::OptionalUnsigned`. The two optional values are passed on still optional, which leaves
    // the handling of an absent one to `search_text`. If the body throws, the reply is "Search
    // task failed: " followed by the exception's text.
    bind<arg::Text, arg::Text, arg::OptionalFlag, arg::OptionalUnsigned>(
        table, {"search_text", Mode::async, "Search task failed: "}, {"root", "query", "caseSensitive", "maxResults"},
        [](std::string root, std::string query, std::optional<bool> case_sensitive,
           std::optional<std::uint64_t> max_results) {
            return ws::search_text(root, query, case_sensitive, max_results);
        });

    // This row and the text search are the two in this function that run as `Mode::async`.
    bind<arg::Text>(table, {"list_dir", Mode::async, "Directory listing task failed: "}, {"path"},
                    [](std::string path) { return ws::list_dir(path); });
    bind<arg::Text, arg::Text>(table, {"create_dir"}, {"parent", "name"},
                               [](std::string parent, std::string name) { return ws::create_dir(parent, name); });
    bind<arg::Text, arg::Text>(table, {"create_file"}, {"parent", "name"},
                               [](std::string parent, std::string name) { return ws::create_file(parent, name); });
    bind<arg::Text>(table, {"delete_path"}, {"path"}, [](std::string path) { return ws::delete_path(path); });
    // The record reader turns the single "request" value into a struct, so there is one key here
    // although the struct carries several values.
    bind<PathNameArg>(table, {"rename_path"}, {"request"},
                      [](ws::PathNameRequest request) { return ws::rename_path(request); });
    bind<arg::Text>(table, {"copy_path"}, {"path"}, [](std::string path) { return ws::copy_path(path); });
    bind<PathMoveArg>(table, {"move_path"}, {"request"},
                      [](ws::PathMoveRequest request) { return ws::move_path(request); });
    bind<arg::Text>(table, {"reveal_path_in_file_explorer"}, {"path"},
                    [](std::string path) { return ws::reveal_path_in_file_explorer(path); });

    // The return type is written out because the body returns an error in one place and `JsonText`
    // in another, and a lambda cannot deduce one type from both.
    bind<arg::Text>(table, {"open_image_file"}, {"path"}, [](std::string path) -> Result<JsonText> {
        auto file = ws::open_image_file(path);
        if (!file) return std::move(file).error();
        return JsonText{ws::opened_image_file_json(*file)};
    });
    bind<arg::Text>(table, {"open_pdf_file"}, {"path"}, [](std::string path) { return ws::open_pdf_file(path); });
    bind<SaveImageArg>(table, {"save_image_file"}, {"request"},
                       [](ws::SaveImageFileRequest request) { return ws::save_image_file(request); });
    bind<MarkdownImageArg>(table, {"save_markdown_image"}, {"request"},
                           [](ws::SaveMarkdownImageRequest request) { return ws::save_markdown_image(request); });
}

// The clipboard rows stay synchronous commands, but the desktop's clipboard
// answers from its main-loop callbacks: the held reply is answered there.
void bind_clipboard_commands(CommandTable& table) {
    // The body returns nothing; the reply travels inside the callback. The type given to
    // `answer_with` has to fit the result that the clipboard reader passes to its callback.
    bind_deferred<>(table, {"clipboard_read_text"}, {}, [](DeferredReply reply) {
        ws::read_clipboard_text(platform::clipboard_facility(), answer_with<std::string>(std::move(reply)));
    });
    bind_deferred<>(table, {"clipboard_read_text_and_images"}, {}, [](DeferredReply reply) {
        ws::read_clipboard_text_and_images(platform::clipboard_facility(),
                                           answer_with<ws::ClipboardContent>(std::move(reply)));
    });
}

}  // namespace brackwen::commands
