/*
 * Describes the task structs to the generic record code: each specialization lists JSON keys with
 * the members they fill, and the names of enum values. TaskContribution sits at the top and
 * reaches the command, the platform overrides and the presentation through their own tables. The
 * wrapper of each field decides whether a missing key is an error, a default or an empty optional.
 */
#pragma once

// The field tables of the task records; include only where readers or
// writers are instantiated.

#include <array>
#include <string_view>
#include <tuple>

#include "base/json/record_kit.h"
#include "protocol/task_records.h"

namespace brackwen::json {

template <>
struct EnumTraits<protocol::TaskGroup> {
    // The position is the enumerator's value, so this order must match TaskGroup: `clean` is 2 and
    // names[2] is "clean".
    static constexpr std::array<std::string_view, 4> names = {"build", "test", "clean", "run"};
};

template <>
struct EnumTraits<protocol::TaskReveal> {
    static constexpr std::array<std::string_view, 3> names = {"always", "silent", "never"};
};

template <>
struct RecordTraits<protocol::TaskCommand> {
    using R = protocol::TaskCommand;
    static constexpr std::string_view expecting = "struct TaskCommand";
    static constexpr auto fields =
        std::make_tuple(required("program", &R::program), defaulted("args", &R::args),
                        optional("cwd", &R::cwd), defaulted("env", &R::env));
};

template <>
struct RecordTraits<protocol::TaskCommandOverride> {
    using R = protocol::TaskCommandOverride;
    static constexpr std::string_view expecting = "struct TaskCommandOverride";
    // `args` and `env` are `optional` here but `defaulted` in TaskCommand, because
    // resolve_task_command must tell a missing key from a present empty list.
    static constexpr auto fields =
        std::make_tuple(optional("program", &R::program), optional("args", &R::args),
                        optional("cwd", &R::cwd), optional("env", &R::env));
};

template <>
struct RecordTraits<protocol::TaskPresentation> {
    using R = protocol::TaskPresentation;
    static constexpr std::string_view expecting = "struct TaskPresentation";
    static constexpr auto fields =
        std::make_tuple(optional<VariantCodec<protocol::TaskReveal>>("reveal", &R::reveal),
                        optional("clear", &R::clear), optional("focus", &R::focus));
};

template <>
struct RecordTraits<protocol::TaskContribution> {
    using R = protocol::TaskContribution;
    static constexpr std::string_view expecting = "struct TaskContribution";
    static constexpr auto fields = std::make_tuple(
        required("id", &R::id), required("label", &R::label),
        optional<VariantCodec<protocol::TaskGroup>>("group", &R::group), required("command", &R::command),
        optional("windows", &R::windows), optional("linux", &R::linux), optional("macos", &R::macos),
        defaulted("problemMatchers", &R::problem_matchers), optional("presentation", &R::presentation),
        optional("when", &R::when));
};

}  // namespace brackwen::json
