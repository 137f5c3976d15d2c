/*
 * Checks the UTF-8 helpers: the strict validator that reports the first bad sequence, the lossy
 * decoder that replaces bad bytes, and the two functions that measure characters cut off at the
 * edges of a buffer. Most expectations are short tables of byte strings. The last test instead
 * builds a random corpus, hands it to Python through files in a temporary folder, and compares the
 * two decodings as a whole. It needs /usr/bin/python3 and fails without it.
 */
#include "base/encoding/utf8.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace brackwen {
namespace {

// U+FFFD, the replacement character, as its three UTF-8 bytes.
const std::string kFFFD = "\xEF\xBF\xBD";

// The index is that of the first byte of the bad sequence, and the length counts the bytes that
// were still a valid beginning: in x E4 B8 a, the lead and one continuation fit before the a,
// giving 2 bytes from index 1. Input that ends while a character could still be completed is
// called incomplete instead and has no length, as with E4 B8 after 20 ASCII bytes.
TEST(Utf8, StrictValidationFindsTheFirstInvalidSequence) {
    struct Case {
        std::string bytes;
        const char* description;  // nullptr: valid
    };
    const Case cases[] = {
        {"", nullptr},
        {"plain ascii", nullptr},
        {"\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", nullptr},
        {"ab\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 2"},        // overlong lead
        {"\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // overlong three-byte form
        {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // surrogate
        {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // above U+10FFFF
        {"\xF5\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"x\xE4\xB8"
         "a",
         "invalid utf-8 sequence of 2 bytes from index 1"},
        {"\xF0\x9F\x98"
         "a",
         "invalid utf-8 sequence of 3 bytes from index 0"},
        {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"0123456789abcdef0123\xE4\xB8", "incomplete utf-8 byte sequence from index 20"},
        {"\xF0\x9F", "incomplete utf-8 byte sequence from index 0"},
    };
    for (const auto& c : cases) {
        const auto bad = utf8::find_invalid(c.bytes);
        if (!c.description) {
            EXPECT_FALSE(bad.has_value()) << c.bytes;
        } else {
            ASSERT_TRUE(bad.has_value()) << c.description;
            EXPECT_EQ(utf8::describe(*bad), c.description);
        }
    }
}

// Bytes that form a valid beginning are replaced together, others one by one. E2 82 could start a
// character and gives one replacement, while 80 may not follow F0, so F0 80 80 gives three.
TEST(Utf8, LenientDecodingReplacesMaximalSubparts) {
    const std::pair<std::string, std::string> cases[] = {
        {"\xF0\x80\x80", kFFFD + kFFFD + kFFFD},
        {"\xE2\x82", kFFFD},
        {"a\xE2\x82"
         "b",
         "a" + kFFFD + "b"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xED\xA0\x80", kFFFD + kFFFD + kFFFD},
        {"\xC0\xAF", kFFFD + kFFFD},
        {"\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(utf8::decode_lossy(in), out);
}

TEST(Utf8, FindsCutCharactersAtTheEdges) {
    // The result counts the bytes at the end that still wait for the rest of their character: E4
    // B8 gives 2, and adding AD completes it and gives 0.
    EXPECT_EQ(utf8::incomplete_suffix_length("ab\xE4\xB8"), 2u);
    EXPECT_EQ(utf8::incomplete_suffix_length("ab\xF0\x9F\x98"), 3u);
    EXPECT_EQ(utf8::incomplete_suffix_length("ab\xE4\xB8\xAD"), 0u);
    EXPECT_EQ(utf8::incomplete_suffix_length("ab\xE0\x80"), 0u);  // could never complete
    EXPECT_EQ(utf8::incomplete_suffix_length("ab\xFF"), 0u);
    EXPECT_EQ(utf8::orphan_prefix_length("\xB8\xAD"
                                         "ab"),
              2u);
    // A character has at most three continuation bytes, so a longer run at the start cannot all
    // belong to one cut character and the count stops at 3.
    EXPECT_EQ(utf8::orphan_prefix_length("\x80\x80\x80\x80"), 3u);
    EXPECT_EQ(utf8::orphan_prefix_length("ab"), 0u);
}

// The lenient decoder agrees with Python's bytes.decode('utf-8', 'replace')
// on a fixed-seed corpus biased towards bytes that make tricky sequences.
TEST(Utf8, LenientDecodingMatchesPython) {
    testing::TempDir tmp;
    // The standard fixes the output of mt19937 for a given seed, so every run tests the same
    // corpus and a failure can be repeated.
    std::mt19937 rng(20261214);
    const unsigned char interesting[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0,
                                         0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xED,
                                         0xEE, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
    std::string corpus;
    // Holds the running end offset of each sample. Lengths 3, 0 and 5 give 3, 3 and 8, so an empty
    // sample repeats the offset before it.
    std::vector<size_t> ends;
    for (int sample = 0; sample < 2000; ++sample) {
        const size_t len = rng() % 12;
        for (size_t i = 0; i < len; ++i) {
            // About one byte in three may have any value; the others come from the list above.
            if (rng() % 3 == 0) {
                corpus.push_back(static_cast<char>(rng() & 0xFF));
            } else {
                corpus.push_back(static_cast<char>(interesting[rng() % sizeof interesting]));
            }
        }
        ends.push_back(corpus.size());
    }
    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before Python opens it. The offsets go into a file of their own because the corpus may
    // contain any byte, which leaves none free to separate samples.
    std::ofstream(tmp / "corpus.bin", std::ios::binary) << corpus;
    std::string ends_text;
    for (size_t e : ends)
        ends_text += std::to_string(e) + "\n";
    std::ofstream(tmp / "ends.txt") << ends_text;

    testing::ProcessSpec spec;
    spec.program = "/usr/bin/python3";
    spec.args = {"-c",
                 "import sys\n"
                 "data = open(sys.argv[1], 'rb').read()\n"
                 "ends = [int(x) for x in open(sys.argv[2])]\n"
                 "out = open(sys.argv[3], 'wb')\n"
                 "start = 0\n"
                 "for e in ends:\n"
                 "    out.write(data[start:e].decode('utf-8', 'replace').encode('utf-8') + b'\\x00')\n"
                 "    start = e\n",
                 (tmp / "corpus.bin").string(), (tmp / "ends.txt").string(), (tmp / "python.out").string()};
    const auto outcome = testing::run_process(spec);
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err << outcome.spawn_error;

    std::ifstream in(tmp / "python.out", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string python = ss.str();
    std::string ours;
    size_t start = 0;
    for (size_t e : ends) {
        ours += utf8::decode_lossy(std::string_view(corpus).substr(start, e - start));
        // Python writes the same NUL after each sample. Without it, output that moved from one
        // sample into the next could go unnoticed.
        ours.push_back('\0');
        start = e;
    }
    ASSERT_EQ(ours.size(), python.size());
    // Comparing inside EXPECT_TRUE keeps a failure from printing both long binary strings.
    EXPECT_TRUE(ours == python);
}

}  // namespace
}  // namespace brackwen
