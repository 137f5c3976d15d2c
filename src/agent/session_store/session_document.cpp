/*
 * Reads, checks and merges session documents held as JSON values. The small member readers turn a
 * missing or wrongly typed value into an empty optional, and the ranking, validation and merging
 * are built on them. Merging whole documents first orders them newest first, then merges their
 * sessions and runs entry by entry, and last picks an active session from the merged list. The
 * merge functions build a new value and leave their sources unchanged.
 */
#include "agent/session_store/session_document.h"

#include <algorithm>
#include <unordered_map>

#include "agent/session_store/session_keys.h"
#include "base/json/json_access.h"
#include "base/json/json_text.h"
#include "base/unicode.h"

namespace brackwen::session_store {

namespace {

using json_access::member;

// A valid updatedAt hides createdAt even when it is smaller: updatedAt 3 with createdAt 9 ranks as
// 3.
std::uint64_t rank_of(const Json& entry) {
    if (auto updated = integer_member(entry, "updatedAt")) return *updated;
    if (auto created = integer_member(entry, "createdAt")) return *created;
    return 0;
}

}  // namespace

std::optional<std::uint64_t> non_negative_integer(const Json& value) {
    // Unsigned values are taken first because those above the signed 64-bit maximum would not
    // survive the signed read below. The signed branch is still needed: a number assigned from a
    // C++ int, like the version in empty_session_document, is held as signed.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if (v >= 0) return static_cast<std::uint64_t>(v);
    }
    return std::nullopt;
}

std::optional<std::uint64_t> integer_member(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    return v ? non_negative_integer(*v) : std::nullopt;
}

// A text of white space alone gives an empty string, not an empty optional, so callers that need a
// real id test for both.
std::optional<std::string> trimmed_text_member(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    if (!v || !v->is_string()) return std::nullopt;
    return std::string(trim_white_space(v->get_ref<const std::string&>()));
}

Json empty_session_document(std::string_view key) {
    Json doc = Json::object();
    doc["version"] = 1;
    doc["workspaceKey"] = std::string(key);
    doc["activeSessionId"] = "";
    doc["sessions"] = Json::array();
    doc["runs"] = Json::array();
    doc["updatedAt"] = 0;
    return doc;
}

Result<std::string> format_session_document(const Json& value) {
    try {
        return json::format_json_pretty(value);
    } catch (const std::exception& e) {
        return make_error(std::string("Unable to format AI session file: ") + e.what());
    }
}

Result<Json> parse_session_text(std::string_view text) {
    auto parsed = json::parse_json_text(trim_white_space(text));
    if (!parsed) return make_error("AI session file is not valid JSON: " + parsed.message());
    return std::move(parsed).value();
}

bool older_index_matches_key(const Json& value, std::string_view key) {
    if (!value.is_object()) return false;
    const Json* version = member(value, "version");
    // The integer test is also true for unsigned numbers; 1.0 fails it, and a negative version
    // gives an empty optional, which is unequal to 1.
    if (!version || !version->is_number_integer() || non_negative_integer(*version) != 1u) return false;
    const auto stored = trimmed_text_member(value, "workspaceKey");
    return stored && !stored->empty() && *stored == key;
}

Result<Json> validate_session_document(std::string_view text, std::string_view key) {
    auto parsed = parse_session_text(text);
    if (!parsed) return std::move(parsed).error();
    Json doc = std::move(parsed).value();
    if (!doc.is_object()) return make_error("AI session file must contain a JSON object");
    const Json* stored = member(doc, "workspaceKey");
    if (!stored || !stored->is_string()) return make_error("AI session file is missing workspaceKey");
    // Both sides are compared in normalised form, so the caller must pass a key that is already
    // normalised; "/w/" in the text then matches the key "/w".
    auto normalized = normalize_workspace_key(stored->get_ref<const std::string&>());
    if (!normalized) return std::move(normalized).error();
    if (*normalized != key)
        return make_error("AI session file workspaceKey does not match requested workspace");
    doc["workspaceKey"] = std::string(key);
    return doc;
}

// The order of the sources matters, because an equal rank keeps the earlier entry. With a at 5 and
// b at 1 in the first source and a at 7 in the second, the result is a at 7, then b.
Json merge_session_entries_by_id(const std::vector<const Json*>& sources, std::string_view field) {
    Json merged = Json::array();
    std::unordered_map<std::string, std::size_t> position;
    for (const Json* source : sources) {
        const Json* entries = source ? member(*source, field) : nullptr;
        if (!entries || !entries->is_array()) continue;
        for (const Json& entry : *entries) {
            auto id = trimmed_text_member(entry, "id");
            if (!id || id->empty()) {
                merged.push_back(entry);
                continue;
            }
            // Records the index the entry is about to take; for a known id, emplace leaves the old
            // index alone. Indexes are stored because growing the array may move its elements.
            const auto [it, fresh] = position.emplace(*id, merged.size());
            if (fresh) {
                merged.push_back(entry);
            } else if (rank_of(merged[it->second]) < rank_of(entry)) {
                merged[it->second] = entry;
            }
        }
    }
    return merged;
}

Json merge_session_documents(const std::vector<Json>& sources, std::string_view key) {
    // Sorting pointers avoids copying whole documents. They point into the caller's vector and are
    // used just during this call.
    std::vector<const Json*> ordered;
    for (const Json& s : sources)
        ordered.push_back(&s);
    // The comparison is "greater", so the newest comes first; a missing updatedAt counts as 0, and
    // equal times keep the order given.
    std::stable_sort(ordered.begin(), ordered.end(), [](const Json* a, const Json* b) {
        return integer_member(*a, "updatedAt").value_or(0) > integer_member(*b, "updatedAt").value_or(0);
    });

    // Copying the newest document brings along its other keys; other keys found just in older
    // documents are dropped.
    Json merged = ordered.empty() ? Json::object() : *ordered.front();
    merged["sessions"] = merge_session_entries_by_id(ordered, "sessions");
    merged["runs"] = merge_session_entries_by_id(ordered, "runs");

    std::uint64_t updated = 0;
    for (const Json* s : ordered)
        updated = std::max(updated, integer_member(*s, "updatedAt").value_or(0));
    merged["updatedAt"] = updated;

    std::vector<std::string> session_ids;
    for (const Json& session : merged["sessions"]) {
        auto id = trimmed_text_member(session, "id");
        session_ids.push_back(id.value_or(""));
    }
    std::string active;
    bool found = false;
    // Newest first, the first active id that still names a merged session wins: if the newest
    // names x, which is not there, and an older one names a, which is, the result is a.
    for (const Json* s : ordered) {
        auto candidate = trimmed_text_member(*s, "activeSessionId");
        if (!candidate || candidate->empty()) continue;
        if (std::find(session_ids.begin(), session_ids.end(), *candidate) != session_ids.end()) {
            active = *candidate;
            found = true;
            break;
        }
    }
    // With no usable candidate the first merged session becomes active; with no sessions the id
    // stays empty.
    if (!found && !session_ids.empty()) active = session_ids.front();
    merged["activeSessionId"] = active;
    merged["workspaceKey"] = std::string(key);
    return merged;
}

}  // namespace brackwen::session_store
