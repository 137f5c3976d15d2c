#include <array>

#include "core/office/little_endian.h"
#include "base/encoding/utf8.h"
#include "core/office/compound_file.h"
#include "core/office/office_document.h"
#include "core/office/package_parts.h"

namespace brackwen::core::office {

namespace {

// Windows-1252 bytes 0x80..0x9F; the rest of the page equals Latin-1.
constexpr std::array<std::uint16_t, 32> kCp1252High = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// The document's characters as code points, through the piece table of the
// CLX.
Result<std::vector<std::uint32_t>> document_characters(std::string_view word, std::string_view table, std::uint32_t fc_clx,
                                                       std::uint32_t lcb_clx, std::uint32_t ccp_text) {
    if (static_cast<std::uint64_t>(fc_clx) + lcb_clx > table.size()) return make_error("piece table lies outside the table stream");
    std::string_view clx = table.substr(fc_clx, lcb_clx);
    std::size_t at = 0;
    while (at < clx.size() && clx[at] == 0x01) {  // property modifiers before the piece table
        if (at + 3 > clx.size()) return make_error("piece table is truncated");
        at += 3 + le16(clx, at + 1);
    }
    if (at + 5 > clx.size() || clx[at] != 0x02) return make_error("piece table is missing");
    const std::uint32_t lcb = le32(clx, at + 1);
    if (lcb > clx.size() - at - 5 || lcb < 4 || (lcb - 4) % 12 != 0) return make_error("piece table is malformed");
    const std::string_view plc = clx.substr(at + 5, lcb);
    const std::size_t pieces = (lcb - 4) / 12;
    std::vector<std::uint32_t> chars;
    chars.reserve(std::min<std::size_t>(ccp_text, kReaderCharacterBudget + 1));
    for (std::size_t i = 0; i < pieces && chars.size() < ccp_text && chars.size() <= kReaderCharacterBudget; ++i) {
        const std::uint32_t cp_start = le32(plc, i * 4);
        const std::uint32_t cp_end = le32(plc, (i + 1) * 4);
        if (cp_end <= cp_start) continue;
        const std::uint32_t fc_raw = le32(plc, (pieces + 1) * 4 + i * 8 + 2);
        const bool compressed = (fc_raw & 0x40000000u) != 0;
        const std::uint64_t count = std::min<std::uint64_t>(cp_end - cp_start, ccp_text - chars.size());
        if (compressed) {
            const std::uint64_t offset = (fc_raw & 0x3FFFFFFFu) / 2;
            if (offset + count > word.size()) return make_error("text piece lies outside the document stream");
            for (std::uint64_t k = 0; k < count; ++k) {
                const auto byte = static_cast<unsigned char>(word[offset + k]);
                chars.push_back(byte >= 0x80 && byte < 0xA0 ? kCp1252High[byte - 0x80] : byte);
            }
        } else {
            const std::uint64_t offset = fc_raw;
            if (offset + count * 2 > word.size()) return make_error("text piece lies outside the document stream");
            for (std::uint64_t k = 0; k < count; ++k) chars.push_back(le16(word, offset + k * 2));
        }
    }
    return chars;
}

}  // namespace

Result<OfficeDocument> read_legacy_word_document(std::string_view bytes) {
    auto file = CompoundFile::open(bytes);
    if (!file) return make_error("compound file is unreadable: " + file.message());
    auto word = file->read_stream("WordDocument");
    if (!word) return make_error("WordDocument stream is unreadable: " + word.message());
    if (word->size() < 0x01AA || le16(*word, 0) != 0xA5EC) return make_error("WordDocument stream has no valid header");
    const std::uint16_t flags = le16(*word, 0x0A);
    if (flags & 0x0100) return make_error("encrypted Word documents are not supported");
    auto table = file->read_stream((flags & 0x0200) ? "1Table" : "0Table");
    if (!table) return make_error("table stream is unreadable: " + table.message());
    const std::uint32_t ccp_text = le32(*word, 0x4C);
    auto chars = document_characters(*word, *table, le32(*word, 0x01A2), le32(*word, 0x01A6), ccp_text);
    if (!chars) return std::move(chars).error();

    OfficeDocument result;
    result.family = OfficeContainerFamily::LegacyWord;
    std::string& out = result.markdown;
    std::string paragraph;
    std::vector<std::string> row;
    std::vector<std::vector<std::string>> table_rows;
    int field_depth = 0;        // inside field codes (before the separator)
    std::vector<bool> fields;  // per open field: true while its code is shown-off
    auto flush_table = [&] {
        if (table_rows.empty()) return;
        append_pipe_table(out, table_rows);
        table_rows.clear();
    };
    auto end_paragraph = [&] {
        while (!paragraph.empty() && (paragraph.back() == ' ' || paragraph.back() == '\t')) paragraph.pop_back();
        flush_table();
        if (!paragraph.empty()) out += markdown_escape(paragraph) + "\n\n";
        paragraph.clear();
    };
    for (std::size_t i = 0; i < chars->size(); ++i) {
        const std::uint32_t c = (*chars)[i];
        if (c == 0x13) {  // field begin: its code is hidden until the separator
            fields.push_back(true);
            ++field_depth;
            continue;
        }
        if (c == 0x14) {  // field separator: the result follows
            if (!fields.empty() && fields.back()) {
                fields.back() = false;
                --field_depth;
            }
            continue;
        }
        if (c == 0x15) {  // field end
            if (!fields.empty()) {
                if (fields.back()) --field_depth;
                fields.pop_back();
            }
            continue;
        }
        if (field_depth > 0) continue;
        switch (c) {
            case 0x0D: end_paragraph(); break;
            case 0x07: {  // end of a cell, or of a row when the row is open and the paragraph is empty
                std::string cell = paragraph;
                paragraph.clear();
                const bool row_end = cell.empty() && !row.empty() && i > 0 && (*chars)[i - 1] == 0x07;
                if (row_end) {
                    table_rows.push_back(std::move(row));
                    row.clear();
                } else {
                    row.push_back(markdown_escape(cell));
                }
                break;
            }
            case 0x0B: paragraph += "\n"; break;
            case 0x0C: end_paragraph(); break;
            case 0x09: paragraph += "\t"; break;
            case 0x1E: paragraph += "-"; break;
            case 0x1F: break;
            case 0x01:
            case 0x08: break;  // picture anchors
            default:
                if (c >= 0xD800 && c < 0xDC00 && i + 1 < chars->size() && (*chars)[i + 1] >= 0xDC00 && (*chars)[i + 1] < 0xE000) {
                    utf8::append_code_point(paragraph, 0x10000 + ((c - 0xD800) << 10) + ((*chars)[i + 1] - 0xDC00));
                    ++i;
                } else if (c >= 0x20) {
                    utf8::append_code_point(paragraph, c >= 0xD800 && c < 0xE000 ? 0xFFFD : c);
                }
        }
    }
    end_paragraph();
    flush_table();
    while (out.ends_with("\n\n")) out.pop_back();
    return result;
}

}  // namespace brackwen::core::office
