#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "scripted_http/scripted_http_server.h"

// Scripts of the MCP registry for the scripted HTTP server: envelopes in the
// registry's shape, served at every path that ends in /v0/servers (each
// query string recorded by the server), and the JSON script file the
// browser tests hand the server's program.
namespace brackwen::testing::mcp_registry {

// The path pattern of the list endpoint.
inline constexpr const char* kListPath = ".*/v0/servers";

// An envelope of server `name` at `version` with a streamable-http remote at
// `remote_url` (none when empty); `server_extra` members are merged into the
// server object, and `official`, when not null, becomes the official
// metadata block.
inline nlohmann::json envelope(const std::string& name, const std::string& version,
                               const std::string& remote_url = "",
                               const nlohmann::json& server_extra = nlohmann::json::object(),
                               const nlohmann::json& official = nullptr) {
    nlohmann::json server = {{"name", name}, {"version", version}, {"description", name + " server"}};
    if (!remote_url.empty())
        server["remotes"] = nlohmann::json::array({{{"type", "streamable-http"}, {"url", remote_url}}});
    for (const auto& [key, value] : server_extra.items())
        server[key] = value;
    nlohmann::json out = {{"server", server}};
    if (!official.is_null()) out["_meta"] = {{"io.modelcontextprotocol.registry/official", official}};
    return out;
}

// Answers `answer` (a whole document) at the list endpoint, `times` times
// (0: always).
inline void serve_answer(scripted::ScriptedHttpServer& server, const nlohmann::json& answer, int times = 0) {
    server.on("GET", kListPath, scripted::json_answer(200, answer), times);
}
// Answers the raw action at the list endpoint.
inline void serve_action(scripted::ScriptedHttpServer& server, scripted::RawAction action, int times = 0) {
    server.on("GET", kListPath, scripted::Answer(std::move(action)), times);
}

// The JSON script of the browser test's registry.
inline std::string browser_script_path() {
    return std::string(BRACKWEN_SOURCE_DIR) + "/tests/support/mcp_registry_routes.json";
}

}  // namespace brackwen::testing::mcp_registry
