/*
 * Checks how stored AI settings become the values a request uses, and how the web search broker's
 * address and mode are normalised. Resolution either yields usable settings or one message for the
 * user, and the tables fix which message wins when several things are wrong. Broker faults also
 * surface through provider resolution, so the two halves share some messages. The last table
 * covers the later decision whether the broker serves a turn at all.
 */
#include <gtest/gtest.h>

#include "agent/provider/settings_resolution.h"
#include "agent/provider/web_search.h"
#include "core/broker_settings.h"
#include "support/env_guard.h"

namespace brackwen::provider {
namespace {

using brackwen::testing::EnvGuard;
using protocol::AiConfiguredModelConfig;
using protocol::AiConfiguredProviderConfig;
using protocol::AiProviderConfig;
using protocol::AiWebSearchBrokerConfig;

// Gives the smallest configuration that resolves, with no key, so a test changes just the field it
// is about.
AiProviderConfig local(std::string base = "http://h/v1", std::string model = "m") {
    AiProviderConfig c;
    c.mode = "local";
    c.base_url = std::move(base);
    c.model = std::move(model);
    return c;
}

// In env, nullopt means the variable is removed, while an empty string means it is set but empty.
// The table needs both, because the two give different results.
struct ResolveCase {
    const char* name;
    AiProviderConfig config;
    std::map<std::string, std::optional<std::string>> env;
    std::string expected;  // a message, or "ok"
};

TEST(SettingsResolution, MessagesTable) {
    // Mode names are matched exactly: neither the leading blank nor the capital is forgiven,
    // though the address and model are trimmed in local mode.
    AiProviderConfig lead_blank = local();
    lead_blank.mode = " local";
    AiProviderConfig capital = local();
    capital.mode = "Local";
    // This one lacks a key as well as an address, so its message shows that the address is checked
    // before the key.
    AiProviderConfig user_key;
    user_key.mode = "user_key";
    user_key.base_url = "  ";
    AiProviderConfig no_key = local();
    no_key.mode = "user_key";
    AiProviderConfig no_model = local("http://h", " \n");
    // Both the mode and the broker are wrong here; the broker's message is the one expected, which
    // fixes the order of the checks.
    AiProviderConfig bad_broker;
    bad_broker.mode = "weird";
    bad_broker.web_search_broker = AiWebSearchBrokerConfig{};
    bad_broker.web_search_broker->fallback_mode = "sometimes";
    // The settings page's default broker: on, with no address yet.
    AiProviderConfig page_broker = local();
    page_broker.web_search_broker = AiWebSearchBrokerConfig{};
    page_broker.web_search_broker->enabled = true;
    page_broker.web_search_broker->base_url = "";
    page_broker.web_search_broker->token = "";
    page_broker.web_search_broker->fallback_mode = "whenProviderSearchUnavailable";
    // Copied after page_broker is filled in, so the two differ only in the address: empty is
    // accepted, but a non-empty one without a scheme is refused.
    AiProviderConfig wrong_broker = page_broker;
    wrong_broker.web_search_broker->base_url = "broker.example/api";
    AiProviderConfig def;
    def.mode = "default";
    const std::optional<std::string> unset;
    // The rows in default mode name all three variables, set or unset, so the outcome does not
    // hang on what the machine running the test has in its environment.
    const std::vector<ResolveCase> cases = {
        {"leading blank mode", lead_blank, {}, "Unknown provider mode. Check AI settings."},
        {"capital mode", capital, {}, "Unknown provider mode. Check AI settings."},
        {"user_key blank base first", user_key, {}, "Base URL is required"},
        {"user_key without key", no_key, {}, "API key is required"},
        {"local blank model", no_model, {}, "Model is required"},
        {"broker before mode", bad_broker, {}, "webSearchBroker.fallbackMode is invalid"},
        {"broker on without an address", page_broker, {}, "ok"},
        {"broker address without scheme", wrong_broker, {}, "webSearchBroker.baseUrl must include http:// or https://"},
        {"default model unset", def,
         {{"BRACKWEN_AI_BASE_URL", "http://x"}, {"BRACKWEN_AI_MODEL", unset}, {"BRACKWEN_AI_API_KEY", "k"}},
         "Default AI service is not configured on this machine"},
        {"default invalid unicode", def,
         {{"BRACKWEN_AI_BASE_URL", "http://x"}, {"BRACKWEN_AI_MODEL", std::string("m\xff")}, {"BRACKWEN_AI_API_KEY", "k"}},
         "Default AI service is not configured on this machine"},
        {"default empty base", def,
         {{"BRACKWEN_AI_BASE_URL", ""}, {"BRACKWEN_AI_MODEL", " m "}, {"BRACKWEN_AI_API_KEY", ""}}, "ok"},
        {"local without key", local(), {}, "ok"},
    };
    for (const auto& c : cases) {
        EnvGuard env;
        // A variable without a value is unset and not set to "", since default mode accepts an
        // empty base URL or key but refuses an unset model.
        for (const auto& [k, v] : c.env) v ? env.set(k, *v) : env.unset(k);
        const auto r = resolve_request_provider_config(c.config);
        // Success and failure are folded into one string, so one comparison covers both and a
        // wrong message is shown in full.
        EXPECT_EQ(r.ok() ? std::string("ok") : r.message(), c.expected) << c.name;
    }
    {
        EnvGuard env;
        env.set("BRACKWEN_AI_BASE_URL", "").set("BRACKWEN_AI_MODEL", " m ").set("BRACKWEN_AI_API_KEY", "");
        // The table holds copies of def, so changing it here touches no row. The result must come
        // from the environment and not from this address.
        def.base_url = "http://ignored";
        const auto r = resolve_request_provider_config(def);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->base_url, "");
        // Default mode takes the variables as they are: the blanks around "m" stay and the empty
        // key is present, where local mode would trim the first and drop the second.
        EXPECT_EQ(r->model, " m ");
        EXPECT_EQ(r->api_key, std::optional<std::string>(""));
    }
}

TEST(SettingsResolution, ValuesAndEntries) {
    // Blanks and line ends around the address, model and effort are trimmed. With no provider
    // entries configured, the remaining fields show the defaults.
    auto c = local(" \thttp://h/v1\n", "  gpt  ");
    c.api_key = "   ";
    c.reasoning_effort = "  high ";
    auto r = resolve_request_provider_config(c);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->base_url, "http://h/v1");
    EXPECT_EQ(r->model, "gpt");
    // A key of blanks alone counts as no key, which local mode allows.
    EXPECT_FALSE(r->api_key);
    EXPECT_EQ(r->reasoning_effort, "high");
    EXPECT_EQ(r->api_kind, ProviderApiKind::OpenAiChat);
    EXPECT_TRUE(r->provider_web_search);
    EXPECT_FALSE(r->provider_id);
    EXPECT_EQ(r->max_output_tokens, 4096u);
    EXPECT_TRUE(r->thinking);

    c.reasoning_effort = "";
    // The entries are built so that fallbacks show: p1 has a limit of 0, m2 leaves thinking unset,
    // and m3 would give a limit of 5 if the wrong model were picked.
    c.providers = {AiConfiguredProviderConfig{"p1", "Anthropic", false, {AiConfiguredModelConfig{"m1", false, 0}}},
                   AiConfiguredProviderConfig{"p2", "anthropic", true,
                                              {AiConfiguredModelConfig{"m2", std::nullopt, 8192},
                                               AiConfiguredModelConfig{"m3", true, 5}}}};
    // No entry has this id, so the first one, p1, is used and resolution still succeeds.
    c.selected_provider_id = "nope";
    r = resolve_request_provider_config(c);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->reasoning_effort, "medium");
    EXPECT_EQ(r->api_kind, ProviderApiKind::OpenAiChat);  // "Anthropic" with a capital
    EXPECT_EQ(r->provider_id, std::optional<std::string>("p1"));
    EXPECT_EQ(r->model_id, std::optional<std::string>("m1"));
    EXPECT_FALSE(r->provider_web_search);
    EXPECT_FALSE(r->thinking);
    // The model's limit of 0 means no limit was given, so the default of 4096 stands.
    EXPECT_EQ(r->max_output_tokens, 4096u);

    c.selected_provider_id = "p2";
    r = resolve_request_provider_config(c);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->api_kind, ProviderApiKind::AnthropicMessages);
    // 8192 comes from m2, the first model of p2; m3 would have given 5.
    EXPECT_EQ(r->max_output_tokens, 8192u);
    // Left unset on the model, thinking is on; only the explicit false of m1 turned it off.
    EXPECT_TRUE(r->thinking);

    c.providers[0].type = "openai-response";
    // With no selection at all the first entry is used again, so the type just changed on p1
    // decides the API.
    c.selected_provider_id.reset();
    r = resolve_request_provider_config(c);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->api_kind, ProviderApiKind::OpenAiResponses);
}

// An empty expected string stands for a broker that normalises without error but has no search
// URL, that is, one that is off.
struct BrokerCase {
    const char* name;
    AiWebSearchBrokerConfig config;
    std::string expected;  // search URL, or the message
};

TEST(BrokerNormalisation, Table) {
    const auto on = [](std::string url) {
        AiWebSearchBrokerConfig c;
        c.enabled = true;
        c.base_url = std::move(url);
        return c;
    };
    // The address has a wrong scheme and a query, yet a broker that is off must not block the
    // settings, so neither is reported.
    AiWebSearchBrokerConfig off_bad = on("ftp://nowhere?x");
    off_bad.enabled = false;
    AiWebSearchBrokerConfig bad_mode = on("http://h");
    bad_mode.fallback_mode = "Never";
    AiWebSearchBrokerConfig no_address;
    no_address.enabled = true;
    // The mode is checked even where the address is blank and the broker would end up off.
    AiWebSearchBrokerConfig blank_bad_mode = on("");
    blank_bad_mode.fallback_mode = "sometimes";
    const std::vector<BrokerCase> cases = {
        {"off ignores address", off_bad, ""},
        {"mode checked first", bad_mode, "webSearchBroker.fallbackMode is invalid"},
        // On without an address (the settings page's default) is off, not a fault.
        {"blank address", on("  "), ""},
        {"absent address", no_address, ""},
        {"mode checked without an address", blank_bad_mode, "webSearchBroker.fallbackMode is invalid"},
        {"query", on("http://h/?a"), "webSearchBroker.baseUrl cannot contain query or fragment"},
        {"no scheme", on("h/api"), "webSearchBroker.baseUrl must include http:// or https://"},
        {"bad scheme", on("HTTP://h"), "webSearchBroker.baseUrl must use http or https"},
        {"no host", on("http:///x"), "webSearchBroker.baseUrl host is required"},
        {"credentials", on("http://u@h"), "webSearchBroker.baseUrl cannot contain embedded credentials"},
        {"bare ipv6", on("http://::1"), "IPv6 host must be enclosed in brackets"},
        {"empty port", on("http://[::1]:"), "Port is invalid"},
        {"port range", on("http://h:70000"), "Port is invalid"},
        {"host missing", on("http://:80"), "Host or port is invalid"},
        {"empty path", on(" http://h// "), "http://h/search"},
        {"api path", on("http://h/api"), "http://h/api/search"},
        {"search kept", on("https://h/api/search/"), "https://h/api/search"},
        {"ipv6 with port", on("http://[::1]:8080/x"), "http://[::1]:8080/x/search"},
    };
    for (const auto& c : cases) {
        const auto r = core::normalize_web_search_broker_config(c.config);
        EXPECT_EQ(r.ok() ? r->search_url : r.message(), c.expected) << c.name;
    }
}

TEST(BrokerNormalisation, FieldsAndDefaults) {
    // No broker settings at all is a valid input and gives a broker that is off with the default
    // mode.
    auto none = core::normalize_web_search_broker_config(std::nullopt);
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->enabled);
    EXPECT_EQ(none->fallback_mode, core::WebSearchBrokerFallbackMode::WhenProviderSearchUnavailable);

    AiWebSearchBrokerConfig c;
    c.enabled = false;
    c.disabled_reason = " remoteAgentLoginRequired ";
    c.fallback_mode = " never ";
    c.token = "tok";
    auto off = core::normalize_web_search_broker_config(c);
    ASSERT_TRUE(off.ok());
    // The reason is trimmed before it is compared, and so is the mode below. The token is dropped
    // because the broker is off.
    EXPECT_TRUE(off->login_required);
    EXPECT_FALSE(off->token);
    EXPECT_EQ(off->fallback_mode, core::WebSearchBrokerFallbackMode::Never);

    c.enabled = true;
    c.base_url = "https://b";
    c.token = "  tok ";
    c.account_username = " ";
    c.fallback_mode = "alwaysForWebSearchRequests";
    auto enabled = core::normalize_web_search_broker_config(c);
    ASSERT_TRUE(enabled.ok());
    EXPECT_TRUE(enabled->enabled);
    // The disabled reason is still set on c, but it counts only for a broker that is off.
    EXPECT_FALSE(enabled->login_required);
    EXPECT_EQ(enabled->token, std::optional<std::string>("tok"));
    // A blank user name becomes absent, while the token just loses its blanks.
    EXPECT_FALSE(enabled->account_username);
    EXPECT_EQ(enabled->fallback_mode, core::WebSearchBrokerFallbackMode::AlwaysForWebSearchRequests);

    // The same settings without an address: off, with nothing carried; the
    // sign-in reason stands as for any broker that is off.
    c.base_url = " ";
    auto unset = core::normalize_web_search_broker_config(c);
    ASSERT_TRUE(unset.ok());
    EXPECT_FALSE(unset->enabled);
    EXPECT_TRUE(unset->login_required);
    EXPECT_FALSE(unset->token);
    EXPECT_EQ(unset->search_url, "");
    // The mode outlives the missing address, unlike the token.
    EXPECT_EQ(unset->fallback_mode, core::WebSearchBrokerFallbackMode::AlwaysForWebSearchRequests);
}

// The broker serves a turn when set to always, or as the fallback of a
// provider that does not search itself; never when set to never.
TEST(BrokerWebSearchRule, Table) {
    using Mode = core::WebSearchBrokerFallbackMode;
    struct Case {
        Mode mode;
        bool provider_searches;
        bool applies;
    };
    // Three modes times two provider states make six rows, so the whole rule is spelled out. A new
    // mode needs two more.
    const Case cases[] = {
        {Mode::Never, false, false},
        {Mode::Never, true, false},
        {Mode::WhenProviderSearchUnavailable, false, true},
        {Mode::WhenProviderSearchUnavailable, true, false},
        {Mode::AlwaysForWebSearchRequests, false, true},
        {Mode::AlwaysForWebSearchRequests, true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(broker_web_search_applies(c.mode, c.provider_searches), c.applies)
            << "mode " << static_cast<int>(c.mode) << " provider searches " << c.provider_searches;
    }
}

}  // namespace
}  // namespace brackwen::provider
