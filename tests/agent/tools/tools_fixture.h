#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "agent/tools/path_policy.h"
#include "agent/tools/tool_context.h"
#include "agent/tools/tool_executor.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "support/workspace_builder.h"

namespace brackwen::tools::testing {

namespace fs = std::filesystem;

// A workspace W, an outside folder O and a user directory H (named by
// BRACKWEN_HOME, not called ".brackwen", outside W), all canonical.
class ToolsFixture {
  public:
    ToolsFixture()
        : W(fs::canonical(w_dir_.path())),
          O(fs::canonical(o_dir_.path())),
          H(fs::canonical(h_dir_.path())),
          w(W),
          o(O),
          h(H) {
        env_.set("BRACKWEN_HOME", H.string());
        h.file("config/providers.json", "{\"apiKey\":\"secret\"}");
        h.file("rules/global_rules.md", "Be kind.\n");
        h.dir("extensions/");
        h.dir("agents/");
        context.workspace_root = W;
        context.agent_mode = true;
    }

    PathPolicy policy(FileAccessMode mode) {
        context.file_access_mode = mode;
        return PathPolicy(context, inspect_user_directory(H));
    }

    // The text of a path relative to W, or an absolute path as given.
    std::string in_o(const std::string& rel) const { return (O / rel).string(); }

  private:
    brackwen::testing::TempDir w_dir_{"tools-w"};
    brackwen::testing::TempDir o_dir_{"tools-o"};
    brackwen::testing::TempDir h_dir_{"tools-h"};
    brackwen::testing::EnvGuard env_;

  public:
    const fs::path W;
    const fs::path O;
    const fs::path H;
    brackwen::testing::WorkspaceBuilder w;
    brackwen::testing::WorkspaceBuilder o;
    brackwen::testing::WorkspaceBuilder h;
    WorkspaceToolContext context;
};

// The approval request behind a marker text, or nothing.
inline std::optional<protocol::AiExternalFileAccessRequest> approval_of(const std::string& failure) {
    if (!failure.starts_with(kApprovalMarker)) return std::nullopt;
    auto parsed =
        protocol::read_external_file_access_request_text(std::string_view(failure).substr(kApprovalMarker.size()));
    if (!parsed) return std::nullopt;
    return *parsed;
}

}  // namespace brackwen::tools::testing
