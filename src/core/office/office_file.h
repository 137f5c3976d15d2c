#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

// Loading an Office file chosen for a preview and checking its container
// (ZIP package or legacy compound file) against fixed limits before any
// document reader sees the bytes.
namespace brackwen::core::office {

enum class OfficeFileKind : std::uint8_t { doc, docx, xlsx, pptx };
enum class OfficeContainerFamily : std::uint8_t { Word, Excel, PowerPoint, LegacyWord };

inline constexpr std::uint64_t kOfficeFileLimit = 52428800;
inline constexpr std::uint64_t kZipEntryCountLimit = 4000;
inline constexpr std::uint64_t kZipEntrySizeLimit = 33554432;
inline constexpr std::uint64_t kZipTotalSizeLimit = 268435456;
inline constexpr std::uint32_t kCompoundFatSectorLimit = 2048;
inline constexpr std::uint64_t kCompoundStreamLimit = 52428800;
inline constexpr std::uint64_t kCompoundTotalStreamLimit = 104857600;

struct LoadedOfficeFile {
    std::string path;
    std::string name;
    std::string bytes;
    std::uint64_t size = 0;
    std::uint64_t modified_ms = 0;
    OfficeFileKind kind = OfficeFileKind::docx;
    OfficeContainerFamily family = OfficeContainerFamily::Word;
};

// "doc", "docx", "xlsx" or "pptx".
std::string_view kind_name(OfficeFileKind kind);
// The kind of an extension (without its dot), compared ignoring ASCII case.
std::optional<OfficeFileKind> kind_for_extension(std::string_view extension);

// Reads and validates the file at `path`; every failure is one message.
Result<LoadedOfficeFile> load_office_document(std::string path);

// Decides the container family from the bytes and the kind; reads the bytes
// only (no decompression, no document XML).
Result<OfficeContainerFamily> validate_office_container(OfficeFileKind kind, std::string_view bytes);

// The set key of a ZIP entry name: separators unified, "." and empty
// components dropped, ASCII lower-cased. Unsafe and empty names fail with
// the validation messages.
Result<std::string> normalize_office_entry_name(std::string_view name);

// Milliseconds since 1970 of a modification time; 0 before 1970.
std::uint64_t modified_ms_from(std::int64_t seconds, std::int64_t nanoseconds);

}  // namespace brackwen::core::office
