#include "base/base64.h"

#include <gtest/gtest.h>

namespace brackwen {
namespace {

TEST(Base64, PaddingAndAlphabet) {
    EXPECT_EQ(encode_base64(""), "");
    EXPECT_EQ(encode_base64("a"), "YQ==");
    EXPECT_EQ(encode_base64("ab"), "YWI=");
    EXPECT_EQ(encode_base64("abc"), "YWJj");
    EXPECT_EQ(encode_base64("\xFB\xFF\xBF"), "+/+/");
}

}  // namespace
}  // namespace brackwen
