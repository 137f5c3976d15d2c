#include "agent/loop/trajectory.h"

#include <gtest/gtest.h>

#include "agent/loop/runtime_records.h"
#include "base/hash.h"

namespace brackwen::loop {
namespace {

using protocol::AiConversationHistoryMessage;

protocol::WorkspaceToolCall call(std::string name, Json arguments,
                              std::optional<std::string> id = std::nullopt) {
    return protocol::WorkspaceToolCall{std::move(id), std::move(name), std::move(arguments)};
}

WorkspaceToolBatchEntry native_batch(const std::vector<protocol::WorkspaceToolCall>& calls,
                                     std::vector<Json> results) {
    WorkspaceToolBatchEntry batch;
    Json values = Json::array();
    for (const auto& c : calls)
        values.push_back(workspace_tool_call_value(c));
    batch.request = calls.size() == 1 ? Json{{"arguments", calls[0].arguments},
                                             {"id", calls[0].id ? Json(*calls[0].id) : Json(nullptr)},
                                             {"requestSource", "provider_native_tool_call"},
                                             {"toolName", calls[0].name},
                                             {"type", "provider-native-workspace-tool"}}
                                      : Json{{"requestSource", "provider_native_tool_call"},
                                             {"toolCalls", values},
                                             {"type", "provider-native-workspace-tools"}};
    batch.request_source = RuntimeRequestSource::ProviderNativeToolCall;
    batch.results = std::move(results);
    return batch;
}

std::vector<std::string> roles(const std::vector<AiConversationHistoryMessage>& messages) {
    std::vector<std::string> out;
    for (const auto& m : messages)
        out.push_back(m.role);
    return out;
}

TEST(Trajectory, FnvVectorsAndIdShape) {
    EXPECT_EQ(fnv1a_64_hex(""), "cbf29ce484222325");
    EXPECT_EQ(fnv1a_64_hex("a"), "af63dc4c8601ec8c");
    const auto c = call("read_file", Json{{"path", "README.md"}}, "call_1");
    // The hash covers the call serialised alone, without its id.
    EXPECT_EQ(runtime_tool_call_hash(c),
              fnv1a_64_hex(R"([{"arguments":{"path":"README.md"},"name":"read_file"}])"));
    EXPECT_EQ(runtime_tool_call_id(c, 3), "brackwen_ws_" + runtime_tool_call_hash(c) + "_3");
    EXPECT_EQ(runtime_subagent_call_id(std::nullopt, 1),
              "brackwen_sub_" + fnv1a_64_hex("runtime-subagent-request") + "_1");
    EXPECT_EQ(runtime_subagent_call_id(std::string("[]"), 2), "brackwen_sub_" + fnv1a_64_hex("[]") + "_2");
}

TEST(Trajectory, OneNativeCallGivesTheExactPair) {
    const auto c = call("read_file", Json{{"path", "a.txt"}});
    const Json result = {{"id", "tool-1"}, {"name", "read_file"}, {"ok", true}, {"result", {{"text", "x"}}}};
    const auto messages = append_runtime_result_messages("", {native_batch({c}, {result})});
    ASSERT_EQ(messages.size(), 2u);
    const std::string id = "brackwen_ws_" + runtime_tool_call_hash(c) + "_1";
    EXPECT_EQ(messages[0].role, "assistant");
    EXPECT_EQ(messages[0].content,
              "[Brackwen runtime workspace tool action request]\n"
              "{\n"
              "  \"arguments\": {\n"
              "    \"path\": \"a.txt\"\n"
              "  },\n"
              "  \"id\": null,\n"
              "  \"requestSource\": \"provider_native_tool_call\",\n"
              "  \"toolName\": \"read_file\",\n"
              "  \"type\": \"provider-native-workspace-tool\"\n"
              "}");
    const auto& request = std::get<protocol::WorkspaceToolRequestEntry>(*messages[0].runtime);
    EXPECT_EQ(request.tool_call_id, id);
    EXPECT_EQ(request.tool_name, "read_file");
    EXPECT_EQ(request.request_source, "provider_native_tool_call");
    EXPECT_EQ(request.arguments, c.arguments);
    EXPECT_FALSE(request.reasoning_content);

    EXPECT_EQ(messages[1].role, "user");
    const auto& answer = std::get<protocol::WorkspaceToolResultEntry>(*messages[1].runtime);
    EXPECT_EQ(answer.tool_call_id, id);
    const std::string expected_record =
        "{\n"
        "  \"actionKey\": null,\n"
        "  \"instruction\": \"" +
        std::string(kToolResultInstruction) +
        "\",\n"
        "  \"invariant\": \"assistant_action_request -> runtime_execution -> tool_result_context -> "
        "next_model_turn\",\n"
        "  \"kind\": \"workspace_tool\",\n"
        "  \"requestSource\": \"provider_native_tool_call\",\n"
        "  \"schema\": \"brackwen_runtime_trajectory_v1\",\n"
        "  \"toolResults\": [\n"
        "    {\n"
        "      \"id\": \"tool-1\",\n"
        "      \"name\": \"read_file\",\n"
        "      \"ok\": true,\n"
        "      \"result\": {\n"
        "        \"text\": \"x\"\n"
        "      }\n"
        "    }\n"
        "  ]\n"
        "}";
    EXPECT_EQ(messages[1].content, "[Brackwen runtime tool results]\n" + expected_record);
    EXPECT_EQ(pretty_json(answer.output), expected_record);
    EXPECT_EQ(kToolInvariant.size(), 87u);
    EXPECT_EQ(kSubagentInvariant.size(), 91u);
    EXPECT_EQ(kToolResultInstruction.size(), 221u);
    EXPECT_EQ(kToolResultsInstruction.size(), 225u);
    EXPECT_EQ(kSubagentResultsInstruction.size(), 233u);
    EXPECT_EQ(kTrajectoryInvariantError.size(), 100u);
}

TEST(Trajectory, CallsAndResultsPairByPosition) {
    const Json r = {{"ok", true}};
    struct Case {
        std::size_t calls;
        std::size_t results;
        std::vector<std::string> roles;
    };
    const std::vector<Case> cases = {
        {3, 2, {"assistant", "user", "assistant", "user", "assistant"}},
        {1, 3, {"assistant", "user"}},
        {2, 0, {"assistant", "assistant"}},
    };
    for (const auto& c : cases) {
        std::vector<protocol::WorkspaceToolCall> calls;
        for (std::size_t i = 0; i < c.calls; ++i)
            calls.push_back(call("read_file", Json{{"path", std::to_string(i)}}));
        const auto messages =
            append_runtime_result_messages("", {native_batch(calls, std::vector<Json>(c.results, r))});
        EXPECT_EQ(roles(messages), c.roles) << c.calls << " calls, " << c.results << " results";
        for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
            if (messages[i + 1].role != "user") continue;
            EXPECT_EQ(std::get<protocol::WorkspaceToolRequestEntry>(*messages[i].runtime).tool_call_id,
                      std::get<protocol::WorkspaceToolResultEntry>(*messages[i + 1].runtime).tool_call_id);
        }
    }
}

TEST(Trajectory, RequestShapesWithoutRecognisableCalls) {
    const Json results_one = {{"ok", false}};
    struct Case {
        const char* name;
        Json request;
        std::size_t messages;
        bool runtime_entries;
    };
    const Json valid_call = {{"name", "read_file"}, {"arguments", Json::object()}};
    const std::vector<Case> cases = {
        // A calls array wins even when none of its elements is a call.
        {"calls of numbers", Json{{"calls", {1, 2}}, {"toolCalls", {valid_call}}}, 2, false},
        {"recovered results", Json{{"type", "runtime-recovered-or-parse-error"}}, 2, false},
        {"tool name only", Json{{"toolName", "read_file"}}, 2, true},
    };
    for (const auto& c : cases) {
        WorkspaceToolBatchEntry batch;
        batch.request = c.request;
        batch.results = {results_one, results_one};
        const auto messages = append_runtime_result_messages("", {batch});
        ASSERT_EQ(messages.size(), c.messages) << c.name;
        EXPECT_EQ(messages[0].runtime.has_value(), c.runtime_entries) << c.name;
        if (!c.runtime_entries) {
            EXPECT_EQ(messages[0].content,
                      "[Brackwen runtime workspace tool action request]\n" + pretty_json(c.request));
            const Json record = workspace_tool_record(batch, batch.results, false);
            EXPECT_EQ(record["toolResults"].size(), 2u);
            EXPECT_TRUE(record["requestSource"].is_null());
            EXPECT_EQ(messages[1].content, format_runtime_tool_results_text(record)) << c.name;
        } else {
            const auto& request = std::get<protocol::WorkspaceToolRequestEntry>(*messages[0].runtime);
            EXPECT_EQ(request.arguments, Json::object());
            EXPECT_FALSE(request.request_source);
            // Another source than a native call shows the runtime batch item.
            const Json shown = Json::parse(messages[0].content.substr(messages[0].content.find('\n') + 1));
            EXPECT_EQ(shown["type"], "runtime-workspace-tool-batch");
            EXPECT_TRUE(shown["requestSource"].is_null());
            EXPECT_EQ(shown["calls"][0],
                      (Json{{"arguments", Json::object()}, {"id", nullptr}, {"name", "read_file"}}));
        }
    }
}

TEST(Trajectory, RepeatedCallsShareTheHashButNotTheId) {
    const auto c = call("read_file", Json{{"path", "README.md"}}, "x");
    const Json r = {{"ok", true}};
    auto second = native_batch({c}, {r});
    second.reasoning_content = "thinking";
    const auto messages = append_runtime_result_messages("", {native_batch({c}, {r}), second});
    ASSERT_EQ(messages.size(), 4u);
    const auto first_id = std::get<protocol::WorkspaceToolRequestEntry>(*messages[0].runtime).tool_call_id;
    const auto second_id = std::get<protocol::WorkspaceToolRequestEntry>(*messages[2].runtime).tool_call_id;
    EXPECT_NE(first_id, second_id);
    EXPECT_EQ(first_id.substr(0, first_id.rfind('_')), second_id.substr(0, second_id.rfind('_')));
    EXPECT_EQ(std::get<protocol::WorkspaceToolRequestEntry>(*messages[2].runtime).reasoning_content,
              "thinking");
    // Rendering again gives the same ids.
    const auto again = append_runtime_result_messages("", {native_batch({c}, {r}), second});
    EXPECT_EQ(again, messages);
}

TEST(Trajectory, EveryRequestEntryCarriesTheReasoning) {
    auto batch = native_batch({call("a", Json::object()), call("b", Json::object())}, {});
    batch.reasoning_content = "why";
    const auto messages = append_runtime_result_messages("", {batch});
    ASSERT_EQ(messages.size(), 2u);
    for (const auto& m : messages) {
        EXPECT_EQ(std::get<protocol::WorkspaceToolRequestEntry>(*m.runtime).reasoning_content, "why");
    }
}

TEST(Trajectory, SubagentBatches) {
    SubagentBatchEntry without_tasks;
    without_tasks.request = Json{{"type", "runtime-recovered-subagent-result"}};
    without_tasks.results = {Json{{"ok", true}}};
    SubagentBatchEntry waiting;
    waiting.request = Json{{"tasks", {{{"prompt", "p"}}}}, {"type", "provider-native-subagents"}};
    const auto messages = append_runtime_result_messages("", {without_tasks, waiting});
    ASSERT_EQ(messages.size(), 3u);
    const auto& first = std::get<protocol::SubagentRequestEntry>(*messages[0].runtime);
    EXPECT_EQ(first.arguments, (Json{{"tasks", Json::array()}}));
    EXPECT_EQ(first.tool_call_id, "brackwen_sub_" + fnv1a_64_hex("runtime-subagent-request") + "_1");
    EXPECT_EQ(messages[0].content,
              "[Brackwen runtime subagent action request]\n" + pretty_json(without_tasks.request));
    const auto& result = std::get<protocol::SubagentResultEntry>(*messages[1].runtime);
    EXPECT_EQ(result.tool_call_id, first.tool_call_id);
    EXPECT_EQ(result.request_source, "provider_native_tool_call");
    EXPECT_EQ(messages[1].content.rfind("[Brackwen runtime subagent results]\n", 0), 0u);
    EXPECT_EQ(result.output["kind"], "subagents");
    EXPECT_TRUE(result.output.contains("subagentResults"));
    const auto& second = std::get<protocol::SubagentRequestEntry>(*messages[2].runtime);
    EXPECT_EQ(second.tool_call_id, "brackwen_sub_" + fnv1a_64_hex("runtime-subagent-request") + "_2");
    EXPECT_EQ(second.arguments["tasks"].size(), 1u);
}

TEST(Trajectory, RenderingInPlaceEqualsAFreshOne) {
    // The history a run keeps between its model turns: two earlier messages,
    // then the runtime ones, brought up to the trajectory each turn.
    const auto c = call("read_file", Json{{"path", "a"}});
    std::vector<RuntimeTrajectoryEntry> trajectory;
    std::vector<protocol::AiConversationHistoryMessage> history(2);
    history[0].content = "earlier";
    const auto kept_prefix = history;
    TrajectoryRenderCache cache;
    const auto expect_fresh = [&](std::size_t base) {
        render_runtime_result_messages("r", trajectory, history, base, cache);
        auto expected = std::vector(kept_prefix.begin(), kept_prefix.begin() + static_cast<long>(base));
        for (auto& m : append_runtime_result_messages("r", trajectory))
            expected.push_back(std::move(m));
        EXPECT_EQ(history, expected);
    };
    for (int i = 0; i < 3; ++i) {
        trajectory.emplace_back(native_batch({c, call("git_status", Json::object())}, {Json{{"n", i}}}));
        SubagentBatchEntry subagents;
        subagents.request = Json{{"tasks", Json::array()}};
        trajectory.emplace_back(subagents);  // waiting: rendered again next time
        expect_fresh(2);
        std::get<SubagentBatchEntry>(trajectory.back()).results = {Json{{"ok", true}}};
        expect_fresh(2);
    }
    EXPECT_EQ(cache.complete_entries, 6u);
    EXPECT_EQ(cache.tool_ordinal, 6u);
    EXPECT_EQ(cache.subagent_ordinal, 3u);
    // Another base, or a history cut short behind the cache's back, renders
    // everything again.
    expect_fresh(1);
    history.resize(3);
    expect_fresh(1);
}

TEST(Trajectory, RecoveryText) {
    EXPECT_TRUE(append_runtime_result_messages(" \n \n", {}).empty());
    const auto messages = append_runtime_result_messages("Recovered:\n{}\n\n", {});
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].role, "user");
    EXPECT_EQ(messages[0].content, "Recovered:\n{}");
    EXPECT_FALSE(messages[0].runtime);
}

TEST(Trajectory, RecordKeysInByteOrder) {
    WorkspaceToolBatchEntry batch;
    batch.action_key = "k";
    const auto text = compact_json(workspace_tool_record(batch, {}, true));
    std::vector<std::size_t> positions;
    for (const char* key :
         {"actionKey", "instruction", "invariant", "kind", "requestSource", "schema", "toolResults"}) {
        positions.push_back(text.find(std::string("\"") + key + "\""));
    }
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end())) << text;
}

TEST(RuntimeRecords, SanitizeIdentifier) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"read_file", "read_file"}, {"my tool/x", "mytoolx"}, {std::string(100, 'a'), std::string(48, 'a')},
        {"读取文件", "unknown"},    {"", "unknown"},          {"a-b.c_d", "a-b.c_d"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(sanitize_identifier(in), out) << in;
}

TEST(RuntimeRecords, RecoveredToolResults) {
    protocol::AiRuntimeRecoveryEvent event;
    event.id = "evt-1";
    event.type = "tool_result";
    event.created_at = 7;
    event.tool_call_id = "   ";
    event.tool_name = "";
    // tool_result without ok: the failure form, summary as error.
    EXPECT_EQ(recovered_tool_result_value(event), (Json{{"error", "Recovered workspace tool result"},
                                                        {"externalFileRequest", nullptr},
                                                        {"id", "evt-1"},
                                                        {"name", "tool_result"},
                                                        {"ok", false}}));
    struct Case {
        const char* type;
        std::optional<bool> ok;
        bool success;
    };
    for (const auto& c : std::vector<Case>{{"web_search.fallback", std::nullopt, true},
                                           {"web_search.fallback", false, false},
                                           {"web_search.result", std::nullopt, true},
                                           {"subagent_result", std::nullopt, true},
                                           {"tool_result", true, true},
                                           {"other", std::nullopt, false}}) {
        event.type = c.type;
        event.ok = c.ok;
        event.text = "did it";
        const Json value = recovered_tool_result_value(event);
        EXPECT_EQ(value["ok"], c.success) << c.type;
        if (c.success) {
            EXPECT_EQ(value["result"], (Json{{"actionKey", nullptr},
                                             {"createdAt", 7},
                                             {"eventType", c.type},
                                             {"recovered", true},
                                             {"summary", "did it"}}));
        } else {
            EXPECT_EQ(value["error"], "did it");
        }
    }
    event.tool_call_id = "call-9";
    event.ok = true;
    EXPECT_EQ(recovery_event_value(event), (Json{{"actionKey", nullptr},
                                                 {"createdAt", 7},
                                                 {"id", "evt-1"},
                                                 {"ok", true},
                                                 {"summary", "did it"},
                                                 {"toolCallId", "call-9"},
                                                 {"toolName", ""},
                                                 {"type", "other"}}));
}

TEST(RuntimeRecords, SubagentValues) {
    SubagentTaskResult failed;
    failed.task.id = "t1";
    failed.task.name = "scan";
    failed.task.prompt = "p";
    EXPECT_EQ(
        subagent_result_value(failed),
        (Json{
            {"error", "Subagent failed"}, {"id", "t1"}, {"name", "scan"}, {"ok", false}, {"role", nullptr}}));
    EXPECT_EQ(subagent_result_fingerprint_value(failed),
              (Json{{"error", nullptr}, {"name", "scan"}, {"ok", false}, {"result", ""}, {"role", nullptr}}));
    SubagentTaskResult ok = failed;
    ok.ok = true;
    ok.result = "found";
    EXPECT_EQ(subagent_result_value(ok),
              (Json{{"id", "t1"}, {"name", "scan"}, {"ok", true}, {"result", "found"}, {"role", nullptr}}));
    ok.task.role = "reviewer";
    EXPECT_EQ(subagent_task_request_value(ok.task),
              (Json{{"id", "t1"}, {"name", "scan"}, {"prompt", "p"}, {"role", "reviewer"}}));
}

}  // namespace
}  // namespace brackwen::loop
