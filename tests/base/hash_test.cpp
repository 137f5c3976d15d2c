#include "base/hash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brackwen {
namespace {

TEST(Hash, Fnv1a64KnownValues) {
    EXPECT_EQ(fnv1a_64(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(fnv1a_64_hex(""), "cbf29ce484222325");
    EXPECT_EQ(fnv1a_64_hex("a"), "af63dc4c8601ec8c");
    EXPECT_EQ(fnv1a_64_hex("foobar"), "85944171f73967e8");
    EXPECT_EQ(fnv1a_64_hex(std::string("\0", 1)), "af63bd4c8601b7df");
}

TEST(Hash, Sha256KnownValues) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Short texts and long ones are hashed by different code; both must give the
// standard digest, at every padding boundary (the length's 8 bytes fit in the
// last block or need one more) and on both sides of the switch between them.
TEST(Hash, Sha256AgreesWithTheStreamAtEveryBoundary) {
    EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    std::vector<std::size_t> sizes;
    for (std::size_t n = 0; n <= 130; ++n)
        sizes.push_back(n);
    for (const std::size_t n : {std::size_t{1000}, std::size_t{262143}, std::size_t{262144},
                                std::size_t{262145}, std::size_t{300000}})
        sizes.push_back(n);
    for (const std::size_t n : sizes) {
        SCOPED_TRACE(n);
        std::string text(n, '\0');
        for (std::size_t i = 0; i < n; ++i)
            text[i] = static_cast<char>((i * 131 + 7) & 0xFF);
        Sha256Stream stream;
        stream.update(text);
        EXPECT_EQ(sha256_hex(text), stream.finish_hex());
    }
    EXPECT_EQ(sha256_hex(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// The streaming digest agrees with the one-shot digest however the bytes are
// cut, empty pieces included.
TEST(Hash, Sha256StreamMatchesOneShotForAnyCut) {
    std::string text;
    for (int i = 0; i < 200000; ++i)
        text.push_back(static_cast<char>('a' + i % 23));
    const std::string expected = sha256_hex(text);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65536}, text.size()}) {
        SCOPED_TRACE(piece);
        Sha256Stream stream;
        for (std::size_t at = 0; at < text.size(); at += piece) {
            stream.update(std::string_view(text).substr(at, piece));
            stream.update({});
        }
        EXPECT_EQ(stream.finish_hex(), expected);
    }
    Sha256Stream empty;
    EXPECT_EQ(empty.finish_hex(), sha256_hex(""));
}

}  // namespace
}  // namespace brackwen
