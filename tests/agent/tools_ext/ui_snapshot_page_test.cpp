/*
 * Checks how fetched bytes become page text and how page text becomes a short preview, with tables
 * of inputs and expected outputs. On the way in, a charset is taken from the content type, its
 * label is mapped to an encoding, and the body is decoded with replacement characters where it is
 * malformed. On the way out, markup is stripped, white space is collapsed, a title is picked and
 * both previews are cut to a budget. The functions are called directly, with no server or files.
 */
#include "agent/tools/ui_snapshot_page.h"

#include <gtest/gtest.h>

#include <string>

namespace brackwen::tools {
namespace {

// The page of the tool's own walk-through: a title of blanks around two
// words, a style, a script and two paragraphs.
constexpr const char* kAppPage =
    "<html><head><title>  My\n  App  </title><style>body { color: red; }</style></head>"
    "<body><script type=\"text/javascript\">var x = '<p>';</script><p>Hello</p>\n<p>World</p></body></html>";

// The title is also part of the visible text, and later titles show up there even though the first
// one wins. A title of blanks counts as no title.
TEST(PagePreview, TitleAndVisibleText) {
    const struct {
        const char* name;
        std::string html;
        std::optional<std::string> title;
        std::string text;
    } cases[] = {
        {"the walk-through page", kAppPage, "My App", "My App Hello World"},
        {"no title element", "<p>a</p>", std::nullopt, "a"},
        {"an empty title", "<title> \n </title>b", std::nullopt, "b"},
        {"the first title wins", "<title>One</title><title>Two</title>", "One", "One Two"},
        {"tags in any case, attributes kept out", "<TITLE lang=en>T</TiTlE><DIV class=x>y</div>", "T", "T y"},
        {"references stay as written", "<title>A &amp; B</title>", "A &amp; B", "A &amp; B"},
        {"an unclosed script keeps its text", "<p>a</p><script>var b = 1;", std::nullopt, "a var b = 1;"},
        {"script and style across lines", "<SCRIPT>\nx\n</SCRIPT>k<style\nmedia=all>\ny</style>", std::nullopt,
         "k"},
        {"Unicode white space collapses", "<title>a\u00a0\u2003b</title>\u3000c", "a b", "a b c"},
        {"a lone angle bracket is text", "1 < 2", std::nullopt, "1 < 2"},
    };
    for (const auto& c : cases) {
        // A budget of 1000 is longer than any input here, so nothing is cut and the HTML preview
        // must equal the source unchanged.
        const auto preview = page_preview(c.html, 1000);
        EXPECT_EQ(preview.title, c.title) << c.name;
        EXPECT_EQ(preview.text_preview, c.text) << c.name;
        EXPECT_EQ(preview.html_preview, c.html) << c.name;
    }
}

// The budget counts code points, not bytes, and applies to each preview separately. With 5, the
// text keeps two accented letters, a `t`, a space and an emoji, 10 bytes in all, while the HTML
// spends three of its five on `<p>`.
TEST(PagePreview, CutsBothPreviewsInScalarValues) {
    const std::string html = "<p>\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80</p>";
    const struct {
        std::size_t budget;
        std::string text;
        std::string html;
    } cases[] = {
        {1, "\xC3\xA9", "<"},
        {3, "\xC3\xA9t\xC3\xA9", "<p>"},
        {5, "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80", "<p>\xC3\xA9t"},
    };
    for (const auto& c : cases) {
        const auto preview = page_preview(html, c.budget);
        EXPECT_EQ(preview.text_preview, c.text) << c.budget;
        EXPECT_EQ(preview.html_preview, c.html) << c.budget;
    }
}

// The parameter name matches in any case, and quotes and surrounding blanks are dropped, but the
// value keeps its case. An empty value gives an empty string, which differs from no charset at
// all.
TEST(PageBody, ContentTypeCharset) {
    const struct {
        const char* content_type;
        std::optional<std::string> charset;
    } cases[] = {
        {"text/html", std::nullopt},
        {"text/html; charset=UTF-8", "UTF-8"},
        {"text/html;CHARSET=\"latin1\"", "latin1"},
        {"text/html; q=1; charset = gbk ", "gbk"},
        {"text/html; charset=", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(content_type_charset(c.content_type), c.charset) << c.content_type;
}

// Labels are trimmed and matched in any case, and several may share one encoding: `latin1` and
// `us-ascii` both mean windows-1252. An unknown label gives nothing, and the choice of a fallback
// is left to the decoder.
TEST(PageBody, LabelsFollowTheWebTable) {
    const struct {
        const char* label;
        std::optional<std::string> encoding;
    } cases[] = {
        {"utf-8", "utf-8"},        {" UTF8\t", "utf-8"},       {"iso-8859-1", "windows-1252"},
        {"latin1", "windows-1252"}, {"us-ascii", "windows-1252"}, {"gb2312", "gbk"},
        {"GB18030", "gb18030"},     {"shift_jis", "shift_jis"},  {"koi8-r", "koi8-r"},
        {"utf-16", "utf-16le"},     {"iso-2022-kr", "replacement"}, {"klingon", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(encoding_for_label(c.label), c.encoding) << c.label;
}

// A byte order mark beats the label, and a missing or unknown label means UTF-8. In the shift_jis
// case 82 A0 is one character, B1 is a half-width one, and the final 82 lacks its second byte and
// becomes U+FFFD. Bodies with zero bytes are built with an explicit length, or they would end at
// the first zero. Literals are split where a following letter would be read as a hex digit.
TEST(PageBody, DecodesByCharsetWithReplacements) {
    const struct {
        const char* name;
        std::string body;
        std::optional<std::string> content_type;
        std::string text;
    } cases[] = {
        {"no content type is UTF-8", "caf\xC3\xA9", std::nullopt, "caf\xC3\xA9"},
        {"malformed UTF-8", "a\xFF" "b", "text/html", "a\xEF\xBF\xBD" "b"},
        {"latin1 is windows-1252", "\x93q\x94 caf\xE9", "text/html; charset=iso-8859-1",
         "\xE2\x80\x9Cq\xE2\x80\x9D caf\xC3\xA9"},
        {"gbk", "\xC4\xE3\xBA\xC3", "text/html; charset=GB2312", "\xE4\xBD\xA0\xE5\xA5\xBD"},
        {"koi8-r through iconv", "\xF0\xD2\xC9", "text/html; charset=koi8-r", "\xD0\x9F\xD1\x80\xD0\xB8"},
        {"shift_jis cut inside a character", "\x82\xA0\xB1\x82", "text/html; charset=sjis",
         "\xE3\x81\x82\xEF\xBD\xB1\xEF\xBF\xBD"},
        {"unknown label is UTF-8", "caf\xC3\xA9", "text/html; charset=klingon", "caf\xC3\xA9"},
        {"a UTF-8 BOM wins over the label", "\xEF\xBB\xBF\xC3\xA9", "text/html; charset=latin1", "\xC3\xA9"},
        {"a UTF-16LE BOM wins", std::string("\xFF\xFE" "A\0", 4), "text/html; charset=utf-8", "A"},
        {"utf-16be by label", std::string("\0A\0B", 4), "text/html; charset=utf-16be", "AB"},
        {"replacement encoding", "abc", "text/html; charset=hz-gb-2312", "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        // The view borrows from the case table, which outlives the call.
        std::optional<std::string_view> type;
        if (c.content_type) type = *c.content_type;
        EXPECT_EQ(decode_page_body(c.body, type), c.text) << c.name;
    }
}

}  // namespace
}  // namespace brackwen::tools
