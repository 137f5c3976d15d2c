/*
 * Turns the bytes of an Excel package into Markdown, with a heading and at most one pipe table per
 * sheet. The workbook's relationships lead first to the shared strings and the styles, which must
 * be loaded before any sheet because cells refer to both by index. Cells are gathered in a map
 * keyed by row and column, so the used range is known before a grid is built from it. A sheet or
 * shared strings part that cannot be read fails the whole document.
 */
#include <cmath>
#include <cstdio>
#include <map>

#include "core/office/office_document.h"
#include "core/office/package_parts.h"

namespace brackwen::core::office {

namespace {

// The text of a shared or inline string item: its runs joined.
std::string string_item_text(const pugi::xml_node& item) {
    // Text under children other than t and r, such as phonetic runs (rPh), stays out.
    std::string text;
    for (pugi::xml_node node : item.children()) {
        const std::string_view name = local_name(node);
        if (name == "t") text += node.text().get();
        if (name == "r") text += child_named(node, "t").text().get();
    }
    return text;
}

// A number format code shows a date when it holds a day, month or year
// letter outside quotes and brackets.
bool is_date_format_code(std::string_view code) {
    // "yyyy-mm-dd" and "h:mm" count as dates (the latter by its m), while [Red]0.00 and 0" days"
    // do not, since their letters stand in brackets or quotes. A backslash makes the next
    // character literal, so that one is skipped too.
    bool quoted = false;
    int bracket = 0;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        if (c == '\\') {
            ++i;
            continue;
        }
        if (c == '[') ++bracket;
        if (c == ']' && bracket > 0) --bracket;
        if (bracket > 0) continue;
        if (c == 'd' || c == 'D' || c == 'm' || c == 'M' || c == 'y' || c == 'Y') return true;
    }
    return false;
}

// Asked only for ids to which the styles part gives no format code of its own.
bool is_builtin_date_format(int id) {
    return (id >= 14 && id <= 22) || (id >= 45 && id <= 47) || (id >= 27 && id <= 36) || (id >= 50 && id <= 58);
}

// A serial day of the 1900 date system as an ISO date (with the time when
// the serial has a fraction).
std::string iso_date(double serial) {
    // The negated test also refuses NaN, which strtod can yield. 2958465 is 9999-12-31, the last
    // day with a four-digit year. On an empty result the caller keeps the raw number.
    if (!(serial >= 0) || serial > 2958465) return {};
    auto days = static_cast<long long>(std::floor(serial));
    const double fraction = serial - static_cast<double>(days);
    // Serial 61 becomes 60 and comes out as 1900-03-01; serials 1 to 59 need no shift.
    if (days >= 60) --days;  // the 1900 system counts a 29 February 1900 that never was
    // Days since 1970-01-01 (serial 25569) to a civil date.
    const long long z = days - 25568 + 719468;
    // Years are counted from 1 March so that a leap day comes last, and an era is 400 years or
    // 146097 days. For serial 45292, z = 739191, era = 5, doe = 8706, yoe = 23, doy = 306 and mp =
    // 10, which gives day 1, month 1 and, as January belongs to the next civil year, 2024.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long y = yoe + era * 400;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long d = doy - (153 * mp + 2) / 5 + 1;
    const long long m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%04lld-%02lld-%02lld", y, m, d);
    std::string out = buffer;
    // A fraction of 0.5 is 43200 seconds, written as T12:00:00. Rounding can reach 86400, and the
    // upper bound below keeps T24:00:00 from being written.
    const auto seconds = static_cast<long long>(std::llround(fraction * 86400.0));
    if (seconds > 0 && seconds < 86400) {
        std::snprintf(buffer, sizeof buffer, "T%02lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
        out += buffer;
    }
    return out;
}

// "B12" -> column 1 (0-based), row 11.
bool cell_position(std::string_view ref, std::size_t& column, std::size_t& row) {
    std::size_t i = 0;
    column = 0;
    while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z') {
        // Letters are base 26 digits from 1 to 26: "AA" gives 1 * 26 + 1 = 27, and 26 after the
        // final decrement. Testing the limit inside the loop keeps a long run of letters from
        // overflowing.
        column = column * 26 + static_cast<std::size_t>(ref[i] - 'A' + 1);
        if (column > 16384) return false;
        ++i;
    }
    if (i == 0 || i == ref.size()) return false;
    row = 0;
    for (; i < ref.size(); ++i) {
        if (ref[i] < '0' || ref[i] > '9') return false;
        row = row * 10 + static_cast<std::size_t>(ref[i] - '0');
        if (row > 1048576) return false;
    }
    if (row == 0) return false;
    --column;
    --row;
    return true;
}

}  // namespace

Result<OfficeDocument> read_xlsx_document(std::string_view bytes) {
    auto package = PackageReader::open(bytes);
    if (!package) return std::move(package).error();
    const std::string workbook_part = package->main_part("xl/workbook.xml");
    auto workbook = package->read_xml(workbook_part);
    if (!workbook) return std::move(workbook).error();
    const auto relationships = package->relationships(workbook_part);

    std::vector<std::string> shared;
    std::vector<bool> date_styles;
    for (const auto& [id, rel] : relationships) {
        if (rel.type.ends_with("/sharedStrings")) {
            auto strings = package->read_xml(rel.target);
            if (!strings) return std::move(strings).error();
            // An empty item is stored as well; leaving it out would shift the index of the strings
            // after it.
            for (pugi::xml_node si : strings->document_element().children())
                if (local_name(si) == "si") shared.push_back(string_item_text(si));
        } else if (rel.type.ends_with("/styles")) {
            auto styles = package->read_xml(rel.target);
            if (!styles) continue;
            std::map<int, bool> custom;
            for (pugi::xml_node format : child_named(styles->document_element(), "numFmts").children())
                custom[format.attribute("numFmtId").as_int()] = is_date_format_code(format.attribute("formatCode").value());
            // One entry per child in file order, since a cell's s attribute is a position in this
            // list.
            for (pugi::xml_node xf : child_named(styles->document_element(), "cellXfs").children()) {
                const int id = xf.attribute("numFmtId").as_int();
                const auto it = custom.find(id);
                date_styles.push_back(it != custom.end() ? it->second : is_builtin_date_format(id));
            }
        }
    }

    OfficeDocument result;
    result.family = OfficeContainerFamily::Excel;
    std::string& out = result.markdown;
    for (pugi::xml_node sheet : child_named(workbook->document_element(), "sheets").children()) {
        if (local_name(sheet) != "sheet") continue;
        // A UTF-8 character takes at most four bytes, so beyond this size the text already holds
        // more than kReaderCharacterBudget characters.
        if (out.size() > kReaderCharacterBudget * 4) break;
        out += "## " + markdown_escape(sheet.attribute("name").value()) + "\n\n";
        const auto rel = relationships.find(relationship_attribute(sheet));
        if (rel == relationships.end() || rel->second.external) continue;
        auto part = package->read_xml(rel->second.target);
        if (!part) return std::move(part).error();
        std::map<std::pair<std::size_t, std::size_t>, std::string> cells;
        std::size_t min_row = SIZE_MAX, min_col = SIZE_MAX, max_row = 0, max_col = 0;
        for (pugi::xml_node row : child_named(part->document_element(), "sheetData").children()) {
            std::size_t next_column = 0;
            const std::size_t row_number = row.attribute("r").as_ullong();
            for (pugi::xml_node c : row.children()) {
                if (local_name(c) != "c") continue;
                // A cell without a reference takes the column after the previous cell: behind C5
                // it lands in D. An unusable reference drops the cell and leaves next_column as it
                // was.
                std::size_t column = next_column, r = row_number ? row_number - 1 : 0;
                if (c.attribute("r") && !cell_position(c.attribute("r").value(), column, r)) continue;
                next_column = column + 1;
                const std::string_view type = c.attribute("t").value();
                const std::string raw = child_named(c, "v").text().get();
                std::string value;
                if (type == "s") {
                    // strtoull reads empty text as 0, so the test of raw keeps a cell without a
                    // value from showing the first shared string. An index past the end leaves the
                    // value empty.
                    const std::size_t index = static_cast<std::size_t>(std::strtoull(raw.c_str(), nullptr, 10));
                    if (!raw.empty() && index < shared.size()) value = shared[index];
                } else if (type == "inlineStr") {
                    value = string_item_text(child_named(c, "is"));
                } else if (type == "b") {
                    value = raw == "1" ? "TRUE" : raw.empty() ? "" : "FALSE";
                } else if (type == "str" || type == "e") {
                    value = raw;
                } else {
                    value = raw;
                    const std::size_t style = c.attribute("s").as_ullong();
                    if (!raw.empty() && style < date_styles.size() && date_styles[style]) {
                        char* end = nullptr;
                        const double serial = std::strtod(raw.c_str(), &end);
                        if (end && *end == '\0') {
                            const std::string date = iso_date(serial);
                            if (!date.empty()) value = date;
                        }
                    }
                }
                // Empty cells do not widen the used range.
                if (value.empty()) continue;
                min_row = std::min(min_row, r);
                max_row = std::max(max_row, r);
                min_col = std::min(min_col, column);
                max_col = std::max(max_col, column);
                cells[{r, column}] = markdown_escape(value);
            }
        }
        if (cells.empty()) continue;
        // Cap the used range: a sheet declaring a cell far away must not make
        // a table of millions of empty cells.
        const std::size_t width = std::min<std::size_t>(max_col - min_col + 1, 256);
        // The more columns, the fewer rows: at 256 columns the limit is kReaderCharacterBudget /
        // 1024 + 1. The added 1 leaves room for a row whatever the width.
        const std::size_t height = std::min<std::size_t>(max_row - min_row + 1, kReaderCharacterBudget / (width * 4) + 1);
        std::vector<std::vector<std::string>> rows(height, std::vector<std::string>(width));
        for (auto& [position, value] : cells) {
            const std::size_t r = position.first - min_row, col = position.second - min_col;
            if (r < height && col < width) rows[r][col] = std::move(value);
        }
        append_pipe_table(out, rows);
    }
    // The styles part is passed over when it cannot be read; one over the
    // depth bound refuses the file all the same.
    if (package->nesting_too_deep()) return office_nesting_too_deep_error();
    while (out.ends_with("\n\n")) out.pop_back();
    result.parts_within_depth = package->parts_within_depth();
    return result;
}

}  // namespace brackwen::core::office
