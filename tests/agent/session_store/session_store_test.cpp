/*
 * Exercises loading, migrating and writing the session file of one workspace inside a temporary
 * folder. A load can meet three sources: the current file, an older folder with an index and one
 * file per session, and files stored under older forms of the key. What it takes from the older
 * sources is written to the current file, and the returned text equals the bytes on disk. The
 * fixture supplies the folder and the paths, and each test lays out raw files before calling the
 * store. The later tests cover the writer itself, with its temporary files and its failures.
 */
#include "agent/session_store/session_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "support/workspace_builder.h"

namespace brackwen::session_store {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::TempDir;
using testing::WorkspaceBuilder;

// The canonical form, without a trailing slash; file names are derived from it.
constexpr const char* kKey = "/home/u/proj";

// Builds the text of one per-session file of the older layout. The pieces are pasted in without
// escaping, so id and key must not contain quotes or backslashes, while session_json and runs may
// be JSON of a wrong type on purpose.
std::string older_file(const std::string& id, const std::string& session_json, const std::string& runs = "[]",
                       const std::string& key = kKey) {
    return R"({"version":1,"workspaceKey":")" + key + R"(","sessionId":")" + id + R"(","session":)" +
           session_json + R"(,"runs":)" + runs + "}";
}

// Gives each test its own empty home and the paths that belong to kKey. Nothing is created for the
// key in advance, so a test that writes no file sees a workspace without sessions.
class SessionStoreTest : public ::testing::Test {
  protected:
    SessionStoreTest() : tree(home.path() / "sessions") {
        paths = session_file_paths(home.path() / "sessions", kKey).value();
    }
    // The same stem names the current file (with ".json") and the folder of the older layout, so
    // tests build both from it.
    std::string hex() const { return paths.file.stem().string(); }
    // A tree relative to the session folder.
    WorkspaceBuilder& write(std::string_view rel, std::string_view bytes) { return tree.file(rel, bytes); }

    // Must be declared before tree, because members are initialised in this order and tree takes
    // its root from home.
    TempDir home;
    WorkspaceBuilder tree;
    SessionPaths paths;
};

// The index time 50 beats the file's 40, so the older layout wins. Ids are trimmed and mapped to
// file names, " s 1 " to s_1.json and "s/2" to s_2.json, and "gone" is skipped because it has no
// file.
TEST_F(SessionStoreTest, OlderLayoutNewerThanFileIsMigrated) {
    write(hex() + ".json", R"({"version":1,"workspaceKey":"/home/u/proj","updatedAt":40,"sessions":[]})");
    write(
        hex() + "/index.json",
        R"({"version":1,"workspaceKey":"/home/u/proj","activeSessionId":"","sessionIds":[" s 1 ","s/2","gone"],"updatedAt":50})");
    write(hex() + "/s_1.json", older_file("s 1", R"({"id":"s 1","title":"one"})", R"([{"id":"r1"}])"));
    write(hex() + "/s_2.json", older_file("s/2", R"({"id":"s/2"})", R"([{"id":"r2"},{"id":"r3"}])"));

    auto loaded = load_workspace_sessions(paths, kKey);
    ASSERT_TRUE(loaded) << loaded.message();
    ASSERT_TRUE(loaded->text);
    const Json doc = Json::parse(*loaded->text);
    // The index names no active session, so the first session found takes that place.
    EXPECT_EQ(doc["activeSessionId"], "s 1");
    EXPECT_EQ(doc["sessions"].size(), 2u);
    // One run from the first session file and two from the second.
    EXPECT_EQ(doc["runs"].size(), 3u);
    EXPECT_EQ(doc["updatedAt"], 50);
    EXPECT_EQ(doc["workspaceKey"], kKey);
    EXPECT_EQ(read_bytes(paths.file), *loaded->text);
    // The older folder stays where it was.
    EXPECT_TRUE(fs::exists(paths.older_index));
}

// Migration needs a strictly greater time: 50 against 50 keeps the file. It also comes back byte
// for byte, although its sessions value is a string, so a plain load does not check the shape.
TEST_F(SessionStoreTest, OlderLayoutOfEqualTimeLeavesTheFileAlone) {
    const std::string stored = R"({"updatedAt":50,"sessions":"kept as is"})";
    write(hex() + ".json", stored);
    write(hex() + "/index.json",
          R"({"version":1,"workspaceKey":"/home/u/proj","sessionIds":["a"],"updatedAt":50})");
    write(hex() + "/a.json", older_file("a", R"({"id":"a"})"));
    auto loaded = load_workspace_sessions(paths, kKey);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->text, stored);
    EXPECT_EQ(read_bytes(paths.file), stored);
}

// Each id fails for its own reason: a has no file, b names another workspace, c holds the
// sessionId "x", d is not JSON and e has version 2. With ids listed but none usable, no document
// is made up and no file is written.
TEST_F(SessionStoreTest, ListedIdsWithoutUsableFilesYieldNothing) {
    write(hex() + "/index.json",
          R"({"version":1,"workspaceKey":"/home/u/proj","sessionIds":["a","b","c","d","e"],"updatedAt":50})");
    write(hex() + "/b.json", older_file("b", R"({"id":"b"})", "[]", "/home/u/other"));
    write(hex() + "/c.json", older_file("x", R"({"id":"c"})"));
    write(hex() + "/d.json", "not json");
    write(hex() + "/e.json", R"({"version":2,"workspaceKey":"/home/u/proj","sessionId":"e","session":{}})");
    auto loaded = load_workspace_sessions(paths, kKey);
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->text);
    EXPECT_FALSE(fs::exists(paths.file));

    // Time 1 is less than the index's 50, yet the file is returned, because the older layout has
    // nothing to offer.
    write(hex() + ".json", "{\"updatedAt\":1}");
    loaded = load_workspace_sessions(paths, kKey);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->text, "{\"updatedAt\":1}");
}

// An empty id list is a valid empty workspace, unlike a list whose files are all unusable. The
// padded key still matches, and the active id is trimmed and kept although no such session exists.
TEST_F(SessionStoreTest, IndexWithoutIdsGivesAnEmptyDocument) {
    write(
        hex() + "/index.json",
        R"({"version":1,"workspaceKey":" /home/u/proj ","activeSessionId":" s9 ","sessionIds":[],"updatedAt":7})");
    auto loaded = load_workspace_sessions(paths, kKey);
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(loaded->text);
    // Pins the exact layout: sorted keys, two spaces of indentation and a newline at the end.
    EXPECT_EQ(*loaded->text,
              "{\n  \"activeSessionId\": \"s9\",\n  \"runs\": [],\n  \"sessions\": [],\n  \"updatedAt\": 7,\n"
              "  \"version\": 1,\n  \"workspaceKey\": \"/home/u/proj\"\n}\n");
}

// Session and runs are judged separately. File a has an array for its session, so just its run
// survives; file b has an object for its runs, so just its session survives.
TEST_F(SessionStoreTest, OlderSessionsWithoutObjectsStillGiveTheirRuns) {
    write(hex() + "/index.json",
          R"({"version":1,"workspaceKey":"/home/u/proj","sessionIds":["a","b"],"updatedAt":3})");
    write(hex() + "/a.json", older_file("a", "[]", R"([{"id":"ra"}])"));
    write(hex() + "/b.json", older_file("b", R"({"id":" b "})", "{}"));
    auto loaded = load_workspace_sessions(paths, kKey);
    ASSERT_TRUE(loaded);
    const Json doc = Json::parse(*loaded->text);
    EXPECT_EQ(doc["sessions"].size(), 1u);
    EXPECT_EQ(doc["runs"].size(), 1u);
    // The fallback uses the first session that was kept, with its id " b " trimmed.
    EXPECT_EQ(doc["activeSessionId"], "b");
}

// An index that cannot be parsed, has a negative time or belongs to another workspace counts as
// absent. The stored file is then returned as it is, even though it is not JSON.
TEST_F(SessionStoreTest, UnusableIndexIsIgnored) {
    for (const char* index : {"{not json", R"({"version":1,"workspaceKey":"/home/u/proj","updatedAt":-5})",
                              R"({"version":1,"workspaceKey":"/home/u/other","updatedAt":99})"}) {
        SCOPED_TRACE(index);
        write(hex() + ".json", "plain text");
        write(hex() + "/index.json", index);
        auto loaded = load_workspace_sessions(paths, kKey);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->text, "plain text");
    }
}

TEST_F(SessionStoreTest, ReadFailures) {
    // The byte 0xff cannot occur in UTF-8, so the read is refused before any JSON is looked at.
    write(hex() + ".json", "{\"a\":\"\xff\"}");
    auto bad = load_workspace_sessions(paths, kKey);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.message(), "Unable to read AI session file: stream did not contain valid UTF-8");

    fs::remove(paths.file);
    tree.dir(hex() + ".json/");
    // A folder at the path is an error, whereas a missing file further down is a success holding
    // an empty optional. Callers must check both levels.
    auto dir = read_optional_session_file(paths.file);
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.message(), "Unable to read AI session file: Is a directory (os error 21)");

    auto missing = read_optional_session_file(home.path() / "none.json");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
}

// The text is checked before anything is written, so a refused one leaves no file behind.
TEST_F(SessionStoreTest, MigratedTextMustBeADocument) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"  \n", "AI session file cannot be empty"},
        {"[1]", "AI session file must contain a JSON object"},
        {"{", "AI session file is not valid JSON: "},
    };
    for (const auto& c : cases) {
        auto written = write_migrated_session_text(paths.file, c.text);
        ASSERT_FALSE(written);
        // Compares just the beginning, because the parser's own words follow the JSON message.
        EXPECT_EQ(written.message().rfind(c.error, 0), 0u) << written.message();
    }
    EXPECT_FALSE(fs::exists(paths.file));
}

// Merges two documents for one workspace. The newer one, with time 20 against 10, supplies the
// top-level values and the active id, but sessions are compared one by one: "a" keeps its primary
// copy because 10 is greater than 5. The sources are then renamed and not deleted.
TEST_F(SessionStoreTest, OlderKeyFormsAreMergedAndArchived) {
    const std::string older_form = "legacy:/home/u/proj";
    // The file for an older form is found through the name derived from that form, not through the
    // key written inside it.
    const auto older = session_file_paths(paths.folder, older_form).value();
    write(hex() + ".json",
          R"({"version":1,"workspaceKey":"/home/u/proj","updatedAt":10,"activeSessionId":"a",
              "sessions":[{"id":"a","updatedAt":10,"v":"primary"}],"runs":[],"top":"primary"})");
    write(older.file.filename().string(),
          R"({"version":1,"workspaceKey":"/home/u/proj/","updatedAt":20,"activeSessionId":"b",
              "sessions":[{"id":"a","updatedAt":5,"v":"older"},{"id":"b","updatedAt":20}],"runs":[{"id":"r"}],"top":"older"})");
    tree.dir(older.older_folder.filename().string() + "/");
    // Occupies the first archive name, so the file has to move to ".migrated.1" and must not
    // overwrite this one.
    write(older.file.filename().string() + ".migrated", "taken");

    auto loaded = load_workspace_sessions(paths, kKey, {older_form});
    ASSERT_TRUE(loaded) << loaded.message();
    const Json doc = Json::parse(*loaded->text);
    EXPECT_EQ(doc["top"], "older");
    EXPECT_EQ(doc["activeSessionId"], "b");
    EXPECT_EQ(doc["sessions"][0]["id"], "a");
    EXPECT_EQ(doc["sessions"][0]["v"], "primary");
    EXPECT_EQ(doc["updatedAt"], 20);
    EXPECT_EQ(doc["workspaceKey"], kKey);
    EXPECT_EQ(read_bytes(paths.file), *loaded->text);
    EXPECT_FALSE(fs::exists(older.file));
    EXPECT_FALSE(fs::exists(older.older_folder));
    EXPECT_TRUE(fs::is_directory(older.older_folder.string() + ".migrated"));
    EXPECT_EQ(read_bytes(older.file.string() + ".migrated"), "taken");
    EXPECT_TRUE(fs::exists(older.file.string() + ".migrated.1"));

    // Archived sources are not read again.
    auto again = load_workspace_sessions(paths, kKey, {older_form});
    // With the sources renamed the second load finds just the merged file, so nothing is merged
    // twice.
    ASSERT_TRUE(again);
    EXPECT_EQ(again->text, loaded->text);
}

// An older document is waiting, so the current file has to be parsed, and its text "not json"
// makes the load fail. Both files stay in place, which lets a later load try the merge again.
TEST_F(SessionStoreTest, FailedMergeWritesAndRenamesNothing) {
    const std::string older_form = "legacy:/home/u/proj";
    const auto older = session_file_paths(paths.folder, older_form).value();
    write(hex() + ".json", "not json");
    write(older.file.filename().string(), R"({"workspaceKey":"/home/u/proj","updatedAt":20})");
    auto loaded = load_workspace_sessions(paths, kKey, {older_form});
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.message().rfind("AI session file is not valid JSON: ", 0), 0u);
    EXPECT_EQ(read_bytes(paths.file), "not json");
    EXPECT_TRUE(fs::exists(older.file));
}

TEST_F(SessionStoreTest, ArchiveNames) {
    // A missing source counts as success, so archiving can be asked for without checking first.
    EXPECT_TRUE(archive_migrated_session_path(home.path() / "absent"));
    write("x.json", "1");
    write("x.json.migrated", "0");
    write("x.json.migrated.1", "0");
    ASSERT_TRUE(archive_migrated_session_path(paths.folder / "x.json"));
    // The plain suffix and number 1 are taken, so the next free number is used.
    EXPECT_EQ(read_bytes(paths.folder / "x.json.migrated.2"), "1");
    auto no_name = archive_migrated_session_path("/");
    ASSERT_FALSE(no_name);
    EXPECT_EQ(no_name.message(), "AI session migration path has no file name");
}

TEST_F(SessionStoreTest, WrittenFileIsPrivateAndStaleTempsGo) {
    const std::string stale = ".0123456789abcdef.json.tmp-41-0-00c0ffee";
    const std::string young = ".0123456789abcdef.json.tmp-41-1-00c0ffee";
    const std::string other = ".notes.tmp-41-0-00c0ffee";
    write(stale, "old");
    write(young, "young");
    write(other, "old, but not a session file's");
    // Two hours back, or 7200 seconds, is old enough for the cleaning; the young file keeps its
    // fresh time and so survives.
    const time_t old = ::time(nullptr) - 2 * 3600;
    const struct utimbuf times { old, old };
    // The age is judged by file time, so the times are set back here after the files have been
    // written.
    ASSERT_EQ(::utime((paths.folder / stale).c_str(), &times), 0);
    ASSERT_EQ(::utime((paths.folder / other).c_str(), &times), 0);

    // The write also does the cleaning. It removes a temporary file that is both old and named
    // like a session file's; a fresh one may still belong to a writer at work.
    auto written = write_session_document(paths.file, Json::parse(R"({"b":[],"a":{}})"));
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, "{\n  \"a\": {},\n  \"b\": []\n}\n");
    struct stat st {};
    ASSERT_EQ(::stat(paths.file.c_str(), &st), 0);
    // Read and write for the owner, nothing for the group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(paths.folder / stale));
    EXPECT_TRUE(fs::exists(paths.folder / young));
    EXPECT_TRUE(fs::exists(paths.folder / other));
}

// Lists leftover temporary files. With the error code a missing folder gives an empty list and no
// exception.
std::vector<std::string> temp_files(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        if (e.path().filename().string().find(".tmp-") != std::string::npos)
            out.push_back(e.path().filename());
    }
    return out;
}

// Covers three points of failure: finding the parent, creating the folder and the final
// replacement. What was on disk before must be unchanged after each.
TEST_F(SessionStoreTest, WriteFailuresKeepTheOldFile) {
    auto no_parent = write_session_file_atomically("x.json", "{}");
    ASSERT_FALSE(no_parent);
    EXPECT_EQ(no_parent.message(), "AI session file has no parent directory");

    // A regular file where the sessions folder belongs.
    WorkspaceBuilder(home.path()).file("blocked", "keep");
    auto blocked = write_session_file_atomically(home.path() / "blocked" / "a.json", "{}");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.message().rfind("Unable to create AI sessions directory: ", 0), 0u)
        << blocked.message();
    EXPECT_EQ(read_bytes(home.path() / "blocked"), "keep");

    // A folder at the target path cannot be replaced by a file.
    tree.dir(hex() + ".json/");
    write(hex() + ".json/inside", "keep");
    auto replaced = write_session_file_atomically(paths.file, "{}");
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.message().rfind("Unable to replace AI session file: ", 0), 0u) << replaced.message();
    EXPECT_EQ(read_bytes(paths.file / "inside"), "keep");
    // A failed replacement must remove its own temporary file, as this one is too young for the
    // cleaning to take.
    EXPECT_TRUE(temp_files(paths.folder).empty());
}

// Stricter than a plain load: version and key must fit, because create and select build on the
// result. Blanks around the stored key are tolerated, a trailing slash is not, and an empty file
// is an error, not an empty document.
TEST_F(SessionStoreTest, DocumentOrEmpty) {
    auto empty = load_session_document_or_empty(paths, kKey);
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, empty_session_document(kKey));
    const struct {
        const char* stored;
        // Null marks a text that must load.
        const char* error;
    } cases[] = {
        {R"({"version":1,"workspaceKey":" /home/u/proj "})", nullptr},
        {R"({"version":2,"workspaceKey":"/home/u/proj"})",
         "AI session file workspaceKey does not match requested workspace"},
        {R"({"version":1,"workspaceKey":"/home/u/proj/"})",
         "AI session file workspaceKey does not match requested workspace"},
        {R"([])", "AI session file workspaceKey does not match requested workspace"},
        {"", "AI session file is not valid JSON: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        write(hex() + ".json", c.stored);
        auto doc = load_session_document_or_empty(paths, kKey);
        if (!c.error) {
            EXPECT_TRUE(doc) << doc.message();
        } else {
            ASSERT_FALSE(doc);
            EXPECT_EQ(doc.message().rfind(c.error, 0), 0u) << doc.message();
        }
    }
}

}  // namespace
}  // namespace brackwen::session_store
