/*
 * Exercises a result type that holds either a value or an error, and the status form that carries
 * no value. Two small helpers produce failures and pass them up through the early-return macro, so
 * the tests see the error after it has crossed a function and changed its result type. Values are
 * taken out by copy, by move and through pointer-style access. An error's kind and its typed
 * detail must arrive unchanged along with the message.
 */
#include "base/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace brackwen {
namespace {

// Both returns convert implicitly, one from an error and one from an int. The digits are
// consecutive, so '7' - '0' is 7.
Result<int> parse_digit(char c) {
    if (c < '0' || c > '9') return make_error(std::string("Unable to read digit: ") + c);
    return c - '0';
}

Status check_all(const std::string& text) {
    // The macro returns from check_all at the first failure and drops the digit on success. The
    // error moves from a Result<int> into a Status here.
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
    // A unique_ptr cannot be copied, so the result must be an rvalue for its value to be moved
    // out. Later code must not expect r to hold the pointer still.
    std::unique_ptr<int> taken = std::move(r).value();
    EXPECT_EQ(*taken, 5);

    Result<std::unique_ptr<int>> failed = make_error("none");
    EXPECT_EQ(std::move(failed).error().message, "none");
}

TEST(Result, ConvertsFromCompatibleValues) {
    Result<std::string> r = "text";
    EXPECT_EQ(r.value(), "text");
    // The arrow reaches the held string itself, so the change shows in the next read.
    r->append("!");
    EXPECT_EQ(*r, "text!");
}

TEST(Result, StatusAndTryPropagateFirstFailure) {
    EXPECT_TRUE(check_all("0123"));
    const Status s = check_all("12a4b");
    ASSERT_FALSE(s.ok());
    // The text has two bad characters, a and b. Naming a proves that the loop stopped there.
    EXPECT_EQ(s.message(), "Unable to read digit: a");
}

TEST(Result, ErrorsCarryAKindAndADetailThatSurviveTry) {
    struct Request {
        std::string path;
    };
    Error asked = make_error(ErrorKind::needs_approval, "ask");
    asked.detail = Request{"/o/a"};
    const auto relay = [&]() -> Status {
        // Wrapping the error in a Result<int> makes the macro convert between result types, the
        // step where a kind or detail could get lost.
        BRACKWEN_TRY_STATUS(Result<int>(asked));
        return ok_status();
    };
    const Status relayed = relay();
    ASSERT_FALSE(relayed);
    EXPECT_EQ(relayed.message(), "ask");
    EXPECT_TRUE(relayed.error().is(ErrorKind::needs_approval));
    // Asserted first, because the next check dereferences the pointer.
    ASSERT_NE(relayed.error().detail_as<Request>(), nullptr);
    EXPECT_EQ(relayed.error().detail_as<Request>()->path, "/o/a");
    // A detail of another type, or none, reads back as nothing.
    EXPECT_EQ(relayed.error().detail_as<std::string>(), nullptr);

    // An error made without a kind counts as other. No row sets a detail, so asking for one must
    // give null.
    const struct {
        Error error;
        ErrorKind kind;
    } cases[] = {
        {make_error("plain"), ErrorKind::other},
        {make_error(ErrorKind::cancelled, "AI generation cancelled"), ErrorKind::cancelled},
        {make_error(ErrorKind::not_found, "gone"), ErrorKind::not_found},
        {make_error(ErrorKind::invalid_argument, "bad"), ErrorKind::invalid_argument},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(c.error.is(c.kind)) << c.error.message;
        EXPECT_FALSE(c.error.is(ErrorKind::needs_approval)) << c.error.message;
        EXPECT_EQ(c.error.detail_as<Request>(), nullptr);
    }
}

}  // namespace
}  // namespace brackwen
