// The digest of the bytes each change left, on the records of every tool
// that changes files and of ai_apply_patch, and the restore's check of the
// digests the interface sends back.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "agent/edits/turn_file_changes.h"
#include "agent/patch/patch_commands.h"
#include "agent/tools/git_fixture.h"
#include "agent/tools/tool_dispatcher.h"
#include "base/cancel.h"
#include "base/file_io.h"
#include "base/hash.h"
#include "support/env_guard.h"

namespace brackwen::patch {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Follows the digest of a changed file from the tool that made the change to the restore that
// relies on it. Tools run through the dispatcher into one change log, and the digests in its
// records are compared with the bytes on disk. Change lists then go to the restore command, which
// must refuse the whole request if one expectation fails. The last test reads the request's JSON
// form. Three states matter throughout: a digest that must match, a null that means no file, and
// no expectation at all.
class NullSink : public tools::WorkspaceToolEventSink {
  public:
    void emit(protocol::AiStreamEvent) override {}
};

// A failed read gives a marker text, so a file that is gone can be checked with the same one-line
// comparison as a file that exists.
std::string bytes_of(const fs::path& path) {
    auto bytes = read_file_bytes(path);
    return bytes ? *bytes : std::string("<missing>");
}

class RunRecords : public ::testing::Test {
  protected:
    RunRecords() {
        env_.set("BRACKWEN_HOME", (repo_.temp() / "home").string());
        context_.workspace_root = repo_.root();
        context_.agent_mode = true;
    }

    // Runs one tool call through the dispatcher into the turn's change log.
    void call(const std::string& name, const json& arguments) {
        NullSink sink;
        // The token and the change log belong to the fixture and are passed by pointer, so several
        // calls in one test add to the same log.
        tools::DispatchTurn turn{context_, sink, "s", "m", &token_, &changes_, {}, tools::UserDirectoryFacts{}};
        auto records = execute_workspace_tool(turn, {protocol::WorkspaceToolCall{std::string("c"), name, arguments}});
        // A fatal failure leaves only this helper; the test that called it goes on with its next
        // step.
        ASSERT_TRUE(records.at(0).ok) << name << ": " << records.at(0).text;
    }

    // Declared first and so destroyed last: the home folder set in the constructor lies under this
    // repository's temporary folder.
    tools::testing::GitRepo repo_;
    brackwen::testing::EnvGuard env_;
    tools::WorkspaceToolContext context_;
    CancellationToken token_;
    edits::TurnFileChanges changes_;
};

TEST_F(RunRecords, EveryFileChangingToolRecordsTheDigestOfTheBytesItLeft) {
    // These four files exist and are committed before the tools run. bom.txt and twice.txt are
    // left out, so the tools create them.
    repo_.write("replace.txt", "alpha beta\n");
    repo_.write("patch.txt", "one\ntwo\n");
    repo_.write("command.txt", "before\n");
    repo_.write("gone.txt", "bye\n");
    repo_.commit_all();

    // A byte-order mark is part of the bytes, not of the text.
    call("write_file", {{"path", "bom.txt"}, {"contents", "hello\n"}, {"encoding", "utf-8-bom"}});
    call("write_file", {{"path", "twice.txt"}, {"contents", "first\n"}});
    // Writing the same path again must not add a second record; the one for twice.txt has to end
    // with the digest of "second\n".
    call("write_file", {{"path", "twice.txt"}, {"contents", "second\n"}});
    call("replace_text", {{"path", "replace.txt"}, {"oldText", "beta"}, {"newText", "gamma"}});
    call("apply_patch", {{"edits", {{{"path", "patch.txt"}, {"oldText", "two"}, {"newText", "TWO"}}}}});
    // The command tool has no path field to take the file from, yet the changes these two commands
    // make on disk must show up in the log.
    call("run_command", {{"command", "python3"}, {"args", {"-c", "open('command.txt','w').write('after\\n')"}}});
    call("run_command", {{"command", "cmake"}, {"args", {"-E", "rm", "gone.txt"}}});

    std::map<std::string, protocol::AiModifiedFile> records;
    for (auto& record : edits::sorted_modified_files(changes_))
        records.emplace(record.path, std::move(record));
    // Seven calls but six files, because twice.txt was written twice.
    ASSERT_EQ(records.size(), 6u);
    for (const char* path : {"bom.txt", "twice.txt", "replace.txt", "patch.txt", "command.txt"}) {
        SCOPED_TRACE(path);
        const auto& record = records.at(path);
        // The expected digest is taken from the file as it is now, so it covers the bytes really
        // on disk and not the text passed to the tool.
        EXPECT_EQ(record.after_sha256, sha256_hex(bytes_of(repo_.root() / path)));
        // A SHA-256 digest has 32 bytes, written as two hex digits each.
        EXPECT_EQ(record.after_sha256->size(), 64u);
    }
    // Shows that the mark really reached the disk; otherwise the digest check above would also
    // pass for a file without it.
    EXPECT_EQ(bytes_of(repo_.root() / "bom.txt"), "\xEF\xBB\xBFhello\n");
    EXPECT_EQ(records.at("twice.txt").after_sha256, sha256_hex("second\n"));
    EXPECT_EQ(records.at("gone.txt").status, protocol::FileChangeKind::Deleted);
    // A deleted file has no bytes to digest. The JSON must still carry the key with a null,
    // because a missing key has another meaning when a restore request is read.
    EXPECT_EQ(records.at("gone.txt").after_sha256, std::nullopt);
    EXPECT_NE(edits::modified_file_record_json(records.at("gone.txt")).find(R"("afterSha256":null)"),
              std::string::npos);
}

TEST_F(RunRecords, AppliedPatchRecordCarriesTheDigest) {
    repo_.write("a.txt", "let x = 1;\n");
    // The offsets count from 0 and the end is exclusive: in "let x = 1;" the range 8 to 9 covers
    // just the "1", which becomes "2".
    protocol::ApplyAiPatchRequest request{"p1", "s", "m", (repo_.root() / "a.txt").string(), 8, 9, "1", "2"};
    auto applied = ai_apply_patch(request);
    ASSERT_TRUE(applied) << applied.message();
    EXPECT_EQ(applied->modifiedFile.after_sha256, sha256_hex("let x = 2;\n"));
    EXPECT_NE(applied_patch_file_json(*applied).find(R"("afterSha256":")" + sha256_hex("let x = 2;\n") + "\""),
              std::string::npos);
}

// Empty contents ask for the file to be removed. For the expectation, an empty outer optional
// means no check, while a set outer with an empty inner one means that the file must not exist.
protocol::AiRestoreModifiedFileChange change(const fs::path& path, std::optional<std::string> contents,
                                             std::optional<std::optional<std::string>> expected) {
    protocol::AiRestoreModifiedFileChange out;
    out.path = path.string();
    out.restore_contents = std::move(contents);
    out.expected_sha256 = std::move(expected);
    return out;
}

TEST_F(RunRecords, RestoreChecksEveryExpectationBeforeWritingAnything) {
    const fs::path root = repo_.root();
    // The contents of b.txt do not match the digest the cases expect for it, as if someone had
    // edited the file after the agent; the other files still hold what the agent left.
    repo_.write("a.txt", "agent a\n");
    repo_.write("b.txt", "edited since\n");
    repo_.write("new.txt", "agent created\n");
    repo_.write("C.txt", "agent C\n");
    const std::string stale = "Files changed after the agent edited them: ";

    struct Case {
        const char* name;
        std::vector<protocol::AiRestoreModifiedFileChange> changes;
        std::optional<std::string> error;  // none: the restore succeeds
    };
    // Each case holds at least one expectation that fails, and some mix it with ones that match,
    // to show that the matching files are not restored either. The error lists only the stale
    // paths, in request order, joined by a comma and a space.
    const std::vector<Case> cases = {
        {"one stale among three",
         {change(root / "a.txt", "old a\n", sha256_hex("agent a\n")),
          change(root / "b.txt", "old b\n", sha256_hex("agent b\n")),
          change(root / "new.txt", std::nullopt, sha256_hex("agent created\n"))},
         stale + (root / "b.txt").string()},
        {"two stale, in request order",
         {change(root / "new.txt", std::nullopt, sha256_hex("other\n")),
          change(root / "a.txt", "old a\n", sha256_hex("agent a\n")),
          change(root / "b.txt", "old b\n", sha256_hex("agent b\n"))},
         stale + (root / "new.txt").string() + ", " + (root / "b.txt").string()},
        {"a null expectation wants no file",
         {change(root / "a.txt", "old a\n", std::optional<std::string>())}, stale + (root / "a.txt").string()},
        // "c.txt" does not exist: the path is not found under another case.
        {"paths compare exactly", {change(root / "c.txt", "old c\n", sha256_hex("agent C\n"))},
         stale + (root / "c.txt").string()},
        {"a folder is no expected file", {change(root, "x", sha256_hex(""))}, stale + root.string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto restored = ai_restore_modified_files({c.changes});
        ASSERT_FALSE(restored);
        // Each case in the table has an error text, so the optional can be dereferenced here.
        EXPECT_EQ(restored.message(), *c.error);
        // The files are checked after each case, and the cases share them: a refused restore that
        // wrote something would also spoil the cases that follow.
        EXPECT_EQ(bytes_of(root / "a.txt"), "agent a\n");
        EXPECT_EQ(bytes_of(root / "b.txt"), "edited since\n");
        EXPECT_EQ(bytes_of(root / "new.txt"), "agent created\n");
        EXPECT_EQ(bytes_of(root / "C.txt"), "agent C\n");
    }

    // Matching expectations, a null one for a file that is gone, and a change
    // without one: the restore goes ahead.
    fs::remove(root / "C.txt");
    // C.txt has just been removed, so its null expectation now holds and the restore creates it
    // again. b.txt carries no expectation and is overwritten although its contents had changed.
    auto restored = ai_restore_modified_files({{change(root / "a.txt", "old a\n", sha256_hex("agent a\n")),
                                                change(root / "new.txt", std::nullopt, sha256_hex("agent created\n")),
                                                change(root / "C.txt", "old C\n", std::optional<std::string>()),
                                                change(root / "b.txt", "old b\n", std::nullopt)}});
    ASSERT_TRUE(restored) << restored.message();
    EXPECT_EQ(bytes_of(root / "a.txt"), "old a\n");
    EXPECT_EQ(bytes_of(root / "new.txt"), "<missing>");
    EXPECT_EQ(bytes_of(root / "C.txt"), "old C\n");
    EXPECT_EQ(bytes_of(root / "b.txt"), "old b\n");
}

TEST(RestoreRequestRecord, ExpectedDigestIsOptionalAndNullMeansAbsent) {
    // Covers both forms of a file entry. In the array form the digest is the fourth element, and
    // an array of three elements counts as having no expectation, just like an object without the
    // key.
    const struct {
        const char* json;
        std::optional<std::optional<std::string>> expected;
    } cases[] = {
        {R"({"files":[{"path":"a"}]})", std::nullopt},
        {R"({"files":[{"path":"a","expectedSha256":null}]})", std::optional<std::string>()},
        {R"({"files":[{"path":"a","expectedSha256":"ab"}]})", std::optional<std::string>("ab")},
        {R"({"files":[["a",null,null,"ab"]]})", std::optional<std::string>("ab")},
        {R"({"files":[["a",null,null]]})", std::nullopt},
    };
    for (const auto& c : cases) {
        auto request = protocol::read_restore_request_value(protocol::Json::parse(c.json));
        ASSERT_TRUE(request) << c.json << ": " << request.message();
        // Compares nested optionals, so a reader that treated null and a missing key alike would
        // fail.
        EXPECT_EQ(request->files.at(0).expected_sha256, c.expected) << c.json;
    }
    // A number is refused and not turned into text, so a malformed expectation cannot pass as no
    // expectation.
    auto wrong = protocol::read_restore_request_value(protocol::Json::parse(R"({"files":[{"path":"a","expectedSha256":1}]})"));
    EXPECT_FALSE(wrong);
}

}  // namespace
}  // namespace brackwen::patch
