#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace brackwen::session_store {

// The session document is a dynamic JSON value whose objects keep their keys
// in ascending byte order at every level (nlohmann's default std::map), so
// every document the store writes comes out sorted whatever the sender's order.
using Json = nlohmann::json;

// `updatedAt` and `createdAt` count only as non-negative JSON integers, signed
// or unsigned; 5.0, 1.5, -1, a text or a missing key all count as missing.
std::optional<std::uint64_t> non_negative_integer(const Json& value);
std::optional<std::uint64_t> integer_member(const Json& object, std::string_view key);

// The trimmed text of a member when it is a text, else nothing.
std::optional<std::string> trimmed_text_member(const Json& object, std::string_view key);

// version 1, the key, no active session, no sessions or runs, updatedAt 0.
Json empty_session_document(std::string_view key);

// Two-space pretty-print, UTF-8 unescaped, one final line feed.
Result<std::string> format_session_document(const Json& value);

// Trims and parses; "AI session file is not valid JSON: <cause>" on failure.
Result<Json> parse_session_text(std::string_view text);

// An object whose version is the integer 1 and whose trimmed workspaceKey is
// non-empty and equal to the key byte for byte.
bool older_index_matches_key(const Json& value, std::string_view key);

// The text must be an object whose workspaceKey normalises to the key; the
// key then replaces it. Nothing else is checked.
Result<Json> validate_session_document(std::string_view text, std::string_view key);

// Merges the `field` arrays of the sources by trimmed `id`: the first
// occurrence keeps its position, a later one replaces it only with a strictly
// greater rank (updatedAt, else createdAt, else 0); entries without an id are
// all kept.
Json merge_session_entries_by_id(const std::vector<const Json*>& sources, std::string_view field);

// Merges whole documents (already validated against the key), given in
// source order: ordered by updatedAt (stable), the newest one's other keys
// kept, sessions and runs merged by id, the greatest updatedAt, and an
// activeSessionId that names a merged session.
Json merge_session_documents(const std::vector<Json>& sources, std::string_view key);

}  // namespace brackwen::session_store
