// Deeply nested packages: content controls in a DOCX, group shapes in a
// PPTX, unknown elements in an XLSX sheet, at 100, 10,000 and 100,000
// levels, through the command table as the page calls it. Within the bound
// a file opens; past it the file is refused with the nesting text, and the
// dispatcher goes on answering (the sanitizer build would report a stack
// overflow as a crash of this program).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/table_call.h"
#include "core/office/office_document.h"
#include "office_fixtures.h"
#include "support/temp_dir.h"

namespace brackwen::core::office {
namespace {

using testing::office::ZipEntry;

const std::string kRefusal = "Unable to preview Office file: Office document is nested more than 256 levels deep";

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out.append(piece);
    return out;
}

std::string nested(std::string_view open, std::string_view inner, std::string_view close, std::size_t levels) {
    return repeat(open, levels) + std::string(inner) + repeat(close, levels);
}

// Each kind nests `levels` times what its reader walks (or, for a sheet,
// what it passes over); a paragraph or cell inside shows the text was read.
std::vector<ZipEntry> nested_package(OfficeFileKind kind, std::size_t levels) {
    switch (kind) {
        case OfficeFileKind::docx:
            // An inline content control holding a block one: two elements a level.
            return testing::office::docx_parts(
                nested("<w:sdt><w:sdtContent>", "<w:p><w:r><w:t>deep text</w:t></w:r></w:p>", "</w:sdtContent></w:sdt>",
                       levels));
        case OfficeFileKind::pptx:
            return testing::office::pptx_parts(
                {nested("<p:grpSp>", "<p:sp><p:txBody><a:p><a:r><a:t>deep text</a:t></a:r></a:p></p:txBody></p:sp>",
                        "</p:grpSp>", levels)});
        case OfficeFileKind::xlsx:
            return testing::office::xlsx_parts(
                {{"Deep", R"(<row r="1"><c r="A1" t="inlineStr"><is><t>deep text</t></is></c>)" +
                              nested("<x>", "", "</x>", levels) + "</row>"}},
                "");
        case OfficeFileKind::doc: break;
    }
    return {};
}

std::string data_command(OfficeFileKind kind) {
    switch (kind) {
        case OfficeFileKind::docx: return "read_docx_preview_data";
        case OfficeFileKind::pptx: return "read_pptx_preview_data";
        default: return "read_xlsx_preview_data";
    }
}

TEST(OfficeNesting, DeepPackagesOpenOrAreRefusedAndTheTableAnswersOn) {
    ::brackwen::testing::TempDir dir("office-nesting");
    const std::string small = testing::office::write_file(
        dir / "small.docx", testing::office::make_zip(dir.path(), testing::office::docx_parts("<w:p><w:r><w:t>still here</w:t></w:r></w:p>")));
    struct Kind {
        OfficeFileKind kind;
        std::string extension;
    };
    const std::vector<Kind> kinds = {{OfficeFileKind::docx, "docx"}, {OfficeFileKind::pptx, "pptx"}, {OfficeFileKind::xlsx, "xlsx"}};
    for (const Kind& k : kinds) {
        for (const std::size_t levels : {std::size_t{100}, std::size_t{10000}, std::size_t{100000}}) {
            const std::string label = k.extension + " at " + std::to_string(levels) + " levels";
            const std::string path = testing::office::write_file(
                dir / ("nested-" + std::to_string(levels) + "." + k.extension),
                testing::office::make_zip(dir.path(), nested_package(k.kind, levels)));
            // A DOCX level is two elements: 100 levels are 200, within the bound.
            const bool within = levels == 100;

            const commands::Reply markdown = ::brackwen::testing::call_bound("open_office_file", {{"path", path}});
            if (within) {
                ASSERT_EQ(markdown.kind, commands::Reply::Kind::json) << label << ": " << markdown.data;
                EXPECT_NE(nlohmann::json::parse(markdown.data)["markdown"].get<std::string>().find("deep text"),
                          std::string::npos)
                    << label;
            } else {
                ASSERT_EQ(markdown.kind, commands::Reply::Kind::error) << label;
                EXPECT_EQ(markdown.data, kRefusal) << label;
            }

            const commands::Reply data = ::brackwen::testing::call_bound(data_command(k.kind), {{"path", path}});
            if (within) {
                EXPECT_EQ(data.kind, commands::Reply::Kind::bytes) << label << ": " << data.data;
            } else {
                ASSERT_EQ(data.kind, commands::Reply::Kind::error) << label;
                EXPECT_EQ(data.data, kRefusal) << label;
            }

            // The next commands are answered as before.
            const commands::Reply later = ::brackwen::testing::call_bound("open_office_file", {{"path", small}});
            ASSERT_EQ(later.kind, commands::Reply::Kind::json) << label << ": " << later.data;
            EXPECT_NE(later.data.find("still here"), std::string::npos) << label;
            const commands::Reply other = ::brackwen::testing::call_bound("keil_stop_installation_search", nlohmann::json::object());
            EXPECT_EQ(other.kind, commands::Reply::Kind::json) << label << ": " << other.data;
        }
    }
}

// The bound is on elements: exactly 256 levels open, 257 are refused,
// whichever part holds them (a styles part the reader would pass over when
// unreadable, a relationship part the renderer alone parses).
TEST(OfficeNesting, BoundIsInclusiveInEveryPart) {
    ::brackwen::testing::TempDir dir("office-nesting-bound");
    auto styles_at = [](std::size_t depth) {
        // <w:styles> is level 1.
        return R"(<?xml version="1.0"?><w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)" +
               nested("<w:x>", "", "</w:x>", depth - 1) + "</w:styles>";
    };
    auto body_at = [](std::size_t depth) {
        // w:document, w:body, then the paragraph's w:p, w:r, w:t: depth - 5
        // wrappers bring the w:t to `depth`.
        return nested("<w:customXml>", "<w:p><w:r><w:t>text</w:t></w:r></w:p>", "</w:customXml>", depth - 5);
    };
    struct Case {
        std::string label;
        std::vector<ZipEntry> parts;
        bool opens;           // the Markdown preview
        bool renders;         // the visual preview data
    };
    const std::vector<Case> cases = {
        {"document at 256", testing::office::docx_parts(body_at(256)), true, true},
        {"document at 257", testing::office::docx_parts(body_at(257)), false, false},
        {"styles at 256", testing::office::docx_parts("<w:p/>", {{"word/styles.xml", styles_at(256)}}), true, true},
        {"styles at 257", testing::office::docx_parts("<w:p/>", {{"word/styles.xml", styles_at(257)}}), false, false},
        {"unread part at 257", testing::office::docx_parts("<w:p/>", {{"word/webSettings.xml", styles_at(257)}}), true, false},
    };
    for (const Case& c : cases) {
        const std::string path = testing::office::write_file(dir / "bound.docx", testing::office::make_zip(dir.path(), c.parts));
        const commands::Reply markdown = ::brackwen::testing::call_bound("open_office_file", {{"path", path}});
        if (c.opens) {
            EXPECT_EQ(markdown.kind, commands::Reply::Kind::json) << c.label << ": " << markdown.data;
        } else {
            EXPECT_EQ(markdown.data, kRefusal) << c.label;
        }
        const commands::Reply data = ::brackwen::testing::call_bound("read_docx_preview_data", {{"path", path}});
        if (c.renders) {
            EXPECT_EQ(data.kind, commands::Reply::Kind::bytes) << c.label << ": " << data.data;
        } else {
            EXPECT_EQ(data.data, kRefusal) << c.label;
        }
    }
}


// A legacy Word file whose drawing group holds a chain of `levels` picture
// store entries, each wrapping the next, with a PNG picture in the last.
std::string legacy_word_with_store_chain(std::size_t levels) {
    auto record = [](std::uint16_t ver_instance, std::uint16_t type, const std::string& body) {
        std::string out(8, '\0');
        testing::office::put16(out, 0, ver_instance);
        testing::office::put16(out, 2, type);
        testing::office::put32(out, 4, static_cast<std::uint32_t>(body.size()));
        return out + body;
    };
    // A PNG picture record: 16 bytes of id and a tag byte before the image.
    std::string chain = record(0x6E00, 0xF01E, std::string(17, '\0') + "\x89PNG\r\n\x1A\n" + "pixels");
    // A store entry: 36 bytes of header with an empty name, then its record.
    for (std::size_t i = 0; i < levels; ++i) chain = record(0x0002, 0xF007, std::string(36, '\0') + chain);
    const std::string group = record(0x000F, 0xF000, record(0x000F, 0xF001, chain));

    const std::string text = "pictures\r";
    std::string word(4608, '\0');
    testing::office::put16(word, 0, 0xA5EC);
    testing::office::put16(word, 0x0A, 0x0200);  // table stream 1Table
    testing::office::put32(word, 0x4C, static_cast<std::uint32_t>(text.size()));
    testing::office::put32(word, 0x01A2, 0);
    testing::office::put32(word, 0x01A6, 1 + 4 + 8 + 8);
    testing::office::put32(word, 0x022A, 64);  // the drawing group, after the piece table
    testing::office::put32(word, 0x022E, static_cast<std::uint32_t>(group.size()));
    word.replace(0x0800, text.size(), text);
    std::string table(64, '\0');
    table[0] = 0x02;
    testing::office::put32(table, 1, 16);  // two CPs and one piece descriptor
    testing::office::put32(table, 5, 0);
    testing::office::put32(table, 9, static_cast<std::uint32_t>(text.size()));
    testing::office::put32(table, 13 + 2, (0x0800u * 2) | 0x40000000u);
    return testing::office::make_compound({{"WordDocument", word}, {"1Table", table + group}});
}

// Store entries nest a few levels in what Word writes; a chain of a
// thousand is read without following it, and its picture is left out.
TEST(OfficeNesting, LegacyDrawingRecordsAreFollowedAFewLevels) {
    ::brackwen::testing::TempDir dir("office-nesting-doc");
    for (const std::size_t levels : {std::size_t{2}, std::size_t{8}, std::size_t{9}, std::size_t{1000}}) {
        const std::string label = std::to_string(levels) + " store entries";
        const std::string path = testing::office::write_file(dir / "chain.doc", legacy_word_with_store_chain(levels));
        const commands::Reply reply = ::brackwen::testing::call_bound("open_office_file", {{"path", path}});
        ASSERT_EQ(reply.kind, commands::Reply::Kind::json) << label << ": " << reply.data;
        const auto json = nlohmann::json::parse(reply.data);
        EXPECT_EQ(json["markdown"], "pictures\n") << label;
        // The outer entry is the store's own; seven more levels are followed.
        EXPECT_EQ(json["images"].size(), levels <= 8 ? 1u : 0u) << label;
    }
}

}  // namespace
}  // namespace brackwen::core::office
