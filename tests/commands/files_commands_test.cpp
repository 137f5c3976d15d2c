// The file, search and clipboard rows through the real table and dispatcher.
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "commands/bindings.h"
#include "platform/clipboard.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"

namespace brackwen::commands {
namespace {

using testing::TempDir;
using testing::write_file_contents;

// Built on first use and then shared by all tests in this file, so a test that needs a changed row
// copies the entry instead of altering the table.
const CommandTable& real_table() {
    static const CommandTable table = build_command_table();
    return table;
}

// Runs one call with a default DispatchEnv, so no pools are handed over, and blocks until the
// reply arrives. The wait has no time limit: a command that never answers would hang the test. The
// sink refers to the local promise, which is declared first and so outlives the call.
Reply call_in(const CommandTable& table, const std::string& name, nlohmann::json args) {
    std::promise<Reply> promise;
    CommandCall c{name, std::move(args), "main", nullptr,
                  ReplySink([&](Reply r) { promise.set_value(std::move(r)); })};
    if (!dispatch_command(table, c, DispatchEnv{})) return Reply::error(not_found_text(name));
    // Taking the future after the dispatch is fine even if the reply is already there, since the
    // promise keeps the value.
    return promise.get_future().get();
}

Reply call(const std::string& name, nlohmann::json args) {
    return call_in(real_table(), name, std::move(args));
}

// The rows share one directory and build on each other, so their order matters: copy_path makes
// notes-copy.md, rename_path turns it into renamed.md, move_path puts that into the sub directory
// from create_dir, and delete_path removes sub. A row inserted or moved in that chain can break
// the ones after it.
TEST(FileCommands, RowsAnswerThroughTheDispatcher) {
    TempDir dir;
    const std::string root = dir.str();
    // These 12 bytes explain the numbers below. "world" starts at offset 6, so the search reports
    // column 7, counted from 1, and matches WORLD without regard to case. The chunk from 6 with
    // length 5 ends at 11, one short of 12, hence eof false.
    write_file_contents(dir / "notes.md", "hello world\n");
    struct Case {
        const char* name;
        nlohmann::json args;
        bool ok;
        // Only a prefix, because some replies go on with values that differ per run, such as
        // modified_ms or the generated image name. Sizes are fixed: two Chinese characters take 4
        // bytes in gbk, and 12 base64 characters with one pad decode to 8 bytes.
        std::string starts;  // the reply's JSON text or error starts with this
    };
    const Case cases[] = {
        {"list_dir", {{"path", root}}, true, R"([{"path":")" + root + R"(/notes.md","name":"notes.md","kind":"file")"},
        {"list_dir", {{"path", root + "/nope"}}, false, "Unable to list directory: No such file or directory"},
        {"search_text", {{"root", root}, {"query", "WORLD"}}, true,
         R"([{"path":")" + root + R"(/notes.md","line":1,"column":7,"preview":"hello world"}])"},
        {"search_text", {{"root", root + "/nope"}, {"query", "x"}, {"caseSensitive", nullptr}}, false,
         "Unable to inspect search root: "},
        {"open_file", {{"path", root + "/notes.md"}}, true, R"({"path":")" + root + R"(/notes.md","name":"notes.md","contents":"hello world\n","encoding":"utf-8","size":12,)"},
        {"read_large_file_chunk", {{"request", {{"path", root + "/notes.md"}, {"offset", 6}, {"length", 5}}}}, true,
         R"({"path":")" + root + R"(/notes.md","contents":"world","encoding":"utf-8","size":12,"offset":6,"chunkEnd":11,"eof":false})"},
        {"save_file", {{"request", {{"path", root + "/saved.txt"}, {"contents", "中文"}, {"encoding", "gbk"}}}}, true,
         R"({"path":")" + root + R"(/saved.txt","size":4,"modified_ms":)"},
        {"create_dir", {{"parent", root}, {"name", "sub"}}, true,
         R"({"path":")" + root + R"(/sub","name":"sub","kind":"directory","readonly":false,"has_children":false})"},
        {"create_file", {{"parent", root}, {"name", "  "}}, false, "Name cannot be empty"},
        {"copy_path", {{"path", root + "/notes.md"}}, true, R"({"path":")" + root + R"(/notes-copy.md")"},
        {"rename_path", {{"request", nlohmann::json::array({root + "/notes-copy.md", "renamed.md"})}}, true,
         R"({"path":")" + root + R"(/renamed.md")"},
        {"move_path", {{"request", {{"path", root + "/renamed.md"}, {"parent", root + "/sub"}}}}, true,
         R"({"path":")" + root + R"(/sub/renamed.md")"},
        {"rename_path", {{"request", {{"path", root}}}}, false,
         "invalid args `request` for command `rename_path`: missing field `name`"},
        {"delete_path", {{"path", root + "/sub"}}, true, "null"},
        {"reveal_path_in_file_explorer", {{"path", root + "/nope"}}, false, "Unable to inspect path: "},
        {"open_image_file", {{"path", root + "/notes.md"}}, false, "Path is not a supported image file"},
        {"open_pdf_file", {{"path", root + "/notes.md"}}, false, "Path is not a PDF file"},
        {"save_image_file", {{"request", {{"path", root + "/a.png"}, {"mime_type", "image/png"}, {"data_base64", "iVBORw0KGgo="}}}}, true,
         R"({"path":")" + root + R"(/a.png","size":8,)"},
        {"save_markdown_image", {{"request", {{"document_path", root + "/notes.md"}, {"mime_type", "image/png"}, {"data_base64", "iVBORw0KGgo="}}}}, true,
         R"({"path":")" + root + R"(/assets/image-)"},
        {"startup_workspace_path", nlohmann::json::object(), true, "null"},
    };
    for (const Case& c : cases) {
        const Reply reply = call(c.name, c.args);
        EXPECT_EQ(reply.ok(), c.ok) << c.name << ": " << reply.data;
        // A reply shorter than the expected prefix is compared whole, so it fails the check
        // instead of throwing.
        EXPECT_EQ(reply.data.substr(0, c.starts.size()), c.starts) << c.name;
    }
}

TEST(FileCommands, FailedWorkersGetTheirPrefix) {
    // The real rows' entries with a body that fails abnormally.
    for (const char* name : {"list_dir", "search_text"}) {
        // A copy of the real entry keeps its mode and worker prefix, which are under test, and
        // leaves the shared table unchanged. Only decode is replaced.
        CommandEntry entry = *real_table().find(name);
        entry.decode = [](const ArgSource&) -> Result<PreparedBody> {
            return PreparedBody([]() -> Reply { throw std::runtime_error("worker exploded"); });
        };
        CommandTable table;
        table.add(std::move(entry));
        // An empty payload will do, because the replaced decoder never reads its source.
        const Reply reply = call_in(table, name, nlohmann::json::object());
        ASSERT_FALSE(reply.ok());
        // Compared as std::string, since == on two char pointers would compare addresses.
        EXPECT_EQ(reply.data, std::string(name) == std::string("list_dir")
                                  ? "Directory listing task failed: worker exploded"
                                  : "Search task failed: worker exploded");
    }
}

// Starts with no clipboard facility installed and expects the error for that state, so an earlier
// test that left one behind would break the first check.
TEST(FileCommands, ClipboardRowsAnswerFromTheFacility) {
    EXPECT_EQ(call("clipboard_read_text", nlohmann::json::object()).data,
              "Unable to read clipboard: no display is available");
    auto clipboard = std::make_shared<platform::MemoryClipboard>();
    // One pixel at four bytes, with the length spelled out. Those 4 bytes become the 8 base64
    // characters "AQIDBA==" in the reply.
    clipboard->set({"copied", platform::ClipboardImage{1, 1, std::string("\x01\x02\x03\x04", 4)}, std::nullopt,
                    std::nullopt});
    platform::set_clipboard_facility(clipboard);
    EXPECT_EQ(call("clipboard_read_text", nlohmann::json::object()).data, "\"copied\"");
    EXPECT_EQ(call("clipboard_read_text_and_images", nlohmann::json::object()).data,
              R"({"text":"copied","images":[{"width":1,"height":1,"name":"clipboard-image-1.png","mimeType":"image/png","rgbaBase64":"AQIDBA=="}]})");
    // The facility is shared by the whole process, so it is taken out again for the tests that run
    // later.
    platform::set_clipboard_facility(nullptr);
}

}  // namespace
}  // namespace brackwen::commands
