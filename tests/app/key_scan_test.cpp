// No API key ships: the built page (<build>/web), the page as embedded in the
// program (decompressed through the asset table) and the `brackwen` binary
// hold nothing of the shape providers give their keys. The scanner is first
// shown to find a key planted in a small tree written at test time (the
// repository itself holds no key, not even a fake one).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/assets.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"

namespace brackwen::app {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kKeyBody = 48;

bool is_lower(char c) {
    return c >= 'a' && c <= 'z';
}
bool is_alnum(char c) {
    return is_lower(c) || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Every place where two lower-case letters, "-" and 48 letters or digits
// follow each other (a longer run counts too), as the text of the match.
std::vector<std::string> find_keys(std::string_view bytes) {
    std::vector<std::string> found;
    for (std::size_t dash = bytes.find('-', 2); dash != std::string_view::npos;
         dash = bytes.find('-', dash + 1)) {
        if (!is_lower(bytes[dash - 2]) || !is_lower(bytes[dash - 1])) continue;
        std::size_t end = dash + 1;
        while (end < bytes.size() && end - dash - 1 < kKeyBody && is_alnum(bytes[end]))
            ++end;
        if (end - dash - 1 == kKeyBody) found.emplace_back(bytes.substr(dash - 2, 3 + kKeyBody));
    }
    return found;
}

// "<where>: <match>" for every key in a file or in the files under a folder.
std::vector<std::string> scan_path(const fs::path& root) {
    std::vector<std::string> found;
    auto scan_file = [&](const fs::path& file) {
        for (auto& key : find_keys(testing::read_file_contents(file)))
            found.push_back(file.string() + ": " + key);
    };
    if (fs::is_regular_file(root)) {
        scan_file(root);
        return found;
    }
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) scan_file(entry.path());
    }
    return found;
}

std::vector<std::string> scan_embedded_assets() {
    std::vector<std::string> found;
    for (const auto& row : embedded_assets()) {
        const auto asset = load_asset(row.path);
        if (!asset) {
            found.push_back(std::string(row.path) + ": does not decompress");
            continue;
        }
        EXPECT_EQ(asset->bytes.size(), row.size) << row.path;
        for (auto& key : find_keys(asset->bytes))
            found.push_back("embedded " + std::string(row.path) + ": " + key);
    }
    return found;
}

// A key-shaped text made at run time.
std::string planted_key(char letter = 'Q') {
    std::string key = "sk-";
    for (std::size_t i = 0; i < kKeyBody; ++i)
        key += i % 3 == 0 ? static_cast<char>('0' + i % 10) : letter;
    return key;
}

TEST(KeyScan, FindsTheShapeAndNothingShorter) {
    const std::string key = planted_key();
    const struct {
        const char* name;
        std::string bytes;
        std::vector<std::string> want;
    } cases[] = {
        {"in a JavaScript string", "const k=\"" + key + "\";", {key}},
        {"at the very end", "x " + key, {key}},
        {"between NUL bytes", std::string("\0\0", 2) + key + std::string("\0\x01", 2), {key}},
        {"inside a longer run", "xsk-" + key.substr(3) + "ZZ", {key}},
        {"two keys", key + "," + planted_key('r'), {key, planted_key('r')}},
        {"one character short", key.substr(0, key.size() - 1), {}},
        {"an upper-case prefix", "SK-" + key.substr(3), {}},
        {"one letter before the dash", "s-" + key.substr(3), {}},
        {"a dash inside the body", key.substr(0, 20) + "-" + key.substr(20), {}},
        {"empty", "", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(find_keys(c.bytes), c.want) << c.name;
}

TEST(KeyScan, FindsAKeyPlantedInAPageTreeAndABinary) {
    testing::TempDir dir;
    const fs::path page = dir.path() / "web";
    testing::write_file_contents(page / "index.html",
                                 "<!doctype html><script src=\"/assets/index.js\"></script>\n");
    testing::write_file_contents(page / "assets" / "index.js", "export const a=1;\n");
    testing::write_file_contents(page / "assets" / "chunk" / "settings.js",
                                 "const DEFAULT_AI_API_KEY=\"" + planted_key() + "\";\n");
    testing::write_file_contents(dir.path() / "program", std::string("\x7f"
                                                                     "ELF\0\0",
                                                                     6) +
                                                             planted_key('z') + std::string("\0", 1));
    const auto in_page = scan_path(page);
    ASSERT_EQ(in_page.size(), 1u);
    EXPECT_EQ(in_page[0], (page / "assets" / "chunk" / "settings.js").string() + ": " + planted_key());
    EXPECT_EQ(scan_path(dir.path() / "program").size(), 1u);
    EXPECT_TRUE(scan_path(page / "index.html").empty());
}

TEST(KeyScan, TheBuiltPageHoldsNoKey) {
    if (!BRACKWEN_WEB_EMBEDDED) GTEST_SKIP() << "built without the web interface";
    ASSERT_TRUE(fs::is_regular_file(fs::path(BRACKWEN_DIST_DIR) / "index.html")) << BRACKWEN_DIST_DIR;
    EXPECT_EQ(scan_path(BRACKWEN_DIST_DIR), std::vector<std::string>{});
}

TEST(KeyScan, TheEmbeddedAssetsHoldNoKey) {
    if (!BRACKWEN_WEB_EMBEDDED) GTEST_SKIP() << "built without the web interface";
    ASSERT_GT(embedded_assets().size(), 1u);
    EXPECT_EQ(scan_embedded_assets(), std::vector<std::string>{});
}

TEST(KeyScan, TheProgramHoldsNoKey) {
    ASSERT_TRUE(fs::is_regular_file(BRACKWEN_APP_BINARY)) << BRACKWEN_APP_BINARY;
    EXPECT_GT(fs::file_size(BRACKWEN_APP_BINARY), 1u << 20);
    EXPECT_EQ(scan_path(BRACKWEN_APP_BINARY), std::vector<std::string>{});
}

}  // namespace
}  // namespace brackwen::app
