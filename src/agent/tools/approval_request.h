#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace brackwen::tools {

// The approval marker: a failure text that starts with it asks the user to
// approve; the compact JSON of the request follows directly.
inline constexpr std::string_view kApprovalMarker = "__BRACKWEN_EXTERNAL_FILE_ACCESS_REQUIRED__";

// An approval request raised by the path, change or command policy.
struct AiExternalFileAccessRequest {
    std::string path;
    std::string operation;
    std::string reason;
    std::optional<std::string> scope;
    std::optional<std::string> approvalKey;
    std::optional<std::vector<std::string>> paths;

    bool operator==(const AiExternalFileAccessRequest&) const = default;
};

// Compact JSON in declared order (path, operation, reason, scope,
// approvalKey, paths), optional keys left out when unset.
std::string serialize_external_file_approval(const AiExternalFileAccessRequest& request);

// Reads the request from JSON text; white space may surround it, nothing
// else may follow it.
Result<AiExternalFileAccessRequest> parse_external_file_approval(std::string_view text);

// The marker followed by the request's JSON.
std::string approval_marker_text(const AiExternalFileAccessRequest& request);

}  // namespace brackwen::tools
