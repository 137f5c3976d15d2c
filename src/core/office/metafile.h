#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

// Windows metafile pictures (EMF, WMF) turned into PNG for the previews, and
// the signature test that names an image's type.
namespace brackwen::core::office {

inline constexpr std::uint32_t kMetafileSideLimit = 16384;
inline constexpr std::uint64_t kMetafilePixelLimit = 40000000;
inline constexpr std::uint64_t kConvertedPngLimit = 12582912;

// "image/png", "image/jpeg", "image/gif", "image/webp", "image/bmp",
// "image/x-icon", or nothing.
std::optional<std::string_view> sniff_image_mime_type(std::string_view bytes);

struct MetafileSize {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

// The pixel size at 96 DPI that the bytes declare: an EMF by its frame, a
// placeable WMF by its box, another WMF by scanning its records. The status
// follows the numbering the messages use: 13 neither signature, 2 data the
// renderer rejects.
Result<MetafileSize> get_metafile_dimensions(std::string_view bytes, int* status);

// Reads a rendered PNG back: its size checked first, then a read capped at
// the limit plus one byte, then its signature.
Result<std::string> read_converted_png(const std::filesystem::path& path);

// Stages the bytes in a private ".tmpXXXXXX" folder of the temporary
// directory as "source.<kind>", renders them to "preview.png" there, reads
// the PNG back through a 12 MiB + 1 byte cap and checks its signature. The
// folder is removed in every outcome. `kind` is "emf" or "wmf" in any case;
// the renderer is chosen by the bytes, not by the kind.
Result<std::string> convert_metafile_to_png(std::string_view bytes, std::string_view kind);

}  // namespace brackwen::core::office
