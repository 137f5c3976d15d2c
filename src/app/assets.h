#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/asset_types.h"

namespace brackwen::app {

struct Asset {
    std::string bytes;
    std::string_view content_type;
};

// The whole embedded table, sorted by path.
std::span<const EmbeddedAsset> embedded_assets();

// The decompressed bytes and content type of the asset at `path` (such as
// "/index.html"), or nothing when the table has no such path.
std::optional<Asset> load_asset(std::string_view path);

}  // namespace brackwen::app
