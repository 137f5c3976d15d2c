// Hostile input: the smallest package of each kind, cut short every 512
// bytes and with each of its first 4096 bytes flipped, goes through the
// container checks, the readers, the image collection and the DOCX rewrite.
// Nothing may crash or leak (the sanitizer build checks that); every
// refusal is one of the documented messages.
#include <gtest/gtest.h>

#include "office_fixtures.h"
#include "support/temp_dir.h"

namespace brackwen::core::office {
namespace {

TEST(OfficeHostileInput, TruncatedAndFlippedCopies) {
    testing::TempDir dir("office-hostile");
    const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + "data";
    const std::string emf = testing::office::emf_header(8, 4);
    struct Sample {
        std::string label;
        OfficeFileKind kind;
        std::string bytes;
    };
    const std::vector<Sample> samples = {
        {"docx", OfficeFileKind::docx,
         testing::office::make_zip(
             dir.path(),
             testing::office::docx_parts(
                 "<w:p><w:r><w:t>Hello</w:t></w:r></w:p><w:tbl><w:tr><w:tc><w:p><w:r><w:t>c</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
                 "<w:p><w:r><w:drawing><a:blip r:embed=\"rId1\"/></w:drawing></w:r></w:p>",
                 {{"word/media/image1.png", png}, {"word/media/image2.emf", emf}},
                 R"(<Relationship Id="rId1" Type="x/image" Target="media/image1.png"/><Relationship Id="rId2" Type="x/image" Target="media/image2.emf"/>)"))},
        {"xlsx", OfficeFileKind::xlsx,
         testing::office::make_zip(dir.path(), testing::office::xlsx_parts({{"S", R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row>)"}},
                                                                           "<si><t>x</t></si>"))},
        {"pptx", OfficeFileKind::pptx,
         testing::office::make_zip(dir.path(), testing::office::pptx_parts({"<p:sp><p:txBody><a:p><a:r><a:t>t</a:t></a:r></a:p></p:txBody></p:sp>"}))},
        {"doc", OfficeFileKind::doc, testing::office::make_legacy_word("Hello\rA\x07" "B\x07\x07\r")},
    };
    for (const Sample& sample : samples) {
        ASSERT_EQ(testing::office::hostile_outcome(sample.kind, sample.bytes), "") << sample.label;
        for (std::size_t cut = 0; cut < sample.bytes.size(); cut += 512) {
            const std::string outcome = testing::office::hostile_outcome(sample.kind, sample.bytes.substr(0, cut));
            EXPECT_EQ(outcome, "") << sample.label << " cut at " << cut;
        }
        const std::size_t flips = std::min<std::size_t>(sample.bytes.size(), 4096);
        for (std::size_t at = 0; at < flips; ++at) {
            std::string flipped = sample.bytes;
            flipped[at] = static_cast<char>(~flipped[at]);
            const std::string outcome = testing::office::hostile_outcome(sample.kind, flipped);
            EXPECT_EQ(outcome, "") << sample.label << " flipped at " << at;
        }
    }
}

}  // namespace
}  // namespace brackwen::core::office
