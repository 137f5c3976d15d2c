/*
 * Builds small Office files and metafiles as byte strings for the tests, and runs damaged input
 * through the readers. For zip packages, the functions ending in _parts return lists of entries,
 * which make_zip turns into bytes through a scratch file. Legacy Word files are assembled as two
 * streams, the text and its piece table, and make_compound lays them out in 512-byte sectors. The
 * binary builders write fields at fixed offsets with put16 and put32, which store little-endian
 * values and grow the buffer as needed. swap_stream_sectors depends on the exact layout
 * make_compound produces, so the two must change together.
 */
#include "office_fixtures.h"

#include <zip.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "core/office/docx_visual_preview.h"
#include "core/office/office_preview.h"

namespace brackwen::testing::office {

namespace fs = std::filesystem;

// Writing past the end first fills the gap with zeros, so skipped fields read as zero and a buffer
// may start empty. 0x1234 is stored as 34 12.
void put16(std::string& b, std::size_t at, std::uint16_t v) {
    if (b.size() < at + 2) b.resize(at + 2, '\0');
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>(v >> 8);
}

// The low half goes first, which keeps the whole value little-endian.
void put32(std::string& b, std::size_t at, std::uint32_t v) {
    put16(b, at, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}

// Missing parent folders are created and an existing file is replaced. The stream is closed by its
// destructor before the caller goes on with the returned path.
std::string write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path.string();
}

// The folder must exist already. The scratch name is fixed, so two calls must not share a folder
// at the same time.
std::string make_zip(const fs::path& dir, const std::vector<ZipEntry>& entries) {
    const fs::path scratch = dir / "scratch.zip";
    fs::remove(scratch);
    int error = 0;
    zip_t* archive = zip_open(scratch.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) throw std::runtime_error("zip_open failed");
    for (const ZipEntry& entry : entries) {
        zip_int64_t index = 0;
        if (entry.directory) {
            index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_RAW);
        } else {
            // The final 0 leaves the buffer owned by the entry. libzip reads it only in zip_close,
            // so the entries have to stay alive and unchanged until then.
            zip_source_t* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
            index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_RAW);
        }
        if (index < 0) throw std::runtime_error(std::string("zip add failed: ") + zip_strerror(archive));
        // Without this the entry gets libzip's default compression. With it the data appears in
        // the archive as it is.
        if (entry.store) zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    // Nothing is complete on disk before the close, so the scratch file can be read back only
    // after it.
    if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
    std::ifstream in(scratch, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(scratch);
    return bytes;
}

// The extra text goes in unescaped after the xml default, so it must be whole elements, such as
// further Default or Override entries.
std::string content_types_xml(std::string_view extra) {
    return std::string(R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="xml" ContentType="application/xml"/>)") +
           std::string(extra) + "</Types>";
}

namespace {

constexpr std::string_view kRelsNs = "http://schemas.openxmlformats.org/package/2006/relationships";
// Ends in a slash because the callers append the last word of the type, such as "worksheet" or
// "slide".
constexpr std::string_view kDocType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// The target is relative to the package root and has no leading slash, as in "word/document.xml".
std::string root_rels(std::string_view target) {
    return "<?xml version=\"1.0\"?><Relationships xmlns=\"" + std::string(kRelsNs) +
           "\"><Relationship Id=\"rId1\" Type=\"" + std::string(kDocType) + "officeDocument\" Target=\"" +
           std::string(target) + "\"/></Relationships>";
}

}  // namespace

// The body is pasted in as it stands, with the prefixes w, r, a and wp declared; another prefix
// must declare itself. Extra parts follow the four fixed ones. An extra that repeats a fixed name
// makes make_zip throw, since libzip refuses a second entry of the same name unless told to
// overwrite.
std::vector<ZipEntry> docx_parts(std::string_view body_xml, std::vector<ZipEntry> extra, std::string_view document_rels) {
    std::vector<ZipEntry> parts = {
        {"[Content_Types].xml", content_types_xml()},
        {"_rels/.rels", root_rels("word/document.xml")},
        {"word/document.xml",
         R"(<?xml version="1.0"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"><w:body>)" +
             std::string(body_xml) + "</w:body></w:document>"},
        {"word/_rels/document.xml.rels",
         "<?xml version=\"1.0\"?><Relationships xmlns=\"" + std::string(kRelsNs) + "\">" + std::string(document_rels) +
             "</Relationships>"},
    };
    for (ZipEntry& e : extra) parts.push_back(std::move(e));
    return parts;
}

// Each pair is a sheet name and the rows inside its sheetData. Both are inserted unescaped, so the
// caller supplies valid XML. The shared strings and styles parts are written even when their
// content is empty.
std::vector<ZipEntry> xlsx_parts(const std::vector<std::pair<std::string, std::string>>& sheets,
                                 std::string_view shared_strings, std::string_view styles) {
    std::string workbook = R"(<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)";
    std::string rels = "<?xml version=\"1.0\"?><Relationships xmlns=\"" + std::string(kRelsNs) + "\">";
    std::vector<ZipEntry> parts = {{"[Content_Types].xml", content_types_xml()}, {"_rels/.rels", root_rels("xl/workbook.xml")}};
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        // One number ties a sheet together: the first gets sheetId 1, relationship rIdS1 and the
        // part sheet1.xml.
        const std::string n = std::to_string(i + 1);
        workbook += "<sheet name=\"" + sheets[i].first + "\" sheetId=\"" + n + "\" r:id=\"rIdS" + n + "\"/>";
        rels += "<Relationship Id=\"rIdS" + n + "\" Type=\"" + std::string(kDocType) + "worksheet\" Target=\"worksheets/sheet" + n + ".xml\"/>";
        parts.push_back({"xl/worksheets/sheet" + n + ".xml",
                         R"(<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)" +
                             sheets[i].second + "</sheetData></worksheet>"});
    }
    // The ids rIdSS and rIdST cannot collide with the sheet ids, which have digits after rIdS.
    rels += "<Relationship Id=\"rIdSS\" Type=\"" + std::string(kDocType) + "sharedStrings\" Target=\"sharedStrings.xml\"/>";
    rels += "<Relationship Id=\"rIdST\" Type=\"" + std::string(kDocType) + "styles\" Target=\"styles.xml\"/>";
    // The workbook and its relationships are added after the loop because each sheet appends to
    // both strings.
    parts.push_back({"xl/workbook.xml", workbook + "</sheets></workbook>"});
    parts.push_back({"xl/_rels/workbook.xml.rels", rels + "</Relationships>"});
    parts.push_back({"xl/sharedStrings.xml",
                     R"(<?xml version="1.0"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)" +
                         std::string(shared_strings) + "</sst>"});
    parts.push_back({"xl/styles.xml",
                     R"(<?xml version="1.0"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)" +
                         std::string(styles) + "</styleSheet>"});
    return parts;
}

// Each string becomes the content of one slide's shape tree, with the prefixes p and a declared.
// The order of the vector is the order of the presentation's slide list.
std::vector<ZipEntry> pptx_parts(const std::vector<std::string>& slide_trees) {
    std::string presentation = R"(<?xml version="1.0"?><p:presentation xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><p:sldIdLst>)";
    std::string rels = "<?xml version=\"1.0\"?><Relationships xmlns=\"" + std::string(kRelsNs) + "\">";
    std::vector<ZipEntry> parts = {{"[Content_Types].xml", content_types_xml()},
                                   {"_rels/.rels", root_rels("ppt/presentation.xml")}};
    // Slide parts are numbered backwards so that list order, not part names, decides.
    for (std::size_t i = 0; i < slide_trees.size(); ++i) {
        // With three slides the first gets n = 3, so it is listed first but stored as slide3.xml.
        const std::string n = std::to_string(slide_trees.size() - i);
        // Slide ids start at 256, the lowest value the format allows.
        presentation += "<p:sldId id=\"" + std::to_string(256 + i) + "\" r:id=\"rIdP" + n + "\"/>";
        rels += "<Relationship Id=\"rIdP" + n + "\" Type=\"" + std::string(kDocType) + "slide\" Target=\"slides/slide" + n + ".xml\"/>";
        parts.push_back({"ppt/slides/slide" + n + ".xml",
                         R"(<?xml version="1.0"?><p:sld xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><p:cSld><p:spTree>)" +
                             slide_trees[i] + "</p:spTree></p:cSld></p:sld>"});
    }
    parts.push_back({"ppt/presentation.xml", presentation + "</p:sldIdLst></p:presentation>"});
    parts.push_back({"ppt/_rels/presentation.xml.rels", rels + "</Relationships>"});
    return parts;
}

// Streams under 4096 bytes are packed into the mini stream in 64-byte units, and larger ones get
// 512-byte sectors of their own. Directory slots follow the order of the vector, after the root in
// slot 0. Throws when the file would need more than the 128 sectors that one FAT sector can
// describe.
std::string make_compound(const std::vector<std::pair<std::string, std::string>>& streams) {
    constexpr std::uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kFatSect = 0xFFFFFFFD;
    constexpr std::size_t kSector = 512;
    // Sector plan: 0 FAT, 1 mini-FAT, 2.. directory, then mini stream, then big streams.
    std::string mini_stream;
    std::vector<std::uint32_t> mini_fat;
    // An empty stream keeps these defaults: no first sector and size 0.
    struct Placed {
        std::uint32_t start = kEnd;
        std::uint64_t size = 0;
    };
    std::vector<Placed> placed(streams.size());
    std::vector<std::string> sectors;  // data sectors after the fixed ones
    std::vector<std::uint32_t> fat;
    const std::size_t dir_entries = streams.size() + 1;
    // A directory entry takes 128 bytes, four to a sector. Two streams and the root fit in one
    // sector; four streams and the root need two.
    const std::size_t dir_sectors = (dir_entries + 3) / 4;
    const std::uint32_t first_free = static_cast<std::uint32_t>(2 + dir_sectors);
    std::vector<std::string> big;  // data for big streams, sector-aligned, in order
    for (std::size_t i = 0; i < streams.size(); ++i) {
        const std::string& data = streams[i].second;
        placed[i].size = data.size();
        // The limit must agree with the 4096 written at header offset 56, since a reader uses that
        // value to decide where a stream lives. Exactly 4096 bytes counts as large.
        if (data.size() < 4096) {
            const std::size_t start = mini_stream.size() / 64;
            // Counts are rounded up: 100 bytes take two mini sectors and are padded to 128.
            const std::size_t count = (data.size() + 63) / 64;
            if (count == 0) continue;
            placed[i].start = static_cast<std::uint32_t>(start);
            // Each entry names the next mini sector of the stream, and the last one holds the end
            // mark.
            for (std::size_t k = 0; k < count; ++k)
                mini_fat.push_back(k + 1 < count ? static_cast<std::uint32_t>(start + k + 1) : kEnd);
            std::string padded = data;
            padded.resize(count * 64, '\0');
            mini_stream += padded;
        }
    }
    const std::size_t mini_sectors = (mini_stream.size() + kSector - 1) / kSector;
    // Large streams start after the mini stream, so their places can be set only once the first
    // pass has fixed its length. With one directory sector and one mini sector, the first large
    // stream starts at sector 4.
    std::uint32_t next = first_free + static_cast<std::uint32_t>(mini_sectors);
    for (std::size_t i = 0; i < streams.size(); ++i) {
        const std::string& data = streams[i].second;
        if (data.size() < 4096) continue;
        placed[i].start = next;
        const std::size_t count = (data.size() + kSector - 1) / kSector;
        std::string padded = data;
        padded.resize(count * kSector, '\0');
        // The data is kept in the order in which sectors are handed out, because the output simply
        // joins these strings.
        big.push_back(padded);
        next += static_cast<std::uint32_t>(count);
    }
    const std::uint32_t total_sectors = next;
    if (total_sectors > 128) throw std::runtime_error("fixture too large for one FAT sector");
    fat.assign(128, kFree);
    // Sector 0 marks itself as the FAT, and sector 1, the mini FAT, is a chain of one.
    fat[0] = kFatSect;
    fat[1] = kEnd;
    for (std::size_t k = 0; k < dir_sectors; ++k) fat[2 + k] = k + 1 < dir_sectors ? static_cast<std::uint32_t>(3 + k) : kEnd;
    for (std::size_t k = 0; k < mini_sectors; ++k)
        fat[first_free + k] = k + 1 < mini_sectors ? static_cast<std::uint32_t>(first_free + k + 1) : kEnd;
    // Repeats the size test and rounding of the placing loop, so each chain covers exactly the
    // sectors reserved there.
    for (std::size_t i = 0; i < streams.size(); ++i) {
        if (streams[i].second.size() < 4096) continue;
        const std::size_t count = (streams[i].second.size() + kSector - 1) / kSector;
        for (std::size_t k = 0; k < count; ++k)
            fat[placed[i].start + k] = k + 1 < count ? static_cast<std::uint32_t>(placed[i].start + k + 1) : kEnd;
    }

    std::string header(kSector, '\0');
    header.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
    put16(header, 24, 0x3E);
    put16(header, 26, 3);
    put16(header, 28, 0xFFFE);
    // Sector sizes are stored as powers of two: 9 gives 512 and the 6 below gives 64. They must
    // match kSector and the 64-byte units used above.
    put16(header, 30, 9);
    put16(header, 32, 6);
    put32(header, 44, 1);
    put32(header, 48, 2);
    put32(header, 56, 4096);
    // With no small streams the header announces no mini FAT, yet sector 1 is still written, so
    // the positions of later sectors do not shift.
    put32(header, 60, mini_fat.empty() ? kEnd : 1);
    put32(header, 64, mini_fat.empty() ? 0 : 1);
    put32(header, 68, kEnd);
    put32(header, 72, 0);
    // The 109 slots fill the header to its end: 76 + 109 * 4 = 512. Only the first is used, and it
    // names sector 0.
    for (std::size_t i = 0; i < 109; ++i) put32(header, 76 + i * 4, i == 0 ? 0 : kFree);

    std::string fat_sector;
    for (std::size_t i = 0; i < 128; ++i) put32(fat_sector, i * 4, fat[i]);
    std::string mini_fat_sector;
    // Unused entries are marked free. Zero would mean that the chain goes on at mini sector 0.
    for (std::size_t i = 0; i < 128; ++i) put32(mini_fat_sector, i * 4, i < mini_fat.size() ? mini_fat[i] : kFree);

    std::string directory(dir_sectors * kSector, '\0');
    // Fills one 128-byte directory entry. The name is stored as 16-bit units in a 64-byte field,
    // so it may have at most 31 characters plus the terminating zero.
    auto entry = [&directory](std::size_t slot, std::string_view name, std::uint8_t type, std::uint32_t start,
                              std::uint64_t size, std::uint32_t right, std::uint32_t child) {
        const std::size_t at = slot * 128;
        for (std::size_t k = 0; k < name.size(); ++k) put16(directory, at + k * 2, static_cast<unsigned char>(name[k]));
        // The length is in bytes and counts the terminating zero: "1Table" gives (6 + 1) * 2 = 14.
        put16(directory, at + 64, static_cast<std::uint16_t>((name.size() + 1) * 2));
        directory[at + 66] = static_cast<char>(type);
        directory[at + 67] = 1;
        put32(directory, at + 68, kFree);
        put32(directory, at + 72, right);
        put32(directory, at + 76, child);
        put32(directory, at + 116, start);
        put32(directory, at + 120, static_cast<std::uint32_t>(size));
    };
    // Siblings chained through their right links (a degenerate but valid tree).
    entry(0, "Root Entry", 5, mini_stream.empty() ? kEnd : first_free, mini_stream.size(), kFree,
          streams.empty() ? kFree : 1);
    // Stream i sits in slot i + 1, so its right neighbour is slot i + 2. The last stream has none.
    for (std::size_t i = 0; i < streams.size(); ++i)
        entry(i + 1, streams[i].first, 2, placed[i].start, placed[i].size,
              i + 1 < streams.size() ? static_cast<std::uint32_t>(i + 2) : kFree, kFree);
    // Slots left over in the last directory sector need explicit free links, because a zero link
    // would point to the root entry.
    for (std::size_t slot = dir_entries; slot < dir_sectors * 4; ++slot) {
        put32(directory, slot * 128 + 68, kFree);
        put32(directory, slot * 128 + 72, kFree);
        put32(directory, slot * 128 + 76, kFree);
    }

    std::string mini_padded = mini_stream;
    mini_padded.resize(mini_sectors * kSector, '\0');
    // The order must follow the sector plan. The header takes the first 512 bytes, so sector n
    // starts at (n + 1) * 512.
    std::string out = header + fat_sector + mini_fat_sector + directory + mini_padded;
    for (const std::string& b : big) out += b;
    return out;
}

// Stores the text as one piece of single-byte characters at offset 0x0800. The stream starts at
// 4608 bytes, above the 4096 limit, so it gets regular sectors.
std::string make_legacy_word(std::string_view text) {
    std::string word(4608, '\0');
    put16(word, 0, 0xA5EC);
    put16(word, 0x0A, 0x0200);  // table stream 1Table
    put32(word, 0x4C, static_cast<std::uint32_t>(text.size()));
    std::string table(64, '\0');
    put32(word, 0x01A2, 0);
    // The piece table has 21 bytes: a type byte, a 4-byte length, two 4-byte character positions
    // and one 8-byte descriptor. The 16 stored below covers only the last two items.
    put32(word, 0x01A6, 1 + 4 + 8 + 8);
    table[0] = 0x02;
    put32(table, 1, 16);  // two CPs and one piece descriptor
    put32(table, 5, 0);
    put32(table, 9, static_cast<std::uint32_t>(text.size()));
    // The descriptor starts at byte 13, with its file offset two bytes in. For single-byte text
    // the offset is doubled and bit 30 set, so 0x0800 becomes 0x40001000.
    put32(table, 13 + 2, (0x0800u * 2) | 0x40000000u);
    // Up to 2560 bytes of text fit in the initial 4608; longer text extends the stream.
    if (word.size() < 0x0800 + text.size()) word.resize(0x0800 + text.size(), '\0');
    word.replace(0x0800, text.size(), text);
    if (word.size() < 4096) word.resize(4096, '\0');
    return make_compound({{"WordDocument", word}, {"1Table", table}});
}

// Like make_legacy_word, but the caller sets the position, the encoding flag and the length. The
// count is in characters and is not derived from the bytes, so a test can make them disagree. A
// stream size under 4096 moves the text stream into the mini stream.
std::string make_legacy_word_piece(std::string_view piece_bytes, std::uint32_t fc, bool compressed, std::uint32_t count,
                                   std::size_t stream_size) {
    std::string word(stream_size, '\0');
    put16(word, 0, 0xA5EC);
    put16(word, 0x0A, 0x0200);  // table stream 1Table
    put32(word, 0x4C, count);
    put32(word, 0x01A2, 0);
    put32(word, 0x01A6, 1 + 4 + 8 + 8);
    // An offset beyond the stream makes replace throw, while a piece that runs past the end
    // lengthens the stream. This comes after the header fields, so a low offset would overwrite
    // them.
    word.replace(fc, piece_bytes.size(), piece_bytes);
    std::string table(64, '\0');
    table[0] = 0x02;
    put32(table, 1, 16);  // two CPs and one piece descriptor
    put32(table, 5, 0);
    put32(table, 9, count);
    // Text of two bytes per character stores its offset as it is, neither doubled nor flagged.
    put32(table, 13 + 2, compressed ? (fc * 2) | 0x40000000u : fc);
    return make_compound({{"WordDocument", word}, {"1Table", table}});
}

// Exchanges sectors k and k + 1 of a stream and relinks the chain, so the stream reads the same
// although its sectors are out of order. The slot is the directory slot, one more than the
// stream's index. The stream must be a large one with at least k + 2 sectors.
std::string swap_stream_sectors(std::string bytes, std::size_t slot, std::uint32_t k) {
    constexpr std::size_t kSector = 512;
    auto get32 = [&bytes](std::size_t at) {
        std::uint32_t v = 0;
        // Reads from the highest byte down. The unsigned cast stops bytes of 0x80 and above from
        // being sign-extended into the result.
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
        return v;
    };
    // make_compound: the FAT in sector 0, the directory from sector 2, each
    // big stream in consecutive sectors.
    const std::uint32_t start = get32(3 * kSector + slot * 128 + 116);
    const std::uint32_t a = start + k;
    const std::uint32_t b = a + 1;
    // Keeps a copy of the first sector, because the next line overwrites it.
    std::string first = bytes.substr((a + 1) * kSector, kSector);
    bytes.replace((a + 1) * kSector, kSector, bytes.substr((b + 1) * kSector, kSector));
    bytes.replace((b + 1) * kSector, kSector, first);
    // The successor of b has to be read before b's own entry is changed below.
    const std::uint32_t after = get32(kSector + b * 4);
    // The link into the pair changes first. With start 4 and k = 1, the chain 4, 5, 6, 7 becomes
    // 4, 6, 5, 7. For k = 0 no sector comes before the pair, so the start in the directory entry
    // changes instead.
    if (k > 0) put32(bytes, kSector + (a - 1) * 4, b);
    else put32(bytes, 3 * kSector + slot * 128 + 116, b);
    put32(bytes, kSector + b * 4, a);
    put32(bytes, kSector + a * 4, after);
    return bytes;
}

// Makes a metafile without drawing records: an 88-byte header and a 20-byte end record. The left
// and top edges stay zero because put32 fills skipped bytes with zeros.
std::string emf_header(std::int32_t width_px, std::int32_t height_px) {
    std::string b;
    put32(b, 0, 1);
    put32(b, 4, 88);
    put32(b, 16, static_cast<std::uint32_t>(width_px));
    put32(b, 20, static_cast<std::uint32_t>(height_px));
    // The frame is in hundredths of a millimetre at 96 pixels per inch: 40 pixels give 40 * 2540 /
    // 96, rounded to 1058.
    put32(b, 32, static_cast<std::uint32_t>(std::lround(width_px * 2540.0 / 96.0)));
    put32(b, 36, static_cast<std::uint32_t>(std::lround(height_px * 2540.0 / 96.0)));
    b.replace(40, 4, " EMF");
    put32(b, 44, 0x10000);
    put32(b, 48, 88 + 20);
    put32(b, 52, 2);
    put16(b, 56, 1);
    // The reference device has 1920 x 1080 pixels on 508 x 286 mm, which is about 96 per inch and
    // so agrees with the frame above.
    put32(b, 72, 1920);
    put32(b, 76, 1080);
    put32(b, 80, 508);
    put32(b, 84, 286);
    // The end-of-file record.
    put32(b, 88, 14);
    put32(b, 92, 20);
    put32(b, 96, 0);
    put32(b, 100, 16);
    // The end record closes by repeating its own size.
    put32(b, 104, 20);
    return b;
}

// Lays out 66 bytes: a 22-byte placeable header, an 18-byte standard header, two records of 10
// bytes and an end record of 6.
std::string placeable_wmf(std::int16_t width_px, std::int16_t height_px) {
    std::string b;
    b += std::string("\xD7\xCD\xC6\x9A", 4);
    put16(b, 4, 0);
    put16(b, 6, 0);
    put16(b, 8, 0);
    put16(b, 10, static_cast<std::uint16_t>(width_px));
    put16(b, 12, static_cast<std::uint16_t>(height_px));
    // With 96 units to the inch, one unit of the bounding box is one pixel at 96 pixels per inch.
    put16(b, 14, 96);
    put32(b, 16, 0);
    std::uint16_t checksum = 0;
    // XORs the ten 16-bit words before the checksum field, so it must run after bytes 0 to 19 are
    // final. A header field changed later would make it stale.
    for (std::size_t i = 0; i < 10; ++i)
        checksum ^= static_cast<std::uint16_t>(static_cast<unsigned char>(b[i * 2]) | (static_cast<unsigned char>(b[i * 2 + 1]) << 8));
    put16(b, 20, checksum);
    // The standard header, a window extent record and the end record.
    put16(b, 22, 1);
    put16(b, 24, 9);
    put16(b, 26, 0x0300);
    // Sizes here are in 16-bit words and leave out the placeable header: 44 / 2 = 22.
    put32(b, 28, (18 + 10 + 10 + 6) / 2);
    put16(b, 32, 0);
    // The largest record, also in words: each window record has 10 bytes.
    put32(b, 34, 5);
    put16(b, 38, 0);
    put32(b, 40, 5);  // SETWINDOWORG
    put16(b, 44, 0x020B);
    put16(b, 46, 0);
    put16(b, 48, 0);
    put32(b, 50, 5);  // SETWINDOWEXT
    put16(b, 54, 0x020C);
    // The height comes before the width, as these records store their parameters in reverse order.
    put16(b, 56, static_cast<std::uint16_t>(height_px));
    put16(b, 58, static_cast<std::uint16_t>(width_px));
    put32(b, 60, 3);
    put16(b, 64, 0);
    return b;
}

namespace {

// Matches on prefixes only, so details after them may vary. A validation message with a new
// beginning has to be added here, or hostile_outcome reports it as a failure.
bool known_validation_message(std::string_view message) {
    for (std::string_view prefix : {"Office file signature does not match its extension", "Office archive ",
                                    "Unable to inspect Office archive entry: ", "Encrypted Office files",
                                    "Legacy Office "}) {
        if (message.starts_with(prefix)) return true;
    }
    return false;
}

}  // namespace

// Returns an empty string when the input is handled acceptably, whether it is read or refused with
// a message, and otherwise says which stage went wrong. A validation refusal must also start with
// a known prefix.
std::string hostile_outcome(core::office::OfficeFileKind kind, const std::string& bytes) {
    using namespace core::office;
    auto family = validate_office_container(kind, bytes);
    if (!family) return known_validation_message(family.message()) ? "" : "validation: " + family.message();
    // From here on the family that validation found is used, not the kind passed in.
    auto document = read_office_document(*family, bytes);
    if (!document) return document.message().empty() ? "reader failed without a message" : "";
    // Images are collected while the document is whole, since the next line moves its Markdown
    // out. The results are not compared; the steps only have to run through.
    PreviewImageState images = collect_document_images(*document);
    std::string markdown = std::move(document->markdown);
    cut_preview_markdown(markdown);
    // The visual rewrite applies to the Word family alone and starts again from the original
    // bytes. A refusal that carries a message is acceptable here too.
    if (*family == OfficeContainerFamily::Word) {
        auto rewritten = build_docx_visual_preview(bytes);
        if (!rewritten && rewritten.message().empty()) return "rewrite failed without a message";
    }
    return "";
}

}  // namespace brackwen::testing::office
