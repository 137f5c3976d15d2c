/*
 * Maps the navigation and diagnostics records to JSON and wraps the conversions in plain
 * functions. Each trait's field tuple ties a JSON key to a struct member, and the record kit's
 * reader and writers work from those tuples, so the traits have to be specialised before the
 * functions that use them. A request enters through one reading function; replies leave as text or
 * as dynamic values. No state is kept between calls.
 */
#include "lsp/lsp_records.h"

#include <array>

#include "base/json/record_kit.h"
#include "base/json/record_write.h"

namespace brackwen::json {

// Everything after the language id may be left out, in both forms; null
// counts as not given.
template <>
struct RecordTraits<lsp::LspRequest> {
    using R = lsp::LspRequest;
    using NullableText = NullableCodec<StringCodec>;
    using NullableNumber = NullableCodec<UnsignedCodec<Usize>>;
    static constexpr std::string_view expecting = "struct LspRequest";
    // The order is part of the format, because a request may arrive as an array: ["a.c", "c"] sets
    // the path and the language id and leaves the other five unset. Put a new key at the end, or
    // existing arrays shift.
    static constexpr auto fields = std::make_tuple(
        required("path", &R::path),               //
        required("languageId", &R::language_id),  //
        defaulted("content", &R::content),        //
        defaulted<NullableText>("workspacePath", &R::workspace_path),
        defaulted<NullableText>("symbol", &R::symbol), defaulted<NullableNumber>("line", &R::line),
        defaulted<NullableNumber>("column", &R::column));
};

// The replies, written in declared key order.
template <>
struct EnumTraits<lsp::LspTargetKind> {
    // The names follow the order of the enumerators, definition then declaration; keep both lists
    // in step.
    static constexpr std::array<std::string_view, 2> names = {"definition", "declaration"};
};

template <>
struct RecordTraits<lsp::LspStatus> {
    using R = lsp::LspStatus;
    static constexpr std::string_view expecting = "struct LspStatus";
    // The server is nullable because lsp_status leaves it out for a language without a checker.
    static constexpr auto fields =
        std::make_tuple(required("languageId", &R::language_id), nullable("server", &R::server),
                        required("available", &R::available), required("message", &R::message));
};

template <>
struct RecordTraits<lsp::LspLocation> {
    using R = lsp::LspLocation;
    static constexpr std::string_view expecting = "struct LspLocation";
    static constexpr auto fields = std::make_tuple(required("path", &R::path), required("line", &R::line),
                                                   required("column", &R::column), required("preview", &R::preview));
};

// The severity is plain text. A line of clangd's check mode names no column, so its diagnostic
// carries column 1.
template <>
struct RecordTraits<lsp::LspDiagnostic> {
    using R = lsp::LspDiagnostic;
    static constexpr std::string_view expecting = "struct LspDiagnostic";
    static constexpr auto fields =
        std::make_tuple(required("path", &R::path), required("line", &R::line), required("column", &R::column),
                        required("severity", &R::severity), required("message", &R::message));
};

template <>
struct RecordTraits<lsp::LspNavigationResult> {
    using R = lsp::LspNavigationResult;
    static constexpr std::string_view expecting = "struct LspNavigationResult";
    static constexpr auto fields =
        std::make_tuple(required<EnumCodec<lsp::LspTargetKind>>("targetKind", &R::target_kind),
                        required("locations", &R::locations));
};

}  // namespace brackwen::json

namespace brackwen::lsp {

// Checks the shape only; an unsupported language id is turned down later by check_lsp_language.
Result<LspRequest> read_lsp_request(const nlohmann::json& value) {
    return json::read_record<LspRequest>(value);
}

std::string to_json_text(const LspStatus& status) {
    return json::record_text(status);
}

std::string to_json_text(const LspLocation& location) {
    return json::record_text(location);
}

std::string to_json_text(const LspDiagnostic& diagnostic) {
    return json::record_text(diagnostic);
}

std::string to_json_text(const LspNavigationResult& result) {
    return json::record_text(result);
}

nlohmann::json location_json(const LspLocation& location) {
    return json::record_to_json(location);
}

nlohmann::json diagnostic_json(const LspDiagnostic& diagnostic) {
    return json::record_to_json(diagnostic);
}

}  // namespace brackwen::lsp
