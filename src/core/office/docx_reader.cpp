#include <map>
#include <set>

#include "base/unicode.h"
#include "core/office/office_document.h"
#include "core/office/package_parts.h"

namespace brackwen::core::office {

namespace {

constexpr std::string_view kImageType = "/image";

bool flag_on(const pugi::xml_node& property) {
    if (!property) return false;
    const std::string value = ascii_lower(attribute_named(property, "val").value());
    return value.empty() || (value != "0" && value != "false" && value != "off" && value != "none");
}

struct DocxContext {
    std::map<std::string, int> heading_levels;   // style id -> 1..9
    std::map<std::string, bool> numbering_ordered;  // "numId:ilvl" -> decimal-like
    std::map<std::string, PackageRelationship> relationships;
    std::size_t budget = kReaderCharacterBudget;
};

void read_styles(const PackageReader& package, std::string_view folder, DocxContext& context) {
    auto styles = package.read_xml(std::string(folder) + (folder.empty() ? "" : "/") + "styles.xml");
    if (!styles) return;
    for (pugi::xml_node style : styles->document_element().children()) {
        if (local_name(style) != "style") continue;
        const std::string id = attribute_named(style, "styleId").value();
        const std::string name = ascii_lower(attribute_named(child_named(style, "name"), "val").value());
        int level = 0;
        if (name == "title") level = 1;
        if (name.size() == 9 && name.starts_with("heading ") && name[8] >= '1' && name[8] <= '9') level = name[8] - '0';
        const pugi::xml_node outline = child_named(child_named(style, "pPr"), "outlineLvl");
        if (level == 0 && outline) {
            const int value = std::atoi(attribute_named(outline, "val").value());
            if (value >= 0 && value <= 8) level = value + 1;
        }
        if (level > 0) context.heading_levels[id] = level;
    }
}

void read_numbering(const PackageReader& package, std::string_view folder, DocxContext& context) {
    auto numbering = package.read_xml(std::string(folder) + (folder.empty() ? "" : "/") + "numbering.xml");
    if (!numbering) return;
    std::map<std::string, std::map<std::string, bool>> abstract_levels;
    for (pugi::xml_node node : numbering->document_element().children()) {
        if (local_name(node) != "abstractNum") continue;
        auto& levels = abstract_levels[attribute_named(node, "abstractNumId").value()];
        for (pugi::xml_node level : node.children()) {
            if (local_name(level) != "lvl") continue;
            const std::string format = attribute_named(child_named(level, "numFmt"), "val").value();
            levels[attribute_named(level, "ilvl").value()] = !format.empty() && format != "bullet" && format != "none";
        }
    }
    for (pugi::xml_node node : numbering->document_element().children()) {
        if (local_name(node) != "num") continue;
        const std::string id = attribute_named(node, "numId").value();
        const std::string abstract = attribute_named(child_named(node, "abstractNumId"), "val").value();
        for (const auto& [level, ordered] : abstract_levels[abstract]) context.numbering_ordered[id + ":" + level] = ordered;
    }
}

class DocxWriter {
  public:
    DocxWriter(DocxContext& context, std::string& out) : context_(context), out_(out) {}

    // Recursive over content controls; the part's depth is bounded
    // (kOfficeXmlDepthLimit), and so is this walk.
    void block(const pugi::xml_node& parent) {
        for (pugi::xml_node node : parent.children()) {
            if (out_.size() > context_.budget * 4) return;
            const std::string_view name = local_name(node);
            if (name == "p") {
                paragraph(node);
            } else if (name == "tbl") {
                table(node);
            } else if (name == "sdt") {
                block(child_named(node, "sdtContent"));
            }
        }
    }

  private:
    // The inline text of a paragraph (or a cell paragraph), with emphasis,
    // links and pictures.
    std::string inline_text(const pugi::xml_node& parent) {
        std::string text;
        append_inline_text(parent, text);
        return text;
    }

    // Appends to `text` rather than returning it, so that nested containers
    // do not copy their text once per level. Recursive; bounded by the
    // part's depth (kOfficeXmlDepthLimit).
    void append_inline_text(const pugi::xml_node& parent, std::string& text) {
        for (pugi::xml_node node : parent.children()) {
            if (text.size() > context_.budget * 4) return;
            const std::string_view name = local_name(node);
            if (name == "r") {
                text += run(node);
            } else if (name == "hyperlink") {
                const auto rel = context_.relationships.find(relationship_attribute(node));
                if (rel != context_.relationships.end() && rel->second.external) {
                    std::string label;
                    append_inline_text(node, label);
                    if (!label.empty()) {
                        text += "[" + label + "](" + rel->second.target + ")";
                    }
                } else {
                    append_inline_text(node, text);
                }
            } else if (name == "fldSimple" || name == "smartTag" || name == "ins" || name == "sdt" ||
                       name == "sdtContent" || name == "customXml") {
                append_inline_text(node, text);
            }
        }
    }

    std::string run(const pugi::xml_node& r) {
        const pugi::xml_node props = child_named(r, "rPr");
        const bool bold = flag_on(child_named(props, "b"));
        const bool italic = flag_on(child_named(props, "i"));
        std::string text;
        std::string pictures;
        for (pugi::xml_node node : r.children()) {
            const std::string_view name = local_name(node);
            if (name == "t") {
                text += markdown_escape(node.text().get());
            } else if (name == "tab") {
                text += "\t";
            } else if (name == "br" || name == "cr") {
                text += "\n";
            } else if (name == "drawing" || name == "pict" || name == "object") {
                pictures += picture_references(node);
            }
        }
        const std::string marker = bold && italic ? "***" : bold ? "**" : italic ? "*" : "";
        const auto first = text.find_first_not_of(" \t\n");
        if (marker.empty() || first == std::string::npos) return text + pictures;
        const auto last = text.find_last_not_of(" \t\n");
        return text.substr(0, first) + marker + text.substr(first, last - first + 1) + marker + text.substr(last + 1) +
               pictures;
    }

    std::string picture_references(const pugi::xml_node& node) {
        std::string out;
        std::string description;
        // Recursive over the drawing's elements, bounded by the part's depth.
        auto visit = [&](auto&& self, const pugi::xml_node& n) -> void {
            const std::string_view name = local_name(n);
            if (name == "docPr") {
                description = attribute_named(n, "descr").value();
                if (description.empty()) description = attribute_named(n, "name").value();
            }
            if (name == "blip" || name == "imagedata") {
                std::string id = relationship_attribute(n, name == "blip" ? "embed" : "id");
                if (!id.empty()) out += "![" + markdown_escape(description) + "](" + id + ")";
            }
            for (pugi::xml_node child : n.children()) self(self, child);
        };
        visit(visit, node);
        return out;
    }

    void paragraph(const pugi::xml_node& p) {
        const pugi::xml_node props = child_named(p, "pPr");
        std::string text = inline_text(p);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n')) text.pop_back();
        if (text.empty()) return;
        int level = 0;
        const auto style = context_.heading_levels.find(attribute_named(child_named(props, "pStyle"), "val").value());
        if (style != context_.heading_levels.end()) level = style->second;
        const pugi::xml_node outline = child_named(props, "outlineLvl");
        if (level == 0 && outline) {
            const int value = std::atoi(attribute_named(outline, "val").value());
            if (value >= 0 && value <= 8) level = value + 1;
        }
        const pugi::xml_node numbering = child_named(props, "numPr");
        // A paragraph right below a list item would read as that item's
        // continuation: close the list with a blank line first.
        if (level > 0 || !numbering) end_list();
        if (level > 0) {
            for (char& c : text)
                if (c == '\n') c = ' ';
            out_ += std::string(static_cast<std::size_t>(level), '#') + " " + text + "\n\n";
        } else if (numbering) {
            const std::string id = attribute_named(child_named(numbering, "numId"), "val").value();
            std::string ilvl = attribute_named(child_named(numbering, "ilvl"), "val").value();
            if (ilvl.empty()) ilvl = "0";
            const int depth = std::min(std::max(std::atoi(ilvl.c_str()), 0), 8);
            const auto ordered = context_.numbering_ordered.find(id + ":" + ilvl);
            const bool is_ordered = ordered != context_.numbering_ordered.end() && ordered->second;
            out_ += std::string(static_cast<std::size_t>(depth) * 2, ' ') + (is_ordered ? "1. " : "- ") + text + "\n";
            in_list_ = true;
            return;
        } else {
            out_ += text + "\n\n";
        }
        in_list_ = false;
    }

    void end_list() {
        if (in_list_) out_ += "\n";
        in_list_ = false;
    }

    void table(const pugi::xml_node& tbl) {
        end_list();
        std::vector<std::vector<std::string>> rows;
        for (pugi::xml_node tr : tbl.children()) {
            if (local_name(tr) != "tr") continue;
            std::vector<std::string> row;
            for (pugi::xml_node tc : tr.children()) {
                if (local_name(tc) != "tc") continue;
                std::string cell;
                for (pugi::xml_node p : tc.children()) {
                    if (local_name(p) != "p") continue;
                    std::string text = inline_text(p);
                    if (text.empty()) continue;
                    if (!cell.empty()) cell += "<br>";
                    cell += text;
                }
                row.push_back(std::move(cell));
            }
            rows.push_back(std::move(row));
        }
        append_pipe_table(out_, rows);
    }

    DocxContext& context_;
    std::string& out_;
    bool in_list_ = false;
};

}  // namespace

Result<OfficeDocument> read_docx_document(std::string_view bytes) {
    auto package = PackageReader::open(bytes);
    if (!package) return std::move(package).error();
    const std::string main_part = package->main_part("word/document.xml");
    auto document = package->read_xml(main_part);
    if (!document) return std::move(document).error();
    DocxContext context;
    const std::string folder = part_folder(main_part);
    read_styles(*package, folder, context);
    read_numbering(*package, folder, context);
    context.relationships = package->relationships(main_part);

    // A styles or numbering part over the depth bound was passed over above;
    // the file is refused all the same.
    if (package->nesting_too_deep()) return office_nesting_too_deep_error();

    OfficeDocument result;
    result.family = OfficeContainerFamily::Word;
    DocxWriter writer(context, result.markdown);
    writer.block(child_named(document->document_element(), "body"));
    while (result.markdown.size() >= 2 && result.markdown.ends_with("\n\n")) result.markdown.pop_back();

    for (const auto& [id, rel] : context.relationships) {
        if (rel.external || !rel.type.ends_with(kImageType)) continue;
        auto data = package->read_part(rel.target);
        if (!data) continue;
        OfficeMediaEntry entry;
        entry.bytes = std::move(*data);
        const auto slash = rel.target.rfind('/');
        const auto dot = rel.target.rfind('.');
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
            entry.extension = rel.target.substr(dot + 1);
        result.media.emplace(id, std::move(entry));
    }
    return result;
}

}  // namespace brackwen::core::office
