#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace brackwen::workspace {

// Pictures are refused above this size; exactly this size is accepted.
inline constexpr std::uint64_t kImageSizeLimit = 20971520;

// The reply of the picture reader, keys in declared order when written.
struct OpenedImageFile {
    std::string path;
    std::string name;
    std::string data_base64;
    std::string mime_type;
    std::uint64_t size = 0;
    std::uint64_t modified_ms = 0;
    bool readonly = false;
};

// Reads a picture (png, jpg, jpeg, gif, webp, bmp, ico by extension) whose
// first bytes carry its type's signature, up to 20 MiB, as base64.
Result<OpenedImageFile> open_image_file(std::string_view path);

// The reply as JSON text in declared key order.
std::string opened_image_file_json(const OpenedImageFile& file);

// Whether the bytes begin with the signature of the (lower-case) extension.
bool image_signature_matches(std::string_view extension, std::string_view bytes);

// The MIME type of a (lower-case) picture extension, if it is one.
std::optional<std::string_view> image_mime_type(std::string_view extension);

}  // namespace brackwen::workspace
