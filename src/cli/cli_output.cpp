/*
 * Turns the events of a turn into text for the terminal and for the events file. event_lines
 * passes the strings it prints through escape_terminal_text, while events_json_text joins the
 * events' own JSON into one array and lets indent_compact_json lay it out. The functions only
 * build and return strings: they share no state and write nothing themselves.
 */
#include "cli/cli_output.h"

namespace brackwen::cli {

namespace {

void append_escape(std::string& out, unsigned value) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u00";
    out += kHex[(value >> 4) & 0xF];
    out += kHex[value & 0xF];
}

std::string opt(const std::optional<std::string>& value) {
    return value ? escape_terminal_text(*value) : std::string();
}

// The depth must not be negative, since the cast would make it a huge count; balanced JSON keeps
// it at zero or above.
void indent(std::string& out, int depth) {
    out += '\n';
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

}  // namespace

std::string escape_terminal_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control
        // characters below 0x20.
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) {
            append_escape(out, c);
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // U+0080..U+009F, the C1 controls, in their UTF-8 form.
            append_escape(out, static_cast<unsigned char>(text[i + 1]));
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string event_lines(const std::vector<protocol::AiStreamEvent>& events) {
    std::string out;
    for (const auto& event : events) {
        if (event.type == "meta") {
            if (!event.model) continue;
            out += "meta model=" + opt(event.model) + " reasoning=" + opt(event.reasoning_effort) + "\n";
        } else if (event.type == "done") {
            const std::size_t count = event.modified_files ? event.modified_files->size() : 0;
            out += "done modified_files=" + std::to_string(count) + "\n";
        } else if (event.type == "error") {
            out += "error " + opt(event.error) + "\n";
        } else if (event.type == "tool_start") {
            out += "tool_start name=" + opt(event.tool_name) + " id=" + opt(event.tool_call_id) + "\n";
        } else if (event.type == "tool_result") {
            // A result without tool_ok is printed as ok=false.
            out += "tool_result name=" + opt(event.tool_name) +
                   " ok=" + (event.tool_ok.value_or(false) ? "true" : "false") + "\n";
        }
    }
    return out;
}

std::string indent_compact_json(std::string_view compact) {
    std::string out;
    out.reserve(compact.size() * 2);
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < compact.size(); ++i) {
        const char c = compact[i];
        if (in_string) {
            out += c;
            // The byte after a backslash is taken along with it, so an escaped quote does not end
            // the string.
            if (c == '\\' && i + 1 < compact.size()) {
                out += compact[++i];
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                out += c;
                break;
            case '{':
            case '[': {
                const char close = c == '{' ? '}' : ']';
                // Looks one byte ahead only, so an empty pair is recognised only when nothing
                // stands between its brackets.
                if (i + 1 < compact.size() && compact[i + 1] == close) {
                    out += c;
                    out += close;
                    ++i;
                } else {
                    out += c;
                    indent(out, ++depth);
                }
                break;
            }
            case '}':
            case ']':
                // The depth drops first, so the closing bracket lines up with the line that opened
                // it: in [1,2] the numbers sit at two spaces and the ] at none.
                indent(out, --depth);
                out += c;
                break;
            case ',':
                out += c;
                indent(out, depth);
                break;
            case ':':
                out += ": ";
                break;
            default:
                out += c;
                break;
        }
    }
    return out;
}

std::string events_json_text(const std::vector<protocol::AiStreamEvent>& events) {
    std::string compact = "[";
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (i) compact += ',';
        compact += protocol::write_stream_event(events[i]);
    }
    compact += ']';
    std::string out = indent_compact_json(compact);
    out += '\n';
    return out;
}

}  // namespace brackwen::cli
