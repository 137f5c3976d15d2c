/*
 * Lower-cases ASCII text directly and passes other text to an ICU case map, falling back to the
 * unchanged input on failure.
 */
#include <unicode/ucasemap.h>

#include <algorithm>
#include <memory>

#include "base/unicode.h"

namespace brackwen {

std::string full_lower_case(std::string_view text) {
    const bool ascii =
        std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) return ascii_lower(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), &ucasemap_close);
    if (U_FAILURE(status)) return std::string(text);
    // Lower-casing can lengthen text, so the buffer has room to spare. On overflow ICU reports the
    // needed length, which sizes the second and last attempt.
    std::string out(text.size() + text.size() / 2 + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        // ICU calls return at once when given a failed status, so it is cleared for each attempt.
        status = U_ZERO_ERROR;
        const int32_t length = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                                    text.data(), static_cast<int32_t>(text.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<size_t>(length), '\0');
            continue;
        }
        if (U_FAILURE(status)) return std::string(text);
        out.resize(static_cast<size_t>(length));
        return out;
    }
    return std::string(text);
}

}  // namespace brackwen
