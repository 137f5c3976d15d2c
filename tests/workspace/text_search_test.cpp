// The editor's workspace search.
#include "workspace/text_search.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/file_contents.h"
#include "support/temp_dir.h"

namespace brackwen::workspace {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file_contents;

// Uses EXPECT because ASSERT returns without a value and so cannot be used in a function with a
// result. A failed search is recorded and yields no hits, so callers that index into the list must
// check its size first.
std::vector<TextSearchHit> must_search(const std::string& root, const std::string& query, bool exact = false,
                                       std::optional<std::uint64_t> limit = std::nullopt) {
    auto hits = search_text(root, query, exact, limit);
    EXPECT_TRUE(hits) << hits.message();
    return hits ? *hits : std::vector<TextSearchHit>{};
}

TEST(TextSearch, EdgeCases) {
    TempDir dir;
    const std::string root = dir.str();
    // The three lines cover a CR LF ending, surrounding blanks and a last line without a newline,
    // which must still count as a line.
    write_file_contents(dir / "a.txt", "one abc abc abc\r\n\t  ABC indented  \nlast ABC");
    write_file_contents(dir / "zh.txt", "中文ABC\n");
    write_file_contents(dir / "long.txt", std::string(300, 'x') + "needle\n");
    // Each of these files holds "abc", so walking into any of the four folders would raise the
    // counts below.
    for (const char* ignored : {"node_modules", "target", ".git", "dist"})
        write_file_contents(dir / "sub" / ignored / "f.txt", "abc");
    write_file_contents(dir / "sub/dist.txt", "no");
    struct Case {
        std::string query;
        bool exact;
        std::size_t hits;
    };
    // Hits count lines, not occurrences. "ABC" without case finds three lines in a.txt and one in
    // zh.txt, so 4. With case the first line of a.txt drops out, leaving 3.
    for (const Case& c : {Case{"   ", false, 0}, Case{" abc ", true, 1}, Case{"ABC", false, 4},
                          Case{"ABC", true, 3}, Case{"中文abc", false, 1}, Case{"needle", true, 1}}) {
        EXPECT_EQ(must_search(root, c.query, c.exact).size(), c.hits) << c.query;
    }
    auto a = must_search((dir / "a.txt").string(), "abc");
    ASSERT_EQ(a.size(), 3u) << "a root that is a file searches it alone, one hit per line";
    // Columns start at 1: "one " takes four bytes, so the first match begins at 5.
    EXPECT_EQ(a[0].column, 5u);
    EXPECT_EQ(a[0].preview, "one abc abc abc") << "no carriage return";
    EXPECT_EQ(a[1].line, 2u);
    EXPECT_EQ(a[1].preview, "ABC indented") << "trimmed";
    EXPECT_EQ(a[2].line, 3u);
    auto zh = must_search((dir / "zh.txt").string(), "abc");
    ASSERT_EQ(zh.size(), 1u);
    // Each of the two Chinese characters takes three bytes in UTF-8, so the match starts after six
    // bytes, at column 7.
    EXPECT_EQ(zh[0].column, 7u) << "bytes of the lower-cased line";
    auto longer = must_search((dir / "long.txt").string(), "needle");
    ASSERT_EQ(longer.size(), 1u);
    // The preview is cut at 240 characters from the start of the line. The match begins after 300,
    // so a hit's preview need not contain the needle.
    EXPECT_EQ(longer[0].preview, std::string(240, 'x'));
    EXPECT_EQ(to_json_text(zh[0]), "{\"path\":\"" + (dir / "zh.txt").string() +
                                       "\",\"line\":1,\"column\":7,\"preview\":\"中文ABC\"}");
}

TEST(TextSearch, LimitsAndRoots) {
    TempDir dir;
    std::string many;
    // 2,500 matching lines are more than the largest limit, so every count below is set by the
    // limit and not by the file.
    for (int i = 0; i < 2500; ++i)
        many += "hit\n";
    write_file_contents(dir / "many.txt", many);
    const std::string root = dir.str();
    struct Case {
        std::optional<std::uint64_t> limit;
        std::size_t hits;
    };
    // A limit of 0 yields nothing and does not mean "unlimited". No limit gives 200, and 5,000 is
    // lowered to 2,000.
    for (const Case& c : {Case{0, 0}, Case{std::nullopt, 200}, Case{5000, 2000}, Case{1, 1}}) {
        EXPECT_EQ(must_search(root, "hit", false, c.limit).size(), c.hits);
    }
    EXPECT_EQ(must_search((dir / "nope").string(), "  ").size(), 0u)
        << "a blank query never inspects the root";
    auto missing = search_text((dir / "nope").string(), "x", false, std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.message(), "Unable to inspect search root: No such file or directory (os error 2)");
    // A root that is a link to a folder is searched, its hits named under it.
    fs::create_directory_symlink(dir.path(), dir / "../" / (dir.path().filename().string() + "-link"));
    // The link lies beside the temporary folder, not in it, so it has to be removed by hand.
    const std::string linked = dir.str() + "-link";
    auto through = must_search(linked, "hit", false, 1);
    // Removing a link leaves its target alone. It happens before the assertions, so a failed one
    // cannot leave the link behind.
    fs::remove(linked);
    ASSERT_EQ(through.size(), 1u);
    EXPECT_EQ(through[0].path, linked + "/many.txt");
    // The root itself is searched whatever its name.
    write_file_contents(dir / "dist/in.txt", "hit");
    EXPECT_EQ(must_search((dir / "dist").string(), "hit").size(), 1u);
}

TEST(TextSearch, SkippedFiles) {
    TempDir dir;
    {
        std::ofstream big(dir / "big.txt");
        big << "findme";
    }
    // One byte over 20 MiB. The needle sits right at the front, so the file can be missing from
    // the hits only because of its size.
    fs::resize_file(dir / "big.txt", 20971521);
    // The length is given because the text contains zero bytes, at which a plain C string would
    // end: two bytes of mark plus six characters of two bytes make 14.
    write_file_contents(dir / "u16.txt", std::string("\xFF\xFE"
                                                     "f\0i\0n\0d\0m\0e\0",
                                                     14));
    write_file_contents(dir / "gbk.txt", "\xD6\xD0\xCE\xC4 findme");
    auto hits = must_search(dir.str(), "findme");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].path, (dir / "gbk.txt").string());
    // The preview is the decoded text in UTF-8, not the GBK bytes of the file.
    EXPECT_EQ(hits[0].preview, "中文 findme");
    // Characters beyond ASCII that lower-case to ASCII still match.
    write_file_contents(dir / "kelvin.txt", "200 \xE2\x84\xAA");
    // E2 84 AA is the Kelvin sign, which lower-cases to "k". The file has no ASCII "k", so a raw
    // byte test alone would miss it.
    EXPECT_EQ(must_search((dir / "kelvin.txt").string(), "200 k").size(), 1u);
}

// Files are first tested for an ASCII needle on their raw bytes; a match
// that only decoding or lower-casing makes must still be found, and files
// that cannot hold the needle are passed over whatever their bytes.
TEST(TextSearch, RawByteTestKeepsEveryMatch) {
    TempDir dir;
    struct Case {
        const char* why;
        std::string bytes;
        std::string query;
        bool exact;
        std::size_t hits;
    };
    // The Kelvin rows expect a hit without case and none with it, as the sign becomes "k" only by
    // lower-casing. C4 B0 lower-cases to "i" plus the combining dot CC 87, which is why the query
    // spells out both. A file that does not decode gives no hits even when its raw bytes contain
    // the needle.
    const std::vector<Case> cases = {
        {"ASCII, other case", "x FindMe y\n", "findme", false, 1},
        {"ASCII, case kept", "x FindMe y\n", "findme", true, 0},
        {"byte order mark",
         "\xEF\xBB\xBF"
         "findme\n",
         "findme", true, 1},
        {"needle right after the byte order mark",
         "\xEF\xBB\xBF"
         "FINDME",
         "findme", false, 1},
        {"GBK two-byte text around it",
         "\xD6\xD0"
         "findme\xCE\xC4\n",
         "findme", true, 1},
        {"UTF-8 Kelvin sign", "200 \xE2\x84\xAA\n", "200 k", false, 1},
        {"UTF-8 dotted capital I", "\xC4\xB0stanbul\n", "i\xCC\x87stanbul", false, 1},
        {"GBK four-byte Kelvin sign", "200 \x81\x36\xBF\x32\n", "200 k", false, 1},
        {"GBK four-byte Kelvin sign, case kept", "200 \x81\x36\xBF\x32\n", "200 k", true, 0},
        {"digits after UTF-8 text",
         "\xC3\xA9"
         "1\xC3\xA9"
         "2 no\n",
         "findme", false, 0},
        {"not text, needle absent", "\xFF\xFE\xFF no\n", "findme", false, 0},
        {"not text, needle present", "\xFF\xFE\xFF findme\n", "findme", false, 0},
        {"needle split by a line break", "find\nme\n", "findme", false, 0},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // Each case gets its own file and passes that file as the root, so the files of earlier
        // cases cannot add hits.
        const fs::path file = dir / ("case" + std::to_string(i) + ".txt");
        write_file_contents(file, c.bytes);
        EXPECT_EQ(must_search(file.string(), c.query, c.exact).size(), c.hits) << c.why;
    }
}

}  // namespace
}  // namespace brackwen::workspace
