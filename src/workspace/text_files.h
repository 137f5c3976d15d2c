#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "protocol/exchange.h"

// The editor's text file commands: whole reads up to 20 MiB, chunked reads of
// larger files, saving in the file's own encoding.
namespace brackwen::workspace {

// Files up to this size open whole; larger ones open as their first chunk.
inline constexpr std::uint64_t kWholeTextFileLimit = 20971520;
inline constexpr std::uint64_t kDefaultChunkLength = 1048576;
inline constexpr std::uint64_t kMaxChunkLength = 4194304;

struct OpenedTextFile {
    std::string path;
    std::string name;
    std::string contents;
    std::string encoding;
    std::uint64_t size = 0;
    std::uint64_t modified_ms = 0;
    bool readonly = false;
    bool large_file = false;
    std::uint64_t chunk_start = 0;
    std::uint64_t chunk_end = 0;
};

struct SaveFileRequest {
    std::string path;
    std::string contents;
    std::optional<std::string> encoding;
};

struct SavedFileInfo {
    std::string path;
    std::uint64_t size = 0;
    std::uint64_t modified_ms = 0;
};

// The chunk the editor asks for: the data model's record, read by its reader.
using protocol::LargeFileChunkRequest;

struct LargeFileChunk {
    std::string path;
    std::string contents;
    std::string encoding;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
    std::uint64_t chunk_end = 0;
    bool eof = false;
};

Result<OpenedTextFile> open_file(std::string_view path);
Result<SavedFileInfo> save_file(const SaveFileRequest& request);
// One read of `length` bytes at `offset` (clamped to the size), decoded in
// `encoding` or, without one, detected on the chunk.
Result<LargeFileChunk> read_text_file_chunk(std::string_view path, std::uint64_t offset, std::uint64_t length,
                                            const std::optional<std::string>& encoding);
Result<LargeFileChunk> read_large_file_chunk(const LargeFileChunkRequest& request);

// The program's arguments as received at start (without its own name); the
// host records them once.
void set_startup_arguments(std::vector<std::string> arguments);
// The canonical path of the first argument that names a folder, or nothing.
std::optional<std::string> startup_workspace_path();
// The canonical form of a path as text, or the path as given.
std::string canonical_path_text(std::string_view path);


// that is not valid UTF-8.

// Records as JSON text in their declared key order.
std::string to_json_text(const OpenedTextFile& file);
std::string to_json_text(const SavedFileInfo& info);
std::string to_json_text(const LargeFileChunk& chunk);

// Request readers; the failure describes the mismatch.
Result<SaveFileRequest> read_save_file_request(const nlohmann::json& value);

}  // namespace brackwen::workspace
