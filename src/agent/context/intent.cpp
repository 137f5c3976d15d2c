/*
 * Decides by word lists alone whether a message requests work. analyze_user_message_intent
 * normalizes the text, cuts it into clauses and looks for action verbs in each;
 * occurrence_asks_action then judges every whole-word hit by what stands before and after it in
 * the same clause. One accepted hit makes the whole message a request, so the refusals only cancel
 * single occurrences. requires_workspace_action runs the same test on selected commands joined
 * with the message, then on the message alone. Matching is done on lower-cased text, so the ASCII
 * list items must be lower case too.
 */
#include "agent/context/intent.h"

#include <array>
#include <string_view>

#include "base/encoding/utf8.h"
#include "base/unicode.h"

namespace brackwen::context {

namespace {

// The characters that end a clause.
constexpr std::u32string_view kClauseSeparators = U"\r\n,;:.!，；：。！";

// The lists are tried in this order; blanks inside items belong to them.
constexpr std::array<std::string_view, 59> kActionVerbs = {
    "提交",       "推送",     "构建",     "修复",   "更新",     "生成",   "同步",    "打包",    "重建",
    "重新打包",   "重新生成", "重新执行", "继续",   "验证",     "测试",   "安装",    "部署",    "执行",
    "创建",       "修改",     "保存",     "写入",   "发布",     "重构",   "迁移",    "运行",    "commit",
    "push",       "build",    "fix",      "update", "generate", "sync",   "package", "rebuild", "repackage",
    "regenerate", "rerun",    "continue", "resume", "verify",   "test",   "install", "卸载",    "移除",
    "uninstall",  "remove",   "deploy",   "run",    "execute",  "create", "modify",  "write",   "save",
    "release",    "refactor", "migrate",  "edit",   "implement"};

// Searched as plain substrings, so the blanks around the English words are what keeps "button"
// from counting as "but".
constexpr std::array<std::string_view, 8> kContrastWords = {" but ", " however ", " instead ", " yet ",
                                                            "但是",  "不过",      "而是",      "但"};

// Matched as whole words anywhere in the scope before a verb. Contractions are listed with both
// the straight and the curly apostrophe because normalization does not unify them.
constexpr std::array<std::string_view, 26> kNegations = {
    "don't",      "don\u2019t", "do not",    "never",      "avoid",  "without", "skip",
    "no need to", "need not",   "must not",  "should not", "cannot", "can't",   "can\u2019t",
    "won't",      "won\u2019t", "would not", "不要",       "别",     "禁止",    "无需",
    "不必",       "避免",       "跳过",      "不能",       "不需要"};

// A longer Chinese form must stand before its own beginning: were "麻烦" tried before "麻烦你", a stray
// "你" would stay at the front of the lead and hide what follows.
constexpr std::array<std::string_view, 14> kPolitePrefixes = {"could you please ",
                                                              "would you please ",
                                                              "can you please ",
                                                              "could you ",
                                                              "would you ",
                                                              "will you ",
                                                              "can you ",
                                                              "please ",
                                                              "kindly ",
                                                              "麻烦你",
                                                              "请你",
                                                              "麻烦",
                                                              "请",
                                                              "帮我"};

// Compared with the start of the lead after polite prefixes are gone. "can we push" is therefore a
// question, while "can you push" loses "can you " and counts as a request.
constexpr std::array<std::string_view, 45> kQuestionStarts = {
    "how ",        "what ",       "why ",        "when ",      "where ",    "which ",    "whether ",
    "should ",     "can i ",      "can we ",     "can this ",  "can that ", "can it ",   "could i ",
    "could we ",   "could this ", "could that ", "could it ",  "would i ",  "would we ", "would this ",
    "would that ", "would it ",   "will this ",  "will that ", "will it ",  "do i ",     "do we ",
    "do you ",     "does ",       "did ",        "is ",        "are ",      "was ",      "were ",
    "如何",        "怎么",        "怎样",        "为什么",     "为何",      "是否",      "能否",
    "可否",        "该不该",      "应不应该"};

// Unlike the starts above, these count anywhere in the lead, which catches "show me how to build".
constexpr std::array<std::string_view, 8> kQuestionMarkers = {" how to ", " whether to ", "如何", "怎么",
                                                              "怎样",     "是否",         "能否", "可否"};

// Compared with a lead whose trailing blank is cut, hence no blank at the end. The leading blank
// keeps a word such as "brand" from ending in "and".
constexpr std::array<std::string_view, 7> kConjunctions = {" and", " then", " also", "并",
                                                           "并且", "然后",  "再"};

// These refuse a verb only when no conjunction stands directly before it, see
// occurrence_asks_action.
constexpr std::array<std::string_view, 16> kExplanationStarts = {
    "explain ", "describe ",  "analyze ", "analyse ",     "discuss ",
    "review ",  "summarize ", "tell me ", "show me how ", "help me understand ",
    "解释",     "说明",       "分析",     "讨论",         "描述",
    "告诉我"};

constexpr std::array<std::string_view, 5> kRecencyWords = {"current", "latest", "last", "previous", "recent"};

// Must equal everything after the verb, question marks aside: "results" matches, "results page"
// does not.
constexpr std::array<std::string_view, 11> kStatusWords = {"result",   "results",    "status", "output",
                                                           "plan",     "plans",      "option", "options",
                                                           "approach", "approaches", "summary"};

constexpr std::array<std::string_view, 4> kStatusNounsZh = {"结果", "方案", "状态", "进度"};

constexpr std::array<std::string_view, 7> kQuestionEndingsZh = {"是什么", "有哪些", "如何", "怎么样",
                                                                "怎样",   "多少",   "何时"};

bool is_ascii_text(std::string_view text) {
    for (const char c : text) {
        // The cast matters where char is signed: bytes from 0x80 up would be negative there and
        // never pass the comparison.
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

bool is_word_byte(char c) {
    // Bytes of non-ASCII characters are not word bytes, so "push" in "请push代码" still stands as a
    // whole word.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// An occurrence of `item` at `pos` counts as a whole word: always for an item
// with a non-ASCII character, else when no letter, digit or "_" touches it.
bool is_whole_word_match(std::string_view text, std::size_t pos, std::string_view item) {
    if (!is_ascii_text(item)) return true;
    if (pos > 0 && is_word_byte(text[pos - 1])) return false;
    const std::size_t end = pos + item.size();
    return end >= text.size() || !is_word_byte(text[end]);
}

bool contains_whole_word(std::string_view text, std::string_view item) {
    // The search goes on after a rejected hit: in "rebuild build" the first "build" touches a
    // letter, the second is accepted.
    for (std::size_t pos = text.find(item); pos != std::string_view::npos; pos = text.find(item, pos + 1)) {
        if (is_whole_word_match(text, pos, item)) return true;
    }
    return false;
}

template <std::size_t N>
bool any_whole_word(std::string_view text, const std::array<std::string_view, N>& items) {
    for (const std::string_view item : items) {
        if (contains_whole_word(text, item)) return true;
    }
    return false;
}

template <std::size_t N>
bool starts_with_any(std::string_view text, const std::array<std::string_view, N>& items) {
    for (const std::string_view item : items) {
        if (text.starts_with(item)) return true;
    }
    return false;
}

template <std::size_t N>
bool ends_with_any(std::string_view text, const std::array<std::string_view, N>& items) {
    for (const std::string_view item : items) {
        if (text.ends_with(item)) return true;
    }
    return false;
}

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& items) {
    for (const std::string_view item : items) {
        if (text.find(item) != std::string_view::npos) return true;
    }
    return false;
}

template <std::size_t N>
bool equals_any(std::string_view text, const std::array<std::string_view, N>& items) {
    for (const std::string_view item : items) {
        if (text == item) return true;
    }
    return false;
}

// Cuts only the front. The blank before the verb has to survive, since items such as "please " and
// "how " end in one. The offset is taken from the two data pointers, so trim_white_space must
// return a view into its argument.
std::string_view trim_start(std::string_view text) {
    const std::string_view trimmed = trim_white_space(text);
    if (trimmed.empty()) return trimmed;
    return text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

std::string_view trim_end(std::string_view text) {
    const std::string_view trimmed = trim_white_space(text);
    if (trimmed.empty()) return trimmed;
    return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

// Lower-cased, line breaks turned into " ; ", white space runs made single blanks.
std::string normalize_request(std::string_view text) {
    const std::string lower = full_lower_case(text);
    std::string broken;
    broken.reserve(lower.size());
    for (std::size_t i = 0; i < lower.size(); ++i) {
        // A CR LF pair yields one separator, not two. Breaks must become ";" before the white
        // space is collapsed, or the clause border would vanish: "Fix\r\nTest" becomes "fix ;
        // test".
        if (lower[i] == '\r' && i + 1 < lower.size() && lower[i + 1] == '\n') {
            broken += " ; ";
            ++i;
        } else if (lower[i] == '\r' || lower[i] == '\n') {
            broken += " ; ";
        } else {
            broken.push_back(lower[i]);
        }
    }
    std::string out;
    for (const std::string_view piece : split_white_space(broken)) {
        if (!out.empty()) out.push_back(' ');
        out.append(piece);
    }
    return out;
}

// The clauses are views into `text`, which must outlive them. Separators are dropped and empty
// clauses are kept, so there is always at least one. Question marks do not separate, because the
// verb test needs them at the end of the clause.
std::vector<std::string_view> split_clauses(std::string_view text) {
    std::vector<std::string_view> clauses;
    std::size_t start = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto step = utf8::decode_one(text.substr(pos));
        // Decoding whole code points lets the full-width separators be found as well as the ASCII
        // ones.
        if (step.valid && kClauseSeparators.find(step.code_point) != std::u32string_view::npos) {
            clauses.push_back(text.substr(start, pos - start));
            pos += step.length;
            start = pos;
            continue;
        }
        // Advancing at least one byte guarantees that the loop ends, even when the decoder reports
        // a length of zero.
        pos += step.length == 0 ? 1 : step.length;
    }
    clauses.push_back(text.substr(start));
    return clauses;
}

// The lead with every polite prefix (and the white space after it) removed.
std::string_view strip_polite_prefixes(std::string_view lead) {
    bool removed = true;
    // Prefixes can be stacked, so the list is tried again after each removal: "please could you "
    // shrinks to an empty lead. Every round removes a non-empty item, which bounds the loop.
    while (removed) {
        removed = false;
        for (const std::string_view item : kPolitePrefixes) {
            if (lead.starts_with(item)) {
                lead = trim_start(lead.substr(item.size()));
                removed = true;
                break;
            }
        }
    }
    return lead;
}

std::string_view strip_question_marks(std::string_view text) {
    while (true) {
        if (text.ends_with("?")) {
            text.remove_suffix(1);
        } else if (text.ends_with("？")) {
            // The full-width mark takes several bytes in UTF-8 and has to go as a whole.
            text.remove_suffix(std::string_view("？").size());
        } else {
            return text;
        }
    }
}

// Whether one occurrence of a verb at `pos` in the clause asks for an action.
bool occurrence_asks_action(std::string_view clause, std::size_t pos, std::string_view verb) {
    const std::string_view prefix = clause.substr(0, pos);
    // Only words after the last contrast bear on the verb. In "don't push but build it", the scope
    // of "push" holds "don't", while that of "build" is empty and the verb is accepted.
    const std::string_view scope = text_after_last_contrast(prefix);
    if (any_whole_word(scope, kNegations)) return false;
    const std::string_view lead = strip_polite_prefixes(trim_start(scope));
    const bool question = starts_with_any(lead, kQuestionStarts) || contains_any(lead, kQuestionMarkers);
    // A conjunction right before the verb starts a new request, so an explanation opening no
    // longer refuses it: "explain the bug and fix it" is accepted at "fix", "explain the fix" is
    // not. A question still covers both halves, as in "how do i build and test".
    if (ends_with_any(trim_end(lead), kConjunctions)) {
        if (question) return false;
    } else {
        if (question) return false;
        if (starts_with_any(lead, kExplanationStarts)) return false;
    }
    const std::string_view tail = trim_white_space(clause.substr(pos + verb.size()));
    const bool asked = !tail.empty() && (tail.ends_with("?") || tail.ends_with("？"));
    const std::string_view rest = trim_white_space(strip_question_marks(tail));
    // Recency and politeness are read from the full prefix, not from the scope after a contrast
    // word.
    const bool recency = any_whole_word(prefix, kRecencyWords);
    const bool polite = starts_with_any(trim_start(prefix), kPolitePrefixes);
    // Here the verb is really a noun. "latest build results" is refused even without a question
    // mark, "build status?" because it is asked, but "please build status?" passes as a polite
    // request.
    if ((recency || (asked && !polite)) && equals_any(rest, kStatusWords)) return false;
    // The Chinese counterpart needs no question mark: in "构建结果如何" the rest "结果如何" starts with a
    // status noun and ends in a question word.
    if (starts_with_any(rest, kStatusNounsZh) && ends_with_any(rest, kQuestionEndingsZh)) return false;
    return true;
}

}  // namespace

std::string_view text_after_last_contrast(std::string_view text) {
    std::size_t cut = 0;
    bool found = false;
    for (const std::string_view item : kContrastWords) {
        const std::size_t pos = text.rfind(item);
        if (pos == std::string_view::npos) continue;
        const std::size_t end = pos + item.size();
        // The furthest end wins, not the first item found. In "但是修复", "但" ends at byte 3 and "但是"
        // at byte 6; cutting at 3 would leave "是" in front.
        if (!found || end > cut) cut = end;
        found = true;
    }
    return found ? text.substr(cut) : text;
}

bool analyze_user_message_intent(std::string_view text) {
    const std::string normalized = normalize_request(text);
    // Judging each clause alone keeps a negation from crossing punctuation: "don't push, fix it"
    // is refused at "push" and accepted at "fix".
    for (const std::string_view clause : split_clauses(normalized)) {
        for (const std::string_view verb : kActionVerbs) {
            for (std::size_t pos = clause.find(verb); pos != std::string_view::npos;
                 pos = clause.find(verb, pos + 1)) {
                if (!is_whole_word_match(clause, pos, verb)) continue;
                if (occurrence_asks_action(clause, pos, verb)) return true;
            }
        }
    }
    return false;
}

bool requires_workspace_action(std::string_view message,
                               const std::vector<protocol::AiSlashCommandSelection>& slash_commands,
                               bool agent_mode) {
    if (!agent_mode) return false;
    for (const auto& command : slash_commands) {
        // Internal commands are skipped so that verbs in their own descriptions cannot turn a
        // plain message into an action.
        if (command.domain == protocol::AiSlashCommandDomain::Internal) continue;
        std::string text;
        for (const std::string* part :
             {&command.id, &command.name, &command.label, &command.description, &command.prompt}) {
            text += *part;
            // The blank keeps the last word of one field from fusing with the first word of the
            // next, which would spoil the whole-word test.
            text.push_back(' ');
        }
        text.append(message);
        if (analyze_user_message_intent(text)) return true;
    }
    // The message is also tested alone, because command text can mask it. With the label "how to
    // deploy" and the message "push", the joined clause reads as a question, yet "push" by itself
    // is a request.
    return analyze_user_message_intent(message);
}

}  // namespace brackwen::context
