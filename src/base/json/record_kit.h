#pragma once

// The record kit: one declarative field table per record, and the readers
// derived from it. A table names the record, lists its fields in declared
// order with their kind (required, optional, defaulted) and value type, and
// every entry point (object form, positional form, any value, lists) is built
// from it, so forms, defaults and expectation texts cannot drift apart.
//
//   template <> struct RecordTraits<Image> {
//       static constexpr std::string_view expecting = "struct Image";
//       static constexpr auto fields = std::make_tuple(
//           required("mimeType", &Image::mime_type), defaulted("tags", &Image::tags));
//   };
//
// Object form: members are visited in the DOM's byte order of keys; undeclared
// keys are skipped unread; the first bad value fails; only then is the first
// missing required key reported, in declared order. Optional: absent or null
// is "not set". Defaulted: absent takes the empty value, null goes to the value
// type (and fails unless it accepts null).
//
// Positional form: elements in declared order; where the array ends, defaulted
// fields take their default and the first other field fails with
// "invalid length <position>, expected struct X with N elements"; surplus
// elements fail with "invalid length <len>, expected fewer elements in array"
// once every field has read well.
//
// Include this header only from the few translation units that hold tables:
// it is template-heavy.

#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/boxed.h"
#include "base/json/json_messages.h"
#include "base/json/value_box.h"
#include "base/result.h"

namespace brackwen::json {

using Json = nlohmann::json;

inline Status fail(std::string message) {
    return Error{std::move(message)};
}

// Nesting deeper than this fails instead of exhausting the stack, also for
// values that were not built by the depth-capped parser.
inline constexpr std::size_t kMaxRecordDepth = 512;
inline constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

class DepthGuard {
  public:
    DepthGuard() { ++depth(); }
    ~DepthGuard() { --depth(); }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    bool exceeded() const { return depth() > kMaxRecordDepth; }

  private:
    static std::size_t& depth() {
        thread_local std::size_t value = 0;
        return value;
    }
};

enum class FieldKind { required, optional, defaulted };

template <class R>
struct RecordTraits;  // specialised per record: `expecting` and `fields`

template <class E>
struct EnumTraits;  // specialised per enumeration: `names`, values in order

// ---- value types -----------------------------------------------------------

struct StringCodec {
    using value_type = std::string;
    static constexpr std::string_view expecting = "a string";
    static constexpr bool accepts_null = false;
    static Status read(const Json& v, std::string& out) {
        if (!v.is_string()) return fail(invalid_type(v, expecting));
        out = v.get_ref<const std::string&>();
        return {};
    }
    static Json to_json(const std::string& v) { return v; }
};

struct BoolCodec {
    using value_type = bool;
    static constexpr std::string_view expecting = "a boolean";
    static constexpr bool accepts_null = false;
    static Status read(const Json& v, bool& out) {
        if (!v.is_boolean()) return fail(invalid_type(v, expecting));
        out = v.get<bool>();
        return {};
    }
    static Json to_json(bool v) { return v; }
};

struct Usize {
    using type = std::uint64_t;
    static constexpr std::string_view name = "usize";
};
struct U64 {
    using type = std::uint64_t;
    static constexpr std::string_view name = "u64";
};
struct U32 {
    using type = std::uint32_t;
    static constexpr std::string_view name = "u32";
};

// A whole number in the range of the type; negative or too large is an
// invalid value, a float (also 3.0, and integers beyond u64) an invalid type.
template <class Width>
struct UnsignedCodec {
    using value_type = typename Width::type;
    static constexpr std::string_view expecting = Width::name;
    static constexpr bool accepts_null = false;
    static Status read(const Json& v, value_type& out) {
        constexpr auto max = std::numeric_limits<value_type>::max();
        if (v.is_number_unsigned()) {
            const auto n = v.get<std::uint64_t>();
            if (n > max) return fail(invalid_value(v, expecting));
            out = static_cast<value_type>(n);
            return {};
        }
        if (v.is_number_integer()) {
            const auto n = v.get<std::int64_t>();
            if (n < 0 || static_cast<std::uint64_t>(n) > max) return fail(invalid_value(v, expecting));
            out = static_cast<value_type>(n);
            return {};
        }
        return fail(invalid_type(v, expecting));
    }
    static Json to_json(value_type v) { return v; }
};

struct I32 {
    using type = std::int32_t;
    static constexpr std::string_view name = "i32";
};

// A signed whole number in the range of the type; out of range is an invalid
// value, a float an invalid type.
template <class Width>
struct SignedCodec {
    using value_type = typename Width::type;
    static constexpr std::string_view expecting = Width::name;
    static constexpr bool accepts_null = false;
    static Status read(const Json& v, value_type& out) {
        constexpr auto min = std::numeric_limits<value_type>::min();
        constexpr auto max = std::numeric_limits<value_type>::max();
        if (v.is_number_unsigned()) {
            const auto n = v.get<std::uint64_t>();
            if (n > static_cast<std::uint64_t>(max)) return fail(invalid_value(v, expecting));
            out = static_cast<value_type>(n);
            return {};
        }
        if (v.is_number_integer()) {
            const auto n = v.get<std::int64_t>();
            if (n < min || n > max) return fail(invalid_value(v, expecting));
            out = static_cast<value_type>(n);
            return {};
        }
        return fail(invalid_type(v, expecting));
    }
    static Json to_json(value_type v) { return v; }
};

// Any JSON value, null included, kept unchanged.
struct AnyCodec {
    using value_type = Json;
    static constexpr std::string_view expecting = "any value";
    static constexpr bool accepts_null = true;
    static Status read(const Json& v, Json& out) {
        out = v;
        return {};
    }
    static Json to_json(const Json& v) { return v; }
};

// A map of strings, held ordered by key.
struct StringMapCodec {
    using value_type = std::map<std::string, std::string>;
    static constexpr std::string_view expecting = "a map";
    static constexpr bool accepts_null = false;
    static Status read(const Json& v, value_type& out) {
        if (!v.is_object()) return fail(invalid_type(v, expecting));
        for (const auto& [key, value] : v.get_ref<const Json::object_t&>()) {
            if (!value.is_string()) return fail(invalid_type(value, StringCodec::expecting));
            out.emplace(key, value.get_ref<const std::string&>());
        }
        return {};
    }
    static Json to_json(const value_type& v) { return Json(v); }
};

// A string enumeration: exact spellings from EnumTraits<E>::names.
template <class E>
struct EnumCodec {
    using value_type = E;
    static constexpr std::string_view expecting = "variant identifier";
    static constexpr bool accepts_null = false;
    static Status read_name(std::string_view name, E& out) {
        const auto& names = EnumTraits<E>::names;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) {
                out = static_cast<E>(i);
                return {};
            }
        }
        return fail(unknown_variant(name, std::span<const std::string_view>(names)));
    }
    static Status read(const Json& v, E& out) {
        if (!v.is_string()) return fail(invalid_type(v, expecting));
        return read_name(v.get_ref<const std::string&>(), out);
    }
    static std::string_view name(E v) { return EnumTraits<E>::names[static_cast<std::size_t>(v)]; }
    static Json to_json(E v) { return std::string(name(v)); }
};

// The domain form of an enumeration: a string, or a map with one key naming
// the variant and a null value.
template <class E>
struct DomainCodec {
    using value_type = E;
    static constexpr std::string_view expecting = "string or map";
    static constexpr bool accepts_null = false;
    static Status read(const Json& v, E& out) {
        if (v.is_string()) return EnumCodec<E>::read_name(v.get_ref<const std::string&>(), out);
        if (!v.is_object()) return fail(invalid_type(v, expecting));
        const auto& members = v.get_ref<const Json::object_t&>();
        if (members.size() != 1) return fail(invalid_value_text("map", "map with a single key"));
        const auto& [name, value] = *members.begin();
        BRACKWEN_TRY_STATUS(EnumCodec<E>::read_name(name, out));
        if (!value.is_null()) return fail(invalid_type(value, "unit"));
        return {};
    }
    static Json to_json(E v) { return EnumCodec<E>::to_json(v); }
};

// An enumeration of the strictly read file formats: a name, or a map with
// one key naming the variant and a null value. From text the strict reader
// words its failures itself; from a parsed value this reads like DomainCodec.
template <class E>
struct VariantCodec {
    using value_type = E;
    static constexpr std::string_view expecting = "variant identifier";
    static constexpr bool accepts_null = false;
    static Status read(const Json& v, E& out) { return DomainCodec<E>::read(v, out); }
    static Json to_json(E v) { return EnumCodec<E>::to_json(v); }
};

// A map from name to any JSON value, held ordered by name.
struct FreeMapCodec {
    using value_type = std::map<std::string, Json>;
    static constexpr std::string_view expecting = "a map";
    static constexpr bool accepts_null = false;
    static Status read(const Json& v, value_type& out) {
        if (!v.is_object()) return fail(invalid_type(v, expecting));
        for (const auto& [key, value] : v.get_ref<const Json::object_t&>())
            out.insert_or_assign(key, value);
        return {};
    }
    static Json to_json(const value_type& v) { return Json(v); }
};

// A list of strings held as an ordered set: duplicates collapse.
struct StringSetCodec {
    using value_type = std::set<std::string>;
    static constexpr std::string_view expecting = "a sequence";
    static constexpr bool accepts_null = false;
    static Status read(const Json& v, value_type& out) {
        if (!v.is_array()) return fail(invalid_type(v, expecting));
        for (const auto& item : v.get_ref<const Json::array_t&>()) {
            if (!item.is_string()) return fail(invalid_type(item, StringCodec::expecting));
            out.insert(item.get_ref<const std::string&>());
        }
        return {};
    }
    static Json to_json(const value_type& v) { return Json(v); }
};

template <class R>
struct RecordCodec;

// A list: a JSON array only; the first failing element fails the list.
template <class Elem>
struct ListCodec {
    using value_type = std::vector<typename Elem::value_type>;
    static constexpr std::string_view expecting = "a sequence";
    static constexpr bool accepts_null = false;
    static Status read(const Json& v, value_type& out) {
        if (!v.is_array()) return fail(invalid_type(v, expecting));
        const auto& items = v.get_ref<const Json::array_t&>();
        out.clear();
        out.reserve(items.size());
        for (const auto& item : items) {
            BRACKWEN_TRY_STATUS(Elem::read(item, out.emplace_back()));
        }
        return {};
    }
    static Json to_json(const value_type& v) {
        Json out = Json::array();
        for (const auto& item : v)
            out.push_back(Elem::to_json(item));
        return out;
    }
};

// An optional value inside a defaulted field: null and absent both mean none.
template <class Inner>
struct NullableCodec {
    using value_type = std::optional<typename Inner::value_type>;
    static constexpr std::string_view expecting = Inner::expecting;
    static constexpr bool accepts_null = true;
    static Status read(const Json& v, value_type& out) {
        if (v.is_null()) {
            out.reset();
            return {};
        }
        return Inner::read(v, out.emplace());
    }
    static Json to_json(const value_type& v) { return v ? Inner::to_json(*v) : Json(); }
};

// ---- fields ----------------------------------------------------------------

template <class T>
struct DefaultCodec {
    using type = RecordCodec<T>;
};
template <>
struct DefaultCodec<std::string> {
    using type = StringCodec;
};
template <>
struct DefaultCodec<bool> {
    using type = BoolCodec;
};
template <>
struct DefaultCodec<std::uint64_t> {
    using type = UnsignedCodec<Usize>;
};
template <>
struct DefaultCodec<std::uint32_t> {
    using type = UnsignedCodec<U32>;
};
template <>
struct DefaultCodec<std::int32_t> {
    using type = SignedCodec<I32>;
};
template <>
struct DefaultCodec<std::map<std::string, Json>> {
    using type = FreeMapCodec;
};
template <>
struct DefaultCodec<std::set<std::string>> {
    using type = StringSetCodec;
};
template <>
struct DefaultCodec<Json> {
    using type = AnyCodec;
};
template <>
struct DefaultCodec<std::map<std::string, std::string>> {
    using type = StringMapCodec;
};
template <class T>
struct DefaultCodec<std::vector<T>> {
    using type = ListCodec<typename DefaultCodec<T>::type>;
};

template <class M>
struct OptionalInner {
    using type = M;
};
template <class T>
struct OptionalInner<std::optional<T>> {
    using type = T;
};
template <class T>
struct OptionalInner<Box<T>> {
    using type = T;
};
template <class T>
struct OptionalInner<Boxed<T>> {
    using type = T;
};

template <class M>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class R, class Codec, class Member>
struct Field {
    using record_type = R;
    using codec = Codec;
    std::string_view key;
    FieldKind kind;
    Member R::*member;
    // Written as null when absent instead of being left out (read as optional).
    bool write_null = false;
};

template <class Codec, class M>
using ResolvedCodec = std::conditional_t<std::is_void_v<Codec>,
                                         typename DefaultCodec<typename OptionalInner<M>::type>::type, Codec>;

template <class Codec = void, class R, class M>
constexpr auto required(std::string_view key, M R::*member) {
    return Field<R, ResolvedCodec<Codec, M>, M>{key, FieldKind::required, member};
}
template <class Codec = void, class R, class M>
constexpr auto optional(std::string_view key, M R::*member) {
    return Field<R, ResolvedCodec<Codec, M>, M>{key, FieldKind::optional, member};
}
// An optional field that the writer writes as null when it is absent.
template <class Codec = void, class R, class M>
constexpr auto nullable(std::string_view key, M R::*member) {
    return Field<R, ResolvedCodec<Codec, M>, M>{key, FieldKind::optional, member, true};
}
template <class Codec = void, class R, class M>
constexpr auto defaulted(std::string_view key, M R::*member) {
    return Field<R, ResolvedCodec<Codec, M>, M>{key, FieldKind::defaulted, member};
}

namespace detail {

template <class Tuple, class F, std::size_t... I>
constexpr void for_each_field(const Tuple& fields, F&& f, std::index_sequence<I...>) {
    (f(std::integral_constant<std::size_t, I>{}, std::get<I>(fields)), ...);
}

template <class R, class F>
constexpr void for_each_field(F&& f) {
    constexpr auto& fields = RecordTraits<R>::fields;
    for_each_field(fields, std::forward<F>(f),
                   std::make_index_sequence<std::tuple_size_v<std::decay_t<decltype(fields)>>>{});
}

// Reads a value that is present (null included) into its field. An optional
// field's null means "not set"; every other value goes to the value type.
template <class FieldT, class R>
Status read_present(const FieldT& field, const Json& v, R& out) {
    using Codec = typename FieldT::codec;
    auto& slot = out.*(field.member);
    using M = std::remove_reference_t<decltype(slot)>;
    if constexpr (std::is_same_v<typename Codec::value_type, M>) {
        if (field.kind == FieldKind::optional && v.is_null()) return {};
        return Codec::read(v, slot);
    } else {
        if (field.kind == FieldKind::optional && v.is_null()) {
            slot.reset();
            return {};
        }
        return Codec::read(v, slot.emplace());
    }
}

// The field declared under `key`: calls f(index, field) and returns true, or
// returns false when the table has no such key. Every reader of the object
// form (from a parsed value, from text, strict) finds its fields here.
template <class R, class F>
bool visit_key(std::string_view key, F&& f) {
    bool matched = false;
    for_each_field<R>([&](auto index, const auto& field) {
        if (matched || field.key != key) return;
        matched = true;
        f(index, field);
    });
    return matched;
}

// The first required key in declared order whose bit is not in `seen`.
template <class R>
std::optional<std::string_view> first_missing(std::uint64_t seen) {
    std::optional<std::string_view> missing;
    for_each_field<R>([&](auto index, const auto& field) {
        if (missing || field.kind != FieldKind::required) return;
        if (!(seen & (std::uint64_t{1} << index()))) missing = field.key;
    });
    return missing;
}

}  // namespace detail

template <class R>
constexpr std::size_t field_count() {
    return std::tuple_size_v<std::decay_t<decltype(RecordTraits<R>::fields)>>;
}

// "struct X with N elements".
template <class R>
std::string length_expectation() {
    return struct_with_elements(RecordTraits<R>::expecting, field_count<R>());
}

// ---- readers ---------------------------------------------------------------

// Object form from the members of an object (byte order of keys).
template <class R>
Status read_record_object(const Json::object_t& members, R& out) {
    static_assert(field_count<R>() <= 64);
    std::uint64_t seen = 0;
    for (const auto& member : members) {
        const Json& value = member.second;
        Status status;
        detail::visit_key<R>(member.first, [&](auto index, const auto& field) {
            seen |= std::uint64_t{1} << index();
            status = detail::read_present(field, value, out);
        });
        if (!status) return status;
    }
    if (const auto missing = detail::first_missing<R>(seen)) return fail(missing_field(*missing));
    return {};
}

// Positional form from the elements of an array. `full_length` is the length
// a surplus is reported with (the whole array's, when the elements are the
// rest of an array after a tag).
template <class R>
Status read_record_elements(std::span<const Json> items, R& out, std::size_t full_length) {
    constexpr std::size_t count = field_count<R>();
    Status status;
    detail::for_each_field<R>([&](auto index, const auto& field) {
        if (!status) return;
        if (index() < items.size()) {
            status = detail::read_present(field, items[index()], out);
        } else if (field.kind != FieldKind::defaulted) {
            status = fail(invalid_length(index(), length_expectation<R>()));
        }
    });
    if (!status) return status;
    if (items.size() > count) return fail(invalid_length(full_length, kFewerElements));
    return {};
}

template <class R>
Status read_record_array(const Json::array_t& items, R& out) {
    return read_record_elements(std::span<const Json>(items), out, items.size());
}

// Any value: an object or an array to the matching form, else "struct X".
template <class R>
Status read_record_value(const Json& v, R& out) {
    DepthGuard guard;
    if (guard.exceeded()) return fail(std::string(kRecursionLimit));
    if (v.is_object()) return read_record_object(v.get_ref<const Json::object_t&>(), out);
    if (v.is_array()) return read_record_array(v.get_ref<const Json::array_t&>(), out);
    return fail(invalid_type(v, RecordTraits<R>::expecting));
}

template <class R>
Result<R> read_record(const Json& v) {
    R out{};
    auto status = read_record_value(v, out);
    if (!status) return std::move(status).error();
    return out;
}

template <class R>
Result<R> read_record_from_object(const Json& v) {
    R out{};
    auto status = v.is_object() ? read_record_object(v.get_ref<const Json::object_t&>(), out)
                                : fail(invalid_type(v, "a map"));
    if (!status) return std::move(status).error();
    return out;
}

template <class R>
Result<R> read_record_from_array(const Json& v) {
    R out{};
    auto status = v.is_array() ? read_record_array(v.get_ref<const Json::array_t&>(), out)
                               : fail(invalid_type(v, "a sequence"));
    if (!status) return std::move(status).error();
    return out;
}

template <class R>
Result<std::vector<R>> read_record_list(const Json& v) {
    std::vector<R> out;
    auto status = ListCodec<RecordCodec<R>>::read(v, out);
    if (!status) return std::move(status).error();
    return out;
}

// A dynamic value of the record's fields (keys in byte order); optional
// fields that are not set are left out. For dumps and tests; the text form in
// declared order is write_record (record_write.h), which holds the same
// members and values but for the absent ones it writes as null and the empty
// defaults it leaves out.
template <class R>
Json record_to_json(const R& record) {
    Json out = Json::object();
    detail::for_each_field<R>([&](auto, const auto& field) {
        using Codec = typename std::decay_t<decltype(field)>::codec;
        const auto& slot = record.*(field.member);
        using M = std::decay_t<decltype(slot)>;
        if constexpr (std::is_same_v<typename Codec::value_type, M>) {
            if constexpr (IsOptional<M>::value) {
                if (!slot) return;
            }
            out[std::string(field.key)] = Codec::to_json(slot);
        } else {
            if (slot) out[std::string(field.key)] = Codec::to_json(*slot);
        }
    });
    return out;
}

template <class R>
struct RecordCodec {
    using value_type = R;
    static constexpr std::string_view expecting = RecordTraits<R>::expecting;
    static constexpr bool accepts_null = false;
    static Status read(const Json& v, R& out) { return read_record_value(v, out); }
    static Json to_json(const R& v) { return record_to_json(v); }
};

// The shape of a record as its table declares it (for generic tests).
struct FieldShape {
    std::string_view key;
    FieldKind kind;
    std::string_view expecting;  // the value type's expectation text
    bool accepts_null;
};

template <class R>
std::vector<FieldShape> record_shape() {
    std::vector<FieldShape> out;
    detail::for_each_field<R>([&](auto, const auto& field) {
        using Codec = typename std::decay_t<decltype(field)>::codec;
        out.push_back({field.key, field.kind, Codec::expecting, Codec::accepts_null});
    });
    return out;
}

}  // namespace brackwen::json
