/*
 * Reads the parts of an Office package by name, parses them as XML within a nesting bound, and
 * follows the relationships between them. PackageReader maps normalized entry names to archive
 * indices once, in open(), and its lookups go through that map. read_xml() also records which
 * entries passed the depth check; parts_within_depth() returns them in the form
 * check_package_nesting() needs to skip them in a later scan of the same bytes. The remaining
 * functions match XML names without regard to namespace prefixes and build escaped Markdown text
 * and tables. The reader's archive borrows the bytes given to open(), which must outlive it.
 */
#include "base/unicode.h"
#include "core/office/package_parts.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/xml/pull_reader.h"
#include "core/office/office_document.h"
#include "core/office/office_file.h"

namespace brackwen::core::office {

namespace {

// Percent-escapes in part names ("my%20file.png") name the decoded part.
std::string percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        // Both digits must exist and be hexadecimal, otherwise the '%' is copied as it stands.
        // "%20" gives 2 * 16 + 0 = 32, a space. Output is not decoded again, so "%2520" becomes
        // "%20".
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace

Result<PackageReader> PackageReader::open(std::string_view bytes) {
    auto archive = open_zip_in_memory(bytes);
    if (!archive) return make_error("package is not a readable archive: " + archive.message());
    PackageReader reader;
    reader.archive_ = std::move(*archive);
    const zip_int64_t count = libzip().zip_get_num_entries(reader.archive_.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = libzip().zip_get_name(reader.archive_.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
        if (!name) continue;
        auto key = normalize_office_entry_name(name);
        // emplace keeps the first entry when two names normalize to the same key. The stored value
        // is the archive index, so skipped entries do not shift the others.
        if (key) reader.index_.emplace(std::move(*key), static_cast<zip_uint64_t>(i));
    }
    return reader;
}

std::optional<zip_uint64_t> PackageReader::entry_index(std::string_view name) const {
    // The same normalization as in open(), without which a lookup could miss a key that is there.
    auto key = normalize_office_entry_name(name);
    if (!key) return std::nullopt;
    const auto it = index_.find(*key);
    if (it == index_.end()) return std::nullopt;
    return it->second;
}

bool PackageReader::has_part(std::string_view name) const { return entry_index(name).has_value(); }

Result<std::string> PackageReader::read_part(std::string_view name) const {
    const auto index = entry_index(name);
    if (!index) return make_error(ErrorKind::not_found, "part " + std::string(name) + " is missing");
    auto data = read_zip_entry(archive_.get(), *index);
    if (!data) return make_error("part " + std::string(name) + " cannot be read: " + data.message());
    return data;
}

std::vector<std::uint64_t> PackageReader::parts_within_depth() const {
    std::vector<std::uint64_t> parts = within_depth_;
    // check_package_nesting() searches this list by bisection, so it must be sorted. A part read
    // twice is recorded twice: {5, 2, 5} becomes {2, 5}.
    std::sort(parts.begin(), parts.end());
    parts.erase(std::unique(parts.begin(), parts.end()), parts.end());
    return parts;
}

Result<pugi::xml_document> PackageReader::read_xml(std::string_view name) const {
    const auto index = entry_index(name);
    auto data = read_part(name);
    if (!data) return std::move(data).error();
    pugi::xml_document doc;
    // The whitespace flag keeps a text of blanks alone when it is its element's only child, as in
    // <w:t> </w:t>; the default parse would drop that space.
    const pugi::xml_parse_result parsed =
        doc.load_buffer(data->data(), data->size(), pugi::parse_default | pugi::parse_ws_pcdata_single, pugi::encoding_auto);
    if (!parsed) return make_error("part " + std::string(name) + " is not well-formed XML: " + parsed.description());
    if (xml_nested_deeper_than(doc, kOfficeXmlDepthLimit)) {
        // Outlives the returned error, which relationships() swallows by answering with an empty
        // map.
        nesting_too_deep_ = true;
        return office_nesting_too_deep_error();
    }
    // The index is set here, since read_part() has already failed for a name without an entry.
    // Only parts that passed the depth check may be recorded, because a later scan trusts the list
    // and skips them.
    within_depth_.push_back(*index);
    return doc;
}

// `limit` is the number of element levels allowed: with 3, elements at depths 0, 1 and 2 pass and
// the first one at depth 3 ends the walk.
bool xml_nested_deeper_than(const pugi::xml_document& document, std::size_t limit) {
    struct DepthWalker : pugi::xml_tree_walker {
        std::size_t limit = 0;
        bool exceeded = false;
        bool for_each(pugi::xml_node& node) override {
            // depth() is 0 for the root element.
            if (node.type() == pugi::node_element && static_cast<std::size_t>(depth()) >= limit) {
                exceeded = true;
                return false;
            }
            return true;
        }
    } walker;
    walker.limit = limit;
    pugi::xml_node root = document;  // a handle: traverse() is not const
    root.traverse(walker);
    return walker.exceeded;
}

namespace {
// Shared by the whole process. Relaxed order is enough because no other data is published through
// this count.
std::atomic<std::uint64_t> parts_scanned{0};
}  // namespace

std::uint64_t package_nesting_parts_scanned() { return parts_scanned.load(std::memory_order_relaxed); }

// `known_within` must be in ascending order and hold entry indices of these very bytes; an index
// taken from another archive would exempt the wrong part. An empty list has every part with one of
// the XML suffixes scanned.
Status check_package_nesting(std::string_view bytes, const std::vector<std::uint64_t>& known_within) {
    auto archive = open_zip_in_memory(bytes);
    if (!archive) return make_error("package is not a readable archive: " + archive.message());
    const zip_int64_t count = libzip().zip_get_num_entries(archive->get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = libzip().zip_get_name(archive->get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
        if (!raw) continue;
        // Lowercased so that a suffix such as ".XML" is scanned too.
        const std::string name = ascii_lower(raw);
        if (!name.ends_with(".xml") && !name.ends_with(".rels") && !name.ends_with(".vml")) continue;
        if (std::binary_search(known_within.begin(), known_within.end(), static_cast<std::uint64_t>(i))) continue;
        // Counted before the read, so a part that cannot be read counts as well.
        parts_scanned.fetch_add(1, std::memory_order_relaxed);
        auto data = read_zip_entry(archive->get(), static_cast<zip_uint64_t>(i));
        if (!data) continue;  // the renderer meets the same damage and reports it
        if (xml::nests_deeper_than(*data, kOfficeXmlDepthLimit)) return office_nesting_too_deep_error();
    }
    return ok_status();
}

std::map<std::string, PackageRelationship> PackageReader::relationships(std::string_view part) const {
    std::map<std::string, PackageRelationship> out;
    const std::string folder = part_folder(part);
    std::string file(part.substr(folder.empty() ? 0 : folder.size() + 1));
    // "word/document.xml" leads to "word/_rels/document.xml.rels", and the empty part, meaning the
    // package itself, to "_rels/.rels".
    const std::string rels = (folder.empty() ? std::string() : folder + "/") + "_rels/" + file + ".rels";
    auto doc = read_xml(rels);
    // A part without relationships is ordinary, so a missing file gives an empty map; unreadable,
    // malformed or too deeply nested files give the same.
    if (!doc) return out;
    for (pugi::xml_node rel : doc->document_element().children()) {
        if (local_name(rel) != "Relationship") continue;
        PackageRelationship entry;
        entry.type = rel.attribute("Type").value();
        const std::string_view mode = rel.attribute("TargetMode").value();
        entry.external = ascii_iequals(mode, "External");
        const std::string target = rel.attribute("Target").value();
        // An external target is kept as written. An internal one is decoded first, then resolved
        // against the folder of the part that owns the relationship.
        entry.target = entry.external ? target : resolve_part_target(folder, percent_decoded(target));
        // The first relationship with a given Id wins; later duplicates are dropped.
        out.emplace(rel.attribute("Id").value(), std::move(entry));
    }
    return out;
}

std::string PackageReader::main_part(std::string_view fallback) const {
    // The map runs in byte order of the ids, not file order, so "rId10" is tried before "rId2".
    // Matching only the end of the type accepts it under different schema prefixes. The fallback
    // is returned without checking that it exists.
    for (const auto& [id, rel] : relationships("")) {
        if (!rel.external && rel.type.ends_with("/officeDocument") && has_part(rel.target)) return rel.target;
    }
    return std::string(fallback);
}

std::string part_folder(std::string_view part) {
    const auto slash = part.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash));
}

// From folder "word", "../media/a.png" gives "media/a.png", while "/xl/b.xml" ignores the folder.
// An empty target, or one with only a fragment, gives the folder itself.
std::string resolve_part_target(std::string_view folder, std::string_view target) {
    std::string path(target.substr(0, target.find('#')));
    for (char& c : path)
        if (c == '\\') c = '/';
    std::vector<std::string> parts;
    if (path.empty() || path.front() != '/') {
        std::size_t start = 0;
        while (start < folder.size()) {
            std::size_t end = folder.find('/', start);
            if (end == std::string_view::npos) end = folder.size();
            if (end > start) parts.emplace_back(folder.substr(start, end - start));
            start = end + 1;
        }
    }
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string piece = path.substr(start, end - start);
        start = end + 1;
        if (piece.empty() || piece == ".") continue;
        if (piece == "..") {
            // A ".." at the package root is ignored, so the result cannot climb above it.
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(piece);
    }
    std::string joined;
    for (const std::string& p : parts) joined += (joined.empty() ? "" : "/") + p;
    return joined;
}

// "w:p" gives "p". The view points into the document's own text and must not outlive it.
std::string_view local_name(const pugi::xml_node& node) {
    std::string_view name = node.name();
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_node child_named(const pugi::xml_node& node, std::string_view name) {
    for (pugi::xml_node child : node.children())
        if (local_name(child) == name) return child;
    // An empty pugixml node can be queried like any other and yields empty results, so callers may
    // chain lookups without a test.
    return {};
}

// Returns the first attribute whose local name fits, prefixed or not. On <p:sldId id="256"
// r:id="rId2"> the name "id" finds "256"; relationship_attribute() is the one that finds "rId2".
pugi::xml_attribute attribute_named(const pugi::xml_node& node, std::string_view name) {
    for (pugi::xml_attribute attr : node.attributes()) {
        std::string_view full = attr.name();
        const auto colon = full.find(':');
        if ((colon == std::string_view::npos ? full : full.substr(colon + 1)) == name) return attr;
    }
    return {};
}

std::string relationship_attribute(const pugi::xml_node& node, std::string_view name) {
    for (pugi::xml_attribute attr : node.attributes()) {
        std::string_view full = attr.name();
        const auto colon = full.find(':');
        // The prefix is required but not compared, which passes over a plain attribute of the same
        // local name.
        if (colon != std::string_view::npos && full.substr(colon + 1) == name) return attr.value();
    }
    return {};
}

void append_markdown_escaped(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size());
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        switch (text[i]) {
            case '\\':
            case '`':
            case '*':
            case '_':
            case '[':
            case ']':
            case '<':
            case '>':
                // Plain stretches are copied whole; only the marks get a backslash.
                out.append(text.data() + from, i - from);
                out.push_back('\\');
                // The mark itself starts the next stretch and is copied with it: "a*b" is written
                // as "a", a backslash, then "*b".
                from = i;
                break;
            default: break;
        }
    }
    out.append(text.data() + from, text.size() - from);
}

std::string markdown_escape(std::string_view text) {
    std::string out;
    append_markdown_escaped(out, text);
    return out;
}

// Any Markdown escaping of the text must come before this step, since markdown_escape() would put
// backslashes into the <br> and the \| written here. Dropping '\r' makes a CRLF yield a single
// <br>.
std::string table_cell_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '|') {
            out += "\\|";
        } else if (c == '\n') {
            out += "<br>";
        } else if (c != '\r') {
            out.push_back(c);
        }
    }
    return out;
}

void append_pipe_table(std::string& out, const std::vector<std::vector<std::string>>& rows) {
    if (rows.empty()) return;
    // Starts at 1 so that rows without cells still give a valid table. The widest row sets the
    // column count and shorter rows are padded: {a, b} and {c} end with the row "| c |  |".
    std::size_t width = 1;
    for (const auto& row : rows) width = std::max(width, row.size());
    auto append_row = [&](const std::vector<std::string>* row) {
        out += "|";
        for (std::size_t i = 0; i < width; ++i) {
            out += " ";
            if (row && i < row->size()) out += table_cell_escape((*row)[i]);
            out += " |";
        }
        out += "\n";
    };
    // The first row always becomes the header, which a pipe table needs above its rule line.
    append_row(&rows.front());
    out += "|";
    for (std::size_t i = 0; i < width; ++i) out += " --- |";
    out += "\n";
    for (std::size_t r = 1; r < rows.size(); ++r) append_row(&rows[r]);
    // The blank line ends the table; text right after it would otherwise be taken as another row.
    out += "\n";
}

}  // namespace brackwen::core::office
