#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/stream_fields.h"

namespace brackwen::edits {

// The net change of one file in a turn, as the interface shows and restores
// it. `truncated` and `external` are written as true or null, and all twelve
// keys are always written (the restore fields are always set; `afterSha256`
// is null for a deleted file).

inline constexpr std::size_t kFileDiffLimit = 204800;
inline constexpr std::size_t kTurnDiffLimit = 1048576;
inline constexpr std::string_view kDiffTruncatedLine = "\n... diff truncated ...\n";
inline constexpr std::string_view kDiffOmittedText =
    "Diff omitted because this turn exceeded the maximum diff size.\n";

// A file's state before the first write of the turn; no text: the file did
// not exist.
struct FileBaseline {
    std::optional<std::string> text;
    std::optional<std::string> encoding;
};

// The change log of one turn: every file its tools changed, keyed by the
// display path the tools report.
struct TurnFileChanges {
    std::map<std::string, FileBaseline> baselines;
    std::map<std::string, protocol::AiModifiedFile> records;
    std::uint64_t diffBytesUsed = 0;
    // Writes that changed a file; the turn compares it around each batch.
    std::uint64_t changeCount = 0;
};

// The lower-case hex SHA-256 of a file's bytes as they are now; none when the
// file cannot be read (a missing file included).
std::optional<std::string> file_bytes_sha256(const std::filesystem::path& path);

// Logs one write: the old state just before it (no text: the file did not
// exist), the text after it (none: the file is gone) and the digest of the
// bytes the write left (`file_bytes_sha256` of the file). The first baseline
// of a path stays for the turn; a file back at its baseline loses its record
// and returns its diff bytes. Diffs are cut to 204800 bytes per file and
// 1 MiB per turn.
void record_file_change(TurnFileChanges& changes, std::string_view path,
                        std::optional<std::string_view> old_text,
                        std::optional<std::string_view> old_encoding,
                        std::optional<std::string_view> new_text, bool external,
                        std::optional<std::string> after_sha256);

// Takes every record out of the log, sorted by path in byte order.
std::vector<protocol::AiModifiedFile> sorted_modified_files(TurnFileChanges& changes);

// The record of a change with its whole diff (no budget): the form the
// patch commands reply with.
protocol::AiModifiedFile build_modified_file_record(std::string_view path, protocol::FileChangeKind status,
                                              std::optional<std::string_view> restore_text,
                                              std::optional<std::string_view> restore_encoding,
                                              std::optional<std::string_view> new_text,
                                              std::optional<std::string> after_sha256);

// Compact JSON of one record, keys in declared order.
std::string modified_file_record_json(const protocol::AiModifiedFile& record);

}  // namespace brackwen::edits
