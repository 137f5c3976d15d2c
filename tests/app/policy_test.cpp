// The page policy's img-src takes the plugin catalogue's origin, so that
// catalogue icons load, only for a secure or loopback catalogue address;
// every other directive stays as it is.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "app/policy.h"

namespace {

using brackwen::app::catalog_image_origin;
using brackwen::app::content_security_policy;
using brackwen::app::kContentSecurityPolicy;

// Directive name to its sources, as the policy text lists them.
std::map<std::string, std::string> directives(std::string_view policy) {
    std::map<std::string, std::string> out;
    while (!policy.empty()) {
        auto end = policy.find(';');
        std::string_view part = policy.substr(0, end);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        const auto space = part.find(' ');
        out[std::string(part.substr(0, space))] = space == std::string_view::npos ? "" : std::string(part.substr(space + 1));
        if (end == std::string_view::npos) break;
        policy.remove_prefix(end + 1);
    }
    return out;
}

struct Case {
    const char* address;
    const char* origin;  // empty: img-src unchanged
};

TEST(ContentSecurityPolicy, CatalogueOriginJoinsImgSrcOnly) {
    const Case cases[] = {
        {"https://plugins.example.com/plugins/catalog.json", "https://plugins.example.com"},
        {"HTTPS://Plugins.Example.COM:443/plugins/catalog.json", "https://plugins.example.com"},
        {"https://plugins.example.com:8443/plugins/catalog.json", "https://plugins.example.com:8443"},
        {"http://127.0.0.1:41234/plugins/catalog.json", "http://127.0.0.1:41234"},
        {"http://localhost:8080/plugins/catalog.json", "http://localhost:8080"},
        {"http://[::1]:9000/plugins/catalog.json", "http://[::1]:9000"},
        {"http://example.test/plugins/catalog.json", ""},
        {"http://127.0.0.2:80/plugins/catalog.json", ""},
        {"ftp://127.0.0.1/plugins/catalog.json", ""},
        {"not a url", ""},
        {"https://", ""},
        {"", ""},
        {"https://a;b/plugins/catalog.json", ""},
        {"https://a,b'/plugins/catalog.json", ""},
    };
    const auto base = directives(kContentSecurityPolicy);
    ASSERT_EQ(base.at("img-src"), "'self' data: blob:");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(catalog_image_origin(c.address), c.origin);
        for (const std::string_view extra : {std::string_view{}, std::string_view{"ws://127.0.0.1:5000"}}) {
            const auto got = directives(content_security_policy(extra, c.address));
            auto want = base;
            if (*c.origin != '\0') want["img-src"] += std::string(" ") + c.origin;
            if (!extra.empty()) want["connect-src"] = "'self' " + std::string(extra) + want["connect-src"].substr(6);
            EXPECT_EQ(got, want);
        }
    }
}

// connect-src takes the remote-agent service's socket and https origins, a
// clear-text one only on loopback and only where loopback is admitted; no
// other remote origin, and no scheme-wide source.
TEST(ContentSecurityPolicy, ConnectSrcTakesOnlyTheServiceOrigins) {
    struct ServiceCase {
        const char* address;
        bool loopback;
        const char* sources;
    } cases[] = {
        {"wss://agent.example.com/ws", false, "wss://agent.example.com https://agent.example.com"},
        {"WSS://Agent.Example.com:8443/ws", false, "wss://agent.example.com:8443 https://agent.example.com:8443"},
        {"https://agent.example.com/x", false, "wss://agent.example.com https://agent.example.com"},
        {"wss://agent.example.com:443/ws", true, "wss://agent.example.com https://agent.example.com"},
        {"ws://127.0.0.1:8787/ws", true, "ws://127.0.0.1:8787 http://127.0.0.1:8787"},
        {"http://localhost:9000/", true, "ws://localhost:9000 http://localhost:9000"},
        {"ws://127.0.0.1:8787/ws", false, ""},
        {"ws://agent.example.com/ws", true, ""},
        {"http://agent.example.com/", true, ""},
        {"ftp://agent.example.com/", true, ""},
        {"", true, ""},
        {"not a url", true, ""},
        {"wss://a;b/ws", false, ""},
        {"wss://a'b/ws", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(brackwen::app::service_connect_sources(c.address, c.loopback), c.sources);
    }
    const auto base = directives(kContentSecurityPolicy);
    EXPECT_EQ(base.at("connect-src"), "'self'");
    const auto with_service = directives(content_security_policy(
        "ws://127.0.0.1:5000", "", brackwen::app::service_connect_sources("wss://agent.example.com/ws", false)));
    EXPECT_EQ(with_service.at("connect-src"),
              "'self' ws://127.0.0.1:5000 wss://agent.example.com https://agent.example.com");
    auto rest = with_service;
    rest.erase("connect-src");
    auto base_rest = base;
    base_rest.erase("connect-src");
    EXPECT_EQ(rest, base_rest);
}

// The served policy follows the configuration of the moment: the address in
// the environment (test builds) is read for every policy.
TEST(ContentSecurityPolicy, ServedPolicyFollowsTheConfiguredService) {
    const char* before = std::getenv("BRACKWEN_REMOTE_AGENT_URL");
    const std::string saved = before ? before : "";
    setenv("BRACKWEN_REMOTE_AGENT_URL", "wss://one.example.com/ws", 1);
    const auto first = directives(brackwen::app::served_content_security_policy()).at("connect-src");
    setenv("BRACKWEN_REMOTE_AGENT_URL", "wss://two.example.com/ws", 1);
    const auto second = directives(brackwen::app::served_content_security_policy()).at("connect-src");
    if (before) setenv("BRACKWEN_REMOTE_AGENT_URL", saved.c_str(), 1); else unsetenv("BRACKWEN_REMOTE_AGENT_URL");
    for (const auto& sources : {first, second}) {
        EXPECT_EQ(sources.find("https: "), std::string::npos) << sources;
        EXPECT_EQ(sources.find("wss: "), std::string::npos) << sources;
    }
#ifdef BRACKWEN_POLICY_TEST_BUILD
    EXPECT_EQ(first, "'self' wss://one.example.com https://one.example.com " +
                         std::string(brackwen::app::kLoopbackConnectSources));
    EXPECT_EQ(second, "'self' wss://two.example.com https://two.example.com " +
                          std::string(brackwen::app::kLoopbackConnectSources));
#else
    // A release build takes its service from the build alone.
    EXPECT_EQ(first, second);
    EXPECT_EQ(first.find("127.0.0.1"), std::string::npos) << first;
#endif
}

}  // namespace
