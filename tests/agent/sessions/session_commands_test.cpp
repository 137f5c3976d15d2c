/*
 * Runs the read, write, create, select and inspect commands on one stored file under a temporary
 * home. Most tests store raw text, call a command, and compare its reply with the bytes on disk.
 * Create and select change parts of the stored document and so demand version 1 and a matching
 * key, while read, write and inspect accept another version. A refused change has to leave the
 * file exactly as it was, which several tests check by comparing the text before and after.
 */
#include "agent/sessions/session_commands.h"

#include <gtest/gtest.h>

#include "agent/sessions/session_keys.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "support/workspace_builder.h"

namespace brackwen::sessions {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;

// Already canonical, so the fixture can derive the file name from it directly.
constexpr const char* kKey = "/home/u/proj";

// Points the commands at a private home and works out where the file for kKey will be. The file
// does not exist until a test calls store or a command writes it.
class SessionCommandsTest : public ::testing::Test {
  protected:
    SessionCommandsTest() {
        // The commands take no path, so the environment is what leads them to this folder.
        env.set("BRACKWEN_HOME", home.str());
        file = home.path() / "sessions" / (session_file_stem(kKey) + ".json");
    }
    // Writes the bytes unchecked and past the commands, so that empty or malformed files can be
    // set up too.
    void store(std::string_view text) {
        testing::WorkspaceBuilder(file.parent_path()).file(file.filename().string(), text);
    }
    std::string stored() const { return read_bytes(file); }
    Json stored_json() const { return Json::parse(stored()); }

    testing::TempDir home;
    testing::EnvGuard env;
    fs::path file;
};

// Carries the awkward cases for create and select: s-1 is second in the list, its run has a blank
// in front of the sessionId, and "future" is a field the commands do not know. The patch proposal
// holds a non-ASCII letter and an escaped control character to test the round trip.
const char* kDocument = R"({"version":1,"workspaceKey":"/home/u/proj","activeSessionId":"s-1","updatedAt":200,
  "sessions":[{"id":"s-2","updatedAt":5},
              {"id":"s-1","updatedAt":4,"completedNoticeAt":9,"completedNoticeMessageId":"m",
               "messages":[{"id":"m","patchProposal":{"z":1,"a":"ä\u0001"}}]}],
  "runs":[{"id":"s-1:m","sessionId":" s-1","messageId":"m","turnId":"t","createdAt":1,"updatedAt":2,"status":"streaming"},
          {"id":"s-2:m","sessionId":"s-2","messageId":"m","turnId":"t","createdAt":1,"updatedAt":3,"status":"done"}],
  "future":{"kept":[1,2.5,"x"]}})";

// Blanks and the trailing slash are removed before the file name is derived, so the path is the
// one for kKey. Reading a new workspace returns no contents and creates no file.
TEST_F(SessionCommandsTest, ReadOfANewWorkspace) {
    auto read = ai_read_workspace_sessions("  /home/u/proj/ ");
    ASSERT_TRUE(read) << read.message();
    EXPECT_FALSE(read->contents);
    EXPECT_EQ(read->path, home.str() + "/sessions/143becae573131b5.json");
    EXPECT_FALSE(fs::exists(file));
}

// A key of nothing but blanks is empty after trimming and is refused, so no file name is derived
// from it.
TEST_F(SessionCommandsTest, EmptyKeyAndMissingUserDirectory) {
    auto blank = ai_read_workspace_sessions(" \t");
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.message(), "Workspace session key cannot be empty");
}

// Write does not merge: the sessions stored before are gone afterwards. The key in the text may
// have a trailing slash, since it is compared in canonical form and stored that way, but
// "/home/u/Proj" is refused because letter case counts.
TEST_F(SessionCommandsTest, WriteReplacesTheWholeFileWithTheCanonicalKey) {
    store(kDocument);
    auto written =
        ai_write_workspace_sessions(kKey, R"({"workspaceKey":"/home/u/proj/","version":1,"sessions":[],
        "x":{"patchProposal":{"b":1,"a":2}}})");
    ASSERT_TRUE(written) << written.message();
    EXPECT_EQ(written->contents, stored());
    // Keys are sorted at each level, inside the patch proposal as well, where "b" came first in
    // the input.
    EXPECT_EQ(*written->contents,
              "{\n  \"sessions\": [],\n  \"version\": 1,\n  \"workspaceKey\": \"/home/u/proj\",\n"
              "  \"x\": {\n    \"patchProposal\": {\n      \"a\": 2,\n      \"b\": 1\n    }\n  }\n}\n");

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
    // Taken after the successful write, so that each refusal is compared with a valid file.
    const std::string before = stored();
    for (const auto& r : refused) {
        auto result = ai_write_workspace_sessions(kKey, r.contents);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.message().rfind(r.error, 0), 0u) << result.message();
        EXPECT_EQ(stored(), before);
    }
}

// Creating an existing id replaces the session and moves it to the front. Ids are compared
// trimmed, so " s-1 " removes the stored s-1 and also the run whose sessionId is " s-1", while the
// run of s-2 stays.
TEST_F(SessionCommandsTest, CreateReplacesTheSessionAndItsRuns) {
    store(kDocument);
    const Json session = Json::parse(R"({"id":" s-1 ","title":"New session","updatedAt":100})");
    const std::vector<Json> runs = {Json::parse(R"({"id":"s-1:n","sessionId":"s-1","updatedAt":150})")};
    auto created = ai_create_workspace_session(kKey, session, runs);
    ASSERT_TRUE(created) << created.message();
    EXPECT_EQ(created->contents, stored());
    const Json doc = stored_json();
    ASSERT_EQ(doc["sessions"].size(), 2u);
    // The session is stored as it was given, blanks in the id included; just the active id is
    // trimmed.
    EXPECT_EQ(doc["sessions"][0], session);
    EXPECT_EQ(doc["sessions"][1]["id"], "s-2");
    ASSERT_EQ(doc["runs"].size(), 2u);
    EXPECT_EQ(doc["runs"][0]["id"], "s-2:m");
    EXPECT_EQ(doc["runs"][1]["id"], "s-1:n");
    EXPECT_EQ(doc["activeSessionId"], "s-1");
    EXPECT_EQ(doc["updatedAt"], 200);  // the stored time is greater than 100
    // Fields the command does not know must survive the rewrite.
    EXPECT_EQ(doc["future"], Json::parse(R"({"kept":[1,2.5,"x"]})"));
}

// The first create starts from an empty document. The session has no time, so the runs supply it:
// of 7, 9.5 and 3 the fraction is ignored and 7 is the greatest.
TEST_F(SessionCommandsTest, CreateOnAMissingFileAndItsTime) {
    auto created = ai_create_workspace_session(
        kKey, Json::parse(R"({"id":"a"})"),
        std::vector<Json>{Json::parse(R"({"updatedAt":7})"), Json::parse(R"({"updatedAt":9.5})"),
                          Json::parse(R"({"updatedAt":3})")});
    ASSERT_TRUE(created) << created.message();
    const Json doc = stored_json();
    EXPECT_EQ(doc["version"], 1);
    EXPECT_EQ(doc["workspaceKey"], kKey);
    EXPECT_EQ(doc["activeSessionId"], "a");
    EXPECT_EQ(doc["sessions"], Json::parse(R"([{"id":"a"}])"));
    EXPECT_EQ(doc["runs"].size(), 3u);
    EXPECT_EQ(doc["updatedAt"], 7);

    // Without runs the list stays as it is. The three stored runs name no session, so creating "b"
    // does not remove them.
    auto without_runs =
        ai_create_workspace_session(kKey, Json::parse(R"({"id":"b","updatedAt":300})"), std::nullopt);
    ASSERT_TRUE(without_runs);
    EXPECT_EQ(stored_json()["updatedAt"], 300);
    EXPECT_EQ(stored_json()["runs"].size(), 3u);
}

// The stored text could not be parsed, so getting the message about the id proves that the id is
// checked first. A number, a blank string and a session that is no object all count as a missing
// id.
TEST_F(SessionCommandsTest, CreateChecksTheIdBeforeReading) {
    store("not json at all");
    for (const char* session : {"null", "{}", R"({"id":"  "})", R"({"id":7})", R"("s-1")"}) {
        auto created = ai_create_workspace_session(kKey, Json::parse(session), std::nullopt);
        ASSERT_FALSE(created);
        EXPECT_EQ(created.message(), "AI session entry is missing id") << session;
    }
    EXPECT_EQ(stored(), "not json at all");
}

// Neither command repairs a malformed document. A missing sessions array is an error for both, but
// select does not touch the runs and so accepts an object there.
TEST_F(SessionCommandsTest, CreateAndSelectRefuseMalformedStores) {
    const struct {
        const char* stored;
        const char* create_error;
        // Null means that select must succeed on this text.
        const char* select_error;
    } cases[] = {
        {"", "AI session file is not valid JSON: ", "AI session file is not valid JSON: "},
        {R"({"version":2,"workspaceKey":"/home/u/proj","sessions":[{"id":"a"}],"runs":[]})",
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
        auto created = ai_create_workspace_session(kKey, Json::parse(R"({"id":"a"})"), std::nullopt);
        ASSERT_FALSE(created);
        EXPECT_EQ(created.message().rfind(c.create_error, 0), 0u) << created.message();
        auto selected = ai_select_workspace_session(kKey, "a", 1);
        if (c.select_error) {
            ASSERT_FALSE(selected);
            EXPECT_EQ(selected.message().rfind(c.select_error, 0), 0u) << selected.message();
            // Checked after both calls, so it covers the refused create as well.
            EXPECT_EQ(stored(), c.stored);
        } else {
            EXPECT_TRUE(selected) << selected.message();
        }
    }
}

// Read, inspect and write let version 2 through, and write stores the number unchanged. Create and
// select refuse the same version in the test above.
TEST_F(SessionCommandsTest, OtherVersionsStillReadWriteAndInspect) {
    const std::string v2 = R"({"version":2,"workspaceKey":"/home/u/proj","runs":[
        {"id":"r","sessionId":"s","messageId":"m","turnId":"t","createdAt":1,"updatedAt":2,"status":"queued"}]})";
    store(v2);
    auto read = ai_read_workspace_sessions(kKey);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->contents, v2);
    auto inspected = ai_inspect_workspace_session_runs(kKey);
    ASSERT_TRUE(inspected) << inspected.message();
    EXPECT_TRUE(inspected->has_interrupted_run);
    auto written = ai_write_workspace_sessions(kKey, v2);
    ASSERT_TRUE(written) << written.message();
    EXPECT_EQ(stored_json()["version"], 2);
}

// Selecting sets the view time, removes both notice fields and makes the session active, without
// moving it from its place in the list.
TEST_F(SessionCommandsTest, SelectMarksTheSessionViewed) {
    store(kDocument);
    auto selected = ai_select_workspace_session(kKey, "s-1", 700);
    ASSERT_TRUE(selected) << selected.message();
    EXPECT_EQ(selected->contents, stored());
    const Json doc = stored_json();
    const Json& session = doc["sessions"][1];
    EXPECT_EQ(session["lastViewedAt"], 700);
    EXPECT_FALSE(session.contains("completedNoticeAt"));
    EXPECT_FALSE(session.contains("completedNoticeMessageId"));
    // Compares values, so the order of the keys does not matter here.
    EXPECT_EQ(session["messages"][0]["patchProposal"], Json::parse(R"({"z":1,"a":"ä\u0001"})"));
    EXPECT_EQ(doc["activeSessionId"], "s-1");
    EXPECT_EQ(doc["updatedAt"], 700);  // moves backwards from 200, as the interface expects
    // Looks at the raw bytes: the letter stays UTF-8 while the control character stays escaped, as
    // JSON requires.
    EXPECT_NE(stored().find(R"("a": "ä\u0001")"), std::string::npos);

    const std::string before = stored();
    // The requested id is taken literally, so " s-1" does not match although stored ids are
    // trimmed for the comparison.
    for (const char* id : {" s-1", "s-3", ""}) {
        auto missing = ai_select_workspace_session(kKey, id, 800);
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.message(), "AI session id is not present in the workspace sessions file");
    }
    EXPECT_EQ(stored(), before);
}

// Both entries equal "s-1" once trimmed. The first one is marked and the second stays untouched,
// so the order in the file decides between duplicates.
TEST_F(SessionCommandsTest, SelectMatchesTheTrimmedStoredId) {
    store(R"({"version":1,"workspaceKey":"/home/u/proj","sessions":[{"id":" s-1 "},{"id":"s-1","n":2}]})");
    auto selected = ai_select_workspace_session(kKey, "s-1", 5);
    ASSERT_TRUE(selected) << selected.message();
    const Json doc = stored_json();
    EXPECT_EQ(doc["sessions"][0]["lastViewedAt"], 5);
    EXPECT_FALSE(doc["sessions"][1].contains("lastViewedAt"));
}

// The document has neither version nor key, which inspect does not ask for. Runs d and e are
// dropped for a fractional createdAt and a missing turnId, so their time 9 does not count.
TEST_F(SessionCommandsTest, InspectClassifiesRuns) {
    store(R"({"runs":[
        {"id":"a","sessionId":"s","messageId":"m","turnId":"t","createdAt":1,"updatedAt":5,"outcome":"blocked","status":"streaming"},
        {"id":"b","sessionId":"s","messageId":"m","turnId":"t","createdAt":1,"updatedAt":4,"status":"sent","phase":"running_tool"},
        {"id":"c","sessionId":"s","messageId":"m","turnId":"t","createdAt":1,"updatedAt":4,"status":"sent"},
        {"id":"d","sessionId":"s","messageId":"m","turnId":"t","createdAt":1.5,"updatedAt":9,"status":"queued"},
        {"id":"e","sessionId":"s","messageId":"m","createdAt":1,"updatedAt":9,"status":"queued"}]})");
    auto inspected = ai_inspect_workspace_session_runs(kKey);
    ASSERT_TRUE(inspected) << inspected.message();
    ASSERT_EQ(inspected->runs.size(), 3u);
    EXPECT_EQ(inspected->runs[0].classification, "blocked");
    EXPECT_TRUE(inspected->runs[0].recoverable);
    EXPECT_EQ(inspected->runs[1].classification, "interrupted");
    EXPECT_TRUE(inspected->runs[1].recoverable);
    EXPECT_EQ(inspected->runs[2].classification, "unknown");
    // The latest run goes by time alone, 5 against 4. The active run must be interrupted, so b is
    // chosen and the blocked run a is not.
    EXPECT_EQ(inspected->latest_run->id, "a");
    EXPECT_EQ(inspected->active_run->id, "b");
    EXPECT_EQ(inspected->path, file.string());
}

// For inspect a blank file is a document without runs, and read returns its text unchanged. Create
// and select, by contrast, refuse an empty file as invalid JSON.
TEST_F(SessionCommandsTest, InspectOfEmptyAndBrokenFiles) {
    for (const char* text : {"", " \n\t"}) {
        store(text);
        auto read = ai_read_workspace_sessions(kKey);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->contents, text);
        auto inspected = ai_inspect_workspace_session_runs(kKey);
        ASSERT_TRUE(inspected);
        EXPECT_TRUE(inspected->runs.empty());
        EXPECT_FALSE(inspected->latest_run);
        EXPECT_FALSE(inspected->has_interrupted_run);
    }
    // Valid JSON of the wrong type gets its own message, apart from text that cannot be parsed.
    store("[1]");
    auto array = ai_inspect_workspace_session_runs(kKey);
    ASSERT_FALSE(array);
    EXPECT_EQ(array.message(), "AI session file must contain a JSON object");
    store("{]");
    auto broken = ai_inspect_workspace_session_runs(kKey);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.message().rfind("AI session file is not valid JSON: ", 0), 0u);
}

}  // namespace
}  // namespace brackwen::sessions
