/*
 * Compares the prefix reader, which works piece by piece, with the reader that loads a whole file
 * and serves as the reference. Each sample is written to a temporary file, read once in full, then
 * read as a prefix with several character limits. Because both results must match, the samples
 * need no expected values of their own. A second test covers paths that cannot be read at all.
 */
#include "base/encoding/text_prefix.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "workspace/path_helpers.h"
#include "base/encoding/gbk.h"
#include "base/encoding/text_encoding.h"
#include "support/temp_dir.h"

namespace brackwen::text {
namespace {

// Binary mode keeps CR LF and invalid bytes as given. The stream closes on return, so the data is
// written out before a reader opens the file.
void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// A text whose multi-byte characters straddle the 64 KiB pieces of the reader.
std::string long_text(std::size_t bytes) {
    std::string text;
    // The unit is 11 bytes long, with the emoji at offsets 5 to 8. The second piece boundary, byte
    // 131072, is 11 * 11915 + 7, so it cuts an emoji in two.
    const std::string unit = "ab\xE4\xB8\xAD\xF0\x9F\x98\x80\r\n";  // 'a' 'b' 中 😀 CR LF
    while (text.size() < bytes)
        text += unit;
    return text;
}

std::string to_gbk(const std::string& utf8_text) {
    std::string out;
    EXPECT_TRUE(gbk::encode(utf8_text, out));
    return out;
}

// The bounded reader must agree with the whole-file reader: same encoding,
// same failure text, the same first characters and the exact total.
TEST(TextFilePrefix, AgreesWithTheWholeFileReader) {
    testing::TempDir dir;
    std::string gbk_body;
    for (int i = 0; i < 30000; ++i)
        gbk_body += "中文x";
    const std::string gbk_bytes = to_gbk(gbk_body) + "\x81\x30\x81\x30";  // ends with a four-byte sequence
    // The bad byte lies beyond the first 64 KiB, so the first piece alone looks valid. 0xFF never
    // occurs in UTF-8.
    std::string bad_marked = "\xEF\xBB\xBF" + long_text(70000);
    bad_marked[69990] = '\xFF';
    std::string neither = long_text(70000);
    neither[66000] = '\xFF';
    neither[66001] = '\xFF';
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"short", "hello\nworld"},
        {"long utf-8", long_text(200000)},
        {"marked", "\xEF\xBB\xBF" + long_text(140000)},
        {"marked but invalid late", bad_marked},
        {"cut at the end", long_text(70000) + "\xE4\xB8"},
        {"gbk", gbk_bytes},
        {"gbk cut inside a character", gbk_bytes.substr(0, gbk_bytes.size() - 1)},
        {"neither", neither},
        {"utf-16", std::string("\xFF\xFEh\0i", 5)},
    };
    for (const auto& c : cases) {
        const auto path = dir / "f.txt";
        write_file(path, c.bytes);
        const auto whole = read_text_file(path);
        // A limit of 0 must still yield the exact total, and 1000000 exceeds the length of every
        // sample, so nothing is cut.
        for (const std::size_t keep :
             {std::size_t{0}, std::size_t{5}, std::size_t{6000}, std::size_t{1000000}}) {
            const auto prefix = read_text_file_prefix(path, keep);
            ASSERT_EQ(prefix.ok(), whole.ok()) << c.name;
            if (!whole) {
                EXPECT_EQ(prefix.message(), whole.message()) << c.name;
                continue;
            }
            EXPECT_EQ(prefix->encoding, whole->encoding) << c.name;
            EXPECT_EQ(prefix->total_chars, workspace::count_chars(whole->text)) << c.name;
            EXPECT_EQ(prefix->text, workspace::truncate_chars(whole->text, keep).text)
                << c.name << " keep " << keep;
        }
    }
}

TEST(TextFilePrefix, ReportsWhyAFileCannotBeRead) {
    testing::TempDir dir;
    EXPECT_EQ(read_text_file_prefix(dir.path(), 10).message(), read_text_file(dir.path()).message());
    EXPECT_EQ(read_text_file_prefix(dir / "missing", 10).message(),
              "Unable to read file: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace brackwen::text
