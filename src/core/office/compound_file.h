#pragma once

#include <cstdint>
#include <functional>
#include <memory>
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

// A stream read in place: the runs of consecutive sectors it occupies in
// the file's bytes, in stream order, so a long stream is not copied to be
// read. A stream in the mini stream (below 4096 bytes) is held as a copy.
class CompoundStream {
  public:
    std::uint64_t size() const { return size_; }

    // The bytes from `offset` (below size()) to the end of the run that
    // holds it.
    std::string_view run_at(std::uint64_t offset) const;

    // Bytes [offset, offset + length), which the caller has checked lie in
    // the stream: a view into the file when they lie in one run, else into a
    // copy of the whole stream made once (so memory stays within the
    // stream's size however many such slices are taken).
    std::string_view slice(std::uint64_t offset, std::uint64_t length) const;

    // The whole stream as one piece of memory (a copy unless it lies in one
    // run).
    std::string_view whole() const { return slice(0, size_); }

  private:
    friend class CompoundFile;
    struct Run {
        std::uint64_t offset = 0;  // in the stream
        std::string_view bytes;
    };
    const Run& run_of(std::uint64_t offset) const;

    std::uint64_t size_ = 0;
    std::vector<Run> runs_;
    // The mini stream copy, or the whole stream once a slice crossed runs;
    // heap-held so views into it survive moves of the stream.
    mutable std::unique_ptr<std::string> copy_;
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

    // The stream named `name` read in place (see CompoundStream); the
    // failures are those of read_stream.
    Result<CompoundStream> open_stream(std::string_view name) const;

  private:
    // Walks the chain of sectors from `start`, handing `piece` the bytes of
    // each (the last cut at `size`; UINT64_MAX walks to the chain's end),
    // and fails when the chain is broken or ends before `size`.
    Status walk_chain(std::uint32_t start, std::uint64_t size,
                      const std::function<void(std::string_view)>& piece) const;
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
