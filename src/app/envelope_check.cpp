/*
 * Reads the bridge messages of a page into an Envelope, or into a refusal that keeps the fields an
 * error answer can use. read_envelope parses the whole text and checks its fields in turn; when
 * the parsing fails, small scanners look for "id", "tok" and "label" in the raw text instead.
 * Arguments sent in pieces gather in ArgumentParts under the call's id until fill moves them into
 * the call, so the parts must be added before that. refusal_reply writes an error answer around an
 * id, and LogLimiter caps the lines let through per time window.
 */
#include "app/envelope_check.h"

#include <nlohmann/json.hpp>

#include "base/json/json_text.h"
#include "base/json/json_writer.h"

namespace brackwen::app {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t skip_blanks(std::string_view s, std::size_t i) {
    while (i < s.size() && is_blank(s[i]))
        ++i;
    return i;
}

// The index of the quote that closes the string opening at `open`.
std::size_t string_end(std::string_view s, std::size_t open) {
    // A backslash also skips the character after it, so an escaped quote does not end the string.
    for (std::size_t i = open + 1; i < s.size(); ++i) {
        if (s[i] == '\\') {
            ++i;
        } else if (s[i] == '"') {
            return i;
        }
    }
    return std::string_view::npos;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A JSON number token from `i`; its length, or 0 when there is none.
std::size_t number_length(std::string_view s, std::size_t i) {
    const std::size_t start = i;
    if (i < s.size() && s[i] == '-') ++i;
    if (i >= s.size() || !is_digit(s[i])) return 0;
    // JSON allows no leading zeros, so a zero ends the integer part. For "01" the length is 1, and
    // value_token then drops it because of the "1" that follows.
    if (s[i] == '0') {
        ++i;
    } else {
        while (i < s.size() && is_digit(s[i]))
            ++i;
    }
    if (i < s.size() && s[i] == '.') {
        // A point needs a digit after it: "1." is no number, while "-12.5e3" has length 7.
        if (++i >= s.size() || !is_digit(s[i])) return 0;
        while (i < s.size() && is_digit(s[i]))
            ++i;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (i >= s.size() || !is_digit(s[i])) return 0;
        while (i < s.size() && is_digit(s[i]))
            ++i;
    }
    return i - start;
}

constexpr std::size_t kMaxScannedValue = 128;

// Returns the token as written, quotes included, so that an id can go into a reply unchanged.
std::optional<std::string> value_token(std::string_view s, std::size_t i) {
    if (i >= s.size()) return std::nullopt;
    if (s[i] == '"') {
        const std::size_t end = string_end(s, i);
        if (end == std::string_view::npos || end - i - 1 > kMaxScannedValue) return std::nullopt;
        const std::string_view body = s.substr(i + 1, end - i - 1);
        for (const char c : body) {
            // With escapes, control bytes and non-ASCII bytes ruled out, the raw body equals the
            // decoded text, which lets unquoted simply strip the quotes.
            if (c == '\\' || static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
                return std::nullopt;
        }
        return std::string(s.substr(i, end - i + 1));
    }
    const std::size_t length = number_length(s, i);
    if (length == 0 || length > kMaxScannedValue) return std::nullopt;
    const std::size_t after = skip_blanks(s, i + length);
    // "12abc" is dropped and not read as 12. The end of the text is accepted, so a message cut off
    // right after the number still yields it.
    if (after < s.size() && s[after] != ',' && s[after] != '}') return std::nullopt;
    return std::string(s.substr(i, length));
}

std::optional<std::string> unquoted(const std::optional<std::string>& token) {
    if (!token || token->size() < 2 || token->front() != '"') return std::nullopt;
    return token->substr(1, token->size() - 2);
}

RefusedEnvelope refused_from_text(std::string_view text, std::string message) {
    RefusedEnvelope out;
    out.message = std::move(message);
    out.id_json = scan_top_level_value(text, "id");
    out.token = unquoted(scan_top_level_value(text, "tok"));
    out.label = unquoted(scan_top_level_value(text, "label"));
    return out;
}

}  // namespace

// Walks the text once with a depth counter and stops at the first match in the outermost object:
// in {"a":{"id":1},"id":2} the key "id" yields 2. It does not check the rest of the syntax, so it
// can work on text the parser refused.
std::optional<std::string> scan_top_level_value(std::string_view s, std::string_view key) {
    std::size_t i = skip_blanks(s, 0);
    if (i >= s.size() || s[i] != '{') return std::nullopt;
    ++i;
    std::size_t depth = 1;
    bool expect_key = true;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '"') {
            const std::size_t end = string_end(s, i);
            if (end == std::string_view::npos) return std::nullopt;
            if (depth == 1 && expect_key) {
                const std::string_view name = s.substr(i + 1, end - i - 1);
                i = skip_blanks(s, end + 1);
                if (i >= s.size() || s[i] != ':') return std::nullopt;
                i = skip_blanks(s, i + 1);
                if (name == key) return value_token(s, i);
                // The index now stands on the value. If that is a string, the cleared flag keeps
                // it from being taken for a key until the next comma at this depth.
                expect_key = false;
                continue;
            }
            i = end + 1;
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth == 0) return std::nullopt;
        } else if (c == ',' && depth == 1) {
            expect_key = true;
        }
        ++i;
    }
    return std::nullopt;
}

std::variant<Envelope, RefusedEnvelope> read_envelope(std::string_view text) {
    auto parsed = json::parse_json_text(text);
    if (!parsed) return refused_from_text(text, "Invalid bridge message: " + parsed.message());
    const nlohmann::json& doc = *parsed;
    if (!doc.is_object()) return RefusedEnvelope{"Invalid bridge message: not an object", {}, {}, {}};

    Envelope e;
    RefusedEnvelope refused;
    const auto text_field = [&](const char* key, std::string& out) {
        const auto it = doc.find(key);
        if (it == doc.end() || !it->is_string()) return false;
        out = it->get<std::string>();
        return true;
    };
    const bool has_token = text_field("tok", e.token);
    const bool has_label = text_field("label", e.label);
    // Copied before the first check that can refuse, so each later refusal carries whatever token
    // and label were found.
    if (has_token) refused.token = e.token;
    if (has_label) refused.label = e.label;
    // Any id that is a number or a short plain string can carry the answer.
    if (const auto id = doc.find("id"); id != doc.end()) {
        if (id->is_number() ||
            (id->is_string() && id->get_ref<const std::string&>().size() <= kMaxScannedValue))
            refused.id_json = json::format_json_compact(*id);
    }
    if (!text_field("t", e.type)) {
        refused.message = "Invalid bridge message: `t` must be a string";
        return refused;
    }
    if (!has_token || !has_label) {
        refused.message = "Invalid bridge message: `tok` and `label` must be strings";
        return refused;
    }
    // Other types are complete here, and their id is not checked.
    if (e.type != "invoke" && e.type != "part") return e;
    const auto id = doc.find("id");
    // An id of -1 or 1.5 is refused, yet it is already in id_json, so the refusal can still be
    // matched to its call.
    if (id == doc.end() || !id->is_number_unsigned()) {
        refused.message = "Invalid bridge message: `id` must be an unsigned integer";
        return refused;
    }
    e.id = id->get<std::uint64_t>();
    if (e.type == "part") {
        if (!text_field("text", e.text)) {
            refused.message = "Invalid bridge message: a part's `text` must be a string";
            return refused;
        }
        return e;
    }
    if (!text_field("cmd", e.command) || e.command.empty()) {
        refused.message = "Invalid bridge message: `cmd` must be a non-empty string";
        return refused;
    }
    // Only a literal true counts. Any "args" in the same message is then ignored, and
    // ArgumentParts::fill has to supply them.
    if (const auto in_parts = doc.find("argsParts"); in_parts != doc.end() && *in_parts == true) {
        e.args_in_parts = true;
        return e;
    }
    // Moved out of the document to avoid a deep copy; nothing reads the document afterwards.
    if (doc.contains("args")) e.args = std::move((*parsed)["args"]);
    return e;
}

// The limit covers the held bytes of all calls together. A call whose part does not fit loses its
// text and is marked, so its later parts are ignored until take reports it.
void ArgumentParts::add(std::uint64_t id, std::string_view text) {
    if (over_.contains(id)) return;
    // Parts are added only when they fit, so the subtraction cannot wrap. With a limit of 10 and 8
    // bytes held, a part of 2 fits and one of 3 does not.
    if (text.size() > limit_ - bytes_) {
        if (const auto it = texts_.find(id); it != texts_.end()) {
            bytes_ -= it->second.size();
            texts_.erase(it);
        }
        over_.insert(id);
        return;
    }
    texts_[id].append(text);
    bytes_ += text.size();
}

std::variant<nlohmann::json, std::string> ArgumentParts::take(std::uint64_t id) {
    // Taking an id also removes its mark, so the same id can be used again. The shift turns bytes
    // into MiB: 67108864 gives 64.
    if (over_.erase(id) > 0)
        return "Invalid bridge message: the call's arguments exceed " + std::to_string(limit_ >> 20) + " MiB";
    std::string text;
    if (const auto it = texts_.find(id); it != texts_.end()) {
        text = std::move(it->second);
        // The size is read from the new owner, since the string moved from no longer has a
        // reliable length.
        bytes_ -= text.size();
        texts_.erase(it);
    }
    auto parsed = json::parse_json_text(text);
    if (!parsed) return "Invalid bridge message: the call's arguments: " + parsed.message();
    if (!parsed->is_object()) return std::string("Invalid bridge message: the call's arguments are not an object");
    return std::move(*parsed);
}

// An empty result means success and a text is the error. Clearing the flag makes a second fill do
// nothing.
std::optional<std::string> ArgumentParts::fill(Envelope& call) {
    if (!call.args_in_parts) return std::nullopt;
    auto args = take(call.id);
    if (auto* error = std::get_if<std::string>(&args)) return std::move(*error);
    call.args = std::move(std::get<nlohmann::json>(args));
    call.args_in_parts = false;
    return std::nullopt;
}

void ArgumentParts::clear() {
    texts_.clear();
    over_.clear();
    bytes_ = 0;
}

// The id is inserted as it stands and must already be valid JSON, such as 7 or "a"; only the
// message is escaped here.
std::string refusal_reply(std::string_view id_json, std::string_view message) {
    std::string out = R"({"t":"reply","id":)";
    out += id_json;
    out += R"(,"ok":false,"e":)";
    json::append_escaped_string(out, message);
    out += '}';
    return out;
}

// Counts lines in fixed windows under a lock. With 2 lines per 10 seconds, lines at 0, 1, 2 and 3
// seconds give two passed and two held back; one at 12 seconds passes with "(2 similar lines held
// back)".
std::optional<std::string> LogLimiter::admit(std::string_view line,
                                             std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (admitted_ == 0 && held_back_ == 0 && window_start_ == std::chrono::steady_clock::time_point{}) {
        window_start_ = now;
    }
    if (now - window_start_ >= window_) {
        window_start_ = now;
        // The held-back count is not reset with the window, so the next admitted line can still
        // report it.
        admitted_ = 0;
    }
    if (admitted_ >= per_window_) {
        ++held_back_;
        return std::nullopt;
    }
    ++admitted_;
    std::string out(line);
    if (held_back_ > 0) {
        out += " (" + std::to_string(held_back_) + " similar lines held back)";
        held_back_ = 0;
    }
    return out;
}

}  // namespace brackwen::app
