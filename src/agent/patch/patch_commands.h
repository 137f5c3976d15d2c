#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/edits/text_writer.h"
#include "agent/edits/turn_file_changes.h"
#include "agent/patch/page_file_guard.h"
#include "base/result.h"
#include "protocol/exchange.h"

namespace brackwen::patch {

inline constexpr std::string_view kPatchNoLongerMatches = "Patch no longer matches the current file content";
// Followed by the changed paths, joined by ", ".
inline constexpr std::string_view kFilesChangedSinceAgentEdit = "Files changed after the agent edited them: ";

// The byte offset of a position counted in UTF-16 code units; a position
// inside a surrogate pair or past the end has none.
std::optional<std::size_t> utf16_offset_to_byte_offset(std::string_view text, std::uint64_t offset);

// The reply of ai_apply_patch.
struct AppliedPatchFile {
    std::string proposalId;
    std::string path;
    std::string contents;
    std::string encoding;
    std::uint64_t size = 0;
    std::uint64_t modifiedMs = 0;
    protocol::AiModifiedFile modifiedFile;
};

// Applies a turn's proposal the user confirmed: the range must still hold
// the expected text; the file keeps its encoding. No path policy applies:
// the user asked for it.
Result<AppliedPatchFile> ai_apply_patch(const protocol::ApplyAiPatchRequest& request,
                                        const edits::TextFileWriter& writer = edits::default_text_file_writer());

// Keys in declared order, the record with its eleven keys.
std::string applied_patch_file_json(const AppliedPatchFile& file);

// One entry of the reply of ai_restore_modified_files.
struct RestoredFile {
    std::string path;
    std::optional<std::string> contents;
    std::optional<std::string> encoding;
    std::uint64_t size = 0;
    std::uint64_t modifiedMs = 0;
    bool deleted = false;
};

// Puts files back entry by entry: a text is written in its encoding, no
// text deletes the file (a missing one counts as deleted). No folder is
// created. First every expected digest is checked, and a file that changed
// since the agent's edit fails the command with nothing written; after that
// the first failure ends the command and earlier entries stay done.
Result<std::vector<RestoredFile>> ai_restore_modified_files(
    const protocol::AiRestoreModifiedFilesRequest& request,
    const edits::TextFileWriter& writer = edits::default_text_file_writer());

// {"files":[...]} with each entry's keys in declared order.
std::string restored_files_json(const std::vector<RestoredFile>& files);

// The two command bodies as the desktop program binds them: the reply's JSON
// text, or the one message the interface shows.
// `recorded`: what the stored session records name (see page_file_guard.h).
Result<std::string> ai_apply_patch_command(const protocol::ApplyAiPatchRequest& request,
                                           const RecordedPageFiles& recorded = {});
Result<std::string> ai_restore_modified_files_command(const protocol::AiRestoreModifiedFilesRequest& request,
                                                      const RecordedPageFiles& recorded = {});

}  // namespace brackwen::patch
