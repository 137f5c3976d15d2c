#pragma once

// The strict reader of the system's own file formats: one pass from JSON text
// into records through the record kit's tables, no document built except for
// free JSON values. Keys are judged in text order before their value is read
// (an unknown or repeated key fails at once), required keys are checked at
// the closing brace in declared order, the positional form reports the first
// missing required key by its position, and every failure carries the byte
// it was found at, so the entry points can add " at line L column C".
//
// Where a failure is placed: a scalar is consumed whole before its type is
// judged (the offset of its last byte); a container where a scalar belongs
// at its bracket; a key fault at the key's closing quote; a missing field at
// the closing brace; an array form that ends early at its "]"; syntax faults
// at the byte that reveals them; the end of the text where it ends.
//
// Records may declare `static constexpr bool skip_unknown = true` in their
// table: undeclared keys are then read (syntax and depth checked) and
// dropped, while a repeated declared key still fails. With
// `static constexpr bool positional_needs_optionals = true` the positional
// form may leave out only defaulted fields.

#include <array>
#include <set>

#include "base/json/json_text.h"
#include "base/json/pull_reader.h"
#include "base/json/record_kit.h"

namespace brackwen::json {

// Nesting limit of the manifest family: the root counts as the first level.
inline constexpr std::size_t kManifestMaxDepth = 127;

template <class Codec>
struct StrictPull;

namespace strict_detail {

inline Status fail_at(JsonPullReader& reader, std::string message, std::size_t at) {
    return reader.error(std::move(message), at);
}

// The found value of a scalar token, as the messages describe it.
inline Json token_value(Token& token) {
    switch (token.kind) {
        case TokenKind::String:
            return std::move(token.text);
        case TokenKind::Unsigned:
            return token.unsigned_value;
        case TokenKind::Integer:
            return token.integer_value;
        case TokenKind::Float:
            return token.float_value;
        case TokenKind::True:
            return true;
        case TokenKind::False:
            return false;
        default:
            return nullptr;
    }
}

// Reads the next token as a scalar. A bracket is left unread and reported
// as `container` ('[' or '{'); the end of the text fails.
inline Status next_scalar(JsonPullReader& reader, Token& token, char& container) {
    container = reader.peek();
    if (container == '[' || container == '{') {
        token.offset = reader.offset();
        return {};
    }
    container = 0;
    BRACKWEN_TRY_STATUS(reader.next(token));
    switch (token.kind) {
        case TokenKind::End:
            return fail_at(reader, "EOF while parsing a value", reader.offset());
        case TokenKind::EndObject:
        case TokenKind::EndArray:
        case TokenKind::Colon:
        case TokenKind::Comma:
            return fail_at(reader, "expected value", token.offset);
        default:
            return {};
    }
}

// "invalid type: <found>, expected <what>" for a value that starts here: a
// container at its bracket, a scalar after it was read whole.
inline Status wrong_type(JsonPullReader& reader, std::string_view expecting) {
    Token token;
    char container = 0;
    BRACKWEN_TRY_STATUS(next_scalar(reader, token, container));
    if (container == '[') return fail_at(reader, invalid_type_text("sequence", expecting), token.offset);
    if (container == '{') return fail_at(reader, invalid_type_text("map", expecting), token.offset);
    return fail_at(reader, invalid_type(token_value(token), expecting), reader.offset() - 1);
}

template <class R>
constexpr auto record_keys() {
    std::array<std::string_view, field_count<R>()> keys{};
    detail::for_each_field<R>([&](auto index, const auto& field) { keys[index()] = field.key; });
    return keys;
}

template <class R>
constexpr bool skips_unknown() {
    if constexpr (requires { RecordTraits<R>::skip_unknown; }) {
        return RecordTraits<R>::skip_unknown;
    } else {
        return false;
    }
}

// Whether the positional form needs an element for every optional field too
// (only defaulted fields may be left out at its end).
template <class R>
constexpr bool positional_needs_optionals() {
    if constexpr (requires { RecordTraits<R>::positional_needs_optionals; }) {
        return RecordTraits<R>::positional_needs_optionals;
    } else {
        return false;
    }
}

// One field's value: an optional field takes a literal null as absent.
template <class FieldT, class R>
Status pull_field(JsonPullReader& reader, const FieldT& field, R& out) {
    using Codec = typename FieldT::codec;
    auto& slot = out.*(field.member);
    using M = std::remove_reference_t<decltype(slot)>;
    if (field.kind == FieldKind::optional && reader.peek() == 'n') {
        Token token;
        BRACKWEN_TRY_STATUS(reader.next(token));
        if constexpr (std::is_same_v<typename Codec::value_type, M>) {
            slot = M{};
        } else {
            slot.reset();
        }
        return {};
    }
    if constexpr (std::is_same_v<typename Codec::value_type, M>) {
        return StrictPull<Codec>::pull(reader, slot);
    } else {
        return StrictPull<Codec>::pull(reader, slot.emplace());
    }
}

template <class R>
Status pull_object(JsonPullReader& reader, R& out) {
    static_assert(field_count<R>() <= 64);
    static constexpr auto keys = record_keys<R>();
    std::uint64_t seen = 0;
    std::optional<std::string> key;
    for (bool first = true;; first = false) {
        BRACKWEN_TRY_STATUS(reader.next_key_name(key, first));
        if (!key) break;
        Status status;
        const bool matched = detail::visit_key<R>(*key, [&](auto index, const auto& field) {
            const std::uint64_t bit = std::uint64_t{1} << index();
            if (seen & bit) {
                status = fail_at(reader, duplicate_field(field.key), reader.key_end());
                return;
            }
            seen |= bit;
            status = reader.expect_colon();
            if (status) status = pull_field(reader, field, out);
        });
        if (!status) return status;
        if (matched) continue;
        if constexpr (skips_unknown<R>()) {
            BRACKWEN_TRY_STATUS(reader.expect_colon());
            BRACKWEN_TRY_STATUS(reader.skip_value());
        } else {
            return fail_at(reader, unknown_field(*key, std::span<const std::string_view>(keys)),
                           reader.key_end());
        }
    }
    if (const auto missing = detail::first_missing<R>(seen))
        return fail_at(reader, missing_field(*missing), reader.offset() - 1);
    return {};
}

template <class R>
Status pull_elements(JsonPullReader& reader, R& out) {
    Status status;
    bool ended = false;
    detail::for_each_field<R>([&](auto index, const auto& field) {
        if (!status) return;
        if (!ended) {
            bool has = false;
            status = reader.next_element(has, index() == 0);
            if (!status) return;
            ended = !has;
            if (has) {
                status = pull_field(reader, field, out);
                return;
            }
        }
        if (field.kind == FieldKind::required ||
            (field.kind == FieldKind::optional && positional_needs_optionals<R>()))
            status = fail_at(reader, invalid_length(index(), length_expectation<R>()), reader.offset() - 1);
    });
    if (!status || ended) return status;
    bool has = false;
    BRACKWEN_TRY_STATUS(reader.next_element(has, field_count<R>() == 0));
    if (has) return fail_at(reader, "trailing characters", reader.offset());
    return {};
}

}  // namespace strict_detail

// A record: "{" the object form, "[" the positional form, anything else
// "invalid type: <found>, expected struct X".
template <class R>
Status strict_pull_record(JsonPullReader& reader, R& out) {
    const char c = reader.peek();
    if (c != '{' && c != '[') return strict_detail::wrong_type(reader, RecordTraits<R>::expecting);
    BRACKWEN_TRY_STATUS(reader.enter(reader.offset()));
    Token token;
    BRACKWEN_TRY_STATUS(reader.next(token));
    Status status =
        c == '{' ? strict_detail::pull_object(reader, out) : strict_detail::pull_elements(reader, out);
    reader.leave();
    return status;
}

// Scalars: the token becomes a value and the value type's own reader judges
// it, so the texts are those of the parsed form.
template <class Codec>
struct StrictPull {
    static Status pull(JsonPullReader& reader, typename Codec::value_type& out) {
        Token token;
        char container = 0;
        BRACKWEN_TRY_STATUS(strict_detail::next_scalar(reader, token, container));
        if (container == '[')
            return strict_detail::fail_at(reader, invalid_type_text("sequence", Codec::expecting),
                                          token.offset);
        if (container == '{')
            return strict_detail::fail_at(reader, invalid_type_text("map", Codec::expecting), token.offset);
        const std::size_t last = reader.offset() - 1;
        if constexpr (std::is_same_v<Codec, StringCodec>) {
            if (token.kind == TokenKind::String) {
                out = std::move(token.text);
                return {};
            }
        }
        const Status status = Codec::read(strict_detail::token_value(token), out);
        if (!status) return strict_detail::fail_at(reader, status.message(), last);
        return {};
    }
};

template <class R>
struct StrictPull<RecordCodec<R>> {
    static Status pull(JsonPullReader& reader, R& out) { return strict_pull_record(reader, out); }
};

// A free JSON value, kept whole; it counts towards the nesting limit.
template <>
struct StrictPull<AnyCodec> {
    static Status pull(JsonPullReader& reader, Json& out) { return reader.read_value(out); }
};

template <class Elem>
struct StrictPull<ListCodec<Elem>> {
    static Status pull(JsonPullReader& reader, typename ListCodec<Elem>::value_type& out) {
        if (reader.peek() != '[') return strict_detail::wrong_type(reader, ListCodec<Elem>::expecting);
        BRACKWEN_TRY_STATUS(reader.enter(reader.offset()));
        Token token;
        BRACKWEN_TRY_STATUS(reader.next(token));
        out.clear();
        bool has = false;
        for (bool first = true;; first = false) {
            BRACKWEN_TRY_STATUS(reader.next_element(has, first));
            if (!has) break;
            BRACKWEN_TRY_STATUS(StrictPull<Elem>::pull(reader, out.emplace_back()));
        }
        reader.leave();
        return {};
    }
};

template <>
struct StrictPull<StringSetCodec> {
    static Status pull(JsonPullReader& reader, std::set<std::string>& out) {
        std::vector<std::string> items;
        BRACKWEN_TRY_STATUS(StrictPull<ListCodec<StringCodec>>::pull(reader, items));
        out = std::set<std::string>(std::make_move_iterator(items.begin()),
                                    std::make_move_iterator(items.end()));
        return {};
    }
};

namespace strict_detail {

// An object whose members go through `Value` into a map ordered by name; a
// repeated name keeps the later value.
template <class Value, class Map>
Status pull_map(JsonPullReader& reader, Map& out, std::string_view expecting) {
    if (reader.peek() != '{') return wrong_type(reader, expecting);
    BRACKWEN_TRY_STATUS(reader.enter(reader.offset()));
    Token token;
    BRACKWEN_TRY_STATUS(reader.next(token));
    out.clear();
    std::optional<std::string> key;
    for (bool first = true;; first = false) {
        BRACKWEN_TRY_STATUS(reader.next_key(key, first));
        if (!key) break;
        typename Map::mapped_type value{};
        BRACKWEN_TRY_STATUS(StrictPull<Value>::pull(reader, value));
        out.insert_or_assign(std::move(*key), std::move(value));
    }
    reader.leave();
    return {};
}

}  // namespace strict_detail

template <>
struct StrictPull<StringMapCodec> {
    static Status pull(JsonPullReader& reader, StringMapCodec::value_type& out) {
        return strict_detail::pull_map<StringCodec>(reader, out, StringMapCodec::expecting);
    }
};

template <>
struct StrictPull<FreeMapCodec> {
    static Status pull(JsonPullReader& reader, FreeMapCodec::value_type& out) {
        return strict_detail::pull_map<AnyCodec>(reader, out, FreeMapCodec::expecting);
    }
};

template <class Inner>
struct StrictPull<NullableCodec<Inner>> {
    static Status pull(JsonPullReader& reader, typename NullableCodec<Inner>::value_type& out) {
        if (reader.peek() == 'n') {
            Token token;
            BRACKWEN_TRY_STATUS(reader.next(token));
            out.reset();
            return {};
        }
        return StrictPull<Inner>::pull(reader, out.emplace());
    }
};

// An enumeration: a name, or an object with one key naming the variant and
// null as its value (one nesting level). Anything else is "expected value".
template <class E>
struct StrictPull<VariantCodec<E>> {
    static Status name(JsonPullReader& reader, std::string_view text, E& out) {
        const auto& names = EnumTraits<E>::names;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == text) {
                out = static_cast<E>(i);
                return {};
            }
        }
        return strict_detail::fail_at(reader, unknown_variant(text, std::span<const std::string_view>(names)),
                                      reader.offset() - 1);
    }

    static Status pull(JsonPullReader& reader, E& out) {
        const char c = reader.peek();
        const std::size_t at = reader.offset();
        if (c == '[') return strict_detail::fail_at(reader, "expected value", at);
        Token token;
        if (c != '{') {
            char container = 0;
            BRACKWEN_TRY_STATUS(strict_detail::next_scalar(reader, token, container));
            if (token.kind != TokenKind::String) return strict_detail::fail_at(reader, "expected value", at);
            return name(reader, token.text, out);
        }
        BRACKWEN_TRY_STATUS(reader.enter(at));
        BRACKWEN_TRY_STATUS(reader.next(token));
        std::optional<std::string> key;
        BRACKWEN_TRY_STATUS(reader.next_key_name(key, true));
        if (!key) return strict_detail::fail_at(reader, "expected value", reader.offset() - 1);
        const std::size_t key_end = reader.key_end();
        E found{};
        const auto& names = EnumTraits<E>::names;
        bool known = false;
        for (std::size_t i = 0; i < names.size() && !known; ++i) {
            if (names[i] == *key) {
                found = static_cast<E>(i);
                known = true;
            }
        }
        if (!known)
            return strict_detail::fail_at(
                reader, unknown_variant(*key, std::span<const std::string_view>(names)), key_end);
        BRACKWEN_TRY_STATUS(reader.expect_colon());
        char container = 0;
        BRACKWEN_TRY_STATUS(strict_detail::next_scalar(reader, token, container));
        if (container == '[')
            return strict_detail::fail_at(reader, invalid_type_text("sequence", "unit"), token.offset);
        if (container == '{')
            return strict_detail::fail_at(reader, invalid_type_text("map", "unit"), token.offset);
        if (token.kind != TokenKind::Null)
            return strict_detail::fail_at(reader, invalid_type(strict_detail::token_value(token), "unit"),
                                          reader.offset() - 1);
        if (reader.peek() != '}') {
            if (reader.offset() >= reader.text().size())
                return strict_detail::fail_at(reader, "EOF while parsing an object", reader.offset());
            return strict_detail::fail_at(reader, "expected value", reader.offset());
        }
        BRACKWEN_TRY_STATUS(reader.next(token));
        reader.leave();
        out = found;
        return {};
    }
};

// The failure of a strict read with " at line L column C".
inline Error strict_failure(const JsonPullReader& reader, const Status& status) {
    const auto at = reader.error_offset();
    return Error{with_text_position(status.message(), reader.text(), at ? *at : reader.text().size())};
}

// A whole document: one record, then only white space.
template <class R>
Result<R> read_strict_record(std::string_view text, std::size_t max_depth = kManifestMaxDepth) {
    JsonPullReader reader(text, max_depth);
    R out{};
    Status status = strict_pull_record(reader, out);
    if (status) status = reader.expect_end();
    if (!status) return strict_failure(reader, status);
    return out;
}

// A whole document as a free JSON value (keys in byte order, the last of
// repeated keys wins), under the same syntax, nesting and position rules.
inline Result<Json> read_strict_value(std::string_view text, std::size_t max_depth = kManifestMaxDepth) {
    JsonPullReader reader(text, max_depth);
    Json out;
    Status status = reader.read_value(out);
    if (status) status = reader.expect_end();
    if (!status) return strict_failure(reader, status);
    return out;
}

}  // namespace brackwen::json
