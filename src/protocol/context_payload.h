/*
 * Declares the plain value records that make up the context of a chat request, and the functions
 * that read them from parsed JSON. AiContextPayload is the root and holds the other context
 * records by value, so a payload that has been read does not depend on the Json it came from. The
 * image attachment is the exception: chat requests and history messages carry it outside the
 * payload. The JSON keys, and which of them may be missing, are set by the tables in
 * record_tables.h, so a new field needs a row there as well.
 */
#pragma once

// What the interface attaches to a chat request besides the text: the editor
// context, references, slash commands, approvals and recovery facts.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "protocol/exchange.h"
#include "protocol/json_value.h"

namespace brackwen::protocol {

struct AiImageAttachment {
    std::string mime_type;  // "mimeType"
    std::string data_url;   // "dataUrl"
    bool operator==(const AiImageAttachment&) const = default;
};

// The initial values serve records built in code. The reader's table marks all six keys as
// required, so a missing "dirty" is an error and does not mean false.
struct AiFileContext {
    std::string path;
    std::string name;
    std::string language_name;
    std::uint64_t content_length = 0;
    bool dirty = false;
    bool readonly = false;
    bool operator==(const AiFileContext&) const = default;
};

struct AiOpenTabContext {
    std::string path;
    std::string name;
    std::string language_name;
    bool dirty = false;
    bool operator==(const AiOpenTabContext&) const = default;
};

// Offsets and line and column positions are stored side by side, and nothing in the record keeps
// them consistent; code that changes one end has to update both forms.
struct AiSelectionContext {
    std::string path;
    std::string text;
    std::uint64_t start_offset = 0;
    std::uint64_t end_offset = 0;
    std::uint64_t start_line = 0;
    std::uint64_t start_column = 0;
    std::uint64_t end_line = 0;
    std::uint64_t end_column = 0;
    bool truncated = false;
    std::uint64_t original_length = 0;
    bool operator==(const AiSelectionContext&) const = default;
};

struct AiSearchResultContext {
    std::string path;
    std::uint64_t line = 0;
    std::uint64_t column = 0;
    std::string preview;
    bool operator==(const AiSearchResultContext&) const = default;
};

// Each position is optional by itself, so code that uses a range must handle a start line without
// an end line. An absent truncated differs from false.
struct AiContextReference {
    std::string kind;
    std::string label;
    std::string path;
    std::optional<std::string> text;
    std::optional<std::string> language_name;
    std::optional<std::uint64_t> start_line;
    std::optional<std::uint64_t> start_column;
    std::optional<std::uint64_t> end_line;
    std::optional<std::uint64_t> end_column;
    std::optional<bool> truncated;
    std::optional<std::uint64_t> original_length;
    bool operator==(const AiContextReference&) const = default;
};

// EnumTraits in record_tables.h lists the spellings in this same order, so a new domain has to be
// added at the same place in both.
enum class AiSlashCommandDomain { Internal, WorkspaceSkill, UserSkill };

// "internal", "workspaceSkill", "userSkill".
const char* slash_command_domain_name(AiSlashCommandDomain domain);

// Used in both directions: read as part of a request's context, and written in the
// SlashCommandList reply.
struct AiSlashCommandSelection {
    std::string id;
    AiSlashCommandDomain domain = AiSlashCommandDomain::Internal;
    std::string name;
    std::string label;
    std::string description;
    std::string prompt;
    bool allow_empty_message = false;
    bool operator==(const AiSlashCommandSelection&) const = default;
};

struct AiRuntimeRecoveryEvent {
    std::string id;
    std::string type;
    std::uint64_t created_at = 0;  // "createdAt", u64
    std::optional<std::string> tool_name;
    std::optional<std::string> tool_call_id;
    std::optional<std::string> action_key;
    std::optional<bool> ok;
    std::optional<std::string> text;
    bool operator==(const AiRuntimeRecoveryEvent&) const = default;
};

// The counts are separate from the lists, so event_count can be larger than recent_events.size().
// last_safe_event is a copy of its own and need not be among recent_events.
struct AiRuntimeRecoveryContext {
    std::string previous_message_id;
    std::optional<std::string> previous_turn_id;
    std::optional<std::string> phase;
    std::uint64_t event_count = 0;
    std::uint64_t completed_tool_results = 0;
    std::uint64_t failed_tool_results = 0;
    std::vector<std::string> modified_files;
    std::optional<AiRuntimeRecoveryEvent> last_safe_event;
    std::vector<AiRuntimeRecoveryEvent> recent_events;
    bool operator==(const AiRuntimeRecoveryContext&) const = default;
};

// A default-constructed payload is the empty context, since each member is an optional or a
// vector. An empty JSON object reads to the same value.
struct AiContextPayload {
    std::optional<std::string> workspace_path;
    std::optional<AiFileContext> current_file;
    std::optional<AiSelectionContext> selection;
    std::vector<AiOpenTabContext> open_tabs;
    std::vector<AiSearchResultContext> search_results;
    std::vector<AiContextReference> references;
    std::vector<AiSlashCommandSelection> slash_commands;
    std::vector<std::string> external_file_approvals;
    std::vector<WorkspaceToolCall> pending_approved_workspace_tool_calls;
    std::optional<AiRuntimeRecoveryContext> runtime_recovery;
    // Vectors compare element by element in order, and an absent optional is unequal to a present
    // empty value. Members added later are compared without a change here.
    bool operator==(const AiContextPayload&) const = default;
};

// The object form finds fields by key and the _array form by position, in the order of the
// record's table. The caller picks the one that matches the value's JSON type, or calls
// read_context_payload_content to accept both.
Result<AiContextPayload> read_context_payload(const Json& object);
Result<AiContextPayload> read_context_payload_array(const Json& array);
// Object or array; anything else (null included) fails with "struct AiContextPayload".
Result<AiContextPayload> read_context_payload_content(const Json& value);

Result<AiFileContext> read_file_context(const Json& object);
Result<AiFileContext> read_file_context_array(const Json& array);
Result<AiOpenTabContext> read_open_tab_context(const Json& object);
Result<AiOpenTabContext> read_open_tab_context_array(const Json& array);
// Unlike the _array readers, which take one record spread over an array, the plural readers take
// an array whose elements are records.
Result<std::vector<AiOpenTabContext>> read_open_tabs(const Json& array);
Result<AiSelectionContext> read_selection_context(const Json& object);
Result<AiSelectionContext> read_selection_context_array(const Json& array);
Result<AiSearchResultContext> read_search_result_context(const Json& object);
Result<AiSearchResultContext> read_search_result_context_array(const Json& array);
Result<std::vector<AiSearchResultContext>> read_search_results(const Json& array);
Result<AiContextReference> read_context_reference(const Json& object);
Result<AiContextReference> read_context_reference_array(const Json& array);
Result<std::vector<AiContextReference>> read_context_references(const Json& array);
Result<AiSlashCommandSelection> read_slash_command_selection(const Json& object);
Result<AiSlashCommandSelection> read_slash_command_selection_array(const Json& array);
Result<std::vector<AiSlashCommandSelection>> read_slash_commands(const Json& array);
// A string, or a map with a single key naming the domain and a null value.
Result<AiSlashCommandDomain> read_slash_command_domain(const Json& value);
Result<AiRuntimeRecoveryContext> read_runtime_recovery_context(const Json& object);
Result<AiRuntimeRecoveryContext> read_runtime_recovery_context_array(const Json& array);
Result<AiRuntimeRecoveryEvent> read_runtime_recovery_event(const Json& object);
Result<AiRuntimeRecoveryEvent> read_runtime_recovery_event_array(const Json& array);
Result<std::vector<AiRuntimeRecoveryEvent>> read_runtime_recovery_events(const Json& array);
Result<AiImageAttachment> read_image_attachment(const Json& object);
Result<AiImageAttachment> read_image_attachment_array(const Json& array);
Result<std::vector<AiImageAttachment>> read_image_attachments(const Json& array);

}  // namespace brackwen::protocol
