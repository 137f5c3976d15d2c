/*
 * Guards the Office preview by turning a path into bytes that have passed structural checks, or
 * into a single error message. The loader derives the kind from the file name, reads the file
 * under a size cap and hands both to the container check, which picks the ZIP or the compound-file
 * route by leading signature. Both routes work from declared sizes and counts and compare them
 * with fixed limits, so nothing is decompressed here. No state outlives a call; each check relies
 * on the ones before it, so their order matters.
 */
#include "core/office/little_endian.h"
#include "core/office/office_file.h"

#include <unordered_set>
#include <vector>

#include "base/encoding/utf8.h"
#include "base/os_error.h"
#include "base/unicode.h"
#include "core/office/compound_file.h"
#include "core/office/office_zip.h"
#include "workspace/text_read.h"

namespace brackwen::core::office {

namespace {

// Values from here up are markers rather than sector numbers, such as end of chain or unused slot.
// The code below treats them all alike, as "no sector here".
constexpr std::uint32_t kNoSector = 0xFFFFFFFB;
constexpr std::string_view kCompoundSignature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

// Returns a view into `path`, so the result lives only as long as that string. Trailing slashes go
// first: "dir/report.docx/" gives "report.docx". A bare "/", "." or ".." gives an empty view,
// which then has no dot and so no kind.
std::string_view last_component(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == "." || name == ".." || name == "/") return {};
    return name;
}

// The compound-file checks that run on raw bytes before the reader opens
// the file.
Status check_sector_in_range(std::uint32_t sector, std::uint32_t data_sectors, std::string_view name) {
    // The first test keeps the markers out whatever the sector count is; the second keeps the
    // sector inside the file.
    if (sector < kNoSector && sector < data_sectors) return ok_status();
    return make_error("Legacy Office container " + std::string(name) + " sector is out of range");
}

// Gives the bytes of sector `n`. The header fills the first sector-sized block, hence the plus
// one: with 512-byte sectors, sector 2 covers bytes 1536 to 2047. The view shares storage with
// `bytes`.
Result<std::string_view> read_record_slice(std::string_view bytes, std::uint64_t sector_size, std::uint32_t n) {
    std::uint64_t offset = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(n) + 1, sector_size, &offset))
        return make_error("Legacy Office container sector offset overflow");
    std::uint64_t end = 0;
    if (__builtin_add_overflow(offset, sector_size, &end)) return make_error("Legacy Office container sector size overflow");
    if (end > bytes.size()) return make_error("Legacy Office container sector is truncated");
    return bytes.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(sector_size));
}

// The end is computed with an overflow check before it is compared, so a huge offset cannot wrap
// round to a small one and pass.
Result<std::uint32_t> read_u32_le_at(std::string_view slice, std::size_t offset) {
    std::size_t end = 0;
    if (__builtin_add_overflow(offset, std::size_t{4}, &end) || end > slice.size())
        return make_error("Legacy Office container allocation entry is truncated");
    return le32(slice, offset);
}

// Looks at streams only, so a storage with the same name does not count, and ignores ASCII case.
bool has_stream_named(const std::vector<CompoundEntry>& entries, std::string_view name) {
    for (const CompoundEntry& entry : entries) {
        if (entry.type == CompoundObjectType::stream && ascii_iequals(entry.name, name)) return true;
    }
    return false;
}

Result<OfficeContainerFamily> validate_compound(std::string_view bytes) {
    // Every header read below ends within these 512 bytes; the last allocation slot in the header
    // ends exactly at byte 512.
    if (bytes.size() < 512) return make_error("Legacy Office container is too short");
    const std::uint16_t major = le16(bytes, 26);
    const std::uint16_t order = le16(bytes, 28);
    const std::uint16_t shift = le16(bytes, 30);
    // The shift is the base-2 logarithm of the sector size: version 3 goes with 512-byte sectors
    // and version 4 with 4096-byte ones. Other pairings are refused, so the arithmetic below sees
    // only these two sizes.
    if (!((major == 3 && shift == 9 && order == 0xFFFE) || (major == 4 && shift == 12 && order == 0xFFFE)))
        return make_error("Legacy Office container has unsupported header fields");
    if (le16(bytes, 32) != 6 || le32(bytes, 56) != 4096)
        return make_error("Legacy Office container uses unsupported stream settings");
    const std::uint64_t sector_size = std::uint64_t{1} << shift;
    if (bytes.size() < sector_size || bytes.size() % sector_size != 0)
        return make_error("Legacy Office container has an invalid sector-aligned size");
    // The header block is not a data sector: a file of ten 512-byte blocks has nine, numbered 0 to
    // 8. The size test above ensures at least one block, so the subtraction cannot wrap.
    const std::uint64_t data_sectors64 = bytes.size() / sector_size - 1;
    if (data_sectors64 == 0) return make_error("Legacy Office container has no data sectors");
    const auto data_sectors = static_cast<std::uint32_t>(data_sectors64);  // at most 50 MiB / 512
    BRACKWEN_TRY_STATUS(check_sector_in_range(le32(bytes, 48), data_sectors, "directory"));
    const std::uint32_t mini_fat_count = le32(bytes, 64);
    // The start sector has meaning only when the count is not zero, so it is left unchecked
    // otherwise.
    if (mini_fat_count != 0) BRACKWEN_TRY_STATUS(check_sector_in_range(le32(bytes, 60), data_sectors, "mini-FAT"));
    const std::uint64_t per_sector = sector_size / 4;
    const std::uint32_t fat_count = le32(bytes, 44);
    // One FAT sector describes `per_sector` sectors, so the count needed is the data sectors
    // divided by that, rounded up, with two to spare. For 1000 sectors of 512 bytes that is 8 + 2
    // = 10. The test also bounds the reservation made below.
    if (fat_count > kCompoundFatSectorLimit || fat_count > (data_sectors64 + per_sector - 1) / per_sector + 2)
        return make_error("Legacy Office container declares too many FAT sectors");
    const std::uint32_t difat_count = le32(bytes, 72);
    // No table can take more sectors than the file has. This also bounds the DIFAT loop and its
    // set.
    if (data_sectors < difat_count || data_sectors < mini_fat_count)
        return make_error("Legacy Office container declares too many allocation sectors");

    std::unordered_set<std::uint32_t> fat_sectors;
    fat_sectors.reserve(fat_count);
    // Used for the sectors listed in the header and for those listed in DIFAT sectors, so a sector
    // named in both places is caught as a repeat. The set thus holds distinct, in-range sectors,
    // and its size can be compared with the declared count.
    auto add_fat = [&](std::uint32_t sector) -> Status {
        BRACKWEN_TRY_STATUS(check_sector_in_range(sector, data_sectors, "FAT"));
        if (!fat_sectors.insert(sector).second) return make_error("Legacy Office container repeats a FAT sector");
        return ok_status();
    };
    // The header has room for the first 109 FAT sector numbers; unused slots hold markers and are
    // skipped.
    for (std::size_t i = 0; i < 109; ++i) {
        const std::uint32_t sector = le32(bytes, 76 + i * 4);
        if (sector >= kNoSector) continue;
        BRACKWEN_TRY_STATUS(add_fat(sector));
    }
    std::uint32_t next = le32(bytes, 68);
    if (difat_count == 0 && next < kNoSector) return make_error("Legacy Office container has an unexpected DIFAT chain");
    std::unordered_set<std::uint32_t> visited;
    visited.reserve(difat_count);
    // Walks the declared number of DIFAT sectors. `next` is checked before each read, and the
    // visited set stops a chain that loops back on itself.
    for (std::uint32_t read = 0; read < difat_count; ++read) {
        BRACKWEN_TRY_STATUS(check_sector_in_range(next, data_sectors, "DIFAT"));
        if (!visited.insert(next).second) return make_error("Legacy Office container contains a DIFAT cycle");
        auto slice = read_record_slice(bytes, sector_size, next);
        if (!slice) return std::move(slice).error();
        // The last slot of a DIFAT sector is the link to the next one, not a FAT sector. With
        // 512-byte sectors, slots 0 to 126 are entries and the link sits at byte 508.
        for (std::uint64_t index = 0; index + 1 < per_sector; ++index) {
            auto entry = read_u32_le_at(*slice, static_cast<std::size_t>(4 * index));
            if (!entry) return std::move(entry).error();
            if (*entry >= kNoSector) continue;
            BRACKWEN_TRY_STATUS(add_fat(*entry));
        }
        auto following = read_u32_le_at(*slice, static_cast<std::size_t>(4 * (per_sector - 1)));
        if (!following) return std::move(following).error();
        next = *following;
    }
    // After the declared number of sectors the chain must have ended, so a link that still names a
    // sector contradicts the header.
    if (difat_count != 0 && next < kNoSector)
        return make_error("Legacy Office container DIFAT chain exceeds its declared length");
    if (fat_sectors.size() != fat_count) return make_error("Legacy Office container FAT count does not match its header");

    // The directory is opened only after the allocation tables have passed, and its entries supply
    // the stream sizes and names tested next.
    auto file = CompoundFile::open(bytes);
    if (!file) return make_error("Legacy Office container is invalid: " + file.message());
    std::uint64_t total = 0;
    for (const CompoundEntry& entry : file->entries()) {
        if (entry.type != CompoundObjectType::stream) continue;
        if (entry.size > kCompoundStreamLimit) return make_error("Legacy Office stream exceeds the preview limit");
        // The sum cannot wrap: each stream was just held to 50 MiB, and the total so far is at
        // most 100 MiB. Three streams of 40 MiB each pass the first limit, but the third takes the
        // total to 120 MiB and fails.
        total += entry.size;
        if (total > kCompoundTotalStreamLimit) return make_error("Legacy Office streams exceed the preview limit");
    }
    // The text stream needs a table stream beside it, and either of the two table names will do.
    if (!has_stream_named(file->entries(), "WordDocument") ||
        !(has_stream_named(file->entries(), "0Table") || has_stream_named(file->entries(), "1Table")))
        return make_error("Legacy Office file is missing required Word streams");
    return OfficeContainerFamily::LegacyWord;
}

// Checks the archive through its directory and local headers, then returns the family that follows
// from `kind`. The name set built on the way serves both the duplicate test and the search for
// required parts.
Result<OfficeContainerFamily> validate_zip(OfficeFileKind kind, std::string_view bytes) {
    auto archive = open_zip_in_memory(bytes);
    if (!archive) return make_error("Office archive is invalid: " + archive.message());
    const zip_int64_t count = libzip().zip_get_num_entries(archive->get(), 0);
    if (count < 0) return make_error("Office archive is invalid: " + zip_archive_error(archive->get()));
    // Tested before the set is reserved and the entries are walked, so the count bounds both.
    if (static_cast<std::uint64_t>(count) > kZipEntryCountLimit)
        return make_error("Office archive has too many entries (" + std::to_string(count) + " > " +
                          std::to_string(kZipEntryCountLimit) + ")");
    // The extension decides the family, and the required main part below must then agree with it.
    // A ZIP package named ".doc" falls into the last case and is treated as Word.
    OfficeContainerFamily family = kind == OfficeFileKind::xlsx   ? OfficeContainerFamily::Excel
                                   : kind == OfficeFileKind::pptx ? OfficeContainerFamily::PowerPoint
                                                                  : OfficeContainerFamily::Word;
    const ZipLocalHeaders headers(bytes);
    std::uint64_t total = 0;
    std::unordered_set<std::string> names;
    names.reserve(static_cast<std::size_t>(count));
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        // Opening the raw data reads and checks the entry's local header.
        auto located = headers.locate(archive->get(), i);
        if (!located) return make_error("Unable to inspect Office archive entry: " + located.message());
        zip_stat_t stat;
        libzip().zip_stat_init(&stat);
        if (libzip().zip_stat_index(archive->get(), i, 0, &stat) != 0)
            return make_error("Unable to inspect Office archive entry: " + zip_archive_error(archive->get()));
        if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
            return make_error("Encrypted Office files are not supported for preview");
        const std::uint64_t size = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
        if (size > kZipEntrySizeLimit) return make_error("Office archive entry exceeds the 32 MiB limit");
        if (__builtin_add_overflow(total, size, &total)) return make_error("Office archive size overflow");
        // Eight entries of exactly 32 MiB reach 256 MiB and still pass; one more byte in a further
        // entry fails.
        if (total > kZipTotalSizeLimit) return make_error("Office archive expands beyond the 256 MiB limit");
        const char* name = libzip().zip_get_name(archive->get(), i, ZIP_FL_ENC_GUESS);
        // A name the library cannot give becomes empty, which the normalizer refuses.
        auto key = normalize_office_entry_name(name ? name : "");
        if (!key) return std::move(key).error();
        // Comparing normalized keys catches entries whose names differ only in spelling:
        // "word/Document.xml" and "word\document.xml" are one key.
        if (!names.insert(std::move(*key)).second) return make_error("Office archive contains duplicate entry paths");
    }
    const std::string_view main_part = family == OfficeContainerFamily::Excel        ? "xl/workbook.xml"
                                       : family == OfficeContainerFamily::PowerPoint ? "ppt/presentation.xml"
                                                                                     : "word/document.xml";
    // The part names are written in lower case because the keys in the set are lower-cased.
    for (std::string_view part : {std::string_view("[content_types].xml"), main_part}) {
        if (!names.contains(std::string(part)))
            return make_error("Office archive is missing required part: " + std::string(part));
    }
    return family;
}

}  // namespace

std::string_view kind_name(OfficeFileKind kind) {
    switch (kind) {
        case OfficeFileKind::doc: return "doc";
        case OfficeFileKind::docx: return "docx";
        case OfficeFileKind::xlsx: return "xlsx";
        case OfficeFileKind::pptx: return "pptx";
    }
    // Reached only by a value outside the enumerators; it keeps the function from ending without a
    // result.
    return "docx";
}

std::optional<OfficeFileKind> kind_for_extension(std::string_view extension) {
    const std::string lower = ascii_lower(extension);
    if (lower == "doc") return OfficeFileKind::doc;
    if (lower == "docx") return OfficeFileKind::docx;
    if (lower == "xlsx") return OfficeFileKind::xlsx;
    if (lower == "pptx") return OfficeFileKind::pptx;
    return std::nullopt;
}

std::uint64_t modified_ms_from(std::int64_t seconds, std::int64_t nanoseconds) {
    // A negative count would turn into a huge number in the unsigned cast below.
    if (seconds < 0) return 0;
    // The fraction is cut, not rounded: 1 second and 500,999,999 nanoseconds give 1500.
    return static_cast<std::uint64_t>(seconds) * 1000 + static_cast<std::uint64_t>(nanoseconds) / 1000000;
}

// Rebuilds the name component by component: "Word\.\Media//A.PNG" becomes "word/media/a.png", and
// a folder entry "word/" becomes "word".
Result<std::string> normalize_office_entry_name(std::string_view name) {
    std::string unified(name);
    for (char& c : unified)
        if (c == '\\') c = '/';
    // Looks for a drive prefix such as "C:", which would make the name absolute even without a
    // leading slash.
    const bool drive = unified.size() >= 2 && ((unified[0] >= 'A' && unified[0] <= 'Z') || (unified[0] >= 'a' && unified[0] <= 'z')) &&
                       unified[1] == ':';
    if ((!unified.empty() && unified.front() == '/') || drive)
        return make_error("Office archive contains an unsafe entry path");
    std::string key;
    std::size_t start = 0;
    // The bound includes the end itself, so an empty name or a trailing slash yields one last
    // empty component, which is skipped. `start` then moves past the end and the loop stops.
    while (start <= unified.size()) {
        std::size_t end = unified.find('/', start);
        if (end == std::string::npos) end = unified.size();
        const std::string_view part = std::string_view(unified).substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        // Refused wherever it stands, so "a/../b" fails too, although it would resolve to a plain
        // name.
        if (part == "..") return make_error("Office archive contains an unsafe entry path");
        if (!key.empty()) key.push_back('/');
        key.append(part);
    }
    if (key.empty()) return make_error("Office archive contains an empty entry path");
    return ascii_lower(key);
}

Result<OfficeContainerFamily> validate_office_container(OfficeFileKind kind, std::string_view bytes) {
    // A ZIP signature is accepted for all kinds, while the compound signature below goes only with
    // doc and docx. An xlsx or pptx name on a compound file therefore ends in the mismatch error.
    if (bytes.size() >= 4 && bytes.substr(0, 2) == "PK" &&
        (bytes.substr(2, 2) == "\x03\x04" || bytes.substr(2, 2) == "\x05\x06" || bytes.substr(2, 2) == "\x07\x08"))
        return validate_zip(kind, bytes);
    if (bytes.size() >= 8 && bytes.substr(0, 8) == kCompoundSignature &&
        (kind == OfficeFileKind::doc || kind == OfficeFileKind::docx))
        return validate_compound(bytes);
    return make_error("Office file signature does not match its extension");
}

Result<LoadedOfficeFile> load_office_document(std::string path) {
    const std::string_view name = last_component(path);
    const auto dot = name.rfind('.');
    std::optional<OfficeFileKind> kind;
    // A leading dot does not start an extension, so ".docx" has no kind, and neither does a name
    // that is not valid UTF-8. Only the last dot counts: "a.tar.docx" is a docx.
    if (dot != std::string_view::npos && dot != 0 && utf8::is_valid(name)) kind = kind_for_extension(name.substr(dot + 1));

    LoadedOfficeFile loaded;
    // Opened without blocking, so that a FIFO cannot hold the worker. A
    // file of no preview kind is inspected but not read: its limit is 0.
    const auto read = workspace::read_bounded_regular_file(path, kind ? kOfficeFileLimit : 0, loaded.bytes);
    using Step = workspace::BoundedFileRead::Step;
    // The order of these tests decides which message wins. A folder named "x.docx" is reported as
    // not a file, and a file of no known kind as unsupported, before its zero limit could make it
    // look too large.
    if (read.failed_step == Step::open) return make_error("Unable to read Office file: " + os_error_text(read.error));
    if (read.failed_step == Step::inspect)
        return make_error("Unable to inspect Office file: " + os_error_text(read.error));
    if (!read.regular) return make_error("Path is not a file");
    if (!kind) return make_error("Path is not a supported Office preview file");
    if (read.failed_step == Step::read) return make_error("Unable to read Office file: " + read.read_cause);
    if (read.too_large) return make_error("Office file exceeds the 50 MiB preview limit");

    auto family = validate_office_container(*kind, loaded.bytes);
    if (!family) return make_error("Unable to preview Office file: " + family.message());
    // `name` is a view into `path`, so it has to be copied before `path` is moved from on the next
    // line.
    loaded.name = utf8::is_valid(name) ? std::string(name) : std::string();
    loaded.path = std::move(path);
    // Counts the bytes actually read, so it agrees with `bytes` even if the file on disk changes.
    loaded.size = loaded.bytes.size();
    loaded.modified_ms = modified_ms_from(read.modified.tv_sec, read.modified.tv_nsec);
    loaded.kind = *kind;
    loaded.family = *family;
    return loaded;
}

}  // namespace brackwen::core::office
