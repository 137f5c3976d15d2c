/*
 * Splits an XML document into events without copying it: names, contents and raw bytes are views
 * into the caller's buffer, which must outlive the reader and its events. next() returns text
 * itself and sends anything starting with '<' to markup(), which recognises the special forms and
 * leaves elements to tag() and end_tag(). Those two keep `open_`, the stack of names that end tags
 * are matched against. Attributes and references are resolved only on request, by attributes() and
 * unescape().
 */
#include "base/xml/pull_reader.h"

#include <cstring>

#include "base/encoding/utf8.h"

namespace brackwen::xml {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Name characters: everything that cannot end a name in a tag.
bool is_name_char(char c) {
    // Deliberately wider than XML's own name rule: digits, punctuation and non-ASCII bytes are
    // accepted anywhere in a name.
    return !is_space(c) && c != '/' && c != '>' && c != '=' && c != '<' && c != '"' && c != '\'';
}

std::size_t skip_space(std::string_view text, std::size_t at) {
    while (at < text.size() && is_space(text[at])) ++at;
    return at;
}

std::string ticked(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('`');
    out.append(text);
    out.push_back('`');
    return out;
}

bool parse_number(std::string_view digits, int base, char32_t& out) {
    // Eight digits keep the sum within 32 bits in either base, since FFFFFFFF just fits. Leading
    // zeros count towards the eight.
    if (digits.empty() || digits.size() > 8) return false;
    std::uint32_t value = 0;
    for (const char c : digits) {
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (d < 0) return false;
        // For "41" in base 16 the value goes 4, then 4 * 16 + 1 = 65, the letter A.
        value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(d);
    }
    out = static_cast<char32_t>(value);
    return true;
}

// XML's permitted characters: this shuts out NUL, most control characters, the surrogates D800 to
// DFFF, and FFFE and FFFF, even when written as a reference.
bool is_xml_char(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

std::string reference_text(std::string_view name) {
    std::string out = "&";
    out.append(name);
    out.push_back(';');
    return ticked(out);
}

}  // namespace

// Output is never scanned again, so &amp;lt; yields the four characters &lt; and not '<'. The
// offset in an error counts from the start of `raw`, not of the document.
Result<std::string> unescape(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    std::size_t at = 0;
    while (at < raw.size()) {
        const std::size_t amp = raw.find('&', at);
        if (amp == std::string_view::npos) {
            out.append(raw.substr(at));
            break;
        }
        out.append(raw.substr(at, amp - at));
        // The search runs to the end of the text, so a bare ampersand with a later semicolon is
        // reported as an unrecognised entity; "unterminated" means that no semicolon follows at
        // all.
        const std::size_t semi = raw.find(';', amp + 1);
        if (semi == std::string_view::npos)
            return make_error("unterminated reference at byte " + std::to_string(amp));
        const std::string_view name = raw.substr(amp + 1, semi - amp - 1);
        if (name == "amp") out.push_back('&');
        else if (name == "lt") out.push_back('<');
        else if (name == "gt") out.push_back('>');
        else if (name == "quot") out.push_back('"');
        else if (name == "apos") out.push_back('\'');
        else if (name.starts_with('#')) {
            char32_t code = 0;
            // Only a lower-case x marks hexadecimal. In "#x41" the digits start at index 2; "#X41"
            // is read as decimal and refused at the X.
            const bool hex = name.size() > 1 && name[1] == 'x';
            if (!parse_number(name.substr(hex ? 2 : 1), hex ? 16 : 10, code) || !is_xml_char(code))
                return make_error("invalid character reference " + reference_text(name));
            utf8::append_code_point(out, code);
        } else {
            return make_error("unrecognised entity " + reference_text(name));
        }
        at = semi + 1;
    }
    return out;
}

bool nests_deeper_than(std::string_view document, std::size_t limit) {
    PullReader reader(document);
    while (true) {
        auto event = reader.next();
        // A read error also ends the scan with false, so false alone does not show that the
        // document is well-formed.
        if (!event || event->kind == EventKind::end_of_document) return false;
        if (event->kind == EventKind::start && reader.depth() > limit) return true;
        // An empty element is one level below the open ones.
        if (event->kind == EventKind::empty && reader.depth() + 1 > limit) return true;
    }
}

// The parsing methods change `pos_` and `open_` only after a whole event has been recognised, so
// calling next() again after an error returns the same error.
Error PullReader::fail(std::size_t at, std::string_view what) const {
    return make_error(std::string(what) + " at byte " + std::to_string(at));
}

Result<Event> PullReader::next() {
    if (finished_ || pos_ >= doc_.size()) {
        finished_ = true;
        return Event{EventKind::end_of_document, {}, doc_.size(), {}, {}};
    }
    const std::size_t at = pos_;
    // Text is whatever lies between markup, white space and text outside the root element
    // included; judging its place is up to the caller.
    if (doc_[at] == '<') return markup(at);
    std::size_t stop = doc_.find('<', at);
    if (stop == std::string_view::npos) stop = doc_.size();
    pos_ = stop;
    const std::string_view raw = doc_.substr(at, stop - at);
    return Event{EventKind::text, raw, at, {}, raw};
}

Result<Event> PullReader::markup(std::size_t at) {
    const std::string_view rest = doc_.substr(at);
    if (rest.starts_with("<!--")) {
        // Searching past the opening four characters keeps its own dashes from closing the
        // comment, as they otherwise would in "<!-->".
        const std::size_t close = doc_.find("-->", at + 4);
        if (close == std::string_view::npos) return fail(at, "unterminated comment");
        pos_ = close + 3;
        return Event{EventKind::comment, doc_.substr(at, pos_ - at), at, {}, doc_.substr(at + 4, close - at - 4)};
    }
    if (rest.starts_with("<![CDATA[")) {
        const std::size_t close = doc_.find("]]>", at + 9);
        if (close == std::string_view::npos) return fail(at, "unterminated CDATA section");
        pos_ = close + 3;
        return Event{EventKind::cdata, doc_.substr(at, pos_ - at), at, {}, doc_.substr(at + 9, close - at - 9)};
    }
    if (rest.starts_with("<!DOCTYPE")) {
        // Opaque up to the '>' outside quotes and outside the internal subset.
        std::size_t i = at + 9;
        // A '>' counts only outside quotes and brackets, so the declarations inside [ ... ] do not
        // end the DOCTYPE early.
        int brackets = 0;
        char quote = 0;
        for (; i < doc_.size(); ++i) {
            const char c = doc_[i];
            if (quote != 0) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '[') {
                ++brackets;
            } else if (c == ']') {
                --brackets;
            } else if (c == '>' && brackets <= 0) {
                break;
            }
        }
        if (i >= doc_.size()) return fail(at, "unterminated DOCTYPE");
        pos_ = i + 1;
        return Event{EventKind::doctype, doc_.substr(at, pos_ - at), at, {}, doc_.substr(at + 9, i - at - 9)};
    }
    if (rest.starts_with("<?")) {
        const std::size_t close = doc_.find("?>", at + 2);
        if (close == std::string_view::npos) return fail(at, "unterminated processing instruction");
        std::size_t name_end = at + 2;
        while (name_end < close && is_name_char(doc_[name_end]) && doc_[name_end] != '?') ++name_end;
        if (name_end == at + 2) return fail(at, "processing instruction without a target");
        const std::string_view target = doc_.substr(at + 2, name_end - at - 2);
        pos_ = close + 2;
        // The declaration must sit at byte 0; after even one space, the same text is an ordinary
        // processing instruction.
        const bool declaration = at == 0 && target == "xml";
        return Event{declaration ? EventKind::declaration : EventKind::processing_instruction,
                     doc_.substr(at, pos_ - at), at, target, doc_.substr(name_end, close - name_end)};
    }
    if (rest.starts_with("</")) return end_tag(at);
    // This must come after the comment, CDATA and DOCTYPE tests, which share the same first two
    // characters.
    if (rest.starts_with("<!")) return fail(at, "unsupported markup declaration");
    return tag(at);
}

Result<Event> PullReader::end_tag(std::size_t at) {
    std::size_t i = at + 2;
    const std::size_t name_start = i;
    while (i < doc_.size() && is_name_char(doc_[i])) ++i;
    const std::string_view name = doc_.substr(name_start, i - name_start);
    if (name.empty()) return fail(at, "end tag without a name");
    i = skip_space(doc_, i);
    if (i >= doc_.size() || doc_[i] != '>') return fail(at, "malformed end tag " + ticked(name));
    if (open_.empty()) return fail(at, "end tag " + ticked(name) + " without an open element");
    // Only the innermost open element may be closed, and names are compared byte for byte, so case
    // matters.
    if (open_.back() != name)
        return fail(at, "end tag " + ticked(name) + " does not close element " + ticked(open_.back()));
    open_.pop_back();
    pos_ = i + 1;
    return Event{EventKind::end, doc_.substr(at, pos_ - at), at, name, {}};
}

Result<Event> PullReader::tag(std::size_t at) {
    std::size_t i = at + 1;
    const std::size_t name_start = i;
    while (i < doc_.size() && is_name_char(doc_[i])) ++i;
    const std::string_view name = doc_.substr(name_start, i - name_start);
    if (name.empty()) return fail(at, "element without a name");
    // Attributes: name = "value" pairs; a '>' inside a quoted value does not
    // end the tag.
    while (true) {
        // Remembering the position shows whether any white space was skipped: a="1"b="2" is
        // refused at the b.
        const std::size_t before = i;
        i = skip_space(doc_, i);
        if (i >= doc_.size()) return fail(at, "unterminated start tag " + ticked(name));
        // A slash not followed by '>' does not end the tag; it falls through and is refused as a
        // malformed attribute.
        if (doc_[i] == '>' || doc_.substr(i).starts_with("/>")) break;
        if (i == before) return fail(i, "expected white space before an attribute in " + ticked(name));
        const std::size_t attr_start = i;
        while (i < doc_.size() && is_name_char(doc_[i])) ++i;
        if (i == attr_start) return fail(i, "malformed attribute in " + ticked(name));
        i = skip_space(doc_, i);
        if (i >= doc_.size() || doc_[i] != '=') return fail(i, "attribute without a value in " + ticked(name));
        i = skip_space(doc_, i + 1);
        if (i >= doc_.size() || (doc_[i] != '"' && doc_[i] != '\''))
            return fail(i, "unquoted attribute value in " + ticked(name));
        // The opening quote is itself the character searched for, so the other kind of quote may
        // appear inside the value.
        const std::size_t close = doc_.find(doc_[i], i + 1);
        if (close == std::string_view::npos) return fail(i, "unterminated attribute value in " + ticked(name));
        if (doc_.substr(i + 1, close - i - 1).find('<') != std::string_view::npos)
            return fail(i, "'<' in attribute value in " + ticked(name));
        i = close + 1;
    }
    const bool empty = doc_[i] == '/';
    pos_ = i + (empty ? 2 : 1);
    // An empty element has no end tag to come, so it is never pushed and depth() stays as it was.
    if (!empty) open_.push_back(name);
    return Event{empty ? EventKind::empty : EventKind::start, doc_.substr(at, pos_ - at), at, name, {}};
}

// Relies on the syntax checks tag() has made, and so does not test for a missing '=' or quote:
// pass only events that next() returned. Other kinds of event give an empty list.
Result<std::vector<Attribute>> PullReader::attributes(const Event& event) {
    std::vector<Attribute> out;
    if (event.kind != EventKind::start && event.kind != EventKind::empty) return out;
    const std::string_view raw = event.raw;
    // Skips '<' and the name. In <a b="c"> scanning starts at 2, the name is at 3, the quotes are
    // at 5 and 7, and the value is the byte at 6.
    std::size_t i = 1 + event.name.size();
    while (true) {
        i = skip_space(raw, i);
        if (i >= raw.size() || raw[i] == '>' || raw[i] == '/') break;
        const std::size_t start = i;
        while (i < raw.size() && is_name_char(raw[i])) ++i;
        const std::string_view name = raw.substr(start, i - start);
        i = skip_space(raw, i);
        i = skip_space(raw, i + 1);  // past '='
        const char q = raw[i];
        const std::size_t close = raw.find(q, i + 1);
        // Repeated names are caught here and not by next(), so a caller that never asks for
        // attributes will not learn of them.
        for (const auto& seen : out) {
            if (seen.name == name) return make_error("duplicate attribute " + ticked(name));
        }
        out.push_back({name, raw.substr(i + 1, close - i - 1)});
        i = close + 1;
    }
    return out;
}

}  // namespace brackwen::xml
