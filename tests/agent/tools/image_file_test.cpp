#include "agent/tools/image_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"
#include "support/workspace_builder.h"

namespace brackwen::tools {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

const std::string kPng("\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR", 16);
const std::string kJpeg("\xFF\xD8\xFF\xE0", 4);

class ImageFiles : public ::testing::Test {
  protected:
    brackwen::testing::TempDir dir{"tools-images"};
    brackwen::testing::WorkspaceBuilder b{dir.path()};
    std::string at(const char* name) { return (dir.path() / name).string(); }
};

TEST_F(ImageFiles, TypesAndSignatures) {
    b.file("photo.JPG", kJpeg).file("photo.png", kJpeg).file("icon.ico", std::string("\0\0\1\0", 4));
    b.file("logo.svg", "<svg/>").file("short.webp", "RIFF0000WEB").file("ok.webp", "RIFF0000WEBPxx");
    b.file("empty.png", "").file("a.gif", "GIF89a..").file("b.gif", "GIF88a..").file("p.bmp", "BMxx");
    struct Row {
        const char* name;
        std::string outcome;
    } rows[] = {
        {"photo.JPG", "image/jpeg"},
        {"photo.png", "Image file signature does not match its extension"},
        {"icon.ico", "image/x-icon"},
        {"logo.svg", "Path is not a supported image file"},
        {"short.webp", "Image file signature does not match its extension"},
        {"ok.webp", "image/webp"},
        {"empty.png", "Image file signature does not match its extension"},
        {"a.gif", "image/gif"},
        {"b.gif", "Image file signature does not match its extension"},
        {"p.bmp", "image/bmp"},
        {"missing.png", "Unable to read image file: No such file or directory (os error 2)"},
    };
    for (const auto& row : rows) {
        const auto opened = open_image_file(at(row.name));
        EXPECT_EQ(opened ? opened->mime_type : opened.message(), row.outcome) << row.name;
    }
    const auto jpeg = open_image_file(at("photo.JPG"));
    EXPECT_EQ(jpeg->name, "photo.JPG");
    EXPECT_EQ(jpeg->size, 4u);
    EXPECT_EQ(jpeg->data_base64, "/9j/4A==");
    EXPECT_GT(jpeg->modified_ms, 0u);
    EXPECT_FALSE(jpeg->readonly);
    ::chmod(at("photo.JPG").c_str(), 0444);
    EXPECT_TRUE(open_image_file(at("photo.JPG"))->readonly);
    const json reply = json::parse(opened_image_file_json(*jpeg));
    EXPECT_EQ(opened_image_file_json(*jpeg).substr(0, 9), "{\"path\":\"");
    EXPECT_EQ(reply["mime_type"], "image/jpeg");
}

TEST_F(ImageFiles, FoldersAndFifosAreNotFiles) {
    b.dir("folder.png/");
    ASSERT_EQ(::mkfifo(at("pipe.png").c_str(), 0600), 0);
    EXPECT_EQ(open_image_file(at("folder.png")).message(), "Path is not a file");
    EXPECT_EQ(open_image_file(at("pipe.png")).message(), "Path is not a file");
}

TEST_F(ImageFiles, SizeLimitIsExactlyTwentyMebibytes) {
    b.file("big.png", kPng).file("bigger.png", kPng);
    ASSERT_EQ(::truncate(at("big.png").c_str(), 20971520), 0);
    ASSERT_EQ(::truncate(at("bigger.png").c_str(), 20971521), 0);
    const auto big = open_image_file(at("big.png"));
    ASSERT_TRUE(big) << big.message();
    EXPECT_EQ(big->size, 20971520u);
    EXPECT_EQ(big->data_base64.size(), (20971520u + 2) / 3 * 4);
    EXPECT_EQ(open_image_file(at("bigger.png")).message(), "Image file exceeds the 20 MiB size limit");
}

TEST(Base64, PaddingAndAlphabet) {
    EXPECT_EQ(encode_base64(""), "");
    EXPECT_EQ(encode_base64("a"), "YQ==");
    EXPECT_EQ(encode_base64("ab"), "YWI=");
    EXPECT_EQ(encode_base64("abc"), "YWJj");
    EXPECT_EQ(encode_base64("\xFB\xFF\xBF"), "+/+/");
}

TEST_F(ImageFiles, AttachmentsAndCollection) {
    b.file("Photo.PNG", kPng).file("pic.bmp", "BMxx").file(".png", "text");
    const auto attachment = read_image_attachment(at("Photo.PNG"));
    ASSERT_TRUE(attachment && *attachment);
    EXPECT_EQ((*attachment)->mime_type, "image/png");
    EXPECT_EQ((*attachment)->data_url, "data:image/png;base64," + encode_base64(kPng));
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
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].data_url, "data:image/png;base64,AA==");
    EXPECT_EQ(list[1].mime_type, "image/gif");
}

}  // namespace
}  // namespace brackwen::tools
