#include "agent/tools/write_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "agent/edits/turn_file_changes.h"
#include "agent/tools/replace_text.h"
#include "agent/tools/tool_arguments.h"
#include "agent/tools/path_policy.h"
#include "agent/tools/tool_context.h"
#include "base/encoding/text_encoding.h"
#include "base/hash.h"
#include "base/os_error.h"
#include "workspace/path_helpers.h"
#include "workspace/text_read.h"

namespace brackwen::tools {

using nlohmann::json;

WorkspaceToolOutcome write_file_tool(const ToolRun& run, const json& arguments,
                                     const edits::TextFileWriter& writer) {
    // Mode and arguments; an unsupported encoding is refused before the path
    // is resolved.
    if (!run.context.agent_mode) return tool_failure("write_file is only available in Agent mode");
    if (!arguments.is_object()) return tool_failure(argument_error(std::string(kArgumentsMustBeObject)));
    auto path = required_string_argument(arguments, "path", "write_file requires a path",
                                         ErrorKind::invalid_argument);
    if (!path) return tool_failure(std::move(path).error());
    auto contents = required_string_argument(arguments, "contents", "write_file requires contents");
    if (!contents) return tool_failure(std::move(contents).error());
    auto encoding = read_optional_string_argument(arguments, "encoding");
    if (!encoding) return tool_failure(std::move(encoding).error());
    if (*encoding && !text::is_supported_text_encoding(**encoding))
        return tool_failure("write_file encoding must be utf-8, utf-8-bom, or gbk");

    // The target: a folder is refused, then the path policy and the user's
    // approval are asked, all before the old file is read.
    auto target = run.policy.resolve_write_path(*path);
    if (!target) return tool_failure(std::move(target).error());
    struct stat st {};
    const bool found = ::stat(target->path.c_str(), &st) == 0;
    const int stat_error = found ? 0 : errno;
    if (found && S_ISDIR(st.st_mode)) return tool_failure("write_file target is a directory");
    if (auto policy = run.policy.check_resolved_tool_path(target->path, target->external); !policy)
        return tool_failure(std::move(policy).error());
    const std::string display =
        workspace::tool_display_path(run.policy.root(), target->path, target->external);
    if (auto approval = run.policy.workspace_change_approval("write_file", arguments, "write", {display},
                                                             target->external);
        !approval)
        return tool_failure(std::move(approval).error());

    // The old state. Only a file that does not exist counts as new: any
    // other failure to look at it must not turn an existing file into one
    // that a restore would delete.
    std::optional<workspace::ToolTextFile> old;
    if (found) {
        auto read = workspace::read_tool_text_file(target->path, "write_file target is not a file");
        if (!read) return tool_failure(std::move(read).error());
        old = std::move(*read);
    } else if (stat_error != ENOENT) {
        return tool_failure("Unable to inspect file: " + os_error_text(stat_error));
    }

    // Without an explicit encoding an existing file keeps its own; a new file
    // is utf-8. The bytes are made once here: the change log and the result
    // describe them, so the file is not read back. A text the tools could not
    // read back whole is refused before anything is written.
    const std::string chosen = *encoding ? **encoding : old ? old->encoding : std::string(text::kUtf8);
    auto bytes = text::encode_text(*contents, chosen);
    if (!bytes) return tool_failure(std::move(bytes).error());
    if (bytes->size() > workspace::kToolReadLimit)
        return tool_failure(workspace::tool_read_limit_message(bytes->size()));
    auto now = text::decode_text_file_bytes(std::string_view(*bytes));
    if (!now) return tool_failure(std::move(now).error());
    if (auto written = writer.write_encoded(target->path, *contents, chosen, *bytes); !written)
        return tool_failure(std::move(written).error());

    if (run.changes) {
        edits::record_file_change(*run.changes, display,
                                  old ? std::optional<std::string_view>(old->text) : std::nullopt,
                                  old ? std::optional<std::string_view>(old->encoding) : std::nullopt,
                                  now->text, target->external, sha256_hex(*bytes));
    }
    const std::uint64_t chars = workspace::count_chars(*contents);
    json result = {{"chars", chars},     {"created", !old.has_value()},
                   {"encoding", chosen}, {"external", target->external},
                   {"path", display},    {"size", static_cast<std::uint64_t>(bytes->size())}};
    std::string summary = "Workspace tool result: wrote " +
                          std::string(target->external ? "external file " : "") + display + " (" +
                          std::to_string(chars) + " chars, " + chosen + ")";
    return ToolSuccess{std::move(result), std::move(summary)};
}

}  // namespace brackwen::tools
