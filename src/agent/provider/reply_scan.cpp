/*
 * Finds byte offsets in model replies and renders a log preview. `find_json_object_end` and
 * `find_fence_close_line` build a resumable scanner and feed it the whole text, so both forms
 * share one set of rules. A resumable scanner stores offsets into the text, so a later call must
 * pass the earlier text with more appended, not the new chunk alone. A stored result is returned
 * at once by later calls.
 */
#include "agent/provider/reply_scan.h"

#include <algorithm>

#include "base/json/json_writer.h"
#include "base/unicode.h"

namespace brackwen::provider {

namespace {

// Decodes one UTF-8 sequence at `pos`; invalid bytes decode as themselves
// (never white space) and advance by one.
char32_t decode_at(std::string_view s, std::size_t pos, std::size_t& length) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        length = 1;
        return b0;
    }
    // The lead byte gives the length: 0xE3 means 3, 0xC3 means 2. A stray continuation byte gives
    // 1 and, like a sequence cut off by the end of the text, yields U+FFFD.
    const std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 1;
    if (len == 1 || pos + len > s.size()) {
        length = 1;
        return 0xFFFD;
    }
    // For a length of 3 the mask is 0x0F, so E3 80 80 builds 0x3, 0xC0, then U+3000.
    char32_t c = b0 & (0x7F >> len);
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        // Advancing by one rather than by `len` lets the next byte be decoded on its own.
        if ((b & 0xC0) != 0x80) {
            length = 1;
            return 0xFFFD;
        }
        c = (c << 6) | (b & 0x3F);
    }
    length = len;
    return c;
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ignore_ascii_case_at(std::string_view text, std::size_t pos, std::string_view lower_needle) {
    if (pos + lower_needle.size() > text.size()) return false;
    for (std::size_t i = 0; i < lower_needle.size(); ++i)
        if (lower(text[pos + i]) != lower_needle[i]) return false;
    return true;
}

}  // namespace

std::size_t skip_white_space(std::string_view text, std::size_t pos) {
    while (pos < text.size()) {
        std::size_t length = 1;
        const char32_t c = decode_at(text, pos, length);
        if (!is_white_space(c)) break;
        pos += length;
    }
    return pos;
}

std::optional<std::size_t> find_json_object_end(std::string_view text) {
    const std::size_t start = skip_white_space(text);
    if (start >= text.size() || text[start] != '{') return std::nullopt;
    IncrementalObjectEnd scanner(start);
    return scanner.advance(text);
}

std::size_t skip_prefix_ignore_ascii_case(std::string_view text, std::size_t position,
                                          std::string_view prefix) {
    if (position > text.size()) return position;
    const std::size_t start = skip_white_space(text, position);
    if (equals_ignore_ascii_case_at(text, start, prefix)) return start + prefix.size();
    // Returns `position`, not `start`, so a miss consumes no white space.
    return position;
}

bool is_fence_close_line(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return trim_white_space(line) == "```";
}

std::optional<std::size_t> find_fence_close_line(std::string_view text) {
    IncrementalFenceClose scanner(0);
    return scanner.advance(text);
}

bool find_legacy_subagent_request(std::string_view reply) {
    const std::string lowered = ascii_lower(reply);
    if (contains(lowered, "```brackwen-subagents") || contains(lowered, "<brackwen-subagents") ||
        contains(lowered, "</brackwen-subagents>"))
        return true;
    // The bare name counts only beside both quoted keys, which are matched in their original case.
    return contains(lowered, "brackwen-subagents") && contains(reply, "\"tasks\"") &&
           contains(reply, "\"prompt\"");
}

std::string build_assistant_preview(std::string_view text) {
    std::size_t pos = 0;
    std::size_t count = 0;
    // Counts characters but cuts at a byte offset between sequences, so 4000 three-byte characters
    // keep 12000 bytes and none is split.
    while (pos < text.size() && count < 4000) {
        std::size_t length = 1;
        decode_at(text, pos, length);
        pos += length;
        ++count;
    }
    std::string preview(text.substr(0, pos));
    if (pos < text.size()) preview += "...[truncated]";
    try {
        json::JsonWriter writer;
        writer.string(preview);
        return std::move(writer).text();
    } catch (...) {
        return "\"[unserializable]\"";
    }
}

// With 10 bytes seen and a 3-byte needle, the next call resumes at 8, since a match may start in
// the last two bytes.
std::optional<std::size_t> IncrementalFinder::advance(std::string_view text) {
    if (found_) return found_;
    if (needle_.empty()) return found_ = scan_from_;
    for (std::size_t pos = scan_from_; pos + needle_.size() <= text.size(); ++pos) {
        const bool match = ignore_case_ ? equals_ignore_ascii_case_at(text, pos, needle_)
                                        : text.compare(pos, needle_.size(), needle_) == 0;
        if (match) return found_ = pos;
    }
    // Only a match that reaches into text not yet arrived remains possible.
    if (text.size() + 1 > needle_.size()) scan_from_ = std::max(scan_from_, text.size() + 1 - needle_.size());
    return std::nullopt;
}

std::optional<std::size_t> IncrementalObjectEnd::advance(std::string_view text) {
    if (end_) return end_;
    // Position, depth and string state outlive the call, so a chunk may end between a backslash
    // and the character it escapes.
    for (; pos_ < text.size(); ++pos_) {
        const char c = text[pos_];
        // In {"a":"}"} the brace at offset 6 is inside a string, so the end is 9.
        if (in_string_) {
            if (escaped_) {
                escaped_ = false;
            } else if (c == '\\') {
                escaped_ = true;
            } else if (c == '"') {
                in_string_ = false;
            }
            continue;
        }
        if (c == '"') {
            in_string_ = true;
        } else if (c == '{') {
            ++depth_;
        } else if (c == '}') {
            // The depth test keeps the unsigned counter from wrapping when a closing brace comes
            // first.
            if (depth_ > 0 && --depth_ == 0) {
                end_ = pos_ + 1;
                return end_;
            }
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> IncrementalFenceClose::advance(std::string_view text) {
    if (end_) return end_;
    // `scan_` starts at 0, so the first call moves it up to the start given to the constructor.
    if (scan_ < line_start_) scan_ = line_start_;
    while (line_start_ <= text.size()) {
        const std::size_t newline = text.find('\n', scan_);
        if (newline == std::string_view::npos) {
            // The last line, without a line feed yet: it may still count.
            scan_ = text.size();
            // Not stored in `end_`: three grave accents may gain a language word with the next
            // chunk, so the line is judged again from `line_start_`.
            if (line_start_ < text.size() && is_fence_close_line(text.substr(line_start_)))
                return text.size();
            return std::nullopt;
        }
        if (is_fence_close_line(text.substr(line_start_, newline - line_start_))) return end_ = newline + 1;
        line_start_ = newline + 1;
        scan_ = line_start_;
    }
    return std::nullopt;
}

}  // namespace brackwen::provider
