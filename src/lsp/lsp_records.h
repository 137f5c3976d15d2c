#pragma once

// The records of the C and C++ navigation commands: the request the editor
// (or an agent tool) sends, and the replies. Replies are written with their
// keys in declared order.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace brackwen::lsp {

// The open document and the cursor.
struct LspRequest {
    std::string path;
    std::string language_id;
    std::string content;
    std::optional<std::string> workspace_path;
    std::optional<std::string> symbol;
    std::optional<std::uint64_t> line;
    std::optional<std::uint64_t> column;
};

// Reads a request sent as an object, or as an array of at most seven values
// in declared order (the path and the language id required).
Result<LspRequest> read_lsp_request(const nlohmann::json& value);

struct LspStatus {
    std::string language_id;
    std::optional<std::string> server;
    bool available = false;
    std::string message;
};

struct LspLocation {
    std::string path;
    std::uint64_t line = 0;
    std::uint64_t column = 0;
    std::string preview;
    bool operator==(const LspLocation&) const = default;
};

struct LspDiagnostic {
    std::string path;
    std::uint64_t line = 0;
    std::uint64_t column = 0;
    std::string severity;
    std::string message;
    bool operator==(const LspDiagnostic&) const = default;
};

enum class LspTargetKind { definition, declaration };

struct LspNavigationResult {
    LspTargetKind target_kind = LspTargetKind::definition;
    std::vector<LspLocation> locations;
};

std::string to_json_text(const LspStatus& status);
std::string to_json_text(const LspLocation& location);
std::string to_json_text(const LspDiagnostic& diagnostic);
std::string to_json_text(const LspNavigationResult& result);

// The same records as dynamic values, for tool results (keys in byte order).
nlohmann::json location_json(const LspLocation& location);
nlohmann::json diagnostic_json(const LspDiagnostic& diagnostic);

}  // namespace brackwen::lsp
