// The record kit on records of its own: kinds, defaults, the order of errors,
// the pull form and the depth guard.

#include "base/json/record_kit.h"

#include <gtest/gtest.h>

#include "base/json/record_pull.h"

namespace brackwen::json::testing {

// The single required field gives this record a positional form of one element, so the array ["n"]
// reads the same as an object whose name is n.
struct Inner {
    std::string name;
    bool operator==(const Inner&) const = default;
};

struct Sample {
    std::string a;
    std::optional<std::uint32_t> b;
    std::vector<Inner> c;
    Json d;
    // A Sample can hold another Sample through this box. The depth test relies on that to build a
    // chain of any length from one record type.
    Box<Sample> next;
    bool operator==(const Sample&) const = default;
};

}  // namespace brackwen::json::testing

namespace brackwen::json {

template <>
struct RecordTraits<testing::Inner> {
    using R = testing::Inner;
    static constexpr std::string_view expecting = "struct Inner";
    static constexpr auto fields = std::make_tuple(required("name", &R::name));
};

template <>
struct RecordTraits<testing::Sample> {
    using R = testing::Sample;
    static constexpr std::string_view expecting = "struct Sample";
    // The order of this table, not of the struct, sets the positions of the array form: a, b,
    // next, c, d. Moving an entry changes what ["x",null,null] means. The two defaulted fields
    // stand last, which is why an array may stop before them.
    static constexpr auto fields =
        std::make_tuple(required("a", &R::a), optional("b", &R::b), optional("next", &R::next),
                        defaulted("c", &R::c), defaulted("d", &R::d));
};

namespace testing {
namespace {

// The text becomes a parsed value first, so the order and duplicates of the text are gone before
// the record is read. Success and failure both come back as a string, the latter marked with
// "error: ", so one comparison covers either outcome.
std::string read(const std::string& text) {
    auto result = read_record<Sample>(Json::parse(text));
    return result ? record_to_json(*result).dump() : "error: " + result.message();
}

// Reads the record straight from the text with no parsed value between, which is why order and
// repeated keys can show here and not in read().
std::string pull(const std::string& text) {
    JsonPullReader reader(text);
    Sample sample;
    auto status = pull_record(reader, sample);
    // The end check runs after a successful read and not otherwise, so the record's own error is
    // the one reported.
    if (status) status = reader.expect_end();
    return status ? record_to_json(sample).dump() : "error: " + status.message();
}

TEST(RecordKit, KindsAndDefaults) {
    // Absent optional fields b and next stay out of the dump, while absent defaulted fields c and
    // d appear with their default values.
    EXPECT_EQ(read(R"({"a":"x"})"), R"({"a":"x","c":[],"d":null})");
    EXPECT_EQ(read(R"({"a":"x","b":null,"d":null})"), R"({"a":"x","c":[],"d":null})");
    // A default stands in for an absent key, not for a null. Null is fine for the optional b
    // above, but c must be a sequence once its key is there.
    EXPECT_EQ(read(R"({"a":"x","c":null})"), "error: invalid type: null, expected a sequence");
    EXPECT_EQ(read(R"({"a":"x","c":[["n"],{"name":"m"}]})"),
              R"({"a":"x","c":[{"name":"n"},{"name":"m"}],"d":null})");
    EXPECT_EQ(read(R"({"a":"x","c":[["n","m"]]})"),
              "error: invalid length 2, expected fewer elements in array");
    EXPECT_EQ(read(R"({"a":"x","c":[[]]})"), "error: invalid length 0, expected struct Inner with 1 element");
    EXPECT_EQ(read(R"({"b":1})"), "error: missing field `a`");
    // The field a is missing here too, yet the bad b is what gets reported: values that are
    // present are read before missing fields are looked for.
    EXPECT_EQ(read(R"({"b":-1})"), "error: invalid value: integer `-1`, expected u32");
    EXPECT_EQ(
        read(R"({"a":"x","next":{"a":"y","next":{"a":"z"}}})"),
        R"({"a":"x","c":[],"d":null,"next":{"a":"y","c":[],"d":null,"next":{"a":"z","c":[],"d":null}}})");
    // Three elements fill a, b and next, and c and d take their defaults. With two elements next
    // has no place, and although it is optional by key, the read fails. The message still counts
    // all five fields.
    EXPECT_EQ(read(R"(["x",null,null])"), R"({"a":"x","c":[],"d":null})");
    EXPECT_EQ(read(R"(["x",null])"), "error: invalid length 2, expected struct Sample with 5 elements");
    EXPECT_EQ(read(R"(["x"])"), "error: invalid length 1, expected struct Sample with 5 elements");
    EXPECT_EQ(read(R"(["x",null,null,[],null,1])"),
              "error: invalid length 6, expected fewer elements in array");
    // An element error is reported before the surplus.
    EXPECT_EQ(read(R"(["x","b",null,[],null,1])"), R"(error: invalid type: string "b", expected u32)");
    EXPECT_EQ(read("true"), "error: invalid type: boolean `true`, expected struct Sample");
}

TEST(RecordKit, ObjectsReadInByteOrderAndTextOrder) {
    // A parsed value holds its keys in byte order, the last duplicate winning.
    EXPECT_EQ(read(R"({"d":1,"b":"x","a":5})"), "error: invalid type: integer `5`, expected a string");
    // The 1 would be the wrong type for a. It does no harm, because parsing has already replaced
    // it with the later "x".
    EXPECT_EQ(read(R"({"a":1,"a":"x"})"), R"({"a":"x","c":[],"d":null})");
    // From text the order is the text's and a repeated key fails.
    EXPECT_EQ(pull(R"({"d":1,"b":"x","a":5})"), R"(error: invalid type: string "x", expected u32)");
    EXPECT_EQ(pull(R"({"a":"x","a":"y"})"), "error: duplicate field `a`");
    // The check for repeated keys covers fields in the table. The unknown z is skipped both times.
    EXPECT_EQ(pull(R"({"z":1,"z":2,"a":"x"})"), R"({"a":"x","c":[],"d":null})");
    EXPECT_EQ(pull(R"({"a":"x","c":[{"name":"n"}],"b":7})"),
              R"({"a":"x","b":7,"c":[{"name":"n"}],"d":null})");
    EXPECT_EQ(pull(R"(["x",null,null])"), R"({"a":"x","c":[],"d":null})");
    // The fourth position is c, because next comes before it in the table. Only d is left to its
    // default.
    EXPECT_EQ(pull(R"(["x",null,null,[{"name":"n"}]])"), R"({"a":"x","c":[{"name":"n"}],"d":null})");
    EXPECT_EQ(pull(R"([])"), "error: invalid length 0, expected struct Sample with 5 elements");
    EXPECT_EQ(pull(R"(["x",null,null,[],null,1,2])"),
              "error: invalid length 7, expected fewer elements in array");
    EXPECT_EQ(pull(R"(5)"), "error: invalid type: integer `5`, expected struct Sample");
}

TEST(RecordKit, DeepRecordNestingFailsCleanly) {
    // The chain is built from the inside out. This leaf ends up innermost, and 2000 turns of the
    // loop wrap one more record around it.
    Json value = {{"a", "leaf"}};
    for (int i = 0; i < 2000; ++i)
        value = Json{{"a", "x"}, {"next", std::move(value)}};
    // Going too deep comes back as an ordinary failed result, whose message has no line or column
    // because the input was a value and not text.
    EXPECT_EQ(read_record<Sample>(value).message(), "recursion limit exceeded");
}

}  // namespace
}  // namespace testing
}  // namespace brackwen::json
