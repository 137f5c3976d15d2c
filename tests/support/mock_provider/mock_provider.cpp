#include "mock_provider/mock_provider.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace brackwen::testing::mock {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string reason_phrase(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 408:
            return "Request Timeout";
        case 422:
            return "Unprocessable Entity";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

std::optional<Route> route_of(const std::string& method, const std::string& target) {
    std::string path = target.substr(0, target.find('?'));
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (method == "POST") {
        if (path.ends_with("/chat/completions")) return Route::Chat;
        if (path.ends_with("/responses")) return Route::Responses;
        if (path.ends_with("/messages")) return Route::Messages;
    }
    if (method == "GET" && path.ends_with("/models")) return Route::Models;
    return std::nullopt;
}

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string hex(std::uint64_t n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(n));
    return buf;
}

// ---- dialect rendering -------------------------------------------------

json usage_chat(const UsageScript& u) {
    return {{"prompt_tokens", u.input_tokens},
            {"completion_tokens", u.output_tokens},
            {"total_tokens", u.input_tokens + u.output_tokens},
            {"prompt_tokens_details", {{"cached_tokens", u.cache_read_tokens}}}};
}

json usage_responses(const UsageScript& u) {
    return {{"input_tokens", u.input_tokens},
            {"input_tokens_details", {{"cached_tokens", u.cache_read_tokens}}},
            {"output_tokens", u.output_tokens},
            {"output_tokens_details", {{"reasoning_tokens", 0}}},
            {"total_tokens", u.input_tokens + u.output_tokens}};
}

json usage_messages(const UsageScript& u, bool final_output) {
    return {{"input_tokens", u.input_tokens},
            {"output_tokens", final_output ? u.output_tokens : 1},
            {"cache_creation_input_tokens", u.cache_creation_tokens},
            {"cache_read_input_tokens", u.cache_read_tokens}};
}

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts)
        out += p;
    return out;
}

std::vector<std::string> split_arguments(const ToolCallScript& call) {
    std::vector<std::string> out;
    const int n = std::max(1, call.pieces);
    const std::size_t size = call.arguments.size();
    std::size_t start = 0;
    for (int i = 0; i < n; ++i) {
        std::size_t end = (size * static_cast<std::size_t>(i + 1)) / static_cast<std::size_t>(n);
        // Keep UTF-8 characters whole inside one JSON string value.
        while (end < size && (static_cast<unsigned char>(call.arguments[end]) & 0xC0) == 0x80)
            ++end;
        if (end > start || (i == 0 && size == 0)) out.push_back(call.arguments.substr(start, end - start));
        start = end;
    }
    return out;
}

std::string chat_finish(const TurnScript& t) {
    return t.finish;
}

std::string messages_stop_reason(const TurnScript& t) {
    if (t.finish == "tool_calls") return "tool_use";
    if (t.finish == "length") return "max_tokens";
    return "end_turn";
}

json parsed_arguments(const std::string& args) {
    auto v = json::parse(args, nullptr, false);
    return v.is_discarded() ? json::object() : v;
}

constexpr std::int64_t kCreated = 1765700000;

struct EventWriter {
    const TurnScript& t;
    std::string out;
    std::string nl() const { return t.crlf ? "\r\n" : "\n"; }
    void event(const std::string& name, const json& data) {
        if (!name.empty()) out += "event: " + name + nl();
        out += "data: " + data.dump() + nl() + nl();
    }
    void raw(const std::string& data) { out += "data: " + data + nl() + nl(); }
    void comment() {
        if (t.comments) out += ": keep-alive" + nl() + nl();
    }
};

std::string render_chat_stream(const TurnScript& t) {
    EventWriter w{t, {}};
    const auto chunk = [&](json delta, json finish) {
        json c = {{"id", "chatcmpl-" + t.id},
                  {"object", "chat.completion.chunk"},
                  {"created", kCreated},
                  {"model", t.model},
                  {"choices",
                   json::array({{{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", finish}}})}};
        w.event("", c);
    };
    w.comment();
    chunk({{"role", "assistant"}, {"content", ""}}, nullptr);
    for (const auto& r : t.reasoning)
        chunk({{"reasoning_content", r}}, nullptr);
    for (const auto& s : t.text) {
        chunk({{"content", s}}, nullptr);
        w.comment();
    }
    for (std::size_t i = 0; i < t.tool_calls.size(); ++i) {
        const auto& call = t.tool_calls[i];
        chunk({{"tool_calls", json::array({{{"index", i},
                                            {"id", call.id},
                                            {"type", "function"},
                                            {"function", {{"name", call.name}, {"arguments", ""}}}}})}},
              nullptr);
        for (const auto& piece : split_arguments(call)) {
            chunk({{"tool_calls", json::array({{{"index", i}, {"function", {{"arguments", piece}}}}})}},
                  nullptr);
        }
    }
    chunk(json::object(), chat_finish(t));
    w.event("", {{"id", "chatcmpl-" + t.id},
                 {"object", "chat.completion.chunk"},
                 {"created", kCreated},
                 {"model", t.model},
                 {"choices", json::array()},
                 {"usage", usage_chat(t.usage)}});
    w.raw("[DONE]");
    return w.out;
}

json chat_whole(const TurnScript& t) {
    json message = {{"role", "assistant"}, {"content", t.text.empty() ? json(nullptr) : json(join(t.text))}};
    if (!t.reasoning.empty()) message["reasoning_content"] = join(t.reasoning);
    if (!t.tool_calls.empty()) {
        json calls = json::array();
        for (const auto& c : t.tool_calls) {
            calls.push_back({{"id", c.id},
                             {"type", "function"},
                             {"function", {{"name", c.name}, {"arguments", c.arguments}}}});
        }
        message["tool_calls"] = calls;
    }
    return {{"id", "chatcmpl-" + t.id},
            {"object", "chat.completion"},
            {"created", kCreated},
            {"model", t.model},
            {"choices", json::array({{{"index", 0},
                                      {"message", message},
                                      {"finish_reason", chat_finish(t)},
                                      {"logprobs", nullptr}}})},
            {"usage", usage_chat(t.usage)}};
}

// The output items of a responses answer, complete.
json responses_output(const TurnScript& t) {
    json output = json::array();
    if (!t.reasoning.empty()) {
        output.push_back(
            {{"id", "rs_" + t.id},
             {"type", "reasoning"},
             {"summary", json::array({{{"type", "summary_text"}, {"text", join(t.reasoning)}}})}});
    }
    if (!t.text.empty()) {
        output.push_back({{"id", "msg_" + t.id},
                          {"type", "message"},
                          {"role", "assistant"},
                          {"status", "completed"},
                          {"content", json::array({{{"type", "output_text"},
                                                    {"text", join(t.text)},
                                                    {"annotations", json::array()}}})}});
    }
    for (std::size_t i = 0; i < t.tool_calls.size(); ++i) {
        const auto& c = t.tool_calls[i];
        output.push_back({{"id", "fc_" + t.id + "_" + std::to_string(i)},
                          {"type", "function_call"},
                          {"status", "completed"},
                          {"call_id", c.id},
                          {"name", c.name},
                          {"arguments", c.arguments}});
    }
    return output;
}

json responses_object(const TurnScript& t, const std::string& status, bool complete) {
    json r = {{"id", "resp_" + t.id},
              {"object", "response"},
              {"created_at", kCreated},
              {"status", status},
              {"model", t.model},
              {"output", complete ? responses_output(t) : json::array()},
              {"parallel_tool_calls", true},
              {"tool_choice", "auto"},
              {"tools", json::array()},
              {"error", nullptr},
              {"incomplete_details", nullptr},
              {"usage", complete ? usage_responses(t.usage) : json(nullptr)}};
    if (complete && t.finish == "length") {
        r["status"] = "incomplete";
        r["incomplete_details"] = {{"reason", "max_output_tokens"}};
    }
    return r;
}

std::string render_responses_stream(const TurnScript& t) {
    EventWriter w{t, {}};
    int seq = 0;
    const auto ev = [&](const std::string& type, json data) {
        data["type"] = type;
        data["sequence_number"] = seq++;
        w.event(type, data);
    };
    w.comment();
    ev("response.created", {{"response", responses_object(t, "in_progress", false)}});
    ev("response.in_progress", {{"response", responses_object(t, "in_progress", false)}});
    const json items = responses_output(t);
    int index = 0;
    std::size_t call_index = 0;
    for (const auto& item : items) {
        const std::string type = item["type"];
        const std::string item_id = item["id"];
        json added = item;
        if (type == "reasoning") {
            added["summary"] = json::array();
            ev("response.output_item.added", {{"output_index", index}, {"item", added}});
            ev("response.reasoning_summary_part.added", {{"item_id", item_id},
                                                         {"output_index", index},
                                                         {"summary_index", 0},
                                                         {"part", {{"type", "summary_text"}, {"text", ""}}}});
            for (const auto& r : t.reasoning) {
                ev("response.reasoning_summary_text.delta",
                   {{"item_id", item_id}, {"output_index", index}, {"summary_index", 0}, {"delta", r}});
            }
            ev("response.reasoning_summary_text.done", {{"item_id", item_id},
                                                        {"output_index", index},
                                                        {"summary_index", 0},
                                                        {"text", join(t.reasoning)}});
            ev("response.reasoning_summary_part.done",
               {{"item_id", item_id},
                {"output_index", index},
                {"summary_index", 0},
                {"part", {{"type", "summary_text"}, {"text", join(t.reasoning)}}}});
        } else if (type == "message") {
            added["content"] = json::array();
            added["status"] = "in_progress";
            ev("response.output_item.added", {{"output_index", index}, {"item", added}});
            ev("response.content_part.added",
               {{"item_id", item_id},
                {"output_index", index},
                {"content_index", 0},
                {"part", {{"type", "output_text"}, {"text", ""}, {"annotations", json::array()}}}});
            for (const auto& s : t.text) {
                ev("response.output_text.delta", {{"item_id", item_id},
                                                  {"output_index", index},
                                                  {"content_index", 0},
                                                  {"delta", s},
                                                  {"logprobs", json::array()}});
                w.comment();
            }
            ev("response.output_text.done", {{"item_id", item_id},
                                             {"output_index", index},
                                             {"content_index", 0},
                                             {"text", join(t.text)},
                                             {"logprobs", json::array()}});
            ev("response.content_part.done", {{"item_id", item_id},
                                              {"output_index", index},
                                              {"content_index", 0},
                                              {"part", item["content"][0]}});
        } else {
            const auto& call = t.tool_calls[call_index++];
            added["arguments"] = "";
            added["status"] = "in_progress";
            ev("response.output_item.added", {{"output_index", index}, {"item", added}});
            for (const auto& piece : split_arguments(call)) {
                ev("response.function_call_arguments.delta",
                   {{"item_id", item_id}, {"output_index", index}, {"delta", piece}});
            }
            ev("response.function_call_arguments.done", {{"item_id", item_id},
                                                         {"output_index", index},
                                                         {"arguments", call.arguments},
                                                         {"name", call.name}});
        }
        ev("response.output_item.done", {{"output_index", index}, {"item", item}});
        ++index;
    }
    const json final_response = responses_object(t, "completed", true);
    ev(final_response["status"] == "incomplete" ? "response.incomplete" : "response.completed",
       {{"response", final_response}});
    return w.out;
}

json messages_message(const TurnScript& t, bool complete) {
    json content = json::array();
    if (complete) {
        if (!t.reasoning.empty())
            content.push_back(
                {{"type", "thinking"}, {"thinking", join(t.reasoning)}, {"signature", "mock-signature"}});
        if (!t.text.empty()) content.push_back({{"type", "text"}, {"text", join(t.text)}});
        for (const auto& c : t.tool_calls) {
            content.push_back({{"type", "tool_use"},
                               {"id", c.id},
                               {"name", c.name},
                               {"input", parsed_arguments(c.arguments)}});
        }
    }
    return {
        {"id", "msg_" + t.id},      {"type", "message"},
        {"role", "assistant"},      {"model", t.model},
        {"content", content},       {"stop_reason", complete ? json(messages_stop_reason(t)) : json(nullptr)},
        {"stop_sequence", nullptr}, {"usage", usage_messages(t.usage, complete)}};
}

std::string render_messages_stream(const TurnScript& t) {
    EventWriter w{t, {}};
    const auto ev = [&](const std::string& type, json data) {
        data["type"] = type;
        w.event(type, data);
    };
    const auto ping = [&] {
        if (t.comments) ev("ping", json::object());
    };
    ev("message_start", {{"message", messages_message(t, false)}});
    ping();
    int index = 0;
    if (!t.reasoning.empty()) {
        ev("content_block_start",
           {{"index", index},
            {"content_block", {{"type", "thinking"}, {"thinking", ""}, {"signature", ""}}}});
        for (const auto& r : t.reasoning) {
            ev("content_block_delta",
               {{"index", index}, {"delta", {{"type", "thinking_delta"}, {"thinking", r}}}});
        }
        ev("content_block_delta",
           {{"index", index}, {"delta", {{"type", "signature_delta"}, {"signature", "mock-signature"}}}});
        ev("content_block_stop", {{"index", index}});
        ++index;
    }
    if (!t.text.empty()) {
        ev("content_block_start", {{"index", index}, {"content_block", {{"type", "text"}, {"text", ""}}}});
        for (const auto& s : t.text) {
            ev("content_block_delta", {{"index", index}, {"delta", {{"type", "text_delta"}, {"text", s}}}});
            ping();
        }
        ev("content_block_stop", {{"index", index}});
        ++index;
    }
    for (const auto& call : t.tool_calls) {
        ev("content_block_start",
           {{"index", index},
            {"content_block",
             {{"type", "tool_use"}, {"id", call.id}, {"name", call.name}, {"input", json::object()}}}});
        for (const auto& piece : split_arguments(call)) {
            ev("content_block_delta",
               {{"index", index}, {"delta", {{"type", "input_json_delta"}, {"partial_json", piece}}}});
        }
        ev("content_block_stop", {{"index", index}});
        ++index;
    }
    ev("message_delta", {{"delta", {{"stop_reason", messages_stop_reason(t)}, {"stop_sequence", nullptr}}},
                         {"usage", usage_messages(t.usage, true)}});
    ev("message_stop", json::object());
    return w.out;
}

}  // namespace

std::string MockProvider::render_stream(Route route, const TurnScript& turn) {
    std::string body;
    switch (route) {
        case Route::Responses:
            body = render_responses_stream(turn);
            break;
        case Route::Messages:
            body = render_messages_stream(turn);
            break;
        default:
            body = render_chat_stream(turn);
            break;
    }
    if (turn.no_final_blank) {
        const std::string end = turn.crlf ? "\r\n" : "\n";
        if (body.ends_with(end)) body.resize(body.size() - end.size());
        if (body.ends_with(end)) body.resize(body.size() - end.size());
    }
    return body;
}

std::string MockProvider::render_whole(Route route, const TurnScript& turn) {
    switch (route) {
        case Route::Responses:
            return responses_object(turn, "completed", true).dump();
        case Route::Messages:
            return messages_message(turn, true).dump();
        default:
            return chat_whole(turn).dump();
    }
}

std::vector<std::string> MockProvider::cut_body(const std::string& body, const TurnScript& turn) {
    std::vector<std::size_t> cuts = turn.cut_offsets;
    if (turn.hostile_recut) {
        for (std::size_t i = 1; i < body.size(); ++i) {
            const auto b = static_cast<unsigned char>(body[i]);
            if ((b & 0xC0) == 0x80 || (body[i - 1] == '\r' && body[i] == '\n') ||
                (body[i - 1] == '\n' && body[i] == '\n') || i % 7 == 0) {
                cuts.push_back(i);
            }
        }
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (const auto c : cuts) {
        if (c <= start || c >= body.size()) continue;
        pieces.push_back(body.substr(start, c - start));
        start = c;
    }
    pieces.push_back(body.substr(start));
    return pieces;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    const std::string want = lower(name);
    for (const auto& [k, v] : headers) {
        if (lower(k) == want) return v;
    }
    return std::nullopt;
}

// ---- server ---------------------------------------------------------------

struct MockProvider::Impl {
    MockProvider* owner = nullptr;
    int listen_fd = -1;
    int port = 0;
    Clock::time_point started = Clock::now();
    std::atomic<bool> stopping{false};
    std::thread accept_thread;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::deque<Action> actions;
    std::vector<RecordedRequest> records;
    std::list<std::thread> connection_threads;
    std::vector<int> open_fds;
    int connections = 0;
    std::optional<Clock::time_point> refuse_until;
    bool tool_call_checks = false;

    int open_listener(int want_port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(want_port));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    void accept_loop() {
        while (!stopping) {
            int fd;
            {
                std::unique_lock lock(mutex);
                if (refuse_until) {
                    if (listen_fd >= 0) {
                        ::close(listen_fd);
                        listen_fd = -1;
                    }
                    if (Clock::now() < *refuse_until) {
                        changed.wait_until(lock, *refuse_until, [&] { return stopping.load(); });
                        continue;
                    }
                    refuse_until.reset();
                    for (int tries = 0; listen_fd < 0 && tries < 200; ++tries) {
                        listen_fd = open_listener(port);
                        if (listen_fd < 0) {
                            lock.unlock();
                            std::this_thread::sleep_for(std::chrono::milliseconds(5));
                            lock.lock();
                        }
                    }
                }
                fd = listen_fd;
            }
            if (fd < 0) return;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            std::unique_lock lock(mutex);
            if (refuse_until || stopping) continue;
            const int client = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            int one = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            const int number = ++connections;
            open_fds.push_back(client);
            connection_threads.emplace_back([this, client, number] { serve(client, number); });
        }
    }

    void forget_fd(int fd) {
        std::lock_guard lock(mutex);
        open_fds.erase(std::remove(open_fds.begin(), open_fds.end(), fd), open_fds.end());
    }

    // Reads until `buf` holds `n` bytes; false on end of stream or stop.
    bool read_more(int fd, std::string& buf) {
        char tmp[65536];
        for (;;) {
            if (stopping) return false;
            pollfd p{fd, POLLIN, 0};
            const int r = ::poll(&p, 1, 50);
            if (r == 0) continue;
            if (r < 0 && errno == EINTR) continue;
            const ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
            if (n <= 0) return false;
            buf.append(tmp, static_cast<std::size_t>(n));
            return true;
        }
    }

    // Waits until the peer closes or the server stops.
    void stall(int fd) {
        char tmp[4096];
        while (!stopping) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                if (::recv(fd, tmp, sizeof tmp, 0) <= 0) return;
            }
        }
    }

    bool sleep_for(std::chrono::milliseconds d) {
        const auto until = Clock::now() + d;
        while (!stopping && Clock::now() < until) {
            std::this_thread::sleep_for(
                std::min<Clock::duration>(until - Clock::now(), std::chrono::milliseconds(20)));
        }
        return !stopping;
    }

    void serve(int fd, int number) {
        std::string buf;
        bool keep = true;
        while (keep && !stopping) {
            std::size_t head_end;
            while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
                if (!read_more(fd, buf)) {
                    keep = false;
                    break;
                }
            }
            if (!keep) break;
            RecordedRequest req;
            req.connection = number;
            req.arrival = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
            req.raw_head = buf.substr(0, head_end + 4);
            buf.erase(0, head_end + 4);
            // Request line and headers.
            std::size_t line_end = req.raw_head.find("\r\n");
            const std::string request_line = req.raw_head.substr(0, line_end);
            const auto sp1 = request_line.find(' ');
            const auto sp2 = request_line.find(' ', sp1 + 1);
            req.method = request_line.substr(0, sp1);
            req.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
            std::size_t pos = line_end + 2;
            while (pos < head_end) {
                const auto e = req.raw_head.find("\r\n", pos);
                const std::string line = req.raw_head.substr(pos, e - pos);
                const auto colon = line.find(':');
                std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
                while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                    value.erase(0, 1);
                req.headers.emplace_back(line.substr(0, colon), value);
                pos = e + 2;
            }
            if (auto expect = req.header("expect"); expect && lower(*expect) == "100-continue") {
                send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
            }
            // Body.
            bool body_ok = true;
            if (auto te = req.header("transfer-encoding");
                te && lower(*te).find("chunked") != std::string::npos) {
                for (;;) {
                    std::size_t le;
                    while ((le = buf.find("\r\n")) == std::string::npos) {
                        if (!read_more(fd, buf)) return finish(fd);
                    }
                    const std::uint64_t size = std::stoull(buf.substr(0, le), nullptr, 16);
                    buf.erase(0, le + 2);
                    while (buf.size() < size + 2) {
                        if (!read_more(fd, buf)) return finish(fd);
                    }
                    req.body.append(buf, 0, size);
                    buf.erase(0, size + 2);
                    if (size == 0) break;
                }
            } else if (auto cl = req.header("content-length")) {
                const std::uint64_t size = std::stoull(*cl);
                while (buf.size() < size) {
                    if (!read_more(fd, buf)) {
                        body_ok = false;
                        break;
                    }
                }
                if (!body_ok) return finish(fd);
                req.body = buf.substr(0, size);
                buf.erase(0, size);
            }
            if (auto conn = req.header("connection"); conn && lower(*conn) == "close") keep = false;
            keep = respond(fd, req) && keep;
        }
        finish(fd);
    }

    void finish(int fd) {
        forget_fd(fd);
        ::close(fd);
    }

    bool handle_control(int fd, const RecordedRequest& req) {
        const std::string path = req.target.substr(0, req.target.find('?'));
        if (!path.starts_with("/__mock/")) return false;
        std::string body = "{}";
        int status = 200;
        try {
            if (req.method == "POST" && path == "/__mock/script") {
                owner->load_script_json(req.body);
            } else if (req.method == "GET" && path == "/__mock/requests") {
                body = owner->requests_json();
            } else if (req.method == "POST" && path == "/__mock/reset") {
                owner->reset();
            } else {
                status = 404;
                body = R"({"error":"unknown mock control"})";
            }
        } catch (const std::exception& e) {
            status = 400;
            body = json({{"error", e.what()}}).dump();
        }
        send_all(fd, "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) +
                         "\r\nContent-Type: application/json\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\n\r\n" + body);
        return true;
    }

    bool checks_tool_calls() const {
        std::lock_guard lock(mutex);
        return tool_call_checks;
    }

    std::optional<Action> take_action(Route route, const std::string& body) {
        std::lock_guard lock(mutex);
        for (auto it = actions.begin(); it != actions.end(); ++it) {
            if (it->route != Route::Any && it->route != route) continue;
            if (it->when_body_contains && body.find(*it->when_body_contains) == std::string::npos) continue;
            Action a = *it;
            if (it->times > 1) {
                --it->times;
            } else if (it->times == 1) {
                actions.erase(it);
            }
            return a;
        }
        return std::nullopt;
    }

    // Answers one request; false when the connection must end.
    bool respond(int fd, const RecordedRequest& req) {
        if (handle_control(fd, req)) return true;
        {
            std::lock_guard lock(mutex);
            records.push_back(req);
        }
        changed.notify_all();
        const auto route = route_of(req.method, req.target);
        if (route && *route != Route::Models && checks_tool_calls()) {
            if (auto refusal = check_tool_call_ids(*route, json::parse(req.body, nullptr, false))) {
                RawAction bad;
                bad.status = 400;
                bad.pieces = {{json({{"type", "error"},
                                     {"error", {{"type", "invalid_request_error"}, {"message", *refusal}}}})
                                   .dump(),
                               {}}};
                return write_raw(fd, bad);
            }
        }
        std::optional<Action> action;
        if (route) action = take_action(*route, req.body);
        if (!action) {
            RawAction nf;
            nf.status = 404;
            nf.pieces = {{R"({"error":{"message":"mock provider: nothing scripted for this request"}})", {}}};
            return write_raw(fd, nf);
        }
        if (auto* raw = std::get_if<RawAction>(&action->what)) return write_raw(fd, *raw);
        return write_turn(fd, *route, std::get<TurnScript>(action->what), req.body);
    }

    bool write_turn(int fd, Route route, const TurnScript& turn, const std::string& request_body) {
        const auto parsed = json::parse(request_body, nullptr, false);
        const bool streaming = parsed.is_object() && parsed.value("stream", false) == true;
        RawAction raw;
        raw.status = turn.status;
        if (streaming && !turn.whole_reply_to_stream) {
            raw.content_type = "text/event-stream";
            raw.framing = Framing::Chunked;
            for (auto& p : MockProvider::cut_body(MockProvider::render_stream(route, turn), turn)) {
                raw.pieces.push_back({std::move(p), turn.piece_delay});
            }
        } else {
            raw.pieces.push_back({MockProvider::render_whole(route, turn), {}});
        }
        return write_raw(fd, raw);
    }

    bool write_raw(int fd, const RawAction& a) {
        if (a.stall_before_head) {
            stall(fd);
            return false;
        }
        if (a.close_before_head) return false;
        if (a.head_delay.count() > 0 && !sleep_for(a.head_delay)) return false;
        std::uint64_t total = a.generated_bytes;
        for (const auto& p : a.pieces)
            total += p.bytes.size();
        std::string head = "HTTP/1.1 " + std::to_string(a.status) + " " + reason_phrase(a.status) + "\r\n";
        if (!a.content_type.empty()) head += "Content-Type: " + a.content_type + "\r\n";
        for (const auto& [k, v] : a.headers)
            head += k + ": " + v + "\r\n";
        switch (a.framing) {
            case Framing::ContentLength:
                head += "Content-Length: " + std::to_string(a.declared_length.value_or(total)) + "\r\n";
                break;
            case Framing::Chunked:
                head += "Transfer-Encoding: chunked\r\n";
                break;
            case Framing::Close:
                head += "Connection: close\r\n";
                break;
        }
        head += "\r\n";
        if (!send_all(fd, head)) return false;
        const auto write_piece = [&](std::string_view bytes) {
            if (bytes.empty()) return true;
            if (a.framing == Framing::Chunked) {
                return send_all(fd, hex(bytes.size()) + "\r\n") && send_all(fd, bytes) &&
                       send_all(fd, "\r\n");
            }
            return send_all(fd, bytes);
        };
        for (const auto& p : a.pieces) {
            if (p.delay.count() > 0 && !sleep_for(p.delay)) return false;
            if (!write_piece(p.bytes)) return false;
        }
        if (a.generated_bytes > 0) {
            // Filler that is a stream of comment lines, so that a framing
            // that reads it finds no event.
            std::string block(64 * 1024, 'x');
            for (std::size_t i = 0; i < block.size(); i += 64)
                block[i] = ':';
            for (std::size_t i = 63; i < block.size(); i += 64)
                block[i] = '\n';
            std::uint64_t left = a.generated_bytes;
            while (left > 0 && !stopping) {
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
                if (!write_piece(std::string_view(block).substr(0, n))) return false;
                left -= n;
            }
        }
        switch (a.ending) {
            case Ending::End:
                if (a.framing == Framing::Chunked) return send_all(fd, "0\r\n\r\n");
                return a.framing != Framing::Close;
            case Ending::Close:
                return false;
            case Ending::Reset: {
                linger l{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
                return false;
            }
            case Ending::Stall:
                stall(fd);
                return false;
        }
        return false;
    }
};

MockProvider::MockProvider() : impl_(std::make_unique<Impl>()) {
    impl_->owner = this;
    impl_->listen_fd = impl_->open_listener(0);
    if (impl_->listen_fd < 0) throw std::runtime_error("mock provider: cannot listen on 127.0.0.1");
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    impl_->port = port_;
    impl_->accept_thread = std::thread([this] { impl_->accept_loop(); });
}

MockProvider::~MockProvider() {
    stop();
}

void MockProvider::stop() {
    if (!impl_ || impl_->stopping.exchange(true)) return;
    impl_->changed.notify_all();
    if (impl_->accept_thread.joinable()) impl_->accept_thread.join();
    std::list<std::thread> threads;
    {
        std::lock_guard lock(impl_->mutex);
        for (const int fd : impl_->open_fds)
            ::shutdown(fd, SHUT_RDWR);
        threads.swap(impl_->connection_threads);
        if (impl_->listen_fd >= 0) ::close(impl_->listen_fd);
        impl_->listen_fd = -1;
    }
    for (auto& t : threads)
        t.join();
}

std::string MockProvider::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/v1";
}

void MockProvider::enqueue(Action action) {
    std::lock_guard lock(impl_->mutex);
    impl_->actions.push_back(std::move(action));
}

void MockProvider::enqueue(Route route, RawAction raw) {
    Action a;
    a.route = route;
    a.what = std::move(raw);
    enqueue(std::move(a));
}

void MockProvider::enqueue(Route route, TurnScript turn) {
    Action a;
    a.route = route;
    a.what = std::move(turn);
    enqueue(std::move(a));
}

void MockProvider::refuse_connections_for(std::chrono::milliseconds duration) {
    std::lock_guard lock(impl_->mutex);
    impl_->refuse_until = Clock::now() + duration;
    if (impl_->listen_fd >= 0) {
        ::close(impl_->listen_fd);
        impl_->listen_fd = -1;
    }
    impl_->changed.notify_all();
}

std::vector<RecordedRequest> MockProvider::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->records;
}

std::size_t MockProvider::request_count() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->records.size();
}

bool MockProvider::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->records.size() >= n; });
}

void MockProvider::reset() {
    std::lock_guard lock(impl_->mutex);
    impl_->actions.clear();
    impl_->records.clear();
}

void MockProvider::set_tool_call_checks(bool on) {
    std::lock_guard lock(impl_->mutex);
    impl_->tool_call_checks = on;
}

void MockProvider::play(const std::vector<TurnScript>& replies) {
    for (const auto& reply : replies)
        enqueue(Route::Any, reply);
}

std::vector<json> MockProvider::request_bodies() const {
    std::vector<json> bodies;
    for (const auto& r : requests()) {
        auto parsed = json::parse(r.body, nullptr, false);
        bodies.push_back(parsed.is_discarded() ? json(nullptr) : std::move(parsed));
    }
    return bodies;
}

std::optional<std::string> check_tool_call_ids(Route route, const json& body) {
    if (!body.is_object()) return std::nullopt;
    std::vector<std::string> calls;
    const auto call = [&](const json& id) -> std::optional<std::string> {
        const std::string text = id.is_string() ? id.get<std::string>() : id.dump();
        if (std::find(calls.begin(), calls.end(), text) != calls.end()) {
            return "Duplicate tool call id '" + text + "' in the request";
        }
        calls.push_back(text);
        return std::nullopt;
    };
    const auto result = [&](const json& id) -> std::optional<std::string> {
        const std::string text = id.is_string() ? id.get<std::string>() : id.dump();
        if (std::find(calls.begin(), calls.end(), text) == calls.end()) {
            return "Tool result '" + text + "' has no matching tool call before it";
        }
        return std::nullopt;
    };
    const auto list = [&](const char* key) {
        const auto it = body.find(key);
        return it != body.end() && it->is_array() ? *it : json::array();
    };
    if (route == Route::Chat) {
        for (const auto& message : list("messages")) {
            if (!message.is_object()) continue;
            if (const auto it = message.find("tool_calls"); it != message.end() && it->is_array()) {
                for (const auto& c : *it) {
                    if (auto bad = call(c.value("id", json(nullptr)))) return bad;
                }
            }
            if (message.value("role", "") == "tool") {
                if (auto bad = result(message.value("tool_call_id", json(nullptr)))) return bad;
            }
        }
    } else if (route == Route::Responses) {
        for (const auto& item : list("input")) {
            if (!item.is_object()) continue;
            const std::string type = item.value("type", "");
            if (type == "function_call") {
                if (auto bad = call(item.value("call_id", json(nullptr)))) return bad;
            } else if (type == "function_call_output") {
                if (auto bad = result(item.value("call_id", json(nullptr)))) return bad;
            }
        }
    } else if (route == Route::Messages) {
        for (const auto& message : list("messages")) {
            if (!message.is_object()) continue;
            const auto content = message.find("content");
            if (content == message.end() || !content->is_array()) continue;
            for (const auto& block : *content) {
                if (!block.is_object()) continue;
                const std::string type = block.value("type", "");
                if (type == "tool_use") {
                    if (auto bad = call(block.value("id", json(nullptr)))) return bad;
                } else if (type == "tool_result") {
                    if (auto bad = result(block.value("tool_use_id", json(nullptr)))) return bad;
                }
            }
        }
    }
    return std::nullopt;
}

std::string MockProvider::requests_json() const {
    json out = json::array();
    for (const auto& r : requests()) {
        json headers = json::array();
        for (const auto& [k, v] : r.headers)
            headers.push_back(json::array({k, v}));
        out.push_back({{"method", r.method},
                       {"target", r.target},
                       {"headers", headers},
                       {"body", r.body},
                       {"connection", r.connection},
                       {"arrivalMs", r.arrival.count()}});
    }
    return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

// ---- JSON script format ---------------------------------------------------

namespace {

Route parse_route(const std::string& s) {
    if (s == "chat") return Route::Chat;
    if (s == "responses") return Route::Responses;
    if (s == "messages") return Route::Messages;
    if (s == "models") return Route::Models;
    if (s == "any" || s.empty()) return Route::Any;
    throw std::invalid_argument("unknown route " + s);
}

std::vector<std::string> strings(const json& v) {
    std::vector<std::string> out;
    if (v.is_array()) {
        for (const auto& s : v)
            out.push_back(s.get<std::string>());
    }
    return out;
}

RawAction parse_raw(const json& j) {
    RawAction a;
    a.status = j.value("status", 200);
    a.content_type = j.value("contentType", std::string("application/json"));
    if (j.contains("headers")) {
        for (const auto& h : j["headers"])
            a.headers.emplace_back(h.at(0).get<std::string>(), h.at(1).get<std::string>());
    }
    if (j.contains("body")) a.pieces.push_back({j["body"].get<std::string>(), {}});
    if (j.contains("pieces")) {
        for (const auto& p : j["pieces"]) {
            if (p.is_string()) {
                a.pieces.push_back({p.get<std::string>(), {}});
            } else {
                a.pieces.push_back(
                    {p.value("data", std::string()), std::chrono::milliseconds(p.value("delayMs", 0))});
            }
        }
    }
    const std::string framing = j.value("framing", std::string("length"));
    a.framing = framing == "chunked" ? Framing::Chunked
                : framing == "close" ? Framing::Close
                                     : Framing::ContentLength;
    if (j.contains("declaredLength")) a.declared_length = j["declaredLength"].get<std::uint64_t>();
    const std::string ending = j.value("ending", std::string("end"));
    a.ending = ending == "close"   ? Ending::Close
               : ending == "reset" ? Ending::Reset
               : ending == "stall" ? Ending::Stall
                                   : Ending::End;
    a.head_delay = std::chrono::milliseconds(j.value("headDelayMs", 0));
    a.close_before_head = j.value("closeBeforeHead", false);
    a.stall_before_head = j.value("stallBeforeHead", false);
    a.generated_bytes = j.value("generatedBytes", std::uint64_t{0});
    return a;
}

TurnScript parse_turn(const json& j) {
    TurnScript t;
    t.model = j.value("model", t.model);
    t.id = j.value("id", t.id);
    t.reasoning = strings(j.value("reasoning", json::array()));
    t.text = strings(j.value("text", json::array()));
    if (j.contains("toolCalls")) {
        for (const auto& c : j["toolCalls"]) {
            t.tool_calls.push_back(
                {c.at("id").get<std::string>(), c.at("name").get<std::string>(),
                 c.at("arguments").is_string() ? c["arguments"].get<std::string>() : c["arguments"].dump(),
                 c.value("pieces", 1)});
        }
    }
    if (j.contains("usage")) {
        const auto& u = j["usage"];
        t.usage = {u.value("input", std::uint64_t{0}), u.value("output", std::uint64_t{0}),
                   u.value("cacheRead", std::uint64_t{0}), u.value("cacheCreation", std::uint64_t{0})};
    }
    t.finish = j.value("finish", t.tool_calls.empty() ? std::string("stop") : std::string("tool_calls"));
    t.whole_reply_to_stream = j.value("wholeReply", false);
    t.crlf = j.value("crlf", false);
    t.comments = j.value("comments", false);
    t.no_final_blank = j.value("noFinalBlank", false);
    t.hostile_recut = j.value("hostileRecut", false);
    if (j.contains("cuts")) t.cut_offsets = j["cuts"].get<std::vector<std::size_t>>();
    t.piece_delay = std::chrono::milliseconds(j.value("pieceDelayMs", 0));
    t.status = j.value("status", 200);
    return t;
}

Action action_from(const json& j) {
    Action a;
    a.route = parse_route(j.value("route", std::string("any")));
    if (j.contains("when")) a.when_body_contains = j["when"].get<std::string>();
    a.times = j.value("times", 1);
    if (j.contains("turn")) {
        a.what = parse_turn(j["turn"]);
    } else {
        a.what = parse_raw(j.value("raw", json::object()));
    }
    return a;
}

}  // namespace

Action parse_action_json(const std::string& json_text) {
    return action_from(json::parse(json_text));
}

void MockProvider::load_script_json(const std::string& json_text) {
    const json j = json::parse(json_text);
    const json& list = j.is_object() && j.contains("actions") ? j["actions"] : j;
    const auto one = [&](const json& item) {
        if (item.contains("refuseForMs")) {
            refuse_connections_for(std::chrono::milliseconds(item["refuseForMs"].get<int>()));
        } else {
            enqueue(action_from(item));
        }
    };
    if (list.is_array()) {
        for (const auto& item : list)
            one(item);
    } else {
        one(list);
    }
}

}  // namespace brackwen::testing::mock
