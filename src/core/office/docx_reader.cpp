#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <optional>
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

// List numbering: a paragraph's w:numPr (w:numId, w:ilvl), given directly
// or by its style, names an instance of numbering.xml (w:num) whose abstract
// definition (w:abstractNum, with the instance's overrides) gives every level
// its format (w:numFmt), its marker text (w:lvlText, "%1." ...) and its start.
constexpr std::size_t kListLevels = 9;
// basedOn links followed from one style, and numStyleLink hops from one
// abstract definition: a hostile file may chain styles in a loop.
constexpr std::size_t kStyleChainLimit = 32;
// Bytes of a level's marker text kept, and the largest start value taken.
constexpr std::size_t kMarkerTextLimit = 64;
constexpr long kListStartLimit = 999999999;

struct ListLevel {
    std::string format = "decimal";
    std::optional<std::string> text;  // w:lvlText, when given
    long start = 1;
    std::string style;  // w:pStyle: paragraphs of this style take this level
};
using ListLevels = std::array<ListLevel, kListLevels>;

// A w:numPr as written: either part may be absent.
struct NumberingReference {
    std::optional<std::string> num_id;
    std::optional<std::size_t> level;
};

// Where each level of one list instance stands.
struct ListCounters {
    std::array<long, kListLevels> value{};
    std::array<bool, kListLevels> started{};
};

struct DocxContext {
    std::map<std::string, int> heading_levels;   // style id -> 1..9
    std::map<std::string, NumberingReference> style_numbering;  // style id -> numPr, through basedOn
    std::map<std::string, ListLevels> lists;       // numId -> its levels
    std::map<std::string, ListCounters> counters;  // numId -> counters, as the body is read
    std::map<std::string, PackageRelationship> relationships;
    std::size_t budget = kReaderCharacterBudget;
};

long clamped_number(const char* text, long low, long high) {
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (end == text) return low;
    return static_cast<long>(std::clamp<long long>(value, low, high));
}

NumberingReference numbering_reference(const pugi::xml_node& num_pr) {
    NumberingReference reference;
    if (const pugi::xml_node id = child_named(num_pr, "numId")) reference.num_id = attribute_named(id, "val").value();
    if (const pugi::xml_node level = child_named(num_pr, "ilvl"))
        reference.level = static_cast<std::size_t>(clamped_number(attribute_named(level, "val").value(), 0, kListLevels - 1));
    return reference;
}

void read_styles(const PackageReader& package, std::string_view folder, DocxContext& context) {
    auto styles = package.read_xml(std::string(folder) + (folder.empty() ? "" : "/") + "styles.xml");
    if (!styles) return;
    std::map<std::string, std::string> based_on;
    std::map<std::string, NumberingReference> own_numbering;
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
        if (const pugi::xml_node parent = child_named(style, "basedOn")) based_on[id] = attribute_named(parent, "val").value();
        if (const pugi::xml_node num_pr = child_named(child_named(style, "pPr"), "numPr"))
            own_numbering[id] = numbering_reference(num_pr);
    }
    // A style without numbering of its own takes the nearest one up its
    // basedOn chain.
    for (const auto& [id, parent] : based_on) {
        if (own_numbering.contains(id)) continue;
        std::string at = parent;
        for (std::size_t hop = 0; hop < kStyleChainLimit; ++hop) {
            if (const auto found = own_numbering.find(at); found != own_numbering.end()) {
                context.style_numbering[id] = found->second;
                break;
            }
            const auto next = based_on.find(at);
            if (next == based_on.end()) break;
            at = next->second;
        }
    }
    for (auto& [id, reference] : own_numbering) context.style_numbering[id] = std::move(reference);
}

void read_list_level(const pugi::xml_node& lvl, ListLevel& level) {
    if (const pugi::xml_node format = child_named(lvl, "numFmt")) level.format = attribute_named(format, "val").value();
    if (const pugi::xml_node text = child_named(lvl, "lvlText")) {
        std::string value = attribute_named(text, "val").value();
        if (value.size() > kMarkerTextLimit) {
            std::size_t cut = kMarkerTextLimit;  // not inside a UTF-8 sequence
            while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
            value.resize(cut);
        }
        level.text = std::move(value);
    }
    if (const pugi::xml_node start = child_named(lvl, "start"))
        level.start = clamped_number(attribute_named(start, "val").value(), 0, kListStartLimit);
    if (const pugi::xml_node style = child_named(lvl, "pStyle")) level.style = attribute_named(style, "val").value();
}

void read_numbering(const PackageReader& package, std::string_view folder, DocxContext& context) {
    auto numbering = package.read_xml(std::string(folder) + (folder.empty() ? "" : "/") + "numbering.xml");
    if (!numbering) return;
    struct Abstract {
        ListLevels levels;
        std::string style_link;  // w:numStyleLink: the levels are those of a numbering style's list
    };
    std::map<std::string, Abstract> abstracts;
    std::map<std::string, pugi::xml_node> nums;
    for (pugi::xml_node node : numbering->document_element().children()) {
        const std::string_view name = local_name(node);
        if (name == "abstractNum") {
            Abstract& abstract = abstracts[attribute_named(node, "abstractNumId").value()];
            if (const pugi::xml_node link = child_named(node, "numStyleLink"))
                abstract.style_link = attribute_named(link, "val").value();
            for (pugi::xml_node lvl : node.children()) {
                if (local_name(lvl) != "lvl") continue;
                const long index = clamped_number(attribute_named(lvl, "ilvl").value(), -1, kListLevels);
                if (index >= 0 && index < static_cast<long>(kListLevels)) read_list_level(lvl, abstract.levels[index]);
            }
        } else if (name == "num") {
            nums.emplace(attribute_named(node, "numId").value(), node);
        }
    }
    auto abstract_of = [&](const pugi::xml_node& num) -> const Abstract* {
        const auto found = abstracts.find(attribute_named(child_named(num, "abstractNumId"), "val").value());
        return found == abstracts.end() ? nullptr : &found->second;
    };
    for (const auto& [id, num] : nums) {
        const Abstract* abstract = abstract_of(num);
        // A definition linked to a numbering style takes the list that style names.
        for (std::size_t hop = 0; abstract && !abstract->style_link.empty() && hop < kStyleChainLimit; ++hop) {
            const auto style = context.style_numbering.find(abstract->style_link);
            if (style == context.style_numbering.end() || !style->second.num_id) break;
            const auto linked = nums.find(*style->second.num_id);
            if (linked == nums.end()) break;
            const Abstract* next = abstract_of(linked->second);
            if (!next || next == abstract) break;
            abstract = next;
        }
        if (!abstract) continue;
        ListLevels levels = abstract->levels;
        for (pugi::xml_node override_node : num.children()) {
            if (local_name(override_node) != "lvlOverride") continue;
            const long index = clamped_number(attribute_named(override_node, "ilvl").value(), -1, kListLevels);
            if (index < 0 || index >= static_cast<long>(kListLevels)) continue;
            if (const pugi::xml_node lvl = child_named(override_node, "lvl")) read_list_level(lvl, levels[index]);
            if (const pugi::xml_node start = child_named(override_node, "startOverride"))
                levels[index].start = clamped_number(attribute_named(start, "val").value(), 0, kListStartLimit);
        }
        context.lists.emplace(id, std::move(levels));
    }
}

std::string roman_numeral(long value) {
    static constexpr std::pair<long, std::string_view> kDigits[] = {
        {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"},
        {50, "l"},   {40, "xl"},  {10, "x"},  {9, "ix"},   {5, "v"},   {4, "iv"}, {1, "i"}};
    std::string out;
    for (const auto& [amount, digits] : kDigits) {
        while (value >= amount) {
            out += digits;
            value -= amount;
        }
    }
    return out;
}

// One counter value in a level's number format; formats without a written
// form here (and values past the letter and Roman ranges) read as decimal.
std::string format_list_number(long value, std::string_view format) {
    const bool upper = format.starts_with("upper");
    std::string out;
    if ((format == "lowerLetter" || format == "upperLetter") && value >= 1 && value <= 26 * 30) {
        // Word's letters: a..z, then aa..zz, then aaa..
        out.assign(static_cast<std::size_t>((value - 1) / 26 + 1), static_cast<char>('a' + (value - 1) % 26));
    } else if ((format == "lowerRoman" || format == "upperRoman") && value >= 1 && value <= 3999) {
        out = roman_numeral(value);
    } else if (format == "decimalZero" && value >= 0 && value < 10) {
        return "0" + std::to_string(value);
    } else {
        return std::to_string(value);
    }
    if (upper)
        for (char& c : out) c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The marker a list item shows: its level's text with every "%1".."%9"
// replaced by that level's counter in that level's format.
std::string list_marker(const ListLevels& levels, const ListCounters& counters, std::size_t level) {
    const ListLevel& own = levels[level];
    const std::string text = own.text ? *own.text : "%" + std::to_string(level + 1) + ".";
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
            const auto referenced = static_cast<std::size_t>(text[i + 1] - '1');
            const ListLevel& shown = levels[referenced];
            const long value = counters.started[referenced] ? counters.value[referenced] : shown.start;
            out += format_list_number(value, shown.format == "bullet" || shown.format == "none" ? "decimal" : shown.format);
            ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// A marker written as the start of a list item's text, so that Markdown
// takes it as text rather than as a heading, list or block mark.
std::string marker_as_text(std::string_view marker) {
    std::string out = markdown_escape(marker);
    if (!out.empty() && (out.front() == '#' || out.front() == '+' || out.front() == '-' || out.front() == '='))
        out.insert(0, "\\");
    std::size_t digits = 0;
    while (digits < out.size() && out[digits] >= '0' && out[digits] <= '9') ++digits;
    if (digits > 0 && digits < out.size() && (out[digits] == '.' || out[digits] == ')')) out.insert(digits, "\\");
    return out;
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

    // A paragraph's place in a list, its counters advanced: what its own
    // w:numPr names, else what its style's does (a level of the list that
    // names the style when neither gives one); numId "0" takes a style's
    // numbering away.
    struct ListItem {
        std::size_t level = 0;
        bool bullet = false;
        std::string marker;  // the marker text of a numbered item
    };

    std::optional<ListItem> list_item(const pugi::xml_node& props, const std::string& style_id) {
        NumberingReference direct;
        if (const pugi::xml_node num_pr = child_named(props, "numPr")) direct = numbering_reference(num_pr);
        NumberingReference from_style;
        if (const auto found = context_.style_numbering.find(style_id); !style_id.empty() && found != context_.style_numbering.end())
            from_style = found->second;
        const std::optional<std::string>& num_id = direct.num_id ? direct.num_id : from_style.num_id;
        if (!num_id || *num_id == "0") return std::nullopt;
        const auto list = context_.lists.find(*num_id);
        if (list == context_.lists.end()) return std::nullopt;
        ListItem item;
        if (direct.level) {
            item.level = *direct.level;
        } else if (!direct.num_id && from_style.level) {
            item.level = *from_style.level;
        } else if (!direct.num_id) {
            for (std::size_t i = 0; i < kListLevels; ++i) {
                if (list->second[i].style == style_id) {
                    item.level = i;
                    break;
                }
            }
        }
        const ListLevel& definition = list->second[item.level];
        ListCounters& counters = context_.counters[*num_id];
        counters.value[item.level] = counters.started[item.level] ? counters.value[item.level] + 1 : definition.start;
        counters.started[item.level] = true;
        // A deeper level starts afresh under each new item above it.
        for (std::size_t deeper = item.level + 1; deeper < kListLevels; ++deeper) counters.started[deeper] = false;
        item.bullet = definition.format == "bullet";
        if (!item.bullet) item.marker = list_marker(list->second, counters, item.level);
        return item;
    }

    // "12." or "12)": a marker Markdown writes as an ordered item itself.
    static bool is_ordered_item_marker(std::string_view marker) {
        std::size_t digits = 0;
        while (digits < marker.size() && marker[digits] >= '0' && marker[digits] <= '9') ++digits;
        return digits >= 1 && digits <= 9 && marker.size() == digits + 1 && (marker.back() == '.' || marker.back() == ')');
    }

    // A list item nested by its level under the open items above it (at
    // their content column, as Markdown nests); a marker Markdown has no
    // ordered form for ("a.", "IV.", "1.2.") starts the item's text.
    void list_line(const ListItem& item, const std::string& text) {
        while (!open_items_.empty() && open_items_.back().level >= item.level) open_items_.pop_back();
        const std::size_t indent = open_items_.empty() ? 0 : open_items_.back().content_column;
        std::string mark = item.bullet || !is_ordered_item_marker(item.marker) ? "- " : item.marker + " ";
        out_ += std::string(indent, ' ') + mark;
        if (!item.bullet && !is_ordered_item_marker(item.marker) && !item.marker.empty())
            out_ += marker_as_text(item.marker) + " ";
        out_ += text + "\n";
        open_items_.push_back({item.level, indent + mark.size()});
        in_list_ = true;
    }

    void paragraph(const pugi::xml_node& p) {
        const pugi::xml_node props = child_named(p, "pPr");
        const std::string style_id = attribute_named(child_named(props, "pStyle"), "val").value();
        // An empty item still takes its number.
        const std::optional<ListItem> item = list_item(props, style_id);
        std::string text = inline_text(p);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n')) text.pop_back();
        if (text.empty()) return;
        int level = 0;
        const auto style = context_.heading_levels.find(style_id);
        if (style != context_.heading_levels.end()) level = style->second;
        const pugi::xml_node outline = child_named(props, "outlineLvl");
        if (level == 0 && outline) {
            const int value = std::atoi(attribute_named(outline, "val").value());
            if (value >= 0 && value <= 8) level = value + 1;
        }
        // A paragraph right below a list item would read as that item's
        // continuation: close the list with a blank line first.
        if (level > 0 || !item) end_list();
        if (level > 0) {
            for (char& c : text)
                if (c == '\n') c = ' ';
            // A numbered heading ("2.1 Scope") keeps its number.
            const std::string number = item && !item->bullet && !item->marker.empty() ? marker_as_text(item->marker) + " " : "";
            out_ += std::string(static_cast<std::size_t>(level), '#') + " " + number + text + "\n\n";
        } else if (item) {
            list_line(*item, text);
            return;
        } else {
            out_ += text + "\n\n";
        }
        in_list_ = false;
    }

    void end_list() {
        if (in_list_) out_ += "\n";
        in_list_ = false;
        open_items_.clear();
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

    struct OpenItem {
        std::size_t level = 0;
        std::size_t content_column = 0;
    };

    DocxContext& context_;
    std::string& out_;
    bool in_list_ = false;
    std::vector<OpenItem> open_items_;  // at most kListLevels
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
    result.parts_within_depth = package->parts_within_depth();
    return result;
}

}  // namespace brackwen::core::office
