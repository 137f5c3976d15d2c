#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/office/office_zip.h"

// The parts of an Office package: lookup by normalised name, capped reads,
// relationship parts and target resolution, and Markdown text helpers the
// readers share.
namespace brackwen::core::office {

struct PackageRelationship {
    std::string type;
    std::string target;  // resolved part name, or the raw target when external
    bool external = false;
};

class PackageReader {
  public:
    static Result<PackageReader> open(std::string_view bytes);

    bool has_part(std::string_view name) const;
    // The part's bytes through the declared-size cap; not_found when absent.
    Result<std::string> read_part(std::string_view name) const;
    // The part parsed with pugixml (predefined and numeric references only,
    // no DOCTYPE). A part nested deeper than kOfficeXmlDepthLimit fails with
    // kOfficeNestingTooDeep and marks the package (nesting_too_deep()), so a
    // reader that passes over an unreadable secondary part still refuses it.
    Result<pugi::xml_document> read_xml(std::string_view name) const;
    bool nesting_too_deep() const { return nesting_too_deep_; }
    // The archive entries (by index, ascending) of the parts read_xml parsed
    // and found within the depth bound: the nesting check of the same bytes
    // need not scan them again.
    std::vector<std::uint64_t> parts_within_depth() const;
    // The package's main part: the target of its officeDocument
    // relationship when that part exists, else `fallback`.
    std::string main_part(std::string_view fallback) const;
    // The relationships of `part` ("" for the package), by id.
    std::map<std::string, PackageRelationship> relationships(std::string_view part) const;

  private:
    std::optional<zip_uint64_t> entry_index(std::string_view name) const;

    ZipArchive archive_;
    std::map<std::string, zip_uint64_t, std::less<>> index_;  // normalised name -> entry
    mutable bool nesting_too_deep_ = false;
    mutable std::vector<std::uint64_t> within_depth_;
};

// True when an element of `document` lies more than `limit` levels deep (the
// root element is level 1). The walk is pugixml's own, without recursion.
bool xml_nested_deeper_than(const pugi::xml_document& document, std::size_t limit);

// The visual renderers of the page parse every XML part of a package they
// are given: fails with kOfficeNestingTooDeep when one (".xml", ".rels" or
// ".vml", any letter case) is nested deeper than kOfficeXmlDepthLimit. A
// part that is not well-formed is left to the renderer, which refuses it.
// The entries in `known_within` (indices, ascending; parts_within_depth() of
// a reader over the same bytes) are not scanned again.
Status check_package_nesting(std::string_view bytes, const std::vector<std::uint64_t>& known_within = {});

// How many parts the nesting check has scanned in this process: tests and
// benches tell by it whether a part was parsed again.
std::uint64_t package_nesting_parts_scanned();

// The folder of a part name ("word/document.xml" -> "word").
std::string part_folder(std::string_view part);
// Resolves a relationship target against a folder; "/" starts at the root.
std::string resolve_part_target(std::string_view folder, std::string_view target);

// The local name of an element ("w:p" -> "p").
std::string_view local_name(const pugi::xml_node& node);
// The first child whose local name is `name`.
pugi::xml_node child_named(const pugi::xml_node& node, std::string_view name);
// The relationship id an element refers by ("r:id", "r:embed"): a prefixed
// attribute with that local name, so that an unprefixed "id" is not taken.
std::string relationship_attribute(const pugi::xml_node& node, std::string_view name = "id");
// An attribute by local name.
pugi::xml_attribute attribute_named(const pugi::xml_node& node, std::string_view name);

// Text escaped for Markdown inline content, and for a pipe-table cell.
std::string markdown_escape(std::string_view text);
std::string table_cell_escape(std::string_view text);
// The Markdown escaping, appended to `out`.
void append_markdown_escaped(std::string& out, std::string_view text);
// A pipe table, the first row as its header; rows padded to equal width.
void append_pipe_table(std::string& out, const std::vector<std::vector<std::string>>& rows);

}  // namespace brackwen::core::office
