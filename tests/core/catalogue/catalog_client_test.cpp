// The catalogue client against the scripted HTTP server: the address and its
// HTTPS rule, the document's validation, the fetch's origin, redirect,
// status, size and time rules, the built-in catalogue, and the search.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "catalog_home.h"
#include "support/deadline_bound.h"

namespace brackwen::core::plugin_catalog {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::CatalogHome;
using testing::PluginHome;
using testing::plugin_manifest;
using testing::scripted::Framing;
using testing::scripted::RawAction;
using testing::scripted::redirect_answer;
using testing::raw::Ending;
using testing::raw::Piece;
namespace catalog = testing::catalog;

// Runs the plugin catalogue client from address to search result. Most tests point
// BRACKWEN_PLUGIN_CATALOG_URL at a path of the scripted server in CatalogHome, give that path an
// answer and call fetch_plugin_catalog or search_plugin_catalog; address resolution and validation
// are also called directly with a fixed base. A fetched catalogue carries its records and the base
// address against which package and icon addresses are resolved. The search tests add installed
// plugins to the same home and read the items back as JSON. These limits of one second keep a
// server that does not answer from holding up a test.
const PluginCatalogTimeouts kOneSecond{1000ms, 1000ms, 1000ms};
// Has the form of a SHA-256 digest, 64 hexadecimal digits. No package is downloaded here, so it
// need not match anything.
const std::string kDigest(64, 'a');

// A fetch that succeeds where a failure is expected yields a text that none of the expected
// prefixes match, so the assertion fails and prints what happened.
std::string failure_of(const Result<FetchedPluginCatalog>& fetched) {
    return fetched ? std::string("<fetched>") : fetched.message();
}

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

// A document whose text is exactly `size` bytes: one record, then blanks.
std::string document_of_size(std::size_t size) {
    // Blanks after the value are JSON whitespace, so the text stays a valid document at whatever
    // size it is padded to. `size` must not be below the length of the unpadded text, because the
    // unsigned subtraction would wrap.
    std::string text = catalog::document(json::array({catalog::record("a", "1.0.0", kDigest)})).dump();
    text.append(size - text.size(), ' ');
    return text;
}

// A variable that is set but blank still counts as set: it fails as an invalid address instead of
// falling back to the default.
TEST(CatalogAddress, VariableOrDefaultAndTheHttpsRule) {
    CatalogHome home;
    struct Case {
        const char* value;
        const char* failure;  // prefix of the fetch's message
    };
    const Case cases[] = {
        {"", "Plugin catalog URL is invalid: "},
        {"   ", "Plugin catalog URL is invalid: "},
        {"not a url", "Plugin catalog URL is invalid: "},
        {"http://example.com/plugins/catalog.json", "Plugin catalog must use HTTPS"},
        {"ftp://127.0.0.1/plugins/catalog.json", "Plugin catalog must use HTTPS"},
        {"http://127.0.0.2:1/plugins/catalog.json", "Plugin catalog must use HTTPS"},
        // Loopback names pass the rule; nothing listens on port 1.
        {"http://127.0.0.1:1/plugins/catalog.json", "Unable to download plugin catalog: "},
        {" http://localhost:1/plugins/catalog.json ", "Unable to download plugin catalog: "},
        {"http://[::1]:1/plugins/catalog.json", "Unable to download plugin catalog: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        home.env().set("BRACKWEN_PLUGIN_CATALOG_URL", c.value);
        const PluginCatalogAddress address = plugin_catalog_address();
        // The address keeps the surrounding blanks of the variable. The padded localhost row shows
        // that they are dropped only when the address is parsed for the fetch.
        EXPECT_EQ(address.text, c.value);
        EXPECT_TRUE(address.from_environment);
        const std::string message = failure_of(fetch_plugin_catalog(kOneSecond));
        EXPECT_TRUE(starts_with(message, c.failure)) << message;
    }
    // Not valid UTF-8, or unset: the built-in default, an https address.
    home.env().set("BRACKWEN_PLUGIN_CATALOG_URL", "https://x/\xff");
    EXPECT_FALSE(plugin_catalog_address().from_environment);
    home.env().unset("BRACKWEN_PLUGIN_CATALOG_URL");
    const PluginCatalogAddress fallback = plugin_catalog_address();
    EXPECT_FALSE(fallback.from_environment);
    EXPECT_EQ(fallback.text, default_plugin_catalog_url());
    auto parsed = url::parse_url(fallback.text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->scheme, "https");
    EXPECT_EQ(parsed->pathname(), "/plugins/catalog.json");
}

// Resolution follows the usual rules for relative references, after blanks around the text are
// dropped. From /plugins/catalog.json, `icons/a.svg` stays under /plugins/ and `../x` climbs to
// /x. Another https origin is accepted at this stage; the demand for the catalogue's own origin is
// made by the validation in the next test.
TEST(CatalogAddress, ResourcesResolveAgainstTheBase) {
    auto base = url::parse_url("https://cat.example/plugins/catalog.json");
    ASSERT_TRUE(base);
    struct Case {
        const char* resource;
        const char* result;  // the href, or the message
        bool ok;
    };
    const Case cases[] = {
        {"icons/a.svg", "https://cat.example/plugins/icons/a.svg", true},
        {"  /p/a.bwex ", "https://cat.example/p/a.bwex", true},
        {"../x", "https://cat.example/x", true},
        {"https://other.example/a", "https://other.example/a", true},
        {"http://127.0.0.1:9/a", "http://127.0.0.1:9/a", true},
        {"http://cat.example/a", "Plugin catalog resource must use HTTPS", false},
        {"https://[bad/a", "Plugin catalog resource URL is invalid: invalid IPv6 address", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.resource);
        auto resolved = resolve_catalog_resource_url(*base, c.resource);
        EXPECT_EQ(bool(resolved), c.ok);
        // One column serves both outcomes: the full address on success, the full message on
        // failure.
        EXPECT_EQ(resolved ? resolved->href() : resolved.message(), c.result);
    }
}

TEST(CatalogDocument, ValidationRulesInOrder) {
    auto base = url::parse_url("https://cat.example/plugins/catalog.json");
    ASSERT_TRUE(base);
    // The starting point of most rows: valid as it stands, so a failure comes from the fields a
    // row changes.
    const json good = catalog::record("a", "1.0.0", kDigest, {{"iconUrl", "icons/a.svg"}});
    // Works on a copy, so `good` stays the same for the rows that use it directly.
    const auto with = [&](const json& patch) {
        json r = good;
        r.merge_patch(patch);
        return catalog::document(json::array({r})).dump();
    };
    struct Case {
        std::string name;
        std::string text;
        std::string message;  // a prefix; empty: valid
    };
    // The document's set of keys is closed in both directions: a missing schemaVersion is refused,
    // and so is an unknown key, in the document or in a record.
    json no_schema = catalog::document(json::array());
    no_schema.erase("schemaVersion");
    json extra_key = catalog::document(json::array());
    extra_key["extra"] = 1;
    json extra_record_key = good;
    extra_record_key["homepage"] = "x";
    // Where a row breaks two rules, the message shows which is checked first. A blank version is
    // reported before a blank publisher, and a package over http is reported for its scheme, not
    // for its origin. The port is part of the origin, so the catalogue's host on port 8443 counts
    // as elsewhere. Digests may use upper case but not padding. Ids are compared exactly: `a` and
    // `A` may stand together, a second `a` may not.
    const std::vector<Case> cases = {
        {"valid", with(json::object()), ""},
        {"upper-case digest", with({{"sha256", std::string(64, 'F')}}), ""},
        {"not JSON", "{", "Plugin catalog is invalid: "},
        {"no schemaVersion", no_schema.dump(), "Plugin catalog is invalid: missing field `schemaVersion`"},
        {"unknown key", extra_key.dump(),
         "Plugin catalog is invalid: unknown field `extra`, expected one of `schemaVersion`, `generatedAt`, `plugins`"},
        {"unknown record key", catalog::document(json::array({extra_record_key})).dump(),
         "Plugin catalog is invalid: unknown field `homepage`, expected one of `id`, `name`"},
        {"schema 2", json({{"schemaVersion", 2}, {"generatedAt", "x"}, {"plugins", json::array()}}).dump(),
         "Plugin catalog schemaVersion must be 1, found 2"},
        {"blank generatedAt", json({{"schemaVersion", 1}, {"generatedAt", " \t"}, {"plugins", json::array()}}).dump(),
         "Plugin catalog generatedAt is required"},
        {"blank id", with({{"id", " "}}), "Plugin catalog id is required"},
        {"blank name", with({{"name", ""}}), "Plugin catalog name is required"},
        {"blank version before publisher", with({{"version", ""}, {"publisher", ""}}),
         "Plugin catalog version is required"},
        {"blank publisher", with({{"publisher", "\n"}}), "Plugin catalog publisher is required"},
        {"blank downloadUrl", with({{"downloadUrl", " "}}), "Plugin catalog downloadUrl is required"},
        {"blank sha256", with({{"sha256", ""}}), "Plugin catalog sha256 is required"},
        {"blank engines", with({{"enginesBrackwen", " "}}), "Plugin catalog enginesBrackwen is required"},
        {"bad version", with({{"version", "1.0"}}), "Plugin `a` has invalid version: "},
        {"padded version", with({{"version", " 1.0.0"}}), "Plugin `a` has invalid version: "},
        {"63 digits", with({{"sha256", std::string(63, 'a')}}), "Plugin `a` has invalid sha256"},
        {"a g", with({{"sha256", std::string(63, 'a') + "g"}}), "Plugin `a` has invalid sha256"},
        {"padded digest", with({{"sha256", std::string(63, 'a') + " "}}), "Plugin `a` has invalid sha256"},
        {"package elsewhere", with({{"downloadUrl", "https://other.example/a.bwex"}}),
         "Plugin package must use the official catalog origin"},
        {"package on another port", with({{"downloadUrl", "https://cat.example:8443/a.bwex"}}),
         "Plugin package must use the official catalog origin"},
        {"package over http", with({{"downloadUrl", "http://cat.example/a.bwex"}}),
         "Plugin catalog resource must use HTTPS"},
        {"icon elsewhere", with({{"iconUrl", "https://cdn.example/a.svg"}}),
         "Plugin icon must use the official catalog origin"},
        {"null icon", with({{"iconUrl", nullptr}}), ""},
        {"duplicate id",
         catalog::document(json::array({good, catalog::record("b", "1.0.0", kDigest), good})).dump(),
         "Plugin catalog contains duplicate id `a`"},
        {"ids differing in case", catalog::document(json::array({good, catalog::record("A", "1.0.0", kDigest)})).dump(),
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto validated = validate_plugin_catalog(c.text, *base);
        // The base is passed in and handed back unchanged, because later steps resolve the icon
        // and package addresses against it.
        if (c.message.empty()) {
            ASSERT_TRUE(validated) << validated.message();
            EXPECT_EQ(validated->base.href(), base->href());
        } else {
            ASSERT_FALSE(validated);
            EXPECT_TRUE(starts_with(validated.message(), c.message)) << validated.message();
        }
    }
}

// Each case serves the document path with one answer; the fetch's outcome
// and the number of requests the server saw are checked.
TEST(CatalogFetch, OriginRedirectStatusAndSizeRules) {
    CatalogHome home;
    auto& server = home.server();
    const std::string valid = catalog::document(json::array({catalog::record("a", "1.0.0", kDigest)})).dump();
    // A chain of redirects in three forms: an absolute path, a relative path with dot segments and
    // a full address. From /r2/c, the target r3/../../r3/c climbs out of /r2/ and ends at /r3/c.
    server.on("GET", "/r1/c", redirect_answer(302, "/r2/c"));
    server.on("GET", "/r2/c", redirect_answer(307, "r3/../../r3/c"));
    server.on("GET", "/r3/c", redirect_answer(301, server.url("/plugins/catalog.json")));
    // Puts one more hop in front of the chain. Starting at /r1/c takes three redirects and
    // arrives; starting at /r0/c would take four, and the fourth is refused.
    server.on("GET", "/r0/c", redirect_answer(302, "/r1/c"));
    // The target has the usual document path but another origin, so only the change of origin can
    // be the reason for the refusal.
    server.on("GET", "/away", redirect_answer(302, catalog::other_origin_url(server, catalog::kDocumentPath)));
    server.on("GET", "/no-location", testing::scripted::text_answer(302, ""));
    RawAction huge_404 = testing::scripted::text_answer(404, "gone");
    // The head announces 10 GiB and the connection then closes after a few bytes. The expected
    // message names the status, so the outcome must not depend on reading that body or on its
    // size.
    huge_404.declared_length = 10ull << 30;
    huge_404.ending = Ending::Close;
    server.on("GET", "/huge-404", huge_404);
    server.on("GET", "/error", testing::scripted::text_answer(503, "busy"));
    // The same padded document is served under different framings, because they differ in what the
    // client knows in advance: Content-Length states the size in the head, while a chunked body
    // has to be counted as it arrives.
    const auto exact = [&](std::size_t size, Framing framing) {
        RawAction a = testing::scripted::text_answer(200, document_of_size(size), "application/json");
        a.framing = framing;
        return a;
    };
    // The limit is inclusive: 1048576 bytes are accepted and 1048577 are refused.
    server.on("GET", "/exact/cl", exact(1048576, Framing::ContentLength));
    server.on("GET", "/exact/chunked", exact(1048576, Framing::Chunked));
    server.on("GET", "/over/cl", exact(1048577, Framing::ContentLength));
    server.on("GET", "/over/chunked", exact(1048577, Framing::Chunked));
    server.on("GET", "/over/close", exact(1048577, Framing::Close));
    // The body is small and valid, but the head declares one byte more than the limit. The
    // declared length alone is enough for the refusal.
    RawAction lying = testing::scripted::text_answer(200, valid, "application/json");
    lying.declared_length = 1048577;
    lying.ending = Ending::Close;
    server.on("GET", "/declared-over", lying);
    server.on("GET", "/not-json", testing::scripted::text_answer(200, "<html>", "text/html"));
    catalog::serve_document(server, json::parse(valid));

    struct Case {
        // An empty `failure` means that the fetch must succeed. `requests` counts what reached
        // this server, redirects included.
        const char* path;
        const char* failure;  // empty: fetched, with the document's path as the base
        std::size_t requests;
    };
    // /r1/c needs four requests: three redirects and the document. /r0/c also shows four, since
    // /r0/c, /r1/c, /r2/c and /r3/c are asked and the redirect sent by the last one is not
    // followed. Error statuses and oversized bodies show a single request, so the client does not
    // try again.
    const Case cases[] = {
        {"/plugins/catalog.json", "", 1},
        {"/r1/c", "", 4},  // the base is the address reached after the redirects
        {"/r0/c", "plugin catalog redirect is not allowed", 4},
        {"/away", "plugin catalog redirect is not allowed", 1},
        {"/no-location", "plugin catalog redirect is not allowed", 1},
        {"/huge-404", "Unable to download plugin catalog: HTTP status 404 Not Found", 1},
        {"/error", "Unable to download plugin catalog: HTTP status 503 Service Unavailable", 1},
        {"/exact/cl", "", 1},
        {"/exact/chunked", "", 1},
        {"/over/cl", "Downloaded plugin catalog exceeds the size limit", 1},
        {"/over/chunked", "Downloaded plugin catalog exceeds the size limit", 1},
        {"/over/close", "Downloaded plugin catalog exceeds the size limit", 1},
        {"/declared-over", "Downloaded plugin catalog exceeds the size limit", 1},
        {"/not-json", "Plugin catalog is invalid: ", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The server is shared by all rows, so the count has to start again at zero for each.
        server.clear_requests();
        home.env().set("BRACKWEN_PLUGIN_CATALOG_URL", server.url(c.path));
        auto fetched = fetch_plugin_catalog(kOneSecond);
        // Tests the first character: an empty string marks a row that must succeed.
        if (*c.failure) {
            EXPECT_TRUE(starts_with(failure_of(fetched), c.failure)) << failure_of(fetched);
        } else {
            ASSERT_TRUE(fetched) << fetched.message();
            EXPECT_EQ(fetched->records.size(), 1u);
            // The base is the address that delivered the document.
            const std::string path = std::string(c.path) == "/r1/c" ? catalog::kDocumentPath : c.path;
            EXPECT_EQ(fetched->base.href(), server.url(path));
        }
        EXPECT_EQ(server.request_count(), c.requests);
        // Looks at each request of the row, so the header has to survive redirects as well.
        for (const auto& request : server.requests())
            EXPECT_EQ(request.header("User-Agent"), "Brackwen/0.6.2");
    }
}

// The limits apply to each wait, not to the sum of the waits. The prefix of the message tells the
// phases apart: "Unable to download" while waiting for the head, "Unable to read" once the body
// has begun.
TEST(CatalogFetch, TimeLimitsPerHeadAndPerRead) {
    CatalogHome home;
    auto& server = home.server();
    const std::string valid = catalog::document(json::array()).dump();
    RawAction silent;
    silent.stall_before_head = true;
    server.on("GET", "/silent", silent);
    // One byte every half second for three seconds: each read delivers in time.
    RawAction slow;
    // Six pieces come 500 ms apart and the rest without delay. The whole takes about 3 seconds,
    // three times the limit, yet no single wait reaches 1 second.
    for (std::size_t i = 0; i < valid.size(); ++i)
        slow.pieces.push_back(Piece{valid.substr(i, 1), i < 6 ? 500ms : 0ms});
    slow.declared_length = valid.size();
    server.on("GET", "/slow", slow);
    // Ten bytes arrive at once and the rest is held back for 2 seconds, longer than the 1 second a
    // read may wait. The head has been received by then, so this counts as a failed read.
    RawAction stalled = testing::scripted::text_answer(200, valid.substr(0, 10), "application/json");
    stalled.declared_length = valid.size();
    stalled.pieces.push_back(Piece{valid.substr(10), 2000ms});
    server.on("GET", "/stalled", stalled);

    struct Case {
        const char* path;
        const char* failure;
    };
    const Case cases[] = {
        {"/silent", "Unable to download plugin catalog: "},
        {"/slow", ""},
        {"/stalled", "Unable to read plugin catalog: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        home.env().set("BRACKWEN_PLUGIN_CATALOG_URL", server.url(c.path));
        auto fetched = fetch_plugin_catalog(kOneSecond);
        if (*c.failure) {
            EXPECT_TRUE(starts_with(failure_of(fetched), c.failure)) << failure_of(fetched);
        } else {
            EXPECT_TRUE(fetched) << fetched.message();
        }
    }
}

// A server that keeps every read alive with a piece each 2 s meets the
// overall deadline, and so does one whose head comes later than it: the
// search fails at the deadline (the drip would last 10 s, the head come at
// 10 s, and a read wait 5 s), with the fetch's prefixes and the time-out as
// the cause.
TEST(CatalogFetch, ADrippingServerMeetsTheOverallDeadline) {
    CatalogHome home;
    auto& server = home.server();
    // Five pieces of 20 blanks, one every 2 seconds. Each gap is shorter than the 5 seconds a read
    // may wait, so only the overall limit can end this answer.
    RawAction body_drip = testing::scripted::trickle_answer(5, std::string(20, ' '), 2000ms, Framing::ContentLength);
    body_drip.content_type = "application/json";
    server.on("GET", "/body-drip", body_drip);
    // The same answer with its head held back for 10 seconds, so the deadline falls before any
    // body is read and the other prefix is expected.
    RawAction late_head = body_drip;
    late_head.head_delay = 10000ms;
    server.on("GET", "/late-head", late_head);
    // The last value is the overall deadline. The 20 and 5 second limits lie well above its 3
    // seconds, so neither can fire first and hide what is being tested.
    const PluginCatalogTimeouts timeouts{1000ms, 20000ms, 5000ms, 3000ms};
    const std::string cause = "Operation timed out: the exchange did not finish within 3000 ms";
    struct Case {
        const char* path;
        std::string message;
    };
    const Case cases[] = {
        {"/body-drip", "Unable to read plugin catalog: " + cause},
        {"/late-head", "Unable to download plugin catalog: " + cause},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        home.env().set("BRACKWEN_PLUGIN_CATALOG_URL", server.url(c.path));
        // The clock runs around the whole search, so a correct message that arrives at the wrong
        // time fails too.
        const auto started = std::chrono::steady_clock::now();
        auto searched = search_plugin_catalog("", timeouts);
        ASSERT_FALSE(searched);
        EXPECT_TRUE(testing::ended_at_deadline(std::chrono::steady_clock::now() - started, timeouts.overall));
        // Compared in full, not by prefix, because the cause and its number of milliseconds are
        // part of what is promised.
        EXPECT_EQ(searched.message(), c.message);
    }
}

// Without the variable the default address is used; it never resolves here,
// so the built-in catalogue answers, validated against the default address.
TEST(CatalogFetch, BuiltInCatalogueStandsInForTheDefaultOnly) {
    CatalogHome home;
    home.env().unset("BRACKWEN_PLUGIN_CATALOG_URL");
    auto fetched = fetch_plugin_catalog(kOneSecond);
    ASSERT_TRUE(fetched) << fetched.message();
    // The base is the default address although nothing was downloaded from it, so relative icon
    // and package addresses resolve as they would online.
    EXPECT_EQ(fetched->base.href(), std::string(default_plugin_catalog_url()));
    ASSERT_EQ(fetched->records.size(), 2u);
    EXPECT_EQ(fetched->records[0].id, "brackwen.qt-qmake-cmake");
    EXPECT_EQ(fetched->records[1].id, "brackwen.keil-build");
    // The scripted server is running but must not be asked: with the variable unset, nothing leads
    // to it.
    EXPECT_EQ(home.server().request_count(), 0u);

    // Validating the built-in text by hand against the same base gives the same records, in the
    // same order, as the fallback did.
    auto builtin = validate_plugin_catalog(builtin_plugin_catalog_text(), fetched->base);
    ASSERT_TRUE(builtin) << builtin.message();
    EXPECT_EQ(builtin->records, fetched->records);
}

// ---- search -------------------------------------------------------------------

class CatalogSearch : public ::testing::Test {
  protected:
    // One home for each test, so served documents, installed plugins and environment settings do
    // not carry over to the next.
    CatalogHome home;

    void serve(const json& records) { catalog::serve_document(home.server(), catalog::document(records)); }

    // Returns the items as the JSON text the program would send, parsed again. After a failed
    // search the expectation is recorded and a null value returned, so the failed result is never
    // dereferenced.
    json search(const std::string& query) {
        auto items = search_plugin_catalog(query, kOneSecond);
        EXPECT_TRUE(items) << items.message();
        return items ? json::parse(plugin_catalog_items_json(*items)) : json();
    }

    // Keeps the order of the items, which lets a test compare the filter and the sorting in one
    // step.
    static std::vector<std::string> ids(const json& items) {
        std::vector<std::string> out;
        for (const auto& item : items)
            out.push_back(item["id"].get<std::string>());
        return out;
    }
};

TEST_F(CatalogSearch, QueryMatchesFieldsAndItemsSortFeaturedThenName) {
    // The names are chosen for the order: two featured records share the name Beta, so their ids
    // decide, and "alpha tools" must come before "Beta Max" although a comparison of bytes would
    // put capitals first.
    serve(json::array({
        catalog::record("p.zeta", "1.0.0", kDigest, {{"name", "Zeta"}, {"categories", {"Linters"}}}),
        catalog::record("p.alpha", "1.0.0", kDigest, {{"name", "alpha tools"}, {"publisher", "ACME"}}),
        catalog::record("p.beta", "1.0.0", kDigest, {{"name", "Beta"}, {"featured", true}}),
        catalog::record("p.b2", "1.0.0", kDigest, {{"name", "Beta"}, {"featured", true}}),
        catalog::record("p.gamma", "1.0.0", kDigest, {{"name", "Gamma"}, {"description", "Formats ÄRGER files"}}),
        catalog::record("p.betamax", "1.0.0", kDigest, {{"name", "Beta Max"}}),
    }));
    struct Case {
        const char* query;
        std::vector<std::string> ids;
    };
    // Blanks around the query are dropped, and a blank query returns everything. Letter case is
    // ignored beyond ASCII too: `ärger` finds a description with ÄRGER. The rows reach a record by
    // name, publisher, category, description and id in turn. A query that finds nothing gives an
    // empty list, not an error.
    const Case cases[] = {
        {"", {"p.b2", "p.beta", "p.alpha", "p.betamax", "p.gamma", "p.zeta"}},
        {"  \t", {"p.b2", "p.beta", "p.alpha", "p.betamax", "p.gamma", "p.zeta"}},
        {" BETA ", {"p.b2", "p.beta", "p.betamax"}},
        {"acme", {"p.alpha"}},
        {"LINT", {"p.zeta"}},
        {"ärger", {"p.gamma"}},
        {"p.alpha", {"p.alpha"}},
        {"nothing like it", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        // Compared as ordered lists: a filtered result keeps the same order as the full one, with
        // the featured entries first.
        EXPECT_EQ(ids(search(c.query)), c.ids);
    }
}

TEST_F(CatalogSearch, StatesAgainstTheInstalledPlugins) {
    // Installs a plugin in the user folder by writing its manifest, with the version as the part
    // that matters here.
    const auto user_plugin = [&](const std::string& id, const std::string& version) {
        PluginHome::put_manifest(home.plugins().user() / id, plugin_manifest(id, {{"version", version}}));
    };
    user_plugin("p.older", "1.0.0");
    user_plugin("p.newer", "1.2.0");
    user_plugin("p.same", "1.1.0");
    user_plugin("p.build", "1.1.0+b1");
    user_plugin("p.pre", "1.1.0-rc.1");
    user_plugin("p.excluded", "1.0.0");
    // Placed in the bundled folder instead of the user folder, at a version far below the 9.0.0
    // that the catalogue offers.
    PluginHome::put_manifest(home.plugins().bundled() / "p.bundled", plugin_manifest("p.bundled", {{"version", "0.1.0"}}));
    serve(json::array({
        catalog::record("p.older", "1.1.0", kDigest),
        catalog::record("p.newer", "1.1.0", kDigest),
        catalog::record("p.same", "1.1.0", kDigest),
        catalog::record("p.build", "1.1.0+b2", kDigest),
        catalog::record("p.pre", "1.1.0", kDigest),
        catalog::record("p.bundled", "9.0.0", kDigest),
        catalog::record("p.excluded", "1.1.0", kDigest, {{"enginesBrackwen", ">=99.0.0"}}),
        catalog::record("p.absent", "1.0.0", kDigest),
        catalog::record("p.absent-excluded", "1.0.0", kDigest, {{"enginesBrackwen", "<0.0.1"}}),
    }));
    struct Case {
        const char* id;
        const char* state;
        json installed_version;
        bool compatible;
    };
    // The release candidate 1.1.0-rc.1 ranks below 1.1.0, so an update is offered. Build metadata
    // counts as well: +b1 against +b2 is an update. The bundled plugin stays "installed" at 0.1.0
    // even though 9.0.0 is in the catalogue. An engines range that excludes this program outranks
    // the rest: p.excluded has a newer version waiting and is still "incompatible", and its
    // installed version is still reported.
    const Case cases[] = {
        {"p.older", "updateAvailable", "1.0.0", true},
        {"p.newer", "newerInstalled", "1.2.0", true},
        {"p.same", "installed", "1.1.0", true},
        {"p.build", "updateAvailable", "1.1.0+b1", true},
        {"p.pre", "updateAvailable", "1.1.0-rc.1", true},
        {"p.bundled", "installed", "0.1.0", true},
        {"p.excluded", "incompatible", "1.0.0", false},
        {"p.absent", "notInstalled", nullptr, true},
        {"p.absent-excluded", "incompatible", nullptr, false},
    };
    const json items = search("");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // Found by id, because the order of the items follows the sorting and not this table.
        const auto it = std::find_if(items.begin(), items.end(), [&](const json& i) { return i["id"] == c.id; });
        // Stops here when an id is missing, since the lines below dereference the iterator.
        ASSERT_NE(it, items.end());
        EXPECT_EQ((*it)["state"], c.state);
        EXPECT_EQ((*it)["installedVersion"], c.installed_version);
        // The error is null exactly for the compatible rows; its wording is left open and printed
        // on failure.
        EXPECT_EQ((*it)["compatibilityError"].is_null(), c.compatible) << (*it)["compatibilityError"];
    }
}

TEST_F(CatalogSearch, ItemsWriteEveryKeyAndResolveIcons) {
    serve(json::array({
        catalog::record("p.icon", "1.0.0", kDigest, {{"iconUrl", "icons/p.svg"}, {"categories", {"A", "B"}}}),
        catalog::record("p.plain", "1.0.0", kDigest),
    }));
    const json items = search("");
    ASSERT_EQ(items.size(), 2u);
    // Listed by hand and sorted below, because a parsed object gives its keys in alphabetical
    // order and the order in which they were written is lost.
    const std::vector<std::string> keys = {"id",       "name",  "version",          "publisher",
                                           "description", "iconUrl", "enginesBrackwen", "categories",
                                           "featured", "state", "installedVersion", "compatibilityError"};
    for (const auto& item : items) {
        std::vector<std::string> written;
        for (const auto& [key, value] : item.items())
            written.push_back(key);
        std::vector<std::string> sorted = keys;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(written, sorted);  // nlohmann orders keys; the count and names are what matter
    }
    // Works on the raw text, the only place where the written order of the keys can still be seen.
    auto items_raw = search_plugin_catalog("", kOneSecond);
    ASSERT_TRUE(items_raw);
    const std::string text = plugin_catalog_items_json(*items_raw);
    // Position 2 comes right after `[{`, so id is the very first key of the first item.
    EXPECT_EQ(text.find("\"id\""), 2u);
    EXPECT_LT(text.find("\"installedVersion\""), text.find("\"compatibilityError\""));
    // The relative icon address is resolved against the document's own address,
    // /plugins/catalog.json, and therefore stays under /plugins/.
    EXPECT_EQ(items[0]["iconUrl"], home.server().url("/plugins/icons/p.svg"));
    EXPECT_EQ(items[0]["categories"], json::array({"A", "B"}));
    // A record without an icon still writes the key, with null as its value.
    EXPECT_TRUE(items[1]["iconUrl"].is_null());
}

// Offline, the built-in catalogue is the reply: both entries bundled here.
TEST_F(CatalogSearch, BuiltInCatalogueGoldenReply) {
    home.env().unset("BRACKWEN_PLUGIN_CATALOG_URL");
    // Copies the two real extensions from the source tree into the bundled folder, so that the
    // expected state "installed" and the version come from their own manifests.
    for (const char* id : {"brackwen.qt-qmake-cmake", "brackwen.keil-build"})
        std::filesystem::copy(std::filesystem::path(BRACKWEN_SOURCE_DIR) / "extensions" / id,
                              home.plugins().bundled() / id, std::filesystem::copy_options::recursive);
    // The expected icon addresses are spelled out for one particular default. A build with another
    // default would fail on them alone, so it skips the comparison instead.
    if (default_plugin_catalog_url() != "https://plugins.brackwen.invalid/plugins/catalog.json")
        GTEST_SKIP() << "this build sets another default catalogue address";
    const json items = search("");
    const json expected = json::parse(R"([
      {"id":"brackwen.keil-build","name":"Keil uVision Build","version":"1.1.0","publisher":"brackwen",
       "description":"Detects Keil .uvprojx projects and builds a selected uVision Target with an installed Keil toolchain.",
       "iconUrl":"https://plugins.brackwen.invalid/plugins/icons/keil-build.svg","enginesBrackwen":">=0.6.0 <1.0.0",
       "categories":["Build","Embedded"],"featured":true,"state":"installed","installedVersion":"1.1.0",
       "compatibilityError":null},
      {"id":"brackwen.qt-qmake-cmake","name":"Qt qmake to CMake","version":"1.1.0","publisher":"brackwen",
       "description":"Converts Qt qmake projects to CMake and builds an individual library or application target.",
       "iconUrl":"https://plugins.brackwen.invalid/plugins/icons/qt-cmake.svg","enginesBrackwen":">=0.6.0 <1.0.0",
       "categories":["Build","Qt"],"featured":true,"state":"installed","installedVersion":"1.1.0",
       "compatibilityError":null}
    ])");
    // The order of keys within an object does not matter here, but the order of the items does.
    // Both are featured, so the names decide and Keil comes before Qt, the reverse of their order
    // in the built-in document.
    EXPECT_EQ(items, expected);
}

}  // namespace
}  // namespace brackwen::core::plugin_catalog
