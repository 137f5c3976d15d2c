// The MCP registry client against the scripted HTTP server with 1 s limits,
// the merge of an answer into search rows, and the add from the registry.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/mcp/mcp_registry.h"
#include "mcp_home.h"
#include "mcp_registry_routes.h"
#include "support/deadline_bound.h"

namespace brackwen::core::mcp {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::McpHome;
using testing::scripted::Framing;
using testing::scripted::RawAction;
using testing::scripted::redirect_answer;
using testing::scripted::ScriptedHttpServer;
namespace registry = testing::mcp_registry;
using testing::raw::Ending;

// Limits for tests that should end quickly. The fourth limit, `overall`, is left out here; only
// the dripping-registry test sets it.
const McpRegistryTimeouts kOneSecond{1000ms, 1000ms, 1000ms};
const std::string kOfficial = "io.modelcontextprotocol.registry/official";

// googletest builds a new fixture object for each test, so requests, routes and the stored server
// list of one test cannot reach the next.
class McpRegistryTest : public ::testing::Test {
  protected:
    McpHome home;
    ScriptedHttpServer server;

    // Every query reads its endpoint from this variable. Without the setting the client would fall
    // back to its built-in https address, and a test would go out to the network.
    void SetUp() override { home.env().set("BRACKWEN_MCP_REGISTRY_URL", server.url("/v0/servers")); }

    // Calls the layer below the search: the envelopes come back as read, before they are merged
    // into rows, and the stored server list plays no part.
    Result<std::vector<McpRegistryEnvelope>> query(std::string_view search = "") {
        return query_mcp_registry(search, kOneSecond);
    }
};

// Two steps are checked apart. The text comes from the environment as it stands, and only the
// parser judges it, so a blank setting is an error and does not select the default.
TEST_F(McpRegistryTest, EndpointSettingAndItsRules) {
    struct Case {
        const char* value;
        const char* message;  // empty: accepted
    };
    // Plain http passes for localhost alone, and ftp fails even there. The last case shows that
    // blanks around the address and a user name in it do not make the parser refuse.
    const Case cases[] = {
        {"", "MCP Registry URL is invalid: "},
        {"   ", "MCP Registry URL is invalid: "},
        {"http://example.com/v0/servers", "MCP Registry URL must use HTTPS"},
        {"ftp://localhost/v0/servers", "MCP Registry URL must use HTTPS"},
        {"http://localhost:1/v0/servers", ""},
        {" https://user@registry.example/v0/servers ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        home.env().set("BRACKWEN_MCP_REGISTRY_URL", c.value);
        EXPECT_EQ(mcp_registry_endpoint_text(), c.value);
        auto endpoint = parse_mcp_registry_endpoint(mcp_registry_endpoint_text());
        if (*c.message) {
            ASSERT_FALSE(endpoint);
            // `rfind(text, 0) == 0` is a starts-with test: the search may match at position 0
            // only. The cases for blank values fix just the part up to the colon, since the
            // parser's own words follow it.
            EXPECT_EQ(endpoint.message().rfind(c.message, 0), 0u) << endpoint.message();
        } else {
            EXPECT_TRUE(endpoint) << endpoint.message();
        }
    }
    // Unset, or not valid UTF-8: the built-in default, an https list endpoint.
    home.env().set("BRACKWEN_MCP_REGISTRY_URL", "https://x/\xff");
    // The byte 0xFF cannot occur in UTF-8. The text is kept while the variable holds it and
    // compared with the text after the variable is unset, so both ways to the default must give
    // the same address.
    const std::string fallback = mcp_registry_endpoint_text();
    home.env().unset("BRACKWEN_MCP_REGISTRY_URL");
    EXPECT_EQ(mcp_registry_endpoint_text(), fallback);
    // The default goes through the same parser as a user's setting, so a built-in address that
    // breaks the rules would fail here.
    auto builtin = parse_mcp_registry_endpoint(fallback);
    ASSERT_TRUE(builtin) << builtin.message();
    EXPECT_EQ(builtin->scheme, "https");
    EXPECT_EQ(builtin->pathname(), "/v0/servers");
}

// Checks the query string as the server receives it, after trimming and encoding, so the order of
// the pairs counts as well.
TEST_F(McpRegistryTest, QueryPairsFollowAnyQueryTheEndpointHas) {
    struct Case {
        const char* endpoint_path;
        const char* search;
        const char* query;
    };
    // The search text is trimmed first, and nothing left means no `search` pair at all. A blank
    // inside becomes `+`, and `é` is sent as its two UTF-8 bytes, `%C3%A9`. A query the endpoint
    // already has stays in front: `cursor=x`, then `limit=50`.
    const Case cases[] = {
        {"/v0/servers", "", "limit=50"},
        {"/v0/servers", "   ", "limit=50"},
        {"/v0/servers", "  file tools  ", "limit=50&search=file+tools"},
        {"/v0/servers", "a&b=c/é", "limit=50&search=a%26b%3Dc%2F%C3%A9"},
        {"/mirror/v0/servers?cursor=x", "file tools", "cursor=x&limit=50&search=file+tools"},
    };
    registry::serve_answer(server, {{"servers", json::array()}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.search);
        // The server keeps what it received across the loop. Without this the count of 1 would
        // hold for the first case only, and `requests[0]` would be an old request.
        server.clear_requests();
        home.env().set("BRACKWEN_MCP_REGISTRY_URL", server.url(c.endpoint_path));
        auto result = query(c.search);
        ASSERT_TRUE(result) << result.message();
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].query, c.query);
        EXPECT_EQ(requests[0].header("User-Agent"), "Brackwen/0.6.2");
    }
}

TEST_F(McpRegistryTest, RedirectsStayOnTheEndpointOriginAndAtMostThree) {
    const json answer = {{"servers", json::array({registry::envelope("a", "1")})}};
    // The routes form one chain: r0, r1, r2, r3, then the list itself. Starting at r1 takes three
    // redirects and is allowed; starting at r0 takes four. The statuses 301, 302 and 307 are
    // mixed, so each of them has to be followed.
    server.on("GET", "/r1/v0/servers", redirect_answer(302, "/r2/v0/servers"));
    server.on("GET", "/r2/v0/servers", redirect_answer(307, "/r3/v0/servers"));
    server.on("GET", "/r3/v0/servers", redirect_answer(301, "/v0/servers"));
    server.on("GET", "/r0/v0/servers", redirect_answer(302, "/r1/v0/servers"));
    // The target is the same server and port under the name `localhost`, so the refusal has to
    // come from comparing origins and not from a failed connection.
    server.on("GET", "/away/v0/servers",
              redirect_answer(302, "http://localhost:" + std::to_string(server.port()) + "/v0/servers"));
    registry::serve_answer(server, answer);

    home.env().set("BRACKWEN_MCP_REGISTRY_URL", server.url("/r1/v0/servers"));
    auto three = query();
    ASSERT_TRUE(three) << three.message();
    EXPECT_EQ(three->size(), 1u);

    struct Case {
        const char* start;
        std::size_t requests;
    };
    // From r0 the server sees r0, r1, r2 and r3, four requests, and the redirect that r3 sends is
    // the fourth and is not followed. From the other origin only the first request arrives, so the
    // refusal comes before the target is contacted.
    for (const Case c : {Case{"/r0/v0/servers", 4}, Case{"/away/v0/servers", 1}}) {
        SCOPED_TRACE(c.start);
        server.clear_requests();
        home.env().set("BRACKWEN_MCP_REGISTRY_URL", server.url(c.start));
        auto refused = query();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.message(), "MCP Registry response redirect is not allowed");
        EXPECT_EQ(server.request_count(), c.requests);
    }
}

// A JSON answer of exactly `size` bytes.
std::string padded_answer(std::size_t size) {
    const std::string head = R"({"servers":[],"pad":")";
    const std::string tail = "\"}";
    // `head` takes 21 bytes and `tail` 2, so a size of 100 gets 77 times `x`. The size must be at
    // least 23, because the subtraction is unsigned and would wrap. The answer still has to read,
    // so the unknown key `pad` must be ignored.
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// Sends the body as one piece without delay. The framing decides how the client can learn the
// size: `ContentLength` announces it in the header, while with `Chunked` the client has to count
// the bytes as they come.
RawAction body_action(std::string body, Framing framing) {
    RawAction a;
    a.pieces.push_back({std::move(body), 0ms});
    a.framing = framing;
    return a;
}

// A registry that keeps every read alive with a piece each 2 s meets the
// overall deadline, for the search and for the add alike: each fails at it
// (the drip would last 10 s, and a read waits 5 s), the time-out as the cause.
TEST_F(McpRegistryTest, ADrippingRegistryMeetsTheOverallDeadline) {
    RawAction drip = testing::scripted::trickle_answer(5, std::string(20, ' '), 2000ms, Framing::ContentLength);
    drip.content_type = "application/json";
    registry::serve_action(server, drip);
    // The fourth value is `overall`, the one that must end the exchange. It also appears in the
    // expected message as 3000 ms, so the two have to be changed together.
    const McpRegistryTimeouts timeouts{1000ms, 1000ms, 5000ms, 3000ms};
    const std::string message =
        "Unable to read MCP Registry response: Operation timed out: the exchange did not finish within 3000 ms";
    // Times one call and still hands its result back, so the caller can check the message too. A
    // wrong duration is only an EXPECT and does not hide what the call returned.
    const auto within_deadline = [&](auto call) {
        const auto started = std::chrono::steady_clock::now();
        auto result = call();
        EXPECT_TRUE(testing::ended_at_deadline(std::chrono::steady_clock::now() - started, timeouts.overall));
        return result;
    };
    auto searched = within_deadline([&] { return search_mcp_registry("files", timeouts); });
    ASSERT_FALSE(searched);
    EXPECT_EQ(searched.message(), message);
    auto added = within_deadline([&] { return add_mcp_registry_server("io.example/files", "1.0.0", timeouts); });
    ASSERT_FALSE(added);
    EXPECT_EQ(added.message(), message);
}

TEST_F(McpRegistryTest, StatusSizeAndReadFaults) {
    const std::string limit = "MCP Registry response exceeds the size limit";
    // Declares 2^40 bytes and closes. The expected message names the status and not the size
    // limit, so the status has to be judged before the declared length.
    RawAction huge_error;
    huge_error.status = 500;
    huge_error.declared_length = 1ull << 40;
    huge_error.ending = Ending::Close;
    // No body is queued and the connection stalls, so the limit message can come only from the
    // declared length. A client that waited for the body would end with a read failure.
    RawAction declared_over;
    declared_over.declared_length = kMcpRegistryBodyLimit + 1;
    declared_over.ending = Ending::Stall;
    // Sends 13 of the 1000 declared bytes and then nothing more, so the read limit of one second
    // ends the call during the body.
    RawAction stalled;
    stalled.pieces.push_back({R"({"servers": [)", 0ms});
    stalled.declared_length = 1000;
    stalled.ending = Ending::Stall;
    RawAction not_json = body_action("<html>", Framing::ContentLength);
    struct Case {
        const char* name;
        RawAction action;
        std::string message;
        // True where the message ends in a cause worded elsewhere, such as the JSON parser's text.
        // Only the part before it is compared then.
        bool prefix_only;
    };
    const Case cases[] = {
        {"404", testing::scripted::text_answer(404, "no"),
         "Unable to download MCP Registry response: HTTP status 404", true},
        {"500 with a huge declared length", huge_error,
         "Unable to download MCP Registry response: HTTP status 500 Internal Server Error", false},
        {"declared one byte over", declared_over, limit, false},
        {"undeclared one byte over", body_action(padded_answer(kMcpRegistryBodyLimit + 1), Framing::Chunked),
         limit, false},
        {"stall mid-body", stalled, "Unable to read MCP Registry response: ", true},
        {"not JSON", not_json, "MCP Registry response is invalid: ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a server of its own, so a stalled or cut connection of one case cannot
        // disturb the next. The address differs each time, hence the new setting of the variable
        // inside the loop.
        ScriptedHttpServer one;
        registry::serve_action(one, c.action);
        home.env().set("BRACKWEN_MCP_REGISTRY_URL", one.url("/v0/servers"));
        auto result = query();
        ASSERT_FALSE(result);
        if (c.prefix_only) {
            EXPECT_EQ(result.message().rfind(c.message, 0), 0u) << result.message();
        } else {
            EXPECT_EQ(result.message(), c.message);
        }
        one.stop();
    }

    // Exactly the limit is read, with or without a declared length.
    for (const Framing framing : {Framing::ContentLength, Framing::Chunked}) {
        ScriptedHttpServer one;
        // Together with the two cases one byte over, this fixes the limit as inclusive, both for a
        // declared size and for counted bytes.
        registry::serve_action(one, body_action(padded_answer(kMcpRegistryBodyLimit), framing));
        home.env().set("BRACKWEN_MCP_REGISTRY_URL", one.url("/v0/servers"));
        auto result = query();
        EXPECT_TRUE(result) << result.message();
        one.stop();
    }
}

TEST_F(McpRegistryTest, NoServerListeningFailsTheSearch) {
    // The address is taken while the server runs and the port is known. After the stop nobody
    // accepts on it, which gives the "Unable to search" message, different from the ones for a bad
    // status or a broken body.
    const std::string url = server.url("/v0/servers");
    server.stop();
    home.env().set("BRACKWEN_MCP_REGISTRY_URL", url);
    auto result = query();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.message().rfind("Unable to search the MCP Registry: ", 0), 0u) << result.message();
}

// ---- merge and rows ---------------------------------------------------------

std::vector<McpRegistryEnvelope> envelopes_of(const json& servers) {
    // The cases go through the real reader as text instead of being built as structs. That reader
    // drops an element it cannot read without reporting it, so a mistake in a case's data shows up
    // as a missing row. If the whole answer fails, an empty list is returned, as there is no value
    // to take.
    auto read = read_mcp_registry_envelopes(json{{"servers", servers}}.dump());
    EXPECT_TRUE(read) << read.message();
    return read ? *read : std::vector<McpRegistryEnvelope>{};
}

// The official metadata of one envelope. An "active" status is the default because any other text
// except an empty one hides the row.
json latest(bool on, const std::string& status = "active") {
    return {{"isLatest", on}, {"status", status}};
}

// The merge first picks one envelope per name: the latest flag decides, then the version, then the
// earlier place. Only after that does the status filter look at the winner.
TEST(McpRegistryMerge, OneRowPerNameByLatestThenVersion) {
    struct Case {
        const char* name;
        json servers;
        std::vector<std::string> versions;  // of the rows, in list order
    };
    // Leaving out `official` passes null, which stands for no official metadata: such an envelope
    // counts as not latest and is listed.
    const auto e = [](const std::string& name, const std::string& version, json official = nullptr) {
        return registry::envelope(name, version, "", json::object(), official);
    };
    // 1.10.0 beats 1.2.0 because 10 is more than 2, although by bytes it would lose. Versions such
    // as `2024-01` are compared as bytes. In the withdrawn case 2.0.0 wins the merge and is then
    // hidden; 1.0.0 does not come back, so filtering before the merge would change the result.
    const Case cases[] = {
        {"semantic versions numerically", {e("a", "1.2.0"), e("a", "1.10.0")}, {"1.10.0"}},
        {"semantic versions, higher first", {e("a", "1.10.0"), e("a", "1.2.0")}, {"1.10.0"}},
        {"texts by bytes", {e("a", "2024-01"), e("a", "2024-02")}, {"2024-02"}},
        {"a prefix is smaller", {e("a", "v1.0"), e("a", "v1")}, {"v1.0"}},
        {"release above pre-release", {e("a", "1.0.0"), e("a", "1.0.0-rc.1")}, {"1.0.0"}},
        {"build metadata breaks the tie", {e("a", "1.0.0"), e("a", "1.0.0+b")}, {"1.0.0+b"}},
        {"latest beats a higher version",
         {e("a", "1.0.0", latest(true)), e("a", "9.0.0", latest(false))},
         {"1.0.0"}},
        {"a later latest replaces", {e("a", "9.0.0"), e("a", "1.0.0", latest(true))}, {"1.0.0"}},
        {"equal versions keep the earlier",
         {e("a", "1.0.0", latest(true, "")), e("a", "1.0.0", latest(true))},
         {"1.0.0"}},
        {"withdrawn newest hides the server",
         {e("a", "1.0.0"), e("a", "2.0.0", latest(true, "deprecated"))},
         {}},
        {"withdrawn older version is merged away",
         {e("a", "1.0.0", latest(false, "deleted")), e("a", "2.0.0")},
         {"2.0.0"}},
        {"empty status and no metadata are listed",
         {e("a", "1", latest(false, "")), e("b", "1")},
         {"1", "1"}},
        {"status compared exactly", {e("a", "1", latest(false, "Active"))}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The second argument is the list of configured servers. It stays empty, since it affects
        // only the state shown in a row and not which rows exist.
        const auto rows = mcp_registry_search_rows(envelopes_of(c.servers), {});
        std::vector<std::string> versions;
        for (const auto& row : rows)
            versions.push_back(row.version);
        EXPECT_EQ(versions, c.versions);
    }
}

// Two envelopes of equal version give the same version text, so the descriptions tell which of
// them was kept.
TEST(McpRegistryMerge, KeepsTheFirstEnvelopeWhenItsVersionIsEqual) {
    const auto rows = mcp_registry_search_rows(
        envelopes_of({registry::envelope("a", "1", "", {{"description", "first"}}),
                      registry::envelope("a", "1", "", {{"description", "second"}})}),
        {});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].description, "first");
}

TEST(McpRegistryRows, RowsCarryTheChosenRemoteAndTheConfiguredState) {
    // The answer lists sse, two, mine, while the rows come out as mine, sse, two, so the order of
    // the answer is not kept. For `io.example/two` the first three remotes are passed over: one
    // has an `api_key` query, one a type in other letter case, one no address. The fourth is
    // chosen.
    const json servers = {
        registry::envelope("io.example/sse", "1", "",
                           {{"remotes", {{{"type", "sse"}, {"url", "https://s/"}}}},
                            {"packages", {json::object(), json::object()}}}),
        registry::envelope("io.example/two", "1", "",
                           {{"title", "  "},
                            {"repository", {{"url", "https://git/two"}}},
                            {"remotes",
                             {{{"type", "streamable-http"}, {"url", "https://t/?api_key=1"}},
                              {{"type", "Streamable-HTTP"}, {"url", "https://upper/"}},
                              {{"type", "streamable-http"}},
                              {{"type", "streamable-http"}, {"url", "HTTPS://Clean.example:443/mcp"}}}}}),
        registry::envelope("io.example/mine", "2", "https://m/", {{"title", "Alpha"}}),
    };
    McpServerConfig mine;
    mine.name = "io.example/mine";
    // A configured server that is switched off. Rows without a configured server show `enabled` as
    // false too, so that field means something only together with `configured`.
    mine.enabled = false;
    const auto rows = mcp_registry_search_rows(envelopes_of(servers), {mine});
    const std::string text = mcp_registry_search_json(rows);
    // Missing values are written as null and not left out. The chosen address appears as the
    // registry wrote it, with `HTTPS` and `:443`; it is normalised only when the server is added.
    // Packages are just counted, so two empty objects give 2.
    const json expected = json::array({
        {{"name", "io.example/mine"},
         {"title", "Alpha"},
         {"description", "io.example/mine server"},
         {"version", "2"},
         {"repositoryUrl", nullptr},
         {"remoteUrl", "https://m/"},
         {"transport", "streamable-http"},
         {"packageCount", 0},
         {"canAdd", true},
         {"configured", true},
         {"enabled", false}},
        {{"name", "io.example/sse"},
         {"title", "io.example/sse"},
         {"description", "io.example/sse server"},
         {"version", "1"},
         {"repositoryUrl", nullptr},
         {"remoteUrl", nullptr},
         {"transport", nullptr},
         {"packageCount", 2},
         {"canAdd", false},
         {"configured", false},
         {"enabled", false}},
        {{"name", "io.example/two"},
         {"title", "io.example/two"},
         {"description", "io.example/two server"},
         {"version", "1"},
         {"repositoryUrl", "https://git/two"},
         {"remoteUrl", "HTTPS://Clean.example:443/mcp"},
         {"transport", "streamable-http"},
         {"packageCount", 0},
         {"canAdd", true},
         {"configured", false},
         {"enabled", false}},
    });
    // The blank title shows the name; the keys are written in declared order.
    EXPECT_EQ(json::parse(text), expected);
    // `json` sorts its keys on parsing, so the comparison above cannot see their order. The search
    // in the text does: position 1 is directly after the opening bracket, which also rules out
    // indentation.
    EXPECT_EQ(text.find(R"({"name":"io.example/mine","title":"Alpha","description")"), 1u) << text;
}

// ---- search and add through the server ----------------------------------------

TEST_F(McpRegistryTest, SearchRowsShowTheConfiguredServers) {
    // The stored address differs from the registry's, yet the row below counts as configured:
    // servers are matched by name alone.
    ASSERT_TRUE(add_custom_mcp_server("io.example/files", "https://hand.example/"));
    registry::serve_answer(server,
                           {{"servers",
                             {registry::envelope("io.example/files", "1.0.0", "https://files.example/mcp"),
                              registry::envelope("io.example/other", "1.0.0", "https://other.example/")}}});
    auto rows = search_mcp_registry("file tools", kOneSecond);
    ASSERT_TRUE(rows) << rows.message();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_TRUE((*rows)[0].configured);
    EXPECT_TRUE((*rows)[0].enabled);
    EXPECT_FALSE((*rows)[1].configured);

    // A damaged file fails the search although the registry answered.
    home.place("{");
    auto damaged = search_mcp_registry("", kOneSecond);
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.message().rfind("MCP server configuration is invalid: ", 0), 0u) << damaged.message();
}

TEST_F(McpRegistryTest, AddReplacesInPlaceOrAppendsAndSwitchesOn) {
    // Both versions of one name are offered, because an add looks for exactly the version asked
    // for and does not use the merged rows.
    registry::serve_answer(server,
                           {{"servers",
                             {registry::envelope("io.example/files", "1.0.0", "https://files.example/v1"),
                              registry::envelope("io.example/files", "2.0.0", "HTTPS://FILES.example:443/v2",
                                                 {{"title", "Files"}}),
                              registry::envelope("io.example/sse", "1", "",
                                                 {{"remotes", {{{"type", "sse"}, {"url", "https://s/"}}}}}),
                              registry::envelope("io.example/bad", "1", "https://u:p@b/")}}});
    ASSERT_TRUE(add_custom_mcp_server("first", "https://first.example/"));
    ASSERT_TRUE(add_custom_mcp_server("io.example/files", "https://hand.example/"));
    ASSERT_TRUE(add_custom_mcp_server("last", "https://last.example/"));
    // Switched off beforehand, so that `enabled` being true after the add proves that adding
    // switches the server on.
    ASSERT_TRUE(set_mcp_server_enabled("io.example/files", false));

    auto added = add_mcp_registry_server(" io.example/files ", " 2.0.0 ", kOneSecond);
    ASSERT_TRUE(added) << added.message();
    auto state = read_mcp_server_state(home.file());
    ASSERT_TRUE(state);
    ASSERT_EQ(state->servers.size(), 3u);
    // The entry kept its place between "first" and "last". The reference points into `state`,
    // which must stay alive and unchanged while it is used.
    const McpServerConfig& entry = state->servers[1];
    EXPECT_EQ(entry.name, "io.example/files");
    EXPECT_EQ(entry.title, "Files");
    EXPECT_EQ(entry.version, "2.0.0");
    EXPECT_EQ(entry.description, "io.example/files server");
    EXPECT_EQ(entry.url, "https://files.example/v2");
    EXPECT_TRUE(entry.enabled);
    EXPECT_EQ(entry.source, McpServerSource::official_registry);
    // Only the trimmed name is sent as the search text, with `/` as `%2F`. The version is not
    // sent, so the client picks it from the answer.
    EXPECT_EQ(server.requests().back().query, "limit=50&search=io.example%2Ffiles");

    // Going from 2.0.0 back to 1.0.0 is allowed: the version asked for replaces the stored one
    // without any comparison.
    auto older = add_mcp_registry_server("io.example/files", "1.0.0", kOneSecond);
    ASSERT_TRUE(older) << older.message();
    EXPECT_EQ(read_mcp_server_state(home.file())->servers[1].version, "1.0.0");

    // Taken after the last successful add. Each refusal below must leave the file the same byte
    // for byte, so the checks have to come before the write.
    const std::string before = home.contents();
    struct Case {
        const char* name;
        const char* version;
        std::string message;
    };
    // A name of blanks counts as missing, because it is trimmed before the check. The last two
    // exist in the registry but have no usable remote: one is of type `sse`, the other has a user
    // name and password in its address.
    const Case cases[] = {
        {" ", "1", "MCP server name and version are required"},
        {"io.example/files", "", "MCP server name and version are required"},
        {"io.example/files", "3.0.0", "MCP server `io.example/files` version 3.0.0 was not found"},
        {"io.example/sse", "1", "This MCP server does not provide a supported remote endpoint"},
        {"io.example/bad", "1", "This MCP server does not provide a supported remote endpoint"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto refused = add_mcp_registry_server(c.name, c.version, kOneSecond);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.message(), c.message);
        EXPECT_EQ(home.contents(), before);
    }

    auto appended = add_mcp_registry_server("io.example/files", "1.0.0", kOneSecond);
    ASSERT_TRUE(appended);
    // The new home has no stored list, so no entry can be replaced and the added one becomes the
    // only one.
    McpHome fresh;
    fresh.env().set("BRACKWEN_MCP_REGISTRY_URL", server.url("/v0/servers"));
    auto first = add_mcp_registry_server("io.example/files", "2.0.0", kOneSecond);
    ASSERT_TRUE(first) << first.message();
    EXPECT_EQ(read_mcp_server_state(fresh.file())->servers.size(), 1u);
}

}  // namespace
}  // namespace brackwen::core::mcp
