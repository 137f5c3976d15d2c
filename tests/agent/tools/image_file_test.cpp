/*
 * Checks how image files become data URLs and how image attachments are gathered from tool
 * results. The first half reads small files from a temporary folder; the second hands nested JSON
 * to the collector and looks at the list it fills.
 */
#include "agent/tools/image_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "support/temp_dir.h"
#include "support/workspace_builder.h"

namespace brackwen::tools {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The length is given because the bytes include zeros, where a string made from the bare literal
// would end.
const std::string kPng("\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR", 16);

class ImageFiles : public ::testing::Test {
  protected:
    brackwen::testing::TempDir dir{"tools-images"};
    brackwen::testing::WorkspaceBuilder b{dir.path()};
    std::string at(const char* name) { return (dir.path() / name).string(); }
};

TEST_F(ImageFiles, AttachmentsAndCollection) {
    b.file("Photo.PNG", kPng).file("pic.bmp", "BMxx").file(".png", "text");
    const auto attachment = read_image_attachment(at("Photo.PNG"));
    ASSERT_TRUE(attachment && *attachment);
    EXPECT_EQ((*attachment)->mime_type, "image/png");
    EXPECT_EQ((*attachment)->data_url, "data:image/png;base64," + encode_base64(kPng));
    // The outer result still holds a value here: a file that gives no attachment is an empty
    // optional, not an error.
    EXPECT_FALSE(*read_image_attachment(at("pic.bmp")));
    EXPECT_FALSE(*read_image_attachment(at(".png")));

    const json image = {{"dataUrl", "data:image/png;base64,AA=="}, {"mimeType", "image/png"}};
    const json results =
        json::array({{{"files", json::array({{{"result", {{"__brackwenImageAttachment", image}}}},
                                             {{"result", {{"__brackwenImageAttachment", image}}}}})}},
                     {{"__brackwenImageAttachment", {{"dataUrl", "data:x"}, {"mimeType", 5}}}},
                     {{"__brackwenImageAttachment",
                       {{"dataUrl", "data:image/gif;base64,R0"}, {"mimeType", "image/gif"}}}}});
    std::vector<protocol::AiImageAttachment> list;
    collect_tool_image_attachments(results, list);
    // Four markers yield two entries: the repeated PNG is kept once, and the one with a numeric
    // mimeType is dropped.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].data_url, "data:image/png;base64,AA==");
    EXPECT_EQ(list[1].mime_type, "image/gif");
}

}  // namespace
}  // namespace brackwen::tools
