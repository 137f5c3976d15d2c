#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "protocol/context_payload.h"
#include "protocol/stream_fields.h"

namespace brackwen::patch {

using PatchProposal = protocol::AiPatchProposal;

// Selections longer than this (in Unicode scalar values) get no proposal.
inline constexpr std::size_t kProposalTextLimit = 12000;

// The marker comment in the syntax the path's ending suggests.
std::string patch_placeholder_comment(std::string_view path);

// The one-click patch a turn offers when the user's message asks for a
// change and the editor shows a saved, writable file: the selection followed
// by a placeholder comment, or the comment appended to the file. Offsets are
// UTF-16 code units, as the editor counts them. Touches no file.
std::optional<PatchProposal> build_patch_proposal(std::string_view session_id, std::string_view message_id,
                                                  std::string_view message_text,
                                                  const protocol::AiContextPayload& context);

}  // namespace brackwen::patch
