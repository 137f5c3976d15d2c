// The session commands through the command table: arguments in, the reply
// text and the stored file out.
#include <gtest/gtest.h>

#include <future>

#include "agent/session_store/session_document.h"
#include "agent/session_store/session_keys.h"
#include "commands/bindings.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "support/workspace_builder.h"

namespace brackwen::session_store {
namespace {

namespace fs = std::filesystem;
using commands::Reply;
using testing::read_bytes;

// Sends session commands through the command table as JSON arguments and checks both the reply and
// the bytes left in the session file. The helpers wrap one command each; the fixture points the
// home folder at a temporary one and works out where the file for this key must lie. Tests plant a
// document directly on disk, run commands on it and read it back. Refused commands are checked on
// the raw bytes, which must be unchanged. This key is in canonical form, the form that the
// commands store and that the file name is derived from.
constexpr const char* kKey = "/home/u/proj";

// Turns the callback style of the dispatcher into a plain return value: the sink fulfils a
// promise, and the call waits for it.
Reply call(const std::string& name, Json args) {
    // Built once and shared by the tests; what differs between them comes from the environment and
    // the files.
    static const commands::CommandTable table = commands::build_command_table();
    std::promise<Reply> promise;
    // The sink holds the promise by reference, which works because this function does not return
    // before a dispatched command has replied.
    commands::CommandCall c{name, std::move(args), "main", nullptr,
                            commands::ReplySink([&](Reply r) { promise.set_value(std::move(r)); })};
    // An unknown name is never answered through the sink, so waiting on the promise would block
    // for good; the error reply is made here.
    if (!commands::dispatch_command(table, c, commands::DispatchEnv{}))
        return Reply::error(commands::not_found_text(name));
    return promise.get_future().get();
}

class SessionCommandsTest : public ::testing::Test {
  protected:
    SessionCommandsTest() {
        env.set("BRACKWEN_HOME", home.str());
        file = home.path() / "sessions" / (session_file_stem(kKey) + ".json");
    }
    // Writes past the commands, so that a test can plant contents the commands would refuse.
    void store(std::string_view text) {
        testing::WorkspaceBuilder(file.parent_path()).file(file.filename().string(), text);
    }
    std::string stored() const { return read_bytes(file); }
    // Throws when the file does not hold valid JSON, so tests with broken contents compare
    // stored() instead.
    Json stored_json() const { return Json::parse(stored()); }

    // A successful SessionRunsReadResult: its path checked, its contents returned.
    Json contents_of(const Reply& reply) const {
        EXPECT_TRUE(reply.ok()) << reply.data;
        // EXPECT does not leave the function, so the early return keeps the error text from being
        // parsed as JSON.
        if (!reply.ok()) return nullptr;
        // Needs the ordered type: the plain one sorts its keys, and "contents" would come before
        // "path" whatever the reply said.
        const auto parsed = nlohmann::ordered_json::parse(reply.data);
        EXPECT_EQ(parsed.begin().key(), "path");
        EXPECT_EQ(parsed.at("path"), file.string());
        // Dumped and parsed again to get from the ordered type to the plain one that the tests
        // compare with.
        return Json::parse(parsed.at("contents").dump());
    }
    // Null contents, the reply for a file that does not exist, come out as an empty string here;
    // use contents_of where the difference matters.
    std::string text_of(const Reply& reply) const {
        const Json contents = contents_of(reply);
        return contents.is_string() ? contents.get<std::string>() : "";
    }

    testing::TempDir home;
    testing::EnvGuard env;
    fs::path file;
};

Reply read(const std::string& key = kKey) {
    return call("ai_read_workspace_sessions", {{"workspaceKey", key}});
}
Reply write(const std::string& contents, const std::string& key = kKey) {
    return call("ai_write_workspace_sessions", {{"workspaceKey", key}, {"contents", contents}});
}
Reply create(const Json& session, const Json& runs = nullptr) {
    Json args = {{"workspaceKey", kKey}, {"session", session}};
    // Null leaves the key out of the arguments. A test that wants to send an explicit null has to
    // use call() directly.
    if (!runs.is_null()) args["runs"] = runs;
    return call("ai_create_workspace_session", args);
}
Reply select(const std::string& id, std::uint64_t viewed_at) {
    return call("ai_select_workspace_session",
                {{"workspaceKey", kKey}, {"sessionId", id}, {"viewedAt", viewed_at}});
}
Reply inspect() {
    return call("ai_inspect_workspace_session_runs", {{"workspaceKey", kKey}});
}

// The error text of a failed call ("" when it succeeded).
std::string error_of(const Reply& reply) {
    return reply.ok() ? "" : reply.data;
}
bool starts_with(const std::string& text, std::string_view prefix) {
    // With a start position of 0, rfind can match only at the beginning and does not search the
    // rest of the text.
    return text.rfind(prefix, 0) == 0;
}

// Built so that the tests can tell details apart: the active session comes second, one run names
// its session with a leading blank, the proposal's keys are out of order and hold a control
// character, and "future" is a key that the commands do not know.
const char* kDocument = R"({"version":1,"workspaceKey":"/home/u/proj","activeSessionId":"s-1","updatedAt":200,
  "sessions":[{"id":"s-2","updatedAt":5},
              {"id":"s-1","updatedAt":4,"completedNoticeAt":9,"completedNoticeMessageId":"m",
               "messages":[{"id":"m","patchProposal":{"z":1,"a":"ä\u0001"}}]}],
  "runs":[{"id":"s-1:m","sessionId":" s-1","messageId":"m","turnId":"t","createdAt":1,"updatedAt":2,"status":"streaming"},
          {"id":"s-2:m","sessionId":"s-2","messageId":"m","turnId":"t","createdAt":1,"updatedAt":3,"status":"done"}],
  "future":{"kept":[1,2.5,"x"]}})";

TEST_F(SessionCommandsTest, ReadOfANewWorkspace) {
    // Blanks around the key and a slash at its end must lead to the same file as the canonical
    // key.
    const Reply reply = read("  /home/u/proj/ ");
    ASSERT_TRUE(reply.ok()) << reply.data;
    // The file name is spelled out and not computed with session_file_stem, so a change to the
    // stem, after which stored files would no longer be found, fails here. A missing file gives
    // null contents, and reading does not create it.
    EXPECT_EQ(reply.data,
              R"({"path":")" + home.str() + R"(/sessions/143becae573131b5.json","contents":null})");
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(SessionCommandsTest, ArgumentsAndKeys) {
    EXPECT_EQ(error_of(read(" \t")), "Workspace session key cannot be empty");
    // A missing argument and one of the wrong type fail with different texts; the second, below,
    // names both the argument and the command.
    EXPECT_EQ(error_of(call("ai_read_workspace_sessions", Json::object())),
              "command ai_read_workspace_sessions missing required key workspaceKey");
    EXPECT_TRUE(starts_with(error_of(call("ai_select_workspace_session",
                                          {{"workspaceKey", kKey}, {"sessionId", "a"}, {"viewedAt", "700"}})),
                            "invalid args `viewedAt` for command `ai_select_workspace_session`"));
    // All three variables are cleared, because the home folder could otherwise still be found
    // through one that is left.
    env.unset("BRACKWEN_HOME").unset("USERPROFILE").unset("HOME");
    EXPECT_EQ(error_of(read()),
              "Unable to resolve Brackwen user directory: BRACKWEN_HOME, USERPROFILE or HOME is not set");
}

TEST_F(SessionCommandsTest, WriteReplacesTheWholeFileWithTheCanonicalKey) {
    store(kDocument);
    // Nothing is merged: the sessions, runs and "future" planted before are gone afterwards. The
    // slash at the end of the key is accepted but not stored.
    const Reply reply = write(R"({"workspaceKey":"/home/u/proj/","version":1,"sessions":[],
        "x":{"patchProposal":{"b":1,"a":2}}})");
    // The reply returns the text as it was written, not as it was sent.
    EXPECT_EQ(text_of(reply), stored());
    // Pins the layout: sorted keys at each level, two blanks of indentation and a final newline.
    EXPECT_EQ(stored(),
              "{\n  \"sessions\": [],\n  \"version\": 1,\n  \"workspaceKey\": \"/home/u/proj\",\n"
              "  \"x\": {\n    \"patchProposal\": {\n      \"a\": 2,\n      \"b\": 1\n    }\n  }\n}\n");

    // The first row differs from the real key only in the case of one letter. The last error is
    // compared as a prefix, since the parser's own message follows it.
    const struct {
        const char* contents;
        const char* error;
    } refused[] = {
        {R"({"workspaceKey":"/home/u/Proj"})",
         "AI session file workspaceKey does not match requested workspace"},
        {"[]", "AI session file must contain a JSON object"},
        {"{}", "AI session file is missing workspaceKey"},
        {"{", "AI session file is not valid JSON: "},
    };
    const std::string before = stored();
    for (const auto& r : refused) {
        // The second write, used for the message, runs only if the check fails.
        EXPECT_TRUE(starts_with(error_of(write(r.contents)), r.error)) << error_of(write(r.contents));
        EXPECT_EQ(stored(), before);
    }
}

TEST_F(SessionCommandsTest, UnknownKeysSurviveWriteCreateAndSelect) {
    // In this raw string the backslash sequences reach the JSON parser as they stand, so the
    // proposal holds a control character, a quote and line breaks.
    const std::string proposal = R"({"z":1,"a":"ä\u0001\"","diff":"@@ -1 +1 @@\n-a\n+b\n"})";
    const Json expected = Json::parse(proposal);
    Json doc = Json::parse(kDocument);
    // Index 1 is the session "s-1" in the planted document.
    doc["sessions"][1]["messages"][0]["patchProposal"] = expected;
    ASSERT_TRUE(write(doc.dump()).ok());
    EXPECT_EQ(stored_json()["sessions"][1]["messages"][0]["patchProposal"], expected);
    Json session = Json::parse(R"({"id":"s-3","messages":[{"id":"n","patchProposal":null}]})");
    session["messages"][0]["patchProposal"] = expected;
    ASSERT_TRUE(create(session).ok());
    ASSERT_TRUE(select("s-1", 9).ok());
    const Json after = stored_json();
    // The created session goes to the front, so "s-1", which was at index 1 before, is now at
    // index 2.
    EXPECT_EQ(after["sessions"][0]["messages"][0]["patchProposal"], expected);
    EXPECT_EQ(after["sessions"][2]["messages"][0]["patchProposal"], expected);
    EXPECT_EQ(after["future"], Json::parse(R"({"kept":[1,2.5,"x"]})"));
    // The same bytes each time: sorted keys, the control character escaped,
    // non-ASCII kept as UTF-8.
    const std::string printed = "\"a\": \"ä\\u0001\\\"\"";
    // Looks at the raw text because parsing would hide the difference between an escaped character
    // and a plain one.
    EXPECT_NE(stored().find(printed), std::string::npos);
}

TEST_F(SessionCommandsTest, CreateReplacesTheSessionAndItsRuns) {
    store(kDocument);
    // The id has blanks around it. It still replaces "s-1", and the active id is stored trimmed,
    // but the session itself keeps the id as it was sent.
    const Json session = Json::parse(R"({"id":" s-1 ","title":"New session","updatedAt":100})");
    const Json doc =
        contents_of(create(session, Json::parse(R"([{"id":"s-1:n","sessionId":"s-1","updatedAt":150}])")));
    EXPECT_EQ(Json::parse(doc.get<std::string>()), stored_json());
    const Json now = stored_json();
    ASSERT_EQ(now["sessions"].size(), 2u);
    EXPECT_EQ(now["sessions"][0], session);
    EXPECT_EQ(now["sessions"][1]["id"], "s-2");
    // The old run of "s-1" is removed even though its sessionId has a leading blank; the run of
    // "s-2" stays, and the new one is added after it.
    ASSERT_EQ(now["runs"].size(), 2u);
    EXPECT_EQ(now["runs"][0]["id"], "s-2:m");
    EXPECT_EQ(now["runs"][1]["id"], "s-1:n");
    EXPECT_EQ(now["activeSessionId"], "s-1");
    EXPECT_EQ(now["updatedAt"], 200);  // the stored time is greater than 100
}

TEST_F(SessionCommandsTest, CreateOnAMissingFileAndItsTime) {
    // The session has no time of its own, so the document's time must come from the runs. These
    // also have no sessionId, which matters for the second call.
    ASSERT_TRUE(create(Json::parse(R"({"id":"a"})"),
                       Json::parse(R"([{"updatedAt":7},{"updatedAt":9.5},{"updatedAt":3}])"))
                    .ok());
    Json doc = stored_json();
    EXPECT_EQ(doc["version"], 1);
    EXPECT_EQ(doc["workspaceKey"], kKey);
    EXPECT_EQ(doc["activeSessionId"], "a");
    EXPECT_EQ(doc["sessions"], Json::parse(R"([{"id":"a"}])"));
    EXPECT_EQ(doc["runs"].size(), 3u);
    // The greatest whole number wins: 7 over 3, while 9.5 is passed over because it is not an
    // integer.
    EXPECT_EQ(doc["updatedAt"], 7);

    // `runs` null is the same as no runs: the session's runs are removed.
    ASSERT_TRUE(
        call("ai_create_workspace_session",
             {{"workspaceKey", kKey}, {"session", {{"id", "a"}, {"updatedAt", 300}}}, {"runs", nullptr}})
            .ok());
    doc = stored_json();
    // The session's own time counts as well, and 300 is greater than the stored 7.
    EXPECT_EQ(doc["updatedAt"], 300);
    EXPECT_EQ(doc["runs"].size(), 3u);  // the three runs have no sessionId of "a"
    EXPECT_TRUE(
        starts_with(error_of(call("ai_create_workspace_session",
                                  {{"workspaceKey", kKey}, {"session", {{"id", "a"}}}, {"runs", "x"}})),
                    "invalid args `runs` for command `ai_create_workspace_session`"));
}

TEST_F(SessionCommandsTest, CreateChecksTheIdBeforeReading) {
    // The file cannot be parsed, so the error about the id, and not one about the JSON, proves
    // that the id is checked first.
    store("not json at all");
    // In turn: no object, no id, a blank id, an id that is not text, and a bare string in place of
    // the object.
    for (const char* session : {"null", "{}", R"({"id":"  "})", R"({"id":7})", R"("s-1")"}) {
        EXPECT_EQ(error_of(create(Json::parse(session))), "AI session entry is missing id") << session;
    }
    EXPECT_EQ(error_of(call("ai_create_workspace_session", {{"workspaceKey", kKey}, {"session", nullptr}})),
              "AI session entry is missing id");
    EXPECT_EQ(stored(), "not json at all");
}

TEST_F(SessionCommandsTest, CreateAndSelectRefuseMalformedStores) {
    // An empty file is an error for these two commands, though reading and inspecting accept it.
    // The last row differs between them because select succeeds even when "runs" is not an array.
    const struct {
        const char* stored;
        const char* create_error;
        const char* select_error;  // nullptr: select succeeds
    } cases[] = {
        {"", "AI session file is not valid JSON: ", "AI session file is not valid JSON: "},
        {R"({"version":2,"workspaceKey":"/home/u/proj","sessions":[{"id":"a"}],"runs":[]})",
         "AI session file workspaceKey does not match requested workspace",
         "AI session file workspaceKey does not match requested workspace"},
        {R"({"version":1,"workspaceKey":"/home/u/other","sessions":[{"id":"a"}],"runs":[]})",
         "AI session file workspaceKey does not match requested workspace",
         "AI session file workspaceKey does not match requested workspace"},
        {R"({"version":1,"workspaceKey":"/home/u/proj","runs":[]})",
         "AI session file sessions must be an array", "AI session file sessions must be an array"},
        {R"({"version":1,"workspaceKey":"/home/u/proj","sessions":[{"id":"a"}],"runs":{}})",
         "AI session file runs must be an array", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        store(c.stored);
        EXPECT_TRUE(starts_with(error_of(create(Json::parse(R"({"id":"a"})"))), c.create_error))
            << error_of(create(Json::parse(R"({"id":"a"})")));
        // Checked before select runs, so that a change made by create cannot be blamed on select.
        EXPECT_EQ(stored(), c.stored);
        const Reply selected = select("a", 1);
        if (c.select_error) {
            EXPECT_TRUE(starts_with(error_of(selected), c.select_error)) << error_of(selected);
            EXPECT_EQ(stored(), c.stored);
        } else {
            EXPECT_TRUE(selected.ok()) << selected.data;
        }
    }
}

TEST_F(SessionCommandsTest, OtherVersionsStillReadWriteAndInspect) {
    const std::string v2 = R"({"version":2,"workspaceKey":"/home/u/proj","runs":[
        {"id":"r","sessionId":"s","messageId":"m","turnId":"t","createdAt":1,"updatedAt":2,"status":"queued"}]})";
    store(v2);
    // The text comes back exactly as stored, without new formatting.
    EXPECT_EQ(text_of(read()), v2);
    const Reply inspected = inspect();
    ASSERT_TRUE(inspected.ok()) << inspected.data;
    // A run still marked "queued" in the file counts as interrupted.
    EXPECT_EQ(Json::parse(inspected.data)["hasInterruptedRun"], true);
    ASSERT_TRUE(write(v2).ok());
    EXPECT_EQ(stored_json()["version"], 2);
}

TEST_F(SessionCommandsTest, SelectMarksTheSessionViewed) {
    store(kDocument);
    // Selecting sets the viewed time, removes both notice keys and moves the document's time to
    // the same value, here from 200 to 700.
    const std::string reply = text_of(select("s-1", 700));
    EXPECT_EQ(reply, stored());
    const Json doc = stored_json();
    const Json& session = doc["sessions"][1];
    EXPECT_EQ(session["lastViewedAt"], 700);
    EXPECT_FALSE(session.contains("completedNoticeAt"));
    EXPECT_FALSE(session.contains("completedNoticeMessageId"));
    EXPECT_EQ(doc["activeSessionId"], "s-1");
    EXPECT_EQ(doc["updatedAt"], 700);
    // The document time follows the selection even backwards.
    ASSERT_TRUE(select("s-2", 50).ok());
    // Create keeps the greater time, but select stores what it is given, so 700 drops to 50.
    EXPECT_EQ(stored_json()["updatedAt"], 50);

    const std::string before = stored();
    // The requested id is compared as it is: " s-1" with its leading blank does not find "s-1".
    for (const char* id : {" s-1", "s-3", ""}) {
        EXPECT_EQ(error_of(select(id, 800)), "AI session id is not present in the workspace sessions file")
            << id;
    }
    EXPECT_EQ(stored(), before);
}

TEST_F(SessionCommandsTest, SelectMatchesTheTrimmedStoredId) {
    // Both entries match once the stored ids are trimmed. Only the first is marked, and the active
    // id becomes the requested text without the blanks.
    store(R"({"version":1,"workspaceKey":"/home/u/proj","sessions":[{"id":" s-1 "},{"id":"s-1","n":2}]})");
    ASSERT_TRUE(select("s-1", 5).ok());
    const Json doc = stored_json();
    EXPECT_EQ(doc["sessions"][0]["lastViewedAt"], 5);
    EXPECT_FALSE(doc["sessions"][1].contains("lastViewedAt"));
    EXPECT_EQ(doc["activeSessionId"], "s-1");
}

TEST_F(SessionCommandsTest, InspectClassifiesRuns) {
    // Runs d and e are left out of the result: d has a fractional createdAt and e has no turnId.
    // Both carry the latest time, so counting them by mistake would also change latestRun.
    store(R"({"runs":[
        {"id":"a","sessionId":"s","messageId":"m","turnId":"t","createdAt":1,"updatedAt":5,"outcome":"blocked","status":"streaming"},
        {"id":"b","sessionId":"s","messageId":"m","turnId":"t","createdAt":1,"updatedAt":4,"status":"sent","phase":"running_tool"},
        {"id":"c","sessionId":"s","messageId":"m","turnId":"t","createdAt":1,"updatedAt":4,"status":"sent"},
        {"id":"d","sessionId":"s","messageId":"m","turnId":"t","createdAt":1.5,"updatedAt":9,"status":"queued"},
        {"id":"e","sessionId":"s","messageId":"m","createdAt":1,"updatedAt":9,"status":"queued"}]})");
    const Reply reply = inspect();
    ASSERT_TRUE(reply.ok()) << reply.data;
    const Json inspection = Json::parse(reply.data);
    ASSERT_EQ(inspection["runs"].size(), 3u);
    // The outcome "blocked" decides, although the status still says "streaming".
    EXPECT_EQ(inspection["runs"][0]["classification"], "blocked");
    EXPECT_EQ(inspection["runs"][0]["recoverable"], true);
    // The phase "running_tool" makes b interrupted. Run c has the same status but no phase, and so
    // stays "unknown".
    EXPECT_EQ(inspection["runs"][1]["classification"], "interrupted");
    EXPECT_EQ(inspection["runs"][1]["recoverable"], true);
    EXPECT_EQ(inspection["runs"][2]["classification"], "unknown");
    // Run a has the greatest time among those kept, 5 against 4, but the active run is b, the
    // interrupted one.
    EXPECT_EQ(inspection["latestRun"]["id"], "a");
    EXPECT_EQ(inspection["activeRun"]["id"], "b");
    EXPECT_EQ(inspection["path"], file.string());
}

TEST_F(SessionCommandsTest, InspectOfEmptyAndBrokenFiles) {
    // Compared as text, which also fixes the order of the keys in the reply.
    const std::string empty = R"({"path":")" + file.string() +
                              R"(","runs":[],"latestRun":null,"activeRun":null,"hasInterruptedRun":false})";
    // No file exists yet at this point; the blank files below must give the same inspection.
    EXPECT_EQ(inspect().data, empty);
    for (const char* text : {"", " \n\t"}) {
        store(text);
        // Reading passes the blank text through as it is, while inspecting treats it as a document
        // without runs.
        EXPECT_EQ(text_of(read()), text);
        EXPECT_EQ(inspect().data, empty);
    }
    store("[1]");
    EXPECT_EQ(error_of(inspect()), "AI session file must contain a JSON object");
    store("{]");
    EXPECT_TRUE(starts_with(error_of(inspect()), "AI session file is not valid JSON: "));
}

TEST_F(SessionCommandsTest, ForcedWriteFailuresThroughTheCommands) {
    // A regular file where the sessions folder belongs.
    testing::WorkspaceBuilder(home.path()).file("sessions", "keep");
    EXPECT_TRUE(starts_with(error_of(write(kDocument)), "Unable to create AI sessions directory: "))
        << error_of(write(kDocument));
    // The failed write must not remove or replace the file that stands in the way.
    EXPECT_EQ(read_bytes(home.path() / "sessions"), "keep");
    // Has to go before the next step, which needs a real folder under this name.
    fs::remove(home.path() / "sessions");

    // A folder at the session file's path.
    testing::WorkspaceBuilder(home.path()).file("sessions/" + file.filename().string() + "/inside", "keep");
    // Here the sessions folder is fine and the failure comes later, when the new contents should
    // take the place of a folder that is not empty.
    EXPECT_TRUE(starts_with(error_of(write(kDocument)), "Unable to replace AI session file: "))
        << error_of(write(kDocument));
    EXPECT_EQ(read_bytes(file / "inside"), "keep");
    // The listing must show the blocking folder alone, so a temporary file left behind by the
    // failed write would be found here.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(file.parent_path()))
        names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{file.filename().string()});
}

}  // namespace
}  // namespace brackwen::session_store
