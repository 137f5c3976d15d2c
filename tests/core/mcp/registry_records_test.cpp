// The lenient two-stage reading of the MCP registry's list answer.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/mcp/mcp_registry_records.h"

namespace brackwen::core::mcp {
namespace {

using nlohmann::json;

// The smallest server that reads. The description may be absent and is then empty, but without the
// version the element is dropped.
const json kServer = {{"name", "n"}, {"version", "1"}};

// The first stage looks at the root alone and keeps the elements as they are. That is why `[1,
// "x", {}, null]` reads as four servers here; whether each one is usable is decided in the second
// stage.
TEST(McpRegistryResponse, RootFaultsFailTheWholeAnswer) {
    struct Case {
        const char* text;
        bool reads;
        std::size_t servers;
    };
    // An absent `servers` is an empty list, but null or an object in its place is a fault. A
    // repeated `servers` key fails as well, unlike a repeated key inside an element, and so does
    // text after the closing brace.
    const Case cases[] = {
        {"{}", true, 0},
        {R"({"servers": [], "metadata": {"count": 0, "next": null}})", true, 0},
        {R"({"servers": [1, "x", {}, null]})", true, 4},
        {R"({"servers": null})", false, 0},
        {R"({"servers": {}})", false, 0},
        {R"({"servers": [], "servers": []})", false, 0},
        {R"({"servers": []} x)", false, 0},
        {"not json", false, 0},
        {"", false, 0},
        {"[]", true, 0},  // the positional form of the root
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto response = read_mcp_registry_response(c.text);
        // The message is asked for only when the read failed, as a successful result has no error
        // to show.
        ASSERT_EQ(response.ok(), c.reads) << (response ? "" : response.message());
        if (c.reads) {
            EXPECT_EQ(response->servers.size(), c.servers);
        } else {
            EXPECT_FALSE(response.message().empty());
        }
    }
}

struct EnvelopeCase {
    std::string name;
    json value;
    // False means that the whole element is dropped, even if just one nested field is wrong.
    bool reads;
};

TEST(McpRegistryEnvelope, EachElementReadsOrIsDroppedAsAWhole) {
    // Takes `base` by value, so `kServer` stays unchanged for the other cases and calls can be
    // nested. A key that exists already is replaced, as in the case with a numeric version.
    const auto with = [](json base, const std::string& key, json value) {
        base[key] = std::move(value);
        return base;
    };
    const json official_key = "io.modelcontextprotocol.registry/official";
    // Null and absent are not the same. Null is accepted for the title, the repository, its
    // address and the official entry, but not for `_meta`, the description, the remotes or the
    // status. As an array, a server is name, title, description, version, repository, remotes,
    // packages: four elements are enough, one is too few and eight are too many. Braced lists of
    // pairs become objects in this library, so arrays are spelled with `json::array`.
    const EnvelopeCase cases[] = {
        {"number", 1, false},
        {"string", "x", false},
        {"object without server", {{"_meta", json::object()}}, false},
        {"minimal", {{"server", kServer}}, true},
        {"meta null", {{"server", kServer}, {"_meta", nullptr}}, false},
        {"meta empty", {{"server", kServer}, {"_meta", json::object()}}, true},
        {"official null", {{"server", kServer}, {"_meta", {{official_key, nullptr}}}}, true},
        {"official empty", {{"server", kServer}, {"_meta", {{official_key, json::object()}}}}, true},
        {"official status null",
         {{"server", kServer}, {"_meta", {{official_key, {{"status", nullptr}}}}}},
         false},
        {"official isLatest as text",
         {{"server", kServer}, {"_meta", {{official_key, {{"isLatest", "yes"}}}}}},
         false},
        {"title null", {{"server", with(kServer, "title", nullptr)}}, true},
        {"description null", {{"server", with(kServer, "description", nullptr)}}, false},
        {"no version", {{"server", {{"name", "n"}}}}, false},
        {"version as number", {{"server", with(kServer, "version", 1)}}, false},
        {"repository null", {{"server", with(kServer, "repository", nullptr)}}, true},
        {"repository url null", {{"server", with(kServer, "repository", {{"url", nullptr}})}}, true},
        {"remote without type",
         {{"server", with(kServer, "remotes", json::array({{{"url", "https://x/"}}}))}},
         false},
        {"remote without url",
         {{"server", with(kServer, "remotes", json::array({{{"type", "sse"}}}))}},
         true},
        {"remotes null", {{"server", with(kServer, "remotes", nullptr)}}, false},
        {"package not an object", {{"server", with(kServer, "packages", json::array({1}))}}, false},
        {"unknown keys everywhere",
         {{"server",
           with(with(kServer, "x", {1, 2}), "remotes", json::array({{{"type", "t"}, {"y", nullptr}}}))},
          {"_meta", {{"other", 1}, {official_key, {{"z", {{"deep", true}}}}}}},
          {"extra", nullptr}},
         true},
        {"server as four elements", {{"server", json::array({"n", nullptr, "d", "1"})}}, true},
        {"server as only a name", {{"server", json::array({"n"})}}, false},
        {"server with surplus elements",
         {{"server", json::array({"n", nullptr, "d", "1", nullptr, json::array(), json::array(), 0})}},
         false},
        {"envelope as an array", json::array({kServer}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The reader returns an optional without a message, so a dropped element gives no reason
        // and the case name has to say what was wrong.
        EXPECT_EQ(read_mcp_registry_envelope(c.value).has_value(), c.reads);
    }
}

// Checks the values themselves, which the table above leaves open. Fields that are absent are
// covered too, since they end up either as an empty text or as no value.
TEST(McpRegistryEnvelope, ReadsTheFieldsItLists) {
    const json value = {
        {"server",
         {{"name", "io.example/x"},
          {"title", "X"},
          {"version", "1.0.0"},
          {"repository", {{"url", "https://git.example/x"}}},
          {"remotes", json::array({{{"type", "sse"}}, {{"type", "streamable-http"}, {"url", "https://x/"}}})},
          {"packages", json::array({json::object(), {{"registryType", "npm"}}})}}},
        {"_meta",
         {{"io.modelcontextprotocol.registry/official", {{"isLatest", true}, {"status", "active"}}}}}};
    auto envelope = read_mcp_registry_envelope(value);
    ASSERT_TRUE(envelope);
    EXPECT_EQ(envelope->server.title, "X");
    EXPECT_EQ(envelope->server.description, "");
    ASSERT_TRUE(envelope->server.repository);
    EXPECT_EQ(envelope->server.repository->url, "https://git.example/x");
    ASSERT_EQ(envelope->server.remotes.size(), 2u);
    // A remote without an address is kept in the list. It is passed over later, when a row chooses
    // its remote, so code using `url` must check that it is there.
    EXPECT_FALSE(envelope->server.remotes[0].url);
    EXPECT_EQ(envelope->server.remotes[1].url, "https://x/");
    ASSERT_EQ(envelope->server.packages.size(), 2u);
    EXPECT_EQ(envelope->server.packages[1].registry_type, "npm");
    ASSERT_TRUE(envelope->meta.official);
    EXPECT_TRUE(envelope->meta.official->is_latest);
    EXPECT_EQ(envelope->meta.official->status, "active");

    // The array form with four elements: null in second place means no title, and the fields after
    // the version take their defaults. Without `_meta` there is no official entry, so it has to be
    // tested before use.
    auto positional = read_mcp_registry_envelope({{"server", json::array({"n", nullptr, "d", "1"})}});
    ASSERT_TRUE(positional);
    EXPECT_FALSE(positional->server.title);
    EXPECT_FALSE(positional->server.repository);
    EXPECT_TRUE(positional->server.remotes.empty());
    EXPECT_FALSE(positional->meta.official);
}

// Given as text because a `json` value cannot hold the same key twice. The element has already
// become such a value when its fields are read, and the parser keeps the last of two equal keys,
// here version 2.
TEST(McpRegistryEnvelope, ARepeatedKeyInsideAnElementKeepsTheLastValue) {
    auto envelopes = read_mcp_registry_envelopes(
        R"({"servers": [{"server": {"name": "n", "version": "1", "version": "2"}}]})");
    ASSERT_TRUE(envelopes) << envelopes.message();
    ASSERT_EQ(envelopes->size(), 1u);
    EXPECT_EQ((*envelopes)[0].server.version, "2");
}

// Five elements go in and two come out. The bad ones leave no gap, so an index in the result is
// not an index in the answer: "a" moves from 3 to 0.
TEST(McpRegistryEnvelope, BadElementsAreSkippedInOrder) {
    auto envelopes = read_mcp_registry_envelopes(
        R"({"servers": [7, "s", {"_meta": {}}, {"server": {"name": "a", "version": "1"}},
                        {"server": {"name": "b", "version": "2"}}]})");
    ASSERT_TRUE(envelopes) << envelopes.message();
    ASSERT_EQ(envelopes->size(), 2u);
    EXPECT_EQ((*envelopes)[0].server.name, "a");
    EXPECT_EQ((*envelopes)[1].server.name, "b");
}

}  // namespace
}  // namespace brackwen::core::mcp
