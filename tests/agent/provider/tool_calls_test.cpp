/*
 * Feeds hand-written provider bodies, streamed and whole, to the native tool call extraction and
 * checks what comes out. Most checks flatten the result into one line of text through summary(),
 * so a body and its expected calls or error can sit side by side in a table. Further tests cover
 * the length limits of subagent tasks, the order of calls that the stream leaves open, and the
 * thinking blocks collected beside the calls. The expected strings include exact error wording, so
 * rewording a message in the extractor means changing them here.
 */
#include <gtest/gtest.h>

#include "agent/provider/native_tool_calls.h"
#include "golden.h"

namespace brackwen::provider {
namespace {

using Json = nlohmann::json;
using testing::sse;
constexpr auto Chat = ProviderApiKind::OpenAiChat;
constexpr auto Responses = ProviderApiKind::OpenAiResponses;
constexpr auto Messages = ProviderApiKind::AnthropicMessages;

// The events as an event stream.

// "id|name|arguments" per call, or "error: ...", or "tasks: id/name/role/prompt;...".
std::string summary(const Result<NativeToolCallSet>& set) {
    // A failed result holds no set, so it has to be handled before the pointer accesses below.
    if (!set) return "error: " + set.message();
    std::string out;
    if (set->workspace_tool_calls) {
        for (const auto& call : *set->workspace_tool_calls) {
            if (!out.empty()) out += " ";
            // A missing id prints as "-" and an empty one as nothing, which keeps the two apart:
            // "-|list_dir|{}" against "|read_file|...". dump() writes compact JSON, so spacing in
            // the streamed arguments does not affect the comparison.
            out += call.id.value_or("-") + "|" + call.name + "|" + call.arguments.dump();
        }
    }
    if (set->subagent_tasks) {
        out += "tasks:";
        for (const auto& task : *set->subagent_tasks) {
            // Normalising fills in a missing id and name, so a "?" in the output would mean that
            // step was skipped. A role has no default and shows as "-".
            out += " " + task.id.value_or("?") + "/" + task.name.value_or("?") + "/" +
                   task.role.value_or("-") + "/" + task.prompt;
        }
    }
    // An absent list of calls and an empty one both come out as "none".
    return out.empty() ? "none" : out;
}

// Wraps one tool call fragment in a chat completions chunk. The argument must be a complete JSON
// object, because it is pasted unchanged between the array brackets.
std::string chat_piece(const std::string& fields) {
    return R"({"choices":[{"delta":{"tool_calls":[)" + fields + "]}}]}";
}

struct Case {
    const char* name;
    ProviderApiKind api;
    std::string body;
    std::string expected;
};

// The chat rows show how fragments find their call. Pieces with the same index are joined as text
// before parsing: "", {"pa and th":"a"} become {"path":"a"}. A piece without an index continues
// the previous call, even when that call had index 3. Interleaved calls come out by first
// appearance and not by index, so c2 at index 1 precedes c1 at index 0. A blank name or blank
// arguments drop the call, while a blank id in a stream only leaves the call without one.
TEST(NativeToolCalls, Table) {
    // Holds the name and arguments that many rows share; a row puts its own id and a "|" in front,
    // as in "c1|" + read_a.
    const std::string read_a = R"(read_file|{"path":"a"})";
    // In the Responses rows the same arguments may arrive in the added item, the deltas, the done
    // event, the finished item and the completed response, yet must give one call. The call_id is
    // preferred as id; without it the item id is used, so the cut stream gives fc_1. In the
    // Messages rows the deltas replace the start block's input unless they are blank: a single " "
    // leaves {"path":"a"} from the start, and a block with neither gets {}. A block without an
    // index is recorded at once, since no later event could refer to it.
    const Case cases[] = {
        {"chat pieces joined", Chat,
         sse({chat_piece(R"({"index":0,"id":"c1","function":{"name":"read_file","arguments":""}})"),
              chat_piece(R"({"index":0,"function":{"arguments":"{\"pa"}})"),
              chat_piece(R"({"index":0,"function":{"arguments":"th\":\"a\"}"}})"), "[DONE]"}),
         "c1|" + read_a},
        {"chat two calls in sequence", Chat,
         sse({chat_piece(
                  R"({"index":0,"id":"c1","function":{"name":"read_file","arguments":"{\"path\":\"a\"}"}})"),
              chat_piece(R"({"index":1,"id":"c2","function":{"name":"list_dir","arguments":"{}"}})")}),
         "c1|" + read_a + " c2|list_dir|{}"},
        {"chat two calls interleaved", Chat,
         sse({chat_piece(R"({"index":1,"id":"c2","function":{"name":"list_dir","arguments":"{"}})"),
              chat_piece(R"({"index":0,"id":"c1","function":{"name":"read_file","arguments":"{\"path\""}})"),
              chat_piece(R"({"index":1,"function":{"arguments":"}"}})"),
              chat_piece(R"({"index":0,"function":{"arguments":":\"a\"}"}})")}),
         "c2|list_dir|{} c1|" + read_a},
        {"chat piece without index continues the previous call", Chat,
         sse({chat_piece(R"({"index":3,"id":"c1","function":{"name":"read_file","arguments":"{\"path\""}})"),
              chat_piece(R"({"function":{"arguments":":\"a\"}"}})")}),
         "c1|" + read_a},
        {"chat pieces without any index form one call", Chat,
         sse({chat_piece(R"({"id":"c1","function":{"name":"read_file","arguments":"{\"path\""}})"),
              chat_piece(R"({"function":{"arguments":":\"a\"}"}})")}),
         "c1|" + read_a},
        {"chat blank name or arguments dropped, blank id none", Chat,
         sse({chat_piece(R"({"index":0,"id":" ","function":{"name":"read_file","arguments":"{}"}})"),
              chat_piece(R"({"index":1,"id":"x","function":{"name":" ","arguments":"{}"}})"),
              chat_piece(R"({"index":2,"id":"y","function":{"name":"n","arguments":"  "}})")}),
         "-|read_file|{}"},
        {"chat whole message calls", Chat,
         R"({"choices":[{"message":{"tool_calls":[{"id":"","function":{"name":"read_file","arguments":"{\"path\":\"a\"}"}},{"id":"z","function":{"name":"x","arguments":{}}},{"function":{"name":"list_dir","arguments":"{}"}}]}}]})",
         "|" + read_a + " -|list_dir|{}"},
        {"chat arguments not JSON", Chat,
         sse({chat_piece(R"({"index":0,"function":{"name":"n","arguments":"{"}})")}),
         "error: Provider native tool arguments are not valid JSON: [json.exception.parse_error.101] parse "
         "error at "
         "line 1, column 2: syntax error while parsing object key - unexpected end of input; expected string "
         "literal"},
        {"chat arguments an array", Chat,
         sse({chat_piece(R"({"index":0,"function":{"name":"read_file","arguments":"[1]"}})")}),
         "error: Provider native workspace tool `read_file` arguments do not match Brackwen schema: "
         "arguments must "
         "be a JSON object"},
        {"responses added, deltas, done, finished item", Responses,
         sse({R"({"type":"response.output_item.added","item":{"type":"function_call","id":"fc_1","call_id":"call_1","name":"read_file","arguments":""}})",
              R"({"type":"response.function_call_arguments.delta","item_id":"fc_1","delta":"{\"path\":"})",
              R"({"type":"response.function_call_arguments.delta","item_id":"fc_1","delta":"\"a\"}"})",
              R"({"type":"response.function_call_arguments.done","item_id":"fc_1","arguments":"{\"path\":\"a\"}"})",
              R"({"type":"response.output_item.done","item":{"type":"function_call","id":"fc_1","call_id":"call_1","name":"read_file","arguments":"{\"path\":\"a\"}"}})"}),
         "call_1|" + read_a},
        {"responses stream cut before the finished item", Responses,
         sse({R"({"type":"response.output_item.added","item":{"type":"function_call","id":"fc_1","name":"read_file","arguments":""}})",
              R"({"type":"response.function_call_arguments.delta","item_id":"fc_1","delta":"{\"path\":\"a\"}"})"}),
         "fc_1|" + read_a},
        {"responses arguments at added and at done give one call", Responses,
         sse({R"({"type":"response.output_item.added","item":{"type":"function_call","id":"fc_1","call_id":"call_1","name":"read_file","arguments":"{\"path\":\"a\"}"}})",
              R"({"type":"response.function_call_arguments.done","item_id":"fc_1","arguments":"{\"path\":\"a\"}"})",
              R"({"type":"response.output_item.done","item":{"type":"function_call","id":"fc_1","call_id":"call_1","name":"read_file","arguments":"{\"path\":\"a\"}"}})",
              R"({"type":"response.completed","response":{"output":[{"type":"function_call","id":"fc_1","call_id":"call_1","name":"read_file","arguments":"{\"path\":\"a\"}"}]}})"}),
         "call_1|" + read_a},
        {"responses two calls left open keep their order", Responses,
         sse({R"({"type":"response.function_call_arguments.delta","item_id":"k9","delta":"{}"})",
              R"({"type":"response.output_item.added","item":{"type":"function_call","id":"k9","name":"zeta","arguments":""}})",
              R"({"type":"response.function_call_arguments.delta","item_id":"k1","delta":"{}"})",
              R"({"type":"response.output_item.added","item":{"type":"function_call","id":"k1","name":"alpha","arguments":""}})"}),
         "k9|zeta|{} k1|alpha|{}"},
        {"messages partial_json and block stop", Messages,
         sse({R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"tu_1","name":"read_file","input":{}}})",
              R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"path\""}})",
              R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":":\"a\"}"}})",
              R"({"type":"content_block_stop","index":1})"}),
         "tu_1|" + read_a},
        {"messages block without stop is recorded at the end", Messages,
         sse({R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"tu_1","name":"read_file","input":{}}})",
              R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":"{\"path\":\"a\"}"}})"}),
         "tu_1|" + read_a},
        {"messages blank deltas fall back to the start input", Messages,
         sse({R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"tu_1","name":"read_file","input":{"path":"a"}}})",
              R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":" "}})",
              R"({"type":"content_block_stop","index":0})",
              R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"tu_2","name":"list_dir"}})",
              R"({"type":"content_block_stop","index":1})"}),
         "tu_1|" + read_a + " tu_2|list_dir|{}"},
        {"messages block without index recorded at once; server tool ignored", Messages,
         sse({R"({"content_block":{"type":"tool_use","name":"read_file","input":{"path":"a"}}})",
              R"({"type":"content_block_start","index":2,"content_block":{"type":"server_tool_use","id":"s","name":"web_search","input":{}}})",
              R"({"type":"content_block_stop","index":2})"}),
         "-|" + read_a},
        {"messages arguments an array", Messages,
         sse({R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"t","name":"read_file","input":{}}})",
              R"({"type":"content_block_delta","index":0,"delta":{"partial_json":"[1]"}})"}),
         "error: Provider native workspace tool `read_file` arguments do not match Brackwen schema: "
         "arguments must "
         "be a JSON object"},
        {"messages arguments not JSON", Messages,
         sse({R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"t","name":"read_file","input":{}}})",
              R"({"type":"content_block_delta","index":0,"delta":{"partial_json":"{"}})",
              R"({"type":"content_block_stop","index":0})"}),
         "error: Provider native workspace tool arguments are not valid JSON: "
         "[json.exception.parse_error.101] parse "
         "error at line 1, column 2: syntax error while parsing object key - unexpected end of input; "
         "expected "
         "string literal"},
        {"no tool call", Chat, sse({R"({"choices":[{"delta":{"content":"hi"}}]})"}), "none"},
        {"payload not JSON", Chat, "data: {\"a\"\n\n",
         "error: Provider stream event is not valid JSON: [json.exception.parse_error.101] parse error at "
         "line 1, "
         "column 5: syntax error while parsing object separator - unexpected end of input; expected ':'"},
        // delegate_subagents
        {"subagents 0 tasks", Messages,
         sse({R"({"content_block":{"type":"tool_use","name":"delegate_subagents","input":{"tasks":[]}}})"}),
         "error: Provider native subagent tool requires at least one task"},
        {"subagents 5 tasks", Chat,
         sse({chat_piece(
             R"({"index":0,"function":{"name":"delegate_subagents","arguments":"{\"tasks\":[{\"prompt\":\"a\"},{\"prompt\":\"b\"},{\"prompt\":\"c\"},{\"prompt\":\"d\"},{\"prompt\":\"e\"}]}"}})")}),
         "error: Provider native subagent tool supports at most 4 tasks"},
        {"subagents blank second prompt", Chat,
         sse({chat_piece(
             R"({"index":0,"function":{"name":"delegate_subagents","arguments":"{\"tasks\":[{\"prompt\":\"a\"},{\"prompt\":\" \\n \"}]}"}})")}),
         "error: Subagent task 2 prompt cannot be empty"},
        {"subagents not an object", Chat,
         sse({chat_piece(R"({"index":0,"function":{"name":"delegate_subagents","arguments":"[]"}})")}),
         "error: Provider native subagent tool `delegate_subagents` arguments do not match Brackwen schema: "
         "arguments must be a JSON object"},
        {"subagents envelope unreadable", Chat,
         sse({chat_piece(R"({"index":0,"function":{"name":"delegate_subagents","arguments":"{}"}})")}),
         "error: Provider native subagent tool arguments are not valid: missing field `tasks`"},
        {"subagents normalised", Chat,
         sse({chat_piece(
             R"({"index":0,"id":"dropped","function":{"name":"delegate_subagents","arguments":"{\"tasks\":[{\"prompt\":\"  look  \",\"id\":\" a b-c_d!é \",\"name\":\"  \",\"role\":\" reviewer \"},{\"prompt\":\"p\",\"id\":\"??\",\"name\":\" N \"}]}"}})")}),
         "tasks: ab-c_d/Subagent 1/reviewer/look subagent-2/N/-/p"},
        {"mixed kinds", Responses,
         sse({R"({"item":{"type":"function_call","id":"a","name":"read_file","arguments":"{\"path\":\"a\"}"}})",
              R"({"item":{"type":"function_call","id":"b","name":"delegate_subagents","arguments":"{\"tasks\":[{\"prompt\":\"p\"}]}"}})"}),
         "error: Provider native response mixed workspace tool calls with delegate_subagents; Brackwen "
         "requires one "
         "action kind per model turn"},
    };
    for (const auto& c : cases) {
        // Errors are compared in full, including the text that nlohmann::json gives for a parse
        // failure, so a library release that words it differently would break those rows. EXPECT
        // lets the remaining rows run after a mismatch, and the row's name tells which one failed.
        EXPECT_EQ(summary(extract_native_tool_calls(c.api, c.body)), c.expected) << c.name;
    }
}

// Overlong fields are cut and not refused. Each input here exceeds its limit: 9000 against 8000
// for the prompt, 100 against 64 for the id, 90 against 80 for the name and 130 against 120 for
// the role.
TEST(NativeToolCalls, SubagentIdLimit) {
    protocol::NativeSubagentTaskRequest task;
    task.prompt = std::string(9000, 'p');
    task.id = std::string(100, 'x');
    task.name = std::string(90, 'n');
    task.role = std::string(130, 'r');
    auto out = normalize_subagent_task(task, 1);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->id, std::string(64, 'x'));
    EXPECT_EQ(out->name, std::string(80, 'n'));
    EXPECT_EQ(out->role, std::string(120, 'r'));
    EXPECT_EQ(out->prompt.size(), 8000u);
    // Characters, not bytes.
    task.prompt = std::string(8001 / 2, 'a');
    // The 90 letters from the first half must go, or they would fill the limit before the first
    // "é". Assigning "" keeps the optional engaged, which the *task.name below relies on.
    task.name = "";
    // "é" takes two bytes in UTF-8, so 81 of them make 162 bytes. Cutting at 80 characters leaves
    // 160 bytes, where a cut at 80 bytes would leave 80.
    for (int i = 0; i < 81; ++i)
        *task.name += "é";
    out = normalize_subagent_task(task, 3);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->name->size(), 160u);
}

// The indexes and ids are neither ascending nor descending, so an extractor that walked a sorted
// or hashed map of open calls would give another order. Sorting the chat calls, for example, would
// give c2, c5, c7 where c7, c2, c5 is wanted.
TEST(NativeToolCalls, OrderIsTheSameOnEveryRun) {
    // Calls left open at the end, in every dialect, come out in first-seen
    // order however often the extraction runs.
    const std::string chat =
        sse({chat_piece(R"({"index":7,"id":"c7","function":{"name":"g","arguments":"{}"}})"),
             chat_piece(R"({"index":2,"id":"c2","function":{"name":"b","arguments":"{}"}})"),
             chat_piece(R"({"index":5,"id":"c5","function":{"name":"e","arguments":"{}"}})")});
    std::string responses;
    std::string messages;
    // For each key the delta comes before the item that names the call. The "{}" must therefore be
    // kept under its item_id until the item with the same id supplies the name, and the item's
    // empty arguments must not overwrite it.
    for (const char* k : {"q", "a", "m", "z", "b"}) {
        responses += sse({std::string(R"({"type":"response.function_call_arguments.delta","item_id":")") + k +
                              R"(","delta":"{}"})",
                          std::string(R"({"item":{"type":"function_call","id":")") + k + R"(","name":"t)" +
                              k + R"(","arguments":""}})"});
    }
    // With no content_block_stop sent, these blocks are still open when the stream ends and have
    // to be recorded then, in arrival order.
    for (int i : {9, 3, 6, 1}) {
        messages += sse({R"({"type":"content_block_start","index":)" + std::to_string(i) +
                         R"(,"content_block":{"type":"tool_use","id":"t)" + std::to_string(i) +
                         R"(","name":"n","input":{}}})"});
    }
    const std::string want_chat = "c7|g|{} c2|b|{} c5|e|{}";
    const std::string want_responses = "q|tq|{} a|ta|{} m|tm|{} z|tz|{} b|tb|{}";
    const std::string want_messages = "t9|n|{} t3|n|{} t6|n|{} t1|n|{}";
    // Repeating the extraction catches an order that varies between calls in one process. ASSERT
    // ends the test at the first difference, so one fault is not reported a hundred times.
    for (int run = 0; run < 100; ++run) {
        ASSERT_EQ(summary(extract_native_tool_calls(Chat, chat)), want_chat);
        ASSERT_EQ(summary(extract_native_tool_calls(Responses, responses)), want_responses);
        ASSERT_EQ(summary(extract_native_tool_calls(Messages, messages)), want_messages);
    }
}

TEST(NativeToolCalls, MessagesThinkingBlocksAreCaptured) {
    // Three blocks in one stream: a thinking block built from deltas, a redacted one that is
    // complete at its start, and a tool call. The first two must be collected without the tool
    // call's deltas getting mixed in.
    const std::string body = sse({
        R"({"type":"message_start","message":{"content":[],"usage":{"input_tokens":3}}})",
        R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":"","signature":""}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"Let me "}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"look."}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"c2ln"}})",
        R"({"type":"content_block_stop","index":0})",
        R"({"type":"content_block_start","index":1,"content_block":{"type":"redacted_thinking","data":"opaque"}})",
        R"({"type":"content_block_stop","index":1})",
        R"({"type":"content_block_start","index":2,"content_block":{"type":"tool_use","id":"tu","name":"read_file","input":{}}})",
        R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"{\"path\":\"a\"}"}})",
        R"({"type":"content_block_stop","index":2})",
    });
    auto set = extract_native_tool_calls(Messages, body);
    ASSERT_TRUE(set) << set.message();
    // The tool_use block is not counted. ASSERT is needed because the lines below index into the
    // list.
    ASSERT_EQ(set->provider_thinking_blocks.size(), 2u);
    // The two thinking deltas are joined to "Let me look." and the signature comes from its own
    // delta, replacing the empty one at the start. nlohmann::json sorts object keys, hence
    // signature, thinking, type and not the order sent.
    EXPECT_EQ(set->provider_thinking_blocks[0].dump(),
              R"({"signature":"c2ln","thinking":"Let me look.","type":"thinking"})");
    // The data field has to come through unchanged, since no delta follows to rebuild it from.
    EXPECT_EQ(set->provider_thinking_blocks[1].dump(), R"({"data":"opaque","type":"redacted_thinking"})");
    // Other dialects carry none.
    EXPECT_TRUE(extract_native_tool_calls(Chat, body)->provider_thinking_blocks.empty());
    // A whole message body carries them finished.
    const std::string whole =
        R"({"type":"message","content":[{"type":"thinking","thinking":"t","signature":"s"},{"type":"text","text":"x"}]})";
    // The text item beside it must be left out, which is why the count is one for two content
    // items.
    ASSERT_EQ(extract_messages_thinking_blocks(whole).size(), 1u);
}

}  // namespace
}  // namespace brackwen::provider
