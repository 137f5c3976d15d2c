// Office files written by a real office suite (made at test time by
// make_libreoffice_fixtures.sh): container families, the compound-file
// directory against gsf, the Markdown of each reader, the legacy Word text
// against antiword, metafile conversion, and the rewritten DOCX read back by
// the suite itself.
#include <gtest/gtest.h>

#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>

#include "commands/table_call.h"
#include "core/office/compound_file.h"
#include "core/office/docx_visual_preview.h"
#include "core/office/metafile.h"
#include "core/office/office_file.h"
#include "core/office/office_preview.h"
#include "office_fixtures.h"
#include "support/file_contents.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace brackwen::core::office {
namespace {

namespace fs = std::filesystem;

// Gives an empty path when the variable is unset, because building a path from a null pointer is
// undefined. SetUp tests for that empty path.
fs::path fixtures() {
    const char* dir = std::getenv("BRACKWEN_OFFICE_FIXTURES");
    return dir ? fs::path(dir) : fs::path();
}

fs::path fixture(std::string_view name) { return fixtures() / name; }

// Runs an outside tool and returns what it wrote to standard output. A non-zero exit is recorded
// as a failure but does not stop the test, so callers may go on with empty or partial output.
std::string run(const std::string& program, std::vector<std::string> args, std::chrono::seconds limit = std::chrono::seconds(60)) {
    testing::ProcessSpec spec;
    spec.program = program;
    spec.args = std::move(args);
    spec.timeout = limit;
    const testing::ProcessOutcome outcome = testing::run_process(spec);
    EXPECT_EQ(outcome.exit_code, 0) << program << ": " << outcome.err << outcome.spawn_error;
    return outcome.out;
}

// Words of a text with markup and spacing removed, for comparing two
// renderings of one document.
std::string normalized_words(std::string text) {
    // Removes the [pic] marks, whole Markdown image links and single markup characters. Each
    // becomes a space and not nothing, so neighbouring words stay apart: "**a**|b" ends as "a b".
    // Hyphens go too, in both texts alike.
    text = std::regex_replace(text, std::regex(R"(\[pic\]|!\[[^\]]*\]\([^)]*\)|[#*_\\|>-])"), " ");
    std::istringstream in(text);
    std::string word;
    // Splitting on whitespace and joining with single spaces hides differences in line breaks and
    // column padding.
    std::string out;
    while (in >> word) out += (out.empty() ? "" : " ") + word;
    return out;
}

// Shared base for the tests that need the generated files. A fatal failure in SetUp keeps the test
// body from running, so missing files show up as a failure and not as a skipped test.
class LibreOfficeFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // document.docx stands for the whole set here; the other files are not checked in advance.
        if (fixtures().empty() || !fs::exists(fixture("document.docx"))) GTEST_FAIL() << "BRACKWEN_OFFICE_FIXTURES is not set up";
    }
};

// Loads one file of each kind and compares the family found. The legacy workbook and slides must
// be refused.
TEST_F(LibreOfficeFiles, FamiliesAndRefusals) {
    struct Case {
        std::string file;
        std::optional<OfficeContainerFamily> family;  // nullopt: refused
    };
    const Case cases[] = {
        {"document.docx", OfficeContainerFamily::Word},   {"long.doc", OfficeContainerFamily::LegacyWord},
        {"workbook.xlsx", OfficeContainerFamily::Excel},  {"slides.pptx", OfficeContainerFamily::PowerPoint},
        {"workbook.xls", std::nullopt},                   {"slides.ppt", std::nullopt},
    };
    testing::TempDir dir("office-lo-family");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        fs::path path = fixture(c.file);
        // Legacy Excel and PowerPoint are offered under a Word name: the
        // container, not the name, decides.
        if (!c.family) {
            // Gives names such as workbook.xls.doc in the temporary folder and leaves the shared
            // fixture untouched.
            path = dir / (c.file + ".doc");
            fs::copy_file(fixture(c.file), path);
        }
        auto loaded = load_office_document(path.string());
        if (c.family) {
            ASSERT_TRUE(loaded) << loaded.message();
            EXPECT_EQ(loaded->family, *c.family);
        } else {
            ASSERT_FALSE(loaded);
            // The exact wording is left open; the refusal only has to say something.
            EXPECT_FALSE(loaded.message().empty());
        }
    }
}

// Builds two lists of name and size, one from the gsf listing and one from the reader, and
// compares them sorted. Since they are plain vectors, a repeated name must occur equally often in
// both.
TEST_F(LibreOfficeFiles, CompoundDirectoryEqualsGsf) {
    for (const char* name : {"long.doc", "document.doc", "workbook.xls", "slides.ppt"}) {
        SCOPED_TRACE(name);
        const std::string bytes = testing::read_file_contents(fixture(name));
        auto file = CompoundFile::open(bytes);
        ASSERT_TRUE(file) << file.message();
        // gsf lists "f|d  SIZE NAME" for every stream and storage below the root.
        std::vector<std::pair<std::string, std::uint64_t>> expected;
        std::istringstream listing(run("gsf", {"list", fixture(name).string()}));
        std::string line;
        while (std::getline(listing, line)) {
            std::istringstream fields(line);
            std::string kind;
            std::uint64_t size = 0;
            std::string entry;
            // Heading lines do not parse as a kind followed by a number, so they are skipped here.
            if (!(fields >> kind >> size) || (kind != "f" && kind != "d")) continue;
            // Takes the rest of the line after the spaces, because an entry name may itself
            // contain spaces.
            std::getline(fields >> std::ws, entry);
            if (entry == "*root*") continue;
            // Storages are compared by name only, with size 0 on both sides.
            expected.emplace_back(entry, kind == "f" ? size : 0);
        }
        std::vector<std::pair<std::string, std::uint64_t>> actual;
        for (const CompoundEntry& entry : file->entries()) {
            // The reader's list includes the root entry, so it is left out here just as it is for
            // gsf.
            if (entry.type == CompoundObjectType::root) continue;
            actual.emplace_back(entry.name, entry.type == CompoundObjectType::stream ? entry.size : 0);
        }
        // The two sides may list entries in different orders, which is not what this test is
        // about.
        std::sort(expected.begin(), expected.end());
        std::sort(actual.begin(), actual.end());
        EXPECT_EQ(actual, expected);
    }
}

// Reads the expected Markdown whole. The comparison is exact, so a changed space or line ending
// counts as a difference.
std::string golden(std::string_view name) {
    return testing::read_file_contents(fs::path(BRACKWEN_OFFICE_GOLDEN_DIR) / name);
}

// Opens each file through the common entry point and compares the complete Markdown, the picture
// ids and the picture types. The docx ids are relationship ids, while those of the legacy document
// are numbered from 0.
TEST_F(LibreOfficeFiles, MarkdownOfEachReader) {
    struct Case {
        std::string file;
        std::string golden;
        std::vector<std::string> image_ids;
    };
    const Case cases[] = {
        {"document.docx", "document.docx.md", {"rId3", "rId4"}},
        {"workbook.xlsx", "workbook.xlsx.md", {}},
        {"slides.pptx", "slides.pptx.md", {}},
        {"document.doc", "document.doc.md", {"doc-image-0", "doc-image-1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto preview = open_office_file(fixture(c.file).string());
        ASSERT_TRUE(preview) << preview.message();
        EXPECT_EQ(preview->markdown, golden(c.golden)) << preview->markdown;
        std::vector<std::string> ids;
        for (const OfficePreviewImage& image : preview->images) {
            ids.push_back(image.id);
            EXPECT_EQ(image.mime_type, "image/png");
        }
        // Sorted because only the set of ids matters in this test, not the order in which the
        // pictures were collected.
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, c.image_ids);
        EXPECT_FALSE(preview->images_incomplete);
    }
}

// Compares the words of the reader with those of an independent program. Normalising drops
// headings and pictures, so these are checked separately below.
TEST_F(LibreOfficeFiles, LegacyWordTextMatchesAntiword) {
    auto preview = open_office_file(fixture("long.doc").string());
    ASSERT_TRUE(preview) << preview.message();
    const std::string antiword = run("antiword", {"-m", "UTF-8.txt", fixture("long.doc").string()});
    EXPECT_EQ(normalized_words(preview->markdown), normalized_words(antiword));
    // The heading mark is removed from the compared words, so the title's level is tested on the
    // raw Markdown.
    EXPECT_TRUE(preview->markdown.starts_with("# Long document\n\n")) << preview->markdown.substr(0, 80);
    std::size_t pictures = 0;
    for (std::size_t at = antiword.find("[pic]"); at != std::string::npos; at = antiword.find("[pic]", at + 1)) ++pictures;
    // Pins the count to two, since an equal count of zero on both sides would prove nothing. It
    // also protects the indexing below.
    ASSERT_EQ(pictures, 2u);
    ASSERT_EQ(preview->images.size(), pictures);
    EXPECT_EQ(preview->images[0].id, "doc-image-0");
    EXPECT_EQ(preview->images[1].id, "doc-image-1");
    for (const OfficePreviewImage& image : preview->images) EXPECT_EQ(image.mime_type, "image/png");
}

// The suite's legacy document carries formatting pages, a style sheet and
// drawing records, which the hand-built one has not: damaged copies of it
// (cut every 512 bytes; bytes flipped across the whole file) go through the
// reader and the image collection without a crash or leak.
TEST_F(LibreOfficeFiles, DamagedLegacyWordCopies) {
    const std::string bytes = testing::read_file_contents(fixture("long.doc"));
    // An empty outcome means nothing unexpected happened. The undamaged file goes first, so a
    // failure after it comes from the damage.
    ASSERT_EQ(testing::office::hostile_outcome(OfficeFileKind::doc, bytes), "");
    // The first cut leaves no bytes at all, which covers empty input.
    for (std::size_t cut = 0; cut < bytes.size(); cut += 512) {
        EXPECT_EQ(testing::office::hostile_outcome(OfficeFileKind::doc, bytes.substr(0, cut)), "") << "cut at " << cut;
    }
    // Every third byte is tried, from the start to the end of the file, to limit the number of
    // runs.
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        std::string flipped = bytes;
        // Inverting all eight bits always changes the byte. Each round starts from a fresh copy,
        // so only one byte is damaged at a time.
        flipped[at] = static_cast<char>(~flipped[at]);
        EXPECT_EQ(testing::office::hostile_outcome(OfficeFileKind::doc, flipped), "") << "flipped at " << at;
    }
}

// Checks conversion twice: through the DOCX reader, where both pictures must arrive as PNG, and by
// direct calls on single metafiles.
TEST_F(LibreOfficeFiles, MetafilesConvert) {
    const fs::path artifacts = fs::path(BRACKWEN_TEST_ARTIFACTS_DIR);
    fs::create_directories(artifacts);
    // The suite stores the EMF under a ".wmf" part name: the bytes decide.
    std::string emf_named_wmf;
    {
        auto docx = open_office_file(fixture("metafiles.docx").string());
        ASSERT_TRUE(docx) << docx.message();
        ASSERT_EQ(docx->images.size(), 2u);
        EXPECT_FALSE(docx->images_incomplete);
        for (const OfficePreviewImage& image : docx->images) EXPECT_EQ(image.mime_type, "image/png") << image.id;
    }
    // Fetches the stored part with libzip itself, so the bytes given to the converter below have
    // not passed through the code under test.
    int err = 0;
    zip_t* archive = zip_open(fixture("metafiles.docx").c_str(), ZIP_RDONLY, &err);
    ASSERT_NE(archive, nullptr);
    zip_stat_t stat;
    ASSERT_EQ(zip_stat(archive, "word/media/image1.wmf", 0, &stat), 0);
    // The string must have its full size before the read, since zip_fread writes straight into it.
    emf_named_wmf.resize(stat.size);
    zip_file_t* entry = zip_fopen(archive, "word/media/image1.wmf", 0);
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(zip_fread(entry, emf_named_wmf.data(), stat.size), static_cast<zip_int64_t>(stat.size));
    zip_fclose(entry);
    zip_close(archive);

    struct Case {
        std::string name;
        std::string bytes;
        std::string kind;
    };
    // The last case passes EMF bytes with the kind "wmf", as the part name would suggest.
    const Case cases[] = {
        {"drawing-emf", testing::read_file_contents(fixture("drawing.emf")), "emf"},
        {"drawing-wmf", testing::read_file_contents(fixture("drawing.wmf")), "wmf"},
        {"emf-named-wmf", emf_named_wmf, "wmf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto png = convert_metafile_to_png(c.bytes, c.kind);
        ASSERT_TRUE(png) << png.message();
        // The PNG signature contains no zero byte, so a plain string literal covers all of it.
        EXPECT_TRUE(png->starts_with("\x89PNG\r\n\x1A\n"));
        // The pictures are kept under names such as office-drawing-emf.png, so they can be looked
        // at after the run.
        testing::office::write_file(artifacts / ("office-" + c.name + ".png"), *png);
    }
}

// Rewrites the DOCX, checks the archive with libzip, then lets the suite turn it into a PDF and
// counts the pictures there. The last step shows that the changed relationships still lead to the
// renamed parts.
TEST_F(LibreOfficeFiles, RewrittenDocxOpensInTheSuite) {
    testing::TempDir dir("office-lo-rewrite");
    auto rewritten = read_visual_preview_data(fixture("metafiles.docx").string(), VisualPreviewKind::docx);
    ASSERT_TRUE(rewritten) << rewritten.message();
    const fs::path docx = dir / "rewritten.docx";
    testing::office::write_file(docx, *rewritten);

    // Every entry's checksum holds, and the pictures are PNG now.
    int err = 0;
    zip_t* archive = zip_open(docx.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    ASSERT_NE(archive, nullptr) << err;
    std::vector<std::string> media;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        const std::string name = zip_get_name(archive, i, 0);
        if (name.starts_with("word/media/")) media.push_back(name);
        zip_stat_t stat;
        ASSERT_EQ(zip_stat_index(archive, i, 0, &stat), 0);
        std::string data(stat.size, '\0');
        zip_file_t* file = zip_fopen_index(archive, i, 0);
        ASSERT_NE(file, nullptr) << name;
        EXPECT_EQ(zip_fread(file, data.data(), stat.size), static_cast<zip_int64_t>(stat.size)) << name;
        EXPECT_EQ(zip_fclose(file), 0) << name;  // reports a checksum mismatch
    }
    zip_close(archive);
    std::sort(media.begin(), media.end());
    // Neither picture keeps a metafile name, and no further media part appears.
    EXPECT_EQ(media, (std::vector<std::string>{"word/media/image1.png", "word/media/image2.png"}));

    // The suite reads it back and prints both pictures.
    const fs::path profile = dir / "profile";
    run("soffice", {"-env:UserInstallation=file://" + profile.string(), "--headless", "--norestore", "--convert-to", "pdf",
                    "--outdir", dir.path().string(), docx.string()},
        std::chrono::seconds(300));
    const std::string list = run("pdfimages", {"-list", (dir / "rewritten.pdf").string()});
    std::size_t images = 0;
    std::istringstream lines(list);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string page, num, type;
        // Counts only rows whose third column is "image". This passes over the heading lines and
        // rows of other types, such as soft masks.
        if (fields >> page >> num >> type && type == "image") ++images;
    }
    EXPECT_EQ(images, 2u) << list;
}

// Rewrites a document that has external links and reads its relationship part back to see that
// they are gone.
TEST_F(LibreOfficeFiles, HtmlMadeDocxLosesItsFileLinks) {
    auto rewritten = read_visual_preview_data(fixture("linked.docx").string(), VisualPreviewKind::docx);
    ASSERT_TRUE(rewritten) << rewritten.message();
    testing::TempDir dir("office-lo-linked");
    testing::office::write_file(dir / "out.docx", *rewritten);
    int err = 0;
    zip_t* archive = zip_open((dir / "out.docx").c_str(), ZIP_RDONLY, &err);
    ASSERT_NE(archive, nullptr);
    zip_stat_t stat;
    ASSERT_EQ(zip_stat(archive, "word/_rels/document.xml.rels", 0, &stat), 0);
    std::string rels(stat.size, '\0');
    zip_file_t* file = zip_fopen(archive, "word/_rels/document.xml.rels", 0);
    ASSERT_NE(file, nullptr);
    zip_fread(file, rels.data(), stat.size);
    zip_fclose(file);
    zip_close(archive);
    const std::string original_rels = run("unzip", {"-p", fixture("linked.docx").string(), "word/_rels/document.xml.rels"});
    // Confirms that the source really has an external relationship; otherwise the checks below
    // would pass without anything having been removed.
    ASSERT_NE(original_rels.find("TargetMode=\"External\""), std::string::npos);
    EXPECT_EQ(rels.find("External"), std::string::npos) << rels;
    // Looks for the address as well as the mode, so a link that lost only its TargetMode would
    // still be noticed.
    EXPECT_EQ(rels.find("file://"), std::string::npos) << rels;
}

}  // namespace
}  // namespace brackwen::core::office
