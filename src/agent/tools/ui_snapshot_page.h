#pragma once

// The text side of a page snapshot: decoding a response body by the charset
// its content type names, and the title and visible text of an HTML text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brackwen::tools {

// The encoding a charset label names, under the web's label table (ASCII
// white space trimmed, ASCII case ignored): its canonical name such as
// "utf-8", "windows-1252" (for "latin1" and "iso-8859-1" too), "gbk" or
// "replacement"; nothing for a label the table does not know.
std::optional<std::string> encoding_for_label(std::string_view label);

// The `charset` parameter of a Content-Type value, unquoted; nothing when
// the value has none.
std::optional<std::string> content_type_charset(std::string_view content_type);

// A response body as UTF-8 text: a byte order mark wins, then the charset of
// the content type, and UTF-8 for a missing or unknown one. Malformed
// sequences become U+FFFD.
std::string decode_page_body(std::string_view body, std::optional<std::string_view> content_type);

struct PagePreview {
    std::optional<std::string> title;
    std::string text_preview;
    std::string html_preview;
};

// The first title element's text and the page's visible text (script and
// style blocks and every tag replaced by a blank), white space collapsed,
// both previews cut to `budget` characters.
PagePreview page_preview(std::string_view html, std::size_t budget);

}  // namespace brackwen::tools
