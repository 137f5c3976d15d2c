#include "agent/provider/web_search.h"

#include <array>
#include <cstdint>
#include <deque>
#include <span>

#include "agent/provider/provider_settings.h"
#include "base/encoding/utf8.h"
#include "base/phrase_match.h"
#include "base/unicode.h"
#include "core/web_search_broker.h"

namespace brackwen::provider {

namespace {

using Phrases = std::span<const std::string_view>;

constexpr std::array<std::string_view, 11> kExplicitWebPhrases = {
    "web search", "search the web",    "internet", "online", "public web", "official site",
    "official website", "联网", "网上", "在线", "官网"};

// Anything naming the project at hand; "cmake" and "gtk" are this program's
// own build tool and desktop framework.
constexpr std::array<std::string_view, 19> kWorkspacePhrases = {
    "workspace", "repository", "codebase", "directory", "folder", ".ai/", "agents.md",
    "skills",    "cmake",      "pnpm",     "gtk",       "工作区", "仓库",
    "代码", "文件", "技能", "构建", "测试", "项目"};

constexpr std::array<std::string_view, 8> kWorkspaceWords = {"repo",  "local", "file", "files",
                                                             "skill", "build", "test", "tests"};

constexpr std::array<std::string_view, 8> kFreshnessPhrases = {
    "look up", "latest", "release notes", "official docs", "official documentation", "public information",
    "最新", "公开信息"};

constexpr std::array<std::string_view, 23> kCapabilityPhrases = {
    "支持联网搜索", "支持 web search", "我支持联网",
    "我可以查", "可以帮你查", "我现在就",
    "现在就可以", "立即查", "马上查", "我来查",
    "我去查", "让我查", "让我立即查", "稍等",
    "i support web search", "i can search", "i can look up", "let me search", "let me look up",
    "i will search", "i'll search", "i will look up", "i'll look up"};

constexpr std::array<std::string_view, 7> kSourceMarkers = {
    "http://", "https://", "来源", "source", "according to", "根据搜索",
    "搜索结果"};

constexpr std::array<std::string_view, 4> kWebSearchWords = {"web_search", "web search", "web-search",
                                                             "web_search_options"};
constexpr std::array<std::string_view, 8> kRejectionWords = {"unsupported", "not support", "not supported",
                                                             "unavailable", "not enabled", "unrecognized",
                                                             "unknown",     "invalid"};
constexpr std::array<std::string_view, 2> kInvalidParameterWords = {"invalidparameter", "invalid parameter"};
constexpr std::array<std::string_view, 3> kToolsWords = {"tools[", "\"tools\"", "tool schema"};
constexpr std::array<std::string_view, 4> kSchemaWords = {"parameters", "input_schema", "valid dictionary",
                                                          "schema"};
constexpr std::array<std::string_view, 4> kSchemaRejectionWords = {"invalid", "none", "null", "valid dictionary"};

constexpr std::size_t kMaxCapabilityClaimChars = 260;

bool is_workspace_word(std::string_view word) {
    for (const std::string_view candidate : kWorkspaceWords)
        if (word == candidate) return true;
    return false;
}

// The intent test's phrase groups as bits of one scan's result.
enum IntentGroup : unsigned { kExplicitWeb = 1, kWorkspace = 2, kFreshness = 4 };

// Every phrase of the intent test in one automaton (a trie whose missing
// steps follow the longest suffix that is again a phrase prefix), so the
// lower-cased text is read once, one table step per byte, however many
// phrases there are. A long message then costs a small multiple of its
// lower-casing rather than one search per phrase.
class IntentScanner {
  public:
    IntentScanner() {
        // Each byte that occurs in a phrase gets a column of its own; all
        // other bytes share column 0, which leads back to the root from
        // every state. The rows are then a few dozen steps wide, not 256.
        for (const Phrases phrases : kIntentPhraseGroups)
            for (const std::string_view phrase : phrases)
                for (const char c : phrase) {
                    std::uint8_t& column = column_of_[static_cast<unsigned char>(c)];
                    if (column == 0) column = static_cast<std::uint8_t>(columns_++);
                }
        std::size_t bytes = 1;
        for (const Phrases phrases : kIntentPhraseGroups)
            for (const std::string_view phrase : phrases)
                bytes += phrase.size();
        next_.reserve(bytes * columns_);
        groups_.reserve(bytes);
        new_state();
        add(kExplicitWebPhrases, kExplicitWeb);
        add(kWorkspacePhrases, kWorkspace);
        add(kFreshnessPhrases, kFreshness);
        link();
    }

    // The groups with a phrase in `text`, and kWorkspace also for a whole
    // workspace word (a longest run of ASCII letters, digits and "_"); the
    // scan stops at the first explicit phrase, which decides alone.
    unsigned scan(std::string_view text) const {
        unsigned found = 0;
        std::uint16_t state = 0;
        std::size_t word_begin = std::string_view::npos;
        for (std::size_t i = 0; i < text.size(); ++i) {
            state = step(state, text[i]);
            found |= groups_[state];
            if (found & kExplicitWeb) return found;
            if (is_word_byte(text[i])) {
                if (word_begin == std::string_view::npos) word_begin = i;
            } else if (word_begin != std::string_view::npos) {
                if (is_workspace_word(text.substr(word_begin, i - word_begin))) found |= kWorkspace;
                word_begin = std::string_view::npos;
            }
        }
        if (word_begin != std::string_view::npos && is_workspace_word(text.substr(word_begin))) found |= kWorkspace;
        return found;
    }

  private:
    static constexpr std::uint16_t kNone = 0xFFFF;
    static constexpr std::array<Phrases, 3> kIntentPhraseGroups = {
        Phrases(kExplicitWebPhrases), Phrases(kWorkspacePhrases), Phrases(kFreshnessPhrases)};

    std::uint16_t step(std::uint16_t state, char c) const {
        return next_[state * columns_ + column_of_[static_cast<unsigned char>(c)]];
    }

    std::uint16_t& edge(std::size_t state, std::size_t column) { return next_[state * columns_ + column]; }

    void new_state() {
        next_.resize(next_.size() + columns_, kNone);
        groups_.push_back(0);
    }

    void add(Phrases phrases, unsigned group) {
        for (const std::string_view phrase : phrases) {
            std::size_t state = 0;
            for (const char c : phrase) {
                const std::size_t column = column_of_[static_cast<unsigned char>(c)];
                if (edge(state, column) == kNone) {
                    const auto created = static_cast<std::uint16_t>(groups_.size());
                    new_state();
                    edge(state, column) = created;
                }
                state = edge(state, column);
            }
            groups_[state] |= group;
        }
    }

    // Breadth first, so a state's fallback (shallower) is complete before
    // the state borrows its missing steps and its groups from it.
    void link() {
        std::vector<std::uint16_t> fallback(groups_.size(), 0);
        std::deque<std::uint16_t> queue;
        for (std::size_t column = 0; column < columns_; ++column) {
            std::uint16_t& next = edge(0, column);
            if (next == kNone) {
                next = 0;
            } else {
                queue.push_back(next);
            }
        }
        while (!queue.empty()) {
            const std::uint16_t state = queue.front();
            queue.pop_front();
            groups_[state] |= groups_[fallback[state]];
            for (std::size_t column = 0; column < columns_; ++column) {
                const std::uint16_t borrowed = edge(fallback[state], column);
                std::uint16_t& next = edge(state, column);
                if (next == kNone) {
                    next = borrowed;
                } else {
                    fallback[next] = borrowed;
                    queue.push_back(next);
                }
            }
        }
    }

    std::array<std::uint8_t, 256> column_of_{};
    std::size_t columns_ = 1;
    std::vector<std::uint16_t> next_;
    std::vector<unsigned> groups_;
};

const IntentScanner& intent_scanner() {
    static const IntentScanner scanner;
    return scanner;
}

// What IntentScanner::scan finds, for a short text: one search per phrase
// costs less there than building the automaton, which a process whose
// messages are all short never needs.
constexpr std::size_t kPhraseByPhraseLimit = 512;

bool has_workspace_word(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (!is_word_byte(text[i])) {
            ++i;
            continue;
        }
        const std::size_t begin = i;
        while (i < text.size() && is_word_byte(text[i]))
            ++i;
        if (is_workspace_word(text.substr(begin, i - begin))) return true;
    }
    return false;
}

unsigned scan_phrase_by_phrase(std::string_view text) {
    if (contains_any(text, kExplicitWebPhrases)) return kExplicitWeb;
    unsigned found = 0;
    if (contains_any(text, kWorkspacePhrases) || has_workspace_word(text)) found |= kWorkspace;
    if (contains_any(text, kFreshnessPhrases)) found |= kFreshness;
    return found;
}

bool is_successful_search(const protocol::AiRuntimeRecoveryEvent& event) {
    if (event.type == "web_search.result") return !event.ok.has_value() || *event.ok;
    return event.type == "tool_result" && event.tool_name == "web_search" && event.ok == true;
}

// Whether the text holds more than `limit` valid characters that are not
// white space: a lower bound of its length once its words are joined.
bool has_more_visible_chars(std::string_view text, std::size_t limit) {
    std::size_t seen = 0;
    while (!text.empty()) {
        const utf8::Step step = utf8::decode_one(text);
        if (step.valid && !is_white_space(step.code_point) && ++seen > limit) return true;
        text.remove_prefix(step.length);
    }
    return false;
}

}  // namespace

bool broker_web_search_applies(core::WebSearchBrokerFallbackMode mode, bool provider_searches) {
    using Mode = core::WebSearchBrokerFallbackMode;
    return mode == Mode::AlwaysForWebSearchRequests ||
           (mode == Mode::WhenProviderSearchUnavailable && !provider_searches);
}

bool detect_web_search_intent(std::string_view text) {
    const std::string lowered = full_lower_case(text);
    const unsigned found = lowered.size() <= kPhraseByPhraseLimit ? scan_phrase_by_phrase(lowered)
                                                                  : intent_scanner().scan(lowered);
    if (found & kExplicitWeb) return true;
    if (found & kWorkspace) return false;
    return (found & kFreshness) != 0;
}

std::vector<std::string_view> collect_string_slices(std::string_view text) {
    return split_white_space(text);
}

bool claims_web_search_capability(std::string_view text) {
    // Lower-casing never shortens a text, so a joined text already too long
    // is no claim whatever its phrases: a long answer is refused by counting
    // its first characters, and the join stops there too.
    if (has_more_visible_chars(text, kMaxCapabilityClaimChars)) return false;
    std::string joined;
    std::size_t chars = 0;
    for (const std::string_view word : collect_string_slices(text)) {
        if (!joined.empty()) {
            joined += ' ';
            ++chars;
        }
        joined += word;
        chars += core::count_chars(word);
        if (chars > kMaxCapabilityClaimChars) return false;
    }
    const std::string lowered = full_lower_case(joined);
    if (!contains_any(lowered, kCapabilityPhrases)) return false;
    if (core::count_chars(lowered) > kMaxCapabilityClaimChars) return false;
    return !contains_any(lowered, kSourceMarkers);
}

bool is_web_search_unsupported_error(std::string_view error) {
    const std::string lowered = ascii_lower(error);
    const bool no_max_tokens = !contains(lowered, "max_tokens");
    const bool invalid_parameter =
        (contains_any(lowered, kInvalidParameterWords) ||
         (contains(lowered, "parameter") && contains(lowered, "not valid"))) &&
        no_max_tokens;
    const bool invalid_params =
        contains(lowered, "invalid params") && contains(lowered, "provider") && no_max_tokens;
    const bool tools_schema = contains_any(lowered, kToolsWords) && contains_any(lowered, kSchemaWords) &&
                              contains_any(lowered, kSchemaRejectionWords) && no_max_tokens;
    return (contains_any(lowered, kWebSearchWords) && contains_any(lowered, kRejectionWords)) ||
           invalid_parameter || invalid_params || tools_schema;
}

bool web_search_fallback_allowed(int toggle, const core::NormalizedWebSearchBrokerConfig& broker,
                                 std::string_view user_request) {
    if (!web_search_broker_available(broker) && !broker.login_required) return false;
    if (broker.fallback_mode == core::WebSearchBrokerFallbackMode::Never) return false;
    if (toggle == 1) return true;
    return detect_web_search_intent(user_request);
}

WebSearchMode decide_web_search_mode(int toggle, std::string_view user_request,
                           const std::optional<protocol::AiRuntimeRecoveryContext>& recovery) {
    if (recovery) {
        if (recovery->last_safe_event && is_successful_search(*recovery->last_safe_event))
            return WebSearchMode::already_done;
        for (const auto& event : recovery->recent_events)
            if (is_successful_search(event)) return WebSearchMode::already_done;
    }
    if (toggle == 1) return WebSearchMode::search;
    if (toggle == 2) return WebSearchMode::none;
    return detect_web_search_intent(user_request) ? WebSearchMode::search : WebSearchMode::none;
}

}  // namespace brackwen::provider
