/*
 * Small stateless helpers for build integrations: they clean optional text, judge project paths by
 * their text alone, type-check JSON request fields, and convert finished process runs and their
 * output. The path check is built on the component splitter, and both string field readers share
 * one description of a wrongly typed value. A run can be written as reply text in a fixed key
 * order or turned into a JSON value.
 */
#include "core/build/build_support.h"

#include "base/encoding/text_encoding.h"
#include "base/encoding/utf8.h"
#include "base/unicode.h"

namespace brackwen::core::build {

using nlohmann::json;

std::optional<std::string> trim_optional_text(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::string_view trimmed = trim_white_space(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// The returned views point into the caller's text, which must outlive them.
std::vector<std::string_view> split_path_components(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // The step at the size acts as a final separator, so the last component is stored too. For
    // "a//b", index 1 stores "a", index 2 stores nothing because start is also 2, and index 4
    // stores "b".
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/' || path[i] == '\\') {
            if (i > start) parts.push_back(path.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// The file system is not asked, so links are not followed, and "src/../x" is refused although it
// would end up inside. The empty path passes and stands for no components.
bool is_workspace_relative_text(std::string_view path) {
    if (path.empty()) return true;
    if (path.front() == '/' || path.front() == '\\') return false;
    const auto parts = split_path_components(path);
    if (!parts.empty()) {
        const std::string_view first = parts.front();
        // A drive prefix ("C:" or "C:x") makes the path leave the workspace.
        if (first.size() >= 2 && first[1] == ':' &&
            ((first[0] >= 'A' && first[0] <= 'Z') || (first[0] >= 'a' && first[0] <= 'z')))
            return false;
    }
    for (const auto part : parts) {
        if (part == "..") return false;
    }
    return true;
}

std::string to_json_text(const ProcessRunResult& result) {
    // The ordered form keeps insertion order, so the order of these assignments is the key order
    // of the reply.
    nlohmann::ordered_json out;
    out["program"] = utf8::decode_lossy(result.program);
    json args = json::array();
    for (const auto& arg : result.args) args.push_back(utf8::decode_lossy(arg));
    out["args"] = std::move(args);
    out["cwd"] = utf8::decode_lossy(result.cwd);
    out["exitCode"] = result.exit_code ? json(*result.exit_code) : json(nullptr);
    out["success"] = result.success;
    out["stdout"] = utf8::decode_lossy(result.stdout_text);
    out["stderr"] = utf8::decode_lossy(result.stderr_text);
    return out.dump();
}

json process_run_result_to_value(const ProcessRunResult& result) {
    // The texts go in undecoded, unlike in the reply form, so dumping this value with the
    // library's default error handling needs them to be valid UTF-8.
    return json{{"args", result.args},
                {"cwd", result.cwd},
                {"exitCode", result.exit_code ? json(*result.exit_code) : json(nullptr)},
                {"program", result.program},
                {"stderr", result.stderr_text},
                {"stdout", result.stdout_text},
                {"success", result.success}};
}

std::string decode_process_output(std::string_view bytes) {
    auto decoded = text::decode_text_bytes(bytes);
    if (decoded) return std::move(decoded->text);
    return utf8::decode_lossy(bytes);
}

std::string describe_json_value(const nlohmann::json& value) {
    if (value.is_string()) return "string \"" + value.get<std::string>() + "\"";
    // Integers also satisfy is_number, so they must be tested first or 1 would be called a
    // floating point.
    if (value.is_number_integer()) return "integer `" + value.dump() + "`";
    if (value.is_number()) return "floating point `" + value.dump() + "`";
    if (value.is_boolean()) return "boolean `" + value.dump() + "`";
    if (value.is_null()) return "null";
    if (value.is_array()) return "sequence";
    return "map";
}

Result<std::string> required_json_text(const nlohmann::json& value) {
    if (!value.is_string()) return make_error("invalid type: " + describe_json_value(value) + ", expected a string");
    return value.get<std::string>();
}

Result<std::optional<std::string>> optional_json_text(const nlohmann::json& value) {
    // This is a success holding an empty optional, which callers can tell apart from the error of
    // a wrong type.
    if (value.is_null()) return std::optional<std::string>{};
    if (!value.is_string()) return make_error("invalid type: " + describe_json_value(value) + ", expected a string");
    return std::optional<std::string>(value.get<std::string>());
}

}  // namespace brackwen::core::build
