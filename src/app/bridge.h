#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/envelope_check.h"
#include "commands/reply.h"

namespace brackwen::app {

// A 128-bit random value as 32 lower-case hex digits.
std::string random_token();

// The page-bound messages, as JSON text.
std::string event_message(std::string_view event, std::string_view payload_json);
// JSON replies larger than this go to the page as bytes it fetches and
// parses (`{"$json":url}`), not inside the delivery script: a script holding
// megabytes of escaped JSON text costs the page several times the reply's
// size to parse and keep.
inline constexpr std::size_t kLargeReplyBytes = 256 * 1024;

// Strings of at least this size inside a large JSON reply (a file's text in
// its record) travel on as UTF-8 text of their own, which the page reads
// and puts back in place: reading text costs the page one decoding, where
// parsing it as escaped JSON costs a decoding, the parse and a copy.
inline constexpr std::size_t kLongTextBytes = 64 * 1024;

// One long string taken out of a JSON text: where it was (a JSON pointer
// into the value) and its text, unescaped.
struct TakenText {
    std::string pointer;
    std::string text;
};
struct SplitJson {
    std::string json;  // the value with each taken string left empty ("")
    std::vector<TakenText> texts;
};
// The strings of `json` of at least `min_bytes` (escaped) inside an object
// or an array, taken out; nothing when there is none. A string written
// with an escape other than the ones for quotes, backslashes, slashes and
// control characters stays, as does one under a key written with escapes.
std::optional<SplitJson> split_long_strings(std::string_view json, std::size_t min_bytes);

// The long texts one page holds from earlier replies, by their contents: a
// reply whose text the page has already been sent names it instead of
// sending it again (the editor reads every open file again every few
// seconds to see whether another program changed it; a file of megabytes
// would cross again each time). The page keeps such a text under its key
// until it is told to forget it, which happens once nothing has named it
// for `idle`, after `lifetime` in any case, and to the oldest ones when
// they hold more than `budget` bytes. One per page, used under the lock
// that also orders its messages.
inline constexpr std::size_t kKeptTextBytes = 1024 * 1024;
class KeptTexts {
  public:
    using Clock = std::chrono::steady_clock;
    explicit KeptTexts(std::chrono::milliseconds idle = std::chrono::seconds(30),
                       std::chrono::milliseconds lifetime = std::chrono::minutes(2),
                       std::size_t budget = std::size_t{256} << 20)
        : idle_(idle), lifetime_(lifetime), budget_(budget) {}

    struct Use {
        std::string key;
        bool known = false;  // the page has it: name it, send nothing
    };
    Use use(std::string_view text, Clock::time_point now = Clock::now());
    // Whether the page still holds every one of `keys`; they count as used
    // now when it does.
    bool renew(const std::vector<std::string>& keys, Clock::time_point now = Clock::now());
    // The keys the page must forget now (idle, too old, over the budget);
    // they are no longer named.
    std::vector<std::string> take_forgotten(Clock::time_point now = Clock::now());
    void clear();  // a new page holds nothing

  private:
    struct Entry {
        std::string digest;
        std::size_t size = 0;
        Clock::time_point first;
        Clock::time_point last;
    };
    std::map<std::string, Entry, std::less<>> entries_;  // by key
    std::map<std::string, std::string, std::less<>> keys_;  // digest -> key
    std::vector<std::string> forgotten_;
    std::size_t bytes_ = 0;
    std::chrono::milliseconds idle_;
    std::chrono::milliseconds lifetime_;
    std::size_t budget_;
    void forget(std::map<std::string, Entry, std::less<>>::iterator it);
};

// The message that tells a page to drop kept texts: {"t":"forget","keys":[…]}.
std::string forget_message(const std::vector<std::string>& keys);

// `bytes_url` turns raw bytes into the single-use address the page fetches.
// The message of a JSON reply reuses the reply's buffer; a large one hands
// its long strings to `bytes_url` one by one (listed beside the value as
// "texts": [[pointer, address], ...]) and the rest too when that is still
// large (`{"$json":address}`). `text_url`, when given, takes the long
// strings instead (the desktop host hands them to the page itself). With
// `kept`, a text of `kKeptTextBytes` or more carries its key as a third
// member of its entry ([pointer, address, key]: the page keeps it), or,
// when the page has it already, is the entry [pointer, "", key].
// `named`, when given, receives the message without its head
// (`{"t":"reply","id":N`) as it would read once the page holds every long
// text, with the keys it names; it stays empty when a long text has no key
// or the rest of the value went by address.
struct NamedReply {
    std::string tail;
    std::vector<std::string> keys;
};
using BytesUrl = std::function<std::string(std::string)>;
std::string reply_message(std::uint64_t id, commands::Reply reply, const BytesUrl& bytes_url,
                          KeptTexts* kept = nullptr, const BytesUrl& text_url = {}, NamedReply* named = nullptr);

// `text` cut into pieces of at most `max` bytes (at least 4), each ending
// where a UTF-8 character ends, in order; joined, they are the text.
std::vector<std::string_view> utf8_pieces(std::string_view text, std::size_t max);

// What a file's bytes are known by without holding them: the fields of its
// status that change with a write, and the SHA-256 of its raw bytes.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    std::uint32_t mode = 0;
    std::string digest;  // empty when only the status was taken
    bool same_status(const FileStamp& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modified_ns == other.modified_ns && changed_ns == other.changed_ns && mode == other.mode;
    }
};
// The status of a regular file at `path` (following links); nothing for
// anything else or an error.
std::optional<FileStamp> file_status(std::string_view path);
// The same with the digest, the file read `piece` bytes at a time; nothing
// when it is larger than `max_bytes`, is not a regular file, cannot be read,
// or its status moved while it was read.
std::optional<FileStamp> stamp_file(std::string_view path, std::uint64_t max_bytes,
                                    std::size_t piece = std::size_t{1} << 20);

// The replies of a page's file opens that named only texts the page keeps,
// by the call's arguments. The editor checks every open file for outside
// changes every few seconds; an open of a file whose bytes and status are
// those of the last reply made for the same call is answered with that reply
// again, without reading the text into memory or encoding it. Used under the
// page's reply lock.
class RepeatedOpens {
  public:
    explicit RepeatedOpens(std::size_t capacity = 64) : capacity_(capacity) {}
    void remember(const std::string& args, FileStamp stamp, NamedReply reply);
    // The stamp remembered for `args` when its status equals `status`.
    std::optional<FileStamp> candidate(const std::string& args, const FileStamp& status) const;
    // The message answering call `id` again, when `stamp` (with its digest)
    // equals the remembered one and `kept` still holds every text it names;
    // otherwise nothing, and the entry is dropped.
    std::optional<std::string> repeat(std::uint64_t id, const std::string& args, const FileStamp& stamp,
                                      KeptTexts& kept);
    void clear() { entries_.clear(); }

  private:
    struct Entry {
        FileStamp stamp;
        NamedReply reply;
        std::uint64_t order = 0;
    };
    std::map<std::string, Entry, std::less<>> entries_;
    std::uint64_t next_order_ = 0;
    std::size_t capacity_;
};

// The ordered queue of one web view: replies and events enter at the moment
// they are produced (any thread) and leave in the same order, several per
// delivery, on the host's loop. Entries pushed before a reply always reach the
// page before it.
class PageQueue {
  public:
    // `schedule` is called (under no lock) when the queue goes from idle to
    // non-empty; the host then calls `take_call` (or `take_batch`) on its
    // loop until it is empty.
    explicit PageQueue(std::function<void()> schedule) : schedule_(std::move(schedule)) {}

    void push(std::string message);
    // The same, for a caller on the host's loop that drains the queue itself
    // right after: nothing is scheduled, which saves a turn of the loop.
    void push_to_drain(std::string message);
    // Up to `max` messages as one JSON array text; empty when nothing waits
    // (the queue is then idle again).
    std::string take_batch(std::size_t max = 128);
    // The same batch as a script calling `function` with the array's JSON
    // text as a string literal, `function('[...]')`, written into one buffer
    // (replies can be megabytes; a lone one is wrapped in its own).
    std::string take_call(std::string_view function, std::size_t max = 128);
    void clear();  // drops what waits
    void close();  // drops what waits and refuses what comes

  private:
    // Up to `max` waiting messages, oldest first; none marks the queue idle.
    std::vector<std::string> take(std::size_t max);

    std::mutex mutex_;
    std::deque<std::string> items_;
    bool scheduled_ = false;
    bool closed_ = false;
    std::function<void()> schedule_;
};

// Binary replies waiting for their single fetch: a random id, bound to the
// calling view, dropped after `lifetime`.
class BytesStore {
  public:
    explicit BytesStore(std::chrono::milliseconds lifetime = std::chrono::seconds(60))
        : lifetime_(lifetime) {}
    std::string put(std::string bytes, const void* owner);
    // The bytes, once, to their owner only; nothing for anyone else or later.
    std::optional<std::string> take(std::string_view id, const void* owner);
    void drop_owner(const void* owner);
    void expire();

  private:
    struct Entry {
        std::string bytes;
        const void* owner;
        std::chrono::steady_clock::time_point deadline;
    };
    std::mutex mutex_;
    std::map<std::string, Entry, std::less<>> entries_;
    std::chrono::milliseconds lifetime_;
};

// The event that answers a page message which named no usable id (so no
// call of the page can be answered): {"message": why}. The host emits it to
// the sending page alone.
inline constexpr std::string_view kBridgeRefusedEvent = "brackwen://bridge/refused";

// What answers a refused message of a known page: the error reply of its id,
// or, when it named no usable id, the kBridgeRefusedEvent event with the
// reason (never silence: the page learns that something it sent was lost).
std::string refusal_answer(const RefusedEnvelope& refused);

// Whether `name` is one of the events that only the host emits (a run's
// stream, a terminal's output, the workspace watcher, the updater's
// progress, the notification window's updates, and every "brackwen://" event
// about windows and the bridge): a page may not emit them through
// `event.emit` or `event.emit_to`, so it cannot forge another run's stream or
// a terminal's output.
bool is_host_event_name(std::string_view name);

// The refusal of `event.emit` or `event.emit_to` for `name`, or nothing when
// the page may emit it.
std::optional<std::string> page_emit_refusal(std::string_view operation, std::string_view name);

// Scripts of the page side of the bridge: the embedded bridge script
// (web/src/platform/bridge/injected) with a call that fills in the page's
// values. Empty of any bridge when the program embeds no page.
// The main-world part over document events (desktop window).
std::string main_world_script(std::string_view label);
// The relay in the isolated world: knows the token, talks to the host.
std::string relay_script(std::string_view token, std::string_view label);
// The same main-world bridge over a WebSocket, as a function expression
// taking (token, label, wsUrl): the browser-test host serves it.
std::string websocket_bridge_source();

}  // namespace brackwen::app
