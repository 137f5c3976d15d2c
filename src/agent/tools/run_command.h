#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/tools/git_command.h"
#include "agent/tools/tool_context.h"
#include "agent/tools/tool_results.h"
#include "base/result.h"

namespace brackwen::tools {

struct ToolRun;

// Where a run_command call reports the files its program changed; the
// turn's change log in the executor.
using CommandChangeRecorder = std::function<void(const CommandFileChange&)>;

// `env`: absent or null gives no entries; otherwise an object of strings.
Result<std::map<std::string, std::string>> read_env_argument(const nlohmann::json& arguments);

// The working folder of a run: trimmed, joined to the root when relative,
// made canonical ("Unable to resolve path: {}").
Result<std::filesystem::path> resolve_command_cwd(const std::filesystem::path& workspace_root,
                                                  std::string_view cwd);

// Nothing when the run may go ahead, else the approval request (an error of
// kind needs_approval).
Status classify_command_access(const WorkspaceToolContext& context,
                               const std::filesystem::path& working_directory, std::string_view command,
                               std::string_view normalized_name, const std::vector<std::string>& args,
                               const std::map<std::string, std::string>& env);

// "unknown" without an exit code, else the code in decimal.
std::string exit_code_text(std::optional<int> code);

struct RunCommandOptions {
    // Given by plugin Agent tools only: the executable their task declares.
    std::optional<std::string> declared_executable;
    // Bytes of workspace text a change picture may hold.
    std::uint64_t picture_total_limit = kPictureTotalLimit;
};

// The run_command tool: checks, policy, approval, change pictures around
// the run, the run itself and the result.
WorkspaceToolOutcome run_command_tool(const ToolRun& run, const nlohmann::json& arguments,
                                      const CommandChangeRecorder& record_change,
                                      const RunCommandOptions& options = {});

}  // namespace brackwen::tools
