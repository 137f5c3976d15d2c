/*
 * Checks how a base URL typed by a user becomes the stored form or a precise error message, and
 * how the endpoint URLs are built from that form. A table covers scheme, host, port, credentials
 * and path; two short tests then cover the derived endpoints and the path rule alone.
 */
#include "agent/provider/endpoints.h"

#include <gtest/gtest.h>

namespace brackwen::provider {
namespace {

struct UrlCase {
    std::string input;
    std::string expected;  // the base URL, or the message
    bool ok;
};

TEST(Endpoints, NormalisationTable) {
    // Ports are checked as numbers but kept as written: 00080 stays 00080, while 65536 is one
    // above the largest port. An at sign means credentials only before the path, so h/a@b is
    // accepted. A known endpoint ending is removed once: /v1/responses/messages becomes
    // /v1/responses and is not cut again. Endings are case-sensitive, and /v1 is added only when
    // no path remains.
    const std::vector<UrlCase> cases = {
        {"", "Base URL must include http:// or https://", false},
        {"   ", "Base URL must include http:// or https://", false},
        {"https://", "Base URL must include http:// or https://", false},
        {"https:///", "Base URL must include http:// or https://", false},
        {"https://api.example.com?", "Base URL cannot contain query or fragment", false},
        {"https://api.example.com/v1#x", "Base URL cannot contain query or fragment", false},
        {"ftp://h", "Base URL must use http or https", false},
        {"HTTP://h", "Base URL must use http or https", false},
        {"https:///v1", "Base URL host is required", false},
        {"https://user:pw@h/v1", "Base URL cannot contain embedded credentials", false},
        {"https://h/a@b", "https://h/a@b", true},
        {"https://h:443", "https://h:443/v1", true},
        {"http://h:0/x", "http://h:0/x", true},
        {"http://h:00080", "http://h:00080/v1", true},
        {"http://h:+80", "http://h:+80/v1", true},
        {"http://h:65536", "Port is invalid", false},
        {"http://h:-1", "Port is invalid", false},
        {"http://h:+", "Port is invalid", false},
        {"http://h:", "Host or port is invalid", false},
        {"http://:80", "Host or port is invalid", false},
        {"http://[::1]:8080/v1/", "http://[::1]:8080/v1", true},
        {"http://[::1]", "http://[::1]/v1", true},
        {"http://[::1:80", "IPv6 host must be enclosed in brackets", false},
        {"http://::1", "IPv6 host must be enclosed in brackets", false},
        {"http://[::1]:x", "Port is invalid", false},
        {" \thttps://api.example.com/v1/chat/completions/ \n", "https://api.example.com/v1", true},
        {"http://localhost:11434", "http://localhost:11434/v1", true},
        {"https://h/api/v1/messages", "https://h/api/v1", true},
        {"https://h/messages", "https://h/v1", true},
        {"https://h//v2///responses", "https://h/v2", true},
        {"https://h/v1/chat", "https://h/v1/chat", true},
        {"https://h/v1/completions", "https://h/v1/completions", true},
        {"https://h/v1/responses/messages", "https://h/v1/responses", true},
        {"https://h/v1/Messages", "https://h/v1/Messages", true},
        {"https://h///", "https://h/v1", true},
    };
    for (const auto& c : cases) {
        const auto r = normalize_provider_base_url(c.input);
        // This must stop the test on a mismatch, because the next line reads either the URL or the
        // message depending on the outcome.
        ASSERT_EQ(r.ok(), c.ok) << c.input << " -> " << (r.ok() ? r->base_url : r.message());
        EXPECT_EQ(r.ok() ? r->base_url : r.message(), c.expected) << c.input;
    }
}

TEST(Endpoints, EndpointUrls) {
    // The input is already in normal form, so the checks see only what is appended to it. The
    // models URL is a field, while the others are chosen by API kind.
    const auto e = normalize_provider_base_url("https://h/v1");
    ASSERT_TRUE(e.ok());
    EXPECT_EQ(e->models_url, "https://h/v1/models");
    EXPECT_EQ(e->endpoint_for(ProviderApiKind::OpenAiChat), "https://h/v1/chat/completions");
    EXPECT_EQ(e->endpoint_for(ProviderApiKind::OpenAiResponses), "https://h/v1/responses");
    EXPECT_EQ(e->endpoint_for(ProviderApiKind::AnthropicMessages), "https://h/v1/messages");
}

TEST(Endpoints, PathRule) {
    EXPECT_EQ(normalize_base_url_path(""), "/v1");
    EXPECT_EQ(normalize_base_url_path("/v1/chat/completions/"), "/v1");
    // Removing the ending leaves nothing, and the default path takes its place. With /v1 in front,
    // as above, the rest is kept and nothing is added.
    EXPECT_EQ(normalize_base_url_path("/chat/completions"), "/v1");
}

}  // namespace
}  // namespace brackwen::provider
