// The MCP server list commands' bodies on a temporary home, and the
// serialisation of concurrent read-change-write cycles.
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/mcp/mcp_commands.h"
#include "core/mcp/mcp_registry.h"
#include "mcp_home.h"
#include "mcp_registry_routes.h"

namespace brackwen::core::mcp {
namespace {

using nlohmann::json;
using testing::McpHome;
namespace registry = testing::mcp_registry;

// Keeps the order of the list it is given, so comparing the names checks the order too. It serves
// both for command replies, which are sorted, and for the stored list.
std::vector<std::string> names_of(const McpServerList& list) {
    std::vector<std::string> out;
    for (const auto& s : list)
        out.push_back(s.name);
    return out;
}

// Reads the file itself and not a command's reply. An unreadable file gives a name that no test
// expects, so it cannot be mistaken for an empty list and the failure shows the cause.
std::vector<std::string> stored_names(const McpHome& home) {
    auto state = read_mcp_server_state(home.file());
    return state ? names_of(state->servers) : std::vector<std::string>{"<unreadable>"};
}

TEST(McpServerCommands, AddByHandStoresTheTrimmedNameAndTheNormalisedAddress) {
    McpHome home;
    ASSERT_TRUE(add_custom_mcp_server("zeta", "https://z.example/mcp"));
    // The outer blanks are trimmed and the one inside stays. The title is filled from the trimmed
    // name. Plain http passes because the host is localhost, and port 3000 is kept.
    auto list = add_custom_mcp_server(" Local tools ", "http://localhost:3000/mcp");
    ASSERT_TRUE(list) << list.message();
    ASSERT_EQ(list->size(), 2u);
    // The new server is first although it was added second, because "local tools" sorts before
    // "zeta". The reference is valid only while `list` lives.
    const McpServerConfig& added = list->front();
    EXPECT_EQ(added.name, "Local tools");
    EXPECT_EQ(added.title, "Local tools");
    EXPECT_EQ(added.version, "custom");
    EXPECT_EQ(added.description, "");
    EXPECT_EQ(added.url, "http://localhost:3000/mcp");
    EXPECT_EQ(added.transport, McpServerTransport::streamable_http);
    EXPECT_TRUE(added.enabled);
    EXPECT_EQ(added.source, McpServerSource::manual);
    // The reply is in list order, the file in insertion order.
    EXPECT_EQ(stored_names(home), (std::vector<std::string>{"zeta", "Local tools"}));

    // Scheme and host go to lower case and 443 disappears as the default port of https. The stored
    // list is in insertion order, so `back()` is the server just added.
    auto upper = add_custom_mcp_server("u", "HTTPS://LOCALHOST:443/mcp");
    ASSERT_TRUE(upper) << upper.message();
    EXPECT_EQ(read_mcp_server_state(home.file())->servers.back().url, "https://localhost/mcp");
}

// Each command must refuse with its exact message and leave the file untouched. Where two
// arguments are wrong, the message shows which check comes first.
TEST(McpServerCommands, FailuresAndTheirOrder) {
    McpHome home;
    ASSERT_TRUE(add_custom_mcp_server("a", "https://a.example/"));
    const std::string before = home.contents();
    struct Case {
        const char* name;
        // Held as a function, so the command runs inside the loop and not while the table is being
        // built. Result and file contents therefore belong to the same case.
        std::function<Result<McpServerList>()> run;
        std::string message;
    };
    // Names are trimmed before they are compared and printed: " a " clashes with "a". A blank name
    // is an error of its own only when adding; removing one simply looks for an empty name and
    // finds none. "A" does not match "a".
    const Case cases[] = {
        {"same name again", [] { return add_custom_mcp_server(" a ", "https://b.example/"); },
         "MCP server `a` is already configured"},
        {"blank name before a bad address", [] { return add_custom_mcp_server("  ", "ftp://x/"); },
         "MCP server name is required"},
        {"http on another host", [] { return add_custom_mcp_server("b", "http://example.com/"); },
         "MCP server URL must use HTTPS, except for localhost HTTP endpoints"},
        {"remove unknown", [] { return remove_mcp_server(" nope "); }, "MCP server `nope` is not configured"},
        {"remove blank", [] { return remove_mcp_server("   "); }, "MCP server `` is not configured"},
        {"switch unknown", [] { return set_mcp_server_enabled("A", false); },
         "MCP server `A` is not configured"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = c.run();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.message(), c.message);
        EXPECT_EQ(home.contents(), before);
    }
}

// The address is the same for both, so only the name has to be unique, and it is compared with its
// letter case.
TEST(McpServerCommands, NamesDifferingInCaseAreDistinct) {
    McpHome home;
    ASSERT_TRUE(add_custom_mcp_server("a", "https://a.example/"));
    auto both = add_custom_mcp_server("A", "https://a.example/");
    ASSERT_TRUE(both) << both.message();
    EXPECT_EQ(both->size(), 2u);
}

TEST(McpServerCommands, ListOrderIsLowerCasedTitleThenName) {
    McpHome home;
    // The order expected below: "alph" comes before "alpha" because a prefix is smaller. "Alpha"
    // and "alpha" are equal once lower-cased, so the names decide and a1 precedes a2.
    const json servers = json::array({
        {{"name", "b"}, {"title", "beta"}},
        {{"name", "a2"}, {"title", "Alpha"}},
        {{"name", "a1"}, {"title", "alpha"}},
        {{"name", "i"}, {"title", "\u0130x"}},
        {{"name", "p"}, {"title", "alph"}},
    });
    // Each pair is filled up to a complete stored entry. The other fields are the same throughout,
    // so only title and name can decide the order.
    json stored = json::array();
    for (const auto& s : servers) {
        stored.push_back({{"name", s["name"]},
                          {"title", s["title"]},
                          {"version", "1"},
                          {"description", ""},
                          {"url", "https://x.example/"},
                          {"transport", "streamable-http"},
                          {"enabled", true},
                          {"source", "manual"}});
    }
    // The file is written directly, without `schemaVersion`, which the reader accepts. Adding by
    // hand would not do here, as it makes the title equal to the name.
    home.place(json{{"servers", stored}}.dump());
    auto list = list_mcp_servers();
    ASSERT_TRUE(list) << list.message();
    // "İx" lower-cases to "i̇x", which sorts after "beta".
    EXPECT_EQ(names_of(*list), (std::vector<std::string>{"p", "a1", "a2", "b", "i"}));
}

TEST(McpServerCommands, SwitchAndRemoveRewriteTheFile) {
    McpHome home;
    ASSERT_TRUE(add_custom_mcp_server("a", "https://a.example/"));
    auto off = set_mcp_server_enabled(" a ", false);
    ASSERT_TRUE(off) << off.message();
    EXPECT_FALSE(off->front().enabled);

    // The same value again still rewrites: a damaged-by-hand layout comes back
    // in the written form.
    home.place(home.contents() + "\n\n");
    auto again = set_mcp_server_enabled("a", false);
    ASSERT_TRUE(again) << again.message();
    // The file must end in exactly one line break: the last character is one, and the last two are
    // not both.
    EXPECT_EQ(home.contents().back(), '\n');
    EXPECT_NE(home.contents().substr(home.contents().size() - 2), "\n\n");

    auto removed = remove_mcp_server("a");
    ASSERT_TRUE(removed) << removed.message();
    EXPECT_TRUE(removed->empty());
    // Removing the last server leaves a file with an empty list and does not delete it. The exact
    // text also fixes the two-space indentation and the order of the keys.
    EXPECT_EQ(home.contents(), "{\n  \"schemaVersion\": 1,\n  \"servers\": []\n}\n");
}

// The commands take their list from the file, so a damaged one stops all four of them before
// anything is written.
TEST(McpServerCommands, ADamagedFileFailsEveryCommandAfterTheArgumentChecks) {
    McpHome home;
    home.place(R"({"schemaVersion": 2})");
    const std::string message = "MCP server configuration schemaVersion must be 1, found 2";
    EXPECT_EQ(list_mcp_servers().message(), message);
    EXPECT_EQ(add_custom_mcp_server("a", "https://a.example/").message(), message);
    // The same damaged file, but the blank name is reported instead: arguments are checked before
    // the file is read.
    EXPECT_EQ(add_custom_mcp_server("", "https://a.example/").message(), "MCP server name is required");
    EXPECT_EQ(remove_mcp_server("a").message(), message);
    EXPECT_EQ(set_mcp_server_enabled("a", true).message(), message);
}

// The lookup trims its argument but compares it with the stored name as it stands. " a " becomes
// "a", which is not equal to the stored " a ". The message therefore shows the trimmed name.
TEST(McpServerCommands, AStoredNameWithBlanksCannotBeRemovedOrSwitched) {
    McpHome home;
    home.place(R"({"servers": [{"name": " a ", "title": "a", "version": "1", "description": "",
        "url": "https://a.example/", "transport": "streamable-http", "enabled": true, "source": "manual"}]})");
    EXPECT_EQ(remove_mcp_server(" a ").message(), "MCP server `a` is not configured");
    EXPECT_EQ(set_mcp_server_enabled(" a ", false).message(), "MCP server `a` is not configured");
}

// Eight threads add servers at once, half by hand and half from the
// registry, while a reader keeps reading the file: every add survives and
// the reader never meets a partial or invalid file.
TEST(McpServerConcurrency, ParallelAddsThroughBothPathsAreAllKept) {
    McpHome home;
    testing::scripted::ScriptedHttpServer server;
    json servers = json::array();
    // Creates reg-0 to reg-3. The odd writers reach them through `i / 2`: 1 gives 0, 3 gives 1, 5
    // gives 2 and 7 gives 3, so no two writers add the same name.
    for (int i = 0; i < 4; ++i) {
        const std::string name = "io.example/reg-" + std::to_string(i);
        servers.push_back(registry::envelope(name, "1.0.0", "https://reg.example/" + std::to_string(i)));
    }
    registry::serve_answer(server, {{"servers", servers}});
    home.env().set("BRACKWEN_MCP_REGISTRY_URL", server.url("/v0/servers"));

    // The reader thread and the main thread share these values, so they are atomic.
    std::atomic<bool> done{false};
    std::atomic<int> bad_reads{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!done) {
            auto state = read_mcp_server_state(home.file());
            if (!state) ++bad_reads;
            ++reads;
        }
    });
    std::vector<std::thread> writers;
    // Sized before the threads start and not resized later. Each writer touches only its own slot,
    // so no lock is needed, and the results are checked in the main thread after the joins.
    std::vector<std::string> failures(8);
    for (int i = 0; i < 8; ++i) {
        // `i` is captured by value because the loop changes it while the threads run. `failures`
        // may be a reference, since all writers are joined before it goes out of scope.
        writers.emplace_back([i, &failures] {
            Result<McpServerList> result =
                i % 2 == 0 ? add_custom_mcp_server("hand-" + std::to_string(i), "https://hand.example/")
                           : add_mcp_registry_server("io.example/reg-" + std::to_string(i / 2), "1.0.0");
            if (!result) failures[static_cast<std::size_t>(i)] = result.message();
        });
    }
    for (auto& t : writers)
        t.join();
    // Set only after all writers have finished, so the reader can overlap every add. It is then
    // joined before its counters are checked and before `home` goes away.
    done = true;
    reader.join();
    for (const auto& f : failures)
        EXPECT_EQ(f, "");
    EXPECT_EQ(bad_reads.load(), 0);
    // Without a single read, zero bad reads would prove nothing.
    EXPECT_GT(reads.load(), 0);
    auto state = read_mcp_server_state(home.file());
    ASSERT_TRUE(state) << state.message();
    // Four by hand and four from the registry. If two writers read the same list and both wrote it
    // back, one add would be lost and the count would be lower, even though every command reported
    // success.
    EXPECT_EQ(state->servers.size(), 8u);
}

}  // namespace
}  // namespace brackwen::core::mcp
