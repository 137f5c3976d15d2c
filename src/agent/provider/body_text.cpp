#include "agent/provider/body_text.h"

#include "base/encoding/utf8.h"
#include "base/json/json_writer.h"

namespace brackwen::provider {

namespace {

using Json = protocol::Json;

// Whether every key and string of the value is valid UTF-8: the one case in
// which the shared writer (which replaces invalid bytes) and the DOM's dump
// (which throws) part ways.
bool strings_are_utf8(const Json& value) {
    switch (value.type()) {
        case Json::value_t::string:
            return utf8::is_valid(value.get_ref<const std::string&>());
        case Json::value_t::array:
            for (const Json& element : value) {
                if (!strings_are_utf8(element)) return false;
            }
            return true;
        case Json::value_t::object:
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!utf8::is_valid(it.key()) || !strings_are_utf8(it.value())) return false;
            }
            return true;
        default:
            return true;
    }
}

}  // namespace

std::string write_body_text(const protocol::Json& value) {
    // An invalid string fails in the DOM's dump exactly as it always did.
    if (!strings_are_utf8(value)) return value.dump();
    return json::dump_compact(value);
}

}  // namespace brackwen::provider
