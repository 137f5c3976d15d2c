/*
 * Carries messages between the host and the web page. reply_message wraps a command's result in a
 * JSON envelope, moves long strings and bytes out behind URLs, and uses KeptTexts to leave out
 * texts the page still holds. RepeatedOpens stores such an envelope and repeats it while the
 * file's stamp and the kept texts hold. PageQueue collects messages from producers and hands them
 * to the drain in batches, while BytesStore holds bytes under tokens that work once. The functions
 * at the end build the scripts that install the page side.
 */
#include "app/bridge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <utility>

#include "agent/events/events.h"
#include "app/assets.h"
#include "app/envelope_check.h"
#include "app/update/updater_rows.h"
#include "base/encoding/utf8.h"
#include "base/hash.h"
#include "base/json/json_writer.h"
#include "base/unique_fd.h"
#include "workspace/terminal.h"
#include "workspace/watcher.h"

namespace brackwen::app {

using nlohmann::json;

std::string random_token() {
    std::random_device rd;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    // Four draws of 32 bits give 32 hex digits. The low four bits come first, so a draw of 0x1A is
    // written as "a1000000".
    for (int i = 0; i < 4; ++i) {
        std::uint32_t v = rd();
        for (int k = 0; k < 8; ++k) {
            out += kHex[v & 0xF];
            v >>= 4;
        }
    }
    return out;
}

bool is_host_event_name(std::string_view name) {
    static constexpr std::string_view kCompletionToastUpdate = "brackwen-completion-toast-update";
    static constexpr std::string_view kSelectAiSession = "brackwen-select-ai-session";
    const std::string_view host_names[] = {
        events::kAiStreamEventName,          workspace::kTerminalEvent, workspace::kWorkspaceFilesChangedEvent,
        update::kProgressEvent,              kCompletionToastUpdate,    kSelectAiSession,
    };
    if (std::find(std::begin(host_names), std::end(host_names), name) != std::end(host_names)) return true;
    // The host's window, web view, updater and bridge events.
    return name.rfind("brackwen://", 0) == 0;
}

// An empty result means the page may emit the event; otherwise the text is the refusal.
std::optional<std::string> page_emit_refusal(std::string_view operation, std::string_view name) {
    if (!is_host_event_name(name)) return std::nullopt;
    return std::string(operation) + " refused: `" + std::string(name) + "` is an event of the host";
}

std::string event_message(std::string_view event, std::string_view payload_json) {
    std::string out = R"({"t":"event","name":)";
    // The name is escaped, but the payload goes in as it is and must be valid JSON. An empty
    // payload becomes null: for event "a" the message is {"t":"event","name":"a","payload":null}.
    out += json(std::string(event)).dump();
    out += R"(,"payload":)";
    out += payload_json.empty() ? "null" : payload_json;
    out += '}';
    return out;
}

namespace {

constexpr std::size_t kNone = std::string_view::npos;

// One open container of a JSON text being scanned.
struct Frame {
    bool object = false;
    // True after an opening brace or a comma in an object and false after the colon; this tells a
    // key string from a value string.
    bool expect_key = false;
    std::size_t index = 0;            // of the current element, in an array
    std::optional<std::string> key;   // of the current member; none when written with escapes
};

// The closing quote of the string literal whose opening quote is at `open`.
std::size_t string_end(std::string_view json, std::size_t open) {
    for (std::size_t at = open + 1; at < json.size();) {
        const void* found = std::memchr(json.data() + at, '"', json.size() - at);
        if (!found) return kNone;
        const std::size_t quote = static_cast<std::size_t>(static_cast<const char*>(found) - json.data());
        // A quote closes the literal only after an even number of backslashes: one escapes the
        // quote, while two are an escaped backslash followed by the real end. The bound stops the
        // count at the opening quote.
        std::size_t slashes = 0;
        while (quote - slashes > open + 1 && json[quote - slashes - 1] == '\\')
            ++slashes;
        if (slashes % 2 == 0) return quote;
        at = quote + 1;
    }
    return kNone;
}

// A string literal's body unescaped, when it holds only the escapes a JSON
// writer uses for ASCII (the two-character ones and \u00XX).
bool unescape_ascii_escapes(std::string_view body, std::string& out) {
    // Unescaping never makes the text longer, so this one reservation is enough.
    out.reserve(body.size());
    for (std::size_t at = 0; at < body.size();) {
        const void* found = std::memchr(body.data() + at, '\\', body.size() - at);
        const std::size_t slash =
            found ? static_cast<std::size_t>(static_cast<const char*>(found) - body.data()) : body.size();
        out.append(body.data() + at, slash - at);
        if (slash == body.size()) return true;
        if (slash + 1 == body.size()) return false;
        const char c = body[slash + 1];
        at = slash + 2;
        switch (c) {
            case '"':
            case '\\':
            case '/': out += c; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                if (slash + 6 > body.size()) return false;
                unsigned value = 0;
                for (std::size_t k = slash + 2; k < slash + 6; ++k) {
                    const char h = body[k];
                    const int digit = h >= '0' && h <= '9'   ? h - '0'
                                      : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                      : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                             : -1;
                    if (digit < 0) return false;
                    value = value * 16 + static_cast<unsigned>(digit);
                }
                if (value >= 0x80) return false;
                out += static_cast<char>(value);
                at = slash + 6;
                break;
            }
            default: return false;
        }
    }
    return true;
}

// The JSON pointer of the value the innermost frame is at; none when a key
// on the way is unknown.
std::optional<std::string> pointer_of(const std::vector<Frame>& stack) {
    std::string out;
    for (const auto& frame : stack) {
        out += '/';
        if (!frame.object) {
            out += std::to_string(frame.index);
            continue;
        }
        if (!frame.key) return std::nullopt;
        // Working byte by byte keeps the two escapes apart. For the string in {"a/b":[0,"x"]} the
        // frames give "/a~1b/1".
        for (const char c : *frame.key) {
            if (c == '~') out += "~0";
            else if (c == '/') out += "~1";
            else out += c;
        }
    }
    return out;
}

}  // namespace

// Scans the text once and replaces long string values with empty ones, noting each one's JSON
// pointer and unescaped text. With min_bytes 3, {"a":"hello"} becomes {"a":""} plus the pair "/a"
// and "hello". The length is measured on the escaped form. It returns nothing when no string was
// taken, so the caller can go on with its own text.
std::optional<SplitJson> split_long_strings(std::string_view json, std::size_t min_bytes) {
    SplitJson out;
    std::vector<Frame> stack;
    std::size_t copied = 0;  // the text before this is in `out.json`
    for (std::size_t at = 0; at < json.size(); ++at) {
        switch (json[at]) {
            case '{': stack.push_back(Frame{true, true, 0, std::nullopt}); break;
            case '[': stack.push_back(Frame{}); break;
            case '}':
            case ']':
                if (!stack.empty()) stack.pop_back();
                break;
            case ',':
                if (stack.empty()) break;
                if (stack.back().object) stack.back().expect_key = true;
                else ++stack.back().index;
                break;
            case ':':
                if (!stack.empty()) stack.back().expect_key = false;
                break;
            case '"': {
                const std::size_t end = string_end(json, at);
                if (end == kNone) return std::nullopt;  // not JSON text
                const std::string_view body = json.substr(at + 1, end - at - 1);
                // Keys are remembered for the pointer and never taken out. A string outside any
                // container has no frame and stays too.
                if (!stack.empty() && stack.back().object && stack.back().expect_key) {
                    stack.back().key = body.find('\\') == kNone ? std::optional<std::string>(body) : std::nullopt;
                } else if (!stack.empty() && body.size() >= min_bytes) {
                    auto pointer = pointer_of(stack);
                    std::string text;
                    // When either step fails, `copied` does not advance, and the string is carried
                    // over later with the text around it.
                    if (pointer && unescape_ascii_escapes(body, text)) {
                        out.json.append(json.data() + copied, at - copied);
                        out.json += "\"\"";
                        copied = end + 1;
                        out.texts.push_back(TakenText{std::move(*pointer), std::move(text)});
                    }
                }
                // Jumping to the closing quote keeps braces, commas and colons inside a string
                // from being read as structure.
                at = end;
                break;
            }
            default: break;
        }
    }
    if (out.texts.empty()) return std::nullopt;
    out.json.append(json.data() + copied, json.size() - copied);
    return out;
}

KeptTexts::Use KeptTexts::use(std::string_view text, Clock::time_point now) {
    // The digest names the contents; the size beside it costs nothing.
    const std::string digest = sha256_hex(text) + ":" + std::to_string(text.size());
    // keys_ leads from the digest to the key and entries_ from the key to the times and size. Both
    // limits count: steady use renews `last`, but `first` still ends the entry after lifetime_.
    if (const auto found = keys_.find(digest); found != keys_.end()) {
        const auto it = entries_.find(found->second);
        if (it != entries_.end() && now - it->second.last < idle_ && now - it->second.first < lifetime_) {
            it->second.last = now;
            return Use{it->first, true};
        }
        // Kept too long: the page forgets it and gets the text again.
        if (it != entries_.end()) forget(it);
    }
    // A text that was forgotten gets a new key, so a late forget message for the old key cannot
    // hit the new entry.
    Use out{random_token(), false};
    keys_[digest] = out.key;
    entries_[out.key] = Entry{digest, text.size(), now, now};
    bytes_ += text.size();
    // The newest text stays even when it alone exceeds the budget. With a budget of 100 and held
    // sizes 60 (least recently used) and 30, adding 50 makes 140; dropping the 60 leaves 80.
    while (bytes_ > budget_ && entries_.size() > 1) {
        auto oldest = entries_.end();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->first != out.key && (oldest == entries_.end() || it->second.last < oldest->second.last))
                oldest = it;
        }
        // More than one entry exists here, so one other than the new key was found and the
        // iterator is valid.
        forget(oldest);
    }
    return out;
}

// All or nothing: the first pass checks every key and the second refreshes them, so a failed call
// leaves every time as it was. `first` is not touched, and the lifetime limit still runs.
bool KeptTexts::renew(const std::vector<std::string>& keys, Clock::time_point now) {
    for (const auto& key : keys) {
        const auto it = entries_.find(key);
        if (it == entries_.end() || now - it->second.last >= idle_ || now - it->second.first >= lifetime_)
            return false;
    }
    for (const auto& key : keys) entries_.find(key)->second.last = now;
    return true;
}

// Keeps both maps, the byte count and the list of keys to report in step. The digest and the key
// are read before the entry is erased, after which the iterator is no longer valid.
void KeptTexts::forget(std::map<std::string, Entry, std::less<>>::iterator it) {
    keys_.erase(it->second.digest);
    bytes_ -= it->second.size;
    forgotten_.push_back(it->first);
    entries_.erase(it);
}

std::vector<std::string> KeptTexts::take_forgotten(Clock::time_point now) {
    for (auto it = entries_.begin(); it != entries_.end();) {
        // Taken first, because forget erases the current entry.
        const auto next = std::next(it);
        if (now - it->second.last >= idle_ || now - it->second.first >= lifetime_) forget(it);
        it = next;
    }
    // Handing the list over empties it, so a key is reported to the page once.
    return std::exchange(forgotten_, {});
}

// Also drops keys waiting to be reported, so take_forgotten returns nothing for what was cleared
// here.
void KeptTexts::clear() {
    entries_.clear();
    keys_.clear();
    forgotten_.clear();
    bytes_ = 0;
}

namespace {

FileStamp status_of(const struct stat& st) {
    FileStamp out;
    out.device = static_cast<std::uint64_t>(st.st_dev);
    out.inode = static_cast<std::uint64_t>(st.st_ino);
    out.size = static_cast<std::uint64_t>(st.st_size);
    // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005.
    out.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    out.changed_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    out.mode = static_cast<std::uint32_t>(st.st_mode);
    return out;
}

}  // namespace

std::optional<FileStamp> file_status(std::string_view path) {
    const std::string name(path);
    // The C call would stop at an embedded zero byte and look at a shorter, different path.
    if (name.find('\0') != std::string::npos) return std::nullopt;
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return status_of(st);
}

// Reads the file through one descriptor and gives a stamp only when its status is the same before
// and after. A file that is written to meanwhile gives nothing rather than a digest of mixed
// contents.
std::optional<FileStamp> stamp_file(std::string_view path, std::uint64_t max_bytes, std::size_t piece) {
    const std::string name(path);
    // A piece of zero would make the first read return 0, which looks like the end of the file.
    if (name.find('\0') != std::string::npos || piece == 0) return std::nullopt;
    // Without blocking: a FIFO put in the file's place cannot hold the caller.
    UniqueFd fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return std::nullopt;
    FileStamp out = status_of(st);
    Sha256Stream digest;
    std::string buffer(piece, '\0');
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        // The size check above saw only the starting size; a file that grows during the read has
        // to be stopped here.
        if (total > max_bytes) return std::nullopt;
        digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    if (total != out.size) return std::nullopt;
    if (::fstat(fd.get(), &st) != 0 || !status_of(st).same_status(out)) return std::nullopt;
    out.digest = digest.finish_hex();
    return out;
}

// The pieces are views into the text and must not outlive it. Joined in order they give the whole
// text again, and an empty text gives no pieces.
std::vector<std::string_view> utf8_pieces(std::string_view text, std::size_t max) {
    max = std::max<std::size_t>(max, 4);  // room for the longest character
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < text.size()) {
        // With "abcé" (5 bytes) and max 4 the first cut falls inside the last character. It moves
        // back one byte, giving "abc" and "é".
        std::size_t end = std::min(text.size(), at + max);
        // Never between the bytes of one character.
        if (end < text.size()) end -= utf8::incomplete_suffix_length(text.substr(at, end - at));
        out.push_back(text.substr(at, end - at));
        at = end;
    }
    return out;
}

void RepeatedOpens::remember(const std::string& args, FileStamp stamp, NamedReply reply) {
    // Without a digest there is nothing to compare later, and without a tail nothing to repeat.
    if (stamp.digest.empty() || reply.tail.empty()) return;
    // Arguments already held are overwritten and need no room. Otherwise the lowest order goes,
    // which is the entry longest neither remembered nor repeated.
    if (!entries_.contains(args) && entries_.size() >= capacity_) {
        auto oldest = entries_.begin();
        for (auto it = entries_.begin(); it != entries_.end(); ++it)
            if (it->second.order < oldest->second.order) oldest = it;
        entries_.erase(oldest);
    }
    entries_[args] = Entry{std::move(stamp), std::move(reply), next_order_++};
}

std::optional<FileStamp> RepeatedOpens::candidate(const std::string& args, const FileStamp& status) const {
    const auto it = entries_.find(args);
    // Compares only the file status, which needs no reading of the contents; repeat checks the
    // digest as well.
    if (it == entries_.end() || !it->second.stamp.same_status(status)) return std::nullopt;
    return it->second.stamp;
}

std::optional<std::string> RepeatedOpens::repeat(std::uint64_t id, const std::string& args, const FileStamp& stamp,
                                                 KeptTexts& kept) {
    const auto it = entries_.find(args);
    if (it == entries_.end()) return std::nullopt;
    const Entry& entry = it->second;
    // renew stands last, so the kept texts are refreshed only when the file matches. If one of
    // them is gone the page could not fill its place, and the entry is dropped for a full reply.
    if (stamp.digest.empty() || stamp.digest != entry.stamp.digest || !stamp.same_status(entry.stamp) ||
        !kept.renew(entry.reply.keys)) {
        entries_.erase(it);
        return std::nullopt;
    }
    it->second.order = next_order_++;
    // The tail holds everything after the id, closing brace included, so only the new id has to be
    // put in front.
    return R"({"t":"reply","id":)" + std::to_string(id) + entry.reply.tail;
}

std::string forget_message(const std::vector<std::string>& keys) {
    return json{{"t", "forget"}, {"keys", keys}}.dump();
}

// The envelope takes one of several forms. JSON up to the limit stands inline; larger JSON has its
// long strings moved to "texts", or goes whole behind a "$json" URL when none can be taken. Bytes
// go behind "$bytes", and an error gives "ok":false with its text in "e". `named` is filled only
// when the reply can be repeated from kept texts alone.
std::string reply_message(std::uint64_t id, commands::Reply reply, const BytesUrl& bytes_url, KeptTexts* kept,
                          const BytesUrl& text_url, NamedReply* named) {
    std::string head = R"({"t":"reply","id":)" + std::to_string(id);
    switch (reply.kind) {
        case commands::Reply::Kind::json: {
            if (reply.data.size() > kLargeReplyBytes) {
                if (auto split = split_long_strings(reply.data, kLongTextBytes)) {
                    // The whole reply's text is no longer needed once its strings are out.
                    std::string().swap(reply.data);
                    std::string texts = R"(,"texts":[)";
                    // The same list as it reads once the page holds every text.
                    std::string named_texts = texts;
                    NamedReply again;
                    // One text without a kept key ends this for good, since a repeated reply could
                    // not supply its contents.
                    bool all_named = named != nullptr;
                    for (std::size_t n = 0; n < split->texts.size(); ++n) {
                        auto& taken = split->texts[n];
                        KeptTexts::Use use;
                        // Has to run before the text is moved into its URL below, because the
                        // digest is made from the contents.
                        if (kept && taken.text.size() >= kKeptTextBytes) use = kept->use(taken.text);
                        if (n) texts += ',';
                        // An entry is [pointer, url], with the kept key as a third element when
                        // there is one. For a text the page holds the url is empty, and the key
                        // alone finds it.
                        texts += '[';
                        brackwen::json::append_escaped_string(texts, taken.pointer);
                        texts += ',';
                        if (all_named && !use.key.empty()) {
                            if (n) named_texts += ',';
                            named_texts += '[';
                            brackwen::json::append_escaped_string(named_texts, taken.pointer);
                            named_texts += R"(,"",)";
                            brackwen::json::append_escaped_string(named_texts, use.key);
                            named_texts += ']';
                            again.keys.push_back(use.key);
                        } else {
                            all_named = false;
                        }
                        // Only a text the page lacks gets a URL, from text_url when that callback
                        // is set and from bytes_url otherwise.
                        if (use.known) texts += R"("")";
                        else
                            brackwen::json::append_escaped_string(
                                texts, (text_url ? text_url : bytes_url)(std::move(taken.text)));
                        if (!use.key.empty()) {
                            texts += ',';
                            brackwen::json::append_escaped_string(texts, use.key);
                        }
                        texts += ']';
                    }
                    texts += ']';
                    // What remains can still be too large; it then goes behind a URL of its own
                    // beside the texts. The tail stays empty in that case, so no repeatable reply
                    // is handed out.
                    if (split->json.size() > kLargeReplyBytes) {
                        head += R"(,"ok":true,"v":{"$json":)";
                        brackwen::json::append_escaped_string(head, bytes_url(std::move(split->json)));
                        head += '}';
                    } else {
                        // named_texts has no closing bracket yet and the tail must end the whole
                        // envelope, hence the "]}".
                        if (all_named) again.tail = R"(,"ok":true,"v":)" + split->json + named_texts + "]}";
                        head += R"(,"ok":true,"v":)";
                        head += split->json;
                    }
                    head += texts;
                    // Written only on full success; in every other case the caller's object stays
                    // as it was.
                    if (all_named && !again.tail.empty()) *named = std::move(again);
                    break;
                }
                head += R"(,"ok":true,"v":{"$json":)";
                brackwen::json::append_escaped_string(head, bytes_url(std::move(reply.data)));
                head += '}';
                break;
            }
            head += R"(,"ok":true,"v":)";
            // A reply can be megabytes: it is wrapped in its own buffer, in
            // place when the encoder left room, with room left for the batch
            // around it.
            std::string out = std::move(reply.data);
            if (out.capacity() < out.size() + head.size() + commands::kReplyEnvelopeRoom) {
                std::string roomy;
                roomy.reserve(out.size() + head.size() + commands::kReplyEnvelopeRoom);
                roomy += head;
                roomy += out;
                out = std::move(roomy);
            } else {
                out.insert(0, head);
            }
            out += '}';
            // Returns here because the brace is already added; the other forms get theirs after
            // the switch.
            return out;
        }
        case commands::Reply::Kind::bytes:
            head += R"(,"ok":true,"v":{"$bytes":)";
            brackwen::json::append_escaped_string(head, bytes_url(std::move(reply.data)));
            head += '}';
            break;
        case commands::Reply::Kind::error:
            head += R"(,"ok":false,"e":)";
            brackwen::json::append_escaped_string(head, reply.data);
            break;
    }
    head += '}';
    return head;
}

// One wake covers any number of messages: scheduled_ stays set until a take finds the queue empty.
// The callback runs after the lock is released, so it may use the queue itself.
void PageQueue::push(std::string message) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        items_.push_back(std::move(message));
        if (!scheduled_) {
            scheduled_ = true;
            wake = true;
        }
    }
    if (wake) schedule_();
}

// Sends no wake, so the caller must drain the queue itself, or the message waits and later pushes
// stay silent too.
void PageQueue::push_to_drain(std::string message) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    items_.push_back(std::move(message));
    // Until the caller's drain finds the queue empty, other producers need
    // not wake the loop either.
    scheduled_ = true;
}

std::vector<std::string> PageQueue::take(std::size_t max) {
    std::vector<std::string> batch;
    std::lock_guard lock(mutex_);
    if (items_.empty()) {
        // Cleared only by a take that finds nothing, not by the one that removes the last message.
        // A drain must therefore go on until it gets an empty batch, or later pushes would not
        // wake it.
        scheduled_ = false;
        return batch;
    }
    // max must be above zero: with zero the batch is empty while messages still wait, and
    // scheduled_ stays set.
    const std::size_t count = std::min(max, items_.size());
    batch.reserve(count);
    for (std::size_t n = 0; n < count; ++n) {
        batch.push_back(std::move(items_.front()));
        items_.pop_front();
    }
    return batch;
}

std::string PageQueue::take_batch(std::size_t max) {
    // Written outside the lock: producers on other threads need not wait
    // while a batch of megabytes is put together.
    const std::vector<std::string> batch = take(max);
    if (batch.empty()) return {};
    // Two brackets and one comma fewer than there are messages: three messages need 2 + 2 = 4
    // extra bytes.
    std::size_t size = batch.size() + 1;
    for (const auto& message : batch)
        size += message.size();
    std::string out;
    out.reserve(size);
    out += '[';
    for (std::size_t n = 0; n < batch.size(); ++n) {
        if (n) out += ',';
        out += batch[n];
    }
    out += ']';
    return out;
}

namespace {

// What JSON text needs to sit in a single-quoted script string: JSON escapes
// its own quotes with backslashes, and indented JSON holds line breaks,
// which would end the literal. (U+2028 and U+2029 may stand in one as they
// are.)
bool needs_escape(char c) {
    return c == '\\' || c == '\'' || c == '\n' || c == '\r';
}

// Where the next byte to escape is, from `from` on (the text's size if none).
std::size_t next_escape(std::string_view text, std::size_t from) {
    while (from < text.size() && !needs_escape(text[from]))
        ++from;
    return from;
}

void append_escaped(std::string& out, std::string_view text) {
    for (std::size_t i = 0;;) {
        const std::size_t stop = next_escape(text, i);
        // Copies the stretch up to the next special byte in one go, then writes that byte with a
        // backslash: it's becomes it\'s, and a line break becomes \n.
        out.append(text.data() + i, stop - i);
        if (stop == text.size()) return;
        out += '\\';
        out += text[stop] == '\n' ? 'n' : text[stop] == '\r' ? 'r' : text[stop];
        i = stop + 1;
    }
}

}  // namespace

// Builds a script call that passes the batch as one string of JSON. For the function f and the
// messages 1 and 2 it is f('[1,2]'). The function name goes in unescaped. An empty result means
// the queue was drained.
std::string PageQueue::take_call(std::string_view function, std::size_t max) {
    std::vector<std::string> batch = take(max);
    if (batch.empty()) return {};
    const std::string head = std::string(function) + "('[";
    constexpr std::string_view tail = "]')";
    if (batch.size() == 1 && next_escape(batch.front(), 0) == batch.front().size()) {
        // A lone message with nothing to escape (the usual reply) becomes
        // the script in its own buffer: a reply of megabytes is not copied
        // again.
        std::string out = std::move(batch.front());
        out.insert(0, head);
        out += tail;
        return out;
    }
    std::size_t size = head.size() + tail.size() + batch.size();
    for (const auto& message : batch)
        size += message.size();
    std::string out;
    // The extra sixteenth leaves room for added backslashes; a batch that needs more just makes
    // the string grow.
    out.reserve(size + size / 16);
    out += head;
    for (std::size_t n = 0; n < batch.size(); ++n) {
        if (n) out += ',';
        append_escaped(out, batch[n]);
    }
    out += tail;
    return out;
}

void PageQueue::clear() {
    std::lock_guard lock(mutex_);
    // scheduled_ is left alone: a drain already under way will find the queue empty and reset it.
    items_.clear();
}

void PageQueue::close() {
    std::lock_guard lock(mutex_);
    // Never reset here, so later pushes are dropped without a wake.
    closed_ = true;
    items_.clear();
}

std::string BytesStore::put(std::string bytes, const void* owner) {
    std::string id = random_token();
    std::lock_guard lock(mutex_);
    // The owner pointer serves only as an identity to compare; it is not dereferenced here.
    entries_[id] = Entry{std::move(bytes), owner, std::chrono::steady_clock::now() + lifetime_};
    return id;
}

// A successful take removes the entry, so a token yields its bytes once. An unknown token and
// another owner's token give the same empty answer, and the latter's entry stays for its owner.
std::optional<std::string> BytesStore::take(std::string_view id, const void* owner) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(id);
    if (it == entries_.end() || it->second.owner != owner) return std::nullopt;
    // Checked here as well, so an entry past its deadline is refused even if expire has not run
    // since.
    if (it->second.deadline < std::chrono::steady_clock::now()) {
        entries_.erase(it);
        return std::nullopt;
    }
    std::string bytes = std::move(it->second.bytes);
    entries_.erase(it);
    return bytes;
}

void BytesStore::drop_owner(const void* owner) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const auto& e) { return e.second.owner == owner; });
}

void BytesStore::expire() {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const auto& e) { return e.second.deadline < now; });
}

namespace {

// The page side of the bridge (web/src/platform/bridge/injected), built with
// the page as one classic script that defines `brackwenBridge`, and embedded
// with its assets.
constexpr std::string_view kBridgeAsset = "/bridge/host-bridge.js";

const std::string& bridge_script() {
    // Loaded and decompressed on the first call and then shared; the language makes this
    // initialisation happen once even with several threads. If the asset does not load, the script
    // stays empty for the rest of the process.
    static const std::string script = [] {
        auto asset = load_asset(kBridgeAsset);
        return asset ? std::move(asset->bytes) : std::string();
    }();
    return script;
}

std::string js_string(std::string_view s) {
    // A JSON string is also a valid script string literal, so quotes and backslashes in a label
    // stay inside it.
    return json(std::string(s)).dump();
}

// The script inside `head`...`})`, followed by `call`: the function keeps
// `brackwenBridge` out of the page's global scope.
std::string wrapped_bridge(std::string_view head, std::string_view call) {
    std::string out(head);
    // The directive takes effect only as the first statement of the function, so it must directly
    // follow the head's opening brace.
    out += "'use strict';\n";
    out += bridge_script();
    out += "\nbrackwenBridge.";
    out += call;
    out += ";\n})";
    return out;
}

}  // namespace

// The wrapper yields a function expression in parentheses; the "();" added after it runs the
// function at once.
std::string main_world_script(std::string_view label) {
    return wrapped_bridge("(() => {", "installMainWorld(" + js_string(label) + ")") + "();";
}

std::string relay_script(std::string_view token, std::string_view label) {
    return wrapped_bridge("(() => {", "installRelay(" + js_string(token) + ", " + js_string(label) + ")") + "();";
}

// Left uncalled: whoever evaluates the source gets the function and passes the token, the label
// and the URL.
std::string websocket_bridge_source() {
    return wrapped_bridge("(function (token, label, wsUrl) {", "installWebSocketBridge(token, label, wsUrl)") + "\n";
}

std::string refusal_answer(const RefusedEnvelope& refused) {
    // With an id the refusal answers that one call. Without an id no call can be matched, so the
    // page is told through an event instead.
    if (refused.id_json) return refusal_reply(*refused.id_json, refused.message);
    std::string payload = R"({"message":)";
    brackwen::json::append_escaped_string(payload, refused.message);
    payload += '}';
    return event_message(kBridgeRefusedEvent, payload);
}

}  // namespace brackwen::app
