#pragma once

#include <cstddef>
#include <string_view>

namespace brackwen::app {

// Content type served for an embedded asset, chosen by its extension.
inline std::string_view asset_content_type(std::string_view path) {
    const auto dot = path.rfind('.');
    const auto slash = path.rfind('/');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        return "application/octet-stream";
    }
    const std::string_view ext = path.substr(dot + 1);
    struct Entry {
        std::string_view ext;
        std::string_view type;
    };
    static constexpr Entry kTypes[] = {
        {"html", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"json", "application/json"},
        {"wasm", "application/wasm"},
        {"woff2", "font/woff2"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
    };
    for (const auto& entry : kTypes) {
        if (entry.ext == ext) return entry.type;
    }
    return "application/octet-stream";
}

// One row of the generated asset table. Rows are sorted by path bytes.
struct EmbeddedAsset {
    std::string_view path;
    std::string_view content_type;
    std::size_t offset;           // into the compressed blob
    std::size_t compressed_size;  // brotli stream length
    std::size_t size;             // decompressed length
};

}  // namespace brackwen::app
