/*
 * Renders the editor state sent with a request as plain text lines for a model prompt, in English
 * or Chinese. Each section appends to one shared vector of lines, and the public builder runs the
 * sections in a fixed order and joins the result with line feeds. Most data comes straight from
 * the payload; workspace entries, the agents file, skills and file or folder references are looked
 * up when the text is built. Lookup problems do not fail the build: workspace extras are left out,
 * while references get a line with the reason. Limits on items and characters bound most of the
 * lists and quoted texts.
 */
#include "agent/context/editor_context.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "agent/context/skills.h"
#include "base/encoding/text_prefix.h"
#include "base/os_error.h"
#include "base/path_text.h"
#include "base/text_lines.h"
#include "base/unicode.h"
#include "workspace/path_helpers.h"

namespace brackwen::context {

namespace fs = std::filesystem;
using protocol::AiContextPayload;
using protocol::AiContextReference;
using protocol::AiRuntimeRecoveryContext;
using protocol::AiRuntimeRecoveryEvent;

namespace {

// These caps limit what is listed, not what is counted: with 30 open tabs the heading says 30 and
// five lines follow.
constexpr std::size_t kOpenTabLimit = 5;
constexpr std::size_t kSearchResultLimit = 5;
constexpr std::size_t kSlashCommandLimit = 8;
constexpr std::size_t kSearchPreviewChars = 120;
constexpr std::size_t kModifiedFileLimit = 12;
constexpr std::size_t kRecentEventLimit = 8;
constexpr std::size_t kEventSummaryChars = 260;

// One label in the turn's language.
struct Label {
    std::string_view en;
    std::string_view zh;
    // The returned view refers to the label's text and not to the `Label`, so it stays valid after
    // the temporary is gone as long as literals are passed in.
    std::string_view operator()(bool english) const { return english ? en : zh; }
};

std::string num(std::uint64_t value) {
    return std::to_string(value);
}

std::string flag(bool value, bool english) {
    if (english) return value ? "true" : "false";
    return value ? "是" : "否";
}

bool is_blank(std::string_view text) {
    return trim_white_space(text).empty();
}

// Treats an absent value and a blank one alike, so optional parts of a line vanish instead of
// leaving an empty field.
bool present_not_blank(const std::optional<std::string>& text) {
    return text.has_value() && !is_blank(*text);
}

std::string first_chars(std::string_view text, std::size_t limit) {
    return workspace::truncate_chars(text, limit).text;
}

// Appends `indent` + each line of `text` (LF splits, a CR before it dropped,
// no empty line after a final break).
void append_text_lines(std::vector<std::string>& lines, std::string_view indent, std::string_view text) {
    // Each line gets the indent, which keeps quoted text nested under its heading. With two
    // spaces, "a\r\nb\n" becomes "  a" and "  b".
    for (const std::string_view line : split_lines(text)) {
        std::string out(indent);
        out.append(line);
        lines.push_back(std::move(out));
    }
}

// The canonical workspace folder, or nothing when it does not resolve to one.
std::optional<fs::path> canonical_folder(const std::string& path) {
    std::error_code ec;
    // Resolving needs an existing path. The error-code overloads matter here: the other forms
    // would throw on a bad workspace path and end the build.
    fs::path canonical = fs::canonical(fs::path(path), ec);
    if (ec) return std::nullopt;
    if (!fs::is_directory(canonical, ec) || ec) return std::nullopt;
    return canonical;
}

void add_root_entries(std::vector<std::string>& lines, const fs::path& root) {
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    // A folder that cannot be opened adds nothing, not even the heading, so it is not mistaken for
    // an empty one.
    if (ec) return;
    std::vector<std::string> entries;
    bool truncated = false;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path& path = it->path();
        if (workspace::is_ignored_workspace_directory(path)) continue;
        // Tested before adding and after the ignore filter, so the truncation mark appears only
        // when one more visible entry exists. A folder with exactly the limit is shown as
        // complete.
        if (entries.size() == kEditorRootEntryLimit) {
            truncated = true;
            break;
        }
        std::string text = path_to_text(path.filename());
        std::error_code status_error;
        // This follows links, so a link to a folder also gets the trailing slash. The separate
        // error code keeps a failed status from ending the listing loop.
        if (fs::is_directory(path, status_error)) text.push_back('/');
        entries.push_back(std::move(text));
    }
    // Sorting happens after the cut: the listing order decides which entries are kept, and the
    // sort arranges those.
    std::sort(entries.begin(), entries.end());
    lines.emplace_back("- Workspace root entries:");
    if (entries.empty()) lines.emplace_back("  (empty)");
    for (const std::string& entry : entries)
        lines.push_back("  - " + entry);
    if (truncated) lines.emplace_back("  - ...truncated");
}

// The first regular file, in listing order, named "agents.md" in any ASCII case.
std::optional<fs::path> find_agents_file(const fs::path& root) {
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) return std::nullopt;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().native();
        if (name.size() != 9 || !ascii_iequals(name, "agents.md")) continue;
        // An unreadable status only passes over this entry, and a folder with the same name does
        // not end the search.
        std::error_code status_error;
        if (fs::is_regular_file(it->path(), status_error)) return it->path();
    }
    return std::nullopt;
}

void add_agents_file(std::vector<std::string>& lines, const fs::path& root) {
    const auto file = find_agents_file(root);
    if (!file) return;
    // Text is read up to the limit while `total_chars` counts beyond it, which is how the heading
    // can give the full size and tell that text is missing.
    auto prefix = text::read_text_file_prefix(*file, kEditorAgentsFileChars);
    if (!prefix) return;
    const bool truncated = prefix->total_chars > kEditorAgentsFileChars;
    lines.push_back("- Workspace AGENTS.md: " + num(prefix->total_chars) + " chars" +
                    (truncated ? ", truncated" : ""));
    append_text_lines(lines, "  ", prefix->text);
}

void add_workspace(std::vector<std::string>& lines, const std::string& workspace, bool english) {
    // The line shows the path as the payload gave it; the lookups below use the resolved folder.
    // If it does not resolve, this line is the whole section.
    lines.push_back(std::string(Label{"- Workspace: ", "- 工作区："}(english)) + workspace);
    const auto root = canonical_folder(workspace);
    if (!root) return;
    add_root_entries(lines, *root);
    add_agents_file(lines, *root);
    const std::vector<std::string> skills = list_workspace_ai_dir(*root);
    // Nothing follows the skills in this section, so returning early loses no later line.
    if (skills.empty()) return;
    std::string line = "- Workspace AI skills: ";
    for (std::size_t i = 0; i < skills.size(); ++i) {
        if (i > 0) line += ", ";
        line += skills[i];
    }
    lines.push_back(std::move(line));
}

// Name, size and flags are taken from the payload and the file is not opened, so the size
// describes the editor's text even when it has unsaved changes. The content itself is not quoted.
void add_current_file(std::vector<std::string>& lines, const protocol::AiFileContext& file, bool english) {
    if (english) {
        lines.push_back("- Current file: " + file.name + " (" + file.language_name + ", " +
                        num(file.content_length) + " chars, dirty: " + flag(file.dirty, true) +
                        ", readonly: " + flag(file.readonly, true) + ")");
        lines.push_back("- Current path: " + file.path);
    } else {
        lines.push_back("- 当前文件：" + file.name + "（" + file.language_name + "，" +
                        num(file.content_length) + " 字符，未保存：" + flag(file.dirty, false) + "，只读：" +
                        flag(file.readonly, false) + "）");
        lines.push_back("- 当前路径：" + file.path);
    }
}

void add_selection(std::vector<std::string>& lines, const protocol::AiSelectionContext& s, bool english) {
    // Written as line:column pairs, for example "3:1 to 5:10". The selected text is not included
    // here; it appears only if the payload also carries it as a reference.
    const std::string range = num(s.start_line) + ":" + num(s.start_column) +
                              std::string(Label{" to ", " 到 "}(english)) + num(s.end_line) + ":" +
                              num(s.end_column);
    const std::string suffix = s.truncated ? std::string(Label{", truncated", "，已截断"}(english)) : "";
    if (english) {
        lines.push_back("- Selection: " + range + " (" + num(s.original_length) + " chars" + suffix + ")");
        lines.push_back("- Selection path: " + s.path);
    } else {
        lines.push_back("- 选区：" + range + "（" + num(s.original_length) + " 字符" + suffix + "）");
        lines.push_back("- 选区路径：" + s.path);
    }
}

// Each of the three lists is left out entirely when empty, with no heading, so a missing heading
// means there was nothing to show.
void add_lists(std::vector<std::string>& lines, const AiContextPayload& context, bool english) {
    if (!context.open_tabs.empty()) {
        lines.push_back(std::string(Label{"- Open tabs: ", "- 打开标签页："}(english)) +
                        num(context.open_tabs.size()));
        const std::size_t count = std::min(context.open_tabs.size(), kOpenTabLimit);
        for (std::size_t i = 0; i < count; ++i) {
            const auto& tab = context.open_tabs[i];
            if (english) {
                lines.push_back("  - " + tab.name + " (" + tab.language_name +
                                ", dirty: " + flag(tab.dirty, true) + ") - " + tab.path);
            } else {
                lines.push_back("  - " + tab.name + "（" + tab.language_name + "，未保存：" +
                                flag(tab.dirty, false) + "）- " + tab.path);
            }
        }
    }
    if (!context.search_results.empty()) {
        lines.push_back(std::string(Label{"- Search results: ", "- 搜索结果："}(english)) +
                        num(context.search_results.size()));
        const std::size_t count = std::min(context.search_results.size(), kSearchResultLimit);
        for (std::size_t i = 0; i < count; ++i) {
            const auto& hit = context.search_results[i];
            // A hit reads "path:line:column preview". The preview is cut to 120 characters without
            // a mark.
            lines.push_back("  - " + hit.path + ":" + num(hit.line) + ":" + num(hit.column) + " " +
                            first_chars(hit.preview, kSearchPreviewChars));
        }
    }
    if (!context.slash_commands.empty()) {
        lines.push_back(std::string(Label{"- Slash commands: ", "- Slash 指令："}(english)) +
                        num(context.slash_commands.size()));
        const std::size_t count = std::min(context.slash_commands.size(), kSlashCommandLimit);
        for (std::size_t i = 0; i < count; ++i) {
            const auto& command = context.slash_commands[i];
            // Unlike search previews, the command's prompt is added uncut.
            lines.push_back("  - /" + command.name + " [" + command.label + "]: " + command.prompt);
        }
    }
}

std::string_view reference_kind_label(std::string_view kind, bool english) {
    if (kind == "file") return Label{"File", "文件"}(english);
    if (kind == "directory") return Label{"Folder", "文件夹"}(english);
    if (kind == "selection") return Label{"Code selection", "代码段"}(english);
    // Reached for kinds the expansion below does not know either; they get their heading line and
    // no content.
    return "Reference";
}

// The path's status with links followed; a missing path is a failure too.
fs::file_status look_up(const fs::path& path, std::error_code& ec) {
    fs::file_status status = fs::status(path, ec);
    // Turns a missing path that is reported through the status type alone into an error, so
    // callers need to test just `ec`.
    if (!ec && status.type() == fs::file_type::not_found)
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return status;
}

void add_file_reference(std::vector<std::string>& lines, const AiContextReference& ref, bool english) {
    const fs::path path(ref.path);
    // Each failure sets a reason and falls through to the single line at the end, while success
    // returns early. The lead-in is translated but the reason stays in English.
    std::string reason;
    std::error_code ec;
    const fs::file_status status = look_up(path, ec);
    if (ec) {
        reason = "Unable to inspect file: " + os_error_text(ec.value());
    } else if (!fs::is_regular_file(status)) {
        reason = "Path is not a file";
    } else {
        auto prefix = text::read_text_file_prefix(path, kEditorReferenceChars);
        if (prefix) {
            // The prefix is already cut to the limit, so the formatter could not notice the loss
            // by itself. The full count and the comparison are passed in to show the real size and
            // the truncation mark.
            format_reference_content(lines, prefix->text, prefix->total_chars,
                                     prefix->total_chars > kEditorReferenceChars, english);
            return;
        }
        reason = prefix.message();
    }
    lines.push_back(std::string(Label{"    Unable to read file: ", "    无法读取文件："}(english)) + reason);
}

void add_directory_reference(std::vector<std::string>& lines, const AiContextReference& ref, bool english) {
    const fs::path root(ref.path);
    std::error_code ec;
    const fs::file_status status = look_up(root, ec);
    std::string reason;
    if (ec) {
        reason = "Unable to inspect directory: " + os_error_text(ec.value());
    } else if (!fs::is_directory(status)) {
        reason = "Path is not a directory";
    }
    if (!reason.empty()) {
        lines.push_back(std::string(Label{"    Unable to read directory: ", "    无法读取目录："}(english)) +
                        reason);
        return;
    }
    std::vector<std::string> entries;
    bool truncated = false;
    // Unreadable subfolders are skipped instead of ending the walk. Directory links are not
    // followed by default, which avoids endless loops.
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    if (!ec) {
        for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
            if (ec) break;
            const fs::path& path = it->path();
            std::error_code link_error;
            // The link's own status is used, so a link to a folder is listed like a file, without
            // a slash. This matches the walk, which does not descend into it.
            const bool folder = fs::is_directory(it->symlink_status(link_error)) && !link_error;
            if (workspace::is_ignored_workspace_directory(path)) {
                // Skipping the entry alone would still let the next increment step inside, so
                // recursion has to be turned off for an ignored folder.
                if (folder) it.disable_recursion_pending();
                continue;
            }
            // Counts entries from all depths together, and as above the mark needs one entry
            // beyond the limit.
            if (entries.size() == kEditorFolderEntryLimit) {
                truncated = true;
                break;
            }
            // Paths are shown relative to the referenced folder, so "src/a.cpp" under the root
            // appears in that form; the full path is the fallback. The entries keep the walk's
            // order, with a folder ahead of its children.
            fs::path relative = path.lexically_relative(root);
            std::string text = path_to_text(relative.empty() ? path : relative);
            if (folder) text.push_back('/');
            entries.push_back(std::move(text));
        }
    }
    lines.emplace_back(Label{"    Directory entries:", "    目录内容："}(english));
    if (entries.empty()) lines.emplace_back(Label{"      (empty)", "      (空)"}(english));
    for (const std::string& entry : entries)
        lines.push_back("      " + entry);
    if (truncated) lines.emplace_back(Label{"      ...truncated", "      ...已截断"}(english));
}

void add_selection_reference(std::vector<std::string>& lines, const AiContextReference& ref, bool english) {
    // A range is printed only when all four numbers are present, so a partial position is omitted
    // instead of being filled with zeros.
    if (ref.start_line && ref.start_column && ref.end_line && ref.end_column) {
        lines.push_back(std::string(Label{"    Range: ", "    范围："}(english)) + num(*ref.start_line) +
                        ":" + num(*ref.start_column) + std::string(Label{" to ", " 到 "}(english)) +
                        num(*ref.end_line) + ":" + num(*ref.end_column));
    }
    if (ref.language_name) {
        lines.push_back(std::string(Label{"    Language: ", "    语言："}(english)) + *ref.language_name);
    }
    if (ref.text) {
        // The text may have been shortened before it got here, so the original length wins: 2000
        // characters of a 9000-character selection are announced as 9000. Without it, the received
        // text is counted.
        const std::uint64_t shown =
            ref.original_length ? *ref.original_length : workspace::count_chars(*ref.text);
        format_reference_content(lines, *ref.text, shown, ref.truncated.value_or(false), english);
    }
}

// The heading gives the number of references received. Those past the expansion limit get no line
// of their own and are summed up in one closing line, so two over the limit reads as 2 not
// expanded.
void add_references(std::vector<std::string>& lines, const std::vector<AiContextReference>& refs,
                    bool english) {
    if (refs.empty()) return;
    lines.push_back(std::string(Label{"- Manual references: ", "- 手动引用："}(english)) + num(refs.size()));
    const std::size_t count = std::min(refs.size(), kEditorReferencesExpanded);
    for (std::size_t i = 0; i < count; ++i) {
        const AiContextReference& ref = refs[i];
        lines.push_back("  - " + std::string(reference_kind_label(ref.kind, english)) + ": " + ref.label +
                        " (" + ref.path + ")");
        if (ref.kind == "file") {
            add_file_reference(lines, ref, english);
        } else if (ref.kind == "selection") {
            add_selection_reference(lines, ref, english);
        } else if (ref.kind == "directory") {
            add_directory_reference(lines, ref, english);
        }
    }
    if (refs.size() > kEditorReferencesExpanded) {
        const std::string more = num(refs.size() - kEditorReferencesExpanded);
        lines.push_back(english ? "  - " + more + " additional references were not expanded"
                                : "  - 另有 " + more + " 个引用未展开");
    }
}

// Builds one line from the parts that exist: type "result", tool "read", success, time 50 and call
// id "c1" give "    - result read ok at 50 call=c1".
std::string recent_event_line(const AiRuntimeRecoveryEvent& event) {
    std::string line = "    - " + event.type;
    if (present_not_blank(event.tool_name)) line += " " + *event.tool_name;
    // An absent outcome prints neither word, so an event without a result is not reported as
    // failed.
    if (event.ok.has_value()) line += *event.ok ? " ok" : " failed";
    line += " at " + num(event.created_at);
    if (present_not_blank(event.tool_call_id)) line += " call=" + *event.tool_call_id;
    if (present_not_blank(event.action_key)) line += " actionKey=" + *event.action_key;
    if (present_not_blank(event.text)) line += ": " + first_chars(*event.text, kEventSummaryChars);
    return line;
}

// Takes no language flag: this section is in English whatever the turn's language.
void add_recovery(std::vector<std::string>& lines, const AiRuntimeRecoveryContext& r) {
    lines.emplace_back("- Runtime recovery checkpoint: interrupted previous Agent turn");
    lines.push_back("  - Previous assistant message: " + r.previous_message_id);
    if (present_not_blank(r.previous_turn_id))
        lines.push_back("  - Previous turn id: " + *r.previous_turn_id);
    if (present_not_blank(r.phase)) lines.push_back("  - Last recorded phase: " + *r.phase);
    lines.push_back("  - Runtime events before interruption: " + num(r.event_count));
    lines.push_back("  - Tool results before interruption: " + num(r.completed_tool_results) +
                    " completed, " + num(r.failed_tool_results) + " failed");
    // With no recorded event the line still appears and says so, which tells the model that there
    // is no known point to resume after.
    if (r.last_safe_event) {
        lines.push_back("  - Resume boundary: after " + r.last_safe_event->type + " " +
                        r.last_safe_event->tool_name.value_or("") + " (" + r.last_safe_event->id + ")");
    } else {
        lines.emplace_back("  - Resume boundary: no completed safe tool/result event was recorded");
    }
    if (!r.modified_files.empty()) {
        lines.emplace_back("  - Files already modified before interruption:");
        const std::size_t count = std::min(r.modified_files.size(), kModifiedFileLimit);
        for (std::size_t i = 0; i < count; ++i)
            lines.push_back("    - " + r.modified_files[i]);
        // Fifteen modified files give twelve lines and then "3 more files omitted", so the model
        // knows the list is incomplete.
        if (r.modified_files.size() > kModifiedFileLimit) {
            lines.push_back("    - ... " + num(r.modified_files.size() - kModifiedFileLimit) +
                            " more files omitted");
        }
    }
    if (!r.recent_events.empty()) {
        lines.emplace_back("  - Recent recorded tool/runtime results:");
        // Takes the events from the front in payload order, and adds no line about the ones left
        // out.
        const std::size_t count = std::min(r.recent_events.size(), kRecentEventLimit);
        for (std::size_t i = 0; i < count; ++i)
            lines.push_back(recent_event_line(r.recent_events[i]));
    }
}

}  // namespace

void format_reference_content(std::vector<std::string>& lines, std::string_view content,
                              std::uint64_t shown_chars, bool truncated, bool english) {
    const workspace::TruncatedText kept = workspace::truncate_chars(content, kEditorReferenceChars);
    // Text from a file reference arrives already cut to the same limit, so the caller's flag
    // reports that loss; a long selection is cut just above. Either one is enough for the mark.
    const bool cut = kept.truncated || truncated;
    const std::string suffix = cut ? std::string(Label{", truncated", "，已截断"}(english)) : "";
    // The count printed is the caller's figure for the original and can be larger than the number
    // of characters quoted below it.
    lines.push_back(english ? "    Content: " + num(shown_chars) + " chars" + suffix
                            : "    内容：" + num(shown_chars) + " 字符" + suffix);
    append_text_lines(lines, "      ", kept.text);
}

std::string build_editor_context(const AiContextPayload& context, bool english) {
    std::vector<std::string> lines;
    // A blank path is treated like a missing one, which avoids an empty workspace line and
    // pointless lookups.
    if (context.workspace_path && !is_blank(*context.workspace_path)) {
        add_workspace(lines, *context.workspace_path, english);
    }
    if (context.current_file) add_current_file(lines, *context.current_file, english);
    if (context.selection) add_selection(lines, *context.selection, english);
    add_lists(lines, context, english);
    add_references(lines, context.references, english);
    if (context.runtime_recovery) add_recovery(lines, *context.runtime_recovery);
    // Line feeds go between lines only, so the text has no final break, and a payload without
    // content gives an empty string.
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out.push_back('\n');
        out += lines[i];
    }
    return out;
}

}  // namespace brackwen::context
