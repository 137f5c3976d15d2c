// A turn that stops after a tool changed a file ends its stream with an
// "error" event that lists the file, with the restore data and digest that
// "done" would have carried, so that the interface can still undo it.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent/loop/cancellation.h"
#include "agent/turn/turn_fixture.h"
#include "base/hash.h"
#include "support/workspace_builder.h"

namespace brackwen::turn_testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Keeps every event of the turn; stops the session's run once a write_file
// result has been sent, when asked to.
class StoppingHandle final : public AppHandle {
  public:
    // Without a session id the handle only records and never cancels.
    explicit StoppingHandle(std::optional<std::string> stop_session) : stop_session_(std::move(stop_session)) {}

    void emit(std::string_view, std::string payload) override {
        json event = json::parse(payload)["event"];
        // The cancellation happens inside the delivery of the tool result, so the file is already
        // written when the turn learns of it. It also comes before the lock is taken, so an event
        // sent from within the cancel call could still be recorded without a deadlock.
        if (stop_session_ && event["type"] == "tool_result" && event["toolName"] == "write_file")
            loop::ai_cancel_generation(*stop_session_);
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    // Events addressed to one target are dropped; the test looks only at those sent through emit.
    void emit_to(std::string_view, std::string_view, std::string) override {}

    // Returns a copy made under the lock, so the caller can walk over it without holding the
    // mutex.
    std::vector<json> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

  private:
    std::optional<std::string> stop_session_;
    mutable std::mutex mutex_;
    std::vector<json> events_;
};

mock::TurnScript tool_call(std::string id, std::string name, const json& arguments) {
    mock::TurnScript turn;
    turn.tool_calls = {{std::move(id), std::move(name), arguments.dump()}};
    turn.finish = "tool_calls";
    return turn;
}

TEST(InterruptedTurn, TheErrorEventCarriesTheFilesTheTurnChanged) {
    struct Case {
        const char* name;
        bool stop_after_write;
        int next_status;  // the provider's answer to the requests after the write
        const char* phase;
    };
    // Both cases make the same write and differ only in what ends the turn afterwards: a
    // cancellation, or a provider answer with status 400.
    const Case cases[] = {
        {"stopped by the user", true, 200, "cancelled"},
        {"failed model call", false, 400, "failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TurnFixture fixture;
        testing::TempDir workspace{"brackwen-run-ws"};
        const fs::path root = fs::canonical(workspace.path());
        testing::WorkspaceBuilder(root).file("notes.txt", "before\n");

        // Queued four times, so that repeated requests after the write meet the same status each
        // time.
        mock::TurnScript next;
        next.text = {"never shown"};
        next.status = c.next_status;
        fixture.mock.play({tool_call("call_probe", "read_file", {{"path", "notes.txt"}}),
                           tool_call("call_write", "write_file", {{"path", "notes.txt"}, {"contents", "after\n"}}),
                           next, next, next, next});

        auto request = fixture.request();
        request.message = "Please rewrite notes.txt";
        request.mode = "agent";
        request.context.workspace_path = root.string();
        // The id comes from the request itself, because the cancellation has to name the session
        // that this turn runs under.
        StoppingHandle handle(c.stop_after_write ? std::optional<std::string>(request.session_id) : std::nullopt);
        auto reply = turn::run_send_task(&handle, request, fixture.turn_services);
        // The turn must report failure to its caller as well; the text of that failure is compared
        // with the event's error below.
        ASSERT_FALSE(reply);
        if (c.stop_after_write) {
            EXPECT_EQ(reply.message(), "AI generation cancelled");
        }
        // Stopping the turn does not roll the write back, which is why the last event has to carry
        // what an undo needs.
        EXPECT_EQ(testing::read_bytes(root / "notes.txt"), "after\n");

        const auto events = handle.events();
        ASSERT_FALSE(events.empty());
        const json& last = events.back();
        EXPECT_EQ(last["type"], "error") << last.dump();
        EXPECT_EQ(last["phase"], c.phase);
        EXPECT_EQ(last["error"], reply.message());
        ASSERT_TRUE(last["modifiedFiles"].is_array()) << last.dump();
        ASSERT_EQ(last["modifiedFiles"].size(), 1u);
        const json& file = last["modifiedFiles"][0];
        EXPECT_EQ(file["path"], "notes.txt");
        EXPECT_EQ(file["status"], "modified");
        // The restore text is the content from before the turn, while the digest describes the
        // content the turn left: "before\n" against "after\n".
        EXPECT_EQ(file["restoreContents"], "before\n");
        EXPECT_EQ(file["afterSha256"], sha256_hex("after\n"));
        // Counts over the whole stream, since looking at the last event alone would miss an
        // earlier error or a "done" sent before it.
        std::size_t errors = 0;
        for (const auto& event : events) {
            EXPECT_NE(event["type"], "done");
            errors += event["type"] == "error" ? 1 : 0;
        }
        EXPECT_EQ(errors, 1u);
    }
}

}  // namespace
}  // namespace brackwen::turn_testing
