// The reader's texts: found values, floats, quoted strings, variant lists.

#include <gtest/gtest.h>

#include <limits>

#include "base/json/json_messages.h"

namespace brackwen::json {
namespace {

// Pins the exact wording of the JSON reader's error messages, from the smallest piece upwards. A
// parsed value is described first, then the tests check the messages built around such
// descriptions, the lists of allowed names, and last the digits of floating-point numbers. The
// texts are compared character by character, so a change of wording has to be made here as well.
TEST(Messages, FoundValues) {
    struct Row {
        const char* text;
        const char* found;
    };
    // Integers keep their kind up to the largest unsigned 64-bit value; one more,
    // 18446744073709551616, becomes a double and prints its shortest digits padded with zeros.
    // "-0" is the integer 0, while "-0.0" keeps its sign.
    for (const Row& row : {
             Row{"null", "null"},
             Row{"true", "boolean `true`"},
             Row{"false", "boolean `false`"},
             Row{"5", "integer `5`"},
             Row{"-5", "integer `-5`"},
             Row{"0", "integer `0`"},
             Row{"-0", "integer `0`"},
             Row{"18446744073709551615", "integer `18446744073709551615`"},
             Row{"-9223372036854775808", "integer `-9223372036854775808`"},
             Row{"18446744073709551616", "floating point `18446744073709552000.0`"},
             Row{"1.5", "floating point `1.5`"},
             Row{"2.0", "floating point `2.0`"},
             Row{"1e2", "floating point `100.0`"},
             Row{"-0.0", "floating point `-0.0`"},
             Row{"0.1", "floating point `0.1`"},
             Row{"1e-7", "floating point `0.0000001`"},
             Row{"1.7976931348623157e308", nullptr},
             Row{R"("x")", R"(string "x")"},
             Row{R"("a\"b\\c\n\t\r\u0000\u001f\u007f é")", R"(string "a\"b\\c\n\t\r\0\u{1f}\u{7f} é")"},
             Row{"[1]", "sequence"},
             Row{"{}", "map"},
         }) {
        SCOPED_TRACE(row.text);
        const std::string found = describe_found(Json::parse(row.text));
        if (row.found) {
            EXPECT_EQ(found, row.found);
        } else {
            // The largest double has 309 digits before the point, so only both ends are checked:
            // the first 20 characters of the text and its last three.
            EXPECT_EQ(found.substr(0, 20), "floating point `1797");
            EXPECT_EQ(found.substr(found.size() - 3), ".0`");
        }
    }
}

TEST(Messages, ErrorTexts) {
    EXPECT_EQ(missing_field("context"), "missing field `context`");
    EXPECT_EQ(duplicate_field("model"), "duplicate field `model`");
    EXPECT_EQ(invalid_type(Json(nullptr), "a sequence"), "invalid type: null, expected a sequence");
    EXPECT_EQ(invalid_value(Json(-1), "usize"), "invalid value: integer `-1`, expected usize");
    EXPECT_EQ(invalid_length(6, struct_with_elements("struct AiChatRequest", 10)),
              "invalid length 6, expected struct AiChatRequest with 10 elements");
    // A count of one takes the singular "element".
    EXPECT_EQ(struct_with_elements("struct X", 1), "struct X with 1 element");
    EXPECT_EQ(invalid_length(11, kFewerElements), "invalid length 11, expected fewer elements in array");
}

TEST(Messages, VariantNames) {
    const std::string_view one[] = {"a"};
    const std::string_view two[] = {"a", "b"};
    const std::string_view three[] = {"a", "b", "c"};
    // The wording depends on the count: a single name stands alone, two are joined by "or", and
    // from three on a list follows "one of". unknown_variant() uses the same forms, with its own
    // text for an empty list.
    EXPECT_EQ(expected_names(one), "`a`");
    EXPECT_EQ(expected_names(two), "`a` or `b`");
    EXPECT_EQ(expected_names(three), "one of `a`, `b`, `c`");
    EXPECT_EQ(unknown_variant("x", three), "unknown variant `x`, expected one of `a`, `b`, `c`");
    EXPECT_EQ(unknown_variant("x", two), "unknown variant `x`, expected `a` or `b`");
    EXPECT_EQ(unknown_variant("x", one), "unknown variant `x`, expected `a`");
    EXPECT_EQ(unknown_variant("x", {}), "unknown variant `x`, there are no variants");
}

TEST(Messages, FloatDigitsAreShortestRoundTrip) {
    EXPECT_EQ(format_float_for_message(0.30000000000000004), "0.30000000000000004");
    // Large values are written out in full, never with an exponent: 1 and 21 zeros, then ".0".
    EXPECT_EQ(format_float_for_message(1e21), "1000000000000000000000.0");
    EXPECT_EQ(format_float_for_message(123456.789), "123456.789");
    // The smallest positive double is about 4.9e-324, so its text begins with hundreds of zeros
    // and only the start is compared.
    EXPECT_EQ(format_float_for_message(std::numeric_limits<double>::denorm_min()).substr(0, 4), "0.00");
}

}  // namespace
}  // namespace brackwen::json
