// The clipboard commands' bodies over an in-memory clipboard.
#include "workspace/clipboard_content.h"

#include <gtest/gtest.h>

namespace brackwen::workspace {
namespace {

using platform::ClipboardImage;
using platform::MemoryClipboard;

// Reads text and pictures from an in-memory clipboard and compares the answers, as plain text or
// as JSON, with a table of clipboard states. The read commands deliver their result to a callback,
// and two small helpers turn that into a return value. This works only because the callback has
// run by the time the read returns.
Result<std::string> text_of(const std::shared_ptr<platform::ClipboardFacility>& facility) {
    std::optional<Result<std::string>> out;
    read_clipboard_text(facility, [&](Result<std::string> r) { out.emplace(std::move(r)); });
    return std::move(*out);
}

// The callback writes to a local by reference, and the optional is read right after the call. A
// facility that answered later would find the local gone and leave the optional empty here.
Result<ClipboardContent> content_of(const std::shared_ptr<platform::ClipboardFacility>& facility) {
    std::optional<Result<ClipboardContent>> out;
    read_clipboard_text_and_images(facility, [&](Result<ClipboardContent> r) { out.emplace(std::move(r)); });
    return std::move(*out);
}

TEST(Clipboard, Outcomes) {
    // Two pixels of four bytes, red with full alpha and blue with alpha 0x80. The length is given
    // because the data contains zero bytes.
    const ClipboardImage two_by_one{2, 1, std::string("\xFF\x00\x00\xFF\x00\x00\xFF\x80", 8)};
    struct Case {
        const char* label;
        MemoryClipboard::Contents contents;
        std::string text;     // clipboard_read_text, or its message
        std::string content;  // clipboard_read_text_and_images, or its message
    };
    const std::string image_json =
        R"({"width":2,"height":1,"name":"clipboard-image-1.png","mimeType":"image/png","rgbaBase64":"/wAA/wAA/4A="})";
    // The four members are the text, the picture, the text error and the picture error. The
    // combined read fails only when an error leaves it with nothing to return: a picture hides a
    // text error, and the text "hi" hides a picture error. Without either, the text's error comes
    // before the picture's. An empty clipboard with no error is a success.
    const Case cases[] = {
        {"empty", {}, "", R"({"text":"","images":[]})"},
        {"text", {"hi", std::nullopt, std::nullopt, std::nullopt}, "hi", R"({"text":"hi","images":[]})"},
        {"image only", {std::nullopt, two_by_one, std::nullopt, std::nullopt}, "",
         R"({"text":"","images":[)" + image_json + "]}"},
        {"both", {"hi", two_by_one, std::nullopt, std::nullopt}, "hi", R"({"text":"hi","images":[)" + image_json + "]}"},
        {"text fails, image read", {std::nullopt, two_by_one, "busy", std::nullopt},
         "Unable to read clipboard: busy", R"({"text":"","images":[)" + image_json + "]}"},
        {"both fail: the text's cause", {std::nullopt, std::nullopt, "text cause", "image cause"},
         "Unable to read clipboard: text cause", "Unable to read clipboard: text cause"},
        {"image fails alone", {std::nullopt, std::nullopt, std::nullopt, "image cause"}, "",
         "Unable to read clipboard: image cause"},
        {"image fails, text read", {"hi", std::nullopt, std::nullopt, "image cause"}, "hi",
         R"({"text":"hi","images":[]})"},
    };
    for (const Case& c : cases) {
        auto clipboard = std::make_shared<MemoryClipboard>();
        clipboard->set(c.contents);
        auto text = text_of(clipboard);
        EXPECT_EQ(text ? *text : text.message(), c.text) << c.label;
        auto content = content_of(clipboard);
        EXPECT_EQ(content ? to_json_text(*content) : content.message(), c.content) << c.label;
    }
}

// A null facility must still reach the callback with an error, otherwise the helpers would read an
// empty optional.
TEST(Clipboard, NoFacilityIsNoDisplay) {
    EXPECT_EQ(text_of(nullptr).message(), "Unable to read clipboard: no display is available");
    EXPECT_EQ(content_of(nullptr).message(), "Unable to read clipboard: no display is available");
}

}  // namespace
}  // namespace brackwen::workspace
