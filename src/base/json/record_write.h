#pragma once

// The streaming writer of the record kit: a record's table written as JSON
// text with the keys in the table's declared order, through the writer the
// caller holds (compact or pretty).
//
// What a field writes:
//   - a value that is set: its key and the value, through the same value
//     types as the readers (enumerations by name, nested records and lists
//     through their own tables);
//   - an absent optional: nothing, or `null` when the table declares the field
//     with `nullable(...)`;
//   - a defaulted list, map or record that would write nothing, or a defaulted
//     free value that is null: nothing (it reads back as the same default),
//     unless (for lists and maps) the table sets
//     `static constexpr bool write_empty_lists = true`. Required values and
//     defaulted flags are always written.
// Free JSON values are written compactly with their keys in byte order, and
// floating point numbers as the DOM writes them; a table may set
// `static constexpr FloatForm free_floats = FloatForm::fixed` for the one
// fixed form of the manifest family.
//
// A value type the writer has no entry for is written from its `to_json`.

#include <map>
#include <set>
#include <string>
#include <type_traits>

#include "base/json/json_writer.h"
#include "base/json/record_kit.h"

namespace brackwen::json {

template <class R>
void write_record(JsonWriter& w, const R& record);

template <class R>
std::string record_text(const R& record) {
    JsonWriter w;
    write_record(w, record);
    return std::move(w).text();
}

namespace write_detail {

template <class R>
constexpr bool writes_empty_lists() {
    if constexpr (requires { RecordTraits<R>::write_empty_lists; }) {
        return RecordTraits<R>::write_empty_lists;
    } else {
        return false;
    }
}

template <class R>
constexpr FloatForm free_floats() {
    if constexpr (requires { RecordTraits<R>::free_floats; }) {
        return RecordTraits<R>::free_floats;
    } else {
        return FloatForm::dom;
    }
}

inline void write_free(JsonWriter& w, const Json& v, FloatForm floats) {
    if (floats == FloatForm::fixed) {
        w.free_value(v);
    } else {
        w.value(v);
    }
}

template <class Codec>
struct WriteValue {
    static void write(JsonWriter& w, const typename Codec::value_type& v, FloatForm) {
        w.value(Codec::to_json(v));
    }
};
template <>
struct WriteValue<StringCodec> {
    static void write(JsonWriter& w, const std::string& v, FloatForm) { w.string(v); }
};
template <>
struct WriteValue<BoolCodec> {
    static void write(JsonWriter& w, bool v, FloatForm) { w.boolean(v); }
};
template <class Width>
struct WriteValue<UnsignedCodec<Width>> {
    static void write(JsonWriter& w, std::uint64_t v, FloatForm) { w.unsigned_integer(v); }
};
template <class Width>
struct WriteValue<SignedCodec<Width>> {
    static void write(JsonWriter& w, std::int64_t v, FloatForm) { w.integer(v); }
};
template <>
struct WriteValue<AnyCodec> {
    static void write(JsonWriter& w, const Json& v, FloatForm floats) { write_free(w, v, floats); }
};
template <class E>
struct WriteValue<EnumCodec<E>> {
    static void write(JsonWriter& w, E v, FloatForm) { w.string(EnumCodec<E>::name(v)); }
};
template <class E>
struct WriteValue<DomainCodec<E>> : WriteValue<EnumCodec<E>> {};
template <class E>
struct WriteValue<VariantCodec<E>> : WriteValue<EnumCodec<E>> {};
template <class R>
struct WriteValue<RecordCodec<R>> {
    static void write(JsonWriter& w, const R& v, FloatForm) { write_record(w, v); }
};
template <class Elem>
struct WriteValue<ListCodec<Elem>> {
    static void write(JsonWriter& w, const typename ListCodec<Elem>::value_type& v, FloatForm floats) {
        w.begin_array();
        for (const auto& item : v)
            WriteValue<Elem>::write(w, item, floats);
        w.end_array();
    }
};
template <>
struct WriteValue<StringSetCodec> {
    static void write(JsonWriter& w, const std::set<std::string>& v, FloatForm) {
        w.begin_array();
        for (const auto& item : v)
            w.string(item);
        w.end_array();
    }
};
template <>
struct WriteValue<StringMapCodec> {
    static void write(JsonWriter& w, const std::map<std::string, std::string>& v, FloatForm) {
        w.begin_object();
        for (const auto& [key, value] : v)
            w.key(key).string(value);
        w.end_object();
    }
};
template <>
struct WriteValue<FreeMapCodec> {
    static void write(JsonWriter& w, const std::map<std::string, Json>& v, FloatForm floats) {
        w.begin_object();
        for (const auto& [key, value] : v) {
            w.key(key);
            write_free(w, value, floats);
        }
        w.end_object();
    }
};
template <class Inner>
struct WriteValue<NullableCodec<Inner>> {
    static void write(JsonWriter& w, const typename NullableCodec<Inner>::value_type& v, FloatForm floats) {
        if (v) {
            WriteValue<Inner>::write(w, *v, floats);
        } else {
            w.null();
        }
    }
};

template <class R>
bool writes_nothing(const R& record);

// Whether a set value of a defaulted field is left out: an empty list or map,
// a free value that is null, or a record that would write nothing.
template <class FieldT, class Slot>
bool empty_default(const FieldT& field, const Slot& slot) {
    if (field.kind != FieldKind::defaulted) return false;
    if constexpr (std::is_same_v<Slot, Json>) {
        return slot.is_null();  // an empty object or array is a value of its own
    } else if constexpr (requires { slot.empty(); }) {
        return !writes_empty_lists<typename FieldT::record_type>() && slot.empty();
    } else if constexpr (requires { RecordTraits<Slot>::fields; }) {
        return writes_nothing(slot);
    } else {
        return false;
    }
}

// Whether a field writes no member at all.
template <class FieldT, class Slot>
bool left_out(const FieldT& field, const Slot& slot) {
    if constexpr (!std::is_same_v<typename FieldT::codec::value_type, Slot>) {
        return !slot && !field.write_null;
    } else {
        return empty_default(field, slot);
    }
}

template <class R>
bool writes_nothing(const R& record) {
    bool nothing = true;
    detail::for_each_field<R>([&](auto, const auto& field) {
        if (nothing && !left_out(field, record.*(field.member))) nothing = false;
    });
    return nothing;
}

}  // namespace write_detail

template <class R>
void write_record(JsonWriter& w, const R& record) {
    constexpr FloatForm floats = write_detail::free_floats<R>();
    w.begin_object();
    detail::for_each_field<R>([&](auto, const auto& field) {
        using Codec = typename std::decay_t<decltype(field)>::codec;
        const auto& slot = record.*(field.member);
        if (write_detail::left_out(field, slot)) return;
        w.key(field.key);
        if constexpr (std::is_same_v<typename Codec::value_type, std::decay_t<decltype(slot)>>) {
            write_detail::WriteValue<Codec>::write(w, slot, floats);
        } else if (slot) {
            write_detail::WriteValue<Codec>::write(w, *slot, floats);
        } else {
            w.null();
        }
    });
    w.end_object();
}

}  // namespace brackwen::json
