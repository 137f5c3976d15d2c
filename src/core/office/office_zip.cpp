/*
 * Opens ZIP archives held in memory through libzip, reads entries with their size capped, and
 * checks separately that an entry's local header is where the central directory says.
 * open_zip_in_memory hands out an archive that borrows the caller's bytes; read_zip_entry takes
 * the declared size from the entry's stat and passes it to read_zip_entry_capped as the cap.
 * ZipLocalHeaders parses the central directory itself, and its locate() matches those offsets to
 * libzip's entry indices, so it must be built from the same bytes as the archive it is given.
 */
#include "core/office/office_zip.h"

namespace brackwen::core::office {

std::string zip_archive_error(zip_t* archive) {
    return libzip().zip_error_strerror(libzip().zip_get_error(archive));
}

std::string zip_file_error(zip_file_t* file) {
    return libzip().zip_error_strerror(libzip().zip_file_get_error(file));
}

Result<ZipArchive> open_zip_in_memory(std::string_view bytes) {
    if (!load_zip_library()) return make_error(std::string(kZipLibraryMissing));
    zip_error_t error;
    libzip().zip_error_init(&error);
    // The 0 tells libzip not to free the buffer: the archive only borrows `bytes`.
    zip_source_t* source = libzip().zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source) {
        std::string text = libzip().zip_error_strerror(&error);
        libzip().zip_error_fini(&error);
        return make_error(std::move(text));
    }
    zip_t* archive = libzip().zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive) {
        // libzip takes over the source only when the open succeeds, so a failed open has to free
        // it here.
        libzip().zip_source_free(source);
        std::string text = libzip().zip_error_strerror(&error);
        libzip().zip_error_fini(&error);
        return make_error(std::move(text));
    }
    libzip().zip_error_fini(&error);
    return ZipArchive(archive);
}

Result<std::string> read_zip_entry_capped(zip_file_t* file, std::uint64_t declared) {
    // Keeps the + 1 below from wrapping and the cast to size_t from losing bits.
    if (declared > SIZE_MAX / 2) return make_error(std::string(kEntryExceedsDeclaredSize));
    // The spare byte reveals an overrun: with 10 declared, the buffer holds 11, and filling all 11
    // proves that the entry is too long.
    std::string data(static_cast<std::size_t>(declared) + 1, '\0');
    std::size_t filled = 0;
    while (filled < data.size()) {
        const zip_int64_t n = libzip().zip_fread(file, data.data() + filled, data.size() - filled);
        if (n < 0) return make_error(zip_file_error(file));
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    if (filled > declared) return make_error(std::string(kEntryExceedsDeclaredSize));
    // An entry that ends early is no error here; the text shrinks to what was read.
    data.resize(filled);
    return data;
}

namespace {

// Little-endian read from the highest byte down: the bytes 34 12 (hex) give 0x1234. The caller
// must have checked that `width` bytes exist at `at`.
std::uint64_t le(std::string_view b, std::size_t at, int width) {
    std::uint64_t v = 0;
    for (int k = width - 1; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(k)]);
    return v;
}

}  // namespace

ZipLocalHeaders::ZipLocalHeaders(std::string_view bytes) : bytes_(bytes) {
    // The end record lies in the last 65557 bytes; a ZIP64 locator before it
    // points at the ZIP64 end record.
    if (bytes.size() < 22) return;
    std::size_t end = std::string_view::npos;
    const std::size_t lowest = bytes.size() > 65557 ? bytes.size() - 65557 : 0;
    // The post-decrement makes the first position tried size - 22, the last place a whole end
    // record fits, and lets the scan include `lowest` without the unsigned index wrapping.
    for (std::size_t at = bytes.size() - 22 + 1; at-- > lowest;) {
        if (bytes.substr(at, 4) == "PK\x05\x06") {
            end = at;
            break;
        }
    }
    if (end == std::string_view::npos) return;
    std::uint64_t count = le(bytes, end + 10, 2);
    std::uint64_t directory = le(bytes, end + 16, 4);
    if (end >= 20 && bytes.substr(end - 20, 4) == "PK\x06\x07") {
        const std::uint64_t zip64_end = le(bytes, end - 20 + 8, 8);
        if (zip64_end + 56 <= bytes.size() && bytes.substr(static_cast<std::size_t>(zip64_end), 4) == "PK\x06\x06") {
            count = le(bytes, static_cast<std::size_t>(zip64_end) + 32, 8);
            directory = le(bytes, static_cast<std::size_t>(zip64_end) + 48, 8);
        }
    }
    std::uint64_t at = directory;
    // `count` is only an upper bound. The walk stops at the first record that is cut short or
    // lacks its signature, so offsets_ stays a gapless prefix and position i still means entry i.
    for (std::uint64_t i = 0; i < count && at + 46 <= bytes.size(); ++i) {
        const auto p = static_cast<std::size_t>(at);
        if (bytes.substr(p, 4) != "PK\x01\x02") break;
        const std::size_t name = static_cast<std::size_t>(le(bytes, p + 28, 2));
        const std::size_t extra = static_cast<std::size_t>(le(bytes, p + 30, 2));
        const std::size_t comment = static_cast<std::size_t>(le(bytes, p + 32, 2));
        std::uint64_t offset = le(bytes, p + 42, 4);
        if (offset == 0xFFFFFFFF && p + 46 + name + extra <= bytes.size()) {
            // The ZIP64 extra field holds the sizes that overflowed, in order.
            std::size_t e = p + 46 + name;
            const std::size_t e_end = e + extra;
            while (e + 4 <= e_end) {
                const auto id = le(bytes, e, 2);
                const auto length = static_cast<std::size_t>(le(bytes, e + 2, 2));
                if (id == 1) {
                    std::size_t field = e + 4;
                    // A 64-bit size precedes the offset only if its 32-bit field is saturated.
                    // With both sizes saturated the offset starts 16 bytes into the field's data,
                    // with neither at its start.
                    if (le(bytes, p + 24, 4) == 0xFFFFFFFF) field += 8;
                    if (le(bytes, p + 20, 4) == 0xFFFFFFFF) field += 8;
                    if (field + 8 <= e + 4 + length && field + 8 <= bytes.size()) offset = le(bytes, field, 8);
                    break;
                }
                e += 4 + length;
            }
        }
        offsets_.push_back(offset);
        at += 46 + name + extra + comment;
    }
}

Status ZipLocalHeaders::locate(zip_t* archive, zip_uint64_t index) const {
    // The raw flags open the stored data without decompressing or decrypting it; the handle closes
    // itself on return.
    ZipFile raw(libzip().zip_fopen_index(archive, index, ZIP_FL_COMPRESSED | ZIP_FL_ENCRYPTED));
    if (!raw) return make_error(zip_archive_error(archive));
    if (index >= offsets_.size()) return make_error("entry is missing from the central directory");
    const std::uint64_t offset = offsets_[index];
    // Subtracting after the first test avoids the overflow that offset + 30 could have; 30 is the
    // fixed part of a local header.
    if (offset > bytes_.size() || bytes_.size() - offset < 30) return make_error("local header lies outside the archive");
    if (bytes_.substr(static_cast<std::size_t>(offset), 4) != "PK\x03\x04") return make_error("local header signature is invalid");
    return ok_status();
}

Result<std::string> read_zip_entry(zip_t* archive, zip_uint64_t index) {
    zip_stat_t stat;
    libzip().zip_stat_init(&stat);
    if (libzip().zip_stat_index(archive, index, 0, &stat) != 0) return make_error(zip_archive_error(archive));
    ZipFile file(libzip().zip_fopen_index(archive, index, 0));
    if (!file) return make_error(zip_archive_error(archive));
    // Without a valid size the cap is 0, so even one byte of data makes the read fail.
    return read_zip_entry_capped(file.get(), (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0);
}

}  // namespace brackwen::core::office
