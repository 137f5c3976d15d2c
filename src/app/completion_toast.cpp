/*
 * Turns a notification's four texts into a page address or a JSON object, and works out the
 * window's place from monitor rectangles. Both forms carry the same payload, percent-encoded in
 * the address and escaped by the JSON library in the object. These are pure functions with no
 * shared state.
 */
#include "app/completion_toast.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace brackwen::app {

std::string encode_toast_query_value(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        // Where char is signed, a byte above 0x7F would be negative, and the shift below would
        // index in front of the table.
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                                byte == '~';
        if (unreserved) {
            out.push_back(c);
        } else {
            out.push_back('%');
            // High half first: a space (0x20) becomes "%20", and the two bytes of "é" become
            // "%C3%A9".
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0F]);
        }
    }
    return out;
}

std::string build_completion_toast_url(const CompletionToastPayload& payload) {
    return "brackwen://app/index.html?brackwenWindow=completion-toast&title=" +
           encode_toast_query_value(payload.title) + "&status=" + encode_toast_query_value(payload.status) +
           "&body=" + encode_toast_query_value(payload.body) +
           "&sessionId=" + encode_toast_query_value(payload.session_id);
}

std::string serialize_completion_toast_payload(const CompletionToastPayload& payload) {
    // The ordered type keeps the order of insertion; plain nlohmann::json would sort the keys by
    // name.
    nlohmann::ordered_json value;
    value["title"] = payload.title;
    value["status"] = payload.status;
    value["body"] = payload.body;
    value["sessionId"] = payload.session_id;
    return value.dump();
}

ScreenPoint completion_toast_position_in(const ScreenArea& area) {
    // An area at 0,0 of 1920 by 1040 gives 1526,914. One only 300 wide would give x = -94, which
    // the maximum raises to the left edge.
    return {std::max(area.x + area.width - kCompletionToastRightReserve, area.x),
            std::max(area.y + area.height - kCompletionToastBottomReserve, area.y)};
}

std::optional<ScreenPoint> choose_completion_toast_position(const std::optional<ScreenArea>& main_monitor,
                                                            const std::optional<ScreenArea>& primary_monitor) {
    if (main_monitor) return completion_toast_position_in(*main_monitor);
    if (primary_monitor) return completion_toast_position_in(*primary_monitor);
    return std::nullopt;
}

}  // namespace brackwen::app
