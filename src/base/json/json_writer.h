#pragma once

// JsonWriter streams JSON text with the keys in the order it is given them,
// which is how records with their own writer keep their declared key order.
// Dynamic values (nlohmann::json) are dumped with keys in byte order; both
// escape strings byte for byte alike.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brackwen::json {

using Json = nlohmann::json;

// Appends `text` as a JSON string (with quotes) exactly as the DOM dump writes
// it: short escapes, other control characters as lower-case "\u001f",
// non-ASCII kept as UTF-8, each invalid UTF-8 sequence replaced by U+FFFD.
void append_escaped_string(std::string& out, std::string_view text);

// A dynamic value as the DOM's dump(indent, ' ', false, replace) writes it,
// byte for byte (keys in byte order, invalid UTF-8 replaced), but with
// plain runs of strings copied whole: `indent` < 0 is compact, otherwise
// each member and element on its own line, indented by `indent` spaces per
// level below `level`.
//
// `FloatForm::fixed` writes floating point numbers in the one form the
// manifest family uses instead: the shortest round-trip digits, as a plain
// decimal with at least one fractional digit when the value is
// 0.d1d2... x 10^k with k from -4 to 16 ("100.0", "0.00001", "-0.0"),
// otherwise in scientific notation without "+" ("1e16", "1.5e-7").
enum class FloatForm { dom, fixed };
void append_json_value(std::string& out, const Json& value, int indent = -1, int level = 0,
                       FloatForm floats = FloatForm::dom);
void append_fixed_float(std::string& out, double value);
std::string dump_json(const Json& value, int indent = -1);

// Compact text of a dynamic value (keys in byte order, invalid UTF-8 replaced).
std::string dump_compact(const Json& value);

class JsonWriter {
  public:
    // Compact writer.
    JsonWriter() = default;
    // Pretty writer: every member and element on its own line, indented by
    // `indent` per level, ": " between key and value. `base_level` is the
    // nesting level the first value is written at.
    static JsonWriter pretty(std::string indent, std::size_t base_level = 0);

    JsonWriter& begin_object();
    JsonWriter& end_object();
    JsonWriter& begin_array();
    JsonWriter& end_array();
    // A member key inside an object; the next value call writes its value.
    JsonWriter& key(std::string_view name);

    JsonWriter& null();
    JsonWriter& boolean(bool value);
    JsonWriter& unsigned_integer(std::uint64_t value);
    JsonWriter& integer(std::int64_t value);
    JsonWriter& string(std::string_view value);
    // A dynamic value, dumped compactly with its keys in byte order.
    JsonWriter& value(const Json& value);
    // A free JSON value, compact, with floating point numbers in the fixed form.
    JsonWriter& free_value(const Json& value);
    // Already written JSON text, inserted as one value unchanged.
    JsonWriter& raw(std::string_view json_text);

    // Convenience: key followed by a value.
    JsonWriter& field(std::string_view name, std::string_view value) { return key(name).string(value); }
    JsonWriter& field(std::string_view name, const char* value) { return key(name).string(value); }
    JsonWriter& field(std::string_view name, bool value) { return key(name).boolean(value); }
    JsonWriter& field(std::string_view name, std::uint64_t value) {
        return key(name).unsigned_integer(value);
    }
    // Key followed by the text, or by null when there is none.
    JsonWriter& text_or_null(std::string_view name, const std::optional<std::string>& value) {
        key(name);
        return value ? string(*value) : null();
    }

    const std::string& text() const& { return out_; }
    std::string text() && { return std::move(out_); }

  private:
    void before_value();
    void newline_indent(std::size_t level);
    void close(char bracket);

    std::string out_;
    bool pretty_ = false;
    std::string indent_;
    std::size_t base_level_ = 0;
    // One entry per open container: whether it already holds a member.
    std::vector<bool> has_member_;
    bool after_key_ = false;
};

}  // namespace brackwen::json
