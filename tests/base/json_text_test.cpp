/*
 * Parses JSON text into the DOM and prints it again, pinning down results that callers can
 * observe. Parsing is checked for the number kind it picks, the winner among duplicate keys and
 * the exact words and position of errors. A nesting limit is tested at its last accepted and first
 * refused depth. The two formatters start from a DOM value, so their keys come out in byte order,
 * and broken UTF-8 is replaced instead of failing.
 */
#include "base/json/json_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace brackwen::json {
namespace {

TEST(JsonText, ParsesIntoTheDom) {
    const auto v = parse_json_text(
        R"( {"b": 1, "a": [true, null, -2, 1.5, 18446744073709551615, "x\u00e9\ud83d\ude00"], "b": 2} )");
    ASSERT_TRUE(v.ok()) << v.message();
    EXPECT_EQ(v->size(), 2u);
    EXPECT_EQ(v->begin().key(), "a");  // keys in byte order
    EXPECT_EQ((*v)["b"], 2);           // the last duplicate wins
    const auto& a = (*v)["a"];
    // A minus sign makes the number signed, while one without it is stored as unsigned, even a
    // plain 1.
    EXPECT_TRUE(a[2].is_number_integer() && !a[2].is_number_unsigned());
    EXPECT_TRUE(a[3].is_number_float());
    EXPECT_TRUE(a[4].is_number_unsigned());
    EXPECT_EQ(a[4].get<std::uint64_t>(), 18446744073709551615ULL);
    EXPECT_EQ(a[5].get<std::string>(), "x\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_TRUE(parse_json_text("1")->is_number_unsigned());
    // An integer that fits neither 64-bit kind becomes a float and is no error. This one is the
    // unsigned maximum plus one, and the next is the signed minimum less one.
    EXPECT_TRUE(parse_json_text("18446744073709551616")->is_number_float());
    EXPECT_TRUE(parse_json_text("-9223372036854775809")->is_number_float());
    // Too small a number is accepted as a float, whereas too large a one, 1e999, is an error in
    // the table below.
    EXPECT_TRUE(parse_json_text("1e-400")->is_number_float());
}

TEST(JsonText, WordsErrorsWithLineAndColumn) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   \n  ", "EOF while parsing a value at line 2 column 2"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"{\"a\": 1,}", "trailing comma at line 1 column 9"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\n  \"a\": 1\n  \"b\": 2\n}", "expected `,` or `}` at line 3 column 3"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{1: 2}", "key must be a string at line 1 column 2"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"trux", "expected ident at line 1 column 4"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"x", "expected value at line 1 column 1"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-a", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.e3", "invalid number at line 1 column 3"},
        {"1e999", "number out of range at line 1 column 5"},
        {"\"a\\qb\"", "invalid escape at line 1 column 4"},
        {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\xFF\"", "invalid unicode code point at line 1 column 2"},
    };
    for (const auto& [text, message] : cases) {
        const auto v = parse_json_text(text);
        // The message is read after this check because it exists for a failure alone.
        ASSERT_FALSE(v.ok()) << text;
        EXPECT_EQ(v.message(), message) << text;
    }
}

TEST(JsonText, CapsNestingAt512Levels) {
    // Brackets at exactly the limit must pass, so the limit counts open levels and includes the
    // outermost.
    const std::string ok = std::string(512, '[') + std::string(512, ']');
    EXPECT_TRUE(parse_json_text(ok).ok());
    const std::string deep = std::string(513, '[') + std::string(513, ']');
    const auto v = parse_json_text(deep);
    ASSERT_FALSE(v.ok());
    // The column shows that parsing stops at the opening bracket that goes one level too deep,
    // before the rest is read.
    EXPECT_EQ(v.message(), "recursion limit exceeded at line 1 column 513");
    // A hostile depth fails cleanly instead of exhausting the stack.
    const std::string hostile(1'000'000, '{');
    EXPECT_FALSE(parse_json_text(hostile).ok());
}

TEST(JsonText, PrettyPrintsWithTwoSpacesAndAFinalLineFeed) {
    const auto v = parse_json_text(R"({"b":{"d":1,"c":[1,2]},"a":"\u4e2d","e":{},"f":[]})");
    ASSERT_TRUE(v.ok());
    // Empty containers stay on one line, and non-ASCII text is written as UTF-8 even though it
    // came in as an escape.
    EXPECT_EQ(format_json_pretty(*v),
              "{\n  \"a\": \"\xE4\xB8\xAD\",\n  \"b\": {\n    \"c\": [\n      1,\n      2\n    ],\n    "
              "\"d\": 1\n  },\n"
              "  \"e\": {},\n  \"f\": []\n}\n");
    // The compact form has no final line feed, unlike the pretty one.
    EXPECT_EQ(format_json_compact(*v),
              "{\"a\":\"\xE4\xB8\xAD\",\"b\":{\"c\":[1,2],\"d\":1},\"e\":{},\"f\":[]}");
    // The literal is split because b is a hex digit and would otherwise be taken into the \xFF
    // escape. The bad byte comes out as U+FFFD, the bytes EF BF BD.
    nlohmann::json bad = std::string(
        "a\xFF"
        "b");
    EXPECT_EQ(format_json_pretty(bad),
              "\"a\xEF\xBF\xBD"
              "b\"\n");
}

}  // namespace
}  // namespace brackwen::json
