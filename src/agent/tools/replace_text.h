#pragma once

#include <cstddef>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "agent/edits/text_writer.h"
#include "agent/tools/tool_results.h"
#include "base/result.h"

namespace brackwen::tools {

struct ToolRun;

// One search-and-replace on a text (the match follows the file's line ends).
struct TextReplacement {
    enum class Kind { replaced, not_found, ambiguous } kind = Kind::not_found;
    std::string text;       // the replaced text
    std::size_t count = 0;  // replacements made, or occurrences when ambiguous
};
TextReplacement replace_in_text(std::string_view text, std::string_view old_text, std::string_view new_text,
                                bool replace_all);

// The checks every edited file passes before it is read: it exists ("Unable
// to inspect {tool} target: {}"), is a regular file ("{tool} target is not a
// file") and has a write bit ("{tool} target is read-only"; the mode is what
// counts, so root is refused too).
Status check_edit_target(const std::filesystem::path& path, std::string_view tool);

// A string argument that must be present: `missing` when absent or null, the
// type message when not a string.
Result<std::string> required_string_argument(const nlohmann::json& arguments, std::string_view key,
                                             std::string_view missing,
                                             ErrorKind missing_kind = ErrorKind::other);

// replace_text: one replacement (or all occurrences) in one existing file.
WorkspaceToolOutcome replace_text_tool(
    const ToolRun& run, const nlohmann::json& arguments,
    const edits::TextFileWriter& writer = edits::default_text_file_writer());

}  // namespace brackwen::tools
