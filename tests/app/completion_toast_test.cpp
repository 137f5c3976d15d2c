// The completion notification window's address and place, without a display.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/completion_toast.h"

namespace brackwen::app {
namespace {

// Encoding works on bytes, not characters: the two bytes of an accented letter become two escapes
// and the three of a Chinese character become three. Hex digits are upper case, and a space must
// come out as %20, not as a plus sign.
TEST(CompletionToast, QueryValuesAreEncodedBytewise) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"a b&c", "a%20b%26c"},
        {"\xC3\xA9", "%C3%A9"},
        {"AZaz09-._~", "AZaz09-._~"},
        {"/?#=+%", "%2F%3F%23%3D%2B%25"},
        {"\xE5\xAE\x8C", "%E5%AE%8C"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encode_toast_query_value(c.in), c.out) << c.in;
}

TEST(CompletionToast, UrlCarriesTheFourValuesInOrder) {
    EXPECT_EQ(build_completion_toast_url({"Brackwen", "Task completed", "a b&c", " s-1 "}),
              "brackwen://app/index.html?brackwenWindow=completion-toast&title=Brackwen"
              "&status=Task%20completed&body=a%20b%26c&sessionId=%20s-1%20");
    // Empty values keep their keys, so the address has the same four parameters whatever was
    // filled in.
    EXPECT_EQ(build_completion_toast_url({}),
              "brackwen://app/index.html?brackwenWindow=completion-toast&title=&status=&body=&sessionId=");
}

// Compared as text, since comparing parsed JSON would hide a change of key order. The non-ASCII
// bytes have to pass through unescaped.
TEST(CompletionToast, PayloadKeepsItsKeyOrder) {
    EXPECT_EQ(serialize_completion_toast_payload({"t", "s", "b\xC3\xA9", "id"}),
              "{\"title\":\"t\",\"status\":\"s\",\"body\":\"b\xC3\xA9\",\"sessionId\":\"id\"}");
}

TEST(CompletionToast, PositionTable) {
    // The window's corner lies 394 px left of the area's right edge and 126 px above its bottom:
    // 1920 - 394 = 1526 and 1040 - 126 = 914. An area with an origin adds it: 1920 + 2560 - 394 =
    // 4086.
    const ScreenArea full_hd_with_band{0, 0, 1920, 1040};
    const ScreenArea second_monitor{1920, 0, 2560, 1400};
    const ScreenArea run_gui_screen{0, 0, 1600, 960};
    // Here the sums give 10 + 300 - 394 = -84 and 20 + 100 - 126 = -6, so both are raised to the
    // area's own origin.
    const ScreenArea tiny{10, 20, 300, 100};
    const struct {
        const char* name;
        std::optional<ScreenArea> main;
        std::optional<ScreenArea> primary;
        std::optional<ScreenPoint> expected;
    } cases[] = {
        {"1920x1080 with a 40 px bottom band", full_hd_with_band, second_monitor, ScreenPoint{1526, 914}},
        {"the main window on the second monitor", second_monitor, full_hd_with_band, ScreenPoint{4086, 1274}},
        {"the virtual screen of the window tests", run_gui_screen, std::nullopt, ScreenPoint{1206, 834}},
        {"a tiny screen keeps the left and top edges", tiny, std::nullopt, ScreenPoint{10, 20}},
        {"no main window takes the primary monitor", std::nullopt, full_hd_with_band, ScreenPoint{1526, 914}},
        {"no monitor at all gives no position", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(choose_completion_toast_position(c.main, c.primary), c.expected) << c.name;
}

}  // namespace
}  // namespace brackwen::app
