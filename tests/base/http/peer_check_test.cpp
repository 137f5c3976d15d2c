// The loopback peer check: judged on the connected socket, whatever the URL
// text said. A second server on 127.0.0.2 proves that nothing reached it.
#include <gtest/gtest.h>

#include <memory>

#include "base/http/fetch.h"
#include "fetch_limits.h"
#include "scripted_http/scripted_http_server.h"

namespace brackwen::http {
namespace {

using testing::scripted::redirect_answer;
using testing::scripted::ScriptedHttpServer;
using testing::scripted::text_answer;

FetchOptions peer_checked() {
    FetchOptions o = one_second_limits();
    o.loopback_peer_only = true;
    o.redirects.max_redirects = 3;
    return o;
}

Result<FetchResponse> get(const std::string& url, const FetchOptions& options) {
    FetchRequest r;
    r.url = url;
    return fetch(r, options);
}

TEST(LoopbackPeerAddress, AdmitsOnlyTheTwoLoopbackAddresses) {
    const struct {
        const char* ip;
        bool admitted;
    } cases[] = {
        {"127.0.0.1", true},         {"::1", true},
        {"::ffff:127.0.0.1", true},  {"127.0.0.2", false},
        {"0.0.0.0", false},          {"::", false},
        {"169.254.169.254", false},  {"100.64.0.1", false},
        {"100.127.255.254", false},  {"10.0.0.1", false},
        {"172.16.0.1", false},       {"192.168.1.1", false},
        {"::ffff:127.0.0.2", false}, {"::ffff:169.254.169.254", false},
        {"::ffff:10.0.0.1", false},  {"fe80::1", false},
        {"fd00::1", false},          {"::2", false},
        {"not an address", false},   {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_loopback_peer_address(c.ip), c.admitted) << c.ip;
}

class PeerCheckTest : public ::testing::Test {
  protected:
    void SetUp() override {
        try {
            // Built here and not as a plain member, so that a failed bind can be caught and turned
            // into a skip. A skip in SetUp also keeps the test body from running, so the tests may
            // use elsewhere without a null check.
            elsewhere = std::make_unique<ScriptedHttpServer>("127.0.0.2");
        } catch (const std::exception&) {
            GTEST_SKIP() << "127.0.0.2 cannot be bound here";
        }
        elsewhere->on("GET", ".*", text_answer(200, "elsewhere"));
        local.on("GET", "/ok", text_answer(200, "local"));
        local.on("GET", "/to-elsewhere", redirect_answer(302, elsewhere->url("/")));
    }

    ScriptedHttpServer local;
    std::unique_ptr<ScriptedHttpServer> elsewhere;
};

TEST_F(PeerCheckTest, TheOtherLoopbackAddressIsReachableWithoutTheCheck) {
    auto options = peer_checked();
    options.loopback_peer_only = false;
    options.use_proxy = false;
    const auto r = get(elsewhere->url("/"), options);
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(r->body, "elsewhere");
    EXPECT_EQ(elsewhere->request_count(), 1u);
}

TEST_F(PeerCheckTest, RefusesEveryPathTo127_0_0_2) {
    const std::string port = std::to_string(elsewhere->port());
    const struct {
        std::string what;
        std::string url;
        // Each entry has the form host:port:address and fixes what that name resolves to for the
        // fetch, so no DNS lookup or hosts file decides the outcome.
        std::vector<std::string> resolve;
    } cases[] = {
        {"its address", "http://127.0.0.2:" + port + "/", {}},
        {"a redirect from 127.0.0.1", local.url("/to-elsewhere"), {}},
        {"its IPv4-mapped IPv6 form", "http://[::ffff:127.0.0.2]:" + port + "/", {}},
        {"a name resolving to it",
         "http://peer-check.test:" + port + "/",
         {"peer-check.test:" + port + ":127.0.0.2"}},
        {"localhost resolving to it", "http://localhost:" + port + "/", {"localhost:" + port + ":127.0.0.2"}},
    };
    for (const auto& c : cases) {
        auto options = peer_checked();
        options.resolve = c.resolve;
        const auto r = get(c.url, options);
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(fetch_failure(r.error()), FetchFailure::peer_refused) << c.what << ": " << r.message();
    }
    // Counted once after all the cases, so a single request that slipped through on any path fails
    // the test.
    EXPECT_EQ(elsewhere->request_count(), 0u);
}

// 0.0.0.0 reaches this machine's listeners, yet it is not a loopback
// address: refused before the request is sent.
TEST_F(PeerCheckTest, RefusesTheUnspecifiedAddress) {
    const auto r = get("http://0.0.0.0:" + std::to_string(local.port()) + "/ok", peer_checked());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(fetch_failure(r.error()), FetchFailure::peer_refused) << r.message();
    EXPECT_EQ(local.request_count(), 0u);
}

// The refused address travels as the error's detail, whichever check refused
// it (the connected peer, or the address before connecting), so that a
// caller names it without reading it out of the message.
TEST_F(PeerCheckTest, TheRefusedAddressIsTheErrorsDetail) {
    const struct {
        std::string url;
        std::string address;
    } cases[] = {
        {"http://127.0.0.2:" + std::to_string(elsewhere->port()) + "/", "127.0.0.2"},
        {"http://0.0.0.0:" + std::to_string(local.port()) + "/ok", "0.0.0.0"},
    };
    for (const auto& c : cases) {
        const auto r = get(c.url, peer_checked());
        ASSERT_FALSE(r.ok()) << c.url;
        EXPECT_EQ(refused_peer_address(r.error()), c.address) << r.message();
    }
    // Any other failure names no address.
    auto options = peer_checked();
    options.loopback_peer_only = false;
    options.use_proxy = false;
    // Port 1 normally has no listener, so this fetch fails to connect, which is a failure without
    // a refused peer.
    const auto other = get("http://127.0.0.1:1/", options);
    ASSERT_FALSE(other.ok());
    EXPECT_EQ(refused_peer_address(other.error()), std::nullopt) << other.message();
    // An error with similar wording but no detail gives nothing, which shows that the address is
    // not parsed out of the message.
    EXPECT_EQ(refused_peer_address(make_error("the peer 127.0.0.2 is not a loopback address")), std::nullopt);
}

TEST_F(PeerCheckTest, Admits127_0_0_1AndLocalhostResolvingToIt) {
    const auto direct = get(local.url("/ok"), peer_checked());
    ASSERT_TRUE(direct.ok()) << direct.message();
    EXPECT_EQ(direct->body, "local");
    auto options = peer_checked();
    const std::string port = std::to_string(local.port());
    // Pins localhost to the IPv4 address the server listens on; otherwise the name might resolve
    // to ::1 first.
    options.resolve = {"localhost:" + port + ":127.0.0.1"};
    const auto named = get("http://localhost:" + port + "/ok", options);
    ASSERT_TRUE(named.ok()) << named.message();
    EXPECT_EQ(named->body, "local");
}

TEST(PeerCheckIpv6, AdmitsTheIpv6Loopback) {
    std::unique_ptr<ScriptedHttpServer> v6;
    // A machine without IPv6 cannot bind ::1, and the test is then skipped instead of failing.
    try {
        v6 = std::make_unique<ScriptedHttpServer>("::1");
    } catch (const std::exception&) {
        GTEST_SKIP() << "::1 cannot be bound here";
    }
    v6->on("GET", ".*", text_answer(200, "v6"));
    const auto r = get(v6->url("/"), peer_checked());
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(r->body, "v6");
}

}  // namespace
}  // namespace brackwen::http
