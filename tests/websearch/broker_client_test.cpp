// The search broker client against the scripted HTTP server: the health
// check, the search request on the wire, the reading of every kind of answer,
// the size cap, the time-outs, cancellation and the refusals made before
// anything connects.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "broker_fixture.h"
#include "core/web_search_broker.h"

namespace brackwen::websearch_testing {
namespace {

using namespace std::chrono_literals;
using core::check_web_search_broker_health;
using core::run_web_search_broker_search;

// ---- health check --------------------------------------------------------------

TEST_F(BrokerTest, HealthCheckAnswersFromTheStatusAlone) {
    // The 2xx statuses pass, 299 included, and the message repeats the number. The body plays no
    // part: with 200 it is plain text that is not JSON, and the check still passes.
    const struct {
        int status;
        bool ok;
        const char* message;
    } cases[] = {
        {204, true, "Search Broker health check passed with HTTP 204"},
        {200, true, "Search Broker health check passed with HTTP 200"},
        {299, true, "Search Broker health check passed with HTTP 299"},
        {404, false, "Search Broker health check returned HTTP 404"},
        {503, false, "Search Broker health check returned HTTP 503"},
        {307, false, "Search Broker health check returned HTTP 307"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        server.clear_requests();
        scripted::RawAction answer = scripted::text_answer(c.status, c.status == 204 ? "" : "not json at all");
        // The redirect points at the second server, where a client that followed it would leave a
        // request to be counted after the loop.
        if (c.status == 307) answer.headers.push_back({"Location", other.url("/elsewhere")});
        server.on("GET", "/broker/healthz", answer, 1);
        const auto result = check_web_search_broker_health(broker_config());
        EXPECT_EQ(result.ok, c.ok);
        EXPECT_EQ(result.message, c.message);
        ASSERT_EQ(server.request_count(), 1U);
    }
    // The redirect was answered, never followed.
    EXPECT_EQ(other.request_count(), 0U);
}

// The health request leaves out the account name, the device id and the trust token, which the
// search request sends. A health check thus hands over no credential but the token.
TEST_F(BrokerTest, HealthRequestCarriesAcceptAndTheTrimmedTokenOnly) {
    server.on("GET", "/broker/healthz", scripted::text_answer(204, ""));
    ASSERT_TRUE(check_web_search_broker_health(broker_config()).ok);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + std::string(kToken));
    EXPECT_FALSE(requests[0].header("X-Brackwen-Username"));
    EXPECT_FALSE(requests[0].header("X-Brackwen-Device-Id"));
    EXPECT_FALSE(requests[0].header("X-Brackwen-Device-Trust-Token"));
    EXPECT_TRUE(requests[0].body.empty());

    // A token of spaces is not sent at all.
    server.clear_requests();
    auto blank = broker_config();
    // Spaces trim to nothing, and then the whole header is left out rather than sent as Bearer
    // with an empty value.
    blank->token = "   ";
    ASSERT_TRUE(check_web_search_broker_health(blank).ok);
    requests = server.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_FALSE(requests[0].header("Authorization"));
}

// The health address is made from the base path: trailing slashes go, a last segment `search`
// goes, then /healthz is added. So /api/search// becomes /api/search, then /api, then
// /api/healthz, while /api has no such segment and is kept whole.
TEST_F(BrokerTest, HealthPathFollowsTheSearchPath) {
    const struct {
        const char* base_path;
        const char* health_path;
    } cases[] = {
        {"", "/healthz"},
        {"/search", "/healthz"},
        {"/search/", "/healthz"},
        {"/api", "/api/healthz"},
        {"/api/search", "/api/healthz"},
        {"/api/search//", "/api/healthz"},
    };
    // The pattern takes every path, so a wrong health path is answered as well and shows up in the
    // path comparison instead of as a failed check.
    server.on("GET", ".*", scripted::text_answer(204, ""));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base_path);
        server.clear_requests();
        auto config = broker_config();
        config->base_url = server.origin() + c.base_path;
        ASSERT_TRUE(check_web_search_broker_health(config).ok);
        ASSERT_EQ(server.request_count(), 1U);
        EXPECT_EQ(server.requests()[0].path, c.health_path);
    }
    EXPECT_EQ(core::web_search_broker_health_url("https://h/search"), "https://h/healthz");
    EXPECT_EQ(core::web_search_broker_health_url("/search"), "/healthz");
}

// The cases fix the order of the checks. A switched-off broker is reported as not configured
// before its malformed address is complained about, but the fallback mode is checked even when the
// broker is off, so a bad mode wins over both.
TEST_F(BrokerTest, HealthCheckFailuresAreAnswersWithOkFalse) {
    using protocol::AiWebSearchBrokerConfig;
    auto off_but_malformed = broker_config();
    off_but_malformed->enabled = false;
    off_but_malformed->base_url = "ftp://nowhere?x";
    auto off_with_bad_mode = off_but_malformed;
    off_with_bad_mode->fallback_mode = "Never";
    // Many number parsers would read +80 as 80; the client must refuse it rather than connect to
    // port 80.
    auto plus_port = broker_config();
    plus_port->base_url = "http://127.0.0.1:+80/broker";
    // The .invalid domain is reserved and does not resolve, so an attempt to connect would end in
    // a different message from the credentials one expected here.
    auto in_clear = broker_config();
    in_clear->base_url = "http://broker.example.invalid/broker";
    auto closed = broker_config();
    closed->base_url = closed_port_origin() + "/broker";

    const struct {
        const char* name;
        std::optional<AiWebSearchBrokerConfig> config;
        const char* message;
        // Set where the message ends in the transport's own words, which the test does not fix. It
        // then pins the start and asks that something follows it.
        bool prefix_only;
    } cases[] = {
        {"absent", std::nullopt, "Search Broker is not configured", false},
        {"off with a malformed address", off_but_malformed, "Search Broker is not configured", false},
        {"off with a bad mode", off_with_bad_mode, "webSearchBroker.fallbackMode is invalid", false},
        {"plus-signed port", plus_port, "Unable to create Search Broker client: invalid port number", false},
        {"token in clear to another host", in_clear,
         "Unable to connect to Search Broker: credentials are only sent over https or to a loopback address",
         false},
        {"closed port", closed, "Unable to connect to Search Broker: ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = check_web_search_broker_health(c.config);
        EXPECT_FALSE(result.ok);
        if (c.prefix_only) {
            EXPECT_TRUE(result.message.starts_with(c.message)) << result.message;
            EXPECT_GT(result.message.size(), std::string_view(c.message).size());
        } else {
            EXPECT_EQ(result.message, c.message);
        }
    }
    EXPECT_EQ(server.request_count(), 0U);
}

TEST_F(BrokerTest, HealthCheckGivesUpWhenNoHeadArrives) {
    scripted::RawAction silent;
    silent.stall_before_head = true;
    server.on("GET", "/broker/healthz", silent);
    core::WebSearchBrokerOptions options;
    options.health_timeout = 300ms;
    const auto result = check_web_search_broker_health(broker_config(), options);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.message.starts_with("Unable to connect to Search Broker: ")) << result.message;
}

// ---- the search request --------------------------------------------------------

TEST_F(BrokerTest, SearchSendsTheCompactBodyAndTheHeadersInOrder) {
    server.on("POST", "/broker/search", scripted::json_answer(200, five_results()));
    auto found = search("  zlib release  ");
    ASSERT_TRUE(found) << found.message();
    EXPECT_EQ(found->results.size(), 5U);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].method, "POST");
    // The body is compared as text, so its key order and the lack of white space matter as well as
    // its values; the keys are in alphabetical order.
    EXPECT_EQ(requests[0].body,
              R"({"includeContent":false,"locale":"en-US","maxResults":5,"query":"zlib release"})");
    // Pairs in a vector, not a map, so a header sent in another place fails the test too.
    EXPECT_EQ(broker_headers(requests[0]),
              (std::vector<std::pair<std::string, std::string>>{
                  {"Accept", "application/json"},
                  {"Content-Type", "application/json"},
                  {"Authorization", "Bearer " + std::string(kToken)},
                  {"X-Brackwen-Username", "ada"},
                  {"X-Brackwen-Device-Id", "device-7"},
                  {"X-Brackwen-Device-Trust-Token", kTrustToken},
              }));
}

TEST_F(BrokerTest, AbsentCredentialsAreNotSent) {
    server.on("POST", "/broker/search", scripted::json_answer(200, {{"ok", true}}));
    auto config = broker_config();
    // Three ways of having no value: blank, unset and empty. Each drops its header entirely, and
    // the ones that remain keep their order.
    config->token = " ";
    config->account_username.reset();
    config->account_device_trust_token = "";
    auto found = run_web_search_broker_search(normalized(config), "q", "zh-CN", CancellationToken(), {});
    ASSERT_TRUE(found) << found.message();
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(broker_headers(requests[0]),
              (std::vector<std::pair<std::string, std::string>>{
                  {"Accept", "application/json"},
                  {"Content-Type", "application/json"},
                  {"X-Brackwen-Device-Id", "device-7"},
              }));
    EXPECT_EQ(requests[0].body, R"({"includeContent":false,"locale":"zh-CN","maxResults":5,"query":"q"})");
}

// The limit of 500 holds for characters, not bytes, and for the trimmed query. The first query is
// 504 bytes long but 500 after trimming; 500 CJK characters take 1500 bytes in UTF-8 and still
// pass; one character more is refused.
TEST_F(BrokerTest, QueryLengthCountsCharactersAfterTrimming) {
    server.on("POST", "/broker/search", scripted::json_answer(200, {{"ok", true}}));
    std::string cjk_500;
    for (int i = 0; i < 500; ++i) cjk_500 += "搜";
    const struct {
        const char* name;
        std::string query;
        const char* error;
    } cases[] = {
        {"500 ASCII with spaces around", "  " + std::string(500, 'q') + "\t ", nullptr},
        {"500 CJK", cjk_500, nullptr},
        {"501 CJK", cjk_500 + "索",
         "web_search query is too long (501 chars). Use a concise query of 500 chars or fewer."},
        {"501 ASCII", std::string(501, 'q'),
         "web_search query is too long (501 chars). Use a concise query of 500 chars or fewer."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clear_requests();
        auto found = search(c.query);
        if (c.error) {
            ASSERT_FALSE(found);
            EXPECT_EQ(found.message(), c.error);
            EXPECT_EQ(server.request_count(), 0U);
        } else {
            ASSERT_TRUE(found) << found.message();
            EXPECT_EQ(server.request_count(), 1U);
        }
    }
}

// ---- reading the answer --------------------------------------------------------

TEST_F(BrokerTest, AnswersAreReadBeforeTheStatus) {
    // The body is parsed first, so an HTML page with 502 or an empty 307 is told as bad JSON. For
    // a body that parses, success needs both a good status and `ok`: {"ok":true} with 401 is
    // refused, and so is `ok` false with 200.
    const std::string invalid = "Search Broker response is not valid JSON: ";
    // The positional form is a JSON array in place of the object. It takes exactly five items:
    // three or four are too few and six too many, so the last one has to be written even when it
    // is null. In the object form an absent `source` or `results` is fine, yet `results` given as
    // null is refused.
    const struct {
        const char* name;
        int status;
        std::string body;
        // For the known codes the message is the client's own; an unlisted code passes on the
        // broker's text. Codes match exactly, so `Unauthorized ` with its capital and trailing
        // space counts as unlisted and gives `Go away`.
        const char* error;  // nullptr: success
        bool prefix_only = false;
    } cases[] = {
        {"only ok", 200, R"({"ok":true})", nullptr},
        {"unknown keys skipped", 200, R"({"ok":true,"took":{"ms":[1,2]},"results":[{"title":"t","url":"u","snippet":"s","rank":1}]})", nullptr},
        {"null source", 200, R"({"ok":true,"results":[{"title":"t","url":"u","snippet":"s","source":null}]})", nullptr},
        {"positional form", 200, R"([true,"q",null,[["t","u","s",null,null]],null])", nullptr},
        {"results null", 200, R"({"ok":true,"results":null})", "", true},
        {"ok missing", 200, R"({"results":[]})", "", true},
        {"snippet missing", 200, R"({"ok":true,"results":[{"title":"t","url":"u"}]})", "", true},
        {"snippet null", 200, R"({"ok":true,"results":[{"title":"t","url":"u","snippet":null}]})", "", true},
        {"repeated key", 200, R"({"ok":true,"ok":true})", "", true},
        {"trailing text", 200, R"({"ok":true} x)", "", true},
        {"positional form too short", 200, R"([true,"q","p"])", "", true},
        {"positional form without error", 200, R"([true,"q","p",[]])", "", true},
        {"positional result too short", 200, R"([true,null,null,[["t","u","s"]],null])", "", true},
        {"positional form too long", 200, R"([true,null,null,[],null,1])", "", true},
        {"wrong type", 200, R"({"ok":"yes"})", "", true},
        {"ok false unauthorized", 200, R"({"ok":false,"error":{"code":"unauthorized","message":"m"}})",
         "Search Broker authentication failed"},
        {"401 ok true without error", 401, R"({"ok":true})", "Search Broker did not return a usable response"},
        {"ok false error null", 200, R"({"ok":false,"error":null})", "Search Broker did not return a usable response"},
        {"timeout code", 504, R"({"ok":false,"error":{"code":"search_provider_timeout","message":"m"}})",
         "Search Broker search timed out"},
        {"unconfigured code", 500, R"({"ok":false,"error":{"code":"search_provider_unconfigured","message":"m"}})",
         "Search Broker search provider is not configured"},
        {"unlisted code", 503, R"({"ok":false,"error":{"code":"quota","message":"Daily quota of 100 searches used up"}})",
         "Daily quota of 100 searches used up"},
        {"codes are exact", 403, R"({"ok":false,"error":{"code":"Unauthorized ","message":"Go away"}})", "Go away"},
        {"HTML error page", 502, "<html><body>Bad Gateway</body></html>", "", true},
        {"redirect with an empty body", 307, "", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scripted::RawAction answer = scripted::text_answer(c.status, c.body, "application/json");
        if (c.status == 307) answer.headers.push_back({"Location", other.url("/broker/search")});
        server.on("POST", "/broker/search", answer, 1);
        auto found = search("zlib");
        // A null pointer means success; an empty string does not, it stands in the rows that set
        // prefix_only.
        if (!c.error) {
            EXPECT_TRUE(found) << found.message();
            continue;
        }
        ASSERT_FALSE(found);
        if (c.prefix_only) {
            EXPECT_TRUE(found.message().starts_with(invalid)) << found.message();
            // The bodies in these rows have no line breaks, so the line is 1. The column is left
            // open here; the next test pins it for three texts.
            EXPECT_NE(found.message().find(" at line 1 column "), std::string::npos) << found.message();
        } else {
            EXPECT_EQ(found.message(), c.error);
        }
        // No message of the search names the status.
        EXPECT_EQ(found.message().find(std::to_string(c.status)), std::string::npos) << found.message();
    }
    EXPECT_EQ(other.request_count(), 0U);
}

TEST_F(BrokerTest, ReaderMessagesNameTheFaultAndItsPosition) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {R"({"ok":true,"results":null})", "invalid type: null, expected a sequence at line 1 column 25"},
        {"{\n\"results\":[]\n}", "missing field `ok` at line 3 column 1"},
        {R"({"ok":true,"ok":true})", "duplicate field `ok` at line 1 column 15"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto read = core::read_web_search_broker_response(c.text);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.message(), c.message);
    }
}

TEST_F(BrokerTest, AnswersAreReadInFull) {
    const auto found_with = [&](const std::string& body) {
        server.on("POST", "/broker/search", scripted::text_answer(200, body, "application/json"), 1);
        return search("zlib");
    };
    // A leading byte order mark is dropped; a broken sequence becomes U+FFFD.
    auto found = found_with("\xEF\xBB\xBF" R"({"ok":true,"provider":"p","results":[{"title":"a)"
                            "\xFF"
                            R"(b","url":"u","snippet":"s","publishedAt":"2026-01-02"}]})");
    ASSERT_TRUE(found) << found.message();
    ASSERT_EQ(found->results.size(), 1U);
    // The literal is split before b because a \x escape takes all hex digits that follow, and b is
    // one.
    EXPECT_EQ(found->results[0].title, "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(found->results[0].published_at, "2026-01-02");
    EXPECT_FALSE(found->results[0].source);
    EXPECT_EQ(found->provider, "p");

    // Seven results all come back; the cut is the callers' business.
    nlohmann::json seven = {{"ok", true}, {"results", nlohmann::json::array()}};
    for (int i = 0; i < 7; ++i)
        seven["results"].push_back({{"title", "t"}, {"url", "u"}, {"snippet", "s"}});
    found = found_with(seven.dump());
    ASSERT_TRUE(found) << found.message();
    // Seven is more than the maxResults of 5 that the request asks for, and a broker that ignores
    // it is still read in full.
    EXPECT_EQ(found->results.size(), 7U);
}

TEST_F(BrokerTest, BodySizeCapHoldsExactly) {
    const std::uint64_t cap = 2 * 1024 * 1024;
    // The padding sits under a key the reader does not know and skips. Head and tail take 18 and 2
    // bytes, so 2097132 letters bring the body to exactly 2097152.
    const std::string head = R"({"ok":true,"pad":")";
    const std::string tail = R"("})";
    const std::string at_cap = head + std::string(cap - head.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(at_cap.size(), cap);
    // One byte over and still valid JSON, so nothing but the size can be the reason for a refusal.
    const std::string over_cap = head + std::string(cap + 1 - head.size() - tail.size(), 'x') + tail;
    const std::string too_large =
        "Unable to read Search Broker response: response body exceeds 2 MiB (2097152 bytes)";
    // With a content length the client can know the size beforehand; a chunked body has none, so
    // the cap has to hold by counting the bytes that arrive. Both must end in the same message.
    for (const auto framing : {scripted::Framing::ContentLength, scripted::Framing::Chunked}) {
        SCOPED_TRACE(framing == scripted::Framing::Chunked ? "chunked" : "content-length");
        auto answer = scripted::text_answer(200, at_cap, "application/json");
        answer.framing = framing;
        server.on("POST", "/broker/search", answer, 1);
        auto found = search("zlib");
        EXPECT_TRUE(found) << found.message().substr(0, 200);

        answer = scripted::text_answer(200, over_cap, "application/json");
        answer.framing = framing;
        server.on("POST", "/broker/search", answer, 1);
        found = search("zlib");
        ASSERT_FALSE(found);
        EXPECT_EQ(found.message(), too_large);
    }
}

// ---- time-outs, transport and cancellation -------------------------------------

TEST_F(BrokerTest, TransportFailuresAreToldByStage) {
    // The head marks the border between the stages: a failure before it is told as unable to
    // connect, even when the server had taken the connection, and a failure after it as unable to
    // read.
    core::WebSearchBrokerOptions short_limits;
    short_limits.search_timeout = 300ms;
    scripted::RawAction no_head;
    no_head.stall_before_head = true;
    scripted::RawAction stalled_body = scripted::text_answer(200, R"({"ok":)", "application/json");
    // The body sent is 6 bytes, so the client waits for 94 more. Stalling leaves the end to the
    // 300 ms limit, while the close in the next answer cuts the body off itself.
    stalled_body.declared_length = 100;
    stalled_body.ending = scripted::Ending::Stall;
    scripted::RawAction cut_body = scripted::text_answer(200, R"({"ok":)", "application/json");
    cut_body.declared_length = 100;
    cut_body.ending = scripted::Ending::Close;
    scripted::RawAction closed_early;
    closed_early.close_before_head = true;
    const struct {
        const char* name;
        scripted::RawAction answer;
        const char* prefix;
    } cases[] = {
        {"no head", no_head, "Unable to connect to Search Broker: "},
        {"stalled body", stalled_body, "Unable to read Search Broker response: "},
        {"body cut short", cut_body, "Unable to read Search Broker response: "},
        {"closed before the head", closed_early, "Unable to connect to Search Broker: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.on("POST", "/broker/search", c.answer, 1);
        auto found = run_web_search_broker_search(normalized(broker_config()), "zlib", "en-US",
                                                  CancellationToken(), short_limits);
        ASSERT_FALSE(found);
        EXPECT_TRUE(found.message().starts_with(c.prefix)) << found.message();
        EXPECT_GT(found.message().size(), std::string_view(c.prefix).size());
    }

    auto closed = broker_config();
    closed->base_url = closed_port_origin() + "/broker";
    auto found = run_web_search_broker_search(normalized(closed), "zlib", "en-US", CancellationToken(), {});
    ASSERT_FALSE(found);
    EXPECT_TRUE(found.message().starts_with("Unable to connect to Search Broker: ")) << found.message();
}

TEST_F(BrokerTest, StopWakesAStalledBody) {
    scripted::RawAction stalled = scripted::text_answer(200, R"({"ok":)", "application/json");
    stalled.declared_length = 100;
    stalled.ending = scripted::Ending::Stall;
    server.on("POST", "/broker/search", stalled);
    CancellationToken cancel;
    std::thread canceller([&] {
        // Waiting for the request makes sure the search is under way; the extra 100 ms gives the
        // client time to take in the head and block on the body. Cancelling earlier would test a
        // different moment.
        server.wait_for_requests(1, std::chrono::seconds(30));
        std::this_thread::sleep_for(100ms);
        cancel.cancel();
    });
    auto found = run_web_search_broker_search(normalized(broker_config()), "zlib", "en-US", cancel, {});
    // Joined before the assertion: a fatal assertion leaves the function, and destroying a thread
    // that is still joinable ends the whole program.
    canceller.join();
    ASSERT_FALSE(found);
    EXPECT_EQ(found.message(), "AI generation cancelled");
    // The kind is checked beside the text, so that code can tell a cancel from a failure without
    // reading the message.
    EXPECT_TRUE(found.error().is(ErrorKind::cancelled));
}

TEST_F(BrokerTest, RefusalsBeforeConnecting) {
    auto in_clear = broker_config();
    in_clear->base_url = "http://broker.example.invalid/broker";
    // With the token, device id and trust token removed, the account name is left. It counts as a
    // credential by itself and is refused over plain http as well.
    auto account_only = in_clear;
    account_only->token.reset();
    account_only->account_device_id.reset();
    account_only->account_device_trust_token.reset();
    auto plus_port = broker_config();
    plus_port->base_url = "http://127.0.0.1:+80/broker";
    auto off = broker_config();
    off->enabled = false;
    const struct {
        const char* name;
        protocol::AiWebSearchBrokerConfig config;
        const char* message;
    } cases[] = {
        {"token in clear", *in_clear,
         "Unable to connect to Search Broker: credentials are only sent over https or to a loopback address"},
        {"account value in clear", *account_only,
         "Unable to connect to Search Broker: credentials are only sent over https or to a loopback address"},
        {"plus-signed port", *plus_port, "Unable to create Search Broker client: invalid port number"},
        {"broker off", *off, "Search Broker is not configured"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto found = run_web_search_broker_search(normalized(c.config), "zlib", "en-US", CancellationToken(), {});
        ASSERT_FALSE(found);
        EXPECT_EQ(found.message(), c.message);
    }
    // This also covers the broker-off row, whose address is still the one of this server: the
    // switch alone keeps it from being asked.
    EXPECT_EQ(server.request_count(), 0U);
}

}  // namespace
}  // namespace brackwen::websearch_testing
