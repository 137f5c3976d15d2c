/*
 * Pins fixed results for the URL parser and the helpers that work on its output, so it needs no
 * outside reference. URL texts that should parse alone go through parsed(), while expected
 * failures and relative references call parse_url() directly to look at the result. The origin and
 * loopback tests receive parsed URLs and not raw text, so their tables also depend on the parser's
 * normalisation. The form tests at the end use plain strings and no Url.
 */
#include <gtest/gtest.h>

#include "base/url/url.h"

namespace brackwen::url {
namespace {

// A failed parse is recorded and an empty Url returned, so the calling test carries on and may
// report follow-up mismatches; the first message is the one to read.
Url parsed(std::string_view text) {
    auto u = parse_url(text);
    EXPECT_TRUE(u.ok()) << text << ": " << (u.ok() ? "" : u.message());
    return u.ok() ? *u : Url{};
}

TEST(UrlParser, FailuresCarryAShortDescription) {
    const struct {
        const char* input;
        const char* description;
    } cases[] = {
        {"/relative", "relative URL without a base"},
        {"http://", "empty host"},
        {"https://user@/p", "empty host"},
        {"http://h:65536/", "invalid port number"},
        {"http://h:8x/", "invalid port number"},
        {"http://1.2.3.4.5/", "invalid IPv4 address"},
        {"http://256.1.1.1/", "invalid IPv4 address"},
        {"http://[1::2::3]/", "invalid IPv6 address"},
        {"http://[::1/", "invalid IPv6 address"},
        {"http://a<b/", "invalid domain character"},
        {"http://a%25b/", "invalid domain character"},
        {"http://xn--/", "invalid international domain name"},
        {"http://a\u200db.com/", "invalid international domain name"},
    };
    for (const auto& c : cases) {
        const auto u = parse_url(c.input);
        ASSERT_FALSE(u.ok()) << c.input;
        EXPECT_EQ(u.message(), c.description) << c.input;
    }
}

TEST(UrlParser, NormalisesAsABrowserDoes) {
    EXPECT_EQ(parsed("HTTPS://LOCALHOST:443/mcp").href(), "https://localhost/mcp");
    EXPECT_EQ(parsed("https://@host/p").href(), "https://host/p");
    // The last part of a short IPv4 address fills all remaining bytes: 0x7f is 127, and 1 spreads
    // over three bytes as 0.0.1.
    EXPECT_EQ(parsed("http://0x7f.1").href(), "http://127.0.0.1/");
    EXPECT_EQ(parsed("http://[0:0::1]:80").href(), "http://[::1]/");
    const Url u = parsed("http://a:b@h:81/x?y#z");
    EXPECT_EQ(u.username, "a");
    EXPECT_EQ(u.password, "b");
    EXPECT_EQ(u.host_and_port(), "h:81");
    EXPECT_EQ(u.effective_port(), 81);
    // A scheme without a default port yields no port at all, not 0.
    EXPECT_EQ(parsed("foo://x").effective_port(), std::nullopt);
}

TEST(UrlParser, ResolvesAgainstABase) {
    const Url base = parsed("http://h/a/b/c?q");
    // Resolution drops "c", then ".." removes "b", which leaves "/a/d". The base's query "q" is
    // not inherited, since the reference has a path of its own.
    const auto r = parse_url("../d?e", &base);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->href(), "http://h/a/d?e");
    const auto other = parse_url("//o:8080/p", &base);
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(other->href(), "http://o:8080/p");
}

// Cases where Node 20's parser departs from the URL Standard; the
// differential test excuses them, so they are pinned here.
TEST(UrlParser, FollowsTheStandardWhereNodeDeparts) {
    EXPECT_EQ(parsed("sc://h/..").href(), "sc://h/");
    EXPECT_EQ(parsed("sc://h/..?a").href(), "sc://h/?a");
    // "c" is an ordinary scheme here, not a drive. In the file URLs below, "a:b" is a plain
    // segment that ".." removes, while the drive "C:" stays.
    EXPECT_EQ(parsed("c:/..").href(), "c:/");
    EXPECT_EQ(parsed("file:///a:b/..").href(), "file:///");
    EXPECT_EQ(parsed("file:///C:/..").href(), "file:///C:/");
    const Url mailto = parsed("mailto:x@y");
    // A base with an opaque path accepts nothing but a fragment, as the last case shows.
    EXPECT_FALSE(parse_url("x", &mailto).ok());
    EXPECT_FALSE(parse_url("?a b", &mailto).ok());
    EXPECT_FALSE(parse_url("/p", &mailto).ok());
    const auto fragment = parse_url("#f", &mailto);
    ASSERT_TRUE(fragment.ok());
    EXPECT_EQ(fragment->href(), "mailto:x@y#f");
}

TEST(SameUrlOrigin, ComparesSchemeHostAndEffectivePort) {
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"http://h/", "http://h:80/x", true},
        {"https://h/", "https://h:443/", true},
        {"ws://h/", "ws://h:80/", true},
        {"wss://h:443/", "wss://h/", true},
        {"ftp://h/", "ftp://h:21/", true},
        {"http://h/", "https://h/", false},
        {"http://h/", "http://h:8080/", false},
        {"http://h:8080/", "http://h:8080/other?q", true},
        {"http://H/", "http://h/", true},
        {"http://h/", "http://g/", false},
        {"http://127.1/", "http://127.0.0.1/", true},
        {"foo://h/", "foo://h/", true},
        {"foo://h:1/", "foo://h/", false},
        {"mailto:a@b", "mailto:c@d", true},
        {"mailto:a@b", "foo:x", false},
        {"foo:/x", "foo://h/x", false},
        {"file:///a", "file:///b", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(same_url_origin(parsed(c.a), parsed(c.b)), c.same) << c.a << " vs " << c.b;
    }
}

TEST(LoopbackHost, OnlyTheThreeSerialisedForms) {
    const struct {
        const char* url;
        bool loopback;
    } cases[] = {
        {"http://localhost:3000/mcp", true}, {"http://LOCALHOST/", true},   {"http://127.0.0.1/", true},
        {"http://127.1/", true},             {"http://[::1]:8080/", true},  {"http://[0::1]/", true},
        {"http://127.0.0.2/", false},        {"http://localhost./", false}, {"http://[::ffff:127.0.0.1]/", false},
        {"http://0.0.0.0/", false},          {"http://sub.localhost/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_loopback_host(parsed(c.url)), c.loopback) << c.url;
}

TEST(FormUrlencoded, ParsesAndSerializes) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // The empty piece in "&&" gives no pair, a name without "=" gets an empty value, and only the
    // first "=" splits, so "f" keeps "a=b".
    EXPECT_EQ(parse_form_urlencoded("a=1&&b&c=x+y%20z&=v&d=%zz&e=%C3%A9&f=a=b"),
              (Pairs{{"a", "1"}, {"b", ""}, {"c", "x y z"}, {"", "v"}, {"d", "%zz"}, {"e", "é"}, {"f", "a=b"}}));
    EXPECT_EQ(parse_form_urlencoded("%FF=1"), (Pairs{{"\xEF\xBF\xBD", "1"}}));
    // Decoding works on bytes: the invalid FF becomes U+FFFD, and the literal é after it survives.
    EXPECT_EQ(parse_form_urlencoded("%FF\xC3\xA9=%zz\xC3\xA9"), (Pairs{{"\xEF\xBF\xBD\xC3\xA9", "%zz\xC3\xA9"}}));
    EXPECT_EQ(serialize_form_urlencoded({{"limit", "50"}, {"search", "a b&c=é*-._~!"}}),
              "limit=50&search=a+b%26c%3D%C3%A9*-._%7E%21");
    EXPECT_EQ(serialize_form_urlencoded({}), "");
}

}  // namespace
}  // namespace brackwen::url
