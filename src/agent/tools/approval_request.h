#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "protocol/exchange.h"

namespace brackwen::tools {

// The approval marker. An approval error's message is the marker followed
// directly by the compact JSON of the request, which is how the request reads
// wherever the message itself is shown (a file entry of read_many).
inline constexpr std::string_view kApprovalMarker = "__BRACKWEN_EXTERNAL_FILE_ACCESS_REQUIRED__";

// The marker followed by the request's compact JSON.
std::string approval_marker_text(const protocol::AiExternalFileAccessRequest& request);

// An error of kind needs_approval that carries `request` as its detail. Only
// the path and approval policy and the command policy raise these.
Error approval_error(protocol::AiExternalFileAccessRequest request);

// The request an approval error carries; nothing for any other error.
const protocol::AiExternalFileAccessRequest* approval_request_of(const Error& error);

}  // namespace brackwen::tools
