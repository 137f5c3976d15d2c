#pragma once

// The completion notification window's address, payload and place, as plain
// values: no windowing calls, so the rules can be checked without a display.
#include <optional>
#include <string>
#include <string_view>

namespace brackwen::app {

inline constexpr const char* kCompletionToastLabel = "completion-toast";
inline constexpr int kCompletionToastWidth = 376;   // physical pixels
inline constexpr int kCompletionToastHeight = 108;  // physical pixels
// The window plus an 18 pixel gap to the work area's right and bottom edges.
inline constexpr int kCompletionToastRightReserve = 394;
inline constexpr int kCompletionToastBottomReserve = 126;

struct CompletionToastPayload {
    std::string title;
    std::string status;
    std::string body;
    std::string session_id;
};

// A monitor's work area in physical pixels.
struct ScreenArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct ScreenPoint {
    int x = 0;
    int y = 0;
    bool operator==(const ScreenPoint&) const = default;
};

// Each byte of the UTF-8 text: ASCII letters, digits and "-._~" as they are,
// every other byte as "%" and two upper-case hexadecimal digits.
std::string encode_toast_query_value(std::string_view value);

// The page of the notification window on the application address.
std::string build_completion_toast_url(const CompletionToastPayload& payload);

// {"title","status","body","sessionId"} in that order.
std::string serialize_completion_toast_payload(const CompletionToastPayload& payload);

// The bottom-right corner of `area` less the reserve, kept inside the area's
// left and top edges.
ScreenPoint completion_toast_position_in(const ScreenArea& area);

// The work area of the main window's monitor wins, then the primary one's;
// with neither there is no position.
std::optional<ScreenPoint> choose_completion_toast_position(const std::optional<ScreenArea>& main_monitor,
                                                            const std::optional<ScreenArea>& primary_monitor);

}  // namespace brackwen::app
