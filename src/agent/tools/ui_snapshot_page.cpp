/*
 * Turns the raw bytes of a page body into UTF-8, and cuts a title, a text preview and an HTML
 * preview out of HTML text. decode_page_body settles on one encoding name, from a byte order mark
 * or else from the charset label looked up in kLabels, and passes the bytes to the UTF-8, GBK or
 * iconv decoder which that name calls for. page_preview works on text, not bytes: its patterns run
 * in RE2's default UTF-8 mode, so a body has to be decoded first. The tables are constant, and the
 * compiled patterns are kept from one call to the next.
 */
#include "agent/tools/ui_snapshot_page.h"

#include <iconv.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "base/encoding/gbk.h"
#include "base/encoding/utf8.h"
#include "base/unicode.h"
#include "workspace/path_helpers.h"

namespace brackwen::tools {

namespace {

// One row of a lookup table, used for two steps: in kLabels it leads from a label to the canonical
// web name, in kNames from that canonical name to glibc's. Both views point at string literals, so
// they stay valid for the whole run.
struct LabelRow {
    std::string_view label;
    std::string_view encoding;
};

// The web's table of encoding labels (every label of the encodings this
// program decodes), sorted by label for the binary search below.
constexpr std::array kLabels = std::to_array<LabelRow>({
    {"866", "ibm866"},
    {"ansi_x3.4-1968", "windows-1252"},
    {"arabic", "iso-8859-6"},
    {"ascii", "windows-1252"},
    {"asmo-708", "iso-8859-6"},
    {"big5", "big5"},
    {"big5-hkscs", "big5"},
    {"chinese", "gbk"},
    {"cn-big5", "big5"},
    {"cp1250", "windows-1250"},
    {"cp1251", "windows-1251"},
    {"cp1252", "windows-1252"},
    {"cp1253", "windows-1253"},
    {"cp1254", "windows-1254"},
    {"cp1255", "windows-1255"},
    {"cp1256", "windows-1256"},
    {"cp1257", "windows-1257"},
    {"cp1258", "windows-1258"},
    {"cp819", "windows-1252"},
    {"cp866", "ibm866"},
    {"csbig5", "big5"},
    {"cseuckr", "euc-kr"},
    {"cseucpkdfmtjapanese", "euc-jp"},
    {"csgb2312", "gbk"},
    {"csibm866", "ibm866"},
    {"csiso2022jp", "iso-2022-jp"},
    {"csiso2022kr", "replacement"},
    {"csiso58gb231280", "gbk"},
    {"csiso88596e", "iso-8859-6"},
    {"csiso88596i", "iso-8859-6"},
    {"csiso88598e", "iso-8859-8"},
    {"csiso88598i", "iso-8859-8-i"},
    {"csisolatin1", "windows-1252"},
    {"csisolatin2", "iso-8859-2"},
    {"csisolatin3", "iso-8859-3"},
    {"csisolatin4", "iso-8859-4"},
    {"csisolatin5", "windows-1254"},
    {"csisolatin6", "iso-8859-10"},
    {"csisolatin9", "iso-8859-15"},
    {"csisolatinarabic", "iso-8859-6"},
    {"csisolatincyrillic", "iso-8859-5"},
    {"csisolatingreek", "iso-8859-7"},
    {"csisolatinhebrew", "iso-8859-8"},
    {"cskoi8r", "koi8-r"},
    {"csksc56011987", "euc-kr"},
    {"csmacintosh", "macintosh"},
    {"csshiftjis", "shift_jis"},
    {"csunicode", "utf-16le"},
    {"cyrillic", "iso-8859-5"},
    {"dos-874", "windows-874"},
    {"ecma-114", "iso-8859-6"},
    {"ecma-118", "iso-8859-7"},
    {"elot_928", "iso-8859-7"},
    {"euc-jp", "euc-jp"},
    {"euc-kr", "euc-kr"},
    {"gb18030", "gb18030"},
    {"gb2312", "gbk"},
    {"gb_2312", "gbk"},
    {"gb_2312-80", "gbk"},
    {"gbk", "gbk"},
    {"greek", "iso-8859-7"},
    {"greek8", "iso-8859-7"},
    {"hebrew", "iso-8859-8"},
    {"hz-gb-2312", "replacement"},
    {"ibm819", "windows-1252"},
    {"ibm866", "ibm866"},
    {"iso-10646-ucs-2", "utf-16le"},
    {"iso-2022-cn", "replacement"},
    {"iso-2022-cn-ext", "replacement"},
    {"iso-2022-jp", "iso-2022-jp"},
    {"iso-2022-kr", "replacement"},
    {"iso-8859-1", "windows-1252"},
    {"iso-8859-10", "iso-8859-10"},
    {"iso-8859-11", "windows-874"},
    {"iso-8859-13", "iso-8859-13"},
    {"iso-8859-14", "iso-8859-14"},
    {"iso-8859-15", "iso-8859-15"},
    {"iso-8859-16", "iso-8859-16"},
    {"iso-8859-2", "iso-8859-2"},
    {"iso-8859-3", "iso-8859-3"},
    {"iso-8859-4", "iso-8859-4"},
    {"iso-8859-5", "iso-8859-5"},
    {"iso-8859-6", "iso-8859-6"},
    {"iso-8859-6-e", "iso-8859-6"},
    {"iso-8859-6-i", "iso-8859-6"},
    {"iso-8859-7", "iso-8859-7"},
    {"iso-8859-8", "iso-8859-8"},
    {"iso-8859-8-e", "iso-8859-8"},
    {"iso-8859-8-i", "iso-8859-8-i"},
    {"iso-8859-9", "windows-1254"},
    {"iso-ir-100", "windows-1252"},
    {"iso-ir-101", "iso-8859-2"},
    {"iso-ir-109", "iso-8859-3"},
    {"iso-ir-110", "iso-8859-4"},
    {"iso-ir-126", "iso-8859-7"},
    {"iso-ir-127", "iso-8859-6"},
    {"iso-ir-138", "iso-8859-8"},
    {"iso-ir-144", "iso-8859-5"},
    {"iso-ir-148", "windows-1254"},
    {"iso-ir-149", "euc-kr"},
    {"iso-ir-157", "iso-8859-10"},
    {"iso-ir-58", "gbk"},
    {"iso8859-1", "windows-1252"},
    {"iso8859-10", "iso-8859-10"},
    {"iso8859-11", "windows-874"},
    {"iso8859-13", "iso-8859-13"},
    {"iso8859-14", "iso-8859-14"},
    {"iso8859-15", "iso-8859-15"},
    {"iso8859-2", "iso-8859-2"},
    {"iso8859-3", "iso-8859-3"},
    {"iso8859-4", "iso-8859-4"},
    {"iso8859-5", "iso-8859-5"},
    {"iso8859-6", "iso-8859-6"},
    {"iso8859-7", "iso-8859-7"},
    {"iso8859-8", "iso-8859-8"},
    {"iso8859-9", "windows-1254"},
    {"iso88591", "windows-1252"},
    {"iso885910", "iso-8859-10"},
    {"iso885911", "windows-874"},
    {"iso885913", "iso-8859-13"},
    {"iso885914", "iso-8859-14"},
    {"iso885915", "iso-8859-15"},
    {"iso88592", "iso-8859-2"},
    {"iso88593", "iso-8859-3"},
    {"iso88594", "iso-8859-4"},
    {"iso88595", "iso-8859-5"},
    {"iso88596", "iso-8859-6"},
    {"iso88597", "iso-8859-7"},
    {"iso88598", "iso-8859-8"},
    {"iso88599", "windows-1254"},
    {"iso_8859-1", "windows-1252"},
    {"iso_8859-15", "iso-8859-15"},
    {"iso_8859-1:1987", "windows-1252"},
    {"iso_8859-2", "iso-8859-2"},
    {"iso_8859-2:1987", "iso-8859-2"},
    {"iso_8859-3", "iso-8859-3"},
    {"iso_8859-3:1988", "iso-8859-3"},
    {"iso_8859-4", "iso-8859-4"},
    {"iso_8859-4:1988", "iso-8859-4"},
    {"iso_8859-5", "iso-8859-5"},
    {"iso_8859-5:1988", "iso-8859-5"},
    {"iso_8859-6", "iso-8859-6"},
    {"iso_8859-6:1987", "iso-8859-6"},
    {"iso_8859-7", "iso-8859-7"},
    {"iso_8859-7:1987", "iso-8859-7"},
    {"iso_8859-8", "iso-8859-8"},
    {"iso_8859-8:1988", "iso-8859-8"},
    {"iso_8859-9", "windows-1254"},
    {"iso_8859-9:1989", "windows-1254"},
    {"koi", "koi8-r"},
    {"koi8", "koi8-r"},
    {"koi8-r", "koi8-r"},
    {"koi8-ru", "koi8-u"},
    {"koi8-u", "koi8-u"},
    {"koi8_r", "koi8-r"},
    {"korean", "euc-kr"},
    {"ks_c_5601-1987", "euc-kr"},
    {"ks_c_5601-1989", "euc-kr"},
    {"ksc5601", "euc-kr"},
    {"ksc_5601", "euc-kr"},
    {"l1", "windows-1252"},
    {"l2", "iso-8859-2"},
    {"l3", "iso-8859-3"},
    {"l4", "iso-8859-4"},
    {"l5", "windows-1254"},
    {"l6", "iso-8859-10"},
    {"l9", "iso-8859-15"},
    {"latin1", "windows-1252"},
    {"latin2", "iso-8859-2"},
    {"latin3", "iso-8859-3"},
    {"latin4", "iso-8859-4"},
    {"latin5", "windows-1254"},
    {"latin6", "iso-8859-10"},
    {"logical", "iso-8859-8-i"},
    {"mac", "macintosh"},
    {"macintosh", "macintosh"},
    {"ms932", "shift_jis"},
    {"ms_kanji", "shift_jis"},
    {"replacement", "replacement"},
    {"shift-jis", "shift_jis"},
    {"shift_jis", "shift_jis"},
    {"sjis", "shift_jis"},
    {"sun_eu_greek", "iso-8859-7"},
    {"tis-620", "windows-874"},
    {"ucs-2", "utf-16le"},
    {"unicode", "utf-16le"},
    {"unicode-1-1-utf-8", "utf-8"},
    {"unicode11utf8", "utf-8"},
    {"unicode20utf8", "utf-8"},
    {"unicodefeff", "utf-16le"},
    {"unicodefffe", "utf-16be"},
    {"us-ascii", "windows-1252"},
    {"utf-16", "utf-16le"},
    {"utf-16be", "utf-16be"},
    {"utf-16le", "utf-16le"},
    {"utf-8", "utf-8"},
    {"utf8", "utf-8"},
    {"visual", "iso-8859-8"},
    {"windows-1250", "windows-1250"},
    {"windows-1251", "windows-1251"},
    {"windows-1252", "windows-1252"},
    {"windows-1253", "windows-1253"},
    {"windows-1254", "windows-1254"},
    {"windows-1255", "windows-1255"},
    {"windows-1256", "windows-1256"},
    {"windows-1257", "windows-1257"},
    {"windows-1258", "windows-1258"},
    {"windows-31j", "shift_jis"},
    {"windows-874", "windows-874"},
    {"windows-949", "euc-kr"},
    {"x-cp1250", "windows-1250"},
    {"x-cp1251", "windows-1251"},
    {"x-cp1252", "windows-1252"},
    {"x-cp1253", "windows-1253"},
    {"x-cp1254", "windows-1254"},
    {"x-cp1255", "windows-1255"},
    {"x-cp1256", "windows-1256"},
    {"x-cp1257", "windows-1257"},
    {"x-cp1258", "windows-1258"},
    {"x-euc-jp", "euc-jp"},
    {"x-gbk", "gbk"},
    {"x-mac-cyrillic", "x-mac-cyrillic"},
    {"x-mac-roman", "macintosh"},
    {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"x-sjis", "shift_jis"},
    {"x-unicode20utf8", "utf-8"},
    {"x-x-big5", "big5"},
});

// glibc's iconv name of a web encoding that iconv decodes. The web's
// Shift_JIS, EUC-KR and Big5 are the Windows supersets of those tables.
std::string_view iconv_name(std::string_view encoding) {
    // Here `label` holds the canonical web name and `encoding` the glibc one. utf-8, gbk, gb18030
    // and replacement have no row because decode_page_body deals with them before it turns to
    // iconv. iso-8859-8-i shares the byte table of iso-8859-8; the two differ in text direction,
    // not in characters.
    static constexpr LabelRow kNames[] = {
        {"big5", "BIG5-HKSCS"},          {"euc-jp", "EUC-JP"},
        {"euc-kr", "CP949"},             {"ibm866", "IBM866"},
        {"iso-2022-jp", "ISO-2022-JP"},  {"iso-8859-8-i", "ISO-8859-8"},
        {"koi8-r", "KOI8-R"},            {"koi8-u", "KOI8-U"},
        {"macintosh", "MACINTOSH"},      {"shift_jis", "CP932"},
        {"utf-16be", "UTF-16BE"},        {"utf-16le", "UTF-16LE"},
        {"windows-874", "CP874"},        {"x-mac-cyrillic", "MAC-CYRILLIC"},
    };
    for (const auto& row : kNames)
        if (row.label == encoding) return row.encoding;
    return encoding;  // the iso-8859-N and windows-125N names are glibc's too
}

// Vertical tab is not in the set, as in the web standards. Plain comparisons keep the locale out
// of it and accept bytes from 0x80 up, which would need a cast before isspace.
bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// The result is a view into the caller's buffer and must not outlive it. Both loops test for empty
// first because front() and back() of an empty view are undefined; a text of blanks alone ends as
// an empty view.
std::string_view trim_ascii(std::string_view text) {
    while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
    return text;
}

// Decodes through iconv; each byte it cannot take becomes one U+FFFD and
// decoding goes on after it. Nothing when iconv lacks the encoding.
std::optional<std::string> iconv_lossy(std::string_view bytes, std::string_view encoding) {
    // Copied into a string because iconv_open needs a terminated name, which a string_view does
    // not promise.
    const std::string from(iconv_name(encoding));
    iconv_t cd = iconv_open("UTF-8", from.c_str());
    // iconv_open reports failure as the value -1, not as null. There is no descriptor to close on
    // this path, and the caller falls back to UTF-8.
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    // A first guess, not a limit: 1000 bytes reserve 1500, which fits two-byte characters that
    // become three bytes of UTF-8. Denser input makes the string grow.
    out.reserve(bytes.size() + bytes.size() / 2);
    std::array<char, 16384> buffer{};
    // iconv's signature wants a non-const pointer, though it only reads the input.
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    while (in_left > 0) {
        char* to = buffer.data();
        std::size_t to_left = buffer.size();
        // iconv moves `in` and `to` forward and lowers both counts as it goes, even when it ends
        // in an error. What it converted before the error is therefore in the buffer and is
        // appended before the return value is looked at.
        const std::size_t done = iconv(cd, &in, &in_left, &to, &to_left);
        out.append(buffer.data(), buffer.size() - to_left);
        if (done != static_cast<std::size_t>(-1)) break;
        // The 16384-byte buffer is full, which is no fault of the input. `in` already stands
        // behind the converted part, so the next round goes on from there with an empty buffer.
        if (errno == E2BIG) continue;
        // A malformed or cut-off sequence: one replacement, then resync.
        utf8::append_code_point(out, U'\uFFFD');
        // Stepping over one byte also guarantees that the loop ends, since iconv would stop at the
        // same place again. For euc-kr, the bytes 41 FF 42 give "A", then U+FFFD for FF, then "B".
        ++in;
        --in_left;
        // With null arguments iconv returns to its initial shift state. This matters for
        // iso-2022-jp, where escape sequences switch the character set: decoding resumes in ASCII
        // until the next escape.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return out;
}

// The blank goes in front of a piece, and only once something has been written, so the result
// neither starts nor ends with a separator.
std::string collapse_white_space(std::string_view text) {
    std::string out;
    for (const auto piece : split_white_space(text)) {
        if (!out.empty()) out.push_back(' ');
        out.append(piece);
    }
    return out;
}

// Each call builds a new pattern that is never deleted, so call it once per pattern, as the
// function-level statics in page_preview do. The object stays usable until the process ends, with
// no destructor run at exit.
const RE2& compiled(const char* pattern) {
    // Patterns over whole pages: RE2's default memory budget is too small
    // for the DFA over several megabytes.
    RE2::Options options;
    // 64 << 20 is 67,108,864 bytes, or 64 MiB, for each pattern. It is a ceiling, not an amount
    // taken up front.
    options.set_max_mem(64 << 20);
    return *new RE2(pattern, options);
}

}  // namespace

// " Latin1 " is trimmed and lower-cased to "latin1", whose row gives "windows-1252". The search
// compares bytes, so a new row in kLabels must be lower-case and in byte order, or lookups can
// miss it.
std::optional<std::string> encoding_for_label(std::string_view label) {
    const std::string key = ascii_lower(trim_ascii(label));
    const auto* end = kLabels.data() + kLabels.size();
    const auto* it = std::lower_bound(kLabels.data(), end, key,
                                      [](const LabelRow& row, const std::string& k) { return row.label < k; });
    // lower_bound gives the first row not below the key, which need not be a match: "latin7" lands
    // on "logical". A key sorting after the last row gives `end`, which must be ruled out before
    // `it` is read.
    if (it == end || it->label != key) return std::nullopt;
    return std::string(it->encoding);
}

// Walks the parameters behind the first semicolon and returns the first one named charset, in any
// letter case. The value is not checked against the label table here; that is left to
// encoding_for_label.
std::optional<std::string> content_type_charset(std::string_view content_type) {
    std::size_t at = content_type.find(';');
    while (at != std::string_view::npos) {
        std::string_view rest = content_type.substr(at + 1);
        const std::size_t next = rest.find(';');
        // For the last parameter `next` is npos, and substr then takes everything that is left.
        std::string_view parameter = trim_ascii(rest.substr(0, next));
        const std::size_t equals = parameter.find('=');
        if (equals != std::string_view::npos && ascii_iequals(trim_ascii(parameter.substr(0, equals)), "charset")) {
            std::string_view value = trim_ascii(parameter.substr(equals + 1));
            // A single quote character is both front and back of its value; the size test keeps it
            // from being taken for a quoted pair.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            return std::string(value);
        }
        // `next` counts from the start of `rest`, one past the current semicolon, so it is shifted
        // back to a position in the whole value. In "text/html; a=b; charset=gbk" the first
        // semicolon is at 9 and `next` is 4, which gives 9 + 1 + 4 = 14, the second semicolon.
        at = next == std::string_view::npos ? next : at + 1 + next;
    }
    return std::nullopt;
}

std::string decode_page_body(std::string_view body, std::optional<std::string_view> content_type) {
    std::string encoding = "utf-8";
    // The mark is cut off in all three cases so that the text does not begin with U+FEFF. The
    // bytes FF FE 41 00 select utf-16le and decode to "A", whatever the content type says.
    if (body.starts_with("\xEF\xBB\xBF")) {
        body.remove_prefix(3);
    } else if (body.starts_with("\xFE\xFF")) {
        encoding = "utf-16be";
        body.remove_prefix(2);
    } else if (body.starts_with("\xFF\xFE")) {
        encoding = "utf-16le";
        body.remove_prefix(2);
    } else if (content_type) {
        // Two lookups can come up empty, no charset parameter or a label not in the table; either
        // one leaves the utf-8 set above.
        if (const auto label = content_type_charset(*content_type)) {
            if (auto known = encoding_for_label(*label)) encoding = std::move(*known);
        }
    }
    if (encoding == "utf-8") return utf8::decode_lossy(body);
    // Both names share one decoder; gb18030 extends gbk.
    if (encoding == "gbk" || encoding == "gb18030") return gbk::decode_lossy(body);
    // Labels such as "iso-2022-kr" and "hz-gb-2312" map to this name. As on the web, their content
    // is not decoded: a body of any length becomes a single U+FFFD, and an empty one stays empty.
    if (encoding == "replacement") return body.empty() ? std::string() : std::string("\xEF\xBF\xBD");
    if (auto decoded = iconv_lossy(body, encoding)) return std::move(*decoded);
    return utf8::decode_lossy(body);
}

// The title is taken from the first match and is not subject to `budget`; a blank one leaves the
// member unset.
PagePreview page_preview(std::string_view html, std::size_t budget) {
    // The statics are compiled on the first call, and C++ makes that initialisation thread-safe.
    // In the patterns, i ignores case, s lets a dot match line breaks, and the lazy .*? stops at
    // the nearest closing tag.
    static const RE2& title_pattern = compiled("(?is)<title[^>]*>(.*?)</title>");
    static const RE2& script_pattern = compiled("(?is)<script[^>]*>.*?</script>");
    static const RE2& style_pattern = compiled("(?is)<style[^>]*>.*?</style>");
    static const RE2& tag_pattern = compiled("(?is)<[^>]+>");

    PagePreview preview;
    // Points into `html` rather than owning a copy, so it is collapsed into a string of its own
    // before it is stored.
    re2::StringPiece title;
    if (RE2::PartialMatch(re2::StringPiece(html.data(), html.size()), title_pattern, &title)) {
        std::string collapsed = collapse_white_space(std::string_view(title.data(), title.size()));
        if (!collapsed.empty()) preview.title = std::move(collapsed);
    }
    // GlobalReplace edits in place, so it works on a copy; `html` is still needed unchanged for
    // the HTML preview.
    std::string text(html);
    // Script and style blocks must go before the tags. Were the tags removed first, nothing would
    // mark the code between them any more and it would end up in the text.
    RE2::GlobalReplace(&text, script_pattern, " ");
    RE2::GlobalReplace(&text, style_pattern, " ");
    // A blank instead of nothing keeps neighbours apart: "<td>a</td><td>b</td>" becomes "a b", not
    // "ab".
    RE2::GlobalReplace(&text, tag_pattern, " ");
    // Collapsing comes before the cut, so the budget is spent on text and not on runs of blanks.
    preview.text_preview = workspace::truncate_chars(collapse_white_space(text), budget).text;
    // Cut from the HTML as it came, with tags and white space kept.
    preview.html_preview = workspace::truncate_chars(html, budget).text;
    return preview;
}

}  // namespace brackwen::tools
