/*
 * Cuts a text into lines in one forward scan per function, returning views into the caller's text,
 * so that text must outlive them.
 */
#include "base/text_lines.h"

namespace brackwen {

std::vector<std::string_view> split_lines(std::string_view text, FinalCarriageReturn final_cr) {
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t feed = text.find('\n', pos);
        if (feed == std::string_view::npos) {
            std::string_view last = text.substr(pos);
            if (final_cr == FinalCarriageReturn::drop && last.ends_with('\r')) last.remove_suffix(1);
            lines.push_back(last);
            break;
        }
        std::size_t end = feed;
        // The end > pos test keeps an empty line from reading the byte before it, which at
        // position 0 lies outside the text. In "a\r\n" the feed is at 2 and the end moves to 1.
        if (end > pos && text[end - 1] == '\r') --end;
        lines.push_back(text.substr(pos, end - pos));
        pos = feed + 1;
    }
    return lines;
}

std::vector<std::string_view> split_lines_keeping_ends(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t feed = text.find('\n', pos);
        const std::size_t next = feed == std::string_view::npos ? text.size() : feed + 1;
        lines.push_back(text.substr(pos, next - pos));
        pos = next;
    }
    return lines;
}

}  // namespace brackwen
