/*
 * Checks the web files embedded in the program against the build folder on disk. The table's order
 * is tested first, then its paths and bytes are compared with a walk of that folder, and the main
 * script named by the embedded page is looked up in the same table. Those two comparisons need a
 * built interface and are skipped without one; the order, unknown-path and content-type tests run
 * either way.
 */
#include "app/assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "support/workspace_builder.h"

namespace brackwen::app {
namespace {

namespace fs = std::filesystem;

TEST(EmbeddedAssets, TableIsSortedAndUnique) {
    const auto table = embedded_assets();
    // Strict less-than covers both claims: a duplicate path fails just as a misplaced one does. An
    // empty table passes.
    for (std::size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].path, table[i].path);
}

TEST(EmbeddedAssets, EveryBuiltFileIsEmbeddedByteForByte) {
    if (!BRACKWEN_WEB_EMBEDDED) GTEST_SKIP() << "built without the web interface";
    const fs::path dist = BRACKWEN_DIST_DIR;
    ASSERT_TRUE(fs::is_directory(dist));
    std::set<std::string> on_disk;
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) continue;
        // Keys start with a slash and use forward slashes, so dist/assets/a.js is looked up as
        // "/assets/a.js".
        const std::string path = "/" + fs::relative(entry.path(), dist).generic_string();
        on_disk.insert(path);
        const auto asset = load_asset(path);
        ASSERT_TRUE(asset.has_value()) << path;
        EXPECT_EQ(asset->bytes, testing::read_bytes(entry.path())) << path;
    }
    EXPECT_TRUE(on_disk.count("/index.html"));
    // The loop proves that each file on disk is embedded; equal counts then rule out entries left
    // in the table with no file behind them.
    EXPECT_EQ(on_disk.size(), embedded_assets().size());
    EXPECT_EQ(load_asset("/index.html")->content_type, "text/html; charset=utf-8");
}

// Two trees built at once never share a page: each builds its page into a
// folder of its own, and the page it embeds loads a main script it embeds.
TEST(EmbeddedAssets, TheTreeEmbedsThePageItBuiltInItsOwnFolder) {
    if (!BRACKWEN_WEB_EMBEDDED) GTEST_SKIP() << "built without the web interface";
    const fs::path dist = fs::weakly_canonical(BRACKWEN_DIST_DIR);
    const fs::path tree = fs::weakly_canonical(BRACKWEN_BINARY_DIR);
    EXPECT_EQ(dist, tree / "web");
    const auto index = load_asset("/index.html");
    ASSERT_TRUE(index.has_value());
    const std::string html = index->bytes;
    const auto script = html.find("<script type=\"module\"");
    ASSERT_NE(script, std::string::npos) << html;
    // Searching from the script tag keeps an earlier src attribute from matching.
    const auto src = html.find(" src=\"", script);
    ASSERT_NE(src, std::string::npos) << html;
    // Skips the six characters of the match, from the space to the opening quote, so the path runs
    // up to the closing quote.
    const auto start = src + 6;
    const std::string main = html.substr(start, html.find('"', start) - start);
    const auto bundle = load_asset(main);
    ASSERT_TRUE(bundle.has_value()) << main;
    EXPECT_EQ(bundle->content_type, "text/javascript; charset=utf-8");
    EXPECT_FALSE(bundle->bytes.empty());
}

TEST(EmbeddedAssets, UnknownPathsAreAbsent) {
    for (const char* path : {"", "/", "index.html", "/missing.js", "/assets/", "/index.html/"}) {
        EXPECT_FALSE(load_asset(path).has_value()) << path;
    }
}

TEST(EmbeddedAssets, ContentTypeByExtension) {
    struct Case {
        const char* path;
        const char* type;
    };
    // The last rows pin edge cases: a dot in a folder name is no extension, and upper-case
    // extensions are not recognised.
    for (const Case& c : {
             Case{"/index.html", "text/html; charset=utf-8"},
             Case{"/assets/main-1a2b.js", "text/javascript; charset=utf-8"},
             Case{"/assets/worker.mjs", "text/javascript; charset=utf-8"},
             Case{"/assets/main.css", "text/css; charset=utf-8"},
             Case{"/assets/models.json", "application/json"},
             Case{"/assets/tree-sitter.wasm", "application/wasm"},
             Case{"/assets/font.woff2", "font/woff2"},
             Case{"/icon.svg", "image/svg+xml"},
             Case{"/icon.png", "image/png"},
             Case{"/assets/README", "application/octet-stream"},
             Case{"/assets.d/file", "application/octet-stream"},
             Case{"/x.WASM", "application/octet-stream"},
         }) {
        EXPECT_EQ(asset_content_type(c.path), c.type) << c.path;
    }
}

}  // namespace
}  // namespace brackwen::app
