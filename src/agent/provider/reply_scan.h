#pragma once

// Scanners over model replies: where a JSON object that opens a text ends,
// where a closing code fence line ends, whether a reply holds a request in
// the retired text subagent protocol, and the preview of a reply in log
// lines.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brackwen::provider {

// The offset past the leading Unicode white space of `text` from `pos` on.
std::size_t skip_white_space(std::string_view text, std::size_t pos = 0);

// The offset just past a complete JSON object that opens the text (after
// optional leading white space): braces counted outside strings, backslash
// escapes inside them. None when the text does not open with "{" or ends
// before the object closes.
std::optional<std::size_t> find_json_object_end(std::string_view text);

// The position just past `prefix` (given in lower case) when the text from
// `position` on begins, after white space, with it (ASCII letters compared
// without case); otherwise `position` unchanged.
std::size_t skip_prefix_ignore_ascii_case(std::string_view text, std::size_t position,
                                          std::string_view prefix);

// The offset just past the first line (its line feed included) whose content,
// without line feed and carriage return and trimmed, is exactly three grave
// accents.
std::optional<std::size_t> find_fence_close_line(std::string_view text);

// Whether a line (without its line feed) counts as a closing fence.
bool is_fence_close_line(std::string_view line);

// Whether the reply holds a request in the retired text subagent protocol.
bool find_legacy_subagent_request(std::string_view reply);

// The first 4000 characters of a reply ("...[truncated]" appended when cut)
// as a JSON string literal.
std::string build_assistant_preview(std::string_view text);

// Resumable scanners for text that grows at its end, so that a stream is
// scanned once however it is chunked.

// The first occurrence of a needle, optionally ignoring ASCII case.
class IncrementalFinder {
  public:
    IncrementalFinder(std::string_view needle, bool ignore_ascii_case, std::size_t from = 0)
        : needle_(needle), ignore_case_(ignore_ascii_case), scan_from_(from) {}
    // Searches what is new in `text` (which only ever grows).
    std::optional<std::size_t> advance(std::string_view text);
    std::optional<std::size_t> found() const { return found_; }

  private:
    std::string_view needle_;
    bool ignore_case_;
    std::size_t scan_from_;
    std::optional<std::size_t> found_;
};

// The end of the JSON object that opens at `start` ("{"), as
// find_json_object_end counts it.
class IncrementalObjectEnd {
  public:
    explicit IncrementalObjectEnd(std::size_t start) : start_(start), pos_(start) {}
    std::optional<std::size_t> advance(std::string_view text);
    std::size_t start() const { return start_; }

  private:
    std::size_t start_;
    std::size_t pos_;
    std::size_t depth_ = 0;
    bool in_string_ = false;
    bool escaped_ = false;
    std::optional<std::size_t> end_;
};

// The end of the first closing fence line at or after `start`.
class IncrementalFenceClose {
  public:
    explicit IncrementalFenceClose(std::size_t start) : line_start_(start) {}
    std::optional<std::size_t> advance(std::string_view text);

  private:
    std::size_t line_start_;
    std::size_t scan_ = 0;
    std::optional<std::size_t> end_;
};

}  // namespace brackwen::provider
