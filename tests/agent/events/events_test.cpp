// Whole stream events as the interface receives them, the emitter's live
// copy against its list, and the failure classification.

#include "agent/events/events.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent/events/emitter.h"
#include "agent/loop/failure.h"
#include "agent/provider/exchange.h"
#include "agent/tools/tool_event_sink.h"
#include "agent/turn/turn_driver.h"
#include "base/cancel.h"

namespace brackwen::loop {
namespace {

using protocol::write_stream_event;

// Takes the place of the interface's handle and keeps what the emitter sends, so that tests can
// compare the live copy with the emitter's own list.
class RecordingHandle final : public AppHandle {
  public:
    void emit(std::string_view event, std::string payload) override {
        names.emplace_back(event);
        payloads.push_back(std::move(payload));
        // The throw comes after both pushes, so a failing handle still shows how many sends were
        // tried. FailingHandleStillKeepsTheFullList counts on this order.
        if (fail) throw std::runtime_error("web view gone");
    }
    // Sends to a named target are dropped without a trace; a test that reads names and payloads
    // would not notice them.
    void emit_to(std::string_view, std::string_view, std::string) override {}
    // names[i] and payloads[i] come from the same emit call.
    std::vector<std::string> names;
    std::vector<std::string> payloads;
    bool fail = false;
};

TEST(StreamEvents, DeltaHasAllKeysInOrder) {
    // The comparison is on the written text, not on parsed JSON, so key order, escaping and the
    // null keys are all fixed. The builder is given one message id and writes it twice, as
    // messageId and as turnId.
    EXPECT_EQ(
        write_stream_event(events::delta_event("s-1", "m-1", "Hi \"you\"")),
        R"({"type":"delta","sessionId":"s-1","messageId":"m-1","turnId":"m-1","model":null,)"
        R"("reasoningEffort":null,"phase":"calling_model","outcome":null,"blocker":null,"text":"Hi \"you\"",)"
        R"("contextSummary":null,"inputTokenStats":null,"inputImageCount":null,"toolResult":null,)"
        R"("toolName":null,"toolCallId":null,"toolActionKey":null,"toolPhase":null,"toolOk":null,)"
        R"("subagent":null,"patch":null,"modifiedFiles":null,"error":null,"status":null})");
    // size() counts the top-level keys whether or not they are null, so a new event field has to
    // raise the 24 here and appear in each full text in this test file.
    const auto parsed =
        nlohmann::ordered_json::parse(write_stream_event(events::thinking_delta_event("s", "m", "x")));
    EXPECT_EQ(parsed.size(), 24U);
    EXPECT_EQ(parsed["type"], "thinking_delta");
}

TEST(StreamEvents, BuildersSetTheirFields) {
    // Pairs a built event with its full expected text; name does no more than label a mismatch.
    struct Case {
        const char* name;
        protocol::AiStreamEvent event;
        const char* golden;
    };
    // The first two cases share type meta and status streaming, and differ in phase: calling_model
    // for the estimate, starting for the turn start. An empty file list in done_event is written
    // as null, not as []. In a tool result, an unset createdFile or externalFileRequest is written
    // as null, while an unset modelResult is left out. A modelResult that holds JSON null is
    // written, so absent and null stay distinct. The three unset fields at the end of the access
    // request are left out as well.
    const std::vector<Case> cases = {
        {"estimate meta", events::provider_request_meta_event("s", "m", 42),
         R"({"type":"meta","sessionId":"s","messageId":"m","turnId":"m","model":null,"reasoningEffort":null,)"
         R"("phase":"calling_model","outcome":null,"blocker":null,"text":null,"contextSummary":null,)"
         R"("inputTokenStats":{"usedTokens":42},"inputImageCount":null,"toolResult":null,"toolName":null,)"
         R"("toolCallId":null,"toolActionKey":null,"toolPhase":null,"toolOk":null,"subagent":null,"patch":null,)"
         R"("modifiedFiles":null,"error":null,"status":"streaming"})"},
        {"turn start with two images", events::turn_start_event("s", "m", "gpt", "high", std::nullopt, 2),
         R"({"type":"meta","sessionId":"s","messageId":"m","turnId":"m","model":"gpt","reasoningEffort":"high",)"
         R"("phase":"starting","outcome":null,"blocker":null,"text":null,"contextSummary":null,)"
         R"("inputTokenStats":null,"inputImageCount":2,"toolResult":null,"toolName":null,"toolCallId":null,)"
         R"("toolActionKey":null,"toolPhase":null,"toolOk":null,"subagent":null,"patch":null,)"
         R"("modifiedFiles":null,"error":null,"status":"streaming"})"},
        {"done without changes", events::done_event("s", "m", {}),
         R"({"type":"done","sessionId":"s","messageId":"m","turnId":"m","model":null,"reasoningEffort":null,)"
         R"("phase":"completed","outcome":"completed","blocker":null,"text":null,"contextSummary":null,)"
         R"("inputTokenStats":null,"inputImageCount":null,"toolResult":null,"toolName":null,"toolCallId":null,)"
         R"("toolActionKey":null,"toolPhase":null,"toolOk":null,"subagent":null,"patch":null,)"
         R"("modifiedFiles":null,"error":null,"status":"done"})"},
        {"tool result without model result",
         events::tool_result_event("tool_result", "s", "m", "read a.txt",
                                   protocol::AiStreamToolResult{"read_file", true, {}, {}, {}}, "read_file",
                                   "call-1", std::nullopt, "result", true),
         R"({"type":"tool_result","sessionId":"s","messageId":"m","turnId":"m","model":null,)"
         R"("reasoningEffort":null,"phase":"waiting_for_tool","outcome":null,"blocker":null,"text":"read a.txt",)"
         R"("contextSummary":null,"inputTokenStats":null,"inputImageCount":null,)"
         R"("toolResult":{"name":"read_file","ok":true,"createdFile":null,"externalFileRequest":null},)"
         R"("toolName":"read_file","toolCallId":"call-1","toolActionKey":null,"toolPhase":"result","toolOk":true,)"
         R"("subagent":null,"patch":null,"modifiedFiles":null,"error":null,"status":null})"},
        {"tool result with approval request without optional keys",
         events::tool_result_event(
             "tool_result", "s", "m", std::nullopt,
             protocol::AiStreamToolResult{
                 "write_file", false, protocol::AiCreatedFile{"/w/a", "a"},
                 protocol::AiExternalFileAccessRequest{"/x", "write", "outside", {}, {}, {}},
                 protocol::Json(nullptr)},
             std::nullopt, std::nullopt, std::nullopt, std::nullopt, false),
         R"({"type":"tool_result","sessionId":"s","messageId":"m","turnId":"m","model":null,)"
         R"("reasoningEffort":null,"phase":"waiting_for_tool","outcome":null,"blocker":null,"text":null,)"
         R"("contextSummary":null,"inputTokenStats":null,"inputImageCount":null,)"
         R"("toolResult":{"name":"write_file","ok":false,"createdFile":{"path":"/w/a","name":"a"},)"
         R"("externalFileRequest":{"path":"/x","operation":"write","reason":"outside"},"modelResult":null},)"
         R"("toolName":null,"toolCallId":null,"toolActionKey":null,"toolPhase":null,"toolOk":false,)"
         R"("subagent":null,"patch":null,"modifiedFiles":null,"error":null,"status":null})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(write_stream_event(c.event), c.golden) << c.name;
}

TEST(StreamEvents, ToolPhaseStartExactlyMeansRunning) {
    // The exact lower-case "start" gives running_tool; other spellings, "result" and no phase at
    // all give waiting_for_tool. The event type is tool_start throughout, so the differences come
    // from the tool phase alone.
    const struct {
        std::optional<std::string_view> tool_phase;
        const char* phase;
    } cases[] = {{"start", "running_tool"},
                 {"result", "waiting_for_tool"},
                 {"Start", "waiting_for_tool"},
                 {"START", "waiting_for_tool"},
                 {std::nullopt, "waiting_for_tool"}};
    for (const auto& c : cases) {
        const auto event =
            events::tool_result_event("tool_start", "s", "m", std::nullopt, std::nullopt, std::nullopt,
                                      std::nullopt, std::nullopt, c.tool_phase, std::nullopt);
        EXPECT_EQ(event.phase, c.phase) << (c.tool_phase ? std::string(*c.tool_phase) : "none");
        // A missing tool phase stays missing in the event, though the event's phase is filled in
        // for it.
        EXPECT_EQ(event.tool_phase.has_value(), c.tool_phase.has_value());
    }
}

TEST(StreamEvents, DoneListsChangedFiles) {
    protocol::AiModifiedFile file;
    file.path = "/w/a.txt";
    file.name = "a.txt";
    const auto event = events::done_event("s", "m", {file});
    // The list is optional and is set here because it has an entry; the empty list in
    // BuildersSetTheirFields ends up as null. The ASSERT must come before the access through ->
    // below.
    ASSERT_TRUE(event.modified_files.has_value());
    EXPECT_EQ(event.modified_files->size(), 1U);
}

TEST(StreamEmitter, LiveSequenceEqualsListWithTrimmedStreamId) {
    RecordingHandle handle;
    // The id is given with a space, tab and newline around it, and the payloads below must carry
    // the bare "stream-7".
    events::AiStreamEmitter emitter(&handle, std::string_view(" \t stream-7 \n"));
    emitter.emit(events::delta_event("s", "m", "a"));
    emitter.emit(events::done_event("s", "m", {}));
    // The loop indexes the recorded names and payloads, so a wrong count has to end the test here.
    ASSERT_EQ(handle.payloads.size(), 2U);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(handle.names[i], "brackwen-ai-stream");
        // Comparing by index checks order as well as content: payload i must wrap the text of
        // event i in the emitter's list.
        EXPECT_EQ(handle.payloads[i],
                  protocol::write_stream_payload("stream-7", write_stream_event(emitter.events()[i])));
    }
}

// Each event is written once, when it goes live; the command's reply reuses
// that text and comes out byte for byte as writing every event again would.
TEST(StreamEmitter, ReplyReusesTheLiveTextsByteForByte) {
    // The two rounds take different routes to the same bytes. With a stream id the texts are
    // written at emit time and kept; without one each kept text is empty and the event has to be
    // written when the reply is.
    for (const bool live : {true, false}) {
        SCOPED_TRACE(live);
        RecordingHandle handle;
        events::AiStreamEmitter emitter(&handle, live ? std::optional<std::string_view>("stream-7")
                                                      : std::optional<std::string_view>());
        emitter.emit(events::turn_start_event("s", "m", std::string("model"), std::nullopt, std::nullopt, 2));
        // The quote needs an escape, and the Chinese text and U+2028 are characters that JSON
        // writers may escape or leave alone. Any difference between the stored and the fresh text
        // would show up here.
        emitter.emit(events::delta_event("s", "m", "quote \" and 中文 \u2028"));
        emitter.emit(events::provider_request_meta_event("s", "m", 1234));
        protocol::AiModifiedFile file;
        file.path = "/w/a.txt";
        file.name = "a.txt";
        emitter.emit(events::done_event("s", "m", {file}));

        // The events and their texts leave the emitter as two parallel lists, matched by index.
        // The ASSERT below guards that pairing, since the loop reads event_texts with an index
        // taken from events.
        turn::AgentTurnReply reply{"s", emitter.take_events(), emitter.take_event_texts()};
        ASSERT_EQ(reply.event_texts.size(), reply.events.size());
        // This is the reference reply: it gets each event's text by writing the event again from
        // its fields.
        protocol::AiChatResponse written_again;
        written_again.session_id = "s";
        for (std::size_t i = 0; i < reply.events.size(); ++i) {
            written_again.events.push_back(write_stream_event(reply.events[i]));
            if (live) {
                // The live payload carries the very text the reply reuses.
                EXPECT_EQ(handle.payloads[i], protocol::write_stream_payload("stream-7", reply.event_texts[i]));
            } else {
                // The empty string holds the event's place, so that the indexes still match
                // although nothing was sent.
                EXPECT_TRUE(reply.event_texts[i].empty());
            }
        }
        // For an empty stored text, to_chat_response must lead to the event being written from its
        // fields; passing the empty text through would fail the round without a stream id.
        EXPECT_EQ(protocol::write_chat_response(turn::to_chat_response(reply)),
                  protocol::write_chat_response(written_again));
    }
}

TEST(StreamEmitter, NoStreamIdSendsNothingButKeepsEverything) {
    // No id, an empty id and a blank id all count as none. U+3000 is the ideographic space, which
    // is not ASCII, so trimming ASCII white space alone would leave an id and the event would be
    // sent.
    for (std::optional<std::string_view> id :
         {std::optional<std::string_view>(), std::optional<std::string_view>(""),
          std::optional<std::string_view>(" \u3000 ")}) {
        RecordingHandle handle;
        events::AiStreamEmitter emitter(&handle, id);
        emitter.emit(events::delta_event("s", "m", "a"));
        EXPECT_TRUE(handle.payloads.empty());
        EXPECT_EQ(emitter.events().size(), 1U);
    }
}

TEST(StreamEmitter, FailingHandleStillKeepsTheFullList) {
    RecordingHandle handle;
    // Each send now throws. The exception must not leave the emitter's emit, or the test would end
    // at the first event.
    handle.fail = true;
    events::AiStreamEmitter emitter(&handle, std::string_view("x"));
    for (int i = 0; i < 3; ++i)
        emitter.emit(events::delta_event("s", "m", std::to_string(i)));
    // Three attempts for three events show that one failed send does not turn off the later ones.
    EXPECT_EQ(handle.payloads.size(), 3U);
    EXPECT_EQ(emitter.events().size(), 3U);
}

TEST(StreamEmitter, RuntimeNoticesGoOutOnce) {
    events::AiStreamEmitter emitter;
    // The flag starts as false. The first call adds one event per notice and the second finds the
    // flag set, so two notices make two events and not four.
    events::RuntimeNoticeList notices{{"one", "two"}, false};
    events::emit_runtime_notice_delta(notices, emitter, "s", "m");
    events::emit_runtime_notice_delta(notices, emitter, "s", "m");
    ASSERT_EQ(emitter.events().size(), 2U);
    EXPECT_EQ(emitter.events()[1].text, "two");
    // A list without notices is marked as emitted too, the same as one whose notices went out.
    events::RuntimeNoticeList empty;
    events::emit_runtime_notice_delta(empty, emitter, "s", "m");
    EXPECT_TRUE(empty.emitted);
}

TEST(StreamEmitter, DispatcherReportsBecomeToolEvents) {
    events::AiStreamEmitter emitter;
    // The sink is built on the emitter, and what is put into the sink is read back from the
    // emitter's list. The emitter is declared first and so is destroyed last.
    tools::EmitterToolEventSink sink(emitter);
    sink.emit(events::tool_result_event("tool_start", "s", "m", "Reading a.txt", std::nullopt, "read_file",
                                        "c1", std::nullopt, "start", std::nullopt));
    ASSERT_EQ(emitter.events().size(), 1U);
    EXPECT_EQ(emitter.events()[0].phase, "running_tool");
    EXPECT_EQ(emitter.events()[0].tool_call_id, "c1");
}

// The failure's kind decides the outcome; its wording never does.
TEST(TurnFailureEvent, Classification) {
    using provider::kProviderInterruptedText;
    using provider::kProviderNetworkText;
    using provider::kProviderTimeoutText;
    // Copied into strings because the cases below append detail lines to them.
    const std::string network(kProviderNetworkText);
    const std::string timeout(kProviderTimeoutText);
    // Gives a text the network kind. The timeout text appears both through this helper and through
    // plain make_error, and comes out as failed_recoverable in the first case but failed in the
    // second.
    const auto network_error = [](std::string text) {
        return make_error(ErrorKind::network, std::move(text));
    };
    // Several cases use the same words under different kinds. "AI generation cancelled" is
    // cancelled when it comes from cancelled_error and failed when it comes from make_error; the
    // action omission text is blocked as a blocker error and failed as a plain one. Matching on
    // the message would mix these up.
    const struct {
        Error failure;
        const char* phase;
        const char* outcome;
        // Set for the blocked cases, where it depends on the blocker's kind: stagnation has a next
        // action of its own. Without a value the event must carry no blocker.
        std::optional<std::string_view> next_action;
    } cases[] = {
        {cancelled_error(), "cancelled", "cancelled", std::nullopt},
        {make_error("AI generation cancelled"), "failed", "failed", std::nullopt},
        {blocker_error(LoopBlocker::missing_action, std::string(kActionOmissionText)), "blocked", "blocked",
         kBlockerNextAction},
        {blocker_error(LoopBlocker::stagnation, std::string(kStagnationPrefix)), "blocked", "blocked",
         kStagnationNextAction},
        {blocker_error(LoopBlocker::stagnation,
                       std::string(kStagnationPrefix) + ": repeated_action read_file x3"),
         "blocked", "blocked", kStagnationNextAction},
        {make_error(std::string(kActionOmissionText)), "failed", "failed", std::nullopt},
        {make_error(std::string(kStagnationPrefix) + ": kind=x; y"), "failed", "failed", std::nullopt},
        {make_error("3 failures in a row, all consecutive"), "failed", "failed", std::nullopt},
        {network_error(network), "failed", "failed_recoverable", std::nullopt},
        {network_error(network + "\nDetail: connection refused"), "failed", "failed_recoverable",
         std::nullopt},
        {network_error(timeout), "failed", "failed_recoverable", std::nullopt},
        {network_error(timeout + "\nDebug log: /home/u/.brackwen/logs/debug.log"), "failed",
         "failed_recoverable", std::nullopt},
        {network_error(std::string(kProviderInterruptedText)), "failed", "failed_recoverable", std::nullopt},
        {make_error(timeout), "failed", "failed", std::nullopt},
        {make_error("Provider returned HTTP 500"), "failed", "failed", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string& text = c.failure.message;
        const auto event = build_turn_failure_event("s", "m", c.failure);
        EXPECT_EQ(event.phase, c.phase) << text;
        EXPECT_EQ(event.outcome, c.outcome) << text;
        // The message reaches the event unchanged, including any detail or log lines after the
        // first.
        EXPECT_EQ(event.error, text);
        EXPECT_EQ(event.status, "error");
        EXPECT_EQ(event.turn_id, event.message_id);
        // Compares presence in both directions, so a blocker that is missing and one that should
        // not be there both fail.
        EXPECT_EQ(event.blocker.has_value(), c.next_action.has_value()) << text;
        if (event.blocker) {
            // The blocker repeats the whole message as its reason, so the text stands in the event
            // twice, here and under error.
            EXPECT_EQ(event.blocker->reason, text);
            EXPECT_EQ(event.blocker->next_action, std::string(*c.next_action));
        }
    }
}

TEST(TurnFailureEvent, GoldenBlockedEvent) {
    // The raw strings are joined without a separator, so a space before a break, as after "did
    // not", belongs to the expected text. No file list is passed, and modifiedFiles is null.
    EXPECT_EQ(
        write_stream_event(build_turn_failure_event(
            "s", "m", blocker_error(LoopBlocker::missing_action, std::string(kActionOmissionText)))),
        R"({"type":"error","sessionId":"s","messageId":"m","turnId":"m","model":null,"reasoningEffort":null,)"
        R"("phase":"blocked","outcome":"blocked","blocker":{"reason":"Agent mode action request did not )"
        R"(produce a Brackwen tool request or a concrete blocker","nextAction":"Review the blocker, adjust )"
        R"(the request or approval, then retry."},"text":null,"contextSummary":null,"inputTokenStats":null,)"
        R"("inputImageCount":null,"toolResult":null,"toolName":null,"toolCallId":null,"toolActionKey":null,)"
        R"("toolPhase":null,"toolOk":null,"subagent":null,"patch":null,"modifiedFiles":null,)"
        R"("error":"Agent mode action request did not produce a Brackwen tool request or a concrete blocker",)"
        R"("status":"error"})");
}

TEST(TurnFailureEvent, GoldenCancelledEventCarriesTheChangedFiles) {
    // Status, old path, truncated and external are left at their defaults, which are written as
    // "modified" and three nulls.
    protocol::AiModifiedFile file;
    file.path = "a.txt";
    file.name = "a.txt";
    file.unified_diff = "--- a/a.txt\n+++ b/a.txt\n@@ -1 +1 @@\n-x\n+y\n";
    file.additions = 1;
    file.deletions = 1;
    file.restore_contents = std::optional<std::string>("x\n");
    file.restore_encoding = std::optional<std::string>("utf-8");
    file.after_sha256 = "00ab";
    // A cancelled turn still reports the files it changed, with their earlier text and encoding.
    // It has no blocker, and its error text comes from cancelled_error itself.
    EXPECT_EQ(
        write_stream_event(build_turn_failure_event("s", "m", cancelled_error(), {file})),
        R"({"type":"error","sessionId":"s","messageId":"m","turnId":"m","model":null,"reasoningEffort":null,)"
        R"("phase":"cancelled","outcome":"cancelled","blocker":null,"text":null,"contextSummary":null,)"
        R"("inputTokenStats":null,"inputImageCount":null,"toolResult":null,"toolName":null,"toolCallId":null,)"
        R"("toolActionKey":null,"toolPhase":null,"toolOk":null,"subagent":null,"patch":null,)"
        R"("modifiedFiles":[{"path":"a.txt","name":"a.txt","status":"modified","oldPath":null,)"
        R"("unifiedDiff":"--- a/a.txt\n+++ b/a.txt\n@@ -1 +1 @@\n-x\n+y\n","additions":1,"deletions":1,)"
        R"("truncated":null,"external":null,"restoreContents":"x\n","restoreEncoding":"utf-8",)"
        R"("afterSha256":"00ab"}],)"
        R"("error":"AI generation cancelled","status":"error"})");
    // Without changed files the key stays null, as in every other event.
    EXPECT_FALSE(build_turn_failure_event("s", "m", cancelled_error(), {}).modified_files);
}

}  // namespace
}  // namespace brackwen::loop
