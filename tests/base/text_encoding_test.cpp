/*
 * Detects, decodes and encodes text in UTF-8, UTF-8 with a byte order mark, and GBK. Whole files
 * are read strictly and fail on bad bytes, while buffers are decoded leniently with U+FFFD in
 * place of what cannot be read. Chunks either use an encoding the caller names or hand back
 * characters cut at their ends. Saving takes an encoding name, which may come from an earlier
 * read, and refuses text that it cannot represent. The last tests check the GBK tables directly,
 * since the file functions rest on them.
 */
#include "base/encoding/text_encoding.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/encoding/gbk.h"
#include "base/encoding/utf8.h"
#include "support/temp_dir.h"

namespace brackwen::text {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The UTF-8 bytes of U+FFFD, the replacement character that lenient decoding puts in.
const std::string kFFFD = "\xEF\xBF\xBD";

// Reads in binary mode so that the bytes compared are those on disk. A file that cannot be opened
// gives an empty string.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces whatever the file held. The stream is a temporary and closes at the end of the
// statement, so the bytes are there for the next read.
void put(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Takes two digits at a time, so "D6D0" becomes the bytes D6 and D0. A single digit left at the
// end is ignored.
std::string hex_bytes(std::string_view hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

std::string cp(char32_t c) {
    std::string s;
    utf8::append_code_point(s, c);
    return s;
}

TEST(TextEncoding, NormalisesAcceptedSpellingsOnly) {
    // Case and surrounding blanks do not matter, and the ideographic space U+3000 counts as a
    // blank. Several names lead to gbk, but callers see just the one canonical spelling on the
    // right.
    const std::pair<const char*, const char*> cases[] = {
        {"utf-8", "utf-8"},
        {"UTF8", "utf-8"},
        {" UTF8-BOM ", "utf-8-bom"},
        {"\u3000utf-8-bom\t", "utf-8-bom"},
        {"CP936", "gbk"},
        {"ansi", "gbk"},
        {"AnSi", "gbk"},
        {"gb2312", "gbk"},
        {"GBK", "gbk"},
    };
    for (const auto& [in, out] : cases) {
        const auto name = normalize_text_encoding(in);
        ASSERT_TRUE(name.ok()) << in;
        EXPECT_EQ(*name, out);
        // Gets the spelling as typed and not the canonical name, so this check must do the same
        // trimming and folding.
        EXPECT_TRUE(is_supported_text_encoding(in));
    }
    for (const char* bad : {"utf-16", "", "   ", "utf-8 ", "gb18030", "utf_8", "latin1"}) {
        if (std::string(bad) == "utf-8 ") continue;  // trimmed, so accepted
        const auto name = normalize_text_encoding(bad);
        ASSERT_FALSE(name.ok()) << bad;
        EXPECT_EQ(name.message(), std::string("Unsupported text encoding: ") + bad);
        EXPECT_FALSE(is_supported_text_encoding(bad));
    }
    // The name is trimmed for the lookup, but the message quotes it as it was given, trailing
    // blank included.
    EXPECT_EQ(normalize_text_encoding("utf-16 ").message(), "Unsupported text encoding: utf-16 ");
}

TEST(TextEncoding, StrictReadDetectsInOrder) {
    TempDir tmp;
    // The last field has two uses: the decoded text when an encoding is named, and the error
    // message when it is null.
    struct Case {
        const char* name;
        std::string bytes;
        const char* encoding;  // nullptr: failure
        std::string result;    // text or message
    };
    const std::string gbk_text = hex_bytes("D6D0CEC4");
    // The order of detection decides several rows. A UTF-16 mark is refused first, even if the
    // rest would read as UTF-8. A UTF-8 mark then commits the file to UTF-8: bad bytes after it
    // are an error, with no second try as GBK, and their index counts from behind the mark, so the
    // FF after "ab" is at 2. Without a mark, UTF-8 is tried and then GBK.
    const Case cases[] = {
        {"empty", "", "utf-8", ""},
        {"ascii", "plain\n", "utf-8", "plain\n"},
        {"mark only", "\xEF\xBB\xBF", "utf-8-bom", ""},
        {"mark and text", "\xEF\xBB\xBF\xE4\xB8\xAD", "utf-8-bom", "\xE4\xB8\xAD"},
        {"two mark bytes", "\xEF\xBB", "gbk", cp(0x9518)},  // too short for the mark: a GBK pair
        {"utf-16 le", "\xFF\xFEh\0i\0", nullptr, "UTF-16 files are not supported in this milestone"},
        {"utf-16 be rest utf-8",
         "\xFE\xFF"
         "abc",
         nullptr, "UTF-16 files are not supported in this milestone"},
        {"mark then invalid",
         "\xEF\xBB\xBF"
         "ab\xFF",
         nullptr, "File is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 2"},
        {"mark then cut", "\xEF\xBB\xBF\xE4\xB8", nullptr,
         "File is not valid UTF-8: incomplete utf-8 byte sequence from index 0"},
        {"gbk", gbk_text, "gbk", "\xE4\xB8\xAD\xE6\x96\x87"},
        {"lone lead at end", "abc\x81", nullptr, "File is not valid UTF-8 or GBK text"},
        {"ff", "\xFF", nullptr, "File is not valid UTF-8 or GBK text"},
    };
    for (const auto& c : cases) {
        // One file is overwritten for every case, so nothing but the bytes can influence the
        // result.
        put(tmp / "f.txt", c.bytes);
        const auto decoded = read_text_file(tmp / "f.txt");
        if (c.encoding) {
            ASSERT_TRUE(decoded.ok()) << c.name << ": " << decoded.message();
            EXPECT_EQ(decoded->encoding, c.encoding) << c.name;
            EXPECT_EQ(decoded->text, c.result) << c.name;
        } else {
            ASSERT_FALSE(decoded.ok()) << c.name;
            EXPECT_EQ(decoded.message(), c.result) << c.name;
        }
    }
    EXPECT_EQ(read_text_file(tmp / "missing").message(),
              "Unable to read file: No such file or directory (os error 2)");
    // A directory fails with its own system error, not as empty text.
    EXPECT_EQ(read_text_file(tmp.path()).message(), "Unable to read file: Is a directory (os error 21)");
}

TEST(TextEncoding, LenientDecodingOfBuffers) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* encoding;
        std::string result;
    };
    // The strict reader refuses "abc" with a lone lead byte, and here it passes as GBK with one
    // replacement. In the cut buffer, E4 B8 and AD E6 pair up as GBK characters and the last 96
    // has no partner. In the final row the four-byte form breaks at 41, so 81 is replaced, 30 is
    // read again as the digit 0, and 81 41 forms a pair.
    const Case cases[] = {
        {"utf-16", "\xFF\xFEx", nullptr, "UTF-16 files are not supported in large file mode"},
        {"mark with bad byte",
         "\xEF\xBB\xBF"
         "a\xFF",
         "utf-8-bom", "a" + kFFFD},
        {"valid", "\xE4\xB8\xAD", "utf-8", "\xE4\xB8\xAD"},
        {"lone lead at end", "abc\x81", "gbk", "abc" + kFFFD},
        // The specified detection: a UTF-8 buffer cut inside a character is GBK.
        {"cut utf-8", "a\xE4\xB8\xAD\xE6\x96", "gbk", "a" + cp(0x6D93) + cp(0xE15F) + kFFFD},
        {"standard's prepend", hex_bytes("81308141"), "gbk", kFFFD + "0" + cp(0x4E04)},
    };
    for (const auto& c : cases) {
        const auto decoded = decode_text_bytes(c.bytes);
        if (c.encoding) {
            ASSERT_TRUE(decoded.ok()) << c.name;
            EXPECT_EQ(decoded->encoding, c.encoding) << c.name;
            EXPECT_EQ(decoded->text, c.result) << c.name;
        } else {
            EXPECT_EQ(decoded.message(), c.result) << c.name;
        }
    }
}

// The caller names the encoding, so nothing is detected and even a UTF-16 mark is just two bad
// bytes. The last argument tells whether the chunk starts the file.
TEST(TextEncoding, NamedEncodingChunks) {
    // The length is given because the text ends in a NUL that must survive decoding.
    const std::string utf16("\xFF\xFEh\0", 4);
    EXPECT_EQ(decode_text_chunk_with_encoding(utf16, "utf-8", true)->text,
              kFFFD + kFFFD + "h" + std::string(1, '\0'));
    EXPECT_EQ(decode_text_chunk_with_encoding("\xEF\xBB\xBFx", "utf-8", true)->text, "\xEF\xBB\xBFx");
    // The mark is removed if both conditions hold: the encoding is utf-8-bom and the chunk is the
    // first. Plain utf-8 keeps it as text, and so does a later chunk, where the same bytes are
    // content.
    EXPECT_EQ(decode_text_chunk_with_encoding("\xEF\xBB\xBFx", "utf-8-bom", true)->text, "x");
    EXPECT_EQ(decode_text_chunk_with_encoding("\xEF\xBB\xBFx", "utf-8-bom", false)->text, "\xEF\xBB\xBFx");
    // The name stays utf-8-bom for a later chunk, though no mark was removed from it.
    EXPECT_EQ(decode_text_chunk_with_encoding("\xEF\xBB\xBFx", "utf-8-bom", false)->encoding, "utf-8-bom");
    EXPECT_EQ(decode_text_chunk_with_encoding(hex_bytes("D6D0FF"), " GBK", false)->text,
              "\xE4\xB8\xAD" + kFFFD);
    EXPECT_EQ(decode_text_chunk_with_encoding("x", "latin1", false).message(),
              "Unsupported text encoding: latin1");
}

TEST(TextEncoding, PartialBuffersHandBackCutCharacters) {
    // A chunk of UTF-8 text cut inside characters at both ends.
    const std::string whole = "\xE4\xB8\xAD\xE6\x96\x87 text \xF0\x9F\x98\x80";
    // Drops one byte at either end: the first of a three-byte character and the last of a
    // four-byte one. Two bytes are left over in front and three behind.
    const std::string chunk = whole.substr(1, whole.size() - 2);
    const auto partial = decode_partial_text_bytes(chunk);
    ASSERT_TRUE(partial.ok());
    EXPECT_EQ(partial->decoded.encoding, "utf-8");
    EXPECT_EQ(partial->decoded.text, "\xE6\x96\x87 text ");
    // The pieces come back as raw bytes, so a caller can join them with the neighbouring chunks
    // and lose no character.
    EXPECT_EQ(partial->leading, "\xB8\xAD");
    EXPECT_EQ(partial->trailing, "\xF0\x9F\x98");
    // GBK stays GBK, nothing handed back.
    const auto gbk = decode_partial_text_bytes(hex_bytes("D6D0CEC4D6"));
    // The input ends in a lead byte without its partner. That byte is not returned as trailing, so
    // a cut GBK character cannot be put together again by the caller.
    EXPECT_EQ(gbk->decoded.encoding, "gbk");
    EXPECT_TRUE(gbk->leading.empty() && gbk->trailing.empty());
    EXPECT_EQ(decode_partial_text_bytes("\xFE\xFF").message(),
              "UTF-16 files are not supported in large file mode");
    EXPECT_EQ(decode_partial_text_bytes("plain")->decoded.text, "plain");
}

TEST(TextEncoding, SavingWritesTheNamedEncoding) {
    TempDir tmp;
    const auto file = tmp / "out.txt";
    struct Case {
        const char* encoding;  // "": none given
        std::string text;
        std::string bytes;
    };
    // A text that already begins with U+FEFF gets a second mark in front. The euro sign is saved
    // as the single byte 80, although a two-byte code for it can be read as well.
    const Case cases[] = {
        {"", "abc", "abc"},
        {"utf-8-bom", "", "\xEF\xBB\xBF"},
        {"UTF8-BOM", "\xEF\xBB\xBFx", "\xEF\xBB\xBF\xEF\xBB\xBFx"},  // the mark is always written
        {"ANSI", "\xE4\xB8\xAD\xE6\x96\x87", hex_bytes("D6D0CEC4")},
        {"ansi", "\xE2\x82\xAC", "\x80"},
    };
    for (const auto& c : cases) {
        // An empty name in the table stands for no encoding at all, which saves as UTF-8 without a
        // mark.
        const auto st = encode_text_for_save(
            file, c.text, *c.encoding ? std::optional<std::string_view>(c.encoding) : std::nullopt);
        ASSERT_TRUE(st.ok()) << c.encoding << st.message();
        EXPECT_EQ(slurp(file), c.bytes) << c.encoding;
    }
    // Nothing outside GBK is written, and the file keeps its contents.
    put(file, "old");
    // The first text starts with a character that could be written, so the unchanged file shows
    // that everything is encoded before the file is opened for writing.
    for (const std::string& text : {std::string("a\xF0\x9F\x98\x80"), cp(0x00A5), cp(0xE5E5)}) {
        const auto st = encode_text_for_save(file, text, "gbk");
        EXPECT_EQ(st.message(), "Contents cannot be encoded as GBK without replacement characters");
        EXPECT_EQ(slurp(file), "old");
    }
    EXPECT_EQ(encode_text_for_save(file, "x", "utf-16").message(), "Unsupported text encoding: utf-16");
    // Missing parent folders are not created. The save fails with the system's message.
    EXPECT_EQ(encode_text_for_save(tmp / "no" / "such.txt", "x", std::nullopt).message(),
              "Unable to save file: No such file or directory (os error 2)");
}

TEST(TextEncoding, ChineseGbkFixtureRoundTripsByteForByte) {
    const auto fixture = fs::path(BRACKWEN_SOURCE_DIR) / "tests/base/fixtures/chinese-gbk.txt";
    const auto decoded = read_text_file(fixture);
    ASSERT_TRUE(decoded.ok()) << decoded.message();
    EXPECT_EQ(decoded->encoding, "gbk");
    EXPECT_NE(decoded->text.find("\xE4\xB8\xAD\xE6\x96\x87"), std::string::npos);
    TempDir tmp;
    // The detected name goes straight back into the save, the way an edited file keeps its
    // encoding.
    ASSERT_TRUE(encode_text_for_save(tmp / "copy.txt", decoded->text, decoded->encoding).ok());
    // A plain truth check keeps a failure from printing both files in full.
    EXPECT_TRUE(slurp(tmp / "copy.txt") == slurp(fixture));
}

TEST(Gbk, PinnedDecodings) {
    // Codes have one, two or four bytes. Four-byte codes from 90308130 on count up from U+10000,
    // with ten values in the last byte, 126 in the third and ten in the second. E3329A35 is
    // therefore 83*12600 + 2*1260 + 25*10 + 5 = 1048575 places on, exactly U+10FFFF.
    const std::pair<const char*, std::string> ok[] = {
        {"D6D0CEC4", "\xE4\xB8\xAD\xE6\x96\x87"},
        {"80", cp(0x20AC)},
        {"A2E3", cp(0x20AC)},
        {"81308130", cp(0x0080)},
        {"8135F437", cp(0xE7C7)},
        {"A8BC", cp(0x1E3F)},
        {"8431A439", cp(0xFFFF)},
        {"E3329A35", cp(0x10FFFF)},
        {"A3A0", cp(0x3000)},
        {"A6D9", cp(0xFE10)},
        {"A6DA", cp(0xFE12)},
        {"A6F3", cp(0xFE19)},
        {"FE59", cp(0x9FB4)},
        {"FEA0", cp(0x9FBB)},
        {"FE51", cp(0xE816)},
        {"84318236", cp(0xFE10)},
        {"90308130", cp(0x10000)},
    };
    for (const auto& [hex, text] : ok) {
        std::string out;
        EXPECT_TRUE(gbk::decode_strict(hex_bytes(hex), out)) << hex;
        EXPECT_EQ(out, text) << hex;
    }
    // The first two are one step past the codes for U+FFFF and U+10FFFF above. Next come a byte
    // that cannot lead and three cut sequences. The last two have a valid shape but no character.
    for (const char* hex : {"8431A530", "E3329A36", "FF", "81", "8130", "813081", "FE39FE39", "8439FE39"}) {
        std::string out;
        EXPECT_FALSE(gbk::decode_strict(hex_bytes(hex), out)) << hex;
    }
    EXPECT_EQ(gbk::decode_lossy(hex_bytes("8130")), kFFFD);  // one error for a cut sequence
    // The blank cannot be a second byte. Being ASCII, it is kept as text after the error.
    EXPECT_EQ(gbk::decode_lossy(hex_bytes("8120")), kFFFD + " ");
    // FF cannot be a second byte either, but as it is not ASCII it goes with the lead into a
    // single error.
    EXPECT_EQ(gbk::decode_lossy(hex_bytes("81FF")), kFFFD);
}

TEST(Gbk, PinnedEncodings) {
    // Several characters may share one code: U+FE10 and the private-use U+E78D both give A6D9, and
    // U+9FB4 and U+E81E both give FE59. Encoding is thus not reversible for every character, and
    // the tests compare bytes, not text.
    const std::pair<char32_t, const char*> ok[] = {
        {0x3000, "A1A1"}, {0xFE10, "A6D9"}, {0xE78D, "A6D9"}, {0xE796, "A6F3"},
        {0x9FB4, "FE59"}, {0xE81E, "FE59"}, {0xE864, "FEA0"}, {0xE816, "FE51"},
        {0x20AC, "80"},   {0x4E2D, "D6D0"}, {0x41, "41"},
    };
    for (const auto& [c, hex] : ok) {
        const auto bytes = gbk::encode_code_point(c);
        ASSERT_TRUE(bytes.has_value()) << std::hex << static_cast<unsigned>(c);
        EXPECT_EQ(*bytes, hex_bytes(hex)) << std::hex << static_cast<unsigned>(c);
    }
    // Some of these can be read from a four-byte code, such as U+0080 from 81308130, but the
    // encoder writes one or two bytes and gives nothing for them.
    for (char32_t c : {0x0080, 0x00A5, 0xE7C7, 0xE5E5, 0x20087, 0x1F600, 0xFFFF}) {
        EXPECT_FALSE(gbk::encode_code_point(c).has_value()) << std::hex << static_cast<unsigned>(c);
    }
    // Two codes for one character save as the standard's first code.
    for (const auto& [in, out] : {std::pair{"A2E3", "80"}, {"A3A0", "A1A1"}, {"84318236", "A6D9"}}) {
        std::string text, bytes;
        ASSERT_TRUE(gbk::decode_strict(hex_bytes(in), text));
        // Reading and saving again may change the bytes: A2E3 and 80 both read as the euro sign,
        // and the shorter one is written.
        ASSERT_TRUE(gbk::encode(text, bytes));
        EXPECT_EQ(bytes, hex_bytes(out)) << in;
    }
    std::string text, bytes;
    ASSERT_TRUE(gbk::decode_strict(hex_bytes("81308130"), text));  // reads, but cannot be saved
    // Strict decoding accepts more than encoding can write, so a successful read does not promise
    // a successful save.
    EXPECT_FALSE(gbk::encode(text, bytes));
}

TEST(Gbk, EveryTwoByteCodeRoundTripsUnlessTheStandardMergesIt) {
    int mapped = 0;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            // 7F lies within the range of second bytes but is not used as one.
            if (trail == 0x7F) continue;
            const std::string code{static_cast<char>(lead), static_cast<char>(trail)};
            std::string text, back;
            if (!gbk::decode_strict(code, text)) continue;
            ++mapped;
            ASSERT_TRUE(gbk::encode(text, back)) << std::hex << lead << trail;
            // These two read as the euro sign and the ideographic space, which are saved as 80 and
            // A1A1, so the original code cannot come back.
            if (code == hex_bytes("A2E3") || code == hex_bytes("A3A0")) continue;
            EXPECT_EQ(back, code) << std::hex << lead << " " << trail;
        }
    }
    // There are 126 lead bytes and 190 second bytes, 191 less the skipped 7F. Their product is
    // 23940, so every pair tried has a character. A hole in the table would be passed over by the
    // loop and shows up here.
    EXPECT_EQ(mapped, 23940);
}

}  // namespace
}  // namespace brackwen::text
