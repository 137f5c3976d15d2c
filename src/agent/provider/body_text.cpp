/*
 * Writes a JSON value as compact text, first walking the whole value to choose between the shared
 * writer and the DOM's own dump.
 */
#include "agent/provider/body_text.h"

#include "base/encoding/utf8.h"
#include "base/json/json_writer.h"

namespace brackwen::provider {

using Json = protocol::Json;

bool json_strings_are_utf8(const Json& value) {
    switch (value.type()) {
        case Json::value_t::string:
            return utf8::is_valid(value.get_ref<const std::string&>());
        case Json::value_t::array:
            for (const Json& element : value) {
                if (!json_strings_are_utf8(element)) return false;
            }
            return true;
        case Json::value_t::object:
            for (auto it = value.begin(); it != value.end(); ++it) {
                // Keys need a check of their own, since the recursion sees only values.
                if (!utf8::is_valid(it.key()) || !json_strings_are_utf8(it.value())) return false;
            }
            return true;
        // Numbers, booleans and null carry no text that could be invalid.
        default:
            return true;
    }
}

std::string write_body_text(const protocol::Json& value) {
    // An invalid string fails in the DOM's dump exactly as it always did.
    if (!json_strings_are_utf8(value)) return value.dump();
    return json::dump_compact(value);
}

}  // namespace brackwen::provider
