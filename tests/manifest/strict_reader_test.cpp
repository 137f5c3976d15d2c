// The strict reader's placing of failures (a golden file of multi-line
// manifests), its nesting limit, its UTF-8 checks and the skip-unknown policy.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "manifest_support.h"

namespace brackwen::manifest_testing {

// A record with a single member, used to try the skip-unknown policy on its own. Its RecordTraits
// specialization has to be declared before outcome<Loose> is first used below.
struct Loose {
    std::string name;
    bool operator==(const Loose&) const = default;
};

}  // namespace brackwen::manifest_testing

namespace brackwen::json {

// Sits in brackwen::json because a template specialization must be declared in a namespace that
// encloses the template.
template <>
struct RecordTraits<manifest_testing::Loose> {
    using R = manifest_testing::Loose;
    static constexpr std::string_view expecting = "struct Loose";
    // Members without a field entry are read past instead of refused. They still have to be
    // well-formed JSON and still count towards the nesting limit, as SkipUnknownPolicy shows.
    static constexpr bool skip_unknown = true;
    static constexpr auto fields = std::make_tuple(required("name", &R::name));
};

}  // namespace brackwen::json

namespace brackwen::manifest_testing {
namespace {

namespace mf = core::manifest;

struct GoldenCase {
    std::string name;
    std::string text;
    std::string expected;
};

// A case is a "### " line with its name, the manifest lines, then a "--> " line with the expected
// outcome. Lines before the first name are dropped, and a manifest line cannot itself begin with
// either marker. A file that cannot be opened gives an empty list, which the caller has to catch.
std::vector<GoldenCase> load_golden(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<GoldenCase> cases;
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(in, line)) {
        // rfind with position 0 can only match at the start of the line, so this is a prefix test.
        if (line.rfind("### ", 0) == 0) {
            cases.push_back({line.substr(4), "", ""});
            lines.clear();
        } else if (line.rfind("--> ", 0) == 0 && !cases.empty()) {
            // Puts line breaks only between the lines, so the text has none at its end: "{" and
            // "}" become "{\n}". An added break would move the positions of failures at the end of
            // input.
            for (std::size_t i = 0; i < lines.size(); ++i)
                cases.back().text += (i ? "\n" : "") + lines[i];
            cases.back().expected = line.substr(4);
        } else if (!cases.empty()) {
            lines.push_back(line);
        }
    }
    return cases;
}

TEST(StrictReader, GoldenPositions) {
    const auto cases =
        load_golden(std::string(BRACKWEN_SOURCE_DIR) + "/tests/fixtures/manifest/positions.golden");
    // Without this floor a missing or cut-off golden file would pass, as the loop would have
    // little or nothing to check.
    ASSERT_GE(cases.size(), 40u);
    for (const auto& c : cases) {
        // Stays empty when a case has no "--> " line.
        ASSERT_FALSE(c.expected.empty()) << c.name;
        auto result = mf::read_extension_manifest(c.text);
        EXPECT_EQ(result ? std::string("read") : result.message(), c.expected) << c.name;
    }
}

// nested(2) gives "[[]]"; the innermost array is empty.
std::string nested(std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

// A manifest whose Agent tool schema holds `levels` nested arrays: the root,
// `contributes`, `agentTools` and the tool add four levels.
std::string deep_manifest(std::size_t levels) {
    return R"({"id":"a","name":"A","version":"1","contributes":{"agentTools":[{"id":"t","title":"T",)"
           R"("description":"d","task":"t","inputSchema":)" +
           nested(levels) + "}]}}";
}

// The limit is 127 levels. With the four levels that deep_manifest adds, 123 arrays reach exactly
// 127 and are read, while 124 make 128 and fail.
TEST(StrictReader, NestingLimit) {
    EXPECT_TRUE(mf::read_extension_manifest(deep_manifest(123)));
    const std::string too_deep = deep_manifest(124);
    auto result = mf::read_extension_manifest(too_deep);
    ASSERT_FALSE(result);
    // The first bracket after "inputSchema" opens array 1, so adding 123 gives the offset of array
    // 124, the one that goes too deep. Columns count from 1, hence the + 1 in the message.
    const auto bracket = too_deep.find('[', too_deep.find("inputSchema")) + 123;
    EXPECT_EQ(result.message(), "recursion limit exceeded at line 1 column " + std::to_string(bracket + 1));

    EXPECT_TRUE(json::read_strict_value(nested(127)));
    EXPECT_EQ(json::read_strict_value(nested(128)).message(),
              "recursion limit exceeded at line 1 column 128");
    // Objects count like arrays: the brace is level 128 after 127 brackets, so the failure is at
    // column 128 again.
    EXPECT_EQ(json::read_strict_value(std::string(127, '[') + "{}" + std::string(127, ']')).message(),
              "recursion limit exceeded at line 1 column 128");
    // The limit of other documents stays where it was.
    EXPECT_TRUE(json::read_strict_value(nested(512), json::kMaxPullDepth));
    EXPECT_FALSE(json::read_strict_value(nested(513), json::kMaxPullDepth));
}

TEST(StrictReader, EnumerationObjectCountsOneLevel) {
    // root, contributes, views, the view, and the object form of its type.
    const std::string text =
        R"({"id":"a","name":"A","version":"1","contributes":{"views":[{"id":"v","container":"c","name":"V",)"
        R"("type":{"tree":null}}]}})";
    // The second argument sets the limit. The five levels listed above just fit into 5, and with 4
    // the failure falls on the brace of the type object.
    EXPECT_TRUE(json::read_strict_record<mf::ExtensionManifest>(text, 5));
    auto result = json::read_strict_record<mf::ExtensionManifest>(text, 4);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.message(),
              "recursion limit exceeded at line 1 column " + std::to_string(text.find("{\"tree") + 1));
    // The string form adds no level.
    std::string plain = text;
    // 13 is the length of {"tree":null}, so the whole object is replaced by the plain string.
    plain.replace(plain.find("{\"tree\":null}"), 13, "\"tree\"");
    EXPECT_TRUE(json::read_strict_record<mf::ExtensionManifest>(plain, 4));
}

// A bad sequence is reported at its first byte, so "a\xED\xA0\x80" fails at column 10 and not 9.
// The refused rows cover overlong forms (C0 AF, E0 80 AF), a surrogate (ED A0 80), a cut sequence
// (E2 82), a stray continuation byte (80), a value above U+10FFFF (F4 90 80 80) and FF, which
// UTF-8 does not use. In the byte order mark row the literal is split because the a would
// otherwise be taken as another hex digit.
TEST(StrictReader, Utf8Bytes) {
    struct Row {
        std::string id;  // raw bytes of the `id` string
        std::string expected;
    };
    // The id's string starts at column 8 of `{"id": "`.
    const std::vector<Row> rows = {
        {"caf\xC3\xA9", "read"},
        {"\xF0\x9F\x98\x80", "read"},
        {"\xEF\xBB\xBF"
         "a",
         "read"},
        {"\xC0\xAF", "invalid unicode code point at line 1 column 9"},
        {"\xE0\x80\xAF", "invalid unicode code point at line 1 column 9"},
        {"a\xED\xA0\x80", "invalid unicode code point at line 1 column 10"},
        {"\xE2\x82", "invalid unicode code point at line 1 column 9"},
        {"\x80", "invalid unicode code point at line 1 column 9"},
        {"\xF4\x90\x80\x80", "invalid unicode code point at line 1 column 9"},
        {"\xFF", "invalid unicode code point at line 1 column 9"},
    };
    for (const auto& row : rows) {
        const std::string text = "{\"id\": \"" + row.id + "\", \"name\": \"A\", \"version\": \"1\"}";
        auto result = mf::read_extension_manifest(text);
        EXPECT_EQ(result ? std::string("read") : result.message(), row.expected) << row.id;
    }
    // The input ends inside a character and inside the string, so only the failure is checked, not
    // which of the two is reported.
    const std::string cut = "{\"id\": \"\xE2\x82";
    EXPECT_FALSE(mf::read_extension_manifest(cut));
    // A byte order mark is accepted within a string but is not white space: before the root it
    // fails as a missing value, and after it as trailing characters.
    EXPECT_EQ(mf::read_extension_manifest("\xEF\xBB\xBF{}").message(), "expected value at line 1 column 1");
    EXPECT_EQ(mf::read_extension_manifest("{\"id\": \x80}").message(), "expected value at line 1 column 8");
    EXPECT_EQ(mf::read_extension_manifest(R"({"id":"a","name":"A","version":"1"} )"
                                          "\xEF\xBB\xBF")
                  .message(),
              "trailing characters at line 1 column 37");
}

// Skipped members go through the same checks as known ones, so the trailing comma inside "extra"
// still fails, at its closing bracket. A repeated known member is an error at the end of the
// second key (column 20), and a missing one is reported at the closing brace (column 12).
TEST(StrictReader, SkipUnknownPolicy) {
    const auto loose = &outcome<Loose>;
    const std::vector<Case> cases = {
        {loose, R"({"extra": {"a": [1, {"b": null}]}, "name": "n", "more": 1})", R"({"name":"n"})"},
        {loose, R"({"name": "n", "name": "m"})", "error: duplicate field `name` at line 1 column 20"},
        {loose, R"({"extra": [1,], "name": "n"})", "error: trailing comma at line 1 column 14"},
        {loose, R"({"extra": 1})", "error: missing field `name` at line 1 column 12"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.read(c.text), c.expected) << c.text;
    // The root object is level 1, so 126 arrays reach the limit of 127 and 127 arrays pass it. The
    // prefix is 16 characters long, which puts the 127th bracket at column 143.
    const std::string deep = R"({"name":"n","x":)" + nested(126) + "}";
    EXPECT_EQ(outcome<Loose>(deep), R"({"name":"n"})");
    const std::string too_deep = R"({"name":"n","x":)" + nested(127) + "}";
    EXPECT_EQ(outcome<Loose>(too_deep), "error: recursion limit exceeded at line 1 column 143");
}

}  // namespace
}  // namespace brackwen::manifest_testing
