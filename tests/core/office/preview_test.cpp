// The Markdown preview: the readers over small packages, the image
// collection rules, the cut, and the command rows through the dispatcher.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "base/base64.h"
#include "commands/bindings.h"
#include "commands/table_call.h"
#include "core/office/metafile.h"
#include "core/office/office_preview.h"
#include "core/office/package_parts.h"
#include "office_fixtures.h"
#include "support/temp_dir.h"

namespace brackwen::core::office {
namespace {

namespace fs = std::filesystem;
using testing::office::ZipEntry;

// The eight-byte PNG signature alone, with no image chunks behind it. The tests append a word such
// as "one" or "two" to get distinct payloads, which are admitted as image/png without an extension
// hint, so admission goes by the leading bytes and not by decoding the picture.
constexpr std::string_view kPng = "\x89PNG\r\n\x1A\n";

// All three arguments go into the XML unescaped, which lets callers pass markup as properties but
// makes them escape the text themselves, as sample_docx does with "x &lt; y". xml:space="preserve"
// keeps the outer spaces in the source, so a space missing from the Markdown was dropped by the
// reader and not by XML whitespace handling.
std::string p(std::string_view text, std::string_view props = "", std::string_view run_props = "") {
    return "<w:p><w:pPr>" + std::string(props) + "</w:pPr><w:r><w:rPr>" + std::string(run_props) + "</w:rPr><w:t xml:space=\"preserve\">" +
           std::string(text) + "</w:t></w:r></w:p>";
}

// An empty `mode` leaves the TargetMode attribute out altogether, which by the package format
// means a part inside the package. "External" marks a target outside it.
std::string image_rel(std::string_view id, std::string_view target, std::string_view mode = "") {
    return "<Relationship Id=\"" + std::string(id) +
           "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" Target=\"" +
           std::string(target) + "\"" + (mode.empty() ? "" : " TargetMode=\"" + std::string(mode) + "\"") + "/>";
}

// `id` must match the Id of an image_rel for the picture to resolve, and `description` becomes the
// alternative text, so drawing("rId9", "first picture") yields ![first picture](rId9). The w, wp,
// a and r prefixes are not bound here and need an enclosing element that declares them; pic is
// bound on the spot.
std::string drawing(std::string_view id, std::string_view description) {
    return "<w:p><w:r><w:drawing><wp:inline><wp:docPr id=\"1\" name=\"Picture\" descr=\"" + std::string(description) +
           "\"/><a:graphic><a:graphicData><pic:pic xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:blipFill><a:blip r:embed=\"" +
           std::string(id) + "\"/></pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>";
}

// Each style reaches its heading level by a different route. "Titel" has an id unlike its name and
// no outline level, so it takes the name "Title" to make it a heading. "Custom" has a name that
// says nothing and counts by its outline level, which starts at zero: the value 2 gives three
// marks, "### Deep".
const std::string kStyles =
    R"(<?xml version="1.0"?><w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
    R"(<w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="Titel"><w:name w:val="Title"/></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="Custom"><w:name w:val="Chapter"/><w:pPr><w:outlineLvl w:val="2"/></w:pPr></w:style>)"
    R"(</w:styles>)";
// The ids are crossed on purpose of the lookup: instance 1 points to abstract definition 0
// (bullets) and instance 2 to definition 1 (decimal). A reader that took numId for the abstract id
// would number the bullet items and find nothing for instance 2. The levels give no start value
// and no marker text, so the expected "-" and "1." also cover the defaults.
const std::string kNumbering =
    R"(<?xml version="1.0"?><w:numbering xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
    R"(<w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:numFmt w:val="bullet"/></w:lvl></w:abstractNum>)"
    R"(<w:abstractNum w:abstractNumId="1"><w:lvl w:ilvl="0"><w:numFmt w:val="decimal"/></w:lvl></w:abstractNum>)"
    R"(<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num><w:num w:numId="2"><w:abstractNumId w:val="1"/></w:num>)"
    R"(</w:numbering>)";

// Puts the paragraph on the top level of list instance `num`, which has to exist in the numbering
// part in use: with kNumbering, 1 gives bullets and 2 gives numbers.
std::string numbered(std::string_view text, int num) {
    return p(text, "<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"" + std::to_string(num) + "\"/></w:numPr>");
}

// The command tests below share this package. They rely on its Markdown starting with "# Report",
// on exactly two images coming out and on the bytes of image1.png, so a change here has to be
// carried over to them as well as to DocxMarkdownAndMedia.
std::vector<ZipEntry> sample_docx() {
    const std::string body =
        p("Report", "<w:pStyle w:val=\"Titel\"/>") + p("Intro", "<w:pStyle w:val=\"Heading1\"/>") +
        p("Deep", "<w:pStyle w:val=\"Custom\"/>") + p("plain and ", "", "") +
        "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>bold</w:t></w:r><w:r><w:t xml:space=\"preserve\"> </w:t></w:r>"
        "<w:r><w:rPr><w:i/></w:rPr><w:t>italic</w:t></w:r><w:r><w:t xml:space=\"preserve\"> see </w:t></w:r>"
        "<w:hyperlink r:id=\"rIdLink\"><w:r><w:t>site</w:t></w:r></w:hyperlink></w:p>" +
        numbered("first", 1) + numbered("second", 1) + numbered("one", 2) +
        "<w:tbl><w:tr><w:tc>" + p("H1") + "</w:tc><w:tc>" + p("H2") + "</w:tc></w:tr><w:tr><w:tc>" + p("a|b") + p("line") +
        "</w:tc><w:tc>" + p("c") + "</w:tc></w:tr></w:tbl>" + drawing("rId9", "first picture") +
        drawing("rId10", "second picture") + p("x &lt; y");
    // rIdOut points outside the package and rIdGone names a part that is not in it, and the body
    // embeds neither. The tests expect both to be absent from the media, and the preview of this
    // document still reports images_incomplete as false.
    const std::string rels = image_rel("rId9", "media/image1.png") + image_rel("rId10", "media/image2.png") +
                             image_rel("rIdOut", "file:///x.png", "External") + image_rel("rIdGone", "media/none.png") +
                             "<Relationship Id=\"rIdLink\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink\" Target=\"https://example.com/a\" TargetMode=\"External\"/>";
    return testing::office::docx_parts(body,
                                       {{"word/styles.xml", kStyles},
                                        {"word/numbering.xml", kNumbering},
                                        {"word/media/image1.png", std::string(kPng) + "one"},
                                        {"word/media/image2.png", std::string(kPng) + "two"}},
                                       rels);
}

TEST(OfficeReaders, DocxMarkdownAndMedia) {
    testing::TempDir dir("office-docx");
    auto document = read_docx_document(testing::office::make_zip(dir.path(), sample_docx()));
    ASSERT_TRUE(document) << document.message();
    // The whole output is compared, so blank lines count too. The points easiest to upset: the
    // trailing space of "plain and " is gone, list items stand on adjacent lines even where
    // bullets change to numbers, a pipe in a cell is escaped, two paragraphs in one cell are
    // joined by <br>, and a literal "<" gets a backslash.
    EXPECT_EQ(document->markdown,
              "# Report\n\n# Intro\n\n### Deep\n\nplain and\n\n**bold** *italic* see [site](https://example.com/a)\n\n"
              "- first\n- second\n1. one\n\n"
              "| H1 | H2 |\n| --- | --- |\n| a\\|b<br>line | c |\n\n"
              "![first picture](rId9)\n\n![second picture](rId10)\n\nx \\< y\n");
    // The ids come in string order and not in document order: "rId10" sorts before "rId9" because
    // '1' is less than '9'. A "-" in place of the extension would mean that the reader gave none.
    std::vector<std::string> ids;
    for (const auto& [id, entry] : document->media) ids.push_back(id + ":" + entry.extension.value_or("-"));
    EXPECT_EQ(ids, (std::vector<std::string>{"rId10:png", "rId9:png"}));
}

// List markers: numbering given by the paragraph or by its style (as a
// "List Bullet" paragraph has it: the style's numPr without a level, the
// level naming the style back), resolved through the list instance and its
// abstract definition to each level's format and text, with counters per
// list and level and deeper levels starting afresh.
TEST(OfficeReaders, DocxListMarkers) {
    // ListBullet, ListNumber and Heading1 name a list but no level, while Outline names both.
    // Steps has no numbering of its own and must find list 3 through basedOn. LoopA and LoopB are
    // based on each other, so a lookup that followed basedOn without a stop would not end.
    const std::string styles =
        R"(<?xml version="1.0"?><w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
        R"(<w:style w:type="paragraph" w:styleId="ListBullet"><w:name w:val="List Bullet"/><w:pPr><w:numPr><w:numId w:val="1"/></w:numPr></w:pPr></w:style>)"
        R"(<w:style w:type="paragraph" w:styleId="ListNumber"><w:name w:val="List Number"/><w:pPr><w:numPr><w:numId w:val="3"/></w:numPr></w:pPr></w:style>)"
        R"(<w:style w:type="paragraph" w:styleId="Steps"><w:name w:val="Steps"/><w:basedOn w:val="ListNumber"/></w:style>)"
        R"(<w:style w:type="paragraph" w:styleId="Outline"><w:name w:val="Outline"/><w:pPr><w:numPr><w:ilvl w:val="1"/><w:numId w:val="5"/></w:numPr></w:pPr></w:style>)"
        R"(<w:style w:type="paragraph" w:styleId="LoopA"><w:basedOn w:val="LoopB"/></w:style><w:style w:type="paragraph" w:styleId="LoopB"><w:basedOn w:val="LoopA"/></w:style>)"
        R"(<w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/><w:pPr><w:numPr><w:numId w:val="4"/></w:numPr></w:pPr></w:style>)"
        R"(</w:styles>)";
    // `extra` goes between the number format and the marker text because the schema wants a
    // level's pStyle there. In `text`, %1 stands for the counter of level 0, %2 for that of level
    // 1 and so on, one higher than ilvl.
    auto level = [](int ilvl, std::string_view format, std::string_view text, std::string_view extra = "") {
        return "<w:lvl w:ilvl=\"" + std::to_string(ilvl) + "\"><w:start w:val=\"1\"/><w:numFmt w:val=\"" + std::string(format) +
               "\"/>" + std::string(extra) + "<w:lvlText w:val=\"" + std::string(text) + "\"/></w:lvl>";
    };
    // Instances 5 and 6 share abstract definition 20 but must count separately, and 6 starts its
    // top level at 7. Definitions 10 and 12 define level 0 alone, which matters for a paragraph
    // that asks for a deeper level of them. Definition 22 carries a start value too large for 32
    // bits and a marker text of 502 characters.
    const std::string numbering =
        R"(<?xml version="1.0"?><w:numbering xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
        // The Symbol-font bullet U+F0B7 of a word processor's default template.
        "<w:abstractNum w:abstractNumId=\"10\">" + level(0, "bullet", "\xEF\x82\xB7", "<w:pStyle w:val=\"ListBullet\"/>") + "</w:abstractNum>"
        "<w:abstractNum w:abstractNumId=\"12\">" + level(0, "decimal", "%1.", "<w:pStyle w:val=\"ListNumber\"/>") + "</w:abstractNum>"
        "<w:abstractNum w:abstractNumId=\"20\">" + level(0, "decimal", "%1.") + level(1, "lowerLetter", "%2)") +
        level(2, "upperRoman", "%1.%2.%3") + level(3, "decimalZero", "(%4)") + "</w:abstractNum>"
        "<w:abstractNum w:abstractNumId=\"21\">" + level(0, "decimal", "%1") + "</w:abstractNum>"
        "<w:abstractNum w:abstractNumId=\"22\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"99999999999999\"/><w:numFmt w:val=\"upperLetter\"/>"
        "<w:lvlText w:val=\"%1" + std::string(500, '*') + "\"/></w:lvl></w:abstractNum>"
        R"(<w:num w:numId="1"><w:abstractNumId w:val="10"/></w:num><w:num w:numId="3"><w:abstractNumId w:val="12"/></w:num>)"
        R"(<w:num w:numId="4"><w:abstractNumId w:val="21"/></w:num><w:num w:numId="5"><w:abstractNumId w:val="20"/></w:num>)"
        R"(<w:num w:numId="6"><w:abstractNumId w:val="20"/><w:lvlOverride w:ilvl="0"><w:startOverride w:val="7"/></w:lvlOverride></w:num>)"
        R"(<w:num w:numId="7"><w:abstractNumId w:val="22"/></w:num>)"
        R"(</w:numbering>)";
    // `num_pr` is the paragraph's own numbering, set beside the style. Given whole it can replace
    // the style's list, and given with just a level it is combined with the list the style names.
    auto styled = [](std::string_view text, std::string_view style, std::string_view num_pr = "") {
        return p(text, "<w:pStyle w:val=\"" + std::string(style) + "\"/>" + std::string(num_pr));
    };
    // Names list and level directly and no style, so the marker depends on the numbering part
    // alone.
    auto item = [](std::string_view text, int num, int ilvl) {
        return p(text, "<w:numPr><w:ilvl w:val=\"" + std::to_string(ilvl) + "\"/><w:numId w:val=\"" + std::to_string(num) + "\"/></w:numPr>");
    };
    struct Case {
        std::string name;
        std::string body;
        std::string markdown;
    };
    // In the nesting case "deep" has the text %1.%2.%3 with the counters 1, 2 and 1, each written
    // in its own level's format: 1, b, I. A marker that Markdown cannot express as a number is put
    // as text after "- ". Children are indented by the width of the parent's marker: three spaces
    // under "1. ", two more under "- ". After "beta" the letters start at a) again, and "zero" may
    // skip level 2.
    const std::vector<Case> cases = {
        {"bullets and numbers by style", styled("first", "ListBullet") + styled("second", "ListBullet") + styled("one", "ListNumber") + styled("two", "ListNumber"),
         "- first\n- second\n1. one\n2. two\n"},
        {"a style based on a list style continues its list",
         styled("one", "ListNumber") + p("between") + styled("two", "Steps") + styled("three", "ListNumber"),
         "1. one\n\nbetween\n\n2. two\n3. three\n"},
        {"levels nest; a deeper level starts afresh under each item above it",
         item("alpha", 5, 0) + item("sub a", 5, 1) + item("sub b", 5, 1) + item("deep", 5, 2) + item("beta", 5, 0) +
             item("sub again", 5, 1) + item("zero", 5, 3),
         "1. alpha\n   - a) sub a\n   - b) sub b\n     - 1\\.b.I deep\n2. beta\n   - a) sub again\n     - (01) zero\n"},
        {"a start override and a style's level", item("seventh", 6, 0) + styled("lettered", "Outline") + item("eighth", 6, 0),
         "7. seventh\n   - a) lettered\n8. eighth\n"},
        {"a paragraph's level with its style's list", styled("top", "ListNumber") + styled("inner", "ListNumber", "<w:numPr><w:ilvl w:val=\"2\"/></w:numPr>"),
         "1. top\n   1. inner\n"},
        {"numId 0 takes the style's numbering away; a style loop has none",
         styled("plain", "ListBullet", "<w:numPr><w:numId w:val=\"0\"/></w:numPr>") + styled("loop", "LoopA") + item("unknown list", 9, 0),
         "plain\n\nloop\n\nunknown list\n"},
        {"numbered headings keep their numbers", styled("Intro", "Heading1") + p("text") + styled("Scope", "Heading1"),
         "# 1 Intro\n\ntext\n\n# 2 Scope\n"},
        {"an empty item takes its number", styled("one", "ListNumber") + styled("", "ListNumber") + styled("three", "ListNumber"),
         "1. one\n3. three\n"},
        // A level past the nine, a start past the bound, a long marker text:
        // clamped, read as decimal, cut.
        {"hostile numbers", item("ninth", 5, 99) + p("x") + item("huge", 7, 0),
         "1. ninth\n\nx\n\n- 999999999" + [] {
             std::string stars;  // the 62 that remain of the text, escaped
             // The level text is "%1" followed by 500 stars. It is cut to 64 characters before the
             // counter is filled in, so two go to "%1" and 62 stars are left; each then takes a
             // backslash in the Markdown.
             for (int i = 0; i < 62; ++i) stars += "\\*";
             return stars;
         }() + " huge\n"},
    };
    // Each case reads a fresh package with the same styles and numbering, so the counters have to
    // begin anew with every document. A document that fails to load ends the test, while a wrong
    // text lets the remaining cases run.
    for (const Case& c : cases) {
        testing::TempDir dir("office-lists");
        auto document = read_docx_document(testing::office::make_zip(
            dir.path(), testing::office::docx_parts(c.body, {{"word/styles.xml", styles}, {"word/numbering.xml", numbering}})));
        ASSERT_TRUE(document) << c.name << ": " << document.message();
        EXPECT_EQ(document->markdown, c.markdown) << c.name;
    }
}

TEST(OfficeReaders, WorkbookSheetsInOrder) {
    testing::TempDir dir("office-xlsx");
    // Cells refer to these strings by position from zero. Entry 1 is split into two formatted
    // runs, "Ru" and "n", which must come out joined as "Run".
    const std::string shared = "<si><t>Name</t></si><si><r><t>Ru</t></r><r><t>n</t></r></si><si><t>a|b</t></si>";
    // A cell's s attribute is an index into cellXfs, not a format id: s="1" leads to the custom
    // format 164, s="2" to the built-in date format 14. Without this step the serial numbers below
    // would be printed as plain numbers.
    const std::string styles =
        R"(<numFmts count="1"><numFmt numFmtId="164" formatCode="yyyy\-mm\-dd"/></numFmts>)"
        R"(<cellXfs count="3"><xf numFmtId="0"/><xf numFmtId="164"/><xf numFmtId="14"/></cellXfs>)";
    // The data begins at B2, and the expected table has neither an empty first row nor an empty
    // first column. Serial 45292 is 2024-01-01. Serial 60 is the 29 February 1900 that the 1900
    // date system counts although it did not exist; it is expected as 28 February, and 61.5 as
    // noon on 1 March. 3.50 has no date format and keeps its written digits.
    const std::string second =
        R"(<row r="2"><c r="B2" t="s"><v>0</v></c><c r="C2" t="s"><v>1</v></c></row>)"
        R"(<row r="3"><c r="B3" s="1"><v>45292</v></c><c r="C3" t="b"><v>1</v></c></row>)"
        R"(<row r="4"><c r="B4"><v>3.50</v></c><c r="C4" t="inlineStr"><is><t>inline</t></is></c></row>)"
        R"(<row r="5"><c r="B5" s="2"><v>60</v></c><c r="C5" s="2"><v>61.5</v></c></row>)";
    auto document = read_xlsx_document(testing::office::make_zip(
        dir.path(), testing::office::xlsx_parts({{"Zeta", R"(<row r="1"><c r="A1" t="s"><v>2</v></c></row>)"}, {"Alpha", second}},
                                                shared, styles)));
    ASSERT_TRUE(document) << document.message();
    // "Zeta" stays ahead of "Alpha", so sheets follow the workbook's list and not the alphabet.
    // The first used row serves as the table header, even when it is the sheet's single row.
    EXPECT_EQ(document->markdown,
              "## Zeta\n\n| a\\|b |\n| --- |\n\n"
              "## Alpha\n\n| Name | Run |\n| --- | --- |\n| 2024-01-01 | TRUE |\n| 3.50 | inline |\n"
              "| 1900-02-28 | 1900-03-01T12:00:00 |\n");
}

TEST(OfficeReaders, PresentationSlidesInListOrder) {
    testing::TempDir dir("office-pptx");
    // The title placeholder is what tells the two kinds of shape apart: its text moves into the
    // slide heading, while other text becomes a paragraph below it.
    auto shape = [](std::string_view text, bool title) {
        return "<p:sp><p:nvSpPr><p:nvPr>" + std::string(title ? "<p:ph type=\"title\"/>" : "") +
               "</p:nvPr></p:nvSpPr><p:txBody><a:p><a:r><a:t>" + std::string(text) + "</a:t></a:r></a:p></p:txBody></p:sp>";
    };
    const std::string table =
        "<p:graphicFrame><a:graphic><a:graphicData><a:tbl><a:tr><a:tc><p:txBody><a:p><a:r><a:t>k</a:t></a:r></a:p></p:txBody></a:tc>"
        "<a:tc><p:txBody><a:p><a:r><a:t>v</a:t></a:r></a:p></p:txBody></a:tc></a:tr></a:tbl></a:graphicData></a:graphic></p:graphicFrame>";
    // The second slide has no title, so its heading stops after the number, with no colon. Its
    // text sits inside a group and has to be reached by descending into it, and the table's first
    // row becomes the Markdown header.
    auto document = read_pptx_document(testing::office::make_zip(
        dir.path(), testing::office::pptx_parts({shape("Opening", true) + shape("hello", false),
                                                 "<p:grpSp>" + shape("grouped", false) + "</p:grpSp>" + table})));
    ASSERT_TRUE(document) << document.message();
    EXPECT_EQ(document->markdown, "## Slide 1: Opening\n\nhello\n\n## Slide 2\n\ngrouped\n\n| k | v |\n| --- | --- |\n");
}

TEST(OfficeReaders, LegacyWordText) {
    // Characters 0x13, 0x14 and 0x15 open, divide and close a field: the instruction " PAGE " is
    // dropped and the result "7" stays. 0x07 ends a cell, and the one straight after a cell's end
    // closes the row. The literals are split before "7" and "B" because both are hexadecimal
    // digits and would otherwise be drawn into the escape.
    const std::string text = "Title line\rSecond \x13 PAGE \x14" "7\x15 end\rA\x07" "B\x07\x07\r";
    auto document = read_legacy_word_document(testing::office::make_legacy_word(text));
    ASSERT_TRUE(document) << document.message();
    EXPECT_EQ(document->markdown, "Title line\n\nSecond 7 end\n\n| A | B |\n| --- | --- |\n");
    // The container itself is well formed and has both stream names, so the refusal must come from
    // the content of WordDocument. At 5000 bytes the stream is above the 4096-byte threshold and
    // lies in ordinary sectors.
    auto garbage = read_legacy_word_document(testing::office::make_compound({{"WordDocument", std::string(5000, 'x')}, {"1Table", "t"}}));
    ASSERT_FALSE(garbage);
    EXPECT_EQ(garbage.message(), "WordDocument stream has no valid header");
}

TEST(OfficeReaders, LegacyWordTextAcrossRunsOfSectors) {
    // WordDocument stream sectors 4 and 5 (bytes 2048-3071) stored the other
    // way round, so the text lies in several runs of sectors.
    std::string letters;
    for (int i = 0; i < 1500; ++i) letters += static_cast<char>('a' + i % 26);
    std::string utf16;
    std::string utf8;
    // Every third character is U+4E2D, stored low byte first as 2D 4E, and the letters between
    // have a zero high byte. A reader that slipped by one byte or mixed up the runs would
    // therefore give visibly different text. The UTF-8 copy takes three bytes where the stream
    // takes two.
    for (int i = 0; i < 600; ++i) {
        const char16_t unit = i % 3 == 0 ? u'\u4E2D' : static_cast<char16_t>(u'a' + i % 26);
        utf16 += static_cast<char>(unit & 0xFF);
        utf16 += static_cast<char>(unit >> 8);
        utf8 += unit == u'\u4E2D' ? "\xE4\xB8\xAD" : std::string(1, static_cast<char>(unit));
    }
    struct Case {
        std::string label;
        std::string piece;
        std::uint32_t fc;
        bool compressed;
        std::uint32_t count;
        std::string markdown;
    };
    // Counts include the closing paragraph mark: 1500 letters and one mark make 1501. With
    // 512-byte sectors, bytes 2000 to 3500 touch the part before 2048, sectors 4 and 5, and the
    // part from 3072: four runs once swapped. The explicit length in "\r\0" is needed because the
    // string would otherwise end at the zero byte. At offset 2559 the first character has its low
    // byte in sector 4 and its high byte in sector 5.
    const std::vector<Case> cases = {
        {"8-bit text over four runs", letters + "\r", 2000, true, 1501, letters + "\n"},
        {"16-bit text over three runs", utf16 + std::string("\r\0", 2), 2048 + 100, false, 601, utf8 + "\n"},
        // Its first character's bytes lie in two runs.
        {"16-bit text at an odd offset", utf16 + std::string("\r\0", 2), 2559, false, 601, utf8 + "\n"},
    };
    for (const Case& c : cases) {
        const std::string plain = testing::office::make_legacy_word_piece(c.piece, c.fc, c.compressed, c.count);
        // The same document is read with its sectors in order and swapped, and both must give the
        // same text. If just the second fails, the fault lies in following the sector chain and
        // not in decoding the piece.
        for (const std::string& bytes : {plain, testing::office::swap_stream_sectors(plain, 1, 4)}) {
            auto document = read_legacy_word_document(bytes);
            ASSERT_TRUE(document) << c.label << ": " << document.message();
            EXPECT_EQ(document->markdown, c.markdown) << c.label;
        }
    }
}

TEST(OfficePreviewText, CutByScalarValues) {
    struct Case {
        std::string label;
        std::string text;
        std::size_t kept_characters;
        bool truncated;
    };
    const std::string three_byte = "\xE4\xB8\xAD";
    std::string many_three_byte;
    for (int i = 0; i < 250000; ++i) many_three_byte += three_byte;
    // The text has 1000 + 1 + 249500 = 250501 characters, over the limit of 250000. The cut falls
    // back to the last line feed within the limit and keeps it, which leaves 1001 characters.
    std::string with_feed = std::string(1000, 'a') + "\n" + std::string(249500, 'b');
    const std::vector<Case> cases = {
        {"exactly the limit", std::string(250000, 'x'), 250000, false},
        {"one more without a line feed", std::string(250001, 'x'), 250000, true},
        {"cut after the last line feed", with_feed, 1001, true},
        {"three-byte characters count once", many_three_byte, 250000, false},
    };
    for (const Case& c : cases) {
        // The cut is made in place and the return value says whether anything was removed, so each
        // case works on its own copy.
        std::string text = c.text;
        EXPECT_EQ(cut_preview_markdown(text), c.truncated) << c.label;
        std::size_t characters = 0;
        // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which is one per
        // character: E4 B8 AD counts once. The 750000 bytes of the last case are thus 250000
        // characters and stay whole.
        for (char ch : text)
            if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++characters;
        EXPECT_EQ(characters, c.kept_characters) << c.label;
        if (c.label == "cut after the last line feed") {
            EXPECT_EQ(text.back(), '\n');
        }
    }
}

TEST(OfficePreviewImages, AdmissionRules) {
    const std::string png = std::string(kPng) + "x";
    const std::string emf = testing::office::emf_header(20, 10);
    {
        // Of the five calls just "a" is kept. An extension hint does not vouch for content: the
        // unknown bytes are refused with "jpeg" or "png" as they are without a hint. A refusal
        // leaves no entry behind but shows in images_incomplete.
        PreviewImageState state;
        add_preview_image(state, "a", png, std::nullopt);
        add_preview_image(state, "b", "", std::nullopt);
        add_preview_image(state, "c", "unknown bytes", std::nullopt);
        add_preview_image(state, "d", "unknown bytes", std::string_view("jpeg"));
        add_preview_image(state, "e", "unknown bytes", std::string_view("png"));
        ASSERT_EQ(state.images.size(), 1u);
        EXPECT_EQ(state.images[0].id, "a");
        EXPECT_EQ(state.images[0].mime_type, "image/png");
        EXPECT_EQ(state.images[0].data_base64, encode_base64(png));
        EXPECT_TRUE(state.images_incomplete);
    }
    {
        // A metafile is handed on as a PNG, so its MIME type differs from its source format. The
        // hint has leading dots and capitals and must not keep the image out, while 100 bytes
        // without a metafile header are refused despite theirs.
        PreviewImageState state;
        add_preview_image(state, "meta", emf, std::string_view("..EMF"));
        add_preview_image(state, "broken", std::string(100, 'z'), std::string_view("wmf"));
        ASSERT_EQ(state.images.size(), 1u);
        EXPECT_EQ(state.images[0].mime_type, "image/png");
        EXPECT_TRUE(state.images_incomplete);
    }
    {
        PreviewImageState state;
        // One more than the cap of 128 images. The images are tiny, so the count is what stops the
        // last one and not the total size.
        for (int i = 0; i < 129; ++i) add_preview_image(state, std::to_string(i), png, std::nullopt);
        EXPECT_EQ(state.images.size(), 128u);
        EXPECT_TRUE(state.images_incomplete);
    }
    {
        // 12 MiB per image, 24 MiB in all; a refused image leaves room for a later one.
        std::string limit = std::string(kPng) + std::string(12582912 - kPng.size(), 'p');
        std::string over = limit + "p";
        // The limits apply to the raw bytes, not to the longer base64 text. "over" is one byte too
        // large and adds nothing to the total; "one" and "two" then bring it to exactly 2 x
        // 12582912 = 25165824, which is still allowed, and even the nine bytes of "three" no
        // longer fit.
        PreviewImageState state;
        add_preview_image(state, "over", over, std::nullopt);
        add_preview_image(state, "one", limit, std::nullopt);
        EXPECT_FALSE(state.images.empty());
        add_preview_image(state, "two", limit, std::nullopt);
        EXPECT_EQ(state.total, 25165824u);
        add_preview_image(state, "three", png, std::nullopt);
        ASSERT_EQ(state.images.size(), 2u);
        EXPECT_TRUE(state.images_incomplete);
        // With 12 MiB still free, "big" fails on the limit for a single image. "small" must get in
        // afterwards, so a refusal may not close the collection.
        PreviewImageState partial;
        add_preview_image(partial, "one", limit, std::nullopt);
        add_preview_image(partial, "big", limit + std::string(100, 'p'), std::nullopt);
        add_preview_image(partial, "small", png, std::nullopt);
        EXPECT_EQ(partial.images.size(), 2u);
        EXPECT_EQ(partial.images.back().id, "small");
    }
}

// Sends a command through the real dispatch table as if from the given window and waits for its
// reply, which the refusal tests need in order to call from a window other than "main". The table
// is built on the first call and shared by later ones. The sink holds the promise by reference, so
// the function must not return before the reply has arrived; get() sees to that by blocking.
commands::Reply call_from(const std::string& window, const std::string& name, nlohmann::json args) {
    using namespace commands;
    static const CommandTable table = build_command_table();
    std::promise<Reply> promise;
    CommandCall c{name, std::move(args), window, nullptr, ReplySink([&](Reply r) { promise.set_value(std::move(r)); })};
    EXPECT_TRUE(dispatch_command(table, c, DispatchEnv{}));
    return promise.get_future().get();
}

TEST(OfficePreviewCommands, OpenOfficeFileReplies) {
    testing::TempDir dir("office-cmd");
    const std::string docx = testing::office::write_file(dir / "report.docx", testing::office::make_zip(dir.path(), sample_docx()));
    // The names and contents of these two files are at odds: a ZIP package called .doc and a
    // compound file called .docx. Both must open, because the content decides which reader is
    // used, while the reported format follows the extension.
    const std::string zip_doc = testing::office::write_file(dir / "zip.doc", testing::office::make_zip(dir.path(), sample_docx()));
    const std::string legacy = testing::office::write_file(dir / "legacy.docx", testing::office::make_legacy_word("old text\r"));
    const std::string xlsx = testing::office::write_file(
        dir / "book.xlsx", testing::office::make_zip(dir.path(), testing::office::xlsx_parts({{"S", ""}}, "")));

    const commands::Reply reply = testing::call_bound("open_office_file", {{"path", docx}});
    ASSERT_EQ(reply.kind, commands::Reply::Kind::json) << reply.data;
    const auto json = nlohmann::json::parse(reply.data);
    std::vector<std::string> keys;
    for (const auto& item : json.items()) keys.push_back(item.key());
    // nlohmann sorts keys; the written order is checked on the text.
    EXPECT_EQ(reply.data.find("{\"path\":"), 0u);
    EXPECT_LT(reply.data.find("\"images_incomplete\""), reply.data.find("\"size\""));
    EXPECT_EQ(json["name"], "report.docx");
    EXPECT_EQ(json["format"], "docx");
    EXPECT_FALSE(json["truncated"]);
    EXPECT_FALSE(json["images_incomplete"]);
    ASSERT_EQ(json["images"].size(), 2u);
    EXPECT_EQ(json["images"][0]["id"], "rId10");
    EXPECT_EQ(json["images"][1]["id"], "rId9");
    // rId9 comes second in the list but belongs to image1.png, so comparing its bytes shows that
    // id and data stay paired through the sorting.
    EXPECT_EQ(json["images"][1]["data_base64"], encode_base64(std::string(kPng) + "one"));
    EXPECT_EQ(json["size"], fs::file_size(docx));
    EXPECT_GT(json["modified_ms"].get<std::uint64_t>(), 0u);

    struct Case {
        std::string path;
        std::string format;
        std::string markdown_start;
    };
    const std::vector<Case> cases = {
        {zip_doc, "doc", "# Report"},
        {legacy, "docx", "old text"},
        {xlsx, "xlsx", "## S"},
    };
    for (const Case& c : cases) {
        const commands::Reply r = testing::call_bound("open_office_file", {{"path", c.path}});
        ASSERT_EQ(r.kind, commands::Reply::Kind::json) << r.data;
        const auto j = nlohmann::json::parse(r.data);
        EXPECT_EQ(j["format"], c.format);
        EXPECT_TRUE(j["markdown"].get<std::string>().starts_with(c.markdown_start)) << j["markdown"];
    }

    struct Refusal {
        std::string window;
        nlohmann::json args;
        std::string expected;
    };
    // The second row names a file that does not exist and still gets the window message: the
    // window must be checked before the disk is touched, or another window could learn which files
    // exist. Messages ending in a colon and a space go on with details that vary, which is why the
    // loop compares beginnings.
    const std::vector<Refusal> refusals = {
        {"completion-toast", {{"path", docx}}, "Office preview is only available from the main window"},
        {"completion-toast", {{"path", (dir / "missing.docx").string()}}, "Office preview is only available from the main window"},
        {"main", {{"path", (dir / "missing.docx").string()}}, "Unable to read Office file: "},
        {"main", {{"path", 7}}, "invalid args `path` for command `open_office_file`: "},
        {"main", nlohmann::json::object(), "command open_office_file missing required key path"},
    };
    for (const Refusal& r : refusals) {
        const commands::Reply got = call_from(r.window, "open_office_file", r.args);
        ASSERT_EQ(got.kind, commands::Reply::Kind::error) << r.expected;
        EXPECT_TRUE(got.data.starts_with(r.expected)) << got.data;
    }
}

TEST(OfficePreviewCommands, VisualPreviewData) {
    testing::TempDir dir("office-data");
    const std::string pptx_bytes = testing::office::make_zip(dir.path(), testing::office::pptx_parts({""}));
    const std::string xlsx_bytes = testing::office::make_zip(dir.path(), testing::office::xlsx_parts({{"S", ""}}, ""));
    const std::string pptx = testing::office::write_file(dir / "deck.pptx", pptx_bytes);
    const std::string xlsx = testing::office::write_file(dir / "book.xlsx", xlsx_bytes);
    const std::string zip_doc = testing::office::write_file(dir / "zip.doc", testing::office::make_zip(dir.path(), sample_docx()));
    const std::string legacy = testing::office::write_file(dir / "legacy.docx", testing::office::make_legacy_word("x\r"));
    const std::string compound_pptx = testing::office::write_file(dir / "legacy.pptx", testing::office::make_legacy_word("x\r"));
    // Packages of exactly 20 MiB and one byte more: a stored padding entry
    // sized so that the whole file hits the limit.
    auto sized_pptx = [&](std::size_t size) {
        auto parts = testing::office::pptx_parts({""});
        parts.push_back({"ppt/media/pad.bin", std::string(1000, 'p'), false, true});
        // A stored entry adds one byte to the archive for each byte of data, so one trial build
        // gives the overhead. If the trial came to 3000 bytes, the padding for 20971520 would be
        // 1000 + 20971520 - 3000 = 20969520. `size` must not be less than the trial size minus
        // 1000, and a deflated entry would break the sum.
        const std::size_t base = testing::office::make_zip(dir.path(), parts).size();
        parts.back().data.assign(1000 + size - base, 'p');
        return testing::office::make_zip(dir.path(), parts);
    };
    const std::string limit_bytes = sized_pptx(20971520);
    ASSERT_EQ(limit_bytes.size(), 20971520u);
    const std::string limit_path = testing::office::write_file(dir / "limit.pptx", limit_bytes);
    const std::string big_path = testing::office::write_file(dir / "big.pptx", sized_pptx(20971521));

    struct Case {
        std::string window;
        std::string command;
        std::string path;
        std::string expected;  // "bytes:<file>" or the message start
    };
    // The commands are stricter than open_office_file, which opens zip.doc and legacy.docx. The
    // DOCX command refuses both as not being DOCX, the first with ZIP content under .doc, the
    // second with compound content under .docx. A compound file called .pptx gets the signature
    // message instead. The size limit is inclusive: 20971520 bytes pass and one more is refused.
    const std::vector<Case> cases = {
        {"main", "read_pptx_preview_data", pptx, "bytes"},
        {"main", "read_xlsx_preview_data", xlsx, "bytes"},
        {"completion-toast", "read_pptx_preview_data", pptx, "Office preview is only available from the main window"},
        {"main", "read_pptx_preview_data", xlsx, "Path is not a PPTX preview file"},
        {"main", "read_xlsx_preview_data", pptx, "Path is not an XLSX preview file"},
        {"main", "read_docx_preview_data", zip_doc, "Path is not a DOCX preview file"},
        {"main", "read_docx_preview_data", legacy, "Path is not a DOCX preview file"},
        {"main", "read_pptx_preview_data", compound_pptx,
         "Unable to preview Office file: Office file signature does not match its extension"},
        {"main", "read_pptx_preview_data", (dir / "missing.pptx").string(), "Unable to read Office file: "},
        {"main", "read_pptx_preview_data", limit_path, "bytes"},
        {"main", "read_pptx_preview_data", big_path, "PPTX file exceeds the 20 MiB visual preview limit"},
    };
    for (const Case& c : cases) {
        const commands::Reply reply = call_from(c.window, c.command, {{"path", c.path}});
        if (c.expected == "bytes") {
            ASSERT_EQ(reply.kind, commands::Reply::Kind::bytes) << reply.data;
            // The reply has to be the file's bytes unchanged. A path that is neither `pptx` nor
            // `xlsx` is compared with the package of exactly 20 MiB, so another "bytes" case needs
            // its own branch here. Comparing inside EXPECT_TRUE keeps a failure from printing
            // megabytes of binary.
            EXPECT_TRUE(reply.data == (c.path == pptx ? pptx_bytes : c.path == xlsx ? xlsx_bytes : limit_bytes)) << c.path;
        } else {
            ASSERT_EQ(reply.kind, commands::Reply::Kind::error) << c.command << " " << c.path;
            EXPECT_TRUE(reply.data.starts_with(c.expected)) << reply.data;
        }
    }
}

// A tab opens a workbook with open_office_file and then asks for its visual
// preview data: the data call takes the parts the Markdown preview parsed
// within the depth bound as checked instead of parsing them again, and only
// for the very same bytes.
TEST(OfficePreviewCommands, VisualDataKeepsTheMarkdownPreviewsNestingCheck) {
    testing::TempDir dir("office-kept");
    // Each level costs seven bytes, "<x>" and "</x>", however it is arranged, so (150, 2) and
    // (300, 1) both give 2100 bytes and differ in depth alone.
    auto nested_x = [](std::size_t levels, std::size_t times) {
        std::string out;
        for (std::size_t t = 0; t < times; ++t) {
            for (std::size_t i = 0; i < levels; ++i) out += "<x>";
            for (std::size_t i = 0; i < levels; ++i) out += "</x>";
        }
        return out;
    };
    // Two sheets of the same length, stored: 2 x 150 levels (within the
    // bound) and 300 levels (past it). The packages have the same size.
    auto book = [&](const std::string& sheet) {
        // The index 2 and the scan counts checked below depend on the number and order of the
        // parts that xlsx_parts returns. The sheet must be stored because the two nestings would
        // deflate to different lengths, and the equal package size is what the last step rests on.
        auto parts = testing::office::xlsx_parts({{"S", R"(<row r="1"><c r="A1" t="inlineStr"><is><t>v</t></is></c>)" + sheet + "</row>"}}, "");
        parts[2].store = true;  // xl/worksheets/sheet1.xml
        return testing::office::make_zip(dir.path(), parts);
    };
    const std::string shallow = book(nested_x(150, 2));
    const std::string deep = book(nested_x(300, 1));
    ASSERT_EQ(shallow.size(), deep.size());
    const std::string path = testing::office::write_file(dir / "book.xlsx", shallow);

    // The scan counter keeps running across calls and tests, so the difference around the call is
    // taken and not its value. `scanned` is set for a refused call as well.
    auto data_call = [&](std::uint64_t& scanned) {
        const std::uint64_t before = package_nesting_parts_scanned();
        auto data = read_visual_preview_data(path, VisualPreviewKind::xlsx);
        scanned = package_nesting_parts_scanned() - before;
        return data;
    };
    // Nothing kept yet: all seven XML parts are scanned.
    std::uint64_t scanned = 0;
    ASSERT_TRUE(data_call(scanned));
    EXPECT_EQ(scanned, 7u);
    // After the Markdown preview only the part its reader does not read
    // ([Content_Types].xml) is left; the sheet is not parsed again.
    ASSERT_TRUE(open_office_file(path));
    auto kept = data_call(scanned);
    ASSERT_TRUE(kept) << kept.message();
    EXPECT_TRUE(*kept == shallow);
    EXPECT_EQ(scanned, 1u);

    // The file rewritten in place with a sheet past the bound, keeping its
    // size and modification time: checked afresh and refused.
    const auto modified = fs::last_write_time(path);
    testing::office::write_file(path, deep);
    fs::last_write_time(path, modified);
    ASSERT_EQ(fs::file_size(path), shallow.size());
    auto refused = data_call(scanned);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.message(), "Unable to preview Office file: Office document is nested more than 256 levels deep");
    // The scan stops at the sheet, the third part.
    EXPECT_EQ(scanned, 3u);
}

}  // namespace
}  // namespace brackwen::core::office
