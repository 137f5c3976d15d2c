#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

#include "agent/tools/approval_request.h"
#include "protocol/stream_fields.h"

namespace brackwen::tools {

// The outcome of one tool run: a result JSON with its summary text, or one
// failure text. A failure that is the policy's request for approval carries
// the request as a value; its text is then the marker text.
struct ToolSuccess {
    nlohmann::json result;
    std::string text;
};
// Which list a refused run_command call went against, so that the model is
// shown the approved recipes of that list.
enum class CommandRefusal { none, git_allowlist, command_allowlist };

struct ToolFailure {
    std::string error;
    std::optional<protocol::AiExternalFileAccessRequest> approval = std::nullopt;
    // What kind of failure it is; the model's correction is chosen by it.
    ErrorKind kind = ErrorKind::other;
    CommandRefusal command_refusal = CommandRefusal::none;
};
using WorkspaceToolOutcome = std::variant<ToolSuccess, ToolFailure>;

inline WorkspaceToolOutcome tool_failure(std::string error) {
    return ToolFailure{std::move(error), std::nullopt};
}

// A failure from a typed error: an approval error keeps its request, any
// other error its message and kind.
WorkspaceToolOutcome tool_failure(Error error);

// One record per tool call of a model turn.
struct WorkspaceToolCallResult {
    std::string id;
    std::string name;
    // The summary text on success, the failure message on failure.
    std::string text;
    std::optional<protocol::AiCreatedFile> createdFile;
    std::optional<protocol::AiExternalFileAccessRequest> externalFileRequest;
    nlohmann::json result;
    bool ok = false;
    // The kind of a failure (see ToolFailure).
    ErrorKind failure_kind = ErrorKind::other;
    CommandRefusal command_refusal = CommandRefusal::none;
};

// {path, operation, reason} plus scope, approvalKey and paths when present.
nlohmann::json external_file_approval_value(const protocol::AiExternalFileAccessRequest& request);

}  // namespace brackwen::tools
