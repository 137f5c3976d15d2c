// The six MCP rows through the program's command table and dispatcher.
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "commands/mcp.h"
#include "commands/table_call.h"
#include "mcp_home.h"
#include "mcp_registry_routes.h"

namespace brackwen::commands {
namespace {

using nlohmann::json;
using testing::call_bound;
using testing::McpHome;
namespace registry = testing::mcp_registry;

// Calls the MCP commands by name with JSON arguments and compares their replies. The list test and
// the registry test keep their state in the file under a temporary home, so each call builds on
// the ones before and their order matters. Registry requests go to a scripted local server whose
// address is passed through the environment. The last test binds throwing bodies into a table of
// its own and waits for the replies through call_on.
json ok_json(const Reply& reply) {
    EXPECT_TRUE(reply.ok()) << reply.data;
    // A failed reply holds a message, not JSON, and parsing it would throw. Returning null keeps
    // the failure recorded above as the one reported.
    return !reply.ok() ? json() : json::parse(reply.data);
}

// An empty title falls back to the name, and the version defaults to `custom`, as for servers
// added by hand.
json configured(const std::string& name, const std::string& url, bool enabled, const std::string& source,
                const std::string& version = "custom", const std::string& title = "",
                const std::string& description = "") {
    return {{"name", name},       {"title", title.empty() ? name : title},
            {"version", version}, {"description", description},
            {"url", url},         {"transport", "streamable-http"},
            {"enabled", enabled}, {"source", source}};
}

TEST(McpRows, ListCommandsAnswerTheListInListOrder) {
    McpHome home;
    EXPECT_EQ(ok_json(call_bound("list_mcp_servers", json::object())), json::array());
    ok_json(call_bound("add_custom_mcp_server", {{"name", "zed"}, {"url", "https://z.example/"}}));
    const json added =
        ok_json(call_bound("add_custom_mcp_server", {{"name", " b "}, {"url", "http://127.1/mcp"}}));
    EXPECT_EQ(added, json::array({configured("b", "http://127.0.0.1/mcp", true, "manual"),
                                  configured("zed", "https://z.example/", true, "manual")}));
    const json off = ok_json(call_bound("set_mcp_server_enabled", {{"name", "zed"}, {"enabled", false}}));
    EXPECT_FALSE(off[1]["enabled"].get<bool>());
    const json left = ok_json(call_bound("remove_mcp_server", {{"name", "b"}}));
    EXPECT_EQ(left, json::array({configured("zed", "https://z.example/", false, "manual")}));
    // A separate listing equals the remove reply, so that reply matches what was stored, including
    // the disabled flag.
    EXPECT_EQ(ok_json(call_bound("list_mcp_servers", json::object())), left);

    const Reply refused =
        call_bound("add_custom_mcp_server", {{"name", "c"}, {"url", "https://c/?Api-Key=1"}});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.data, "MCP server URL must not contain credential query parameters");
    // The `enabled` argument is left out, and the call must fail instead of assuming a value.
    const Reply missing = call_bound("set_mcp_server_enabled", {{"name", "zed"}});
    EXPECT_FALSE(missing.ok());
}

TEST(McpRows, RegistryRowsRunAgainstTheServer) {
    McpHome home;
    testing::scripted::ScriptedHttpServer server;
    // Two versions of one server, plus an entry with an empty address.
    registry::serve_answer(server,
                           {{"servers",
                             {registry::envelope("io.example/files", "1.2.0", "https://files.example/mcp"),
                              registry::envelope("io.example/files", "1.10.0", "https://files.example/mcp"),
                              registry::envelope("io.example/pkg", "1", "")}}});
    // Must come before the first registry command, which would otherwise not be directed to the
    // scripted server.
    home.env().set("BRACKWEN_MCP_REGISTRY_URL", server.url("/v0/servers"));
    const json rows = ok_json(call_bound("search_mcp_registry", {{"query", "file tools"}}));
    ASSERT_EQ(rows.size(), 2u);
    // The two versions collapse into the newer one, compared number by number: 10 is above 2,
    // though as text `1.10.0` sorts before `1.2.0`.
    EXPECT_EQ(rows[0]["version"], "1.10.0");
    // Without an address the entry is still listed but cannot be added.
    EXPECT_EQ(rows[1]["canAdd"], false);
    // The space in the search text is sent as `+`.
    EXPECT_EQ(server.requests().back().query, "limit=50&search=file+tools");

    // Asks for the older version, which the search left out, so adding goes by the exact version
    // and not by the newest.
    const json list =
        ok_json(call_bound("add_mcp_registry_server", {{"name", "io.example/files"}, {"version", "1.2.0"}}));
    EXPECT_EQ(list, json::array({configured("io.example/files", "https://files.example/mcp", true,
                                            "officialRegistry", "1.2.0", "", "io.example/files server")}));
    const Reply absent =
        call_bound("add_mcp_registry_server", {{"name", "io.example/files"}, {"version", "9"}});
    ASSERT_FALSE(absent.ok());
    EXPECT_EQ(absent.data, "MCP server `io.example/files` version 9 was not found");
}

Reply call_on(const CommandTable& table, const std::string& name, json args) {
    std::promise<Reply> promise;
    // The sink holds a reference to the local promise. Waiting on the future below keeps the
    // promise alive until the reply has been delivered.
    CommandCall c{name, std::move(args), "main", nullptr,
                  ReplySink([&](Reply r) { promise.set_value(std::move(r)); })};
    // The dispatch result is separate from the reply: it must be true even when the command's body
    // fails.
    EXPECT_TRUE(dispatch_command(table, c, DispatchEnv{}));
    return promise.get_future().get();
}

TEST(McpRows, ABodyThatThrowsAnswersWithTheRowsPrefix) {
    CommandTable table;
    bind_mcp_commands_with(
        table, {
                   [](const std::string&) -> Result<std::vector<core::mcp::McpRegistrySearchItem>> {
                       // The return type is spelled out because a body that only throws gives
                       // nothing to deduce it from.
                       throw std::runtime_error("search broke");
                   },
                   [](const std::string&, const std::string&) -> Result<core::mcp::McpServerList> {
                       throw std::runtime_error("add broke");
                   },
               });
    const Reply search = call_on(table, "search_mcp_registry", {{"query", "x"}});
    ASSERT_FALSE(search.ok());
    EXPECT_EQ(search.data, "MCP Registry task failed: search broke");
    const Reply add = call_on(table, "add_mcp_registry_server", {{"name", "x"}, {"version", "1"}});
    ASSERT_FALSE(add.ok());
    // The prefix differs from the search row's, so the exception text alone does not make up the
    // answer.
    EXPECT_EQ(add.data, "MCP server configuration task failed: add broke");
}

}  // namespace
}  // namespace brackwen::commands
