#pragma once

#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/hash.h"
#include "scripted_http/scripted_http_server.h"

// Scripts of the plugin catalogue for the scripted HTTP server: catalogue
// documents and records, packages made of plugin files in memory, routes for
// the document, packages and icons, and the digest of the server's generated
// filler bodies. A second origin is the same server reached as `localhost`.
namespace brackwen::testing::catalog {

// The document path every test serves.
inline constexpr const char* kDocumentPath = "/plugins/catalog.json";

// One record of `id` at `version` whose package is `packages/<id>.bwex`,
// with `extra` merged over it.
inline nlohmann::json record(const std::string& id, const std::string& version, const std::string& sha256,
                             const nlohmann::json& extra = nlohmann::json::object()) {
    nlohmann::json r = {{"id", id},
                        {"name", id},
                        {"version", version},
                        {"publisher", "tests"},
                        {"description", "A plugin of the tests"},
                        {"downloadUrl", "packages/" + id + ".bwex"},
                        {"sha256", sha256},
                        {"enginesBrackwen", ">=0.1.0"}};
    r.merge_patch(extra);
    return r;
}

inline nlohmann::json document(const nlohmann::json& records) {
    return {{"schemaVersion", 1}, {"generatedAt", "2026-01-01T00:00:00Z"}, {"plugins", records}};
}

// A ZIP package of `files` (path to bytes), built with libzip in memory.
inline std::string package(const std::vector<std::pair<std::string, std::string>>& files) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* memory = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = zip_open_from_source(memory, ZIP_TRUNCATE, &error);
    zip_source_keep(memory);
    for (const auto& [name, bytes] : files) {
        zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    }
    zip_close(archive);
    std::string out;
    zip_stat_t stat;
    zip_source_stat(memory, &stat);
    out.resize(stat.size);
    zip_source_open(memory);
    zip_source_read(memory, out.data(), stat.size);
    zip_source_close(memory);
    zip_source_free(memory);
    return out;
}

// A plugin package of `id` at `version` with one skill `skill_name`.
inline std::string plugin_package(const std::string& id, const std::string& version,
                                  const std::string& skill_name = "") {
    nlohmann::json manifest = {{"id", id}, {"name", id}, {"version", version}, {"publisher", "tests"}};
    std::vector<std::pair<std::string, std::string>> files;
    if (!skill_name.empty()) {
        manifest["contributes"] = {
            {"skills", {{{"id", skill_name}, {"name", skill_name}, {"path", "skills/" + skill_name}}}}};
        files.emplace_back("skills/" + skill_name + "/SKILL.md",
                           "Use " + skill_name + ".\n");
    }
    files.emplace_back("extension.json", manifest.dump(2));
    return package(files);
}

// The scripted server's generated filler body of `bytes` bytes, as it writes
// it: 64-byte lines of ":" then "x"s then a line feed, cut at `bytes`.
inline std::string generated_body_sha256(std::uint64_t bytes) {
    std::string block(64 * 1024, 'x');
    for (std::size_t i = 0; i < block.size(); i += 64)
        block[i] = ':';
    for (std::size_t i = 63; i < block.size(); i += 64)
        block[i] = '\n';
    Sha256Stream digest;
    for (std::uint64_t left = bytes; left > 0;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        digest.update(std::string_view(block).substr(0, n));
        left -= n;
    }
    return digest.finish_hex();
}

// The document at kDocumentPath, `times` times (0: always).
inline void serve_document(scripted::ScriptedHttpServer& server, const nlohmann::json& doc, int times = 0) {
    server.on("GET", kDocumentPath, scripted::json_answer(200, doc), times);
}

// The package bytes at /plugins/packages/<id>.bwex.
inline void serve_package(scripted::ScriptedHttpServer& server, const std::string& id, std::string bytes,
                          int times = 0) {
    server.on("GET", "/plugins/packages/" + id + "\\.bwex",
              scripted::text_answer(200, std::move(bytes), "application/octet-stream"), times);
}

// The requests the server recorded for a path pattern's literal prefix.
inline std::size_t requests_under(const scripted::ScriptedHttpServer& server, const std::string& prefix) {
    std::size_t n = 0;
    for (const auto& request : server.requests())
        n += request.path.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

// The same server reached through the other loopback name: another origin.
inline std::string other_origin_url(const scripted::ScriptedHttpServer& server, const std::string& path) {
    return "http://localhost:" + std::to_string(server.port()) + path;
}

}  // namespace brackwen::testing::catalog
