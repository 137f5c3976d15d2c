// Loading Office files and checking their containers: every validation
// message over crafted ZIP packages and compound files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/office/compound_file.h"
#include "core/office/office_file.h"
#include "office_fixtures.h"
#include "support/temp_dir.h"

namespace brackwen::core::office {
namespace {

namespace fs = std::filesystem;
using testing::office::ZipEntry;
using testing::office::make_zip;
using testing::office::put32;

// Folds the result into one string, so a table row can name either "ok" or the exact refusal. The
// family found on success is dropped here; a test that cares which container was recognised has to
// call validate_office_container itself, as ContainerDispatch does.
std::string validation_message(OfficeFileKind kind, std::string_view bytes) {
    auto family = validate_office_container(kind, bytes);
    return family ? std::string("ok") : family.message();
}

// Pins the key under which an entry is looked up: backslashes become slashes, letters become lower
// case, and "." and empty segments drop out. Names that could point outside the package are
// refused, not repaired, so "a/../b" fails even though it would resolve to a plain "b".
TEST(OfficeEntryNames, NormalisedKeysAndRefusals) {
    struct Case {
        std::string name;
        std::string expected;
    };
    // A doubled slash is harmless inside a name ("./Word//Document.XML") but refused at its start,
    // where it reads as a server path. "./", "." and "" have no segment left after normalising and
    // get the message for empty paths, not the one for unsafe ones.
    const std::vector<Case> cases = {
        {"word\\document.xml", "word/document.xml"},
        {"./Word//Document.XML", "word/document.xml"},
        {"[Content_Types].xml", "[content_types].xml"},
        {"word/./media/image1.png", "word/media/image1.png"},
        {"word/", "word"},
        {"../evil.xml", "Office archive contains an unsafe entry path"},
        {"a/../b", "Office archive contains an unsafe entry path"},
        {"/root.xml", "Office archive contains an unsafe entry path"},
        {"C:x.xml", "Office archive contains an unsafe entry path"},
        {"//server/share/x", "Office archive contains an unsafe entry path"},
        {"\\\\server\\x", "Office archive contains an unsafe entry path"},
        {"./", "Office archive contains an empty entry path"},
        {".", "Office archive contains an empty entry path"},
        {"", "Office archive contains an empty entry path"},
    };
    for (const Case& c : cases) {
        auto key = normalize_office_entry_name(c.name);
        // One expected column serves both outcomes: the normalised key on success, the message on
        // refusal.
        EXPECT_EQ(key ? *key : key.message(), c.expected) << c.name;
    }
}

// The kind selects the main part that must be present beside the content types, and a doc name is
// accepted when its bytes are a word package. Required parts are looked up by normalised key,
// which is why the message spells "[content_types].xml" in lower case.
TEST(OfficeZipValidation, MessagesOverBuiltPackages) {
    testing::TempDir dir("office-zip");
    const std::string types = testing::office::content_types_xml();
    struct Case {
        std::string label;
        OfficeFileKind kind;
        std::vector<ZipEntry> entries;
        std::string expected;
    };
    // The two "word/document.xml" spellings differ only in case and so normalise to one key, which
    // makes them duplicates. The rows for a parent segment and an empty name also lack the main
    // document part, yet expect the message about the path: a bad name is reported ahead of a
    // missing part.
    const std::vector<Case> cases = {
        {"word package", OfficeFileKind::docx, {{"[Content_Types].xml", types}, {"word/document.xml", "<x/>"}}, "ok"},
        {"doc name holding a package", OfficeFileKind::doc, {{"[Content_Types].xml", types}, {"word/document.xml", "<x/>"}}, "ok"},
        {"backslash separator", OfficeFileKind::docx, {{"[Content_Types].xml", types}, {"word\\document.xml", "<x/>"}}, "ok"},
        {"no content types", OfficeFileKind::docx, {{"word/document.xml", "<x/>"}},
         "Office archive is missing required part: [content_types].xml"},
        {"workbook missing", OfficeFileKind::xlsx, {{"[Content_Types].xml", types}, {"word/document.xml", "<x/>"}},
         "Office archive is missing required part: xl/workbook.xml"},
        {"presentation missing", OfficeFileKind::pptx, {{"[Content_Types].xml", types}},
         "Office archive is missing required part: ppt/presentation.xml"},
        {"case duplicates", OfficeFileKind::docx,
         {{"[Content_Types].xml", types}, {"word/document.xml", "a"}, {"Word/document.xml", "b"}},
         "Office archive contains duplicate entry paths"},
        {"parent segment", OfficeFileKind::docx, {{"[Content_Types].xml", types}, {"../evil.xml", "a"}},
         "Office archive contains an unsafe entry path"},
        {"empty name", OfficeFileKind::docx, {{"[Content_Types].xml", types}, {"./", "", true}},
         "Office archive contains an empty entry path"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(validation_message(c.kind, make_zip(dir.path(), c.entries)), c.expected) << c.label;
    }
}

// Checks three limits from both sides: the number of entries, the declared size of one entry and
// the declared total. Each limit is inclusive, so the value on the bound passes and one more
// fails.
TEST(OfficeZipValidation, EntryCountAndDeclaredSizes) {
    testing::TempDir dir("office-zip-limits");
    const std::string types = testing::office::content_types_xml();
    for (const std::size_t count : {std::size_t{4000}, std::size_t{4001}}) {
        // The two required parts count towards the total, so the loop fills up to exactly count
        // entries. Using the current size in the name keeps the names distinct; a repeated one
        // would fail as a duplicate before the count was put to the test.
        std::vector<ZipEntry> entries = {{"[Content_Types].xml", types}, {"word/document.xml", "<x/>"}};
        while (entries.size() < count) entries.push_back({"word/p" + std::to_string(entries.size()) + ".xml", "", false, true});
        const std::string expected = count == 4000 ? "ok" : "Office archive has too many entries (4001 > 4000)";
        EXPECT_EQ(validation_message(OfficeFileKind::docx, make_zip(dir.path(), entries)), expected);
    }
    // Declared sizes are all the check reads: forge them in the central
    // directory of a small stored package.
    const std::string base = make_zip(dir.path(), {{"[Content_Types].xml", types, false, true},
                                                   {"word/document.xml", "<x/>", false, true}});
    // Returns a patched copy of the package. In a central directory header the uncompressed size
    // sits 24 bytes after the signature, and stepping 4 bytes on makes the next search find the
    // following header, so first goes to the content types and second to the document. The local
    // headers and the data keep their real sizes.
    auto with_declared = [&base](std::uint32_t first, std::uint32_t second) {
        std::string bytes = base;
        std::size_t at = 0;
        std::uint32_t sizes[] = {first, second};
        for (std::uint32_t size : sizes) {
            at = bytes.find("PK\x01\x02", at);
            put32(bytes, at + 24, size);
            at += 4;
        }
        return bytes;
    };
    struct Case {
        std::uint32_t first, second;
        std::string expected;
    };
    // 33554432 is 32 * 1024 * 1024, the largest size one entry may declare.
    const std::vector<Case> cases = {
        {33554432, 1, "ok"},
        {33554433, 1, "Office archive entry exceeds the 32 MiB limit"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(validation_message(OfficeFileKind::docx, with_declared(c.first, c.second)), c.expected) << c.first;
    // The 256 MiB total: eight entries of 32 MiB pass, one byte more fails.
    std::vector<ZipEntry> many = {{"[Content_Types].xml", types, false, true}, {"word/document.xml", "<x/>", false, true}};
    // Seven more entries make nine. The first will declare 0 bytes and the other eight 32 MiB
    // each, which adds up to 268435456 bytes, exactly 256 MiB, without any single entry breaking
    // its own limit.
    for (int i = 0; i < 7; ++i) many.push_back({"word/m" + std::to_string(i), "x", false, true});
    std::string total = make_zip(dir.path(), many);
    std::size_t at = 0;
    int index = 0;
    while ((at = total.find("PK\x01\x02", at)) != std::string::npos) {
        put32(total, at + 24, index == 0 ? 0 : 33554432);
        ++index;
        at += 4;
    }
    EXPECT_EQ(validation_message(OfficeFileKind::docx, total), "ok");
    // The loop above ended with at at npos, so the search starts over from the beginning to reach
    // the first header. Raising its size from 0 to 1 takes the total to 268435457.
    at = total.find("PK\x01\x02");
    put32(total, at + 24, 1);
    EXPECT_EQ(validation_message(OfficeFileKind::docx, total), "Office archive expands beyond the 256 MiB limit");
}

// Covers damage at three depths: a directory that is intact but leads to a bad local header, bytes
// that have only the right signature, and a well-formed package whose entries are flagged as
// encrypted. Where the message ends in a detail from the archive reader, only its fixed start is
// compared.
TEST(OfficeZipValidation, BrokenArchivesAndLocalHeaders) {
    testing::TempDir dir("office-zip-broken");
    const std::string good = make_zip(dir.path(), {{"[Content_Types].xml", testing::office::content_types_xml(), false, true},
                                                   {"word/document.xml", "<x/>", false, true}});
    std::string bad_local = good;
    // Searching from offset 1 skips the local header at the very start, so the second entry's
    // header is hit. Overwriting the third byte of its signature leaves the central directory
    // whole: the archive still opens and the failure appears only when that entry is inspected.
    bad_local[bad_local.find("PK\x03\x04", 1) + 2] = 'X';
    EXPECT_TRUE(validation_message(OfficeFileKind::docx, bad_local).starts_with("Unable to inspect Office archive entry: "))
        << validation_message(OfficeFileKind::docx, bad_local);
    EXPECT_TRUE(validation_message(OfficeFileKind::docx, std::string("PK\x03\x04", 4) + "garbage").starts_with(
        "Office archive is invalid: "));
    // Bit 0 of the general purpose flags marks an entry as encrypted. The field lies 8 bytes into
    // a central header and 6 bytes into a local one, and both are set so that the two records
    // agree.
    std::string encrypted = good;
    std::size_t at = 0;
    while ((at = encrypted.find("PK\x01\x02", at)) != std::string::npos) {
        encrypted[at + 8] = static_cast<char>(encrypted[at + 8] | 1);
        at += 4;
    }
    // The first loop leaves at at npos; without this reset the second search would find nothing
    // and the local headers would stay unflagged.
    at = 0;
    while ((at = encrypted.find("PK\x03\x04", at)) != std::string::npos) {
        encrypted[at + 6] = static_cast<char>(encrypted[at + 6] | 1);
        at += 4;
    }
    EXPECT_EQ(validation_message(OfficeFileKind::docx, encrypted), "Encrypted Office files are not supported for preview");
}

// The leading bytes, not the extension, decide which container check runs; the extension then
// decides whether that container is acceptable. A compound file passes under both Word extensions
// and is refused for xlsx and pptx.
TEST(OfficeSignatures, ContainerDispatch) {
    const std::string compound = testing::office::make_compound({{"WordDocument", std::string(5000, 'w')}, {"1Table", "t"}});
    struct Case {
        std::string label;
        OfficeFileKind kind;
        std::string bytes;
        std::string expected;
    };
    // Three bytes of a ZIP signature are not enough to be taken for a ZIP, so this row gets the
    // signature message and not "Office archive is invalid".
    const std::vector<Case> cases = {
        {"empty", OfficeFileKind::docx, "", "Office file signature does not match its extension"},
        {"three bytes", OfficeFileKind::docx, "PK\x03", "Office file signature does not match its extension"},
        {"compound as docx", OfficeFileKind::docx, compound, "ok"},
        {"compound as doc", OfficeFileKind::doc, compound, "ok"},
        {"compound as xlsx", OfficeFileKind::xlsx, compound, "Office file signature does not match its extension"},
        {"compound as pptx", OfficeFileKind::pptx, compound, "Office file signature does not match its extension"},
    };
    for (const Case& c : cases) EXPECT_EQ(validation_message(c.kind, c.bytes), c.expected) << c.label;
    // validation_message hides the family, so it is checked directly: a compound file named docx
    // must be reported as legacy Word, not as the package its extension suggests.
    auto family = validate_office_container(OfficeFileKind::docx, compound);
    ASSERT_TRUE(family);
    EXPECT_EQ(*family, OfficeContainerFamily::LegacyWord);
}

// A compound file's header fields edited in place.
std::string edited(std::string bytes, std::size_t at, std::uint32_t value, int width = 4) {
    // The bytes come in by value, so the caller's string stays as it was and calls can be nested
    // to change several fields. The width matters because header fields are packed together: a
    // 4-byte write at offset 30 would also overwrite the field at 32.
    if (width == 2) {
        testing::office::put16(bytes, at, static_cast<std::uint16_t>(value));
    } else {
        put32(bytes, at, value);
    }
    return bytes;
}

// Each row starts from a valid file and changes as little as possible, so that the checks ahead of
// the tested one still pass. A row that suddenly reports a different message usually means the
// order of the checks has changed.
TEST(OfficeCompoundValidation, HeaderAndAllocationMessages) {
    const std::string good = testing::office::make_compound({{"WordDocument", std::string(5000, 'w')}, {"0Table", "t"}});
    // The header fills the first 512 bytes and sector n starts at (n + 1) * 512. The last sector
    // is therefore number sectors - 1 at offset sectors * 512, and the value sectors itself is the
    // first number out of range, which several rows below use.
    const std::size_t sectors = good.size() / 512 - 1;
    std::string header_only = good.substr(0, 512);
    // Version 4 goes with a sector shift of 12, meaning sectors of 4096 bytes. The pair is valid
    // together, so the header is accepted and the check fails on the length: 6000 is not a
    // multiple of 4096.
    std::string v4 = edited(edited(good, 26, 4, 2), 30, 12, 2);
    v4.resize(6000, '\0');
    // Two DIFAT sectors are declared although only one is there. With a count of 1, following the
    // link back would already go past the declared length and give that message instead of the one
    // for a cycle.
    std::string difat_cycle = edited(edited(good, 72, 2), 68, static_cast<std::uint32_t>(sectors - 1));
    {
        // The DIFAT sector points at itself.
        const std::size_t at = sectors * 512;
        put32(difat_cycle, at + 127 * 4, static_cast<std::uint32_t>(sectors - 1));
        // A DIFAT sector holds 127 FAT sector numbers and, in its last four bytes, the link to the
        // next one. Filling the numbers with the free marker means the sector names no FAT sector,
        // so the link alone causes the failure.
        for (std::size_t i = 0; i < 127; ++i) put32(difat_cycle, at + i * 4, 0xFFFFFFFF);
    }
    struct Case {
        std::string label;
        std::string bytes;
        std::string expected;
    };
    // Some rows hinge on two fields that disagree. Offset 80 is the second FAT slot in the header,
    // so 0 there with a count of 2 names sector 0 twice. A count of 2 alone finds just one sector
    // listed and gives the mismatch. A start sector at 68 while the count at 72 stays zero is the
    // unexpected chain. The last rows show that WordDocument needs a table stream beside it and
    // that stream names match in any case.
    const std::vector<Case> cases = {
        {"valid", good, "ok"},
        {"too short", good.substr(0, 511), "Legacy Office container is too short"},
        {"version 3 header only", header_only, "Legacy Office container has no data sectors"},
        {"version 4 of 6000 bytes", v4, "Legacy Office container has an invalid sector-aligned size"},
        {"version 5", edited(good, 26, 5, 2), "Legacy Office container has unsupported header fields"},
        {"byte order", edited(good, 28, 0xFEFF, 2), "Legacy Office container has unsupported header fields"},
        {"version 3 with 4096 sectors", edited(good, 30, 12, 2), "Legacy Office container has unsupported header fields"},
        {"mini sector shift", edited(good, 32, 7, 2), "Legacy Office container uses unsupported stream settings"},
        {"mini cutoff", edited(good, 56, 2048), "Legacy Office container uses unsupported stream settings"},
        {"unaligned", good + "x", "Legacy Office container has an invalid sector-aligned size"},
        {"directory out of range", edited(good, 48, static_cast<std::uint32_t>(sectors)),
         "Legacy Office container directory sector is out of range"},
        {"directory marker", edited(good, 48, 0xFFFFFFFB), "Legacy Office container directory sector is out of range"},
        {"mini-FAT out of range", edited(good, 60, 0xFFFFFFFE), "Legacy Office container mini-FAT sector is out of range"},
        {"too many FAT sectors", edited(good, 44, 2049), "Legacy Office container declares too many FAT sectors"},
        {"FAT count over bound", edited(good, 44, 4), "Legacy Office container declares too many FAT sectors"},
        {"too many DIFAT sectors", edited(good, 72, static_cast<std::uint32_t>(sectors + 1)),
         "Legacy Office container declares too many allocation sectors"},
        {"too many mini-FAT sectors", edited(good, 64, static_cast<std::uint32_t>(sectors + 1)),
         "Legacy Office container declares too many allocation sectors"},
        {"repeated FAT sector", edited(edited(good, 80, 0), 44, 2), "Legacy Office container repeats a FAT sector"},
        {"FAT sector out of range", edited(good, 80, static_cast<std::uint32_t>(sectors)),
         "Legacy Office container FAT sector is out of range"},
        {"unexpected DIFAT chain", edited(good, 68, 1), "Legacy Office container has an unexpected DIFAT chain"},
        {"DIFAT cycle", difat_cycle, "Legacy Office container contains a DIFAT cycle"},
        {"DIFAT out of range", edited(edited(good, 72, 1), 68, 0xFFFFFFFE),
         "Legacy Office container DIFAT sector is out of range"},
        {"FAT count mismatch", edited(good, 44, 2), "Legacy Office container FAT count does not match its header"},
        {"no Word streams", testing::office::make_compound({{"Workbook", std::string(5000, 'x')}}),
         "Legacy Office file is missing required Word streams"},
        {"no table stream", testing::office::make_compound({{"WordDocument", std::string(5000, 'x')}}),
         "Legacy Office file is missing required Word streams"},
        {"stream names in any case", testing::office::make_compound({{"worddocument", std::string(5000, 'x')}, {"0TABLE", "t"}}),
         "ok"},
    };
    for (const Case& c : cases) EXPECT_EQ(validation_message(OfficeFileKind::doc, c.bytes), c.expected) << c.label;
}

// The counterpart of the cycle case: the chain leads on to a sector not visited before, but the
// header has declared only one. The number of sectors followed has to be bounded by the header's
// count, not just by spotting repeats.
TEST(OfficeCompoundValidation, DifatChainLongerThanDeclared) {
    const std::string good = testing::office::make_compound({{"WordDocument", std::string(5000, 'w')}, {"0Table", "t"}});
    const std::size_t sectors = good.size() / 512 - 1;
    // One declared DIFAT sector (the last one, whose data is stream padding)
    // that names a further DIFAT sector.
    std::string bytes = edited(edited(good, 72, 1), 68, static_cast<std::uint32_t>(sectors - 1));
    for (std::size_t i = 0; i < 127; ++i) put32(bytes, sectors * 512 + i * 4, 0xFFFFFFFF);
    // The link in the last four bytes names sector 0 as a second DIFAT sector, one more than
    // declared.
    put32(bytes, sectors * 512 + 127 * 4, 0);
    EXPECT_EQ(validation_message(OfficeFileKind::doc, bytes), "Legacy Office container DIFAT chain exceeds its declared length");
    // Its first entry naming the header's FAT sector again repeats it.
    put32(bytes, sectors * 512, 0);
    // Both faults are now present, and the repeated sector is the one reported: the FAT numbers in
    // a DIFAT sector are examined before its link is followed.
    EXPECT_EQ(validation_message(OfficeFileKind::doc, bytes), "Legacy Office container repeats a FAT sector");
}

// Checks the limit for a single stream (52428800 bytes, 50 MiB) and the one for the streams
// together (104857600 bytes, 100 MiB) by forging sizes in the directory. Slot 0 is the root entry,
// so WordDocument, 0Table and Data are slots 1, 2 and 3.
TEST(OfficeCompoundValidation, StreamSizeLimits) {
    std::string bytes = testing::office::make_compound(
        {{"WordDocument", std::string(5000, 'w')}, {"0Table", "t"}, {"Data", std::string(5000, 'd')}});
    // Directory entries sit in sector 2 (offset 3 * 512); sizes at +120.
    auto set_size = [&bytes](std::size_t slot, std::uint32_t size) { put32(bytes, 3 * 512 + slot * 128 + 120, size); };
    // The reader opens the directory without reading streams, so sizes far
    // beyond the file reach the limit checks.
    // 52428799 + 52428800 + the one byte of 0Table: exactly 100 MiB.
    set_size(1, 52428799);
    set_size(3, 52428800);
    EXPECT_EQ(validation_message(OfficeFileKind::doc, bytes), "ok");
    // The sum is now 52428799 + 1 + 52428801 = 104857601, also past the total. The expected
    // message shows that a stream is held against its own limit before the total is judged.
    set_size(3, 52428801);
    EXPECT_EQ(validation_message(OfficeFileKind::doc, bytes), "Legacy Office stream exceeds the preview limit");
    // With both large streams at exactly 50 MiB neither breaks the single limit. Together they
    // already use up the 100 MiB, so whatever 0Table holds pushes the sum over.
    set_size(1, 52428800);
    set_size(3, 52428800);
    put32(bytes, 3 * 512 + 2 * 128 + 120, 2);  // 0Table adds one byte more than 100 MiB
    EXPECT_EQ(validation_message(OfficeFileKind::doc, bytes), "Legacy Office streams exceed the preview limit");
}

// Reads one stream from two layouts of the same file, in order and with two sectors swapped, and
// expects identical bytes. Only the lengths of the runs may differ, and they are checked
// separately on the swapped layout.
TEST(OfficeCompoundReader, StreamsReadInPlaceAcrossRunsOfSectors) {
    std::string data(5000, '\0');
    // The i / 512 term shifts the pattern from sector to sector, so sectors read in the wrong
    // order show up. Stream sector 4 starts at i = 2048 with (14336 + 4) % 26 = 14, an 'o'; sector
    // 5 starts at 2560 with (17920 + 5) % 26 = 11, an 'l'.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + (i * 7 + i / 512) % 26);
    const std::string plain = testing::office::make_compound({{"WordDocument", data}, {"1Table", "t"}});
    // Stream sectors 4 and 5 stored the other way round: runs 0-2047, 2048-2559, 2560-3071, 3072-4999.
    const std::string scattered = testing::office::swap_stream_sectors(plain, 1, 4);
    for (const std::string* bytes : {&plain, &scattered}) {
        auto file = CompoundFile::open(*bytes);
        ASSERT_TRUE(file) << file.message();
        auto copy = file->read_stream("WordDocument");
        ASSERT_TRUE(copy) << copy.message();
        EXPECT_EQ(*copy, data);
        auto stream = file->open_stream("worddocument");
        ASSERT_TRUE(stream) << stream.message();
        EXPECT_EQ(stream->size(), data.size());
        struct Slice {
            std::uint64_t offset;
            std::uint64_t length;
        };
        // Within a run, ending on a run's last byte, across one and two run
        // boundaries, the stream's end.
        for (const Slice& s : {Slice{100, 300}, Slice{2048, 512}, Slice{2550, 20}, Slice{2000, 1500}, Slice{4990, 10}}) {
            // In the swapped layout 2550+20 takes ten bytes from the run ending at 2559 and ten
            // from the run starting at 2560, which do not follow each other in the file. 2000+1500
            // touches all four runs.
            EXPECT_EQ(stream->slice(s.offset, s.length), data.substr(s.offset, s.length)) << s.offset << "+" << s.length;
        }
        EXPECT_EQ(stream->whole(), data);
        // One byte is far below the format's 4096-byte cutoff, so this stream is read through the
        // mini-FAT, whereas the 5000 bytes of WordDocument use ordinary sectors.
        auto table = file->open_stream("1Table");
        ASSERT_TRUE(table) << table.message();
        EXPECT_EQ(table->whole(), "t");
    }
    auto file = CompoundFile::open(scattered);
    ASSERT_TRUE(file);
    auto stream = file->open_stream("WordDocument");
    ASSERT_TRUE(stream);
    // A run ends where the stored order breaks.
    EXPECT_EQ(stream->run_at(0).size(), 2048u);
    // A run is counted from the offset asked for, not from its own start: 2560 - 2100 = 460.
    EXPECT_EQ(stream->run_at(2100).size(), 460u);
    EXPECT_EQ(stream->run_at(2560).size(), 512u);
    // The last run ends with the stream and not with its sector: 5000 - 4000 = 1000, although the
    // tenth sector reaches to 5120.
    EXPECT_EQ(stream->run_at(4000).size(), 1000u);
    // A broken chain fails as a copied read does.
    std::string broken = scattered;
    // The FAT is sector 0, at offset 512, with four bytes for each entry. Cutting the chain here
    // leaves five sectors, 2560 bytes, for a stream that claims 5000.
    put32(broken, 512 + 4 * 9, 0xFFFFFFFE);  // the chain now ends after stream sector 4
    // Opening still succeeds, because a stream's chain is followed only when that stream is asked
    // for. Callers must therefore check the result of read_stream and open_stream too.
    auto damaged = CompoundFile::open(broken);
    ASSERT_TRUE(damaged);
    EXPECT_EQ(damaged->read_stream("WordDocument").message(), "stream is shorter than its size");
    EXPECT_EQ(damaged->open_stream("WordDocument").message(), "stream is shorter than its size");
    EXPECT_EQ(damaged->open_stream("Data").message(), "stream Data is missing");
}

// Compares the directory with the names and sizes that went into the file, then with what an
// independent tool reads from it, so that a mistake shared by the fixture and the reader can still
// be noticed.
TEST(OfficeCompoundReader, DirectoryMatchesGsfList) {
    testing::TempDir dir("office-gsf");
    const std::string bytes = testing::office::make_compound(
        {{"WordDocument", std::string(5000, 'w')}, {"1Table", "table"}, {"Data", std::string(100, 'd')}});
    auto file = CompoundFile::open(bytes);
    ASSERT_TRUE(file) << file.message();
    std::vector<std::string> names;
    for (const CompoundEntry& e : file->entries())
        if (e.type == CompoundObjectType::stream) names.push_back(e.name + " " + std::to_string(e.size));
    EXPECT_EQ(names, (std::vector<std::string>{"WordDocument 5000", "1Table 5", "Data 100"}));
    auto table = file->read_stream("1table");
    ASSERT_TRUE(table);
    EXPECT_EQ(*table, "table");
    // The skip leaves the test at this point, so the checks above have run even where the tool is
    // not installed.
    if (::access("/usr/bin/gsf", X_OK) != 0) GTEST_SKIP() << "gsf is not installed";
    const std::string path = testing::office::write_file(dir.path() / "x.doc", bytes);
    std::string listing;
    FILE* pipe = ::popen(("/usr/bin/gsf list " + path + " 2>&1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) listing += buffer;
    // pclose waits for the tool and returns its exit status. Its error output was merged into the
    // pipe, so a failure prints the tool's own complaint.
    ASSERT_EQ(::pclose(pipe), 0) << listing;
    for (const CompoundEntry& e : file->entries()) {
        if (e.type != CompoundObjectType::stream) continue;
        // The layout of the listing is not parsed; it is enough that the name and the size appear
        // somewhere in it.
        EXPECT_NE(listing.find(e.name), std::string::npos) << listing;
        EXPECT_NE(listing.find(std::to_string(e.size)), std::string::npos) << listing;
    }
}

// Follows a path through the whole load: supported extension, regular file, size limit, then the
// container check, whose messages get the prefix "Unable to preview Office file: ".
TEST(OfficeLoading, PathsKindsAndSizes) {
    testing::TempDir dir("office-load");
    const std::string package = make_zip(dir.path(), {{"[Content_Types].xml", testing::office::content_types_xml()},
                                                      {"word/document.xml", "<x/>"}});
    const std::string compound = testing::office::make_compound({{"WordDocument", std::string(5000, 'w')}, {"1Table", "t"}});
    testing::office::write_file(dir / "a.docx", package);
    testing::office::write_file(dir / "UPPER.DOCX", package);
    testing::office::write_file(dir / "zip.doc", package);
    testing::office::write_file(dir / "legacy.docx", compound);
    testing::office::write_file(dir / "legacy.xlsx", compound);
    testing::office::write_file(dir / "a.docm", package);
    testing::office::write_file(dir / "noext", package);
    testing::office::write_file(dir / ".docx", package);
    testing::office::write_file(dir / "dot.", package);
    testing::office::write_file(dir / "empty.docx", "");
    fs::create_directories(dir / "folder.docx");
    ::mkfifo((dir / "pipe.docx").c_str(), 0600);
    // Links are followed, so link.docx loads like its target.
    fs::create_symlink(dir / "a.docx", dir / "link.docx");
    // 52428800 bytes is exactly 50 MiB. resize_file pads the package with zeros: limit.docx gets
    // past the size check and is then refused as an archive, while over.docx never gets that far.
    for (const auto& [name, size] : {std::pair<std::string, std::uintmax_t>{"limit.docx", 52428800}, {"over.docx", 52428801}}) {
        testing::office::write_file(dir / name, package);
        fs::resize_file(dir / name, size);
    }
    struct Case {
        std::string name;
        std::string expected;  // "ok:<kind>:<family>" or the message
    };
    // The kind comes from the name and the family from the bytes, hence "doc:0" for zip.doc and
    // "docx:3" for legacy.docx. The digit is the enum's integer value, so reordering
    // OfficeContainerFamily breaks these rows. pipe.docx must be turned away by its file type,
    // since opening a FIFO for reading waits until a writer appears.
    const std::vector<Case> cases = {
        {"a.docx", "ok:docx:0"},
        {"UPPER.DOCX", "ok:docx:0"},
        {"zip.doc", "ok:doc:0"},
        {"legacy.docx", "ok:docx:3"},
        {"link.docx", "ok:docx:0"},
        {"legacy.xlsx", "Unable to preview Office file: Office file signature does not match its extension"},
        {"a.docm", "Path is not a supported Office preview file"},
        {"noext", "Path is not a supported Office preview file"},
        {".docx", "Path is not a supported Office preview file"},
        {"dot.", "Path is not a supported Office preview file"},
        {"empty.docx", "Unable to preview Office file: Office file signature does not match its extension"},
        {"folder.docx", "Path is not a file"},
        {"pipe.docx", "Path is not a file"},
        {"over.docx", "Office file exceeds the 50 MiB preview limit"},
        {"limit.docx", "Unable to preview Office file: Office archive is invalid: "},
    };
    for (const Case& c : cases) {
        auto loaded = load_office_document((dir / c.name).string());
        const std::string got = loaded ? "ok:" + std::string(kind_name(loaded->kind)) + ":" +
                                             std::to_string(static_cast<int>(loaded->family))
                                       : loaded.message();
        // Only the start is compared, because the message for limit.docx goes on with the archive
        // reader's own detail.
        EXPECT_TRUE(got.starts_with(c.expected)) << c.name << ": " << got;
    }
    auto missing = load_office_document((dir / "missing.docx").string());
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.message().starts_with("Unable to read Office file: ")) << missing.message();

    auto loaded = load_office_document((dir / "a.docx").string());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->name, "a.docx");
    EXPECT_EQ(loaded->path, (dir / "a.docx").string());
    EXPECT_EQ(loaded->bytes, package);
    EXPECT_EQ(loaded->size, package.size());
}

// Milliseconds are cut off, not rounded (999999 ns after second 1 is still 1000), and times before
// 1970 become 0, since the result is unsigned and would otherwise wrap to a huge value.
TEST(OfficeLoading, ModifiedTimes) {
    EXPECT_EQ(modified_ms_from(-1, 999999999), 0u);
    EXPECT_EQ(modified_ms_from(0, 0), 0u);
    EXPECT_EQ(modified_ms_from(1, 999999), 1000u);
    EXPECT_EQ(modified_ms_from(1700000000, 123456789), 1700000000123u);
    testing::TempDir dir("office-mtime");
    const std::string path = testing::office::write_file(
        dir / "old.docx", make_zip(dir.path(), {{"[Content_Types].xml", testing::office::content_types_xml()},
                                                {"word/document.xml", "<x/>"}}));
    // The first element is the access time and the second the modification time, here one day
    // before 1970. This takes the clamp to 0 through a real file and not just through the helper.
    const struct timespec times[2] = {{0, 0}, {-86400, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    auto loaded = load_office_document(path);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->modified_ms, 0u);
}

}  // namespace
}  // namespace brackwen::core::office
