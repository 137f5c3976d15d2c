/*
 * Decides whether a reply promises a workspace action that it never requested. Both texts are
 * normalised and tested against the phrase tables in a fixed order: copied tool facts, an agreed
 * wait for confirmation, promises to rerun or use a tool, then words of completion or blockage. If
 * none of these settles it, the raw reply is cut into sentences, and one sentence with both an
 * intent and an action word is enough. The first test that applies gives the answer, so moving a
 * test changes the results.
 */
#include "agent/loop/follow_up.h"

#include <array>

#include "base/encoding/utf8.h"
#include "base/phrase_match.h"
#include "base/unicode.h"

namespace brackwen::loop {
namespace {

// All entries are lower case; each table matches when any entry is a byte
// substring of the normalised text.
constexpr std::array<std::string_view, 31> kUserConfirmationPhrases = {"等待我确认",
                                                                       "等我确认",
                                                                       "待我确认",
                                                                       "我确认后",
                                                                       "我确认再",
                                                                       "确认后再执行",
                                                                       "确认再执行",
                                                                       "确认后执行",
                                                                       "确认后再",
                                                                       "先让我确认",
                                                                       "先给我确认",
                                                                       "先发给我确认",
                                                                       "先把提交message发给我",
                                                                       "提交message发给我",
                                                                       "提交 message 发给我",
                                                                       "先把提交消息发给我",
                                                                       "提交消息发给我",
                                                                       "发给我等待",
                                                                       "等我明确",
                                                                       "wait for my confirmation",
                                                                       "wait for me to confirm",
                                                                       "after i confirm",
                                                                       "before i confirm",
                                                                       "let me confirm",
                                                                       "send me the commit message",
                                                                       "ask me to confirm",
                                                                       "confirm before",
                                                                       "before committing",
                                                                       "before commit",
                                                                       "before pushing",
                                                                       "before push"};

// Counts only together with a match in the user's table: a reply that asks for confirmation nobody
// requested is not excused by it.
constexpr std::array<std::string_view, 27> kReplyConfirmationPhrases = {"请确认",
                                                                        "等待你确认",
                                                                        "等待你的确认",
                                                                        "等你确认",
                                                                        "待你确认",
                                                                        "你确认后",
                                                                        "确认后我再",
                                                                        "确认后再",
                                                                        "确认前不",
                                                                        "不会在确认前",
                                                                        "在你确认前不会",
                                                                        "回复\"确认\"",
                                                                        "回复“确认”",
                                                                        "明确确认",
                                                                        "等待用户确认",
                                                                        "等你明确",
                                                                        "please confirm",
                                                                        "waiting for your confirmation",
                                                                        "after you confirm",
                                                                        "once you confirm",
                                                                        "before you confirm",
                                                                        "will wait for confirmation",
                                                                        "awaiting confirmation",
                                                                        "won't commit",
                                                                        "will not commit",
                                                                        "won't push",
                                                                        "will not push"};

// This table and the next two are tested together, and a reply must match all three. "已批准，重新执行命令"
// matches through "已批准", "重新执行" and "命令".
constexpr std::array<std::string_view, 11> kApprovalPhrases = {
    "已批准", "已经批准", "已允许",        "已经允许",      "你已允许",      "用户已确认",
    "批准后", "approved", "post-approval", "post approval", "after approval"};

constexpr std::array<std::string_view, 10> kRerunPhrases = {
    "重新执行", "执行刚才", "继续执行", "重新调用",  "重新运行",
    "重试",     "retry",    "rerun",    "run again", "execute again"};

constexpr std::array<std::string_view, 18> kRerunActionWords = {
    "命令",      "工具",       "调用",    "读取", "查找", "生成", "执行",   "运行",     "run_command",
    "read_file", "find_files", "command", "tool", "read", "find", "search", "generate", "run"};

// Straight and curly apostrophes are listed separately because normalising lowers case and joins
// blanks but leaves quotation marks as they are.
constexpr std::array<std::string_view, 9> kFirstPersonIntentPhrases = {
    "i need to",     "i will",       "i'll",         "i’ll",     "let me",
    "i am going to", "i'm going to", "i’m going to", "i plan to"};

constexpr std::array<std::string_view, 23> kToolMentions = {
    "brackwen-tool", "workspace tool", "tool call",     "tool request",   "use a tool",      "use the tool",
    "use tools",     "call a tool",    "call the tool", "invoke a tool",  "invoke the tool", "subagent",
    "sub-agent",     "read_file",      "read_line",     "list_workspace", "find_files",      "search_files",
    "run_command",   "write_file",     "replace_text",  "create_file",    "apply_patch"};

// One match anywhere in the reply rules out the sentence search. The rerun and tool-mention tests
// run earlier and are not affected by this table.
constexpr std::array<std::string_view, 32> kCompletionOrBlockerPhrases = {
    "已完成",      "已经完成",  "已提交", "已推送",      "已修改",  "已创建",   "已执行",     "结果如下",
    "验证通过",    "测试通过",  "无法",   "不能",        "阻塞",    "缺少",     "未能",       "权限",
    "批准",        "completed", "done",   "commit hash", "pushed",  "modified", "created",    "verified",
    "test passed", "unable",    "cannot", "can't",       "blocked", "missing",  "permission", "approval"};

constexpr std::array<std::string_view, 84> kIntentPhrases = {
    "我需要先",   "需要先",     "我先",       "让我先",     "我来先",     "我来",           "我将先",
    "我会先",     "我现在",     "现在读取",   "现在查看",   "现在检查",   "现在查找",       "现在执行",
    "现在运行",   "现在写入",   "现在创建",   "现在生成",   "现在保存",   "现在重新",       "现在基于",
    "现在根据",   "正在读取",   "正在查看",   "正在检查",   "正在查找",   "正在执行",       "正在运行",
    "正在写入",   "正在创建",   "正在生成",   "正在保存",   "正在搜索",   "接下来读取",     "接下来查看",
    "接下来检查", "接下来查找", "接下来搜索", "接下来写入", "接下来创建", "接下来生成",     "接下来保存",
    "接下来我会", "接下来我将", "我会继续",   "我将继续",   "我需要再",   "需要再",         "同时读取",
    "同时查看",   "同时检查",   "同时查找",   "重新检查",   "重新执行",   "继续读取",       "继续查看",
    "继续检查",   "继续查找",   "继续执行",   "我用",       "我会用",     "先读取",         "先查看",
    "先检查",     "先搜索",     "先执行",     "让我",       "让我重新",   "让我搜索",       "我重新",
    "重新读取",   "重新查看",   "我先搜索",   "马上读取",   "立即读取",   "立即执行",       "i need to",
    "i will",     "i'll",       "let me",     "i will use", "i'll use",   "i should first", "i am going to"};

// Matched as substrings, since Chinese text puts no blanks between words.
constexpr std::array<std::string_view, 21> kActionVerbsZh = {
    "读取", "查看", "检查", "查找", "执行", "运行", "处理", "修改", "提交", "推送", "构建",
    "测试", "验证", "写入", "创建", "生成", "定位", "确认", "重试", "拟定", "搜索"};

// Compared with whole words, unlike the other tables, so "running" does not count as "run". The
// entries are three to eight letters long, and has_action_word relies on those bounds.
constexpr std::array<std::string_view, 19> kActionWordsEn = {
    "run",   "read",   "find",   "edit",   "push",   "test",   "check",   "build",   "write",   "retry",
    "rerun", "search", "modify", "commit", "verify", "create", "inspect", "execute", "generate"};

// Written in lower case because it is searched for in the normalised reply.
constexpr std::string_view kFactsHeader = "[brackwen tool usage facts for this assistant message]";

// The ASCII full stop is left out, so a file name such as "main.cpp" does not split a sentence and
// separate the intent from its action word. The full-width marks and the Chinese full stop do
// split.
bool is_sentence_boundary(char32_t c) {
    switch (c) {
        case U'\n':
        case U'\r':
        case U'!':
        case U':':
        case U';':
        case U'?':
        case U'\uFF01':
        case U'\uFF1A':
        case U'\uFF1B':
        case U'\uFF1F':
        case U'\u3002':
            return true;
        default:
            return false;
    }
}

// An ASCII letter or digit: here "_" parts words, so the tool name
// "write_file" still announces "write".
bool ascii_word_char(char c) {
    return c != '_' && is_word_byte(c);
}

// Cuts the text into runs of ASCII letters and digits and looks each one up. "write_file now"
// gives "write", "file" and "now", and the first is a match.
bool has_action_word(std::string_view sentence) {
    std::size_t pos = 0;
    while (pos < sentence.size()) {
        while (pos < sentence.size() && !ascii_word_char(sentence[pos]))
            ++pos;
        const std::size_t start = pos;
        while (pos < sentence.size() && ascii_word_char(sentence[pos]))
            ++pos;
        const auto word = sentence.substr(start, pos - start);
        // A word outside these lengths cannot equal an entry. A longer entry added to the table
        // would need the upper bound raised.
        if (word.size() < 3 || word.size() > 8) continue;
        for (const auto entry : kActionWordsEn) {
            if (word == entry) return true;
        }
    }
    return false;
}

bool sentence_announces_action(std::string_view sentence) {
    const std::string s = normalize_phrase_text(sentence);
    if (s.empty()) return false;
    if (!contains_any(s, kIntentPhrases)) return false;
    if (contains_any(s, kActionVerbsZh)) return true;
    return has_action_word(s);
}

}  // namespace

// Text that is not valid UTF-8 has only its ASCII letters lowered. Leading and trailing white
// space disappears, so "  I Will\n\nRun " becomes "i will run" and blank text becomes an empty
// string.
std::string normalize_phrase_text(std::string_view text) {
    const std::string lowered = utf8::is_valid(text) ? full_lower_case(text) : ascii_lower(text);
    std::string out;
    for (const auto piece : split_white_space(lowered)) {
        if (!out.empty()) out.push_back(' ');
        out += piece;
    }
    return out;
}

bool detect_unexecuted_followup(bool has_runtime_results, std::string_view user_request,
                                std::string_view reply) {
    const std::string r = normalize_phrase_text(reply);
    // The facts header in a reply is suspicious in two cases: no tool has given a result in this
    // run, or nothing but white space stands before the header. Otherwise the tests below decide.
    if (const auto header = r.find(kFactsHeader); header != std::string::npos) {
        if (!has_runtime_results) return true;
        if (trim_white_space(std::string_view(r).substr(0, header)).empty()) return true;
    }
    const std::string u = normalize_phrase_text(user_request);
    if (!u.empty() && !r.empty() && contains_any(u, kUserConfirmationPhrases) &&
        contains_any(r, kReplyConfirmationPhrases)) {
        return false;
    }
    if (r.empty()) return false;
    if (contains_any(r, kApprovalPhrases) && contains_any(r, kRerunPhrases) &&
        contains_any(r, kRerunActionWords)) {
        return true;
    }
    if (contains_any(r, kFirstPersonIntentPhrases) && contains_any(r, kToolMentions)) return true;
    if (contains_any(r, kCompletionOrBlockerPhrases)) return false;

    // The walk uses the raw reply, because normalising has already turned line breaks, which end a
    // sentence here, into blanks.
    std::size_t start = 0;
    std::size_t pos = 0;
    while (pos < reply.size()) {
        const auto step = utf8::decode_one(reply.substr(pos));
        // Moves at least one byte even when nothing could be decoded, so the loop ends on
        // malformed text. Invalid bytes never end a sentence.
        const std::size_t length = step.length == 0 ? 1 : step.length;
        if (step.valid && is_sentence_boundary(step.code_point)) {
            if (sentence_announces_action(reply.substr(start, pos - start))) return true;
            start = pos + length;
        }
        pos += length;
    }
    // Tests the text after the last boundary. A reply that ends in a boundary leaves an empty
    // piece, which announces nothing.
    return sentence_announces_action(reply.substr(start));
}

}  // namespace brackwen::loop
