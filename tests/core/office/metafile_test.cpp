// Metafile to PNG: the signature table, the size checks before rendering,
// the staging folder and the read-back cap.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "base/file_io.h"
#include "core/office/metafile.h"
#include "office_fixtures.h"
#include "support/temp_dir.h"

namespace brackwen::core::office {
namespace {

namespace fs = std::filesystem;

// Points TMPDIR at a folder of the test while it lives, so that staging
// folders left behind can be counted.
class ScopedTmpdir {
  public:
    // The old value is copied into a string before setenv runs, since the pointer from getenv may
    // go stale once the environment changes.
    explicit ScopedTmpdir(const fs::path& dir) {
        if (const char* old = std::getenv("TMPDIR")) old_ = old;
        ::setenv("TMPDIR", dir.c_str(), 1);
    }
    // Puts back what the constructor found. A variable that was unset is removed again rather than
    // left as an empty string.
    ~ScopedTmpdir() {
        if (old_) {
            ::setenv("TMPDIR", old_->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }

  private:
    // No value means TMPDIR was unset, which is kept apart from a variable set to the empty
    // string.
    std::optional<std::string> old_;
};

// Looks at direct children only. A folder counts when its name starts with ".tmp", so other
// entries in the test folder do no harm.
std::size_t staging_folders(const fs::path& dir) {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().starts_with(".tmp")) ++count;
    return count;
}

// Each accepted signature sits beside near misses: one byte short, or one byte changed. "none"
// stands for an empty result.
TEST(ImageSniffing, SignatureTable) {
    struct Case {
        std::string bytes;
        std::string expected;
    };
    // Rows with zero bytes pass their length, because the plain string constructor would stop at
    // the first zero. "RIFF", four zeros and "WEBP" make 12.
    const std::vector<Case> cases = {
        {"\x89PNG\r\n\x1A\n", "image/png"},
        {"\x89PNG\r\n\x1A", "none"},
        {"", "none"},
        {"B", "none"},
        {"BM", "image/bmp"},
        {"BX", "none"},
        {"\xFF\xD8\xFF", "image/jpeg"},
        {"\xFF\xD8", "none"},
        {"GIF89", "none"},
        {"GIF87a", "image/gif"},
        {"GIF89a..", "image/gif"},
        {std::string("RIFF\0\0\0\0WEBP", 12), "image/webp"},
        {std::string("RIFF\0\0\0\0WEBX", 12), "none"},
        {"BMxxxx", "image/bmp"},
        {std::string("\0\0\1", 3), "none"},
        {std::string("\0\0\1\0", 4), "image/x-icon"},
        {std::string("\0\0\2\0", 4), "none"},
    };
    for (const Case& c : cases) {
        const auto mime = sniff_image_mime_type(c.bytes);
        // A failure prints the length of the input, as the bytes themselves are not printable
        // text.
        EXPECT_EQ(mime ? std::string(*mime) : "none", c.expected) << c.bytes.size();
    }
    EXPECT_EQ(sniff_image_mime_type(std::string("RIFF\0\0\0\0WEBP", 12)).value_or("none"), "image/webp");
}

// TMPDIR is redirected after the folder exists and, as locals are destroyed in reverse order,
// restored before the folder object goes.
TEST(MetafileConversion, KindsAndDimensionLimits) {
    testing::TempDir dir("office-metafile");
    ScopedTmpdir tmpdir(dir.path());
    struct Case {
        std::string label;
        std::string bytes;
        std::string kind;
        std::string expected;  // "png WxH" or the message
    };
    // Two limits are pinned. By area, 16384 x 2441 = 39,993,344 pixels passes, while 6325 x 6325 =
    // 40,005,625 and 16384 x 2442 = 40,009,728 are refused. By side, 16385 x 1 is refused although
    // its area is tiny. The kind is matched without regard to case but not with a leading dot, and
    // EMF bytes under the name wmf still convert.
    const std::vector<Case> cases = {
        {"small EMF", testing::office::emf_header(40, 20), "EMF", "png"},
        {"small placeable WMF", testing::office::placeable_wmf(40, 20), "wmf", "png"},
        {"EMF bytes named wmf", testing::office::emf_header(30, 10), "wmf", "png"},
        {"16384 x 2441", testing::office::emf_header(16384, 2441), "emf", "png"},
        {"16384 x 2442", testing::office::emf_header(16384, 2442), "emf", "Metafile preview dimensions exceed the limit"},
        {"6325 x 6325", testing::office::emf_header(6325, 6325), "emf", "Metafile preview dimensions exceed the limit"},
        {"width 0", testing::office::emf_header(0, 10), "emf", "Metafile preview dimensions exceed the limit"},
        {"16385 x 1", testing::office::emf_header(16385, 1), "emf", "Metafile preview dimensions exceed the limit"},
        {"WMF 0 wide", testing::office::placeable_wmf(0, 10), "wmf", "Metafile preview dimensions exceed the limit"},
        {"garbage", std::string(200, 'g'), "emf", "GDI+ image load failed with status 13"},
        {"leading dot", testing::office::emf_header(40, 20), ".emf", "Metafile format is not supported"},
        {"emz", testing::office::emf_header(40, 20), "emz", "Metafile format is not supported"},
        {"png", testing::office::emf_header(40, 20), "png", "Metafile format is not supported"},
    };
    for (const Case& c : cases) {
        auto png = convert_metafile_to_png(c.bytes, c.kind);
        if (c.expected == "png") {
            // The assertion ends the test on failure, so the result is not dereferenced below
            // without a value.
            ASSERT_TRUE(png) << c.label << ": " << png.message();
            EXPECT_EQ(sniff_image_mime_type(*png).value_or("none"), "image/png") << c.label;
        } else {
            // An unexpected success is compared as "png", so message() is called only on a failed
            // result.
            EXPECT_EQ(png ? std::string("png") : png.message(), c.expected) << c.label;
        }
        // Checked after successes and refusals alike. A folder left by one row would also fail the
        // rows after it.
        EXPECT_EQ(staging_folders(dir.path()), 0u) << c.label;
    }
}

// The sizes must come back exactly, though the EMF fixture also stores its frame in rounded
// hundredths of a millimetre: 188 pixels become 4974.
TEST(MetafileConversion, ReportedSizes) {
    int status = 0;
    struct Case {
        std::string bytes;
        std::uint64_t width, height;
    };
    const std::vector<Case> cases = {
        {testing::office::emf_header(188, 88), 188, 88},
        {testing::office::placeable_wmf(141, 66), 141, 66},
    };
    for (const Case& c : cases) {
        auto size = get_metafile_dimensions(c.bytes, &status);
        ASSERT_TRUE(size) << size.message();
        EXPECT_EQ(size->width, c.width);
        EXPECT_EQ(size->height, c.height);
    }
}

// The cap is 12 * 1024 * 1024 = 12582912 bytes and is inclusive: one byte more is refused.
TEST(MetafileConversion, ReadBackCap) {
    testing::TempDir dir("office-readback");
    const std::string signature = "\x89PNG\r\n\x1A\n";
    struct Case {
        std::string name;
        std::uintmax_t size;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"limit.png", 12582912, "ok"},
        {"over.png", 12582913, "Converted metafile preview exceeds the 12 MiB limit"},
        {"notpng.png", 0, "Converted metafile preview is not a PNG image"},
    };
    for (const Case& c : cases) {
        // Size 0 is a marker, not a length: it selects GIF bytes and skips the resize below.
        testing::office::write_file(dir / c.name, c.size ? signature : "GIF89a");
        // Growing the file fills it with zeros after the signature, so it reaches the wanted size
        // and still starts like a PNG.
        if (c.size) fs::resize_file(dir / c.name, c.size);
        auto png = read_converted_png(dir / c.name);
        EXPECT_EQ(png ? std::string("ok") : png.message(), c.expected) << c.name;
        if (png) {
            EXPECT_EQ(png->size(), c.size);
        }
    }
    // A folder can be inspected but not read as a file, so it reaches the second of the two error
    // texts, while the missing path below stops at the first.
    fs::create_directories(dir / "folder.png");
    auto folder = read_converted_png(dir / "folder.png");
    ASSERT_FALSE(folder);
    EXPECT_TRUE(folder.message().starts_with("Unable to read converted metafile preview: ")) << folder.message();
    auto missing = read_converted_png(dir / "missing.png");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.message().starts_with("Unable to inspect converted metafile preview: ")) << missing.message();
}

// Only the start of the message is compared, leaving the text after the colon free to vary.
TEST(MetafileConversion, StagingFolderFailure) {
    testing::TempDir dir("office-staging");
    // TMPDIR names a regular file: the staging folder cannot be made.
    testing::office::write_file(dir / "file", "x");
    ScopedTmpdir tmpdir(dir / "file");
    auto png = convert_metafile_to_png(testing::office::emf_header(10, 10), "emf");
    ASSERT_FALSE(png);
    EXPECT_TRUE(png.message().starts_with("Unable to create metafile preview directory: ")) << png.message();
}

}  // namespace
}  // namespace brackwen::core::office
