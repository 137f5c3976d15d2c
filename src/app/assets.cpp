/*
 * Looks up files embedded in the program by path and unpacks them. Each table row gives a slice of
 * one shared Brotli blob, and load_asset decompresses that slice into a string the caller owns.
 */
#include "app/assets.h"

#include <brotli/decode.h>

#include <algorithm>

namespace brackwen::app {

namespace generated {
// Defined in the source file generated from the built page at build time.
extern const EmbeddedAsset kAssets[];
extern const std::size_t kAssetCount;
extern const unsigned char* const kBlob;
}  // namespace generated

std::span<const EmbeddedAsset> embedded_assets() {
    return {generated::kAssets, generated::kAssetCount};
}

std::optional<Asset> load_asset(std::string_view path) {
    const auto table = embedded_assets();
    const auto it = std::lower_bound(table.begin(), table.end(), path,
                                     [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
    // lower_bound gives the first row not below the path, which may be a different one, so
    // equality is checked.
    if (it == table.end() || it->path != path) return std::nullopt;

    Asset asset{std::string(it->size, '\0'), it->content_type};
    // Goes in as the buffer's capacity and comes back as the bytes written.
    std::size_t out_size = it->size;
    const auto status = BrotliDecoderDecompress(it->compressed_size, generated::kBlob + it->offset, &out_size,
                                                reinterpret_cast<uint8_t*>(asset.bytes.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS || out_size != it->size) return std::nullopt;
    return asset;
}

}  // namespace brackwen::app
