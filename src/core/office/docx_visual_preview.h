#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/result.h"

// The DOCX handed to the interface's visual renderer: the same package with
// every EMF and WMF picture under word/media/ turned into PNG, external
// relationships removed and the png content type declared.
namespace brackwen::core::office {

inline constexpr std::size_t kDocxMetafileLimit = 64;
inline constexpr std::uint64_t kDocxPngTotalLimit = 50331648;
inline constexpr std::uint64_t kDocxPreviewLimit = 67108864;
inline constexpr std::string_view kDocxPreviewTooLarge = "Converted DOCX preview exceeds the 64 MiB limit";

// The detail of the 64 MiB refusal, so that the writer tells it from other
// failures by what it is rather than by its text.
struct DocxPreviewTooLarge {};
Error docx_preview_too_large_error();
bool is_docx_preview_too_large(const Error& error);

// The seekable in-memory sink of the package writer; every write and seek
// is bounded by `limit`.
struct BoundedPreviewBuffer {
    std::string bytes;
    std::uint64_t position = 0;
    std::uint64_t limit = kDocxPreviewLimit;
};

enum class SeekFrom { start, current, end };

// Writes all of `data` at the position (zero-filling a gap); fails with the
// 64 MiB text when the end would pass the limit, writing nothing.
Status write_bounded_preview_buffer(BoundedPreviewBuffer& buffer, std::string_view data);
// Moves the position; a negative or overflowing target is an invalid seek,
// a target past the limit fails with the 64 MiB text.
Result<std::uint64_t> seek_bounded_preview_buffer(BoundedPreviewBuffer& buffer, SeekFrom from, std::int64_t offset);

struct ConvertedDocxMetafile {
    std::string png_name;
    std::string png_bytes;
};
using DocxConversionMap = std::map<std::string, ConvertedDocxMetafile, std::less<>>;

// One rewritten relationship part (its stored name and data); failures are
// the conversion's messages.
Result<std::string> rewrite_docx_relationship_part(std::string_view stored_name, std::string_view data,
                                                   const DocxConversionMap& conversions);

// The content-types part with the png default declared (unchanged when it
// is declared already, has no "</Types>" or is not UTF-8).
std::string edit_docx_content_types(std::string data);

// "<context>: <libzip's text>". The 64 MiB refusal is not formatted here: the
// writer returns `docx_preview_too_large_error()` when its sink hit the bound.
std::string format_docx_preview_write_error(std::string_view context, std::string_view error);

Result<std::string> build_docx_visual_preview(std::string bytes);

}  // namespace brackwen::core::office
