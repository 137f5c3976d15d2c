/*
 * Builds image attachments as base64 data URLs and gathers those already embedded in tool results.
 * Reading picks images by file extension, while collecting searches a JSON value at any depth for
 * the attachment key.
 */
#include "agent/tools/image_file.h"

#include <nlohmann/json.hpp>

#include "workspace/image_file.h"
#include "workspace/path_helpers.h"

namespace brackwen::tools {

bool is_attachment_image_name(std::string_view path) {
    const std::string extension = workspace::lowercase_extension(path);
    return extension == "png" || extension == "jpg" || extension == "jpeg" || extension == "gif" ||
           extension == "webp";
}

Result<std::optional<protocol::AiImageAttachment>> read_image_attachment(std::string_view path) {
    // An empty optional is a success meaning "not an image"; an error means that an image name
    // could not be opened.
    if (!is_attachment_image_name(path)) return std::optional<protocol::AiImageAttachment>{};
    auto opened = workspace::open_image_file(path);
    if (!opened) return std::move(opened).error();
    protocol::AiImageAttachment attachment;
    attachment.mime_type = opened->mime_type;
    attachment.data_url = "data:" + opened->mime_type + ";base64," + opened->data_base64;
    return std::optional<protocol::AiImageAttachment>{std::move(attachment)};
}

void collect_tool_image_attachments(const nlohmann::json& value, std::vector<protocol::AiImageAttachment>& list) {
    if (value.is_array()) {
        for (const auto& item : value)
            collect_tool_image_attachments(item, list);
        return;
    }
    if (!value.is_object()) return;
    const auto it = value.find(kImageAttachmentKey);
    if (it != value.end() && it->is_object()) {
        const auto mime = it->find("mimeType");
        const auto url = it->find("dataUrl");
        if (mime != it->end() && mime->is_string() && url != it->end() && url->is_string()) {
            const auto& data_url = url->get_ref<const std::string&>();
            // The same data URL is added once, also against entries the caller's list already
            // held, and the first MIME type stays.
            bool seen = false;
            for (const auto& existing : list)
                seen = seen || existing.data_url == data_url;
            if (!seen) list.push_back({mime->get<std::string>(), data_url});
        }
    }
    // The search continues below an object that had an attachment, so nested ones are found too;
    // plain values end the recursion.
    for (const auto& [key, member] : value.items())
        collect_tool_image_attachments(member, list);
}

}  // namespace brackwen::tools
