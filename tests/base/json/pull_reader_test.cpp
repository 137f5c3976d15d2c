// The pull tokenizer: tokens in text order with offsets, numbers classified as
// the DOM classifies them, and syntax errors.

#include "base/json/pull_reader.h"

#include <gtest/gtest.h>

#include "base/json/json_messages.h"
#include "base/json/json_text.h"

namespace brackwen::json {
namespace {

// Reads a whole text through the pull reader and returns either the value dumped as JSON or the
// error message, so that a test can compare one string. A value is read first and then the end of
// the text is demanded, which is how trailing characters become an error. The other tests step
// through the tokens directly, or hold the results against two references: the DOM parser for
// values and parse_json_text() for the wording of errors.
std::string read(std::string_view text) {
    JsonPullReader reader(text);
    Json value;
    auto status = reader.read_value(value);
    if (status) status = reader.expect_end();
    return status ? value.dump() : "error: " + status.message();
}

TEST(PullReader, TokensInTextOrderWithOffsets) {
    JsonPullReader reader(R"( {"b" : [1,-2, 3.5e0], "a":"x\u00e9\ud83d\ude00"} )");
    std::vector<std::pair<TokenKind, std::size_t>> seen;
    Token token;
    // The check comes after the token is stored, so End itself is part of the list.
    do {
        ASSERT_TRUE(reader.next(token).ok());
        seen.emplace_back(token.kind, token.offset);
    } while (token.kind != TokenKind::End);
    // Each offset is where the token starts in the source text, counting the leading space, and a
    // string starts at its quote. Escapes count as written: the last string takes 21 bytes, from
    // 27 to 48, though it decodes to fewer. End lies at 50, the length of the text. Of the
    // numbers, 1 is Unsigned, -2 is Integer and 3.5e0 is Float.
    const std::vector<std::pair<TokenKind, std::size_t>> expected = {
        {TokenKind::BeginObject, 1}, {TokenKind::String, 2},   {TokenKind::Colon, 6},
        {TokenKind::BeginArray, 8},  {TokenKind::Unsigned, 9}, {TokenKind::Comma, 10},
        {TokenKind::Integer, 11},    {TokenKind::Comma, 13},   {TokenKind::Float, 15},
        {TokenKind::EndArray, 20},   {TokenKind::Comma, 21},   {TokenKind::String, 23},
        {TokenKind::Colon, 26},      {TokenKind::String, 27},  {TokenKind::EndObject, 48},
        {TokenKind::End, 50},
    };
    EXPECT_EQ(seen, expected);
}

TEST(PullReader, NumbersAndStringsAgreeWithTheDom) {
    for (const char* text : {"0",
                             "-0",
                             "5",
                             "-5",
                             "18446744073709551615",
                             "18446744073709551616",
                             "-9223372036854775808",
                             "-9223372036854775809",
                             "1.5",
                             "2.0",
                             "1e2",
                             "1E+2",
                             "-1e-2",
                             "123456789012345678901234567890",
                             R"("a\"\\\/\b\f\n\r\t\u0041\u00e9\ud83d\ude00")",
                             R"("中文")",
                             "[1,[2,{}],{\"b\":1,\"a\":2,\"b\":3}]",
                             "true",
                             "false",
                             "null"}) {
        SCOPED_TRACE(text);
        JsonPullReader reader(text);
        Json value;
        ASSERT_TRUE(reader.read_value(value).ok());
        const Json dom = Json::parse(text);
        // The dump alone would not tell a signed 5 from an unsigned 5, so the stored type is
        // compared as well. The object that repeats the key "b" must also come out just as the DOM
        // has it.
        EXPECT_EQ(value.type(), dom.type());
        EXPECT_EQ(describe_found(value), describe_found(dom));
        EXPECT_EQ(value.dump(), dom.dump());
    }
}

TEST(PullReader, SyntaxErrors) {
    struct Row {
        const char* text;
        const char* error;
    };
    // Text that stops too early and text that is wrong get different errors: "1." ends where a
    // digit is due and reports EOF, while "1.x" is an invalid number; likewise "tru" against
    // "nul1". The bytes C3 28 are a two-byte UTF-8 lead followed by a byte that cannot continue
    // it.
    for (const Row& row : {
             Row{"", "error: EOF while parsing a value"},
             Row{"[1,2", "error: EOF while parsing a list"},
             Row{"[1,]", "error: trailing comma"},
             Row{"[1 2]", "error: expected `,` or `]`"},
             Row{R"({"a" 1})", "error: expected `:`"},
             Row{R"({"a":1,})", "error: trailing comma"},
             Row{R"({"a":1 "b":2})", "error: expected `,` or `}`"},
             Row{"{1:2}", "error: key must be a string"},
             Row{R"({"a":1)", "error: EOF while parsing an object"},
             Row{R"("abc)", "error: EOF while parsing a string"},
             Row{"\"a\nb\"", "error: control character (\\u0000-\\u001F) found while parsing a string"},
             Row{R"("\x")", "error: invalid escape"},
             Row{R"("\ud800")", "error: unexpected end of hex escape"},
             Row{R"("\udc00")", "error: lone leading surrogate in hex escape"},
             Row{"\"\xC3\x28\"", "error: invalid unicode code point"},
             Row{"01", "error: invalid number"},
             Row{"1e400", "error: number out of range"},
             Row{"1.", "error: EOF while parsing a value"},
             Row{"1.x", "error: invalid number"},
             Row{"-", "error: EOF while parsing a value"},
             Row{"tru", "error: EOF while parsing a value"},
             Row{"nul1", "error: expected ident"},
             Row{"@", "error: expected value"},
             Row{"[]]", "error: trailing characters"},
         }) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(read(row.text), row.error);
    }
    // The parse entry point words the same failures alike (it adds the position).
    for (const char* text :
         {"", "[1,2", "[1,]", "[1 2]", R"({"a" 1})", R"({"a":1,})", "{1:2}", R"("abc)", "01", "1.", "-",
          "nul1", "@", "[]]", "1e400", R"("\x")", R"("\udc00")", "\"\xC3\x28\""}) {
        SCOPED_TRACE(text);
        const auto parsed = parse_json_text(text);
        ASSERT_FALSE(parsed.ok());
        const std::string message = parsed.message();
        // The position is cut off from " at line " onwards, and the prefix that read() puts before
        // an error is added, so both sides have the same form.
        EXPECT_EQ("error: " + message.substr(0, message.find(" at line ")), read(text));
    }

    // A failed read also tells where it stopped: the x stands at offset 4, after the bracket, the
    // 1, the comma and the space.
    JsonPullReader reader("[1, x]");
    Json value;
    EXPECT_FALSE(reader.read_value(value).ok());
    EXPECT_EQ(reader.error_offset(), std::optional<std::size_t>(4));
}

TEST(PullReader, DeepNestingFailsCleanly) {
    const std::string deep(100000, '[');
    // None of the brackets is closed, so an EOF error would mean that the reader went through all
    // 100000 levels. The limit has to stop it before that.
    EXPECT_EQ(read(deep), "error: recursion limit exceeded");
    // Exactly kMaxPullDepth levels are still accepted.
    std::string ok(kMaxPullDepth, '[');
    ok += std::string(kMaxPullDepth, ']');
    // Three brackets are enough to tell a dumped value from a text that begins with "error: ".
    EXPECT_EQ(read(ok).substr(0, 3), "[[[");
}

}  // namespace
}  // namespace brackwen::json
