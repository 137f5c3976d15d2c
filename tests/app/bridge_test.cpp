// The page-bound side of the bridge: reply envelopes and the ordered queue
// that batches them. Large replies are wrapped in their own buffer when it
// has room; the text must not depend on whether it had.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "app/bridge.h"
#include "base/hash.h"
#include "commands/dispatcher.h"
#include "commands/reply_encoding.h"
#include "support/temp_dir.h"
#include "workspace/text_files.h"

namespace brackwen::app {
namespace {

using commands::Reply;

std::string no_bytes(std::string) {
    ADD_FAILURE() << "no bytes expected";
    return {};
}

TEST(BridgeReply, EnvelopesOfEveryKind) {
    std::string tight = "[1,2]";
    tight.shrink_to_fit();
    Reply roomy = commands::encode_reply(std::string("plain text"));
    ASSERT_GE(roomy.data.capacity(), roomy.data.size() + commands::kReplyEnvelopeRoom);
    struct Case {
        Reply reply;
        std::string expected;
    } cases[] = {
        {Reply::json(tight), R"({"t":"reply","id":7,"ok":true,"v":[1,2]})"},
        {roomy, R"({"t":"reply","id":7,"ok":true,"v":"plain text"})"},
        {Reply::error("bad \xff"), "{\"t\":\"reply\",\"id\":7,\"ok\":false,\"e\":\"bad \xEF\xBF\xBD\"}"},
    };
    for (auto& c : cases)
        EXPECT_EQ(reply_message(7, c.reply, no_bytes), c.expected);
    std::string seen;
    const auto bytes = reply_message(9, Reply::bytes("raw"), [&](std::string raw) {
        seen = raw;
        return std::string("brackwen://app/__bytes/x");
    });
    EXPECT_EQ(seen, "raw");
    EXPECT_EQ(bytes, R"({"t":"reply","id":9,"ok":true,"v":{"$bytes":"brackwen://app/__bytes/x"}})");
}

// A JSON reply up to the threshold stays in the envelope; a larger one goes
// whole, unchanged, to the bytes store and the page fetches and parses it.
TEST(BridgeReply, LargeJsonRepliesTravelAsBytes) {
    for (const std::size_t size : {kLargeReplyBytes, kLargeReplyBytes + 1, std::size_t{24} << 20}) {
        std::string text = "\"" + std::string(size - 2, 'a') + "\"";
        ASSERT_EQ(text.size(), size);
        std::string seen;
        int calls = 0;
        const auto message = reply_message(5, Reply::json(text), [&](std::string raw) {
            ++calls;
            seen = std::move(raw);
            return std::string("brackwen://app/__ipc/bytes/y");
        });
        if (size <= kLargeReplyBytes) {
            EXPECT_EQ(calls, 0) << size;
            EXPECT_EQ(message, R"({"t":"reply","id":5,"ok":true,"v":)" + text + "}") << size;
        } else {
            EXPECT_EQ(calls, 1) << size;
            EXPECT_EQ(seen, text) << size;
            EXPECT_EQ(message, R"({"t":"reply","id":5,"ok":true,"v":{"$json":"brackwen://app/__ipc/bytes/y"}})") << size;
        }
    }
    // Errors stay in the envelope whatever their size.
    const std::string long_error(kLargeReplyBytes + 10, 'e');
    EXPECT_EQ(reply_message(6, Reply::error(long_error), no_bytes),
              R"({"t":"reply","id":6,"ok":false,"e":")" + long_error + "\"}");
}

// A large record's long strings leave the JSON as text of their own, each
// with the pointer to its place; the rest of the record stays, with "" there.
TEST(BridgeReply, LongStringsOfALargeReplyTravelAsText) {
    const std::string plain(kLargeReplyBytes, 'a');
    // Every escape a writer uses for ASCII, at the start, the middle and the end.
    const std::string escaped = R"(\"q\\b\/\n\r\t\b\f\u0001)" + std::string(kLongTextBytes, 'x') + R"(\u001f\")";
    const std::string unescaped = std::string("\"q\\b/\n\r\t\b\f\x01") + std::string(kLongTextBytes, 'x') + "\x1f\"";
    const std::string short_text(kLongTextBytes - 1, 's');
    const std::string record = R"({"path":"/w/a.txt","contents":")" + plain + R"(","items":["x",")" + escaped +
                               R"("],"a/b~c":{"n":1,"t":")" + plain + R"("},"short":")" + short_text + R"("})";
    std::vector<std::string> stored;
    const auto message = reply_message(3, Reply::json(record), [&](std::string raw) {
        stored.push_back(std::move(raw));
        return "u" + std::to_string(stored.size());
    });
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0], plain);
    EXPECT_EQ(stored[1], unescaped);
    EXPECT_EQ(stored[2], plain);
    EXPECT_EQ(message, R"({"t":"reply","id":3,"ok":true,"v":{"path":"/w/a.txt","contents":"","items":["x",""],)"
                       R"("a/b~c":{"n":1,"t":""},"short":")" +
                           short_text +
                           R"("},"texts":[["/contents","u1"],["/items/1","u2"],["/a~1b~0c/t","u3"]]})");

    // What is left can still be large: it goes as bytes too.
    std::string many = "[";
    for (int n = 0; n < 8; ++n)
        many += "\"" + short_text + "\",";
    many += "\"" + plain + "\"]";
    stored.clear();
    const auto both = reply_message(4, Reply::json(many), [&](std::string raw) {
        stored.push_back(std::move(raw));
        return "u" + std::to_string(stored.size());
    });
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0], plain);
    EXPECT_EQ(stored[1].substr(stored[1].size() - 4), R"(,""])");
    EXPECT_EQ(both, R"({"t":"reply","id":4,"ok":true,"v":{"$json":"u2"},"texts":[["/8","u1"]]})");
}

// Given a way of its own for long strings, a reply hands them that way; the
// rest of a large reply still goes as bytes.
TEST(BridgeReply, LongStringsGoTheirOwnWayWhenGiven) {
    const std::string plain(kLargeReplyBytes, 'a');
    const std::string short_text(kLongTextBytes - 1, 's');
    std::string many = "[";
    for (int n = 0; n < 8; ++n)
        many += "\"" + short_text + "\",";
    many += "\"" + plain + "\"]";
    std::vector<std::string> bytes, texts;
    const auto message = reply_message(
        4, Reply::json(many),
        [&](std::string raw) {
            bytes.push_back(std::move(raw));
            return "b" + std::to_string(bytes.size());
        },
        nullptr,
        [&](std::string text) {
            texts.push_back(std::move(text));
            return "t" + std::to_string(texts.size());
        });
    EXPECT_EQ(texts, std::vector<std::string>{plain});
    ASSERT_EQ(bytes.size(), 1u);
    EXPECT_EQ(bytes[0].substr(bytes[0].size() - 4), R"(,""])");
    EXPECT_EQ(message, R"({"t":"reply","id":4,"ok":true,"v":{"$json":"b1"},"texts":[["/8","t1"]]})");
}

// A page keeps a text of a megabyte or more under a key the first time; the
// same text again is named by that key until it has gone unnamed too long,
// grown too old or been pushed out by newer texts, and the page is then
// told to forget it.
TEST(BridgeReply, PagesKeepLongTextsTheyWereSent) {
    using namespace std::chrono_literals;
    const auto t0 = KeptTexts::Clock::time_point{} + 1h;
    KeptTexts kept(30s, 120s, 3 * kKeptTextBytes);
    const std::string a(kKeptTextBytes, 'a');
    const std::string b(kKeptTextBytes, 'b');

    const auto first = kept.use(a, t0);
    EXPECT_FALSE(first.known);
    const auto again = kept.use(a, t0 + 20s);
    EXPECT_TRUE(again.known);
    EXPECT_EQ(again.key, first.key);
    EXPECT_TRUE(kept.take_forgotten(t0 + 40s).empty());  // named at 20 s: not idle yet
    EXPECT_TRUE(kept.use(a, t0 + 45s).known);
    // Named every few seconds, it still goes after its lifetime, and comes back under a new key.
    const auto renewed = kept.use(a, t0 + 121s);
    EXPECT_FALSE(renewed.known);
    EXPECT_NE(renewed.key, first.key);
    EXPECT_EQ(kept.take_forgotten(t0 + 121s), std::vector<std::string>{first.key});

    // Unnamed for its idle time: forgotten.
    const auto other = kept.use(b, t0 + 122s);
    EXPECT_EQ(kept.take_forgotten(t0 + 151s), std::vector<std::string>{renewed.key});
    EXPECT_TRUE(kept.take_forgotten(t0 + 151s).empty());
    EXPECT_FALSE(kept.use(a, t0 + 151s).known);
    EXPECT_TRUE(kept.use(b, t0 + 151s).known);
    EXPECT_EQ(kept.use(b, t0 + 151s).key, other.key);

    // Over the budget: the least recently named go first.
    kept.clear();
    const auto k1 = kept.use(std::string(2 * kKeptTextBytes, '1'), t0);
    const auto k2 = kept.use(std::string(kKeptTextBytes, '2'), t0 + 1s);
    EXPECT_TRUE(kept.use(std::string(2 * kKeptTextBytes, '1'), t0 + 2s).known);
    const auto k3 = kept.use(std::string(kKeptTextBytes, '3'), t0 + 3s);
    EXPECT_EQ(kept.take_forgotten(t0 + 3s), std::vector<std::string>{k2.key});
    EXPECT_TRUE(kept.use(std::string(2 * kKeptTextBytes, '1'), t0 + 4s).known);
    EXPECT_TRUE(kept.use(std::string(kKeptTextBytes, '3'), t0 + 4s).known);
    EXPECT_NE(k1.key, k3.key);
    EXPECT_EQ(forget_message({"k1", "k2"}), R"({"keys":["k1","k2"],"t":"forget"})");

    // In replies: the first carries the key with its address, the next names it alone.
    KeptTexts page;
    const std::string record = R"({"contents":")" + a + R"(","n":1})";
    int stored = 0;
    const auto url = [&](std::string) { return "u" + std::to_string(++stored); };
    const auto sent = reply_message(1, Reply::json(record), url, &page);
    const auto key = page.use(a).key;
    EXPECT_EQ(sent, R"({"t":"reply","id":1,"ok":true,"v":{"contents":"","n":1},"texts":[["/contents","u1",")" + key +
                        R"("]]})");
    const auto named = reply_message(2, Reply::json(record), url, &page);
    EXPECT_EQ(named, R"({"t":"reply","id":2,"ok":true,"v":{"contents":"","n":1},"texts":[["/contents","",")" + key +
                         R"("]]})");
    EXPECT_EQ(stored, 1);
    // Shorter long texts are not kept.
    const std::string short_record = R"({"contents":")" + std::string(kKeptTextBytes - 1, 's') + R"("})";
    EXPECT_EQ(reply_message(3, Reply::json(short_record), url, &page),
              R"({"t":"reply","id":3,"ok":true,"v":{"contents":""},"texts":[["/contents","u2"]]})");
}

// The editor's change check opens every open file every few seconds. An
// open of a file that kept its bytes and status is answered with the very
// reply the full way gives, without the full way (no text read whole, none
// sent); a changed byte, a moved status or a text the page no longer holds
// takes the full way again.
TEST(BridgeReply, RepeatedOpensOfAnUnchangedFile) {
    brackwen::testing::TempDir dir;
    const std::string path = (dir / "big.txt").string();
    const auto write = [&](const std::string& body) { std::ofstream(path, std::ios::binary) << body; };
    std::string body(kKeptTextBytes + 100, 'x');
    write(body);
    const std::string args = nlohmann::json{{"path", path}}.dump();
    KeptTexts kept;
    RepeatedOpens opens;
    int full = 0;
    std::vector<std::string> sent;
    const auto url = [&](std::string text) {
        sent.push_back(std::move(text));
        return "u" + std::to_string(sent.size());
    };
    const auto full_way = [&](std::uint64_t id, NamedReply* named) {
        return reply_message(id, commands::reply_of(workspace::open_file(path)), url, &kept, {}, named);
    };
    // One open as the host makes it (small pieces, so the digest is fed many times).
    const auto open = [&](std::uint64_t id) {
        const auto status = file_status(path);
        if (status && opens.candidate(args, *status)) {
            const auto stamp = stamp_file(path, workspace::kWholeTextFileLimit, 4096);
            if (auto again = opens.repeat(id, args, stamp ? *stamp : FileStamp{}, kept)) return *again;
        }
        ++full;
        NamedReply named;
        auto message = full_way(id, &named);
        auto stamp = stamp_file(path, workspace::kWholeTextFileLimit, 4096);
        if (status && stamp && stamp->same_status(*status)) opens.remember(args, std::move(*stamp), std::move(named));
        return message;
    };

    open(1);
    ASSERT_EQ(sent.size(), 1u);
    const auto again = open(2);
    EXPECT_EQ(full, 1);
    EXPECT_EQ(again, full_way(2, nullptr));
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_NE(again.find(R"(,"",")"), std::string::npos);

    // One byte changed, the size kept: the full way, with the new text.
    body[body.size() / 2] = 'y';
    write(body);
    open(3);
    EXPECT_EQ(full, 2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent.back(), body);
    open(4);
    EXPECT_EQ(full, 2);

    // Same status, other bytes (a write that put the times back): the
    // digest tells, and the call is forgotten until the full way answers it.
    auto stamp = stamp_file(path, workspace::kWholeTextFileLimit);
    ASSERT_TRUE(stamp);
    EXPECT_EQ(stamp->digest, sha256_hex(body));
    auto other = *stamp;
    other.digest = sha256_hex("other");
    EXPECT_FALSE(opens.repeat(5, args, other, kept));
    EXPECT_FALSE(opens.candidate(args, *stamp));
    EXPECT_FALSE(opens.repeat(5, args, FileStamp{}, kept));
    open(5);
    EXPECT_EQ(full, 3);

    // The page dropped the text: it is sent again.
    kept.clear();
    open(6);
    EXPECT_EQ(full, 4);
    EXPECT_EQ(sent.size(), 3u);
    open(7);
    EXPECT_EQ(full, 4);

    // A reply with no kept text is not remembered (the text goes in full each time).
    const std::string small_path = (dir / "small.txt").string();
    std::ofstream(small_path) << "short";
    NamedReply named;
    reply_message(8, commands::reply_of(workspace::open_file(small_path)), url, &kept, {}, &named);
    EXPECT_TRUE(named.tail.empty());

    // Only regular files within the bound are stamped.
    EXPECT_FALSE(stamp_file(path, body.size() - 1));
    EXPECT_FALSE(stamp_file(dir.str(), workspace::kWholeTextFileLimit));
    EXPECT_FALSE(file_status(dir.str()));
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(stamp_file(fifo, workspace::kWholeTextFileLimit));
    EXPECT_FALSE(stamp_file(path + std::string(1, '\0'), workspace::kWholeTextFileLimit));
}

// A long text handed to the page in pieces is cut between characters only,
// so that each piece is a string of its own and the joined pieces the text.
TEST(BridgeReply, TextPiecesEndWhereCharactersEnd) {
    const std::string mixed = "ab\u00e9cd\u4e2d\U0001F600e\u4e2d";  // 1-, 2-, 3- and 4-byte characters
    for (std::size_t max = 0; max <= mixed.size() + 1; ++max) {
        const auto pieces = utf8_pieces(mixed, max);
        std::string joined;
        for (const auto piece : pieces) {
            EXPECT_FALSE(piece.empty());
            EXPECT_LE(piece.size(), std::max<std::size_t>(max, 4));
            EXPECT_NE(static_cast<unsigned char>(piece.front()) & 0xC0, 0x80) << "max " << max;
            joined += piece;
        }
        EXPECT_EQ(joined, mixed) << "max " << max;
    }
    EXPECT_TRUE(utf8_pieces("", 4).empty());
    EXPECT_EQ(utf8_pieces("abcdefghi", 4), (std::vector<std::string_view>{"abcd", "efgh", "i"}));
}

// Strings the page could not get back exactly as JSON gives them stay in the
// JSON: other escapes, keys written with escapes, and no string at all.
TEST(BridgeReply, StringsThatStayInTheJson) {
    const std::string body(kLongTextBytes, 'z');
    for (const std::string& json : {
             R"({"t":")" + body + R"(\u00e9"})",
             R"({"t":")" + body + R"(\ud83d\ude00"})",
             R"({"t\u0041":")" + body + R"("})",
             R"({"t":")" + body + R"(\x"})",
             "[" + std::string(kLongTextBytes, '1') + "]",
             "\"" + body + "\"",
         }) {
        EXPECT_FALSE(split_long_strings(json, kLongTextBytes).has_value()) << json.substr(0, 12);
    }
    // Not JSON: an open string.
    EXPECT_FALSE(split_long_strings(R"({"t":")" + body, kLongTextBytes).has_value());
    // A quote after an even run of backslashes ends the string; after an odd one it does not.
    const auto split = split_long_strings(R"({"t":")" + body + R"(\\","u":")" + body + R"(\"x"})", kLongTextBytes);
    ASSERT_TRUE(split.has_value());
    ASSERT_EQ(split->texts.size(), 2u);
    EXPECT_EQ(split->texts[0].pointer, "/t");
    EXPECT_EQ(split->texts[0].text, body + "\\");
    EXPECT_EQ(split->texts[1].pointer, "/u");
    EXPECT_EQ(split->texts[1].text, body + "\"x");
    EXPECT_EQ(split->json, R"({"t":"","u":""})");
}

TEST(BridgeQueue, BatchesKeepOrderWhateverTheBuffers) {
    int scheduled = 0;
    PageQueue queue([&] { ++scheduled; });
    EXPECT_EQ(queue.take_batch(), "");

    // A lone message with room becomes the script in its own buffer; one
    // without room is copied; both read the same.
    std::string lone = "{\"n\":1}";
    lone.reserve(lone.size() + commands::kReplyEnvelopeRoom);
    queue.push(lone);
    EXPECT_EQ(scheduled, 1);
    EXPECT_EQ(queue.take_call("f", 8), "f('[{\"n\":1}]')");
    EXPECT_EQ(queue.take_call("f", 8), "");
    std::string tight = "{\"n\":2}";
    tight.shrink_to_fit();
    queue.push(tight);
    EXPECT_EQ(scheduled, 2);
    EXPECT_EQ(queue.take_call("f", 8), "f('[{\"n\":2}]')");
    EXPECT_EQ(queue.take_batch(), "");

    // Several messages: at most `max` per batch, oldest first.
    for (int n = 3; n <= 7; ++n)
        queue.push("{\"n\":" + std::to_string(n) + "}");
    EXPECT_EQ(scheduled, 3);
    EXPECT_EQ(queue.take_batch(2), R"([{"n":3},{"n":4}])");
    EXPECT_EQ(queue.take_batch(2), R"([{"n":5},{"n":6}])");
    EXPECT_EQ(queue.take_batch(2), R"([{"n":7}])");
    EXPECT_EQ(queue.take_batch(2), "");

    // A message for a caller that drains at once schedules nothing, nor do
    // pushes before that drain ends; after it, the next push schedules.
    queue.push_to_drain("{\"n\":8}");
    queue.push("{\"n\":9}");
    EXPECT_EQ(scheduled, 3);
    EXPECT_EQ(queue.take_batch(), R"([{"n":8},{"n":9}])");
    EXPECT_EQ(queue.take_batch(), "");
    queue.push("{\"n\":10}");
    EXPECT_EQ(scheduled, 4);

    queue.close();
    queue.push_to_drain("{\"n\":11}");
    EXPECT_EQ(queue.take_batch(), "");
}

// A page may pass its own events between windows, never one under a name
// the host emits (a forged stream, terminal output, file change or window
// event).
TEST(BridgeEvents, PagesCannotEmitTheHostsEvents) {
    for (const char* name : {"brackwen-ai-stream", "brackwen-terminal", "brackwen-workspace-files-changed",
                             "brackwen://updater/progress", "brackwen-completion-toast-update",
                             "brackwen-select-ai-session", "brackwen://window/resized", "brackwen://window/focus",
                             "brackwen://webview/drag-drop", "brackwen://bridge/refused", "brackwen://anything"}) {
        EXPECT_TRUE(is_host_event_name(name)) << name;
        EXPECT_EQ(page_emit_refusal("event.emit", name),
                  "event.emit refused: `" + std::string(name) + "` is an event of the host");
    }
    for (const char* name : {"", "my-event", "brackwen-ai-stream2", "Brackwen-ai-stream", "x-brackwen-terminal",
                             "brackwen:/window/resized", "brackwen-ai"}) {
        EXPECT_FALSE(is_host_event_name(name)) << name;
        EXPECT_EQ(page_emit_refusal("event.emit_to", name), std::nullopt) << name;
    }
}

// The script carries the batch's JSON text in a single-quoted literal: what
// would end or change the literal is escaped, alone or among others.
TEST(BridgeQueue, ScriptLiteralsCarryTheJsonTextUnchanged) {
    struct Case {
        std::vector<std::string> messages;
        std::string expected;
    } cases[] = {
        {{R"({"s":"it's"})"}, R"(f('[{"s":"it\'s"}]'))"},
        {{R"({"s":"a\"b\\c"})"}, R"(f('[{"s":"a\\"b\\\\c"}]'))"},
        {{"{\n  \"s\": 1\r\n}"}, R"(f('[{\n  "s": 1\r\n}]'))"},
        {{"{\"s\":\"\xE2\x80\xA8\"}"}, "f('[{\"s\":\"\xE2\x80\xA8\"}]')"},
        {{R"({"n":1})", R"({"s":"'"})", R"({"n":2})"}, R"(f('[{"n":1},{"s":"\'"},{"n":2}]'))"},
    };
    for (const auto& c : cases) {
        PageQueue queue([] {});
        for (const auto& m : c.messages)
            queue.push(m);
        EXPECT_EQ(queue.take_call("f"), c.expected);
        EXPECT_EQ(queue.take_call("f"), "");
    }
}

}  // namespace
}  // namespace brackwen::app
