// The page policy's img-src takes the plugin catalogue's origin, so that
// catalogue icons load, only for a secure or loopback catalogue address;
// every other directive stays as it is.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "app/page_settings.h"
#include "app/policy.h"
#include "base/file_io.h"
#include "support/env_guard.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"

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

// The remote-agent address the page chose replaces the build's in the
// served policy, and is kept in the user directory so that the first page of
// the next start (a process that has not heard from the page yet) is served
// with it. An empty address forgets the choice.
TEST(PageChosenService, ReplacesTheBuildsServiceAndIsKeptForTheNextStart) {
    using namespace brackwen::app;
    brackwen::testing::TempDir first("page-service-a");
    brackwen::testing::TempDir second("page-service-b");
    brackwen::testing::EnvGuard env;
    env.set("BRACKWEN_REMOTE_AGENT_URL", "wss://built.example.com/ws").set("BRACKWEN_HOME", first.str());
    const auto connect = [] { return directives(served_content_security_policy()).at("connect-src"); };
    const std::string built = connect();

    ASSERT_TRUE(set_page_remote_agent_address("wss://mine.example.org:9443/ws", false).ok());
    const std::string mine = connect();
    EXPECT_NE(mine.find("'self' wss://mine.example.org:9443 https://mine.example.org:9443"), std::string::npos) << mine;
    EXPECT_EQ(mine.find("example.com"), std::string::npos) << mine;
    auto kept = brackwen::read_file_bytes(first / "config" / page_service_file_name());
    ASSERT_TRUE(kept.ok()) << kept.message();
    EXPECT_NE(kept.value().find("wss://mine.example.org:9443/ws"), std::string::npos) << kept.value();

    // Another user directory has no choice of its own; the first one's is
    // read back from its file, as a new process would.
    env.set("BRACKWEN_HOME", second.str());
    EXPECT_EQ(page_remote_agent_address(), "");
    EXPECT_EQ(connect(), built);
    env.set("BRACKWEN_HOME", first.str());
    EXPECT_EQ(page_remote_agent_address(), "wss://mine.example.org:9443/ws");
    EXPECT_EQ(connect(), mine);

    ASSERT_TRUE(set_page_remote_agent_address("", false).ok());
    EXPECT_EQ(connect(), built);
    env.set("BRACKWEN_HOME", second.str());
    env.set("BRACKWEN_HOME", first.str());
    EXPECT_EQ(page_remote_agent_address(), "");
}

// Only one secure origin is ever admitted: a clear-text remote address, a
// wildcard, a malformed address or one that could end a source is refused
// with the reason, and the choice before it stays.
TEST(PageChosenService, RefusesWhatThePolicyCannotAdmitSafely) {
    using namespace brackwen::app;
    brackwen::testing::TempDir home("page-service-refused");
    brackwen::testing::EnvGuard env;
    env.set("BRACKWEN_HOME", home.str());
    ASSERT_TRUE(set_page_remote_agent_address("https://kept.example.org/", false).ok());
    struct Refused {
        const char* address;
        bool loopback;
    } refused[] = {
        {"ws://agent.example.org/ws", true},      {"http://agent.example.org/", true},
        {"ws://127.0.0.1:8787/ws", false},        {"ftp://agent.example.org/", true},
        {"wss://*.example.org/ws", false},        {"wss://*/ws", false},
        {"*", false},                             {"https:", false},
        {"not an address", false},                {"wss://a;b/ws", false},
        {"wss://a b.example.org/ws", false},      {"wss://a'b/ws", false},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.address);
        const auto set = set_page_remote_agent_address(c.address, c.loopback);
        ASSERT_FALSE(set.ok());
        EXPECT_EQ(set.error().kind, brackwen::ErrorKind::invalid_argument);
        EXPECT_NE(set.message().find("must be a wss:// or https:// address"), std::string::npos) << set.message();
        EXPECT_EQ(page_remote_agent_address(), "https://kept.example.org/");
    }
    // Loopback services only where the build admits loopback (test builds).
    EXPECT_TRUE(set_page_remote_agent_address("ws://127.0.0.1:8787/ws", true).ok());
    EXPECT_EQ(page_remote_agent_address(), "ws://127.0.0.1:8787/ws");
}

// The kept file is read as outside data: an address edited into it that the
// policy could not admit, a file that is not JSON, a folder in its place or
// a file too large are all ignored, and the build's service applies.
TEST(PageChosenService, AKeptFileThatIsNotAUsableChoiceIsIgnored) {
    using namespace brackwen::app;
    brackwen::testing::EnvGuard env;
    const std::string big = "{\"address\": \"wss://big.example.org/ws\", \"pad\": \"" + std::string(8192, 'x') + "\"}";
    const std::string contents[] = {
        R"({"address": "ws://edited.example.org/ws"})",
        R"({"address": "wss://a;b.example.org/ws"})",
        R"({"address": 7})",
        "not json",
        big,
    };
    for (const auto& text : contents) {
        SCOPED_TRACE(text.substr(0, 60));
        brackwen::testing::TempDir home("page-service-kept");
        std::filesystem::create_directories(home / "config");
        brackwen::testing::write_file_contents(home / "config" / page_service_file_name(), text);
        env.set("BRACKWEN_HOME", home.str());
        EXPECT_EQ(page_remote_agent_address(), "");
    }
    brackwen::testing::TempDir folder_home("page-service-folder");
    std::filesystem::create_directories(folder_home / "config" / page_service_file_name());
    env.set("BRACKWEN_HOME", folder_home.str());
    EXPECT_EQ(page_remote_agent_address(), "");
    // The choice cannot be kept there (a folder stands in the file's place):
    // that is reported, and the choice still applies to this run.
    const auto set = set_page_remote_agent_address("wss://now.example.org/ws", false);
    EXPECT_FALSE(set.ok());
    EXPECT_NE(set.error().kind, brackwen::ErrorKind::invalid_argument);
    EXPECT_EQ(page_remote_agent_address(), "wss://now.example.org/ws");
}

// A page keeps the policy it was loaded with: whether it may already
// connect is read from the connect-src of the policy it was served.
TEST(PageChosenService, ThePageShownAdmitsWhatItsPolicyLists) {
    using namespace brackwen::app;
    const std::string policy = content_security_policy(
        "", "", "wss://one.example.org https://one.example.org ws://127.0.0.1:*");
    struct Case {
        const char* sources;
        bool admitted;
    } cases[] = {
        {"", true},
        {"wss://one.example.org https://one.example.org", true},
        {"wss://one.example.org", true},
        {"ws://127.0.0.1:*", true},
        {"wss://two.example.org https://two.example.org", false},
        {"wss://one.example.org https://two.example.org", false},
        {"wss://one.example", false},
        // Sources of another directive do not count.
        {"data:", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sources);
        EXPECT_EQ(policy_connects_to(policy, c.sources), c.admitted);
    }
    remember_shown_page_policy(policy);
    EXPECT_TRUE(shown_page_admits("wss://one.example.org https://one.example.org"));
    EXPECT_FALSE(shown_page_admits("wss://two.example.org https://two.example.org"));
}

}  // namespace
