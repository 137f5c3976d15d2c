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
    for (std::size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].path, table[i].path);
}

TEST(EmbeddedAssets, EveryBuiltFileIsEmbeddedByteForByte) {
    if (!BRACKWEN_WEB_EMBEDDED) GTEST_SKIP() << "built without the web interface";
    const fs::path dist = BRACKWEN_DIST_DIR;
    ASSERT_TRUE(fs::is_directory(dist));
    std::set<std::string> on_disk;
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) continue;
        const std::string path = "/" + fs::relative(entry.path(), dist).generic_string();
        on_disk.insert(path);
        const auto asset = load_asset(path);
        ASSERT_TRUE(asset.has_value()) << path;
        EXPECT_EQ(asset->bytes, testing::read_bytes(entry.path())) << path;
    }
    EXPECT_TRUE(on_disk.count("/index.html"));
    EXPECT_EQ(on_disk.size(), embedded_assets().size());
    EXPECT_EQ(load_asset("/index.html")->content_type, "text/html; charset=utf-8");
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
