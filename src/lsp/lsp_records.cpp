#include "lsp/lsp_records.h"

#include "base/json/json_writer.h"
#include "base/json/record_kit.h"

namespace brackwen::json {

// Everything after the language id may be left out, in both forms; null
// counts as not given.
template <>
struct RecordTraits<lsp::LspRequest> {
    using R = lsp::LspRequest;
    using NullableText = NullableCodec<StringCodec>;
    using NullableNumber = NullableCodec<UnsignedCodec<Usize>>;
    static constexpr std::string_view expecting = "struct LspRequest";
    static constexpr auto fields = std::make_tuple(
        required("path", &R::path),               //
        required("languageId", &R::language_id),  //
        defaulted("content", &R::content),        //
        defaulted<NullableText>("workspacePath", &R::workspace_path),
        defaulted<NullableText>("symbol", &R::symbol), defaulted<NullableNumber>("line", &R::line),
        defaulted<NullableNumber>("column", &R::column));
};

}  // namespace brackwen::json

namespace brackwen::lsp {

Result<LspRequest> read_lsp_request(const nlohmann::json& value) {
    return json::read_record<LspRequest>(value);
}

namespace {

void write_location(json::JsonWriter& w, const LspLocation& l) {
    w.begin_object()
        .field("path", l.path)
        .field("line", l.line)
        .field("column", l.column)
        .field("preview", l.preview)
        .end_object();
}

}  // namespace

std::string to_json_text(const LspStatus& s) {
    json::JsonWriter w;
    w.begin_object().field("languageId", s.language_id).key("server");
    if (s.server) {
        w.string(*s.server);
    } else {
        w.null();
    }
    w.field("available", s.available).field("message", s.message).end_object();
    return std::move(w).text();
}

std::string to_json_text(const LspLocation& location) {
    json::JsonWriter w;
    write_location(w, location);
    return std::move(w).text();
}

std::string to_json_text(const LspDiagnostic& d) {
    json::JsonWriter w;
    w.begin_object()
        .field("path", d.path)
        .field("line", d.line)
        .field("column", d.column)
        .field("severity", d.severity)
        .field("message", d.message)
        .end_object();
    return std::move(w).text();
}

std::string to_json_text(const LspNavigationResult& r) {
    json::JsonWriter w;
    w.begin_object()
        .field("targetKind", r.target_kind == LspTargetKind::definition ? "definition" : "declaration")
        .key("locations")
        .begin_array();
    for (const auto& l : r.locations)
        write_location(w, l);
    w.end_array().end_object();
    return std::move(w).text();
}

nlohmann::json location_json(const LspLocation& l) {
    return {{"path", l.path}, {"line", l.line}, {"column", l.column}, {"preview", l.preview}};
}

nlohmann::json diagnostic_json(const LspDiagnostic& d) {
    return {{"path", d.path},
            {"line", d.line},
            {"column", d.column},
            {"severity", d.severity},
            {"message", d.message}};
}

}  // namespace brackwen::lsp
