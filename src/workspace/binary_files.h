#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "base/result.h"
#include "workspace/text_files.h"

// PDF documents and pictures as base64 for the editor's previews, the PNG
// export of a mind map, and pictures pasted into Markdown documents.
namespace brackwen::workspace {

// PDF files above this size are refused.
inline constexpr std::uint64_t kPdfSizeLimit = 268435456;

struct OpenedPdfFile {
    std::string path;
    std::string name;
    std::string data_base64;
    std::uint64_t size = 0;
    std::uint64_t modified_ms = 0;
    bool readonly = false;
};

struct SaveImageFileRequest {
    std::string path;
    std::string mime_type;
    std::string data_base64;
};

struct SaveMarkdownImageRequest {
    std::string document_path;
    std::string mime_type;
    std::string data_base64;
};

struct SavedMarkdownImage {
    std::string path;
    std::string relative_path;
    std::string name;
    std::uint64_t size = 0;
};

// Milliseconds since 1970, or the clock's fault for an earlier time.
using UnixMsClock = std::function<Result<std::uint64_t>()>;
// The system clock.
Result<std::uint64_t> system_unix_ms();

Result<OpenedPdfFile> open_pdf_file(std::string_view path);
Result<SavedFileInfo> save_image_file(const SaveImageFileRequest& request);
Result<SavedMarkdownImage> save_markdown_image(const SaveMarkdownImageRequest& request,
                                               const UnixMsClock& clock = system_unix_ms);

// The stored extension of a Markdown picture type ("image/png" gives "png").
std::optional<std::string_view> markdown_image_extension(std::string_view mime_type);
bool markdown_image_signature_matches(std::string_view extension, std::string_view bytes);

std::string to_json_text(const OpenedPdfFile& file);
std::string to_json_text(const SavedMarkdownImage& image);

Result<SaveImageFileRequest> read_save_image_file_request(const nlohmann::json& value);
Result<SaveMarkdownImageRequest> read_save_markdown_image_request(const nlohmann::json& value);

}  // namespace brackwen::workspace
