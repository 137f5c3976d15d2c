#include <zlib.h>

#include <algorithm>
#include <array>
#include <optional>

#include "core/office/little_endian.h"
#include "base/encoding/utf8.h"
#include "core/office/compound_file.h"
#include "core/office/office_document.h"
#include "core/office/office_preview.h"
#include "core/office/package_parts.h"

namespace brackwen::core::office {

namespace {

// Windows-1252 bytes 0x80..0x9F; the rest of the page equals Latin-1.
constexpr std::array<std::uint16_t, 32> kCp1252High = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// The document's characters as 16-bit units, read in place from the
// WordDocument stream through the pieces (8-bit pieces mapped through
// Windows-1252 as they are read): a long text is never copied out of the
// file. The formatting tables are keyed by offsets in the stream, which only
// paragraph marks and picture anchors need, so they are worked out from the
// pieces on demand.
class DocumentText {
  public:
    // A piece, or the part of one that lies in one run of the stream.
    struct Piece {
        std::size_t first = 0;   // index of its first character
        std::size_t count = 0;   // its characters
        std::uint32_t fc = 0;    // stream offset of its first character
        std::uint32_t step = 0;  // bytes per character: 1 or 2
        const unsigned char* bytes = nullptr;
    };

    DocumentText(std::vector<Piece> pieces, std::size_t size) : pieces_(std::move(pieces)), size_(size) {}

    std::size_t size() const { return size_; }

    // Character `i` (below size()).
    std::uint16_t operator[](std::size_t i) const {
        const Piece& piece = piece_of(i);
        const unsigned char* at = piece.bytes + (i - piece.first) * piece.step;
        if (piece.step == 2) return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
        return at[0] >= 0x80 && at[0] < 0xA0 ? kCp1252High[at[0] - 0x80] : at[0];
    }

    // Appends the plain ASCII characters (0x20-0x7F) from `i` on, up to the
    // end of i's piece, and gives the index after them (past `i`, which the
    // caller has seen to be one).
    std::size_t append_ascii(std::size_t i, std::string& out) const {
        const Piece& piece = piece_of(i);
        const std::size_t left = piece.first + piece.count - i;
        const unsigned char* at = piece.bytes + (i - piece.first) * piece.step;
        std::size_t n = 0;
        if (piece.step == 1) {
            while (n < left && at[n] >= 0x20 && at[n] < 0x80) ++n;
            out.append(reinterpret_cast<const char*>(at), n);
        } else {
            while (n < left && at[n * 2 + 1] == 0 && at[n * 2] >= 0x20 && at[n * 2] < 0x80) ++n;
            const std::size_t from = out.size();
            out.resize(from + n);
            for (std::size_t k = 0; k < n; ++k) out[from + k] = static_cast<char>(at[k * 2]);
        }
        return i + n;
    }

    std::uint32_t offset_of(std::size_t i) const {
        const Piece& piece = piece_of(i);
        return static_cast<std::uint32_t>(piece.fc + (i - piece.first) * piece.step);
    }

  private:
    // Reads go forward almost always, so the piece of the last read and the
    // one after it are tried first.
    const Piece& piece_of(std::size_t i) const {
        if (i - pieces_[last_].first < pieces_[last_].count) return pieces_[last_];
        if (last_ + 1 < pieces_.size() && i - pieces_[last_ + 1].first < pieces_[last_ + 1].count) return pieces_[++last_];
        auto it = std::upper_bound(pieces_.begin(), pieces_.end(), i,
                                   [](std::size_t v, const Piece& p) { return v < p.first; });
        --it;  // the first piece starts at 0 and every index lies in a piece
        last_ = static_cast<std::size_t>(it - pieces_.begin());
        return *it;
    }

    std::vector<Piece> pieces_;
    std::size_t size_ = 0;
    mutable std::size_t last_ = 0;
};

// Reads the pieces of the CLX's piece table, each checked to lie inside the
// stream.
Result<DocumentText> document_characters(const CompoundStream& word, std::string_view table, std::uint32_t fc_clx,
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
    std::vector<DocumentText::Piece> read;
    std::size_t size = 0;
    for (std::size_t i = 0; i < pieces && size < ccp_text && size <= kReaderCharacterBudget; ++i) {
        const std::uint32_t cp_start = le32(plc, i * 4);
        const std::uint32_t cp_end = le32(plc, (i + 1) * 4);
        if (cp_end <= cp_start) continue;
        const std::uint32_t fc_raw = le32(plc, (pieces + 1) * 4 + i * 8 + 2);
        const bool compressed = (fc_raw & 0x40000000u) != 0;
        std::uint64_t count = std::min<std::uint64_t>(cp_end - cp_start, ccp_text - size);
        std::uint64_t offset = compressed ? (fc_raw & 0x3FFFFFFFu) / 2 : fc_raw;
        const std::uint32_t step = compressed ? 1 : 2;
        if (offset + count * step > word.size()) return make_error("text piece lies outside the document stream");
        // One part per run of sectors the piece's bytes lie in; a character
        // split across runs (only at an odd offset) reads the rest of the
        // piece from the stream's copy.
        while (count > 0) {
            std::string_view bytes = word.run_at(offset);
            std::uint64_t part = std::min<std::uint64_t>(count, bytes.size() / step);
            if (part == 0) {
                part = count;
                bytes = word.slice(offset, count * step);
            }
            read.push_back({size, static_cast<std::size_t>(part), static_cast<std::uint32_t>(offset), step,
                            reinterpret_cast<const unsigned char*>(bytes.data())});
            size += static_cast<std::size_t>(part);
            offset += part * step;
            count -= part;
        }
    }
    if (read.empty()) read.push_back({});  // an empty text still has a piece to look in
    return DocumentText(std::move(read), size);
}

enum class PropertyKind : std::uint8_t { paragraph, character };

// The runs of text with one set of properties, from the 512-byte formatting
// pages that a bin table lists: the stream offsets each covers and where its
// property bytes lie in its page (for paragraphs the style index first, then
// the property modifiers). A run is kept in 16 bytes, as a long document
// has one per paragraph.
class PropertyRuns {
  public:
    // The runs of the pages that the bin table at `fc_plc`/`lcb_plc` of the
    // table stream lists. Malformed pages are skipped.
    PropertyRuns(const CompoundStream& word, std::string_view table, std::uint32_t fc_plc, std::uint32_t lcb_plc,
                 PropertyKind kind);

    // The properties of the run that holds the stream offset `at`.
    std::optional<std::string_view> at(std::uint32_t at) const;

  private:
    struct Run {
        std::uint32_t start = 0;
        std::uint32_t end = 0;
        std::uint32_t page = 0;  // page number in the stream (offset / 512)
        std::uint16_t from = 0;  // property bytes in the page
        std::uint16_t size = 0;
    };
    const CompoundStream& word_;
    std::vector<Run> runs_;
};

PropertyRuns::PropertyRuns(const CompoundStream& word, std::string_view table, std::uint32_t fc_plc,
                           std::uint32_t lcb_plc, PropertyKind kind)
    : word_(word) {
    if (lcb_plc < 12 || static_cast<std::uint64_t>(fc_plc) + lcb_plc > table.size() || (lcb_plc - 4) % 8 != 0) return;
    const std::string_view plc = table.substr(fc_plc, lcb_plc);
    const std::size_t pages = (lcb_plc - 4) / 8;
    const std::size_t entry = kind == PropertyKind::paragraph ? 13 : 1;
    auto page_of = [&](std::size_t p) -> std::optional<std::pair<std::uint32_t, std::string_view>> {
        const std::uint32_t number = le32(plc, (pages + 1) * 4 + p * 4) & 0x3FFFFF;
        const std::uint64_t page_at = static_cast<std::uint64_t>(number) * 512;
        if (page_at + 512 > word.size()) return std::nullopt;
        const std::string_view page = word.slice(page_at, 512);
        const std::size_t count = static_cast<unsigned char>(page[511]);
        if (count == 0 || (count + 1) * 4 + count * entry > 511) return std::nullopt;
        return std::pair{number, page};
    };
    std::size_t most = 0;
    for (std::size_t p = 0; p < pages; ++p) {
        if (const auto page = page_of(p)) most += static_cast<unsigned char>(page->second[511]);
    }
    runs_.reserve(most);
    for (std::size_t p = 0; p < pages; ++p) {
        const auto found = page_of(p);
        if (!found) continue;
        const auto& [number, page] = *found;
        const std::size_t count = static_cast<unsigned char>(page[511]);
        for (std::size_t i = 0; i < count; ++i) {
            Run run{le32(page, i * 4), le32(page, (i + 1) * 4), number, 0, 0};
            const std::size_t at = static_cast<std::size_t>(static_cast<unsigned char>(page[(count + 1) * 4 + i * entry])) * 2;
            if (at != 0 && at < 511) {
                std::size_t size = static_cast<unsigned char>(page[at]);
                std::size_t from = at + 1;
                if (kind == PropertyKind::paragraph) {
                    if (size == 0 && at + 1 < 511) {
                        size = static_cast<std::size_t>(static_cast<unsigned char>(page[at + 1])) * 2;
                        from = at + 2;
                    } else {
                        size = size * 2 - 1;
                    }
                }
                if (from + size <= 511) {
                    const std::string_view properties = page.substr(from, size);
                    run.from = static_cast<std::uint16_t>(from);
                    run.size = static_cast<std::uint16_t>(properties.size());
                }
            }
            if (run.end > run.start) runs_.push_back(run);
        }
    }
    std::sort(runs_.begin(), runs_.end(), [](const Run& a, const Run& b) { return a.start < b.start; });
}

std::optional<std::string_view> PropertyRuns::at(std::uint32_t at) const {
    auto it = std::upper_bound(runs_.begin(), runs_.end(), at, [](std::uint32_t v, const Run& r) { return v < r.start; });
    if (it == runs_.begin()) return std::nullopt;
    --it;
    if (at >= it->end) return std::nullopt;
    if (it->size == 0) return std::string_view();
    return word_.slice(static_cast<std::uint64_t>(it->page) * 512 + it->from, it->size);
}

// The operand of the first property modifier `wanted` in `grpprl`.
std::optional<std::string_view> find_sprm(std::string_view grpprl, std::uint16_t wanted) {
    std::size_t at = 0;
    while (at + 2 <= grpprl.size()) {
        const std::uint16_t sprm = le16(grpprl, at);
        at += 2;
        std::size_t size = 0;
        switch (sprm >> 13) {
            case 0:
            case 1: size = 1; break;
            case 2:
            case 4:
            case 5: size = 2; break;
            case 3: size = 4; break;
            case 7: size = 3; break;
            default:  // variable: a size byte first (two for the table definition)
                if (sprm == 0xD608 || sprm == 0xD606) {
                    if (at + 2 > grpprl.size()) return std::nullopt;
                    size = le16(grpprl, at) + 1;
                    at += 1;
                } else {
                    if (at >= grpprl.size()) return std::nullopt;
                    size = static_cast<unsigned char>(grpprl[at]);
                    at += 1;
                }
        }
        if (at + size > grpprl.size()) return std::nullopt;
        if (sprm == wanted) return grpprl.substr(at, size);
        at += size;
    }
    return std::nullopt;
}

// Heading level (1-9) of each style index: the built-in "heading 1".."heading 9"
// styles of the style sheet.
std::vector<std::uint8_t> heading_levels(std::string_view table, std::uint32_t fc, std::uint32_t lcb) {
    std::vector<std::uint8_t> levels;
    if (lcb < 4 || static_cast<std::uint64_t>(fc) + lcb > table.size()) return levels;
    const std::string_view sheet = table.substr(fc, lcb);
    const std::size_t header = le16(sheet, 0);
    if (header < 2 || 2 + header > sheet.size()) return levels;
    const std::size_t count = le16(sheet, 2);
    std::size_t at = 2 + header;
    for (std::size_t i = 0; i < count && at + 2 <= sheet.size(); ++i) {
        const std::size_t size = le16(sheet, at);
        at += 2;
        std::uint8_t level = 0;
        if (size >= 2 && at + size <= sheet.size()) {
            const std::uint16_t sti = le16(sheet, at) & 0x0FFF;
            if (sti >= 1 && sti <= 9) level = static_cast<std::uint8_t>(sti);
        }
        levels.push_back(level);
        at += size;
    }
    return levels;
}

// Pictures kept per document and bytes held for them: past either, a picture
// stays in the list (its number counts) without its bytes. The preview takes
// at most 128 pictures of at most 12 MiB each and 24 MiB together.
constexpr std::size_t kPictureCountLimit = kPreviewImageCountLimit + 1;
constexpr std::uint64_t kPictureBytesLimit = kPreviewImageLimit;
constexpr std::uint64_t kHeldPictureBytesLimit = 4 * kPreviewImageTotalLimit;

class PictureList {
  public:
    explicit PictureList(std::vector<LegacyPicture>& pictures) : pictures_(pictures) {}

    bool full() const { return pictures_.size() >= kPictureCountLimit; }

    void add(std::string bytes, std::string hint) {
        if (full()) return;
        if (bytes.size() > kPictureBytesLimit || held_ + bytes.size() > kHeldPictureBytesLimit) bytes.clear();
        held_ += bytes.size();
        pictures_.push_back(LegacyPicture{std::move(bytes), std::move(hint)});
    }

  private:
    std::vector<LegacyPicture>& pictures_;
    std::uint64_t held_ = 0;
};

// Inflates a deflated metafile up to its declared size (and the picture
// cap); nullopt when the data is not a deflate stream.
std::optional<std::string> inflate_metafile(std::string_view data, std::uint64_t declared) {
    const std::uint64_t limit = std::min<std::uint64_t>(declared, kPictureBytesLimit + 1);
    std::string out(limit, '\0');
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return std::nullopt;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(std::min<std::size_t>(data.size(), 0xFFFFFFFFu));
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    const std::size_t produced = out.size() - z.avail_out;
    inflateEnd(&z);
    if (rc != Z_STREAM_END && rc != Z_BUF_ERROR && rc != Z_OK) return std::nullopt;
    out.resize(produced);
    return out;
}

// A placeable header for a bare Windows metafile: its box from the picture's
// bounds and its units per inch from the bounds against the picture's size
// (in EMU, 914400 per inch).
std::string placeable_header(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
                             std::int32_t width_emu) {
    const auto clamp16 = [](std::int64_t v) {
        return static_cast<std::uint16_t>(static_cast<std::int16_t>(std::clamp<std::int64_t>(v, -32768, 32767)));
    };
    std::int64_t inch = 1440;
    if (width_emu > 0 && right > left) inch = std::clamp<std::int64_t>((static_cast<std::int64_t>(right - left) * 914400 + width_emu / 2) / width_emu, 1, 65535);
    std::array<std::uint16_t, 11> words = {0xCDD7, 0x9AC6, 0, clamp16(left), clamp16(top), clamp16(right), clamp16(bottom),
                                           static_cast<std::uint16_t>(inch), 0, 0, 0};
    std::uint16_t checksum = 0;
    for (std::size_t i = 0; i < 10; ++i) checksum ^= words[i];
    words[10] = checksum;
    std::string out;
    for (std::uint16_t w : words) {
        out.push_back(static_cast<char>(w & 0xFF));
        out.push_back(static_cast<char>(w >> 8));
    }
    return out;
}

// One picture record of a drawing: its bytes and extension hint.
void add_blip(PictureList& list, std::uint16_t type, std::uint16_t instance, std::string_view body) {
    const std::size_t ids = (instance & 1) ? 32 : 16;
    std::string_view hint;
    bool metafile = false;
    switch (type) {
        case 0xF01A: hint = "emf"; metafile = true; break;
        case 0xF01B: hint = "wmf"; metafile = true; break;
        case 0xF01C: hint = "pict"; metafile = true; break;
        case 0xF01D:
        case 0xF02A: hint = "jpg"; break;
        case 0xF01E: hint = "png"; break;
        case 0xF01F: hint = "bmp"; break;
        case 0xF029: hint = "tiff"; break;
        default: hint = "bin"; break;
    }
    if (!metafile) {
        list.add(body.size() > ids + 1 ? std::string(body.substr(ids + 1)) : std::string(), std::string(hint));
        return;
    }
    if (body.size() < ids + 34) {
        list.add({}, std::string(hint));
        return;
    }
    const std::string_view header = body.substr(ids, 34);
    const std::string_view data = body.substr(ids + 34, std::min<std::uint64_t>(le32(header, 28), body.size() - ids - 34));
    std::string bytes;
    if (static_cast<unsigned char>(header[32]) == 0x00) {
        bytes = inflate_metafile(data, le32(header, 0)).value_or(std::string());
    } else {
        bytes.assign(data.substr(0, std::min<std::uint64_t>(data.size(), kPictureBytesLimit + 1)));
    }
    if (type == 0xF01B && !bytes.empty() && le32(bytes, 0) != 0x9AC6CDD7u) {
        const auto s32 = [&](std::size_t at) { return static_cast<std::int32_t>(le32(header, at)); };
        bytes.insert(0, placeable_header(s32(4), s32(8), s32(12), s32(16), s32(20)));
    }
    list.add(std::move(bytes), std::string(hint));
}

// Drawing records nest containers and store entries; a picture lies two or
// three levels down in what Word writes. Deeper records are passed over (the
// picture counts as missing), so a crafted chain of store entries, each a
// few dozen bytes, cannot recurse once per record.
constexpr int kDrawingRecordDepthLimit = 8;

// Walks drawing records and adds the picture records found; `first_only`
// stops at the first (an inline picture holds one).
bool collect_blips(PictureList& list, std::string_view records, int depth, bool first_only) {
    std::size_t at = 0;
    while (at + 8 <= records.size() && !list.full()) {
        const std::uint16_t ver_instance = le16(records, at);
        const std::uint16_t type = le16(records, at + 2);
        const std::uint64_t size = std::min<std::uint64_t>(le32(records, at + 4), records.size() - at - 8);
        const std::string_view body = records.substr(at + 8, size);
        at += 8 + size;
        if (type == 0xF007) {  // a store entry: its picture record follows its name
            if (body.size() < 36 || depth >= kDrawingRecordDepthLimit) continue;
            const std::size_t name = static_cast<unsigned char>(body[33]);
            if (body.size() > 36 + name && collect_blips(list, body.substr(36 + name), depth + 1, true) && first_only) return true;
        } else if (type >= 0xF018 && type <= 0xF117) {
            add_blip(list, type, static_cast<std::uint16_t>(ver_instance >> 4), body);
            if (first_only) return true;
        } else if ((ver_instance & 0x0F) == 0x0F && depth < kDrawingRecordDepthLimit) {
            if (collect_blips(list, body, depth + 1, first_only) && first_only) return true;
        }
    }
    return false;
}

// The picture of an inline anchor: the picture header in the Data stream at
// `offset`, then its drawing records.
void add_inline_picture(PictureList& list, std::string_view data, std::uint32_t offset) {
    if (static_cast<std::uint64_t>(offset) + 0x44 > data.size()) {
        list.add({}, "bin");
        return;
    }
    const std::uint64_t total = std::min<std::uint64_t>(le32(data, offset), data.size() - offset);
    const std::uint16_t header = le16(data, offset + 4);
    std::uint64_t at = offset + static_cast<std::uint64_t>(header);
    if (le16(data, offset + 6) == 0x0066 && at < offset + total) at += 1 + static_cast<unsigned char>(data[at]);  // a linked picture's name
    if (header < 0x44 || at >= offset + total || !collect_blips(list, data.substr(at, offset + total - at), 0, true)) {
        list.add({}, "bin");
    }
}

// Floating pictures: the picture store of the drawing group, each entry
// holding its picture or pointing at it in the WordDocument stream.
void add_floating_pictures(PictureList& list, const CompoundStream& word, std::string_view table, std::uint32_t fc,
                           std::uint32_t lcb) {
    if (lcb < 8 || static_cast<std::uint64_t>(fc) + lcb > table.size()) return;
    const std::string_view group = table.substr(fc, lcb);
    if (le16(group, 2) != 0xF000) return;
    const std::string_view container = group.substr(8, std::min<std::uint64_t>(le32(group, 4), group.size() - 8));
    std::size_t at = 0;
    while (at + 8 <= container.size()) {
        const std::uint16_t type = le16(container, at + 2);
        const std::uint64_t size = std::min<std::uint64_t>(le32(container, at + 4), container.size() - at - 8);
        const std::string_view body = container.substr(at + 8, size);
        at += 8 + size;
        if (type != 0xF001) continue;
        std::size_t e = 0;
        while (e + 8 <= body.size() && !list.full()) {
            const std::uint64_t entry_size = std::min<std::uint64_t>(le32(body, e + 4), body.size() - e - 8);
            const std::string_view entry = body.substr(e + 8, entry_size);
            const std::uint16_t entry_type = le16(body, e + 2);
            e += 8 + entry_size;
            if (entry_type != 0xF007 || entry.size() < 36) continue;
            const std::size_t name = static_cast<unsigned char>(entry[33]);
            if (entry.size() > 36 + name) {
                collect_blips(list, entry.substr(36 + name), 1, true);
                continue;
            }
            const std::uint32_t blip_size = le32(entry, 20);
            const std::uint32_t delay = le32(entry, 28);
            if (blip_size >= 8 && static_cast<std::uint64_t>(delay) + blip_size <= word.size()) {
                collect_blips(list, word.slice(delay, blip_size), 1, true);
            }
        }
    }
}


}  // namespace

Result<OfficeDocument> read_legacy_word_document(std::string_view bytes) {
    auto file = CompoundFile::open(bytes);
    if (!file) return make_error("compound file is unreadable: " + file.message());
    // The streams are read in place: only a table stream spread over
    // several runs of sectors, and the Data stream once an inline picture
    // needs it, are copied.
    auto word = file->open_stream("WordDocument");
    if (!word) return make_error("WordDocument stream is unreadable: " + word.message());
    if (word->size() < 0x01AA) return make_error("WordDocument stream has no valid header");
    // The FIB fields read below, up to the drawing group's (a shorter
    // stream has none: its fields read as 0).
    std::string fib(word->slice(0, std::min<std::uint64_t>(word->size(), 0x0232)));
    fib.resize(0x0232, '\0');
    if (le16(fib, 0) != 0xA5EC) return make_error("WordDocument stream has no valid header");
    const std::uint16_t flags = le16(fib, 0x0A);
    if (flags & 0x0100) return make_error("encrypted Word documents are not supported");
    auto table_stream = file->open_stream((flags & 0x0200) ? "1Table" : "0Table");
    if (!table_stream) return make_error("table stream is unreadable: " + table_stream.message());
    const std::string_view table = table_stream->whole();
    const std::uint32_t ccp_text = le32(fib, 0x4C);
    auto text = document_characters(*word, table, le32(fib, 0x01A2), le32(fib, 0x01A6), ccp_text);
    if (!text) return std::move(text).error();
    const DocumentText* chars = &*text;
    const PropertyRuns paragraph_runs(*word, table, le32(fib, 0x0102), le32(fib, 0x0106), PropertyKind::paragraph);
    const PropertyRuns character_runs(*word, table, le32(fib, 0x00FA), le32(fib, 0x00FE), PropertyKind::character);
    const std::vector<std::uint8_t> levels = heading_levels(table, le32(fib, 0x00A2), le32(fib, 0x00A6));
    const auto data = file->open_stream("Data");
    auto data_stream = [&data]() { return data ? data->whole() : std::string_view(); };

    OfficeDocument result;
    result.family = OfficeContainerFamily::LegacyWord;
    PictureList pictures(result.pictures);
    std::string& out = result.markdown;
    // Room for text with some non-ASCII letters and the marks around it;
    // pages not written to are never touched.
    out.reserve(chars->size() + chars->size() / 2);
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
    // The heading level of the paragraph whose mark is character `i`.
    auto heading_level = [&](std::size_t i) -> std::uint8_t {
        const auto properties = paragraph_runs.at(text->offset_of(i));
        if (!properties || properties->size() < 2) return 0;
        const std::uint16_t style = le16(*properties, 0);
        return style < levels.size() ? levels[style] : 0;
    };
    auto end_paragraph = [&](std::uint8_t level) {
        while (!paragraph.empty() && (paragraph.back() == ' ' || paragraph.back() == '\t')) paragraph.pop_back();
        flush_table();
        if (!paragraph.empty()) {
            if (level > 0) {
                out.append(level, '#');
                out += ' ';
            }
            append_markdown_escaped(out, paragraph);
            out += "\n\n";
        }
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
        if (c >= 0x20 && c < 0x80) {  // most text: a run of plain ASCII, copied at once
            i = chars->append_ascii(i, paragraph) - 1;
            continue;
        }
        switch (c) {
            case 0x0D: end_paragraph(heading_level(i)); break;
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
            case 0x0C: end_paragraph(0); break;
            case 0x09: paragraph += "\t"; break;
            case 0x1E: paragraph += "-"; break;
            case 0x1F: break;
            case 0x01: {  // an inline picture when its character properties locate one
                const auto properties = character_runs.at(text->offset_of(i));
                if (!properties) break;
                const auto location = find_sprm(*properties, 0x6A03);
                const auto form_data = find_sprm(*properties, 0x0806);
                if (location && location->size() == 4 && !(form_data && (*form_data)[0] != 0)) {
                    add_inline_picture(pictures, data_stream(), le32(*location, 0));
                }
                break;
            }
            case 0x08: break;  // floating shape anchors: their pictures follow the text
            default:
                if (c >= 0xD800 && c < 0xDC00 && i + 1 < chars->size() && (*chars)[i + 1] >= 0xDC00 && (*chars)[i + 1] < 0xE000) {
                    utf8::append_code_point(paragraph, 0x10000 + ((c - 0xD800) << 10) + ((*chars)[i + 1] - 0xDC00));
                    ++i;
                } else if (c >= 0x20) {
                    utf8::append_code_point(paragraph, c >= 0xD800 && c < 0xE000 ? 0xFFFD : c);
                }
        }
    }
    end_paragraph(0);
    flush_table();
    while (out.ends_with("\n\n")) out.pop_back();
    add_floating_pictures(pictures, *word, table, le32(fib, 0x022A), le32(fib, 0x022E));
    return result;
}

}  // namespace brackwen::core::office
