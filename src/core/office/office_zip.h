#pragma once

#include "core/office/zip_library.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

// libzip over bytes held in memory, shared by the container checks, the
// document readers and the DOCX rewrite.
namespace brackwen::core::office {

struct ZipArchiveCloser {
    void operator()(zip_t* archive) const { libzip().zip_discard(archive); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipArchiveCloser>;

struct ZipFileCloser {
    void operator()(zip_file_t* file) const { libzip().zip_fclose(file); }
};
using ZipFile = std::unique_ptr<zip_file_t, ZipFileCloser>;

// Opens `bytes` (which must outlive the archive) read-only; the failure is
// libzip's text.
Result<ZipArchive> open_zip_in_memory(std::string_view bytes);

std::string zip_archive_error(zip_t* archive);
std::string zip_file_error(zip_file_t* file);

inline constexpr std::string_view kEntryExceedsDeclaredSize = "entry data exceeds its declared size";

// Reads the open entry whole into a buffer of its declared size, and at most
// one byte more: an entry whose data runs past its declared size fails with
// kEntryExceedsDeclaredSize instead of growing memory.
Result<std::string> read_zip_entry_capped(zip_file_t* file, std::uint64_t declared);

// The local header offsets of an archive's entries in central-directory
// order, read from the bytes (libzip reads a local header without checking
// its signature). Entry i's data is located when its local header lies
// inside the bytes and starts with its signature.
class ZipLocalHeaders {
  public:
    explicit ZipLocalHeaders(std::string_view bytes);
    Status locate(zip_t* archive, zip_uint64_t index) const;

  private:
    std::string_view bytes_;
    std::vector<std::uint64_t> offsets_;
};

// The entry of `index` read as above; failures are libzip's text or the
// declared-size text.
Result<std::string> read_zip_entry(zip_t* archive, zip_uint64_t index);

}  // namespace brackwen::core::office
