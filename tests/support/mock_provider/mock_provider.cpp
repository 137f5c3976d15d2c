/*
 * Plays an AI provider on a loopback port: tests queue actions, and a request is answered with the
 * first queued action that fits its route and body. An action holds either a raw response or a
 * turn, and a turn is rendered in the dialect of the request's route, as one JSON document or as
 * an event stream cut into pieces. Server handlers and the test share the queue and the request
 * list in Impl under one mutex, with a condition variable for waiting on requests. Paths under
 * /__mock/ let another process load scripts, read the requests and reset the mock.
 */
#include "mock_provider/mock_provider.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "mock_provider/request_body.h"

namespace brackwen::testing::mock {

using json = nlohmann::json;

namespace {

// Only the end of the path decides, after the query and trailing slashes are dropped: a POST to
// "/v1/chat/completions/?x=1" is Route::Chat under whatever base path. nullopt makes respond()
// answer 404 without looking at the queue.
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

// ---- dialect rendering -------------------------------------------------

json usage_chat(const UsageScript& u) {
    // The cached tokens are reported as a detail of the prompt and not added to the total: 10 in,
    // 5 out and 4 cached give a total of 15.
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

// With final_output false the output count is a placeholder of 1, as used in the opening event of
// a stream; the scripted count follows in message_delta.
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

// Cuts the arguments into about call.pieces equal parts whose concatenation is the original text.
// Ten ASCII bytes in three pieces end at 10*1/3 = 3, 10*2/3 = 6 and 10, giving lengths 3, 3 and 4.
// A count of zero or less is taken as one.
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
        // Empty parts are skipped, so two bytes in four pieces give just two parts. Empty
        // arguments still give one empty part, so a stream has at least one arguments delta for
        // every call.
        if (end > start || (i == 0 && size == 0)) out.push_back(call.arguments.substr(start, end - start));
        start = end;
    }
    return out;
}

std::string chat_finish(const TurnScript& t) {
    return t.finish;
}

// Translates the chat-style finish word that scripts use; any word other than these two, "stop"
// included, becomes "end_turn".
std::string messages_stop_reason(const TurnScript& t) {
    if (t.finish == "tool_calls") return "tool_use";
    if (t.finish == "length") return "max_tokens";
    return "end_turn";
}

// Parsing is told not to throw: text that is not valid JSON becomes an empty object, while the
// streamed form of the same call still carries the text as scripted.
json parsed_arguments(const std::string& args) {
    auto v = json::parse(args, nullptr, false);
    return v.is_discarded() ? json::object() : v;
}

// A fixed creation time keeps the rendered bytes the same from run to run.
constexpr std::int64_t kCreated = 1765700000;

// Collects the server-sent events of one turn in a single string; cutting it into pieces is left
// to cut_body(). It holds a reference to the turn, which must outlive it.
struct EventWriter {
    const TurnScript& t;
    std::string out;
    std::string nl() const { return t.crlf ? "\r\n" : "\n"; }
    void event(const std::string& name, const json& data) {
        // Chat events pass an empty name and so have no "event:" line; the other two dialects name
        // every event.
        if (!name.empty()) out += "event: " + name + nl();
        out += "data: " + data.dump() + nl() + nl();
    }
    // Writes the payload as given, since dump() would put JSON quotes around a bare marker such as
    // [DONE].
    void raw(const std::string& data) { out += "data: " + data + nl() + nl(); }
    void comment() {
        // A line that starts with a colon is a comment in an event stream, and parsers must ignore
        // it. Without t.comments this writes nothing, so callers need no check of their own.
        if (t.comments) out += ": keep-alive" + nl() + nl();
    }
};

// Emits the role, the reasoning, the text, the tool calls, the finish reason, the usage and then
// [DONE]. Each scripted string becomes one delta, so the script controls how the text is split
// between events.
std::string render_chat_stream(const TurnScript& t) {
    EventWriter w{t, {}};
    // Every chunk repeats the same id, time and model; finish is null for all but the closing one.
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
        // The first chunk of a call carries its id and name with empty arguments. The chunks after
        // it carry only the index, which is what a client has to join them by.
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
    // The finish reason comes with an empty delta, after all content.
    chunk(json::object(), chat_finish(t));
    // Usage travels in a chunk of its own whose choices array is empty, so a client that reads
    // choices[0] without looking would fail here.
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
    // No text at all gives a null content, whereas a script with one empty string gives "".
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
    // Both the whole reply and the stream take their items from here, so ids and contents agree
    // between the two forms. The order is reasoning, message, then calls, and the stream renderer
    // depends on it.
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
        // The item id uses the position, so the second call of turn "a" is "fc_a_1"; it stays
        // distinct even when a script repeats a call id on purpose.
        output.push_back({{"id", "fc_" + t.id + "_" + std::to_string(i)},
                          {"type", "function_call"},
                          {"status", "completed"},
                          {"call_id", c.id},
                          {"name", c.name},
                          {"arguments", c.arguments}});
    }
    return output;
}

// With complete false this is the shell sent at the start of a stream, with no output and null
// usage; with true it carries every item and the token counts.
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
    // A turn cut off by length overrides the status passed in, and the stream renderer picks its
    // last event's name from the result.
    if (complete && t.finish == "length") {
        r["status"] = "incomplete";
        r["incomplete_details"] = {{"reason", "max_output_tokens"}};
    }
    return r;
}

// Builds the finished items first and then replays each one as an added event, its deltas, its
// done events and the closing item event. Clients can therefore compare what they joined from the
// deltas with the complete values sent later.
std::string render_responses_stream(const TurnScript& t) {
    EventWriter w{t, {}};
    int seq = 0;
    const auto ev = [&](const std::string& type, json data) {
        data["type"] = type;
        // One counter numbers all events from 0 without gaps; comment lines take no number.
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
        // A copy is emptied for the "added" event, while the untouched item goes out whole in
        // "response.output_item.done".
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
                // Every delta is one string of the script, and the "done" event below repeats them
                // joined.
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
            // Calls have a counter of their own because the items before them shift the output
            // index: with reasoning and text present, the first call is output 2 but
            // t.tool_calls[0]. Any item type other than the two above must come from a tool call.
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
    // The event name has to agree with the status inside the response, which is "incomplete" when
    // the turn finished with "length".
    ev(final_response["status"] == "incomplete" ? "response.incomplete" : "response.completed",
       {{"response", final_response}});
    return w.out;
}

// Serves both as the whole reply and, with complete false, as the message inside message_start,
// where the content is empty and the stop reason null.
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

// Sends each part of the turn as a numbered content block with a start, deltas and a stop. Blocks
// do not overlap, and the index moves on only when a block was sent: a turn with text and one call
// uses 0 and 1.
std::string render_messages_stream(const TurnScript& t) {
    EventWriter w{t, {}};
    const auto ev = [&](const std::string& type, json data) {
        data["type"] = type;
        w.event(type, data);
    };
    const auto ping = [&] {
        // This dialect keeps a stream alive with a named event and not a comment line, but the
        // same script flag turns it on.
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
        // The signature comes as the last delta of the thinking block and has the same value as in
        // the whole reply.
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
        // The block opens with an empty input object; the real arguments follow as text fragments
        // that are valid JSON only once joined.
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
    // The stop reason and the scripted output count appear here for the first time, after all
    // blocks are closed.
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
        // Any route that is not Responses or Messages is rendered as chat, Route::Models included.
        default:
            body = render_chat_stream(turn);
            break;
    }
    // Takes off the last two line ends, so "data: x\n\n" becomes "data: x" and the body stops
    // without the blank line that would close the final event. Each check removes one line end.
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

// Splits a body at byte offsets without losing or changing a byte. For a body of 10 bytes, the
// cuts 5, 5, 0 and 200 give two pieces of 5: the repeat is merged, and 0 and 200 are ignored.
std::vector<std::string> MockProvider::cut_body(const std::string& body, const TurnScript& turn) {
    std::vector<std::size_t> cuts = turn.cut_offsets;
    if (turn.hostile_recut) {
        for (std::size_t i = 1; i < body.size(); ++i) {
            const auto b = static_cast<unsigned char>(body[i]);
            // Cuts at the places where a stream parser is most easily confused: inside a UTF-8
            // character, between CR and LF, between the two line feeds that end an event, and also
            // at every seventh byte. These add to the offsets the script gave.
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
        // Offsets at the start or past the end would give empty pieces or read out of range.
        if (c <= start || c >= body.size()) continue;
        pieces.push_back(body.substr(start, c - start));
        start = c;
    }
    // The rest is pushed without a check, so an empty body gives one empty piece and the result is
    // never an empty list.
    pieces.push_back(body.substr(start));
    return pieces;
}

// ---- server ---------------------------------------------------------------

struct MockProvider::Impl {
    // Control requests go through the public methods of the mock, which this pointer reaches.
    MockProvider* owner = nullptr;
    std::unique_ptr<raw::RawHttpServer> server;

    // Guards the queue, the records and both flags. The public methods lock it themselves, so it
    // must not be held while calling them.
    mutable std::mutex mutex;
    // Notified when a request has been recorded and when the mock stops.
    mutable std::condition_variable changed;
    std::deque<Action> actions;
    std::vector<RecordedRequest> records;
    bool tool_call_checks = false;
    bool stopping = false;

    // Waits until `n` requests have been recorded or the mock stops.
    void hold_until(std::size_t n) {
        // The waiting request is already in the records and counts itself, so n = 2 holds the
        // first request until a second one arrives. The wait releases the mutex, which lets that
        // second one be recorded.
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stopping || records.size() >= n; });
    }

    // Handles paths under /__mock/ and returns false for the rest, leaving those to respond(). An
    // unknown control path is answered here with 404 and does not fall through to the scripted
    // actions.
    bool handle_control(raw::Connection& conn, const RecordedRequest& req) {
        const std::string path = req.target.substr(0, req.target.find('?'));
        if (!path.starts_with("/__mock/")) return false;
        std::string body = "{}";
        int status = 200;
        // Errors in a script, such as bad JSON or an unknown route, come back to the sender as a
        // 400 with the reason and do not escape into the server.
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
        conn.send("HTTP/1.1 " + std::to_string(status) + " " + raw::reason_phrase(status) +
                  "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\n\r\n" + body);
        return true;
    }

    bool checks_tool_calls() const {
        std::lock_guard lock(mutex);
        return tool_call_checks;
    }

    // Searches from the front and takes the first action that fits, which need not be the oldest:
    // with a Messages action ahead of a Chat one, a chat request takes the second and leaves the
    // first queued. nullopt means nothing fits.
    std::optional<Action> take_action(Route route, const std::string& body) {
        std::lock_guard lock(mutex);
        for (auto it = actions.begin(); it != actions.end(); ++it) {
            if (it->route != Route::Any && it->route != route) continue;
            if (it->when_body_contains && body.find(*it->when_body_contains) == std::string::npos) continue;
            // Copied before the entry is changed or erased, since erasing makes the iterator
            // invalid.
            Action a = *it;
            // An action with times 3 is counted down to 2 and 1 and then erased on its third use.
            // With times 0 neither branch applies, so it stays for good and hides later actions
            // that match the same requests.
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
    bool respond(raw::Connection& conn, const RecordedRequest& req) {
        // Control requests are answered before the recording step, so they do not show up in the
        // records or wake a wait.
        if (handle_control(conn, req)) return true;
        {
            // Recorded before any answer is chosen, so refused and unscripted requests are listed
            // too. A test woken by the notification may therefore run before the reply has been
            // sent.
            std::lock_guard lock(mutex);
            records.push_back(req);
        }
        changed.notify_all();
        const auto route = route_of(req.method, req.target);
        // Runs before take_action(), so a refused request uses up no scripted action. A body that
        // is not JSON parses to a discarded value, which the check lets pass.
        if (route && *route != Route::Models && checks_tool_calls()) {
            if (auto refusal = check_tool_call_ids(*route, json::parse(req.body, nullptr, false))) {
                RawAction bad;
                bad.status = 400;
                bad.pieces = {{json({{"type", "error"},
                                     {"error", {{"type", "invalid_request_error"}, {"message", *refusal}}}})
                                   .dump(),
                               {}}};
                return conn.write(bad);
            }
        }
        std::optional<Action> action;
        if (route) action = take_action(*route, req.body);
        // The action has already left the queue or been counted down here, so a request that
        // arrives during the hold cannot take the same use of it.
        if (action && action->hold_until_requests > 0) hold_until(action->hold_until_requests);
        if (!action) {
            RawAction nf;
            nf.status = 404;
            nf.pieces = {{R"({"error":{"message":"mock provider: nothing scripted for this request"}})", {}}};
            return conn.write(nf);
        }
        if (auto* raw = std::get_if<RawAction>(&action->what)) return conn.write(*raw);
        // An action is only taken when the route is known, so the dereference is valid here.
        return write_turn(conn, *route, std::get<TurnScript>(action->what), req.body);
    }

    bool write_turn(raw::Connection& conn, Route route, const TurnScript& turn, const std::string& request_body) {
        bool streaming = false;
        // The body is parsed as a whole only when stream_member() gives no answer; a body that is
        // not a JSON object then counts as not streaming.
        if (const auto flag = stream_member(request_body)) {
            streaming = *flag;
        } else {
            const auto parsed = json::parse(request_body, nullptr, false);
            streaming = parsed.is_object() && parsed.value("stream", false) == true;
        }
        RawAction raw;
        raw.status = turn.status;
        // whole_reply_to_stream answers a streaming request with one plain JSON document, for
        // testing how a client copes with that.
        if (streaming && !turn.whole_reply_to_stream) {
            raw.content_type = "text/event-stream";
            raw.framing = Framing::Chunked;
            // Rendering comes first and cutting second, so the offsets in a script count bytes of
            // the final body, including event names and comment lines. Each piece carries the
            // turn's delay.
            for (auto& p : MockProvider::cut_body(MockProvider::render_stream(route, turn), turn)) {
                raw.pieces.push_back({std::move(p), turn.piece_delay});
            }
        } else {
            // The whole reply is a single piece, and neither the cuts nor the piece delay apply to
            // it.
            raw.pieces.push_back({MockProvider::render_whole(route, turn), {}});
        }
        return conn.write(raw);
    }
};

MockProvider::MockProvider() : impl_(std::make_unique<Impl>()) {
    // Set before the server is created, because a request may arrive as soon as it listens and a
    // control request uses the pointer.
    impl_->owner = this;
    try {
        impl_->server = std::make_unique<raw::RawHttpServer>(
            [impl = impl_.get()](raw::Connection& conn, const RecordedRequest& req) { return impl->respond(conn, req); });
    } catch (const std::exception&) {
        throw std::runtime_error("mock provider: cannot listen on 127.0.0.1");
    }
    port_ = impl_->server->port();
}

MockProvider::~MockProvider() {
    stop();
}

// The flag is set under the mutex and waiters are woken before the server is stopped, since a
// handler still held in hold_until() could otherwise keep it from finishing. The lock ends with
// its block, so handlers can take the mutex while the server stops.
void MockProvider::stop() {
    if (impl_) {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    if (impl_) impl_->changed.notify_all();
    if (impl_ && impl_->server) impl_->server->stop();
}

std::string MockProvider::base_url() const {
    // The "/v1" is there for clients that append the endpoint to a base URL; route_of() does not
    // require it.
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
    impl_->server->refuse_connections_for(duration);
}

std::vector<RecordedRequest> MockProvider::requests() const {
    // Returns a copy made under the lock, so the caller can walk it while more requests arrive.
    std::lock_guard lock(impl_->mutex);
    return impl_->records;
}

std::size_t MockProvider::request_count() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->records.size();
}

bool MockProvider::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    // Counts all requests since the start or the last reset, not just new ones, so it returns at
    // once when n are already there. False means the timeout passed; stopping the mock does not
    // end this wait early.
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->records.size() >= n; });
}

// Empties the queue and the records but leaves the tool call checks as they were set.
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
    // Route::Any lets each reply take the dialect of whichever request picks it up. A request for
    // the model list can pick one up as well.
    for (const auto& reply : replies)
        enqueue(Route::Any, reply);
}

std::vector<json> MockProvider::request_bodies() const {
    std::vector<json> bodies;
    for (const auto& r : requests()) {
        auto parsed = json::parse(r.body, nullptr, false);
        // A body that is not JSON becomes null and is not skipped, so index i here is still
        // request i of requests().
        bodies.push_back(parsed.is_discarded() ? json(nullptr) : std::move(parsed));
    }
    return bodies;
}

// Walks the request in order and returns the first fault as a message, or nullopt. Each call id
// must be new, and each result must name a call seen earlier: call "a", result "a", result "b" is
// refused at "b". A body that is not an object is not judged.
std::optional<std::string> check_tool_call_ids(Route route, const json& body) {
    if (!body.is_object()) return std::nullopt;
    std::vector<std::string> calls;
    const auto call = [&](const json& id) -> std::optional<std::string> {
        // An id that is not a string is compared by its JSON text. A missing one reads as "null",
        // so two calls without ids count as duplicates.
        const std::string text = id.is_string() ? id.get<std::string>() : id.dump();
        if (std::find(calls.begin(), calls.end(), text) != calls.end()) {
            return "Duplicate tool call id '" + text + "' in the request";
        }
        calls.push_back(text);
        return std::nullopt;
    };
    const auto result = [&](const json& id) -> std::optional<std::string> {
        const std::string text = id.is_string() ? id.get<std::string>() : id.dump();
        // Ids are not removed once answered, so two results for the same call pass, and a call
        // without any result is not reported.
        if (std::find(calls.begin(), calls.end(), text) == calls.end()) {
            return "Tool result '" + text + "' has no matching tool call before it";
        }
        return std::nullopt;
    };
    const auto list = [&](const char* key) {
        const auto it = body.find(key);
        // A missing key or a value that is not an array is treated as an empty list, so nothing is
        // reported for it.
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
            // Items of other types, or with no type, are skipped.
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
            // Content may also be a plain string, which has no blocks to check.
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

// The list served at /__mock/requests. Bodies are given as text, exactly as recorded, so a reader
// must parse them a second time.
std::string MockProvider::requests_json() const {
    json out = json::array();
    for (const auto& r : requests()) {
        // Headers are written as name and value pairs, because an object would merge repeated
        // names.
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
    // By default dump() throws on text that is not valid UTF-8; here such bytes are replaced, so
    // one odd request body cannot make the whole list unreadable.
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
    // An unknown name is an error, not Route::Any, so a misspelt route does not quietly match
    // everything.
    throw std::invalid_argument("unknown route " + s);
}

// Anything but an array gives an empty list, so a bare string is dropped; an element that is not a
// string throws.
std::vector<std::string> strings(const json& v) {
    std::vector<std::string> out;
    if (v.is_array()) {
        for (const auto& s : v)
            out.push_back(s.get<std::string>());
    }
    return out;
}

// Every member is optional: an empty object gives status 200, the JSON content type and no pieces.
RawAction parse_raw(const json& j) {
    RawAction a;
    a.status = j.value("status", 200);
    a.content_type = j.value("contentType", std::string("application/json"));
    if (j.contains("headers")) {
        for (const auto& h : j["headers"])
            a.headers.emplace_back(h.at(0).get<std::string>(), h.at(1).get<std::string>());
    }
    // "body" is the short form of a single piece without delay. When "pieces" is given too, those
    // follow it.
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
    // Unlike routes, unknown words are not refused here: they fall back to a content length, and
    // for the ending below to a normal end.
    a.framing = framing == "chunked" ? Framing::Chunked
                : framing == "close" ? Framing::Close
                                     : Framing::ContentLength;
    // Left unset unless the script names a length, so that a given 0 differs from no value.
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

// Reads one turn; members that are left out keep a default. Only the id, name and arguments of a
// tool call are required, and a missing one throws.
TurnScript parse_turn(const json& j) {
    TurnScript t;
    t.model = j.value("model", t.model);
    t.id = j.value("id", t.id);
    t.reasoning = strings(j.value("reasoning", json::array()));
    t.text = strings(j.value("text", json::array()));
    if (j.contains("toolCalls")) {
        for (const auto& c : j["toolCalls"]) {
            // Arguments given as a string are kept letter by letter, so a script can send broken
            // JSON; any other value is written out as compact JSON.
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
    // The default depends on the calls, so this has to come after they are read: a turn with calls
    // finishes with "tool_calls", one without with "stop".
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

// "turn" wins when both forms are present. With neither, the action is an empty raw answer with
// status 200.
Action action_from(const json& j) {
    Action a;
    a.route = parse_route(j.value("route", std::string("any")));
    if (j.contains("when")) a.when_body_contains = j["when"].get<std::string>();
    // A scripted action is used once unless it says otherwise; 0 keeps it in place for good.
    a.times = j.value("times", 1);
    a.hold_until_requests = j.value("holdUntilRequests", std::size_t{0});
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

// Adds to what is already queued and does not replace it. Text that is not JSON throws before
// anything is queued, but a fault in a later action leaves the earlier ones in the queue.
void MockProvider::load_script_json(const std::string& json_text) {
    const json j = json::parse(json_text);
    // Accepts an object with "actions", a bare array, or a single action as the whole document.
    const json& list = j.is_object() && j.contains("actions") ? j["actions"] : j;
    const auto one = [&](const json& item) {
        if (item.contains("refuseForMs")) {
            // Takes effect while the script is being loaded and is not queued, so its place among
            // the other actions does not delay it.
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
