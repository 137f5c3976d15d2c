#include "agent/tools/approval_request.h"

#include <nlohmann/json.hpp>

#include "base/json/json_text.h"

namespace brackwen::tools {

namespace {

using nlohmann::json;

void append_string(std::string& out, std::string_view text) {
    out += json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

void append_member(std::string& out, std::string_view key, std::string_view value) {
    if (out.size() > 1) out.push_back(',');
    append_string(out, key);
    out.push_back(':');
    append_string(out, value);
}

Result<std::optional<std::string>> optional_string(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return make_error(std::string("invalid type for `") + key + "`, expected a string");
    return std::optional<std::string>{it->get<std::string>()};
}

}  // namespace

std::string serialize_external_file_approval(const AiExternalFileAccessRequest& request) {
    std::string out = "{";
    append_member(out, "path", request.path);
    append_member(out, "operation", request.operation);
    append_member(out, "reason", request.reason);
    if (request.scope) append_member(out, "scope", *request.scope);
    if (request.approvalKey) append_member(out, "approvalKey", *request.approvalKey);
    if (request.paths) {
        out += ",\"paths\":[";
        for (size_t i = 0; i < request.paths->size(); ++i) {
            if (i > 0) out.push_back(',');
            append_string(out, (*request.paths)[i]);
        }
        out.push_back(']');
    }
    out.push_back('}');
    return out;
}

Result<AiExternalFileAccessRequest> parse_external_file_approval(std::string_view text) {
    auto parsed = brackwen::json::parse_json_text(text);
    if (!parsed) return std::move(parsed).error();
    const json& value = *parsed;
    if (!value.is_object()) return make_error("invalid type, expected struct AiExternalFileAccessRequest");
    AiExternalFileAccessRequest request;
    for (const char* key : {"path", "operation", "reason"}) {
        const auto it = value.find(key);
        if (it == value.end()) return make_error(std::string("missing field `") + key + "`");
        if (!it->is_string())
            return make_error(std::string("invalid type for `") + key + "`, expected a string");
    }
    request.path = value["path"].get<std::string>();
    request.operation = value["operation"].get<std::string>();
    request.reason = value["reason"].get<std::string>();
    auto scope = optional_string(value, "scope");
    if (!scope) return std::move(scope).error();
    request.scope = *scope;
    auto key = optional_string(value, "approvalKey");
    if (!key) return std::move(key).error();
    request.approvalKey = *key;
    const auto paths = value.find("paths");
    if (paths != value.end() && !paths->is_null()) {
        if (!paths->is_array()) return make_error("invalid type for `paths`, expected a sequence");
        std::vector<std::string> list;
        for (const auto& item : *paths) {
            if (!item.is_string()) return make_error("invalid type for `paths`, expected a string");
            list.push_back(item.get<std::string>());
        }
        request.paths = std::move(list);
    }
    return request;
}

std::string approval_marker_text(const AiExternalFileAccessRequest& request) {
    return std::string(kApprovalMarker) + serialize_external_file_approval(request);
}

}  // namespace brackwen::tools
