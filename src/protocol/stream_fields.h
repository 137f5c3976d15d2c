#pragma once

// The records inside an agent stream event and their writers, derived from
// the tables in protocol/stream_tables.h. In the event every key is written,
// null when absent; in the tool result `modelResult`, and in an approval
// request `scope`, `approvalKey` and `paths`, are left out when absent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/boxed.h"
#include "base/json/json_writer.h"
#include "protocol/exchange.h"
#include "protocol/json_value.h"

namespace brackwen::protocol {

using json::JsonWriter;

struct RunBlocker {
    std::string reason;
    std::optional<std::string> next_action;
    bool operator==(const RunBlocker&) const = default;
};

struct InputTokenStats {
    std::uint64_t used_tokens = 0;
    bool operator==(const InputTokenStats&) const = default;
};

struct AiCreatedFile {
    std::string path;
    std::string name;
    bool operator==(const AiCreatedFile&) const = default;
};

struct AiStreamToolResult {
    std::string name;
    bool ok = false;
    std::optional<AiCreatedFile> created_file;
    std::optional<AiExternalFileAccessRequest> external_file_request;
    std::optional<Json> model_result;  // a present null is written as null
    bool operator==(const AiStreamToolResult&) const = default;
};

struct AiStreamSubagent {
    std::string id;
    std::string name;
    std::optional<std::string> role;
    std::string prompt;
    std::optional<std::string> provider_id;
    std::optional<std::string> model_id;
    std::optional<std::string> model;
    std::optional<std::string> reasoning_effort;
    std::string status;
    std::optional<std::string> result;
    std::optional<std::string> error;
    bool operator==(const AiStreamSubagent&) const = default;
};

struct AiPatchProposal {
    std::string id;
    std::string session_id;
    std::string message_id;
    std::string path;
    std::string diff;
    std::uint64_t range_start = 0;
    std::uint64_t range_end = 0;
    std::string expected_text;
    std::string replacement_text;
    bool operator==(const AiPatchProposal&) const = default;
};

enum class FileChangeKind { Added, Modified, Deleted, Renamed };

// "added", "modified", "deleted", "renamed".
const char* file_change_kind_name(FileChangeKind kind);

// A text that is either left out, written as null, or written as a string.
using MaybeNullText = std::optional<std::optional<std::string>>;

struct AiModifiedFile {
    std::string path;
    std::string name;
    FileChangeKind status = FileChangeKind::Modified;
    std::optional<std::string> old_path;
    std::string unified_diff;
    std::uint64_t additions = 0;
    std::uint64_t deletions = 0;
    bool truncated = false;
    bool external = false;
    MaybeNullText restore_contents;
    MaybeNullText restore_encoding;
    // Lower-case hex SHA-256 of the file's bytes when the record was built;
    // none for a file the change deleted. A restore checks it first.
    std::optional<std::string> after_sha256 = std::nullopt;
    bool operator==(const AiModifiedFile&) const = default;
};

// Writers of records inside the event (also written on their own).
void write_tool_result(JsonWriter& writer, const AiStreamToolResult& result);
void write_external_file_access_request(JsonWriter& writer, const AiExternalFileAccessRequest& request);
void write_modified_file(JsonWriter& writer, const AiModifiedFile& file);

// One agent turn event: 24 keys, always all written, in this order. A reply
// streams as thousands of text deltas, so the large records that only a few
// events carry are boxed: each costs a pointer where it is absent.
struct AiStreamEvent {
    std::string type;
    std::optional<std::string> session_id;
    std::optional<std::string> message_id;
    std::optional<std::string> turn_id;
    std::optional<std::string> model;
    std::optional<std::string> reasoning_effort;
    std::optional<std::string> phase;
    std::optional<std::string> outcome;
    Boxed<RunBlocker> blocker;
    std::optional<std::string> text;
    std::optional<std::string> context_summary;
    Boxed<InputTokenStats> input_token_stats;
    std::optional<std::uint64_t> input_image_count;
    Boxed<AiStreamToolResult> tool_result;
    std::optional<std::string> tool_name;
    std::optional<std::string> tool_call_id;
    std::optional<std::string> tool_action_key;
    std::optional<std::string> tool_phase;
    std::optional<bool> tool_ok;
    Boxed<AiStreamSubagent> subagent;
    Boxed<AiPatchProposal> patch;
    Boxed<std::vector<AiModifiedFile>> modified_files;
    std::optional<std::string> error;
    std::optional<std::string> status;
    bool operator==(const AiStreamEvent&) const = default;
};

// Compact JSON text of the event.
std::string write_stream_event(const AiStreamEvent& event);
// {"streamId":...,"event":...} with the event text inserted unchanged.
std::string write_stream_payload(std::string_view stream_id, std::string_view event_text);

}  // namespace brackwen::protocol
