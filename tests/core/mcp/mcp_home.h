#pragma once

// A temporary user directory for the MCP tests, with proxies out of the way
// of loopback requests, and small helpers to read and place the file.

#include <filesystem>
#include <string>

#include "base/file_io.h"
#include "base/user_dir.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace brackwen::testing {

class McpHome {
  public:
    McpHome() {
        env_.set("BRACKWEN_HOME", home_.str());
        for (const char* name :
             {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
            env_.unset(name);
        env_.unset("BRACKWEN_MCP_REGISTRY_URL");
    }

    std::filesystem::path home() const { return home_.path(); }
    std::filesystem::path file() const { return user_paths::mcp_servers_file(home_.path()); }
    EnvGuard& env() { return env_; }

    // Puts `text` in the file's place, creating the config folder.
    void place(const std::string& text) const {
        std::filesystem::create_directories(file().parent_path());
        FILE* f = std::fopen(file().c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }

    std::string contents() const {
        auto bytes = read_file_bytes(file());
        return bytes ? *bytes : std::string();
    }

  private:
    TempDir home_{"brackwen-mcp"};
    EnvGuard env_;
};

}  // namespace brackwen::testing
