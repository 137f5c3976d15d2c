#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "protocol/context_payload.h"

namespace brackwen::tools {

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
