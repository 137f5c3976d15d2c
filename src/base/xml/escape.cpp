/*
 * Escapes plain text for markup in one pass over its bytes.
 */
#include "base/xml/escape.h"

namespace brackwen::xml {

// Input is not checked for existing references, so &amp; comes out as &amp;amp; and a value must
// be escaped once only. UTF-8 sequences pass through whole, as their bytes never equal an ASCII
// character.
std::string escape_markup(std::string_view text, Apostrophe apostrophe) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += apostrophe == Apostrophe::named ? "&apos;" : "&#39;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

}  // namespace brackwen::xml
