#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/protocol/context_payload.h"
#include "base/result.h"

namespace brackwen::tools {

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

// Standard base64 with "=" padding.
std::string encode_base64(std::string_view bytes);

// Whether the path names a picture that the model is shown (png, jpg, jpeg,
// gif, webp; ASCII case-insensitive). Other pictures are read as text.
bool is_attachment_image_name(std::string_view path);

// Nothing when the path's extension (ASCII lower-cased) is not png, jpg,
// jpeg, gif or webp; else the picture as a data URL, or the reader's failure.
Result<std::optional<protocol::AiImageAttachment>> read_image_attachment(std::string_view path);

// Gathers the attachment objects that tool results carry, depth first, one
// per data URL.
void collect_tool_image_attachments(const nlohmann::json& value, std::vector<protocol::AiImageAttachment>& list);

// The key under which a tool result carries a picture for the model.
inline constexpr std::string_view kImageAttachmentKey = "__brackwenImageAttachment";

}  // namespace brackwen::tools
