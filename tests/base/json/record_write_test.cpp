// The record kit's streaming writer: keys in declared order, absent optional
// values left out or written as null as the table says, empty defaults left
// out, and the same members and values as the dynamic dump.

#include "base/json/record_write.h"

#include <gtest/gtest.h>

#include <array>

#include "support/record_agreement.h"

namespace brackwen::json::testing {

enum class Colour { Red, Green };

// The note is nullable in the table below, so an absent one is written as null and the key stays.
struct Leaf {
    std::string name;
    std::optional<std::string> note;
    bool operator==(const Leaf&) const = default;
};

// Holds a member for each way the table treats a value. The initialisers matter: a record with
// nothing but zeta set still writes its colour as red and its signed value as 0.
struct Written {
    std::string zeta;
    std::optional<std::uint32_t> alpha;
    std::optional<std::string> maybe;
    Colour colour = Colour::Red;
    std::vector<Leaf> leaves;
    Json free;
    std::map<std::string, std::string> labels;
    // Two layers give three states. An empty outer layer leaves the key out, a set outer layer
    // with an empty inner one writes null, and both set write the string.
    std::optional<std::optional<std::string>> tri;
    Boxed<Leaf> boxed;
    std::int32_t signed_value = 0;
    bool operator==(const Written&) const = default;
};

struct Floats {
    Json free;
    bool operator==(const Floats&) const = default;
};

}  // namespace brackwen::json::testing

namespace brackwen::json {

template <>
struct EnumTraits<testing::Colour> {
    // The names follow the order of the enumerators, so Red at 0 is "red" and Green at 1 is
    // "green". Reordering one list without the other would swap the words.
    static constexpr std::array<std::string_view, 2> names = {"red", "green"};
};

template <>
struct RecordTraits<testing::Leaf> {
    using R = testing::Leaf;
    static constexpr std::string_view expecting = "struct Leaf";
    static constexpr auto fields = std::make_tuple(required("name", &R::name), nullable("note", &R::note));
};

template <>
struct RecordTraits<testing::Written> {
    using R = testing::Written;
    static constexpr std::string_view expecting = "struct Written";
    // Keys are written in this order. The names are free of the member names, as with signed for
    // signed_value. The enum and the inner layer of tri name their codecs explicitly.
    static constexpr auto fields = std::make_tuple(
        required("zeta", &R::zeta), optional("alpha", &R::alpha), nullable("maybe", &R::maybe),
        required<EnumCodec<testing::Colour>>("colour", &R::colour), defaulted("leaves", &R::leaves),
        defaulted("free", &R::free), defaulted("labels", &R::labels),
        optional<NullableCodec<StringCodec>>("tri", &R::tri), nullable("boxed", &R::boxed),
        defaulted("signed", &R::signed_value));
};

template <>
struct RecordTraits<testing::Floats> {
    using R = testing::Floats;
    static constexpr std::string_view expecting = "struct Floats";
    // The setting belongs to the table and governs the floats inside its free values. With it 1e16
    // is written as 1e16, while a table without it, such as the one for Written, gives 1e+16.
    static constexpr FloatForm free_floats = FloatForm::fixed;
    static constexpr auto fields = std::make_tuple(required("free", &R::free));
};

namespace testing {
namespace {

// Sets every member, so no key may be left out of the text. The empty notes in the first leaf and
// in the boxed one show that null is written inside nested records too.
Written full() {
    Written w;
    w.zeta = "z";
    w.alpha = 7;
    w.maybe = "m";
    w.colour = Colour::Green;
    w.leaves = {{"a", std::nullopt}, {"b", "n"}};
    // The keys are given as y, x but expected as x, y: a free value keeps its own byte order,
    // whatever the table's order is.
    w.free = Json::parse(R"({"y":[1.5,null],"x":{}})");
    w.labels = {{"k", "v"}};
    // The explicit optional fills both layers. Assigning std::nullopt instead would empty the
    // outer one and drop the key.
    w.tri = std::optional<std::string>("t");
    w.boxed = Leaf{"in", std::nullopt};
    w.signed_value = -3;
    return w;
}

TEST(RecordWrite, DeclaredOrderAbsentAndEmptyValues) {
    EXPECT_EQ(record_text(full()),
              R"({"zeta":"z","alpha":7,"maybe":"m","colour":"green","leaves":[{"name":"a","note":null},)"
              R"({"name":"b","note":"n"}],"free":{"x":{},"y":[1.5,null]},"labels":{"k":"v"},"tri":"t",)"
              R"("boxed":{"name":"in","note":null},"signed":-3})");
    Written bare;
    bare.zeta = "z";
    // Left out are the optional alpha and tri and the empty leaves, free and labels. The defaulted
    // signed value is 0 and is still written, so being equal to the default is not enough to be
    // left out.
    EXPECT_EQ(record_text(bare), R"({"zeta":"z","maybe":null,"colour":"red","boxed":null,"signed":0})");
    bare.tri = std::optional<std::string>();  // present null
    bare.free = Json::array();                // an empty free value is a value
    EXPECT_EQ(record_text(bare),
              R"({"zeta":"z","maybe":null,"colour":"red","free":[],"tri":null,"boxed":null,"signed":0})");

    auto pretty = JsonWriter::pretty("  ");
    // The record goes into a writer the caller made, so the caller chooses the layout and may have
    // written something before it.
    write_record(pretty, Leaf{"p", std::nullopt});
    EXPECT_EQ(pretty.text(), "{\n  \"name\": \"p\",\n  \"note\": null\n}");
}

TEST(RecordWrite, FreeValuesInTheTablesFloatForm) {
    EXPECT_EQ(record_text(Floats{Json::parse("[1e16, 100.0]")}), R"({"free":[1e16,100.0]})");
    Written w;
    w.free = Json::parse("[1e16]");
    EXPECT_NE(record_text(w).find(R"("free":[1e+16])"), std::string::npos) << record_text(w);
}

TEST(RecordWrite, AgreesWithTheDump) {
    std::vector<std::pair<std::string, Written>> cases;
    cases.emplace_back("full", full());
    Written bare;
    bare.zeta = "only";
    cases.emplace_back("bare", bare);
    // Starts from the full record and empties the members that can be empty, so values that were
    // set and then cleared are covered as well as ones never set.
    Written empties = full();
    empties.leaves.clear();
    empties.labels.clear();
    empties.free = Json::object();
    empties.tri = std::optional<std::string>();
    empties.boxed = std::nullopt;
    cases.emplace_back("empties", empties);
    for (const auto& [name, record] : cases) {
        const std::string text = record_text(record);
        std::string why;
        // The text is parsed back so that key order drops out of the comparison. Plain equality
        // would still fail, since the writer leaves out empty defaults that record_to_json can
        // include, as it does for c in Sample.
        EXPECT_TRUE(brackwen::testing::written_agrees_with_dump(Json::parse(text), record_to_json(record), why)) << name << why << "\n" << text;
    }
}

}  // namespace
}  // namespace testing
}  // namespace brackwen::json
