// The URL parser against Node's URL class (the browser's parser), on a hand
// list of hard cases and on seeded generated inputs: both must fail on the
// same inputs, and agree on href and every component otherwise.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <algorithm>
#include <cctype>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/url/url.h"
#include "support/process_runner.h"

namespace brackwen::url {
namespace {

using nlohmann::json;

// One parser input. An unset base means the text is parsed alone and goes to Node with a null
// base, which is not the same as a base that is an empty string.
struct Case {
    std::string input;
    std::optional<std::string> base;
};

// The rows hold no expected results, because Node's answer is the expectation. The list is built
// once and shared by reference. A new row must be valid UTF-8, since the inputs travel as JSON and
// dump() throws on invalid bytes. An empty input is a case of its own: it resolves against a base,
// but fails without one.
const std::vector<Case>& hand_cases() {
    static const std::vector<Case> cases = {
        // IDN in common scripts, and their ASCII forms.
        {"https://münchen.de/", {}},
        {"https://MÜNCHEN.de/", {}},
        {"http://例え.テスト/パス", {}},
        {"http://пример.рф/", {}},
        {"http://παράδειγμα.δοκιμή/", {}},
        {"http://xn--mnchen-3ya.de/", {}},
        {"http://XN--MNCHEN-3YA.DE/", {}},
        {"http://xn--/", {}},
        {"http://xn--a.com/", {}},
        {"http://faß.de/", {}},
        {"http://a\u200db.com/", {}},
        {"http://-leading.com/", {}},
        {"http://trailing-.com/", {}},
        {"http://ab--cd.com/", {}},
        {"http://a..b/", {}},
        {"http://example.com./", {}},
        {"http://مثال.إختبار/", {}},
        {"http://a.مثال/", {}},
        {"http://%E4%BE%8B%E3%81%88.jp/", {}},
        {"http://ex%41mple.com/", {}},
        {"http://%zz/", {}},
        {"http://a%2Fb/", {}},
        {"http://ＥＸＡＭＰＬＥ.com/", {}},
        // IPv4 forms.
        {"http://127.1/", {}},
        {"http://0x7f.1/", {}},
        {"http://2130706433/", {}},
        {"http://0177.0.0.1/", {}},
        {"http://0x7F000001/", {}},
        {"http://127.0.0.1./", {}},
        {"http://1.2.3.4.5/", {}},
        {"http://256.0.0.1/", {}},
        {"http://1.256/", {}},
        {"http://4294967295/", {}},
        {"http://4294967296/", {}},
        {"http://0x/", {}},
        {"http://09.1/", {}},
        {"http://foo.09/", {}},
        {"http://foo.0x4/", {}},
        {"http://1.2.3.08/", {}},
        {"http://999999999999999999999/", {}},
        {"foo://127.1/", {}},
        // IPv6 forms.
        {"http://[::1]/", {}},
        {"http://[0:0:0:0:0:0:0:1]:8080/", {}},
        {"http://[::ffff:127.0.0.1]/", {}},
        {"http://[::ffff:7f00:1]/", {}},
        {"http://[1:0:0:2:0:0:0:3]/", {}},
        {"http://[1:0:0:0:2:0:0:3]/", {}},
        {"http://[1:2:3:4:5:6:7:8]/", {}},
        {"http://[1:2:3:4:5:6:7:8:9]/", {}},
        {"http://[1::2::3]/", {}},
        {"http://[:1]/", {}},
        {"http://[1:]/", {}},
        {"http://[::1.2.3]/", {}},
        {"http://[::1.2.3.04]/", {}},
        {"http://[::1.2.3.256]/", {}},
        {"http://[ABCD::EF]/", {}},
        {"http://[::1/", {}},
        {"http://[::1]x/", {}},
        {"http://[0::]/", {}},
        {"foo://[::1]/", {}},
        // Percent-encoding in each component.
        {"http://u%20ser:pa ss@host/p a%th?q \"'<>`#f \"<>`", {}},
        {"foo://host/p a^{}|?q '\"#f`", {}},
        {"http://host/é?é#é", {}},
        {"http://host/%2e%2E/a", {}},
        {"http://host/a/%2e", {}},
        {"mailto:some one@example.com?subject=hi there", {}},
        {"data:text/plain,a b\x01", {}},
        {"javascript:alert(1) ", {}},
        {"sc:\\../", {}},
        {"non-special:opaque path #frag", {}},
        // Tabs, newlines and blanks.
        {"ht\ttp://ex\nample.com/a\rb", {}},
        {" \x01\x1f http://example.com/ \x02 ", {}},
        {"http://exa mple.com/", {}},
        {"http://example.com/a\tb\nc", {}},
        // Relative references, dots and backslashes.
        {"../../x", "http://h/a/b/c"},
        {"./y/../z", "http://h/a/b/"},
        {"..", "http://h/a/b"},
        {".", "http://h/a/b"},
        {"?q", "http://h/a/b?old#f"},
        {"#f2", "http://h/a/b?old#f"},
        {"", "http://h/a/b?old#f"},
        {"//other/p", "http://h/a"},
        {"\\\\other\\p", "http://h/a"},
        {"/\\other", "https://h/a"},
        {"http:relative", "http://h/a/b"},
        {"http:/x", "https://h/a"},
        {"x", "mailto:a@b"},
        {"#frag", "mailto:a@b"},
        {"a\\b\\..\\c", "http://h/"},
        {"C|/x", "file:///D:/y"},
        {"/x", "file:///D:/y"},
        {"..", "file:///C:/"},
        {"file:c:\\dir\\..\\..\\x", {}},
        {"file://localhost/etc", {}},
        {"file://LOCALHOST/etc", {}},
        {"file://host/share", {}},
        {"file:///C|/x", {}},
        {"file://C:/x", {}},
        {"rel", {}},
        {"", {}},
        // User info.
        {"https://@host/p", {}},
        {"https://:@host/p", {}},
        {"https://user@host/", {}},
        {"https://:pass@host/", {}},
        {"https://a:b:c@host/", {}},
        {"https://a@b@host/", {}},
        {"https://@/", {}},
        {"https://user@/", {}},
        {"https://a b@host/", {}},
        {"foo://@/", {}},
        // Ports and empty hosts.
        {"HTTPS://LOCALHOST:443/mcp", {}},
        {"http://h:80/", {}},
        {"http://h:0080/", {}},
        {"ws://h:80/", {}},
        {"wss://h:443/", {}},
        {"ftp://h:21/", {}},
        {"foo://h:80/", {}},
        {"http://h:65535/", {}},
        {"http://h:65536/", {}},
        {"http://h:8x/", {}},
        {"http://h:/", {}},
        {"http://:80/", {}},
        {"http:///h/", {}},
        {"http://", {}},
        {"foo://", {}},
        {"foo:///x", {}},
        {"foo://h:99999/", {}},
        {"blob:https://a.com/x", {}},
        {"blob:foo://a/x", {}},
    };
    return cases;
}

// Inputs assembled from pieces that exercise every state of the parser.
std::vector<Case> generated_cases(unsigned seed, std::size_t count) {
    // The seed fixes the whole sequence, so a failing list can be produced again with the same
    // standard library. Adding, removing or reordering a draw below changes every input after it.
    std::mt19937 rng(seed);
    // Picks uniformly and returns a reference into the list, which must not be empty, because
    // size() - 1 would wrap around. Repeating an entry raises its weight: the three empty strings
    // among the 13 user infos give "no user info" a share of 3 in 13.
    const auto pick = [&rng](const std::vector<std::string>& v) -> const std::string& {
        return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(rng)];
    };
    // Draws from 0 to 99, so chance(25) is true for the 25 values 0 to 24.
    const auto chance = [&rng](int percent) { return std::uniform_int_distribution<int>(0, 99)(rng) < percent; };
    // A scheme has to start with a letter, so "" and "1a" yield texts that have no scheme although
    // they are put together as absolute URLs.
    const std::vector<std::string> schemes = {"http", "https", "HTTP", "ws", "wss", "ftp", "file", "foo",
                                              "mailto", "data", "blob", "web+x", "a1", "", "1a"};
    const std::vector<std::string> after_scheme = {"://", ":", ":/", ":\\\\", ":///", ":////", "://\\", ":/\\/"};
    // The slash in "us/er@" ends the authority before the "@" is reached, so "us" becomes the host
    // and the rest falls into the path.
    const std::vector<std::string> userinfo = {"", "", "", "user@", "u:p@", ":@", "@", "a b:c d@", "%41@",
                                               "é:ü@", "a@b@", "x:y:z@", "us/er@"};
    const std::vector<std::string> hosts = {
        "example.com", "EXAMPLE.COM", "münchen.de", "例え.jp", "пример.рф", "xn--mnchen-3ya.de", "127.1",
        "0x7f.1", "2130706433", "0300.0250.1.1", "[::1]", "[0:0::1]", "[::ffff:127.0.0.1]", "[1:2:3:4:5:6:7:8]",
        "999.1.1.1", "a b", "a%20b", "ex%41mple.com", "", "xn--", "1.2.3.4.5", "0x", "localhost", "LocalHost",
        "a..b", "h.", "[::1", "a<b", "a^b", "a|b", "ÿ", "%F0%9F%98%80.com", "😀.com", "faß.de", "ａｂｃ.com",
        "1.2.3.0x10", "08.1", "[::1.2.3.4]", "[fe80::1%251]"};
    const std::vector<std::string> ports = {"", "", "", ":", ":80", ":443", ":0", ":65535", ":65536", ":8x",
                                            ":021", ":21", ":99999999999"};
    // Some segments do not stay in the path: "?" and "#" start the query or fragment early, and
    // "a\\b" is two segments where a backslash counts as a slash.
    const std::vector<std::string> segments = {".", "..", "%2e", "%2E%2e", ".%2E", "a", "b c", "é", "a\\b",
                                               "%zz", "{}", "^", "`", "|", "C:", "c|", "", "~", "%", "\"<>",
                                               "?", "#", "'", "\x7f", "\x01", "😀", "a:b", "@"};
    const std::vector<std::string> queries = {"", "?", "?a=b", "?a b", "?'\"<>`", "?é", "?%zz", "?x#y",
                                              "?{}|^", "?\\"};
    const std::vector<std::string> fragments = {"", "#", "#f", "#f g", "#`\"<>", "#é", "#%41", "##"};
    const std::vector<std::string> noise = {"\t", "\n", "\r", " ", "\x01", "\x1f", "\\", "/", "%", "@", ":", "#",
                                            "?", "[", "]", ".", "é", "\x7f"};
    const std::vector<std::string> bases = {"http://h/a/b?q#f", "https://u:p@h:8080/a/", "file:///C:/dir/x",
                                            "file://host/share/x", "foo://h/a/b", "foo:/a/b", "mailto:x@y",
                                            "ws://h", "http://[::1]/"};
    std::vector<Case> out;
    out.reserve(count);
    while (out.size() < count) {
        std::string s;
        const bool relative = chance(25);
        if (!relative) {
            s += pick(schemes);
            s += pick(after_scheme);
            s += pick(userinfo);
            s += pick(hosts);
            s += pick(ports);
        } else if (chance(30)) {
            // Three in ten relative inputs begin with their own authority, so they can replace the
            // host of the base and not just its path.
            s += chance(50) ? "//" : "\\\\";
            s += pick(hosts);
        }
        const int n = std::uniform_int_distribution<int>(0, 4)(rng);
        for (int i = 0; i < n; ++i) {
            // A separator precedes each segment, except that the first one of a relative input
            // gets it only half of the time. Segments "a" and "b" thus give "a/b" or "/a/b", which
            // resolve differently against a base. The short circuit draws chance(50) only in that
            // one situation.
            if (i > 0 || !relative || chance(50)) s += chance(85) ? "/" : "\\";
            s += pick(segments);
        }
        s += pick(queries);
        s += pick(fragments);
        // Sprinkle single code points at random places, and blanks or
        // controls at the ends.
        const int m = std::uniform_int_distribution<int>(0, 2)(rng);
        for (int i = 0; i < m; ++i) {
            // The offset counts bytes and may equal s.size(), which appends. The loop after it
            // steps over UTF-8 continuation bytes so that no character is cut: in "é" (C3 A9)
            // offset 1 moves on to 2. A cut character would make the later JSON dump() throw.
            std::size_t at = std::uniform_int_distribution<std::size_t>(0, s.size())(rng);
            while (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) ++at;
            s.insert(at, pick(noise));
        }
        // The parser strips blanks and control characters at both ends, so this wrapping should
        // leave the result of the parse as it was.
        if (chance(10)) s = " \x01" + s + "\x1f ";
        Case c{s, {}};
        // Relative inputs get a base every time. One in ten of the others gets one too, which
        // covers absolute texts that ignore their base and scheme-only forms such as "http:x" that
        // may use it. Overall about 32.5% of the cases have a base (25% plus a tenth of 75%).
        if (relative || chance(10)) c.base = pick(bases);
        out.push_back(std::move(c));
    }
    return out;
}

// Turns our parse into the same JSON shape the Node script prints. The objects are compared whole,
// so a key added or renamed here needs the same change in the script, or every successful case
// will differ.
json our_view(const Case& c) {
    const auto parsed = c.base ? parse_url(c.input, *c.base) : parse_url(c.input);
    // "why" has no counterpart on Node's side. It is there for the failure report, and
    // expect_agreement() removes it before comparing.
    if (!parsed) return {{"ok", false}, {"why", parsed.message()}};
    return {{"ok", true},
            {"href", parsed->href()},
            {"protocol", parsed->protocol()},
            {"username", parsed->username},
            {"password", parsed->password},
            {"host", parsed->host_and_port()},
            {"hostname", parsed->hostname()},
            {"port", parsed->port_text()},
            {"pathname", parsed->pathname()},
            {"search", parsed->search()},
            {"hash", parsed->hash()},
            {"origin", parsed->origin()}};
}

// Runs one Node process for the whole batch: JSON lines go in on stdin, and each non-empty output
// line becomes one reply, in order. Callers match replies to inputs by index, so they must check
// the count first.
std::vector<json> node_views_of(std::string input) {
    testing::ProcessSpec spec;
    spec.program = "node";
    spec.args = {std::string(BRACKWEN_SOURCE_DIR) + "/tests/base/url/url_reference.mjs"};
    spec.stdin_data = std::move(input);
    // The limit covers the entire batch, not a single case.
    spec.timeout = std::chrono::milliseconds(60000);
    const auto outcome = testing::run_process(spec);
    // This has to be EXPECT, because ASSERT cannot be used in a function that returns a value.
    // After a failed run the function still returns what was printed, and the callers' size check
    // stops them if replies are lacking.
    EXPECT_EQ(outcome.exit_code, 0) << outcome.spawn_error << outcome.err;
    std::vector<json> views;
    std::istringstream lines(outcome.out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) views.push_back(json::parse(line));
    }
    return views;
}

// Node 20's parser departs from the URL Standard in two places, where this
// parser follows the Standard (see the cases in url_test.cpp): it resolves
// some relative inputs against a base with an opaque path ("mailto:x@y"),
// which must fail, and it mishandles a ".." segment that ends the path of a
// non-special or file URL ("sc://h/.." gives "sc://h", "file:///a:b/.."
// keeps "a:b"). Disagreements on such inputs are counted apart.
bool known_node_defect(const Case& c, const json& ours) {
    // Asked only once the two results are known to differ. With an opaque base the difference is
    // excused whatever our own result was.
    if (c.base) {
        const auto base = parse_url(*c.base);
        if (base && base->has_opaque_path) return true;
    }
    // A failed parse has no "protocol" entry, so this return must come before the lookup below. It
    // also means that our failing where Node succeeds is excused only through the base check
    // above.
    if (!ours["ok"].get<bool>()) return false;
    // This is the scheme of the resolved URL, so it may come from the base. "file:" is missing
    // from the list below on purpose of the rule: it is among the schemes affected by the ".."
    // difference.
    const std::string scheme = ours["protocol"].get<std::string>();
    if (scheme == "http:" || scheme == "https:" || scheme == "ws:" || scheme == "wss:" || scheme == "ftp:")
        return false;
    std::string lower;
    for (const char ch : c.input) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
    while (!lower.empty() && static_cast<unsigned char>(lower.back()) <= 0x20) lower.pop_back();
    std::string kept;
    for (const char ch : lower) {
        if (ch != '\t' && ch != '\n' && ch != '\r') kept.push_back(ch);
    }
    // These are the four spellings of a double dot, with "%2E" already covered by the
    // lower-casing.
    for (const std::string dots : {"..", ".%2e", "%2e.", "%2e%2e"}) {
        // The search resumes one byte further and not after the match, so overlapping hits are
        // seen as well: "..." is tried at its first and its second dot.
        for (std::size_t at = kept.find(dots); at != std::string::npos; at = kept.find(dots, at + 1)) {
            const std::size_t end = at + dots.size();
            const bool after_slash = at > 0 && (kept[at - 1] == '/' || kept[at - 1] == '\\');
            const bool ends_path = end == kept.size() || kept[end] == '?' || kept[end] == '#';
            if (after_slash && ends_path) return true;
        }
    }
    return false;
}

std::vector<json> node_views(const std::vector<Case>& cases) {
    std::string input;
    for (const auto& c : cases) {
        // dump() escapes control characters, so an input that holds a line feed still takes
        // exactly one line. Without that, one case would be read as two and the replies would
        // shift.
        input += json{{"input", c.input}, {"base", c.base ? json(*c.base) : json(nullptr)}}.dump() + "\n";
    }
    return node_views_of(std::move(input));
}

// Compares reply i with case i. The size check is fatal because a missing reply would put the
// index out of range; it leaves only this function, so a caller looping over seeds goes on with
// the next one.
void expect_agreement(const std::vector<Case>& cases) {
    const auto reference = node_views(cases);
    ASSERT_EQ(reference.size(), cases.size());
    int reported = 0;
    std::size_t disagreements = 0;
    // The excused share must stay under a tenth: of 2000 cases, 199 pass and 200 fail.
    std::size_t excused = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        json ours = our_view(cases[i]);
        const bool ok = ours["ok"].get<bool>();
        json compared = ours;
        // Only the copy loses "why", so the failure message below can still show it. Erasing the
        // key from a successful result does nothing.
        compared.erase("why");
        if (compared == reference[i]) continue;
        // The excuse is tested after the comparison, so inputs of the excused kind on which both
        // parsers agree are not counted against the limit.
        if (known_node_defect(cases[i], ours)) {
            ++excused;
            continue;
        }
        ++disagreements;
        // At most 25 differences are printed in full, while the counter above goes on, so the
        // total reported at the end is exact.
        if (reported++ < 25) {
            ADD_FAILURE() << "input " << json(cases[i].input).dump() << " base "
                          << (cases[i].base ? json(*cases[i].base).dump() : "none") << "\n  ours: " << ours.dump()
                          << "\n  node: " << reference[i].dump() << (ok ? "" : "");
        }
    }
    EXPECT_EQ(disagreements, 0u) << "of " << cases.size() << " cases";
    std::cout << cases.size() << " cases, " << excused << " excused as known Node defects\n";
    // The excused cases stay a small share, so the comparison keeps its bite.
    EXPECT_LT(excused * 10, cases.size()) << excused << " disagreements on known Node defects";
}

TEST(UrlAgainstNode, HandListAgrees) { expect_agreement(hand_cases()); }

TEST(UrlAgainstNode, SeededGeneratedInputsAgree) {
    for (const unsigned seed : {1u, 2u, 3u}) {
        // Adds the seed to each failure message, which tells which generated list to rebuild.
        SCOPED_TRACE("seed " + std::to_string(seed));
        expect_agreement(generated_cases(seed, 2000));
    }
}

// Node 20's URLSearchParams mangles literal non-ASCII characters of a text
// that also holds an invalid percent escape, or escapes that decode to
// invalid UTF-8 ("%FF\u00e9" gives two U+FFFD where the Standard's byte-wise
// decoding gives "\ufffd\u00e9"). Disagreements on such texts are counted
// apart; FormUrlencoded.ParsesAndSerializes pins the Standard's result.
bool known_node_form_defect(const std::string& text) {
    // Both excused kinds need a literal non-ASCII byte, so a difference on a pure ASCII text
    // counts as a real one even if its escapes are broken.
    const bool non_ascii = std::any_of(text.begin(), text.end(), [](char c) { return (c & 0x80) != 0; });
    if (!non_ascii) return false;
    const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A percent sign needs two hex digits after it. In "a%4" the sign is at 1 and 1 + 2
        // reaches the size 3, so the escape is cut short; testing that first also keeps the two
        // reads in range.
        if (text[i] == '%' && (i + 2 >= text.size() || !hex(text[i + 1]) || !hex(text[i + 2]))) return true;
    }
    // Invalid UTF-8 shows up as U+FFFD in our decoded pairs. No generated atom contains that
    // character itself, so finding it there means some escape decoded to bad bytes.
    const auto pairs = parse_form_urlencoded(text);
    return std::any_of(pairs.begin(), pairs.end(), [](const auto& p) {
        return p.first.find("\xEF\xBF\xBD") != std::string::npos || p.second.find("\xEF\xBF\xBD") != std::string::npos;
    });
}

// The application/x-www-form-urlencoded parser and serializer against
// URLSearchParams, on generated query texts.
TEST(FormUrlencodedAgainstNode, ParsesAndSerializesAlike) {
    std::mt19937 rng(7);
    // Atoms are joined without separators, so they can combine: "%" followed by "a" twice makes
    // "%aa", a valid escape for a byte that is invalid UTF-8 alone.
    const std::vector<std::string> atoms = {"a", "key", "=", "&", "&&", "+", "%20", "%2B", "%3D", "%26", "%zz", "%",
                                            "%C3%A9", "%FF", "é", "😀", " ", "*", "-", "._~", "!'()", "\t", "\x01",
                                            "api-key", "access_token", "%E4%BE%8B"};
    std::vector<std::string> texts;
    std::string input;
    for (int i = 0; i < 2000; ++i) {
        std::string t;
        const int n = std::uniform_int_distribution<int>(0, 8)(rng);
        // With n at 0 the text stays empty, so the empty form is tested too. Its JSON line is
        // still not empty, and the replies stay in step.
        for (int k = 0; k < n; ++k) t += atoms[std::uniform_int_distribution<std::size_t>(0, atoms.size() - 1)(rng)];
        // The line must be built before the next statement moves the text away.
        input += json{{"form", t}}.dump() + "\n";
        texts.push_back(std::move(t));
    }
    const auto reference = node_views_of(std::move(input));
    ASSERT_EQ(reference.size(), texts.size());
    int reported = 0;
    std::size_t excused = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto pairs = parse_form_urlencoded(texts[i]);
        json ours_pairs = json::array();
        // Explicit arrays are needed here, because nested braces that start with a string can be
        // taken for a JSON object, which would lose repeated names and their order.
        for (const auto& [name, value] : pairs) ours_pairs.push_back(json::array({name, value}));
        // The serializer is fed our own parsed pairs, so one wrong pair usually shows up in both
        // fields.
        const json ours = {{"pairs", ours_pairs}, {"serialized", serialize_form_urlencoded(pairs)}};
        if (ours == reference[i]) continue;
        if (known_node_form_defect(texts[i])) {
            ++excused;
            continue;
        }
        // The increment is part of the condition and runs for each unexcused difference, so the
        // count checked after the loop is complete although only 20 are printed.
        if (reported++ < 20) {
            ADD_FAILURE() << "form " << json(texts[i]).dump() << "\n  ours: " << ours.dump()
                          << "\n  node: " << reference[i].dump();
        }
    }
    EXPECT_EQ(reported, 0);
    std::cout << texts.size() << " form texts, " << excused << " excused as known Node defects\n";
    // The limit here is a quarter: of 2000 texts, at most 499 may be excused.
    EXPECT_LT(excused * 4, texts.size());
}

}  // namespace
}  // namespace brackwen::url
