// The page policy's img-src takes the plugin catalogue's origin, so that
// catalogue icons load, only for a secure or loopback catalogue address;
// every other directive stays as it is.
#include <gtest/gtest.h>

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

}  // namespace
