/*
 * Turns the bytes of a PowerPoint package into Markdown, and sends each document family to its
 * reader. The presentation part lists the slides in order; for each one, write_shapes walks the
 * shape tree of the slide's part and fills a body and a title separately, since the title belongs
 * in the heading above the body but may turn up anywhere in the tree. Text is collected raw by
 * paragraph_text and escaped when it is placed in the output.
 */
#include "core/office/office_document.h"
#include "core/office/package_parts.h"

namespace brackwen::core::office {

namespace {

// A line break becomes a newline inside the text, so a caller that needs a single line has to
// replace it, as the slide title does.
std::string paragraph_text(const pugi::xml_node& p) {
    std::string text;
    for (pugi::xml_node node : p.children()) {
        const std::string_view name = local_name(node);
        if (name == "r" || name == "fld") text += child_named(node, "t").text().get();
        if (name == "br") text += "\n";
    }
    return text;
}

// Empty paragraphs are dropped, so they leave neither blank blocks in the body nor stray <br>
// marks in a table cell.
std::vector<std::string> text_body_paragraphs(const pugi::xml_node& body) {
    std::vector<std::string> out;
    for (pugi::xml_node p : body.children()) {
        if (local_name(p) != "p") continue;
        std::string text = paragraph_text(p);
        if (!text.empty()) out.push_back(std::move(text));
    }
    return out;
}

// A placeholder without a type attribute is not a title; its text goes to the body.
bool is_title_shape(const pugi::xml_node& shape) {
    const pugi::xml_node placeholder = child_named(child_named(child_named(shape, "nvSpPr"), "nvPr"), "ph");
    const std::string_view type = placeholder.attribute("type").value();
    return placeholder && (type == "title" || type == "ctrTitle");
}

// Shapes in tree order: text boxes as paragraphs, tables as pipe tables,
// groups descended into (recursively: the part's depth, at most
// kOfficeXmlDepthLimit, bounds the groups).
void write_shapes(const pugi::xml_node& tree, std::string& out, std::string& title) {
    for (pugi::xml_node shape : tree.children()) {
        const std::string_view name = local_name(shape);
        if (name == "sp") {
            const auto paragraphs = text_body_paragraphs(child_named(shape, "txBody"));
            // The first title shape with text gives the slide's title; a later one is written to
            // the body like any text box. The title is shared with the recursive calls, so one
            // found inside a group counts too.
            if (is_title_shape(shape) && title.empty()) {
                for (const std::string& p : paragraphs) title += (title.empty() ? "" : " ") + p;
                continue;
            }
            for (const std::string& p : paragraphs) out += markdown_escape(p) + "\n\n";
        } else if (name == "grpSp") {
            write_shapes(shape, out, title);
        } else if (name == "graphicFrame") {
            const pugi::xml_node table = child_named(child_named(child_named(shape, "graphic"), "graphicData"), "tbl");
            // A frame that holds something other than a table, such as a chart, adds nothing.
            if (!table) continue;
            std::vector<std::vector<std::string>> rows;
            for (pugi::xml_node tr : table.children()) {
                if (local_name(tr) != "tr") continue;
                std::vector<std::string> row;
                for (pugi::xml_node tc : tr.children()) {
                    if (local_name(tc) != "tc") continue;
                    std::string cell;
                    // A pipe table row must stay on one line, so paragraphs are joined with <br>
                    // instead of blank lines.
                    for (const std::string& p : text_body_paragraphs(child_named(tc, "txBody")))
                        cell += (cell.empty() ? "" : "<br>") + markdown_escape(p);
                    // An empty cell is kept, or the cells after it would move one column to the
                    // left.
                    row.push_back(std::move(cell));
                }
                rows.push_back(std::move(row));
            }
            append_pipe_table(out, rows);
        }
    }
}

}  // namespace

Result<OfficeDocument> read_pptx_document(std::string_view bytes) {
    auto package = PackageReader::open(bytes);
    if (!package) return std::move(package).error();
    const std::string presentation_part = package->main_part("ppt/presentation.xml");
    auto presentation = package->read_xml(presentation_part);
    if (!presentation) return std::move(presentation).error();
    const auto relationships = package->relationships(presentation_part);
    OfficeDocument result;
    result.family = OfficeContainerFamily::PowerPoint;
    std::string& out = result.markdown;
    std::size_t number = 0;
    for (pugi::xml_node slide : child_named(presentation->document_element(), "sldIdLst").children()) {
        if (local_name(slide) != "sldId") continue;
        if (out.size() > kReaderCharacterBudget * 4) break;
        // Counted before the relationship is looked up, so a slide whose part is not in the
        // package still gets its heading and the later slides keep their numbers.
        ++number;
        const auto rel = relationships.find(relationship_attribute(slide));
        std::string body;
        std::string title;
        if (rel != relationships.end() && !rel->second.external) {
            auto part = package->read_xml(rel->second.target);
            if (!part) return std::move(part).error();
            write_shapes(child_named(child_named(part->document_element(), "cSld"), "spTree"), body, title);
        }
        // A Markdown heading ends at the newline, so the rest of the title would fall into the
        // body.
        for (char& c : title)
            if (c == '\n') c = ' ';
        out += "## Slide " + std::to_string(number) + (title.empty() ? "" : ": " + markdown_escape(title)) + "\n\n";
        out += body;
    }
    if (package->nesting_too_deep()) return office_nesting_too_deep_error();
    while (out.ends_with("\n\n")) out.pop_back();
    result.parts_within_depth = package->parts_within_depth();
    return result;
}

Result<OfficeDocument> read_office_document(OfficeContainerFamily family, std::string_view bytes) {
    switch (family) {
        case OfficeContainerFamily::Word: return read_docx_document(bytes);
        case OfficeContainerFamily::Excel: return read_xlsx_document(bytes);
        case OfficeContainerFamily::PowerPoint: return read_pptx_document(bytes);
        case OfficeContainerFamily::LegacyWord: return read_legacy_word_document(bytes);
    }
    return make_error("unknown document family");
}

}  // namespace brackwen::core::office
