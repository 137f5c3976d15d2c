#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

// A reader of legacy Office compound files held in memory: the allocation
// table from the DIFAT, the directory and the mini stream. Every chain walk
// stops at a revisited sector or after as many steps as there are sectors,
// and every read is capped at the entry's declared size, so hostile tables
// can neither loop nor grow memory past the file.
namespace brackwen::core::office {

enum class CompoundObjectType : std::uint8_t { unused = 0, storage = 1, stream = 2, root = 5, other = 255 };

struct CompoundEntry {
    std::string name;  // UTF-8
    CompoundObjectType type = CompoundObjectType::other;
    std::uint32_t start_sector = 0;
    std::uint64_t size = 0;
    std::uint32_t child = 0xFFFFFFFF;
    std::uint32_t left = 0xFFFFFFFF;
    std::uint32_t right = 0xFFFFFFFF;
};

class CompoundFile {
  public:
    // Opens the bytes (which must outlive the reader).
    static Result<CompoundFile> open(std::string_view bytes);

    // The used directory entries in directory order (unused slots left out).
    const std::vector<CompoundEntry>& entries() const { return entries_; }

    // The stream named `name` (compared ignoring ASCII case), anywhere in
    // the tree; not_found when there is none.
    Result<std::string> read_stream(std::string_view name) const;
    Result<std::string> read_entry(const CompoundEntry& entry) const;

  private:
    Result<std::string> read_chain(std::uint32_t start, std::uint64_t size) const;
    Result<std::string> read_mini_chain(std::uint32_t start, std::uint64_t size) const;

    std::string_view bytes_;
    std::uint32_t sector_size_ = 512;
    std::uint32_t sector_count_ = 0;
    std::vector<std::uint32_t> fat_;
    std::vector<std::uint32_t> mini_fat_;
    std::string mini_stream_;
    std::vector<CompoundEntry> entries_;
};

}  // namespace brackwen::core::office
