/*
 * Checks that Boxed can stand in for std::optional: empty and filled states, access, comparison,
 * copying, and conversion to and from a real optional. A small record with a string and a vector
 * serves as the value, so that shared storage would show up as a change in the other copy.
 */
#include "base/boxed.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace brackwen {
namespace {

struct Record {
    std::string name;
    std::vector<int> values;
    bool operator==(const Record&) const = default;
};

TEST(Boxed, BehavesLikeAnOptional) {
    Boxed<Record> box;
    EXPECT_FALSE(box);
    EXPECT_FALSE(box.has_value());
    EXPECT_TRUE(box == std::nullopt);
    EXPECT_THROW((void)box.value(), std::bad_optional_access);
    EXPECT_EQ(box.value_or(Record{"fallback", {}}).name, "fallback");

    box = Record{"a", {1, 2}};
    ASSERT_TRUE(box);
    EXPECT_EQ(box->name, "a");
    EXPECT_EQ((*box).values.size(), 2U);
    EXPECT_TRUE(box == (Record{"a", {1, 2}}));
    box->values.push_back(3);
    EXPECT_EQ(box.value().values, (std::vector<int>{1, 2, 3}));

    box = std::nullopt;
    EXPECT_FALSE(box);
    // emplace returns a reference to the stored value, so the push_back is visible through the box
    // afterwards.
    box.emplace(Record{"b", {}}).values.push_back(7);
    EXPECT_EQ(box->values, std::vector<int>{7});
    box.reset();
    EXPECT_FALSE(box);
}

TEST(Boxed, CopiesAreDeepAndCompareByValue) {
    Boxed<Record> a = Record{"x", {1}};
    Boxed<Record> b = a;
    b->values.push_back(2);
    EXPECT_EQ(a->values, std::vector<int>{1});
    EXPECT_FALSE(a == b);
    b = a;
    EXPECT_TRUE(a == b);
    // Equal values at different addresses: assignment copied the record instead of sharing it.
    EXPECT_NE(&*a, &*b);
    Boxed<Record>& same = a;
    // An assignment that freed the old value before copying would lose it here.
    a = same;  // self-assignment keeps the value
    EXPECT_EQ(a->name, "x");
    Boxed<Record> empty;
    EXPECT_FALSE(a == empty);
    EXPECT_TRUE(empty == Boxed<Record>(std::nullopt));
    b = empty;
    EXPECT_FALSE(b);

    Boxed<Record> moved = std::move(a);
    EXPECT_EQ(moved->name, "x");
}

TEST(Boxed, TakesInlineOptionals) {
    std::optional<Record> none;
    std::optional<Record> some = Record{"o", {}};
    Boxed<Record> box = some;
    EXPECT_EQ(box->name, "o");
    // Assigning an empty optional must clear a filled box.
    box = none;
    EXPECT_FALSE(box);
    box = std::move(some);
    EXPECT_EQ(box->name, "o");
    EXPECT_EQ(box.to_optional(), (std::optional<Record>{Record{"o", {}}}));
    EXPECT_EQ(Boxed<Record>().to_optional(), std::nullopt);
}

}  // namespace
}  // namespace brackwen
