#include "base/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace brackwen {
namespace {

Result<int> parse_digit(char c) {
    if (c < '0' || c > '9') return make_error(std::string("Unable to read digit: ") + c);
    return c - '0';
}

Status check_all(const std::string& text) {
    for (char c : text) BRACKWEN_TRY_STATUS(parse_digit(c));
    return ok_status();
}

TEST(Result, HoldsValueOrMessage) {
    const auto good = parse_digit('7');
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(*good, 7);
    EXPECT_EQ(good.value_or(0), 7);

    const auto bad = parse_digit('x');
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.message(), "Unable to read digit: x");
    EXPECT_EQ(bad.value_or(-1), -1);
}

TEST(Result, WorksWithMoveOnlyValues) {
    Result<std::unique_ptr<int>> r = std::make_unique<int>(5);
    ASSERT_TRUE(r);
    std::unique_ptr<int> taken = std::move(r).value();
    EXPECT_EQ(*taken, 5);

    Result<std::unique_ptr<int>> failed = make_error("none");
    EXPECT_EQ(std::move(failed).error().message, "none");
}

TEST(Result, ConvertsFromCompatibleValues) {
    Result<std::string> r = "text";
    EXPECT_EQ(r.value(), "text");
    r->append("!");
    EXPECT_EQ(*r, "text!");
}

TEST(Result, StatusAndTryPropagateFirstFailure) {
    EXPECT_TRUE(check_all("0123"));
    const Status s = check_all("12a4b");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.message(), "Unable to read digit: a");
}

}  // namespace
}  // namespace brackwen
