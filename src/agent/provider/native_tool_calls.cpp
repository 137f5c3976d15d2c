/*
 * Rebuilds the tool calls of a provider reply from its decoded JSON events, for three wire formats
 * and for streamed as well as whole replies. NativeToolCallAssembler passes events to an
 * Assembler, which gathers fragments in insertion-ordered tables and moves finished calls through
 * `record` into one result set; MessagesThinkingBlocks gathers reasoning blocks in the same
 * manner. Events must be visited in arrival order, since fragments are appended, and `finish`
 * comes last because it closes open calls and moves the set out. Subagent calls are checked and
 * normalised by parse_subagent_tool_arguments; bad argument text or a wrong shape is returned as
 * an error.
 */
#include "agent/provider/native_tool_calls.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "agent/provider/reply_accumulator.h"
#include "agent/provider/provider_text.h"
#include "agent/provider/sse_framing.h"
#include "agent/provider/stream_decoding.h"
#include "base/json/json_access.h"
#include "base/json/json_text.h"

namespace brackwen::provider {

using Json = nlohmann::json;
using protocol::NativeSubagentTaskRequest;
using protocol::WorkspaceToolCall;

namespace {

using json_access::member;
using json_access::string_member;
using json_access::string_member_is;

// A JSON integer that fits a signed 64-bit value; fractions and larger
// numbers count as missing.
std::optional<std::int64_t> int64_member(const Json& value, std::string_view key) {
    // nlohmann::json stores non-negative parsed integers as unsigned, so index 0 takes the second
    // branch and -1 the first. An unsigned value above the signed maximum has no place in the
    // result type and is treated as missing.
    const Json* m = member(value, key);
    if (!m) return std::nullopt;
    if (m->is_number_integer() && !m->is_number_unsigned()) return m->get<std::int64_t>();
    if (m->is_number_unsigned()) {
        const auto u = m->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    return std::nullopt;
}

bool blank(std::string_view s) {
    return text::trim(s).empty();
}

// A small table that keeps its entries in insertion order, so that calls
// still open at the end are recorded in the order they were first seen.
template <typename Key, typename Value>
class OrderedTable {
  public:
    // The pointer is into the vector and holds only until the next insert_or_assign or take, which
    // may move the entries.
    Value* find(const Key& key) {
        for (auto& [k, v] : entries_) {
            if (k == key) return &v;
        }
        return nullptr;
    }
    // Assigning to a known key keeps its place in the order; a new key goes to the end.
    Value& insert_or_assign(const Key& key, Value value) {
        if (Value* existing = find(key)) {
            *existing = std::move(value);
            return *existing;
        }
        entries_.emplace_back(key, std::move(value));
        return entries_.back().second;
    }
    std::optional<Value> take(const Key& key) {
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->first == key) {
                Value v = std::move(it->second);
                entries_.erase(it);
                return v;
            }
        }
        return std::nullopt;
    }
    std::vector<std::pair<Key, Value>>& entries() { return entries_; }

  private:
    std::vector<std::pair<Key, Value>> entries_;
};

struct StreamedChatToolCall {
    std::string id;
    std::string name;
    std::string arguments;
};

// A call whose arguments are still arriving. An entry opened by an argument event has an empty
// name until its item supplies one; without a name `finish` leaves it out.
struct PendingResponsesCall {
    std::string name;
    std::string arguments;
    std::optional<std::string> call_id;
};

// `input` is the value from the start event and serves only when no partial JSON was added to
// `arguments`.
struct PendingMessagesToolBlock {
    std::string name;
    std::string arguments;
    std::optional<std::string> id;
    std::optional<Json> input;
};

// The format is fixed at construction, so only the table of that format fills, and `finish` walks
// the other two empty. An error is returned at once, with calls recorded earlier still in set_.
class Assembler {
  public:
    explicit Assembler(ProviderApiKind api_kind) : api_kind_(api_kind) {}

    Status visit(const Json& event) {
        switch (api_kind_) {
            case ProviderApiKind::OpenAiChat:
                return visit_chat(event);
            case ProviderApiKind::OpenAiResponses:
                return visit_responses(event);
            case ProviderApiKind::AnthropicMessages:
                return visit_messages(event);
        }
        return ok_status();
    }

    // Records what the stream left open. Streamed chat calls are recorded only here, as visit_chat
    // acts on no end mark for a single call. Chat and responses entries with a blank name or blank
    // arguments are passed over without an error. The set is moved out, so this is to be called
    // once.
    Result<NativeToolCallSet> finish() {
        for (auto& [index, call] : chat_calls_.entries()) {
            (void)index;
            if (blank(call.name) || blank(call.arguments)) continue;
            std::optional<std::string> id;
            if (!blank(call.id)) id = call.id;
            if (auto s = record_text(id, call.name, call.arguments); !s) return std::move(s).error();
        }
        for (auto& [key, call] : responses_calls_.entries()) {
            // Argument events that come after the finished item open a new entry under the same
            // key; this test keeps the call from being recorded twice.
            if (already_recorded(key)) continue;
            if (blank(call.name) || blank(call.arguments)) continue;
            if (auto s = record_text(call.call_id, call.name, call.arguments); !s)
                return std::move(s).error();
        }
        // Blocks whose stop event did not arrive are closed here with whatever arguments they
        // have; cut-off JSON then fails to parse and gives an error.
        for (auto& [index, block] : messages_blocks_.entries()) {
            (void)index;
            if (auto s = finish_messages_tool_block(block); !s) return std::move(s).error();
        }
        if (!set_.workspace_tool_calls->empty() && !set_.subagent_tasks->empty()) {
            return make_error(
                "Provider native response mixed workspace tool calls with delegate_subagents; Brackwen requires one action kind per model turn");
        }
        if (set_.workspace_tool_calls->empty()) set_.workspace_tool_calls.reset();
        if (set_.subagent_tasks->empty()) set_.subagent_tasks.reset();
        return std::move(set_);
    }

  private:
    // ---- recording -------------------------------------------------------

    Status record_text(const std::optional<std::string>& id, const std::string& name,
                       std::string_view arguments) {
        // Expects the complete argument text: a mere fragment would fail to parse, which is why
        // streamed pieces are gathered first.
        Json parsed;
        try {
            parsed = json::parse_json_bounded(arguments);
        } catch (const Json::exception& e) {
            return make_error(std::string("Provider native tool arguments are not valid JSON: ") + e.what());
        }
        return record(id, name, std::move(parsed));
    }

    // The subagent tool yields one entry per task, not one per call, and the call's `id` is not
    // carried over. For other names only the shape of the arguments is checked here, not whether
    // such a tool exists.
    Status record(const std::optional<std::string>& id, const std::string& name, Json arguments) {
        if (name == kSubagentToolName) {
            auto tasks = parse_subagent_tool_arguments(arguments);
            if (!tasks) return std::move(tasks).error();
            for (auto& task : *tasks)
                set_.subagent_tasks->push_back(std::move(task));
            return ok_status();
        }
        if (!arguments.is_object()) {
            return make_error("Provider native workspace tool `" + name +
                              "` arguments do not match Brackwen schema: arguments must be a JSON object");
        }
        set_.workspace_tool_calls->push_back(WorkspaceToolCall{id, name, std::move(arguments)});
        return ok_status();
    }

    // ---- chat completions ------------------------------------------------

    Status visit_chat(const Json& event) {
        const Json* choices = member(event, "choices");
        if (!choices || !choices->is_array()) return ok_status();
        for (const auto& choice : *choices) {
            // `message` carries whole calls, which are recorded at once; `delta` carries pieces,
            // which wait in chat_calls_ until `finish`. A whole call without a name or an argument
            // string is skipped.
            if (const Json* message = member(choice, "message")) {
                const Json* calls = member(*message, "tool_calls");
                if (calls && calls->is_array()) {
                    for (const auto& call : *calls) {
                        const Json* function = member(call, "function");
                        const std::string* name = function ? string_member(*function, "name") : nullptr;
                        const std::string* arguments =
                            function ? string_member(*function, "arguments") : nullptr;
                        if (!name || !arguments) continue;
                        std::optional<std::string> id;
                        if (const std::string* i = string_member(call, "id")) id = *i;
                        if (auto s = record_text(id, *name, *arguments); !s) return s;
                    }
                }
            }
            if (const Json* delta = member(choice, "delta")) {
                const Json* pieces = member(*delta, "tool_calls");
                if (!pieces || !pieces->is_array()) continue;
                for (const auto& piece : *pieces)
                    add_chat_piece(piece);
            }
        }
        return ok_status();
    }

    void add_chat_piece(const Json& piece) {
        // Pieces are kept apart by their index; a piece without one goes on
        // with the call the previous piece belonged to.
        std::optional<std::int64_t> index = int64_member(piece, "index");
        StreamedChatToolCall* call = nullptr;
        if (index) {
            call = chat_calls_.find(*index);
            if (!call) call = &chat_calls_.insert_or_assign(*index, {});
            last_chat_index_ = *index;
        } else if (last_chat_index_) {
            call = chat_calls_.find(*last_chat_index_);
        }
        if (!call) {
            // No index seen yet: a call of its own under an index no real
            // piece uses.
            last_chat_index_ = std::numeric_limits<std::int64_t>::min();
            call = &chat_calls_.insert_or_assign(*last_chat_index_, {});
        }
        // Id and name replace, arguments append: `{"a"` at index 0 followed by `:1}` without an
        // index gives call 0 the arguments `{"a":1}`.
        if (const std::string* id = string_member(piece, "id")) call->id = *id;
        if (const Json* function = member(piece, "function")) {
            if (const std::string* name = string_member(*function, "name")) call->name = *name;
            if (const std::string* arguments = string_member(*function, "arguments"))
                call->arguments += *arguments;
        }
    }

    // ---- responses -------------------------------------------------------

    bool already_recorded(const std::string& key) const {
        for (const auto& k : recorded_responses_keys_) {
            if (k == key) return true;
        }
        return false;
    }

    Status visit_responses(const Json& event) {
        // One event can supply a call in several places: argument text of its own, an `item`, an
        // `output` list, or the event itself. All are tried, and recorded_responses_keys_ keeps a
        // call that shows up again under the same key from being recorded twice.
        const std::string* type = string_member(event, "type");
        if (type && (*type == "response.function_call_arguments.delta" ||
                     *type == "response.function_call_arguments.done")) {
            const Json* key_value = nullptr;
            for (const char* k : {"item_id", "call_id", "id"}) {
                if ((key_value = member(event, k))) break;
            }
            if (key_value && key_value->is_string()) {
                const std::string& key = key_value->get_ref<const std::string&>();
                PendingResponsesCall* call = responses_calls_.find(key);
                // The key stands in as call id until an item brings one.
                if (!call) call = &responses_calls_.insert_or_assign(key, PendingResponsesCall{{}, {}, key});
                // A delta extends the text while `arguments` replaces it with the full version:
                // after `{"a"` and `:1}`, a done event with `{"a":1}` leaves one copy, not two.
                if (const std::string* delta = string_member(event, "delta")) call->arguments += *delta;
                if (const std::string* arguments = string_member(event, "arguments"))
                    call->arguments = *arguments;
            }
        }
        if (const Json* item = member(event, "item")) {
            if (auto s = collect_responses_function_call(*item); !s) return s;
        }
        // A whole response (a server that ignored "stream": true) lists its
        // finished calls in its top-level output.
        if (const Json* output = member(event, "output"); output && output->is_array()) {
            for (const auto& item : *output) {
                if (auto s = collect_responses_function_call(item); !s) return s;
            }
        }
        return collect_responses_function_call(event);
    }

    Status collect_responses_function_call(const Json& item) {
        if (!string_member_is(item, "type", "function_call")) return ok_status();
        const std::string* name = string_member(item, "name");
        const std::string* arguments = string_member(item, "arguments");
        if (!name || !arguments) return ok_status();
        std::optional<std::string> call_id;
        // The call id prefers `call_id`, while the table key below prefers `id`, because argument
        // events are looked up by `item_id` first. With id "fc_1" and call_id "call_9", deltas
        // whose item_id is "fc_1" find the entry, and the recorded call bears "call_9".
        if (const Json* c = member(item, "call_id")) {
            if (c->is_string()) call_id = c->get<std::string>();
        } else if (const std::string* i = string_member(item, "id")) {
            call_id = *i;
        }
        std::optional<std::string> key;
        if (const Json* i = member(item, "id")) {
            if (i->is_string()) key = i->get<std::string>();
        } else if (const std::string* c = string_member(item, "call_id")) {
            key = *c;
        }
        if (!key) key = *name;

        if (!blank(*arguments)) {
            // An item that carries its arguments both when added and when
            // done is one call: it must not run twice.
            if (already_recorded(*key)) return ok_status();
            if (auto s = record_text(call_id, *name, *arguments); !s) return s;
            recorded_responses_keys_.push_back(*key);
            // The fragments gathered so far are dropped, as the item itself held the full text;
            // the noted key stops late argument events from bringing the call back.
            responses_calls_.take(*key);
            return ok_status();
        }
        // Blank arguments mean that the item only announces the call. If argument events came
        // first, the entry already exists and gets its missing name and its call id; its gathered
        // text is kept.
        if (PendingResponsesCall* pending = responses_calls_.find(*key)) {
            if (call_id) pending->call_id = call_id;
            if (pending->name.empty()) pending->name = *name;
        } else {
            responses_calls_.insert_or_assign(*key, PendingResponsesCall{*name, {}, call_id});
        }
        return ok_status();
    }

    // ---- messages --------------------------------------------------------

    Status visit_messages(const Json& event) {
        // Streamed blocks are tied together by `index`: start opens an entry, deltas extend it,
        // stop takes it out and records it. A delta or stop without an index, or for a block that
        // was not opened here, changes nothing.
        const std::optional<std::int64_t> index = int64_member(event, "index");
        if (const Json* block = member(event, "content_block");
            block && string_member_is(*block, "type", "tool_use")) {
            // Without an index no delta could find the block, so it is recorded at once with the
            // input it carries.
            if (!index) {
                if (auto s = record_messages_tool_block(*block); !s) return s;
            } else if (const std::string* name = string_member(*block, "name")) {
                PendingMessagesToolBlock pending{*name, {}, std::nullopt, std::nullopt};
                if (const std::string* id = string_member(*block, "id")) pending.id = *id;
                if (const Json* input = member(*block, "input")) pending.input = *input;
                messages_blocks_.insert_or_assign(*index, std::move(pending));
            }
        }
        const std::string* type = string_member(event, "type");
        if (type && *type == "content_block_delta" && index) {
            if (PendingMessagesToolBlock* pending = messages_blocks_.find(*index)) {
                if (const Json* delta = member(event, "delta")) {
                    if (const std::string* partial = string_member(*delta, "partial_json")) {
                        pending->arguments += *partial;
                    }
                }
            }
        }
        if (type && *type == "content_block_stop" && index) {
            if (auto pending = messages_blocks_.take(*index)) {
                if (auto s = finish_messages_tool_block(*pending); !s) return s;
            }
        }
        // A message start carries its content under `message`; a whole
        // message body (a server that ignored "stream": true) at the top.
        const Json* content = nullptr;
        if (const Json* message = member(event, "message")) content = member(*message, "content");
        if (!content && type && *type == "message") content = member(event, "content");
        if (content && content->is_array()) {
            for (const auto& block : *content) {
                if (auto s = record_messages_tool_block(block); !s) return s;
            }
        }
        return ok_status();
    }

    Status record_messages_tool_block(const Json& block) {
        // A content list can mix tool calls with other blocks, so a different type is no error.
        // `input` is already parsed JSON and goes to `record` without passing through record_text.
        if (!string_member_is(block, "type", "tool_use")) return ok_status();
        const std::string* name = string_member(block, "name");
        const Json* input = member(block, "input");
        if (!name || !input) return ok_status();
        std::optional<std::string> id;
        if (const std::string* i = string_member(block, "id")) id = *i;
        return record(id, *name, *input);
    }

    Status finish_messages_tool_block(const PendingMessagesToolBlock& block) {
        Json arguments;
        // Streamed text wins over the input of the start event; with neither, the call gets an
        // empty object. A tool call that sends no partial JSON and no input therefore still passes
        // the object check in `record`.
        if (!blank(block.arguments)) {
            try {
                arguments = json::parse_json_bounded(block.arguments);
            } catch (const Json::exception& e) {
                return make_error(
                    std::string("Provider native workspace tool arguments are not valid JSON: ") + e.what());
            }
        } else {
            arguments = block.input.value_or(Json::object());
        }
        return record(block.id, block.name, std::move(arguments));
    }

    ProviderApiKind api_kind_;
    // Both lists start out present and empty because `record` pushes through the optionals;
    // `finish` resets the ones still empty, so the caller sees a list only when it holds
    // something.
    NativeToolCallSet set_{std::vector<WorkspaceToolCall>{}, std::vector<NativeSubagentTaskRequest>{}, {}};
    OrderedTable<std::int64_t, StreamedChatToolCall> chat_calls_;
    std::optional<std::int64_t> last_chat_index_;
    OrderedTable<std::string, PendingResponsesCall> responses_calls_;
    std::vector<std::string> recorded_responses_keys_;
    OrderedTable<std::int64_t, PendingMessagesToolBlock> messages_blocks_;
};

bool is_thinking_block(const Json& block) {
    return string_member_is(block, "type", "thinking") ||
           string_member_is(block, "type", "redacted_thinking");
}

}  // namespace

struct NativeToolCallAssembler::State {
    explicit State(ProviderApiKind api_kind) : assembler(api_kind) {}
    Assembler assembler;
};

NativeToolCallAssembler::NativeToolCallAssembler(ProviderApiKind api_kind)
    : state_(std::make_unique<State>(api_kind)) {}
// The destructor and the moves are defaulted here, where State is complete, since unique_ptr
// cannot destroy an incomplete type. A moved-from assembler has no state and must not be visited
// or finished.
NativeToolCallAssembler::~NativeToolCallAssembler() = default;
NativeToolCallAssembler::NativeToolCallAssembler(NativeToolCallAssembler&&) noexcept = default;
NativeToolCallAssembler& NativeToolCallAssembler::operator=(NativeToolCallAssembler&&) noexcept = default;

Status NativeToolCallAssembler::visit(const Json& event) {
    return state_->assembler.visit(event);
}

Result<NativeToolCallSet> NativeToolCallAssembler::finish() {
    return state_->assembler.finish();
}

struct MessagesThinkingBlocks::State {
    // Streamed blocks are opened by their start event and grow by thinking
    // and signature deltas; whole messages carry them finished.
    OrderedTable<std::int64_t, Json> open;
    std::vector<Json> done;
};

MessagesThinkingBlocks::MessagesThinkingBlocks() : state_(std::make_unique<State>()) {}
MessagesThinkingBlocks::~MessagesThinkingBlocks() = default;
MessagesThinkingBlocks::MessagesThinkingBlocks(MessagesThinkingBlocks&&) noexcept = default;
MessagesThinkingBlocks& MessagesThinkingBlocks::operator=(MessagesThinkingBlocks&&) noexcept = default;

void MessagesThinkingBlocks::visit(const Json& event) {
    if (!event.is_object()) return;
    auto& open = state_->open;
    auto& done = state_->done;
    const std::string* type = string_member(event, "type");
    const std::optional<std::int64_t> index = int64_member(event, "index");
    if (type && *type == "content_block_start" && index) {
        const Json* block = member(event, "content_block");
        // Only thinking blocks are opened, so deltas of text and tool blocks find no entry and are
        // ignored. The whole start block is copied, which keeps fields that no delta touches.
        if (block && block->is_object() && is_thinking_block(*block)) open.insert_or_assign(*index, *block);
    } else if (type && *type == "content_block_delta" && index) {
        Json* block = open.find(*index);
        const Json* delta = member(event, "delta");
        if (block && delta) {
            // A missing field counts as empty text: a start block without "thinking" followed by
            // "Let " and "me" ends with "Let me". Text and signature are tested apart, as a delta
            // may carry either.
            if (const std::string* t = string_member(*delta, "thinking")) {
                (*block)["thinking"] = block->value("thinking", std::string()) + *t;
            }
            if (const std::string* s = string_member(*delta, "signature")) {
                (*block)["signature"] = block->value("signature", std::string()) + *s;
            }
        }
    } else if (type && *type == "content_block_stop" && index) {
        if (auto block = open.take(*index)) done.push_back(std::move(*block));
    }
    const Json* content = nullptr;
    if (const Json* message = member(event, "message")) content = member(*message, "content");
    if (!content && type && *type == "message") content = member(event, "content");
    if (content && content->is_array()) {
        for (const auto& block : *content) {
            if (is_thinking_block(block)) done.push_back(block);
        }
    }
}

std::vector<Json> MessagesThinkingBlocks::finish() {
    // Blocks without a stop event follow the finished ones, in the order they were opened. The
    // state is reset on the way out, so the object can be used for another reply.
    std::vector<Json> out = std::move(state_->done);
    for (auto& [index, block] : state_->open.entries()) {
        (void)index;
        out.push_back(std::move(block));
    }
    state_->open = {};
    state_->done.clear();
    return out;
}

Result<NativeToolCallSet> extract_native_tool_calls(ProviderApiKind api_kind,
                                                    std::string_view response_text) {
    return read_reply_body(api_kind, response_text).take_native_tool_calls();
}

std::vector<Json> extract_messages_thinking_blocks(std::string_view response_text) {
    MessagesThinkingBlocks blocks;
    for (const auto payload : sse_data_payloads(response_text)) {
        // The end mark "[DONE]" is not JSON. A payload that does not parse is passed over as well,
        // so one damaged event does not lose the blocks of the others.
        if (payload == "[DONE]") continue;
        auto event = parse_stream_payload(payload);
        if (event) blocks.visit(*event);
    }
    return blocks.finish();
}

Result<std::vector<NativeSubagentTaskRequest>> parse_subagent_tool_arguments(const Json& arguments) {
    if (!arguments.is_object()) {
        return make_error(std::string("Provider native subagent tool `") + std::string(kSubagentToolName) +
                          "` arguments do not match Brackwen schema: arguments must be a JSON object");
    }
    auto envelope = protocol::read_native_subagent_task_envelope(arguments);
    if (!envelope) {
        return make_error("Provider native subagent tool arguments are not valid: " + envelope.message());
    }
    if (envelope->tasks.empty())
        return make_error("Provider native subagent tool requires at least one task");
    if (envelope->tasks.size() > kMaxSubagentTasks) {
        return make_error("Provider native subagent tool supports at most " +
                          std::to_string(kMaxSubagentTasks) + " tasks");
    }
    std::vector<NativeSubagentTaskRequest> out;
    for (std::size_t k = 0; k < envelope->tasks.size(); ++k) {
        // Positions count from 1, so a first task without a name becomes "Subagent 1". One task
        // that fails here fails the whole call.
        auto task = normalize_subagent_task(envelope->tasks[k], k + 1);
        if (!task) return std::move(task).error();
        // The interface merges a subagent's events by id and the log lines
        // carry it, so every task of one call gets an id of its own: a
        // repeated id takes its position as a suffix, within 64 characters.
        const auto taken = [&out](const std::string& candidate) {
            return std::any_of(out.begin(), out.end(), [&](const auto& t) { return t.id == candidate; });
        };
        // normalize_subagent_task sets an id on every success, so the dereference holds.
        std::string& id = *task->id;
        if (taken(id)) {
            const std::string suffix = "-" + std::to_string(k + 1);
            const std::string base = id;
            std::string tail = suffix;
            // Ids "a", "a-3", "a" show the loop: the third task tries "a-3", which is taken, and
            // ends as "a-3-3". The base is shortened to make room, so a 64-character id with the
            // tail "-2" keeps its first 62 characters.
            for (;;) {
                id = base.substr(0, std::min(base.size(), 64 - tail.size())) + tail;
                if (!taken(id)) break;
                tail += suffix;
            }
        }
        out.push_back(std::move(*task));
    }
    return out;
}

Result<NativeSubagentTaskRequest> normalize_subagent_task(const NativeSubagentTaskRequest& task,
                                                          std::size_t position) {
    const std::string k = std::to_string(position);
    NativeSubagentTaskRequest out;
    // The prompt is the only field that can fail; the others fall back or stay unset. Trimming
    // comes before the limit, so outer white space does not use up the 8000 scalars.
    const std::string_view prompt = text::trim(task.prompt);
    if (prompt.empty()) return make_error("Subagent task " + k + " prompt cannot be empty");
    out.prompt = std::string(text::first_scalars(prompt, 8000));

    const std::string_view name = task.name ? text::trim(*task.name) : std::string_view();
    // A blank name gets a default, "Subagent 2" at position 2, while a blank role below stays
    // unset.
    out.name = name.empty() ? "Subagent " + k : std::string(text::first_scalars(name, 80));

    const std::string_view role = task.role ? text::trim(*task.role) : std::string_view();
    if (!role.empty()) out.role = std::string(text::first_scalars(role, 120));

    std::string id;
    if (task.id) {
        // Characters outside ASCII letters, digits, "-" and "_" are dropped, not replaced, and
        // only kept ones count toward 64: "my task#1" gives "mytask1". An id with nothing left
        // becomes "subagent-2" at position 2. Two ids can become equal this way;
        // parse_subagent_tool_arguments then tells them apart.
        for (const char c : text::trim(*task.id)) {
            if (id.size() == 64) break;
            const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                              c == '-' || c == '_';
            if (kept) id += c;
        }
    }
    out.id = id.empty() ? "subagent-" + k : id;
    return out;
}

}  // namespace brackwen::provider
