#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/office/office_document.h"

// The read-only Markdown preview of an Office file and the visual preview
// data (the file's bytes for the interface's renderers).
namespace brackwen::core::office {

inline constexpr std::size_t kPreviewCharacterLimit = 250000;
inline constexpr std::size_t kPreviewImageCountLimit = 128;
inline constexpr std::uint64_t kPreviewImageLimit = 12582912;
inline constexpr std::uint64_t kPreviewImageTotalLimit = 25165824;
inline constexpr std::uint64_t kVisualPreviewLimit = 20971520;

inline constexpr std::string_view kMainWindowOnly = "Office preview is only available from the main window";
inline constexpr std::string_view kMainWindowLabel = "main";

struct OfficePreviewImage {
    std::string id;
    std::string mime_type;
    std::string data_base64;
};

struct OfficePreviewDocument {
    std::string path;
    std::string name;
    std::string format;
    std::string markdown;
    bool truncated = false;
    std::vector<OfficePreviewImage> images;
    bool images_incomplete = false;
    std::uint64_t size = 0;
    std::uint64_t modified_ms = 0;
};

// The image collection of one preview call.
struct PreviewImageState {
    std::vector<OfficePreviewImage> images;
    std::uint64_t total = 0;
    bool images_incomplete = false;
};

// Offers one candidate: raster images by signature, metafiles (by an "emf"
// or "wmf" hint) through the PNG conversion; anything refused only sets
// `images_incomplete`.
void add_preview_image(PreviewImageState& state, std::string id, std::string_view bytes,
                       std::optional<std::string_view> hint);

// DOCX media by id in byte order, legacy pictures as "doc-image-N".
PreviewImageState collect_document_images(const OfficeDocument& document);

// Cuts the text after its last line feed within the first 250,000 scalar
// values (or after the 250,000th when there is none); true when cut.
bool cut_preview_markdown(std::string& markdown);

// The blocking body of the Markdown preview.
Result<OfficePreviewDocument> open_office_file(std::string path);

std::string to_json_text(const OfficePreviewDocument& document);

// Which visual preview a data command serves.
enum class VisualPreviewKind : std::uint8_t { docx, pptx, xlsx };

// Loads the file for a visual preview: the format check, the 20 MiB limit,
// and for DOCX the package rewritten with PNG pictures.
Result<std::string> read_visual_preview_data(std::string path, VisualPreviewKind kind);

}  // namespace brackwen::core::office
