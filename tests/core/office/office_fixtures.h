#pragma once

// Small Office fixtures built in the tests: ZIP packages through libzip,
// compound files sector by sector, and metafile headers.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/office/office_file.h"

namespace brackwen::testing::office {

struct ZipEntry {
    std::string name;
    std::string data;
    bool directory = false;
    bool store = false;  // stored instead of deflated
};

// The archive's bytes (written through a scratch file in `dir`).
std::string make_zip(const std::filesystem::path& dir, const std::vector<ZipEntry>& entries);

// Packages with just enough parts for each reader.
std::string content_types_xml(std::string_view extra = "");
std::vector<ZipEntry> docx_parts(std::string_view body_xml, std::vector<ZipEntry> extra = {},
                                 std::string_view document_rels = "");
std::vector<ZipEntry> xlsx_parts(const std::vector<std::pair<std::string, std::string>>& sheets,
                                 std::string_view shared_strings, std::string_view styles = "");
std::vector<ZipEntry> pptx_parts(const std::vector<std::string>& slide_trees);

// A version 3 compound file (512-byte sectors) holding the streams at the
// root; streams below 4096 bytes go to the mini stream.
std::string make_compound(const std::vector<std::pair<std::string, std::string>>& streams);

// A legacy Word document whose text is one 8-bit piece.
std::string make_legacy_word(std::string_view text);

// A legacy Word document whose text is one piece of `count` characters at
// `fc` in a WordDocument stream of `stream_size` bytes: 8-bit bytes when
// `compressed`, else UTF-16LE.
std::string make_legacy_word_piece(std::string_view piece_bytes, std::uint32_t fc, bool compressed, std::uint32_t count,
                                   std::size_t stream_size = 4608);

// Stores sectors `k` and `k + 1` of the big stream in directory slot `slot`
// of a make_compound file the other way round, chain mended: the stream's
// bytes stay the same but lie in three runs of sectors.
std::string swap_stream_sectors(std::string bytes, std::size_t slot, std::uint32_t k);

// Metafile headers declaring a size: an EMF frame in 0.01 mm, a placeable
// WMF box at 96 units per inch.
std::string emf_header(std::int32_t width_px, std::int32_t height_px);
std::string placeable_wmf(std::int16_t width_px, std::int16_t height_px);

void put16(std::string& b, std::size_t at, std::uint16_t v);
void put32(std::string& b, std::size_t at, std::uint32_t v);

// Runs one (possibly damaged) file through everything a preview does after
// loading; returns a text describing an unexpected outcome (a refusal with
// no message or an unknown validation message), or nothing.
std::string hostile_outcome(core::office::OfficeFileKind kind, const std::string& bytes);

std::string write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace brackwen::testing::office
