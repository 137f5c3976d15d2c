/*
 * Packs an external access request into an error twice, as marker text in the message and as typed
 * detail, and hands the detail back for errors of the approval kind.
 */
#include "agent/tools/approval_request.h"

#include <utility>

namespace brackwen::tools {

std::string approval_marker_text(const protocol::AiExternalFileAccessRequest& request) {
    return std::string(kApprovalMarker) + protocol::write_external_file_access_request(request);
}

Error approval_error(protocol::AiExternalFileAccessRequest request) {
    Error error = make_error(ErrorKind::needs_approval, approval_marker_text(request));
    // The move has to follow the line above, which still reads the request.
    error.detail = std::move(request);
    return error;
}

const protocol::AiExternalFileAccessRequest* approval_request_of(const Error& error) {
    if (!error.is(ErrorKind::needs_approval)) return nullptr;
    return error.detail_as<protocol::AiExternalFileAccessRequest>();
}

}  // namespace brackwen::tools
