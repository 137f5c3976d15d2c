#pragma once

// Reading a record straight from JSON text with the pull reader: an object's
// members are visited in text order and a declared key given twice fails with
// "duplicate field `k`"; the positional form and every value are read by the
// same field table and value types as from a parsed value, so the texts agree.

#include "base/json/pull_reader.h"
#include "base/json/record_kit.h"

namespace brackwen::json {

template <class R>
Status pull_record(JsonPullReader& reader, R& out) {
    const char c = reader.peek();
    if (c == '{') {
        Token token;
        BRACKWEN_TRY_STATUS(reader.next(token));
        std::uint64_t seen = 0;
        std::optional<std::string> key;
        for (bool first = true;; first = false) {
            BRACKWEN_TRY_STATUS(reader.next_key(key, first));
            if (!key) break;
            Status status;
            bool value_read = false;
            detail::visit_key<R>(*key, [&](auto index, const auto& field) {
                const std::uint64_t bit = std::uint64_t{1} << index();
                if (seen & bit) {
                    status = fail(duplicate_field(field.key));
                    return;
                }
                seen |= bit;
                Json value;
                status = reader.read_value(value);
                value_read = true;
                if (status) status = detail::read_present(field, value, out);
            });
            if (!status) return status;
            if (!value_read) BRACKWEN_TRY_STATUS(reader.skip_value());
        }
        if (const auto missing = detail::first_missing<R>(seen)) return fail(missing_field(*missing));
        return {};
    }
    if (c == '[') {
        Token token;
        BRACKWEN_TRY_STATUS(reader.next(token));
        Status status;
        bool ended = false;
        std::size_t read = 0;
        detail::for_each_field<R>([&](auto index, const auto& field) {
            if (!status) return;
            bool has = false;
            if (!ended) {
                status = reader.next_element(has, index() == 0);
                if (!status) return;
                ended = !has;
            }
            if (has) {
                Json value;
                status = reader.read_value(value);
                if (status) status = detail::read_present(field, value, out);
                ++read;
            } else if (field.kind != FieldKind::defaulted) {
                status = fail(invalid_length(index(), length_expectation<R>()));
            }
        });
        if (!status) return status;
        if (ended) return {};
        std::size_t length = read;
        for (bool first = read == 0;; first = false) {
            bool has = false;
            BRACKWEN_TRY_STATUS(reader.next_element(has, first));
            if (!has) break;
            BRACKWEN_TRY_STATUS(reader.skip_value());
            ++length;
        }
        if (length > read) return fail(invalid_length(length, kFewerElements));
        return {};
    }
    Json value;
    BRACKWEN_TRY_STATUS(reader.read_value(value));
    return fail(invalid_type(value, RecordTraits<R>::expecting));
}

// The elements of an array whose "[" was consumed; each element a record.
template <class R>
Status pull_record_list(JsonPullReader& reader, std::vector<R>& out) {
    bool has = false;
    for (bool first = true;; first = false) {
        BRACKWEN_TRY_STATUS(reader.next_element(has, first));
        if (!has) return {};
        BRACKWEN_TRY_STATUS(pull_record(reader, out.emplace_back()));
    }
}

}  // namespace brackwen::json
