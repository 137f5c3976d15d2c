// JsonWriter: declared key order, pretty mode, raw insertion, and string
// escaping byte for byte like the DOM dump.

#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "base/json/json_writer.h"

namespace brackwen::json {
namespace {

// The function under test appends, quotation marks included, so starting from an empty string
// yields the complete JSON string.
std::string writer_string(std::string_view text) {
    std::string out;
    append_escaped_string(out, text);
    return out;
}

// The DOM's own dump, which every writer here must equal byte for byte.
std::string dom_dump(const Json& value, int indent = -1) {
    // An indent of -1 means one line. Non-ASCII text stays as UTF-8 because the third argument is
    // false, and the replace handler turns broken UTF-8 into U+FFFD where the default handler
    // would throw.
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

std::string dom_string(std::string_view text) {
    return dom_dump(Json(std::string(text)));
}

TEST(JsonWriter, KeepsTheOrderItIsGiven) {
    JsonWriter writer;
    // The keys come as b before a, and d before c, so a writer that sorted them would fail the
    // comparison below.
    writer.begin_object().field("b", std::uint64_t{1}).key("a").begin_object();
    writer.key("d").unsigned_integer(2).key("c").integer(-3).end_object();
    // A dynamic value brings its own sorted order, so z, y comes out as y, z. The raw text that
    // follows is inserted as it stands and keeps q before p. Both still get their commas from the
    // writer.
    writer.key("e").begin_array().null().boolean(true).string("x").value(Json::parse(R"({"z":1,"y":2})"));
    writer.raw(R"({"q":1,"p":2})").end_array().end_object();
    EXPECT_EQ(writer.text(), R"({"b":1,"a":{"d":2,"c":-3},"e":[null,true,"x",{"y":2,"z":1},{"q":1,"p":2}]})");
}

TEST(JsonWriter, PrettyModeWithCallerIndentation) {
    auto writer = JsonWriter::pretty("\t");
    writer.begin_object()
        .field("a", "x")
        .key("b")
        .begin_array()
        .unsigned_integer(1)
        .unsigned_integer(2)
        .end_array();
    // Empty containers stay closed up as {} and [] even in pretty mode, with no line break between
    // their marks.
    writer.key("c").begin_object().end_object().key("d").begin_array().end_array().end_object();
    EXPECT_EQ(writer.text(),
              "{\n\t\"a\": \"x\",\n\t\"b\": [\n\t\t1,\n\t\t2\n\t],\n\t\"c\": {},\n\t\"d\": []\n}");
}

TEST(JsonWriter, EscapingMatchesTheDomDump) {
    // The control characters need an explicit length of 11, since the literal starts with a NUL.
    // The broken UTF-8 covers stray continuation bytes, cut sequences, an encoded surrogate,
    // overlong forms and values above U+10FFFF. How many replacement characters a broken run
    // yields has to match too.
    const std::string cases[] = {
        "",
        "plain",
        std::string("\0\x01\x08\x09\x0a\x0b\x0c\x0d\x1f\x20\x7f", 11),
        "quote \" backslash \\ slash /",
        "é 中文 😀",
        "\x80",
        "a\xC3",
        "\xC3\x28",
        "\xE2\x82",
        "\xE2\x82x",
        "\xE2\x28\xA1",
        "\xF0\x9F\x98",
        "\xF0\x28\x8C\x28",
        "\xED\xA0\x80",
        "\xC0\xAF",
        "\xF5\x80\x80\x80",
        "ok\xFFok\xFE",
        "\xE0\x80\x80",
        "\xF4\x90\x80\x80",
    };
    for (const auto& text : cases) {
        // Names the input in a failure message with its unprintable bytes spelled out.
        SCOPED_TRACE(::testing::PrintToString(text));
        EXPECT_EQ(writer_string(text), dom_string(text));
    }
    // A fixed expectation beside the comparisons: a control character without a short escape takes
    // four lower-case hex digits.
    EXPECT_EQ(writer_string(std::string("\x1f", 1)), R"("\u001f")");
}

TEST(JsonWriter, EscapingMatchesTheDomDumpOnRandomBytes) {
    // The fixed seed makes the same inputs come up on every run, so a failure can be repeated.
    std::mt19937 random(20261214);
    // The bytes sit at the edges of UTF-8's ranges: lead bytes that narrow what may follow, such
    // as E0, ED, F0 and F4, and continuation bytes from both ends and the middle of 80 to BF.
    // Random strings of these hit valid and broken sequences alike.
    const char alphabet[] = {'a',    '"',    '\\',   '\n',   '\x01', '\x1f', '\x7f', '\x80',
                             '\xBF', '\xC2', '\xC3', '\xDF', '\xE0', '\xE2', '\xED', '\xEF',
                             '\xF0', '\xF4', '\xF5', '\xFF', '\xA0', '\x9F'};
    for (int round = 0; round < 20000; ++round) {
        // Lengths run from 0 to 11, so texts fall on both sides of eight bytes.
        std::string text(random() % 12, 'a');
        for (auto& c : text)
            c = alphabet[random() % sizeof alphabet];
        ASSERT_EQ(writer_string(text), dom_string(text)) << ::testing::PrintToString(text);
    }
}

// Plain runs are tested eight bytes at a time: a byte that ends one is found
// at every place in such a word, and 0x7F and the blank stay plain.
TEST(JsonWriter, EscapingMatchesTheDomDumpAtEveryPlaceOfARun) {
    // The NUL is built by count because a literal would end at it. The blank, 0x7F and the tilde
    // are here as bytes that must not end a run.
    const std::string stops[] = {
        "\"", "\\", "\n", std::string(1, '\0'), "\x1f", "\x7f", " ", "\x80", "\xC3\xA9", "\xC3", "\xFF", "~"};
    for (const auto& stop : stops) {
        // Twenty offsets cover all eight places of a word more than twice. At 8, for instance, the
        // stop is the first byte of the second word. The nine y after it make room for another
        // full word, and the last stop is found in what remains.
        for (std::size_t at = 0; at < 20; ++at) {
            const std::string text = std::string(at, 'x') + stop + std::string(9, 'y') + stop;
            ASSERT_EQ(writer_string(text), dom_string(text)) << ::testing::PrintToString(text);
        }
    }
}

// A random value of every kind, strings drawn from escapes, plain runs and
// broken UTF-8, nested up to `depth`.
Json random_value(std::mt19937& random, int depth) {
    const char* pieces[] = {"plain text ", "\"", "\\", "\n", "\x01", "é", "中", "\xC3", "\xFF", "\xE2\x82", ""};
    const auto text = [&] {
        std::string out;
        for (auto n = random() % 5; n > 0; --n)
            out += pieces[random() % std::size(pieces)];
        return out;
    };
    // Kinds 0 to 5 are scalars and 6 to 8 are containers. At depth 0 the range shrinks to the
    // scalars, which is what ends the recursion.
    switch (depth > 0 ? random() % 9 : random() % 6) {
        case 0:
            return nullptr;
        case 1:
            return random() % 2 == 0;
        case 2:
            // The generator yields 32 bits, so subtracting 2 to the 31st spreads the values evenly
            // over negative and positive.
            return static_cast<std::int64_t>(random()) - (1ll << 31);
        case 3:
            // The shift reaches values above the signed 64-bit maximum, which a writer must print
            // as unsigned.
            return static_cast<std::uint64_t>(random()) << 32;
        case 4:
            // Division by seven mostly leaves a long fraction, so the shortest exact digits have
            // to agree as well.
            return static_cast<double>(random()) / 7.0;
        case 5:
            return text();
        case 6:
        case 7: {
            Json object = Json::object();
            // Keys may repeat or be empty. A repeated key overwrites its earlier value, so the
            // object can end up with fewer members than were drawn.
            for (auto n = random() % 4; n > 0; --n)
                object[text()] = random_value(random, depth - 1);
            return object;
        }
        default: {
            Json array = Json::array();
            for (auto n = random() % 4; n > 0; --n)
                array.push_back(random_value(random, depth - 1));
            return array;
        }
    }
}

TEST(JsonWriter, DynamicValuesMatchTheDomDump) {
    // Empty containers at several depths, the ends of both 64-bit integer ranges, and doubles with
    // a choice of spelling. Negative zero must keep its sign.
    const Json fixed[] = {
        Json::object(),
        Json::array(),
        Json{{"a", Json::object()}, {"b", Json::array()}, {"c", {1, 2.5, -3, "x"}}},
        Json{{"nested", {{"deeper", {{"deepest", Json::array({Json::array()})}}}}}},
        Json(std::numeric_limits<std::int64_t>::min()),
        Json(std::numeric_limits<std::uint64_t>::max()),
        Json(1e300),
        Json(0.1),
        Json(-0.0),
    };
    for (const auto& value : fixed) {
        // Indent 0 is not the same as -1: it still breaks lines but puts nothing before them.
        for (const int indent : {-1, 0, 2, 4})
            EXPECT_EQ(dump_json(value, indent), dom_dump(value, indent)) << dom_dump(value) << " " << indent;
    }
    std::mt19937 random(1214);
    for (int round = 0; round < 3000; ++round) {
        const Json value = random_value(random, 4);
        for (const int indent : {-1, 2})
            ASSERT_EQ(dump_json(value, indent), dom_dump(value, indent)) << dom_dump(value);
    }
    // Written at a deeper level, the closing line is indented to it.
    std::string out = "x";
    // The text is appended after the x. With an indent of 2 at level 1, the member stands at level
    // 2 with four blanks and the closing brace at level 1 with two. The opening brace gets none,
    // as it continues the caller's line.
    append_json_value(out, Json{{"k", 1}}, 2, 1);
    EXPECT_EQ(out, "x{\n    \"k\": 1\n  }");
}

}  // namespace
}  // namespace brackwen::json
