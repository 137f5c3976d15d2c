#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/context_payload.h"

namespace brackwen::context {

// Caps of the editor context: lists are cut before formatting and long texts
// by characters, so the block stays small whatever the workspace holds.
inline constexpr std::size_t kEditorRootEntryLimit = 80;
inline constexpr std::size_t kEditorAgentsFileChars = 6000;
inline constexpr std::size_t kEditorReferenceChars = 12000;
inline constexpr std::size_t kEditorReferencesExpanded = 10;
inline constexpr std::size_t kEditorFolderEntryLimit = 80;

// The plain-text picture of the editor and workspace that the model reads
// before the user's request: labelled lines joined by "\n", enriched from disk
// (root entries, AGENTS.md, workspace skills, referenced files and folders).
// Labels are English when `english` is set, else Simplified Chinese. Never
// fails: what cannot be read becomes a line or is left out. Empty when
// nothing applies.
std::string build_editor_context(const protocol::AiContextPayload& context, bool english);

// Appends the content lines of one reference: the count line with
// `shown_chars` and the first 12000 characters of `content`, six spaces in.
// The content counts as truncated when it is longer or `truncated` is set.
void format_reference_content(std::vector<std::string>& lines, std::string_view content,
                              std::uint64_t shown_chars, bool truncated, bool english);

}  // namespace brackwen::context
