#include "agent/context/workspace_tool_context.h"

#include <array>
#include <filesystem>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>

#include "workspace/path_helpers.h"
#include "base/debug_log.h"
#include "base/encoding/utf8.h"
#include "base/unicode.h"

namespace brackwen::context {

namespace fs = std::filesystem;

namespace {

struct QuotePair {
    std::string_view open;
    std::string_view close;
};

constexpr std::array<QuotePair, 5> kQuotePairs = {
    {{"\"", "\""}, {"'", "'"}, {"`", "`"}, {"\u201C", "\u201D"}, {"\u2018", "\u2019"}}};

// The character classes of the path scan, each a set of code points.
// Stripped from both ends of a candidate:
constexpr std::u32string_view kClosingPunctuation = U"!\"'),.:;?]`}！），：；？。》】";
// Besides white space, ending an unquoted path:
constexpr std::u32string_view kPathTerminators = U"!\"'(),;<>?[]`{|}！），：；？。《》【】";
// Besides white space, those after which a "/" may begin an unquoted path:
constexpr std::u32string_view kPathOpeners = U"([{<\"'`\u201C\u2018（【《「";

bool in_class(char32_t c, std::u32string_view members) {
    return members.find(c) != std::u32string_view::npos;
}

bool is_closing_punctuation(char32_t c) {
    return in_class(c, kClosingPunctuation);
}

bool is_path_terminator(char32_t c) {
    return is_white_space(c) || in_class(c, kPathTerminators);
}

bool opens_path(char32_t c) {
    return is_white_space(c) || in_class(c, kPathOpeners);
}

// The character at `pos`, or U+FFFD for a byte that starts no valid one.
utf8::Step char_at(std::string_view text, std::size_t pos) {
    utf8::Step step = utf8::decode_one(text.substr(pos));
    if (!step.valid) {
        step.code_point = 0xFFFD;
        if (step.length == 0) step.length = 1;
    }
    return step;
}

// The character that ends just before `pos` (which lies on a boundary).
char32_t char_before(std::string_view text, std::size_t pos) {
    std::size_t start = pos - 1;
    while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
        --start;
    return char_at(text, start).code_point;
}

// Trimmed and stripped of closing punctuation at both ends, until stable.
std::string_view clean_candidate(std::string_view text) {
    while (true) {
        const std::string_view before = text;
        text = trim_white_space(text);
        while (!text.empty()) {
            const auto first = char_at(text, 0);
            if (!first.valid || !is_closing_punctuation(first.code_point)) break;
            text.remove_prefix(first.length);
        }
        while (!text.empty()) {
            std::size_t start = text.size() - 1;
            while (start > 0 && text.size() - start < 4 &&
                   (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
                --start;
            }
            const auto last = char_at(text, start);
            if (!last.valid || start + last.length != text.size() || !is_closing_punctuation(last.code_point))
                break;
            text.remove_suffix(text.size() - start);
        }
        if (text.size() == before.size()) return text;
    }
}

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Whether an unquoted path starts at `pos`: a drive path ("C:/", "C:\"), a
// network path ("\\server"), or "/" at the start or after a blank, bracket
// or quote, followed by a character that does not end a path.
bool unquoted_path_starts(std::string_view text, std::size_t pos) {
    if (pos + 2 < text.size() && is_ascii_letter(text[pos]) && text[pos + 1] == ':' &&
        (text[pos + 2] == '/' || text[pos + 2] == '\\')) {
        return true;
    }
    if (pos + 2 < text.size() && text[pos] == '\\' && text[pos + 1] == '\\' && text[pos + 2] != '\\' &&
        text[pos + 2] != '/') {
        return true;
    }
    if (text[pos] != '/' || pos + 1 >= text.size()) return false;
    if (pos > 0 && !opens_path(char_before(text, pos))) return false;
    return !is_path_terminator(char_at(text, pos + 1).code_point);
}

// The end of an unquoted path that starts at `pos`.
std::size_t unquoted_path_end(std::string_view text, std::size_t pos) {
    std::size_t end = pos + char_at(text, pos).length;
    while (end < text.size()) {
        const auto step = char_at(text, end);
        if (is_path_terminator(step.code_point)) break;
        end += step.length;
    }
    return end;
}

std::mutex& plugin_source_mutex() {
    static std::mutex mutex;
    return mutex;
}

PluginAgentToolSource& plugin_source() {
    static PluginAgentToolSource source;
    return source;
}

// The canonical form of an approved path: the path itself when it exists,
// else its canonical parent joined with its name; nothing when neither works.
std::optional<std::string> canonical_approved_path(std::string_view entry) {
    const fs::path path{std::string(entry)};
    if (!path.is_absolute()) return std::nullopt;
    // Without a parent folder or a file name ("/" itself) an entry names no
    // one thing to approve, even when it exists.
    const fs::path name = path.filename();
    const fs::path parent = path.parent_path();
    if (name.empty() || name == "." || name == ".." || parent.empty() || parent == path) return std::nullopt;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(path, ec)) && !ec) {
        fs::path canonical = fs::canonical(path, ec);
        if (!ec) return canonical.native();
        // A dangling link: its target may still be created.
    }
    ec.clear();
    const fs::path folder = fs::canonical(parent, ec);
    if (ec) return std::nullopt;
    return (folder / name).native();
}

}  // namespace

std::vector<std::string> scan_mentioned_path_candidates(std::string_view message) {
    std::vector<std::string> candidates;
    for (const QuotePair& pair : kQuotePairs) {
        std::size_t pos = 0;
        while (true) {
            const std::size_t open = message.find(pair.open, pos);
            if (open == std::string_view::npos) break;
            const std::size_t inside = open + pair.open.size();
            const std::size_t close = message.find(pair.close, inside);
            if (close == std::string_view::npos) break;
            candidates.emplace_back(clean_candidate(message.substr(inside, close - inside)));
            pos = close + pair.close.size();
        }
    }
    std::size_t pos = 0;
    while (pos < message.size()) {
        if (unquoted_path_starts(message, pos)) {
            const std::size_t end = unquoted_path_end(message, pos);
            candidates.emplace_back(clean_candidate(message.substr(pos, end - pos)));
            pos = end;
            continue;
        }
        pos += char_at(message, pos).length;
    }
    return candidates;
}

Result<std::vector<tools::PluginAgentToolRef>> collect_plugin_agent_tools() {
    PluginAgentToolSource source;
    {
        std::lock_guard lock(plugin_source_mutex());
        source = plugin_source();
    }
    if (!source) return std::vector<tools::PluginAgentToolRef>{};
    return source();
}

PluginAgentToolSource set_plugin_agent_tool_source(PluginAgentToolSource source) {
    std::lock_guard lock(plugin_source_mutex());
    std::swap(plugin_source(), source);
    return source;
}

tools::FileAccessMode file_access_mode_from_setting(const std::optional<std::string>& value) {
    if (value == "strictApproval") return tools::FileAccessMode::strictApproval;
    if (value == "externalFullAccess") return tools::FileAccessMode::externalFullAccess;
    return tools::FileAccessMode::workspaceLimited;
}

std::optional<tools::WorkspaceToolContext> build_workspace_tool_context(
    std::string_view message, const protocol::AiContextPayload& context, protocol::AgentMode mode,
    tools::FileAccessMode file_access_mode, const core::NormalizedWebSearchBrokerConfig& web_search_broker,
    bool english) {
    if (!context.workspace_path) return std::nullopt;
    const std::string_view trimmed_root = trim_white_space(*context.workspace_path);
    if (trimmed_root.empty()) return std::nullopt;
    std::error_code ec;
    const fs::path root = fs::canonical(fs::path(std::string(trimmed_root)), ec);
    if (ec || !fs::is_directory(root, ec) || ec) return std::nullopt;

    tools::WorkspaceToolContext tool_context;
    tool_context.workspace_root = root;

    std::vector<std::string> candidates = scan_mentioned_path_candidates(message);
    for (const auto& ref : context.references)
        candidates.push_back(ref.path);
    std::set<std::string> seen;
    for (const std::string& raw : candidates) {
        const std::string_view candidate = clean_candidate(raw);
        if (candidate.empty() || candidate.front() != '/') continue;
        std::error_code resolve_error;
        const fs::path canonical = fs::canonical(fs::path(std::string(candidate)), resolve_error);
        if (resolve_error) continue;
        if (workspace::path_within_root(root, canonical)) continue;
        if (!seen.insert(canonical.native()).second) continue;
        tool_context.mentioned_external_paths.push_back(canonical);
    }

    for (const std::string& raw : context.external_file_approvals) {
        const std::string_view entry = trim_white_space(raw);
        if (entry.starts_with("command:") || entry.starts_with("workspace-change:")) {
            tool_context.approved_external_entries.emplace_back(entry);
            continue;
        }
        if (entry.empty()) continue;
        if (auto path = canonical_approved_path(entry))
            tool_context.approved_external_entries.push_back(*path);
    }

    tool_context.web_search_broker = web_search_broker;
    if (mode == protocol::AgentMode::Agent) {
        auto plugins = collect_plugin_agent_tools();
        if (plugins) {
            tool_context.plugin_agent_tools = std::move(*plugins);
        } else {
            write_debug_log("WARN", "Unable to load plugin Agent tools: " + plugins.message());
        }
    }
    tool_context.agent_mode = mode == protocol::AgentMode::Agent;
    tool_context.english = english;
    tool_context.file_access_mode = file_access_mode;
    return tool_context;
}

}  // namespace brackwen::context
