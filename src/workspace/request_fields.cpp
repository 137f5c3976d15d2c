/*
 * Checks the outer shape of a JSON request once, in open(), and then serves single fields by key
 * for both the object and the array form. The text readers go through find(), which hides which
 * form was sent, and turn a missing or mistyped value into an error message.
 */
#include "workspace/request_fields.h"

namespace brackwen::workspace {

std::string describe_json_value(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::boolean:
            return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
            return "integer `" + value.dump() + "`";
        case nlohmann::json::value_t::number_float:
            return "floating point `" + value.dump() + "`";
        case nlohmann::json::value_t::string:
            // The replace handler turns invalid UTF-8 into U+FFFD; the default one would throw
            // while an error message is being built.
            return "string " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        case nlohmann::json::value_t::array:
            return "sequence";
        case nlohmann::json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

Result<RequestFields> RequestFields::open(const nlohmann::json& value, std::string_view record,
                                          std::vector<std::string_view> keys, bool array_form) {
    RequestFields fields;
    // Only a pointer is kept, and the keys are views, so the JSON value and the key texts must
    // outlive the returned object.
    fields.value_ = &value;
    fields.keys_ = std::move(keys);
    if (value.is_object()) return fields;
    if (array_form && value.is_array()) {
        // With two keys, an array of three values fails as "invalid length 3, expected ... with 2
        // elements".
        if (value.size() != fields.keys_.size()) {
            return make_error("invalid length " + std::to_string(value.size()) + ", expected " +
                              std::string(record) + " with " + std::to_string(fields.keys_.size()) +
                              " elements");
        }
        return fields;
    }
    return make_error("invalid type: " + describe_json_value(value) + ", expected " + std::string(record));
}

const nlohmann::json* RequestFields::find(std::string_view key) const {
    if (value_->is_array()) {
        // A key's place in `keys_` is its index in the array, so reordering the keys changes which
        // value each one reads.
        for (size_t i = 0; i < keys_.size(); ++i) {
            if (keys_[i] == key) return i < value_->size() ? &(*value_)[i] : nullptr;
        }
        return nullptr;
    }
    const auto it = value_->find(key);
    return it == value_->end() ? nullptr : &*it;
}

Result<std::string> RequestFields::text(std::string_view key) const {
    const auto* v = find(key);
    if (v == nullptr) return make_error("missing field `" + std::string(key) + "`");
    if (!v->is_string()) return make_error("invalid type: " + describe_json_value(*v) + ", expected a string");
    return v->get<std::string>();
}

Result<std::optional<std::string>> RequestFields::optional_text(std::string_view key) const {
    const auto* v = find(key);
    // An explicit null counts as absent here, while text() rejects it as an invalid type.
    if (v == nullptr || v->is_null()) return std::optional<std::string>();
    if (!v->is_string()) return make_error("invalid type: " + describe_json_value(*v) + ", expected a string");
    return std::optional<std::string>(v->get<std::string>());
}

}  // namespace brackwen::workspace
