// The text tests that decide about web search: the user's intent, an answer
// that only claims to search, a provider's rejection of search, whether the
// broker may take over, and the run's web-search mode.

#include <gtest/gtest.h>

#include "agent/provider/provider_request.h"
#include "agent/provider/web_search.h"

namespace brackwen::provider {
namespace {

// Three rules meet here. Words such as latest, online or release notes ask for a search; words
// about the workspace cancel that; an outright request such as search the web wins even when the
// repo is mentioned. English words count only as whole words: tests is local but contests is not,
// and the underscore in my_local joins it into one word that is not local. The rows with cmake,
// GTK and pnpm expect no search although latest or release notes is present.
TEST(WebSearchIntent, Table) {
    const struct {
        const char* text;
        bool search;
    } cases[] = {
        {"What changed in the latest release?", true},
        {"Show me the latest build log in the workspace", false},
        {"Run the tests and look up the error", false},
        {"Look up the contests of this year", true},
        {"Search the web for the build files of the repo", true},
        {"Is the official website down?", true},
        {"ONLINE docs for zlib", true},
        {"Read the release notes", true},
        {"Read the release notes in my folder", false},
        {"Read the release notes of the local copy", false},
        {"Read the release notes of my_local copy", true},
        {"Check cmake release notes", false},
        {"Latest GTK release notes", false},
        {"Latest pnpm release", false},
        {"最新的版本是什么", true},
        {"项目里最新的文件", false},
        {"帮我联网查一下项目", true},
        {"Explain this function", false},
        {"", false},
        {"LATEST news", true},
        {"Public Information about Debian", true},
        // A phrase that begins inside an unfinished longer one, a repeated
        // first character, and a workspace word that ends the text.
        {"Open the official web search page", true},
        {"Check the official webpage", false},
        {"最最新消息", true},
        {"What is the latest test", false},
        {"Which folder holds the notes online", true},
    };
    // A short message is searched phrase by phrase and a long one by one
    // automaton; both give the same answers (the padding is blank).
    const std::string padding(600, ' ');
    // Each text is tried in three positions. Bare, its last word ends at the end of the input;
    // padded on both sides, blanks surround it; padded after, it still begins at the first
    // character. Word boundaries have to hold in all three, and an empty text stays without intent
    // even as 600 or 1200 blanks.
    for (const auto& c : cases) {
        EXPECT_EQ(detect_web_search_intent(c.text), c.search) << c.text;
        EXPECT_EQ(detect_web_search_intent(padding + c.text + padding), c.search) << "padded: " << c.text;
        EXPECT_EQ(detect_web_search_intent(c.text + padding), c.search) << "padded after: " << c.text;
    }
}

// A claim needs three things: a phrase that promises a search, at most 260 characters, and no sign
// of a real answer. A link, a named source, or words like according to make the text an answer,
// even when the phrase is in it. Letter case and the kind or number of blanks inside the phrase do
// not matter.
TEST(WebSearchClaim, Table) {
    // 13 characters and 260 more make 273, over the limit, so the phrase no longer counts.
    const std::string long_claim = "I can search " + std::string(260, 'x');
    const struct {
        std::string text;
        bool claim;
    } cases[] = {
        {"Sure, I can search that for you.", true},
        {"Let\nme   search\tthat.", true},
        {"I CAN LOOK UP the docs.", true},
        {"I'll search now.", true},
        {"稍等，我来查一下。", true},
        {"I can search: https://zlib.net says 1.3.1", false},
        {"According to the notes, I can search nothing.", false},
        {"I can search. Source: zlib.net", false},
        {"根据搜索，我可以查到", false},
        {long_claim, false},
        {"zlib 1.3.1 was released in January.", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(claims_web_search_capability(c.text), c.claim) << c.text;
    // 260 characters pass, counted as characters.
    std::string at_limit = "i can search ";
    while (at_limit.size() < 260) at_limit += "y";
    EXPECT_TRUE(claims_web_search_capability(at_limit));
    EXPECT_FALSE(claims_web_search_capability(at_limit + "y"));
    // 4 characters and 256 more give 260 characters but 780 bytes in UTF-8. A limit on bytes would
    // already reject this text.
    std::string cjk = "我可以查";
    for (int i = 0; i < 256; ++i) cjk += "字";
    EXPECT_TRUE(claims_web_search_capability(cjk));
    EXPECT_FALSE(claims_web_search_capability(cjk + "字"));
}

TEST(WebSearchClaim, StringSlicesSkipEmptyPieces) {
    // The ideographic space and the no-break space separate words just as ASCII blanks do. Blanks
    // at either end, or two in a row, give no empty slice. The slices are views into the text, not
    // copies.
    const auto slices = collect_string_slices(" \u3000let\n\nme\u00a0search ");
    EXPECT_EQ(slices, (std::vector<std::string_view>{"let", "me", "search"}));
}

// Two ways lead to true. The name written web_search or web-search is enough by itself, though
// with a plain blank it is not. Otherwise the error must complain of an invalid parameter or tool
// schema in general terms; if it names max_tokens, another setting is at fault and the answer is
// false. Letter case does not matter, and near pairs such as invalid params with and without from
// provider mark how narrow the wording is.
TEST(WebSearchUnsupported, Table) {
    const struct {
        const char* error;
        bool unsupported;
    } cases[] = {
        {"web_search is not supported by this model", true},
        {"Unknown parameter: web_search_options", true},
        {"Web-Search unavailable", true},
        {"web search disabled", false},
        {"Invalid parameter: foo", true},
        {"invalid parameter max_tokens", false},
        {"InvalidParameter", true},
        {"parameter x is not valid", true},
        {"invalid params from provider", true},
        {"invalid params", false},
        {"tools[0].parameters is invalid", true},
        {"\"tools\" schema is null", true},
        {"tool schema not a valid dictionary", true},
        {"tools[0].parameters is invalid for max_tokens", false},
        {"tools[0] is invalid", false},
        {"rate limited", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_web_search_unsupported_error(c.error), c.unsupported) << c.error;
}

// Toggle 1 allows the fallback whatever the text says; the other values ask the text for its
// intent. The broker has the last word: the mode Never, or a broker that is neither ready nor
// waiting for a sign-in, forbids it in every row.
TEST(WebSearchFallbackAllowed, Table) {
    using Mode = core::WebSearchBrokerFallbackMode;
    core::NormalizedWebSearchBrokerConfig ready;
    ready.enabled = true;
    ready.search_url = "https://b/search";
    // Not enabled, but still accepted for the fallback, since the turn then has something to tell
    // the user: to sign in first.
    core::NormalizedWebSearchBrokerConfig sign_in;
    sign_in.login_required = true;
    const core::NormalizedWebSearchBrokerConfig off;
    const char* web = "Search the web for zlib";
    const char* local = "Explain this function";
    const struct {
        const char* name;
        int toggle;
        core::NormalizedWebSearchBrokerConfig broker;
        Mode mode;
        const char* text;
        bool allowed;
    } cases[] = {
        {"on, ready", 1, ready, Mode::WhenProviderSearchUnavailable, local, true},
        {"on, sign-in", 1, sign_in, Mode::AlwaysForWebSearchRequests, local, true},
        {"on, never", 1, ready, Mode::Never, web, false},
        {"on, off", 1, off, Mode::AlwaysForWebSearchRequests, web, false},
        {"automatic, web", 0, ready, Mode::WhenProviderSearchUnavailable, web, true},
        {"automatic, local", 0, ready, Mode::AlwaysForWebSearchRequests, local, false},
        {"toggle off still asks the text", 2, ready, Mode::WhenProviderSearchUnavailable, web, true},
    };
    // Taken by value because the table is const and the row's mode still has to be written into
    // its broker.
    for (auto c : cases) {
        c.broker.fallback_mode = c.mode;
        EXPECT_EQ(web_search_fallback_allowed(c.toggle, c.broker, c.text), c.allowed) << c.name;
    }
}

// A search already made in the run is looked for first and wins over the toggle, even over off.
// Only then does the toggle decide: 1 searches, 2 does not, and 0 goes by the text.
TEST(WebSearchMode, Table) {
    using protocol::AiRuntimeRecoveryContext;
    using protocol::AiRuntimeRecoveryEvent;
    // The flag ok has three states, and the table needs all of them: absent, false and true.
    const auto event = [](std::string type, std::optional<bool> ok, std::optional<std::string> tool = {}) {
        AiRuntimeRecoveryEvent e;
        e.type = std::move(type);
        e.ok = ok;
        e.tool_name = std::move(tool);
        return e;
    };
    // Wraps the context in an optional, so a row can also stand for a run without any recovery
    // data.
    const auto context = [](std::optional<AiRuntimeRecoveryEvent> last, std::vector<AiRuntimeRecoveryEvent> recent) {
        AiRuntimeRecoveryContext c;
        c.last_safe_event = std::move(last);
        c.recent_events = std::move(recent);
        return std::optional<AiRuntimeRecoveryContext>(std::move(c));
    };
    const char* web = "What is the latest zlib release?";
    const char* local = "Explain this function";
    // The two event types read ok differently. A web_search.result counts unless ok is false; a
    // tool_result counts only when ok is true and the tool is web_search. An event that does not
    // count leaves the decision to the toggle and the text, hence search for toggle 1 and none for
    // the local text.
    const struct {
        const char* name;
        int toggle;
        const char* text;
        std::optional<AiRuntimeRecoveryContext> recovery;
        WebSearchMode mode;
    } cases[] = {
        {"automatic, web", 0, web, std::nullopt, WebSearchMode::search},
        {"automatic, local", 0, local, std::nullopt, WebSearchMode::none},
        {"requested", 1, local, std::nullopt, WebSearchMode::search},
        {"off", 2, web, std::nullopt, WebSearchMode::none},
        {"result with ok absent", 1, web, context(event("web_search.result", std::nullopt), {}), WebSearchMode::already_done},
        {"result with ok false", 1, web, context(event("web_search.result", false), {}), WebSearchMode::search},
        {"tool result in the recent events", 2, web,
         context(std::nullopt, {event("delta", {}), event("tool_result", true, "web_search")}), WebSearchMode::already_done},
        {"tool result needs ok true", 0, local, context(event("tool_result", std::nullopt, "web_search"), {}), WebSearchMode::none},
        {"other tool", 0, local, context(event("tool_result", true, "read_file"), {}), WebSearchMode::none},
    };
    for (const auto& c : cases) EXPECT_EQ(decide_web_search_mode(c.toggle, c.text, c.recovery), c.mode) << c.name;
}

}  // namespace
}  // namespace brackwen::provider
