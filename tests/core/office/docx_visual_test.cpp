// The DOCX handed to the visual renderer: metafiles become PNG entries,
// relationship parts are re-serialised, the content types gain png, and the
// output buffer stays bounded.
#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>

#include "core/office/docx_visual_preview.h"
#include "core/office/metafile.h"
#include "core/office/office_zip.h"
#include "office_fixtures.h"
#include "support/temp_dir.h"

namespace brackwen::core::office {
namespace {

using testing::office::ZipEntry;

// One entry of a built archive as read back. Entries stay in archive order, so the tests pick them
// out by position.
struct OutEntry {
    std::string name;
    std::string data;
};

// 1980-01-01 00:00 as libzip reports a DOS time (local time).
time_t mktime_dos_epoch() {
    // Zeroed fields leave the month at 0, which is January, and the time at midnight. tm_year
    // counts from 1900, so 80 gives 1980.
    struct tm t {};
    t.tm_year = 80;
    t.tm_mday = 1;
    // -1 lets mktime decide whether daylight saving applied on that day. A fixed 0 or 1 could
    // shift the result by an hour in some time zones.
    t.tm_isdst = -1;
    return mktime(&t);
}

// Opens the built bytes in memory and reads each entry by index. Problems are recorded with EXPECT
// because ASSERT cannot be used in a function that returns a value, so callers check the size
// before they index.
std::vector<OutEntry> entries_of(std::string_view bytes) {
    std::vector<OutEntry> out;
    auto archive = open_zip_in_memory(bytes);
    EXPECT_TRUE(archive) << archive.message();
    if (!archive) return out;
    const zip_int64_t count = zip_get_num_entries(archive->get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_index(archive->get(), static_cast<zip_uint64_t>(i), 0, &stat);
        auto data = read_zip_entry(archive->get(), static_cast<zip_uint64_t>(i));
        EXPECT_TRUE(data) << stat.name;
        // A failed read still adds an entry with empty data, which keeps the later positions
        // matched to the archive's own indexes.
        out.push_back({stat.name, data ? *data : std::string()});
        // Each entry is expected to carry the fixed DOS epoch, so the output does not depend on
        // when it was built.
        EXPECT_EQ(stat.mtime, mktime_dos_epoch()) << stat.name;
    }
    return out;
}

// Builds one package holding the main rewriting cases, then checks names, picture bytes, content
// types and relationships separately. The expected lists follow the order of the source entries.
TEST(DocxVisualPreview, MetafilesBecomePngAndRelationshipsFollow) {
    testing::TempDir dir("office-visual");
    const std::string emf = testing::office::emf_header(40, 20);
    const std::string wmf = testing::office::placeable_wmf(30, 15);
    // Each relationship stands for one rule: rId1 is a plain redirect, rId2 has single quotes, a
    // fragment and an inner quote, rId3 and rId4 are external in different letter case, rId5 has a
    // scheme before a familiar path, rId6 starts at the package root, and rId7 needs no change.
    const std::string rels =
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
        "\n<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        R"(<Relationship Id="rId1" Type="t/image" Target="media/image1.emf"/>)"
        R"(<Relationship Id="rId2" Type='t/image' Target='media/IMAGE2.WMF#frag' Extra='say "hi"'/>)"
        R"(<Relationship Id="rId3" Type="t/hyperlink" Target="https://x.test/a.emf" TargetMode="External"/>)"
        R"(<Relationship Id="rId4" Type="t/image" Target="media/image1.emf" TargetMode="EXTERNAL"></Relationship>)"
        R"(<Relationship Id="rId5" Type="t/x" Target="http://x/media/image1.emf"/>)"
        R"(<Relationship Id="rId6" Type="t/image" Target="/word/media/image1.emf"/>)"
        R"(<Relationship Id="rId7" Type="t/image" Target="media/pic.svg"  />)"
        "</Relationships  >";
    // IMAGE2.WMF and image2.png would share a name once the metafile becomes a PNG, if case is
    // ignored. The EMF under word/embeddings has the same bytes as image1.emf but lies outside
    // word/media.
    const std::vector<ZipEntry> source = {
        {"[Content_Types].xml", testing::office::content_types_xml()},
        {"_rels/.rels", R"(<Relationships><Relationship Id="r" Target="../word/media/image1.emf"/></Relationships>)"},
        {"word/", "", true},
        {"word/document.xml", "<w:document/>"},
        {"word/_rels/document.xml.rels", rels},
        {"word/media/image1.emf", emf},
        {"word/media/IMAGE2.WMF", wmf},
        {"word/media/image2.png", "existing png"},
        {"word/media/pic.svg", "<svg/>"},
        {"word/embeddings/pic.emf", emf},
    };
    auto built = build_docx_visual_preview(testing::office::make_zip(dir.path(), source));
    ASSERT_TRUE(built) << built.message();
    const auto out = entries_of(*built);
    std::vector<std::string> names;
    for (const auto& e : out) names.push_back(e.name);
    // image1.emf simply becomes image1.png because that name is free. IMAGE2.WMF gets the numbered
    // suffix because image2.png is taken, while the embedded EMF keeps its name.
    EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "word/", "word/document.xml",
                                               "word/_rels/document.xml.rels", "word/media/image1.png",
                                               "word/media/IMAGE2-brackwen-preview-1.png", "word/media/image2.png",
                                               "word/media/pic.svg", "word/embeddings/pic.emf"}));
    // Fatal, since the checks below index up to out[9].
    ASSERT_EQ(out.size(), 10u);
    EXPECT_EQ(sniff_image_mime_type(out[5].data).value_or("none"), "image/png");
    EXPECT_EQ(sniff_image_mime_type(out[6].data).value_or("none"), "image/png");
    EXPECT_EQ(out[9].data, emf);
    EXPECT_EQ(out[3].data, "<w:document/>");
    EXPECT_EQ(out[0].data, testing::office::content_types_xml(R"(<Default Extension="png" ContentType="image/png"/>)"));
    // The root relationship part comes back byte for byte, although its target ends in the name of
    // a converted metafile.
    EXPECT_EQ(out[1].data, source[1].data);
    // Changed elements are written anew: rId2 gains double quotes, its inner quotes become &quot;,
    // and #frag follows the new name. Both external relationships are gone. rId7 is unchanged and
    // so keeps the two spaces before its slash, whereas the closing tag loses its spaces.
    EXPECT_EQ(out[4].data,
              R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
              "\n<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
              R"(<Relationship Id="rId1" Type="t/image" Target="media/image1.png"/>)"
              R"(<Relationship Id="rId2" Type="t/image" Target="media/IMAGE2-brackwen-preview-1.png#frag" Extra="say &quot;hi&quot;"/>)"
              R"(<Relationship Id="rId5" Type="t/x" Target="http://x/media/image1.emf"/>)"
              R"(<Relationship Id="rId6" Type="t/image" Target="/word/media/image1.png"/>)"
              R"(<Relationship Id="rId7" Type="t/image" Target="media/pic.svg"  />)"
              "</Relationships>");
}

// With no metafile to convert, the content types stay as they were, but external relationships are
// still removed. The external one here has nested children, so the removal must run to its
// matching end tag and not stop at the first one it meets.
TEST(DocxVisualPreview, PackagesWithoutMetafiles) {
    testing::TempDir dir("office-visual-plain");
    const std::string types = testing::office::content_types_xml();
    auto built = build_docx_visual_preview(testing::office::make_zip(
        dir.path(), {{"[Content_Types].xml", types},
                     {"word/document.xml", "<d/>"},
                     {"word/_rels/document.xml.rels",
                      R"(<R><Relationship Id="a" Target="x" TargetMode="External"><inner><deeper/></inner></Relationship><Relationship Id="b" Target="y"/></R>)"}}));
    ASSERT_TRUE(built) << built.message();
    const auto out = entries_of(*built);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].data, types);
    // Neither inner nor deeper is left behind, and the relationship after them survives.
    EXPECT_EQ(out[2].data, R"(<R><Relationship Id="b" Target="y"/></R>)");
}

TEST(DocxVisualPreview, FailureMessages) {
    testing::TempDir dir("office-visual-fail");
    const std::string types = testing::office::content_types_xml();
    const std::string emf = testing::office::emf_header(10, 10);
    // expected is only the start of the message, because several messages end in detail from the
    // parser or decoder.
    struct Case {
        std::string label;
        std::vector<ZipEntry> entries;
        std::string expected;
    };
    // Two ordinary parts plus m0 to m64 make 65 metafiles, one above the limit. Their content is
    // no real metafile, so a conversion attempt would fail with a different message.
    std::vector<ZipEntry> too_many = {{"[Content_Types].xml", types}, {"word/document.xml", "<d/>"}};
    for (int i = 0; i < 65; ++i) too_many.push_back({"word/media/m" + std::to_string(i) + ".emf", "not a metafile"});
    // Leaving out the last entry gives exactly 64 metafiles, which pass the count and then fail on
    // m0. Together the two cases show that the limit is checked before the first conversion.
    std::vector<ZipEntry> sixty_four(too_many.begin(), too_many.end() - 1);
    const std::vector<Case> cases = {
        {"65 metafiles", too_many, "DOCX visual preview exceeds the 64 metafile conversion limit"},
        {"64 metafiles reach the converter", sixty_four,
         "Unable to convert DOCX metafile word/media/m0.emf: GDI+ image load failed with status 13"},
        {"relationship outside _rels", {{"word/document.rels", "<R/>"}},
         "DOCX relationship part has an invalid path: word/document.rels"},
        {"relationship without a part name", {{"word/_rels/.rels", "<R/>"}},
         "DOCX relationship part has an invalid path: word/_rels/.rels"},
        {"relationship not UTF-8", {{"word/_rels/document.xml.rels", "<R>\xFF</R>"}},
         "DOCX relationship part word/_rels/document.xml.rels is not UTF-8: "},
        {"relationship not XML", {{"word/_rels/document.xml.rels", "<R></X>"}},
         "Unable to parse DOCX relationship part word/_rels/document.xml.rels: "},
        {"ends inside a dropped element", {{"word/_rels/document.xml.rels", R"(<R><Relationship TargetMode="External">)"}},
         "DOCX relationship part word/_rels/document.xml.rels ended inside an external relationship"},
        {"repeated attribute", {{"word/_rels/document.xml.rels", R"(<R><Relationship Id="a" Id="b"/></R>)"}},
         "Unable to parse DOCX relationship attribute: "},
        {"bad target reference", {{"word/_rels/document.xml.rels", R"(<R><Relationship Target="&bogus;"/></R>)"}},
         "Unable to decode DOCX relationship target: "},
        {"bad mode reference", {{"word/_rels/document.xml.rels", R"(<R><Relationship TargetMode="&#xZZ;"/></R>)"}},
         "Unable to decode DOCX relationship mode: "},
        {"redirected target names a folder",
         {{"word/media/image1.emf", emf}, {"word/_rels/document.xml.rels", R"(<R><Relationship Target="media/image1.emf/"/></R>)"}},
         "DOCX relationship target is invalid"},
    };
    for (const Case& c : cases) {
        std::vector<ZipEntry> entries = c.entries;
        // Cases with "metafiles" in the label bring their own content types and document part. For
        // the others both are put in front, so a new label containing that word changes the
        // package that gets built.
        if (c.label.find("metafiles") == std::string::npos) {
            entries.insert(entries.begin(), {{"[Content_Types].xml", types}, {"word/document.xml", "<d/>"}});
        }
        auto built = build_docx_visual_preview(testing::office::make_zip(dir.path(), entries));
        ASSERT_FALSE(built) << c.label;
        // The label and the full message are printed, since all the cases share this one check.
        EXPECT_TRUE(built.message().starts_with(c.expected)) << c.label << ": " << built.message();
    }
    EXPECT_TRUE(build_docx_visual_preview("not a zip").message().starts_with("DOCX archive is invalid: "));
}

// Forges the sizes declared for the document and the metafile, and expects reading to stop once
// the data runs past the declared 100 bytes. Both really hold over 5000 bytes.
TEST(DocxVisualPreview, ForgedEntrySizeHitsTheCap) {
    testing::TempDir dir("office-visual-forged");
    std::string bytes = testing::office::make_zip(
        dir.path(), {{"[Content_Types].xml", testing::office::content_types_xml()},
                     {"word/document.xml", std::string(5000, 'd')},
                     {"word/media/a.emf", testing::office::emf_header(10, 10) + std::string(5000, '\0')}});
    // Declare 100 bytes for both entries, in local and central headers alike.
    for (const std::string_view marker : {std::string_view("PK\x01\x02"), std::string_view("PK\x03\x04")}) {
        // The uncompressed size lies 24 bytes into a central directory header but 22 bytes into a
        // local one. The third byte of the signature, 1 or 3, tells them apart.
        const std::size_t field = marker[2] == 1 ? 24 : 22;
        std::size_t at = 0;
        int index = 0;
        while ((at = bytes.find(marker, at)) != std::string::npos) {
            // Index 0 is the content types part, whose size stays true so that it does not cause
            // the failure. The count restarts for each kind of header because both list the
            // entries in the same order.
            if (index > 0) testing::office::put32(bytes, at + field, 100);
            ++index;
            // Steps over the signature just found, or the next search would return the same place
            // for ever.
            at += 4;
        }
    }
    auto built = build_docx_visual_preview(bytes);
    ASSERT_FALSE(built);
    // The message names the metafile, so that is where the build stops.
    EXPECT_EQ(built.message(), "Unable to read DOCX metafile: entry data exceeds its declared size");
}

// The png default goes just before the last closing Types tag. Input where nothing can or need be
// added comes back unchanged, without an error.
TEST(DocxVisualPreview, ContentTypesEdit) {
    const std::string png = R"(<Default Extension="png" ContentType="image/png"/>)";
    struct Case {
        std::string in;
        std::string out;
    };
    // An existing self-closing png default counts whatever its letter case, quotes or spacing.
    // With two closing tags the insertion goes before the second. A self-closed Types element has
    // no closing tag to insert before, and text that is not UTF-8 is left alone.
    const std::vector<Case> cases = {
        {"<Types></Types>", "<Types>" + png + "</Types>"},
        {"<Types><Default Extension='PNG' ContentType='x'/></Types>", "<Types><Default Extension='PNG' ContentType='x'/></Types>"},
        {"<Types><default\nextension = \"png\" /></Types>", "<Types><default\nextension = \"png\" /></Types>"},
        {"<Types><Default Extension=\"png\"></Default></Types>",
         "<Types><Default Extension=\"png\"></Default>" + png + "</Types>"},
        {"<Types></Types></Types>", "<Types></Types>" + png + "</Types>"},
        {"<Types/>", "<Types/>"},
        {"<Types>\xFF</Types>", "<Types>\xFF</Types>"},
    };
    for (const Case& c : cases) EXPECT_EQ(edit_docx_content_types(c.in), c.out) << c.in;
}

TEST(DocxVisualPreview, BoundedBufferWritesAndSeeks) {
    BoundedPreviewBuffer buffer;
    ASSERT_TRUE(write_bounded_preview_buffer(buffer, "abc"));
    // An empty write succeeds and leaves the position at 3.
    ASSERT_TRUE(write_bounded_preview_buffer(buffer, ""));
    EXPECT_EQ(buffer.position, 3u);
    // Writing in the middle overwrites: X replaces b at offset 1, and the length stays 3.
    ASSERT_TRUE(seek_bounded_preview_buffer(buffer, SeekFrom::start, 1));
    ASSERT_TRUE(write_bounded_preview_buffer(buffer, "X"));
    EXPECT_EQ(buffer.bytes, "aXc");
    // Two past the end of three bytes is position 5. The seek alone adds nothing; the write of Z
    // fills offsets 3 and 4 with zeros and brings the size to 6.
    ASSERT_TRUE(seek_bounded_preview_buffer(buffer, SeekFrom::end, 2));
    ASSERT_TRUE(write_bounded_preview_buffer(buffer, "Z"));
    EXPECT_EQ(buffer.bytes, std::string("aXc\0\0Z", 6));
    // From 6, a step of -7 would land at -1. It is refused and the position stays at 6, so the
    // next step of -6 reaches exactly 0.
    EXPECT_FALSE(seek_bounded_preview_buffer(buffer, SeekFrom::current, -7));
    EXPECT_EQ(buffer.position, 6u);
    EXPECT_EQ(*seek_bounded_preview_buffer(buffer, SeekFrom::current, -6), 0u);
    EXPECT_FALSE(seek_bounded_preview_buffer(buffer, SeekFrom::start, -1));

    BoundedPreviewBuffer small;
    small.limit = 8;
    struct Case {
        std::uint64_t position;
        std::string data;
        bool ok;
    };
    // A write fits when position plus length is at most 8: 7+1 is accepted and 7+2 is refused. An
    // empty write at 8 is still accepted.
    const std::vector<Case> cases = {{0, "12345678", true}, {0, "123456789", false}, {7, "1", true}, {7, "12", false}, {8, "", true}};
    for (const Case& c : cases) {
        // The buffer is emptied for each case, so a write at 7 must also fill the gap before it.
        small.bytes.clear();
        small.position = c.position;
        const Status written = write_bounded_preview_buffer(small, c.data);
        EXPECT_EQ(written.ok(), c.ok) << c.position << "+" << c.data.size();
        if (!written) {
            EXPECT_EQ(written.message(), kDocxPreviewTooLarge);
            // A refused write leaves the position where it was.
            EXPECT_EQ(small.position, c.position);
        }
    }
    // Seeking exactly to the limit is allowed, as nothing is stored there yet; one further is
    // refused with the same text as an oversized write.
    EXPECT_TRUE(seek_bounded_preview_buffer(small, SeekFrom::start, 8));
    auto past = seek_bounded_preview_buffer(small, SeekFrom::start, 9);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.message(), kDocxPreviewTooLarge);

    // The real limit, reached exactly and passed by one byte.
    BoundedPreviewBuffer full;
    // Moving the position directly avoids preparing a full-size input. The one-byte write then
    // grows the buffer to exactly the limit.
    full.position = kDocxPreviewLimit - 1;
    EXPECT_TRUE(write_bounded_preview_buffer(full, "x"));
    EXPECT_EQ(full.bytes.size(), kDocxPreviewLimit);
    EXPECT_FALSE(write_bounded_preview_buffer(full, "y"));
    EXPECT_EQ(full.bytes.size(), kDocxPreviewLimit);
}

// The sink tells the 64 MiB refusal from a bad seek by the error's detail,
// not by its text.
TEST(DocxVisualPreview, LimitFailuresSayWhatTheyAre) {
    BoundedPreviewBuffer small;
    small.limit = 4;
    const Status written = write_bounded_preview_buffer(small, "12345");
    ASSERT_FALSE(written);
    EXPECT_TRUE(is_docx_preview_too_large(written.error()));
    auto past = seek_bounded_preview_buffer(small, SeekFrom::start, 5);
    ASSERT_FALSE(past);
    EXPECT_TRUE(is_docx_preview_too_large(past.error()));
    auto negative = seek_bounded_preview_buffer(small, SeekFrom::start, -1);
    ASSERT_FALSE(negative);
    // A negative target is an invalid argument and must not be taken for the size refusal.
    EXPECT_TRUE(negative.error().is(ErrorKind::invalid_argument));
    EXPECT_FALSE(is_docx_preview_too_large(negative.error()));
    // An error made from the very same text lacks the detail, so it is not recognised.
    EXPECT_FALSE(is_docx_preview_too_large(make_error(std::string(kDocxPreviewTooLarge))));
}

TEST(DocxVisualPreview, WriteErrorFormat) {
    EXPECT_EQ(format_docx_preview_write_error("Unable to finish DOCX preview archive", "disk full"),
              "Unable to finish DOCX preview archive: disk full");
    // A text that merely contains the limit's words is not taken for the
    // refusal: that one is known by the sink's flag and its detail marker.
    EXPECT_EQ(format_docx_preview_write_error("ctx", std::string("x ") + std::string(kDocxPreviewTooLarge) + " y"),
              "ctx: x " + std::string(kDocxPreviewTooLarge) + " y");
}

}  // namespace
}  // namespace brackwen::core::office
