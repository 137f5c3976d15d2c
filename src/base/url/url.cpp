/*
 * Turns URL text into a Url record and back, and reads and writes form-encoded pairs. Parsing
 * trims and decodes the input to code points, then a Parser walks them one at a time, with the
 * current state deciding what each character means and which Url field it fills. States share one
 * buffer and one pointer, and hand a character on by moving the pointer back before switching. A
 * base URL, when given, supplies whatever parts the input leaves out. Accessors such as href and
 * origin work from the stored parts, which are already encoded, so they join them without escaping
 * again.
 */
#include "base/url/url.h"

#include "base/encoding/utf8.h"
#include "base/url/code_points.h"

namespace brackwen::url {

namespace {

using namespace detail;

// Marks the end of input as a character value. Unicode stops at 0x10FFFF, so no real code point
// can be equal to it.
constexpr char32_t kEnd = 0xFFFFFFFF;

// The position within the URL grammar. The states relative, relative_slash and
// special_relative_or_authority are reached only when a base is present, which is why they
// dereference base_ without a check.
enum class State {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

// Compares exact text, so the scheme has to be lower-case already; the parser lowers it while
// collecting it.
bool is_special_scheme(std::string_view s) {
    return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// With normalized set, only the "C:" form counts; otherwise "C|" is accepted as well. Stored paths
// are tested with true, raw input with false.
bool is_windows_drive_letter(std::u32string_view s, bool normalized) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || (!normalized && s[1] == '|'));
}

// The same test for encoded segments. The cast keeps a byte of 0x80 or above from becoming a
// negative value when char is signed.
bool is_windows_drive_letter(std::string_view s, bool normalized) {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
           (s[1] == ':' || (!normalized && s[1] == '|'));
}

// The letter has to be a whole segment: "C|/x" and "C:" qualify, while "C:x" does not because
// something other than a delimiter follows.
bool starts_with_windows_drive_letter(std::u32string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2), false)) return false;
    return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

// Only a is folded to lower case, so b must be passed in lower case, as the literals below are.
bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (x != b[i]) return false;
    }
    return true;
}

// A dot may also arrive as "%2e" or "%2E". Segments are compared in encoded form, so each spelling
// has to be matched here.
bool is_single_dot(std::string_view s) { return s == "." || iequals_ascii(s, "%2e"); }

bool is_double_dot(std::string_view s) {
    return s == ".." || iequals_ascii(s, ".%2e") || iequals_ascii(s, "%2e.") || iequals_ascii(s, "%2e%2e");
}

// Removes the last segment, as ".." requires. A file path that holds just a drive letter is kept,
// so ".." cannot climb above "C:", and an empty path stays empty because pop_back on an empty
// vector is undefined.
void shorten_path(Url& url) {
    if (url.scheme == "file" && url.path.size() == 1 && is_windows_drive_letter(url.path[0], true)) return;
    if (!url.path.empty()) url.path.pop_back();
}

std::string to_utf8(std::u32string_view s) {
    std::string out;
    for (const char32_t c : s) utf8::append_code_point(out, c);
    return out;
}

// Leading and trailing C0 controls and blanks go, and every tab and newline
// anywhere.
std::u32string preprocess(std::string_view input) {
    // Trimming bytes before decoding is sound because each byte of a multi-byte UTF-8 sequence is
    // 0x80 or above. The unsigned cast matters: as negative chars, such bytes would also pass the
    // <= 0x20 test.
    std::size_t begin = 0, end = input.size();
    while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
    std::u32string out;
    for (const char32_t c : decode_utf8(input.substr(begin, end - begin))) {
        if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
    }
    return out;
}

// Holds the state for parsing one input. An instance serves for a single run, since run moves the
// result out and nothing resets the pointer, flags or buffers. The base is borrowed and must stay
// alive until run returns.
class Parser {
  public:
    Parser(std::u32string input, const Url* base) : in_(std::move(input)), base_(base) {}

    Result<Url> run() {
        const auto size = static_cast<std::ptrdiff_t>(in_.size());
        for (;;) {
            const char32_t c = p_ >= 0 && p_ < size ? in_[static_cast<std::size_t>(p_)] : kEnd;
            if (auto failed = step(c)) return make_error(failed);
            // A step may move the pointer back to read the end again.
            if (p_ >= size) break;
            ++p_;
        }
        return std::move(url_);
    }

  private:
    // The text after the current character, used to look ahead without consuming. It is empty at
    // or near the end, so callers test that before reading index 0.
    std::u32string_view remaining() const {
        const auto next = static_cast<std::size_t>(p_ + 1);
        return next < in_.size() ? std::u32string_view(in_).substr(next) : std::u32string_view();
    }
    // The text from the current character on, and empty once the pointer stands at the end.
    std::u32string_view from_pointer() const {
        const auto at = static_cast<std::size_t>(p_);
        return at < in_.size() ? std::u32string_view(in_).substr(at) : std::u32string_view();
    }
    // Depends on url_.scheme as filled so far, so a state must have the scheme in place before
    // asking.
    bool special() const { return is_special_scheme(url_.scheme); }
    void copy_authority_from_base() {
        url_.username = base_->username;
        url_.password = base_->password;
        url_.host = base_->host;
        url_.port = base_->port;
    }
    // Parses the collected buffer as the host. On failure the text is kept in error_, because the
    // returned pointer refers to it and has to stay valid until run passes it to make_error. The
    // buffer is emptied on success so that the port state starts with a clean one.
    const char* set_host(bool special_host) {
        auto host = parse_host(to_utf8(buffer_), special_host);
        if (!host) {
            error_ = host.message();
            return error_.c_str();
        }
        url_.host = std::move(*host);
        buffer_.clear();
        return nullptr;
    }

    // One step of the state machine; a failure description or null.
    const char* step(char32_t c) {
        switch (state_) {
            case State::scheme_start:
                if (is_ascii_alpha(c)) {
                    // Setting bit 0x20 turns an ASCII capital into its small letter: 'H' (0x48)
                    // becomes 'h' (0x68).
                    buffer_.push_back(c | 0x20);
                    state_ = State::scheme;
                } else {
                    state_ = State::no_scheme;
                    --p_;
                }
                return nullptr;
            case State::scheme:
                if (c != kEnd && (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.')) {
                    buffer_.push_back(is_ascii_alpha(c) ? (c | 0x20) : c);
                } else if (c == ':') {
                    url_.scheme = to_utf8(buffer_);
                    buffer_.clear();
                    if (url_.scheme == "file") {
                        state_ = State::file;
                    } else if (special() && base_ && base_->scheme == url_.scheme) {
                        state_ = State::special_relative_or_authority;
                    } else if (special()) {
                        state_ = State::special_authority_slashes;
                    } else if (!remaining().empty() && remaining()[0] == '/') {
                        state_ = State::path_or_authority;
                        ++p_;
                    } else {
                        url_.has_opaque_path = true;
                        state_ = State::opaque_path;
                    }
                } else {
                    // What was collected is not a scheme after all, as with "foo/bar". Setting the
                    // pointer to -1 makes the increment in run land on 0, so the whole input is
                    // read again without a scheme.
                    buffer_.clear();
                    url_.scheme.clear();
                    state_ = State::no_scheme;
                    p_ = -1;
                }
                return nullptr;
            case State::no_scheme:
                // A base with an opaque path has no segments to resolve against, so only a
                // reference that starts with "#" can use it.
                if (!base_ || (base_->has_opaque_path && c != '#')) return "relative URL without a base";
                if (base_->has_opaque_path && c == '#') {
                    url_.scheme = base_->scheme;
                    url_.has_opaque_path = true;
                    url_.opaque_path = base_->opaque_path;
                    url_.query = base_->query;
                    url_.fragment = "";
                    state_ = State::fragment;
                } else if (base_->scheme != "file") {
                    state_ = State::relative;
                    --p_;
                } else {
                    state_ = State::file;
                    --p_;
                }
                return nullptr;
            case State::special_relative_or_authority:
                // Only a double slash starts a new authority here; a single one is left for the
                // relative state.
                if (c == '/' && !remaining().empty() && remaining()[0] == '/') {
                    state_ = State::special_authority_ignore_slashes;
                    ++p_;
                } else {
                    state_ = State::relative;
                    --p_;
                }
                return nullptr;
            case State::path_or_authority:
                if (c == '/') {
                    state_ = State::authority;
                } else {
                    // The first slash was already consumed and is not stored, since segments are
                    // kept without their separators. The current character is read again as the
                    // start of the first segment.
                    state_ = State::path;
                    --p_;
                }
                return nullptr;
            case State::relative:
                // Must come before special() is called below, which reads this field to decide
                // whether a backslash counts as a slash.
                url_.scheme = base_->scheme;
                if (c == '/' || (special() && c == '\\')) {
                    state_ = State::relative_slash;
                } else {
                    copy_authority_from_base();
                    // Starting from the base's path and query means an empty reference yields the
                    // base without its fragment. With "?" or "#" the path stays whole. Otherwise
                    // the last segment is dropped: "d" against "/b/c" leaves [b], and the path
                    // state then adds d to give "/b/d".
                    url_.path = base_->path;
                    url_.query = base_->query;
                    if (c == '?') {
                        url_.query = "";
                        state_ = State::query;
                    } else if (c == '#') {
                        url_.fragment = "";
                        state_ = State::fragment;
                    } else if (c != kEnd) {
                        url_.query.reset();
                        shorten_path(url_);
                        state_ = State::path;
                        --p_;
                    }
                }
                return nullptr;
            case State::relative_slash:
                if (special() && (c == '/' || c == '\\')) {
                    state_ = State::special_authority_ignore_slashes;
                } else if (c == '/') {
                    state_ = State::authority;
                } else {
                    // A single leading slash keeps the base's host and credentials but none of its
                    // path or query.
                    copy_authority_from_base();
                    state_ = State::path;
                    --p_;
                }
                return nullptr;
            case State::special_authority_slashes:
                // The usual "//" is skipped as a pair. Anything else is handed on unread, so a
                // special URL with a missing or single slash still gets an authority.
                if (c == '/' && !remaining().empty() && remaining()[0] == '/') {
                    ++p_;
                } else {
                    --p_;
                }
                state_ = State::special_authority_ignore_slashes;
                return nullptr;
            case State::special_authority_ignore_slashes:
                if (c != '/' && c != '\\') {
                    state_ = State::authority;
                    --p_;
                }
                return nullptr;
            case State::authority:
                if (c == '@') {
                    // An earlier "@" turned out to belong to the user info, so it is put back in
                    // escaped form ahead of the text that followed it.
                    if (at_sign_seen_) buffer_ = U"%40" + buffer_;
                    at_sign_seen_ = true;
                    for (const char32_t b : buffer_) {
                        // Only the first ":" separates name from password. The flag outlives this
                        // loop, so text before a later "@" is still added to the password, later
                        // colons included.
                        if (b == ':' && !password_token_seen_) {
                            password_token_seen_ = true;
                            continue;
                        }
                        append_encoded(password_token_seen_ ? url_.password : url_.username, b,
                                       EncodeSet::userinfo);
                    }
                    buffer_.clear();
                } else if (c == kEnd || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
                    if (at_sign_seen_ && buffer_.empty()) return "empty host";
                    p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
                    buffer_.clear();
                    state_ = State::host;
                } else {
                    buffer_.push_back(c);
                }
                return nullptr;
            case State::host:
                // Colons inside square brackets are part of an IPv6 address, as in "[::1]:80", and
                // do not start the port.
                if (c == ':' && !inside_brackets_) {
                    if (buffer_.empty()) return "empty host";
                    if (const char* e = set_host(special())) return e;
                    state_ = State::port;
                } else if (c == kEnd || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
                    // The delimiter is left for path_start, which needs it to tell a path from a
                    // query or fragment.
                    --p_;
                    if (special() && buffer_.empty()) return "empty host";
                    if (const char* e = set_host(special())) return e;
                    state_ = State::path_start;
                } else {
                    if (c == '[') inside_brackets_ = true;
                    if (c == ']') inside_brackets_ = false;
                    buffer_.push_back(c);
                }
                return nullptr;
            case State::port:
                if (c != kEnd && is_ascii_digit(c)) {
                    buffer_.push_back(c);
                } else if (c == kEnd || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
                    if (!buffer_.empty()) {
                        std::uint32_t port = 0;
                        for (const char32_t d : buffer_) {
                            port = port * 10 + (d - '0');
                            // Checking after each digit keeps the sum from overflowing however
                            // long the input is: it is at most 65535 before a step, so at most
                            // 655359 after it. Leading zeros do no harm, and "0081" gives 81.
                            if (port > 65535) return "invalid port number";
                        }
                        const auto fallback = default_port(url_.scheme);
                        if (fallback && *fallback == port) {
                            url_.port.reset();
                        } else {
                            url_.port = static_cast<std::uint16_t>(port);
                        }
                        buffer_.clear();
                    }
                    state_ = State::path_start;
                    --p_;
                } else {
                    return "invalid port number";
                }
                return nullptr;
            case State::file:
                url_.scheme = "file";
                url_.host = "";
                if (c == '/' || c == '\\') {
                    state_ = State::file_slash;
                } else if (base_ && base_->scheme == "file") {
                    url_.host = base_->host;
                    url_.path = base_->path;
                    url_.query = base_->query;
                    if (c == '?') {
                        url_.query = "";
                        state_ = State::query;
                    } else if (c == '#') {
                        url_.fragment = "";
                        state_ = State::fragment;
                    } else if (c != kEnd) {
                        url_.query.reset();
                        if (!starts_with_windows_drive_letter(from_pointer())) {
                            shorten_path(url_);
                        } else {
                            url_.path.clear();
                        }
                        state_ = State::path;
                        --p_;
                    }
                } else {
                    state_ = State::path;
                    --p_;
                }
                return nullptr;
            case State::file_slash:
                if (c == '/' || c == '\\') {
                    state_ = State::file_host;
                } else {
                    if (base_ && base_->scheme == "file") {
                        url_.host = base_->host;
                        if (!starts_with_windows_drive_letter(from_pointer()) && !base_->path.empty() &&
                            is_windows_drive_letter(base_->path[0], true)) {
                            url_.path.push_back(base_->path[0]);
                        }
                    }
                    state_ = State::path;
                    --p_;
                }
                return nullptr;
            case State::file_host:
                if (c == kEnd || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --p_;
                    if (is_windows_drive_letter(buffer_, false)) {
                        // The letter is the first path segment, not a host.
                        segment_ = to_utf8(buffer_);
                        // With the letter already in segment_, the path state reads the delimiter
                        // again and stores it like any other segment, which also turns "C|" into
                        // "C:".
                        buffer_.clear();
                        state_ = State::path;
                    } else if (buffer_.empty()) {
                        url_.host = "";
                        state_ = State::path_start;
                    } else {
                        if (const char* e = set_host(true)) return e;
                        if (url_.host == "localhost") url_.host = "";
                        state_ = State::path_start;
                    }
                } else {
                    buffer_.push_back(c);
                }
                return nullptr;
            case State::path_start:
                if (special()) {
                    state_ = State::path;
                    if (c != '/' && c != '\\') --p_;
                } else if (c == '?') {
                    url_.query = "";
                    state_ = State::query;
                } else if (c == '#') {
                    url_.fragment = "";
                    state_ = State::fragment;
                } else if (c != kEnd) {
                    state_ = State::path;
                    if (c != '/') --p_;
                }
                return nullptr;
            case State::path: {
                const bool slash = c == '/' || (special() && c == '\\');
                if (c == kEnd || slash || c == '?' || c == '#') {
                    // A segment is judged only once its delimiter is reached. ".." removes a
                    // segment and "." adds none, but when either comes last an empty segment is
                    // added to keep the trailing slash: "/a/b/.." gives "/a/" and "/a/." gives
                    // "/a/".
                    if (is_double_dot(segment_)) {
                        shorten_path(url_);
                        if (!slash) url_.path.emplace_back();
                    } else if (is_single_dot(segment_) && !slash) {
                        url_.path.emplace_back();
                    } else if (!is_single_dot(segment_)) {
                        // Only the first segment of a file path can be a drive letter. Storing it
                        // as "C:" is what lets shorten_path recognise it later.
                        if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(segment_, false)) {
                            segment_[1] = ':';
                        }
                        url_.path.push_back(segment_);
                    }
                    segment_.clear();
                    if (c == '?') {
                        url_.query = "";
                        state_ = State::query;
                    } else if (c == '#') {
                        url_.fragment = "";
                        state_ = State::fragment;
                    }
                } else {
                    append_encoded(segment_, c, EncodeSet::path);
                }
                return nullptr;
            }
            case State::opaque_path:
                if (c == '?') {
                    url_.query = "";
                    state_ = State::query;
                } else if (c == '#') {
                    url_.fragment = "";
                    state_ = State::fragment;
                } else if (c != kEnd) {
                    append_encoded(url_.opaque_path, c, EncodeSet::c0_control);
                }
                return nullptr;
            case State::query:
                if (c == '#') {
                    url_.fragment = "";
                    state_ = State::fragment;
                } else if (c != kEnd) {
                    // Dereferencing is valid because each switch to this state first sets the
                    // query to an empty string; the fragment state relies on the same rule.
                    append_encoded(*url_.query, c, special() ? EncodeSet::special_query : EncodeSet::query);
                }
                return nullptr;
            case State::fragment:
                if (c != kEnd) append_encoded(*url_.fragment, c, EncodeSet::fragment);
                return nullptr;
        }
        return nullptr;
    }

    std::u32string in_;
    const Url* base_;
    Url url_;
    State state_ = State::scheme_start;
    // Signed, because stepping back from the first character, or restarting the scan, sets it to
    // -1.
    std::ptrdiff_t p_ = 0;
    // Raw text of the scheme, authority, host or port being collected. The states share it, so
    // each must leave it empty for the next.
    std::u32string buffer_;
    // The path state's buffer, kept encoded.
    std::string segment_;
    std::string error_;
    bool at_sign_seen_ = false;
    bool inside_brackets_ = false;
    bool password_token_seen_ = false;
};

}  // namespace

bool Url::is_special() const { return is_special_scheme(scheme); }

// "file" is a special scheme too but has no default port.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

std::optional<std::uint16_t> Url::effective_port() const { return port ? port : default_port(scheme); }

// The port appears only when stored, so for a parsed URL a default port is left out.
std::string Url::host_and_port() const {
    if (!host) return "";
    return port ? *host + ":" + std::to_string(*port) : *host;
}

// Each segment gets a slash in front, so [a, ""] becomes "/a/" and an empty list becomes an empty
// string.
std::string Url::pathname() const {
    if (has_opaque_path) return opaque_path;
    std::string out;
    for (const auto& segment : path) {
        out.push_back('/');
        out += segment;
    }
    return out;
}

std::string Url::href() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out.push_back('@');
        }
        out += host_and_port();
    } else if (!has_opaque_path && path.size() > 1 && path[0].empty()) {
        out += "/.";
    }
    out += pathname();
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::string Url::origin() const {
    if (scheme == "blob") {
        auto inner = parse_url(pathname());
        if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
        return "null";
    }
    if (!is_special() || scheme == "file") return "null";
    return scheme + "://" + host_and_port();
}

Result<Url> parse_url(std::string_view input, const Url* base) {
    return Parser(preprocess(input), base).run();
}

// A base that does not parse is returned as the failure, with no sign that it was the base and not
// the input. The local base is enough because the parser copies what it needs into the result.
Result<Url> parse_url(std::string_view input, std::string_view base) {
    auto parsed_base = parse_url(base);
    if (!parsed_base) return parsed_base;
    return parse_url(input, &*parsed_base);
}

bool same_url_origin(const Url& a, const Url& b) {
    return a.scheme == b.scheme && a.host == b.host && a.effective_port() == b.effective_port();
}

bool is_loopback_host(const Url& url) {
    return url.host == "localhost" || url.host == "127.0.0.1" || url.host == "[::1]";
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input) {
    std::vector<std::pair<std::string, std::string>> out;
    const auto decode = [](std::string_view s) {
        std::string plus(s);
        for (char& c : plus) {
            // Has to happen before percent-decoding; otherwise a plus sign sent as "%2B" would be
            // decoded first and then become a blank.
            if (c == '+') c = ' ';
        }
        return utf8::decode_lossy(percent_decode(plus));
    };
    while (!input.empty()) {
        const auto amp = input.find('&');
        const std::string_view pair = input.substr(0, amp);
        input = amp == std::string_view::npos ? std::string_view() : input.substr(amp + 1);
        if (pair.empty()) continue;
        const auto eq = pair.find('=');
        // Without "=" the whole pair is the name and the value is empty. In "b=2=3" the value is
        // "2=3", since only the first "=" splits.
        out.emplace_back(decode(pair.substr(0, eq)),
                         eq == std::string_view::npos ? std::string() : decode(pair.substr(eq + 1)));
    }
    return out;
}

std::string serialize_form_urlencoded(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    const auto encode = [&out](std::string_view s) {
        for (const char32_t c : decode_utf8(s)) {
            // Handled apart from the encoder so that a blank is written as "+" and not as a
            // percent escape.
            if (c == ' ') {
                out.push_back('+');
            } else {
                append_encoded(out, c, EncodeSet::form);
            }
        }
    };
    for (const auto& [name, value] : pairs) {
        // Even a pair with an empty name and value writes "=", so non-empty output is a reliable
        // sign that a pair came before.
        if (!out.empty()) out.push_back('&');
        encode(name);
        out.push_back('=');
        encode(value);
    }
    return out;
}

}  // namespace brackwen::url
