/*
 * Turns the shared UTF-8 decoder's finding into an optional message and cuts text by scalar values
 * instead of bytes.
 */
#include "agent/provider/provider_text.h"

#include "base/encoding/utf8.h"

namespace brackwen::provider::text {

std::optional<std::string> utf8_problem(std::string_view s) {
    if (const auto bad = utf8::find_invalid(s)) return utf8::describe(*bad);
    return std::nullopt;
}

std::string_view first_scalars(std::string_view s, std::size_t limit, bool* cut) {
    std::size_t pos = 0;
    std::size_t count = 0;
    while (pos < s.size() && count < limit) {
        next_scalar(s, pos);
        ++count;
    }
    // Reaching the limit exactly is no cut: "ab" with limit 2 gives false.
    if (cut) *cut = pos < s.size();
    return s.substr(0, pos);
}

}  // namespace brackwen::provider::text
