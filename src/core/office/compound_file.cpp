/*
 * Reads named streams out of a compound file held in memory. Opening checks the header, gathers
 * the FAT, then loads the directory, the mini-FAT and the mini stream; the order matters because
 * each of the last three is read by following chains through the FAT. Streams below 4096 bytes are
 * copied from the mini stream, larger ones are followed sector by sector. The file object and the
 * runs of larger streams are views of the caller's bytes, which must outlive them.
 */
#include "core/office/compound_file.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <unordered_set>

#include "base/encoding/utf8.h"
#include "base/unicode.h"
#include "core/office/little_endian.h"

namespace brackwen::core::office {

namespace {

constexpr std::uint32_t kNoSector = 0xFFFFFFFB;  // this and above: no sector
// The comparison is strict: a stream of 4095 bytes lies in the mini stream, one of 4096 in
// ordinary sectors.
constexpr std::uint32_t kMiniCutoff = 4096;
constexpr std::uint32_t kMiniSectorSize = 64;
constexpr std::size_t kDirectoryEntrySize = 128;

// A directory name: UTF-16LE code units, lone surrogates as U+FFFD.
std::string entry_name(std::string_view raw, std::size_t units) {
    std::string out;
    for (std::size_t i = 0; i < units; ++i) {
        std::uint32_t unit = le16(raw, i * 2);
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units) {
            const std::uint32_t low = le16(raw, (i + 1) * 2);
            if (low >= 0xDC00 && low < 0xE000) {
                // For example D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The low
                // half is consumed here, hence the extra step of i.
                utf8::append_code_point(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        utf8::append_code_point(out, unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit);
    }
    return out;
}

Error invalid(std::string_view what) {
    return make_error(std::string(what));
}

}  // namespace

Result<CompoundFile> CompoundFile::open(std::string_view bytes) {
    CompoundFile file;
    file.bytes_ = bytes;
    // The last of the 109 FAT slots ends at 76 + 109 * 4 = 512, so the fixed header reads below
    // stay in range.
    if (bytes.size() < 512) return invalid("file is shorter than its header");
    const std::uint16_t shift = le16(bytes, 30);
    if (shift != 9 && shift != 12) return invalid("unsupported sector size");
    file.sector_size_ = 1u << shift;
    if (bytes.size() < file.sector_size_) return invalid("file is shorter than one sector");
    // The header fills the first sector-sized block, so it is taken off the count; the check above
    // keeps this from going below zero. With 512-byte sectors, 1636 bytes give 3 - 1 = 2 sectors,
    // and the partial tail is not counted. The cap keeps sector numbers below the end markers.
    file.sector_count_ = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(bytes.size() / file.sector_size_ - 1, kNoSector - 1));
    const std::uint32_t per_sector = file.sector_size_ / 4;
    auto sector = [&file](std::uint32_t n) -> std::string_view {
        // Sector 0 starts one block in, after the header. Callers check n against sector_count_
        // first.
        return file.bytes_.substr(static_cast<std::size_t>(n + 1) * file.sector_size_, file.sector_size_);
    };

    // The FAT sectors: 109 in the header, the rest along the DIFAT chain.
    std::vector<std::uint32_t> fat_sectors;
    for (std::size_t i = 0; i < 109; ++i) {
        const std::uint32_t s = le32(bytes, 76 + i * 4);
        if (s < kNoSector) fat_sectors.push_back(s);
    }
    {
        std::unordered_set<std::uint32_t> seen;
        std::uint32_t next = le32(bytes, 68);
        for (std::uint32_t steps = 0; next < kNoSector; ++steps) {
            // The seen set catches a chain that loops back, which would otherwise add the same FAT
            // sectors again and again.
            if (steps >= file.sector_count_ || next >= file.sector_count_ || !seen.insert(next).second)
                return invalid("DIFAT chain is broken");
            const std::string_view s = sector(next);
            // The last number of a DIFAT sector links to the next one, so a 512-byte sector lists
            // 127 FAT sectors, not 128.
            for (std::uint32_t i = 0; i + 1 < per_sector; ++i) {
                const std::uint32_t f = le32(s, i * 4);
                if (f < kNoSector) fat_sectors.push_back(f);
            }
            next = le32(s, (per_sector - 1) * 4);
        }
    }
    // Checked before the reserve, so that the allocation is bounded by the real file size.
    if (fat_sectors.size() > file.sector_count_) return invalid("FAT is larger than the file");
    file.fat_.reserve(fat_sectors.size() * per_sector);
    // The sectors are joined in list order, which makes fat_[k] the successor of sector k.
    for (std::uint32_t f : fat_sectors) {
        if (f >= file.sector_count_) return invalid("FAT sector is out of range");
        const std::string_view s = sector(f);
        for (std::uint32_t i = 0; i < per_sector; ++i)
            file.fat_.push_back(le32(s, i * 4));
    }

    // The directory: a chain of 128-byte entries.
    auto directory = file.read_chain(le32(bytes, 48), UINT64_MAX);
    if (!directory) return std::move(directory).error();
    const std::size_t slots = directory->size() / kDirectoryEntrySize;
    if (slots == 0) return invalid("directory is empty");
    const std::uint16_t major = le16(bytes, 26);
    for (std::size_t i = 0; i < slots; ++i) {
        const std::string_view raw =
            std::string_view(*directory).substr(i * kDirectoryEntrySize, kDirectoryEntrySize);
        const auto type = static_cast<std::uint8_t>(raw[66]);
        // Empty slots are left out, so a position in entries_ can be lower than the slot number in
        // the directory.
        if (type == 0) continue;
        if (i == 0 && type != 5) return invalid("first directory entry is not the root");
        CompoundEntry entry;
        const std::uint16_t name_bytes = le16(raw, 64);
        if (name_bytes > 64 || name_bytes % 2 != 0) return invalid("directory entry name is malformed");
        // The stored length counts the closing null: 22 bytes are 11 units, of which 10 are the
        // name. A length of zero gives an empty name.
        entry.name = entry_name(raw, name_bytes >= 2 ? name_bytes / 2 - 1 : 0);
        entry.type = type == 1 || type == 2 || type == 5 ? static_cast<CompoundObjectType>(type)
                                                         : CompoundObjectType::other;
        entry.left = le32(raw, 68);
        entry.right = le32(raw, 72);
        entry.child = le32(raw, 76);
        entry.start_sector = le32(raw, 116);
        // Version 3 files use only the low half of the size; in others a high half of 1 and a low
        // half of 0 mean 4294967296 bytes.
        entry.size =
            major == 3 ? le32(raw, 120) : (static_cast<std::uint64_t>(le32(raw, 124)) << 32 | le32(raw, 120));
        file.entries_.push_back(std::move(entry));
    }
    if (file.entries_.empty() || file.entries_.front().type != CompoundObjectType::root)
        return invalid("directory has no root entry");

    // The mini-FAT and the mini stream (the root entry's chain).
    const std::uint32_t mini_fat_start = le32(bytes, 60);
    // Without a mini-FAT the mini stream stays empty, and then the only small streams that can be
    // read are those of size zero.
    if (le32(bytes, 64) != 0 && mini_fat_start < kNoSector) {
        auto mini_fat = file.read_chain(mini_fat_start, UINT64_MAX);
        if (!mini_fat) return std::move(mini_fat).error();
        file.mini_fat_.reserve(mini_fat->size() / 4);
        for (std::size_t i = 0; i + 4 <= mini_fat->size(); i += 4)
            file.mini_fat_.push_back(le32(*mini_fat, i));
        const CompoundEntry& root = file.entries_.front();
        // The mini stream itself lies in ordinary sectors whatever its size, so the cutoff is not
        // applied to it.
        auto mini = file.read_chain(root.start_sector, root.size);
        if (!mini) return std::move(mini).error();
        file.mini_stream_ = std::move(*mini);
    }
    return file;
}

Status CompoundFile::walk_chain(std::uint32_t start, std::uint64_t size,
                                const std::function<void(std::string_view)>& piece) const {
    // UINT64_MAX stands for an unknown length: the chain is then followed to its end marker, and
    // neither size check applies.
    if (size != UINT64_MAX && size > bytes_.size()) return invalid("stream is larger than the file");
    std::uint64_t covered = 0;
    std::uint32_t current = start;
    for (std::uint32_t steps = 0; current < kNoSector && covered < size; ++steps) {
        // A chain without a loop cannot take more steps than there are sectors, so the step count
        // ends a circular one.
        if (steps >= sector_count_ || current >= sector_count_ || current >= fat_.size())
            return invalid("sector chain is broken");
        // A size of 5000 with 512-byte sectors takes nine full sectors and then 392 bytes of the
        // tenth.
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(sector_size_, size - covered));
        const std::string_view bytes =
            bytes_.substr(static_cast<std::size_t>(current + 1) * sector_size_, take);
        piece(bytes);
        covered += bytes.size();
        current = fat_[current];
    }
    // The pieces have already been handed out by now, so a caller must discard what it gathered
    // when this fails.
    if (size != UINT64_MAX && covered < size) return invalid("stream is shorter than its size");
    return {};
}

Result<std::string> CompoundFile::read_chain(std::uint32_t start, std::uint64_t size) const {
    std::string out;
    // A declared size beyond the file is not reserved; walk_chain refuses it next.
    if (size != UINT64_MAX && size <= bytes_.size()) out.reserve(static_cast<std::size_t>(size));
    auto walked = walk_chain(start, size, [&out](std::string_view bytes) { out.append(bytes); });
    if (!walked) return std::move(walked).error();
    return out;
}

Result<std::string> CompoundFile::read_mini_chain(std::uint32_t start, std::uint64_t size) const {
    std::string out;
    if (size > mini_stream_.size()) return invalid("mini stream entry is larger than the mini stream");
    out.reserve(static_cast<std::size_t>(size));
    const std::size_t mini_count = mini_stream_.size() / kMiniSectorSize;
    std::uint32_t current = start;
    // A size of zero returns at once, without looking at the start sector.
    for (std::size_t steps = 0; out.size() < size; ++steps) {
        if (current >= kNoSector || steps >= mini_count || current >= mini_count ||
            current >= mini_fat_.size())
            return invalid("mini sector chain is broken");
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(kMiniSectorSize, size - out.size()));
        // Mini sectors have no header before them: number 3 starts at byte 192.
        out.append(
            std::string_view(mini_stream_).substr(static_cast<std::size_t>(current) * kMiniSectorSize, take));
        current = mini_fat_[current];
    }
    return out;
}

Result<std::string> CompoundFile::read_entry(const CompoundEntry& entry) const {
    if (entry.type != CompoundObjectType::stream) return invalid("entry is not a stream");
    if (entry.size < kMiniCutoff) return read_mini_chain(entry.start_sector, entry.size);
    return read_chain(entry.start_sector, entry.size);
}

const CompoundStream::Run& CompoundStream::run_of(std::uint64_t offset) const {
    // Finds the first run that starts after the offset and steps back one. With runs at 0 and
    // 1024, offset 1024 lands in the second. An empty stream has no runs, so it must not get here.
    auto it = std::upper_bound(runs_.begin(), runs_.end(), offset,
                               [](std::uint64_t v, const Run& run) { return v < run.offset; });
    return *std::prev(it);  // the first run starts at 0 and the offset lies in the stream
}

std::string_view CompoundStream::run_at(std::uint64_t offset) const {
    const Run& run = run_of(offset);
    return run.bytes.substr(static_cast<std::size_t>(offset - run.offset));
}

// Returns a view into the run when the range fits in one. The first range that crosses runs joins
// the whole stream into copy_, which then serves all later calls, so earlier views stay valid. As
// a const call may fill copy_, sharing one stream between threads needs a lock.
std::string_view CompoundStream::slice(std::uint64_t offset, std::uint64_t length) const {
    if (length == 0) return {};
    if (!copy_) {
        const std::string_view from = run_at(offset);
        if (length <= from.size()) return from.substr(0, static_cast<std::size_t>(length));
        auto whole = std::make_unique<std::string>();
        whole->reserve(static_cast<std::size_t>(size_));
        for (const Run& run : runs_)
            whole->append(run.bytes);
        copy_ = std::move(whole);
    }
    return std::string_view(*copy_).substr(static_cast<std::size_t>(offset),
                                           static_cast<std::size_t>(length));
}

Result<CompoundStream> CompoundFile::open_stream(std::string_view name) const {
    for (const CompoundEntry& entry : entries_) {
        if (entry.type != CompoundObjectType::stream || !ascii_iequals(entry.name, name)) continue;
        CompoundStream stream;
        stream.size_ = entry.size;
        if (entry.size < kMiniCutoff) {
            auto copy = read_mini_chain(entry.start_sector, entry.size);
            if (!copy) return std::move(copy).error();
            // The text is held by pointer because the run below views it: moving the stream object
            // then leaves the characters where they are.
            stream.copy_ = std::make_unique<std::string>(std::move(*copy));
            if (!stream.copy_->empty()) stream.runs_.push_back({0, *stream.copy_});
            return stream;
        }
        // The sectors stay where they lie; runs of consecutive ones join.
        std::uint64_t covered = 0;
        auto walked = walk_chain(entry.start_sector, entry.size, [&](std::string_view bytes) {
            if (!stream.runs_.empty()) {
                std::string_view& last = stream.runs_.back().bytes;
                // With 512-byte sectors, a chain of 4, 5, 9 gives a run of 1024 bytes at offset 0
                // and one of 512 at offset 1024.
                if (last.data() + last.size() == bytes.data()) {
                    last = std::string_view(last.data(), last.size() + bytes.size());
                    covered += bytes.size();
                    return;
                }
            }
            stream.runs_.push_back({covered, bytes});
            covered += bytes.size();
        });
        if (!walked) return std::move(walked).error();
        return stream;
    }
    return make_error(ErrorKind::not_found, "stream " + std::string(name) + " is missing");
}

Result<std::string> CompoundFile::read_stream(std::string_view name) const {
    for (const CompoundEntry& entry : entries_) {
        // Storages are not consulted, so the first stream with this name wins wherever it sits in
        // the tree.
        if (entry.type == CompoundObjectType::stream && ascii_iequals(entry.name, name))
            return read_entry(entry);
    }
    return make_error(ErrorKind::not_found, "stream " + std::string(name) + " is missing");
}

}  // namespace brackwen::core::office
