#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/office/office_file.h"

// The document readers behind the Markdown preview: each treats its input as
// hostile (every package part read through the declared-size cap, every
// legacy table bounds-checked) and gives Markdown text plus the pictures.
namespace brackwen::core::office {

struct OfficeMediaEntry {
    std::string bytes;
    std::optional<std::string> extension;  // after the part name's last "."
};

// A legacy Word picture in text order.
struct LegacyPicture {
    std::string bytes;
    std::string hint;  // "emf", "wmf", "png", "jpg", ... or "bin"
};

struct OfficeDocument {
    OfficeContainerFamily family = OfficeContainerFamily::Word;
    std::string markdown;
    // DOCX: image relationships by id ("rId5"), the id the Markdown uses.
    std::map<std::string, OfficeMediaEntry> media;
    std::vector<LegacyPicture> pictures;
    // ZIP packages: the entries whose XML the reader parsed within the depth
    // bound (PackageReader::parts_within_depth).
    std::vector<std::uint64_t> parts_within_depth;
};

// Readers may stop once the text passes this many characters: the preview
// keeps no more.
inline constexpr std::size_t kReaderCharacterBudget = 250001;

// Deepest element nesting of a package part that is read or handed to the
// page. The readers walk containers recursively (content controls,
// hyperlinks, group shapes, the drawing of a picture), and so do the page's
// visual renderers, so the depth of a part bounds their stack: 60,000 nested
// content controls overflowed it. Office suites write a few dozen levels (a
// table inside a table takes three); 256 is also the libxml2 parser's
// default bound. A part nested deeper refuses the whole file with
// kOfficeNestingTooDeep.
inline constexpr std::size_t kOfficeXmlDepthLimit = 256;
inline constexpr std::string_view kOfficeNestingTooDeep = "Office document is nested more than 256 levels deep";
// The detail that marks that refusal, so callers tell it apart without
// reading its text.
struct OfficeNestingTooDeep {};
inline Error office_nesting_too_deep_error() {
    return Error{std::string(kOfficeNestingTooDeep), ErrorKind::other, OfficeNestingTooDeep{}};
}
inline bool is_office_nesting_too_deep(const Error& error) {
    return error.detail_as<OfficeNestingTooDeep>() != nullptr;
}

// Parses `bytes` with the reader of `family`; the failure is the reader's
// own text.
Result<OfficeDocument> read_office_document(OfficeContainerFamily family, std::string_view bytes);

Result<OfficeDocument> read_docx_document(std::string_view bytes);
Result<OfficeDocument> read_xlsx_document(std::string_view bytes);
Result<OfficeDocument> read_pptx_document(std::string_view bytes);
Result<OfficeDocument> read_legacy_word_document(std::string_view bytes);

}  // namespace brackwen::core::office
