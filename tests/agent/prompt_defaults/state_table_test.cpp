// How each kind of `.defaults-state.json` is handled: every row starts from the
// same prompt files (an edited agent.md, an unchanged ask.md, no plan.md) and
// checks the result, the WARN line, the state backup and which files changed.

#include <optional>

#include "fixture.h"

namespace brackwen::prompt_defaults::test {
namespace {

// Changes only ASCII letters, independent of the locale; the digits of a hash stay as they are.
std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Builds a compact schema 2 state. The applied text is inserted as it stands, so callers join
// several entries with commas themselves, and "" gives an empty object.
std::string state_json(std::string_view version, const std::string& applied) {
    return "{\"schemaVersion\":2,\"packageVersion\":\"" + std::string(version) + "\",\"appliedDefaults\":{" +
           applied + "}}";
}

std::string entry(std::string_view name, const std::string& hash) {
    return "\"" + std::string(name) + "\":\"" + hash + "\"";
}

// One state file and everything expected of the run that meets it. A row describes either a
// failure, with a message and flag, or a success, with an optional warning and state backup; the
// set of changed files applies to both.
struct Row {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    std::optional<std::string> state;  // nullopt: no state file
    // Failure expected: the exact message and the flag.
    std::optional<std::string> failure;
    // Looked at only when a failure is expected.
    bool use_embedded = false;
    // The WARN line: text before the backup path, text that follows it (a prefix of the rest).
    std::string warn;
    std::string warn_tail;
    std::string kind;               // kind of the state backup, "" for none
    // Empty in the failure rows: a refused state must leave the prompts alone.
    std::set<std::string> changed;  // prompt files whose bytes changed
};

// The user's own text, which must either stay in agent.md or turn up unchanged in a backup.
const std::string EDITED_AGENT = "# My own agent prompt\n\nDo it my way.\n";

// The rows fall into three groups. A state that is broken or of an older schema is set aside, and
// the run goes on as if there were none. A state from a newer schema or version, or one that
// contradicts this version, stops the run. A usable state decides for each file whether an edit is
// kept or replaced.
std::vector<Row> rows() {
    const std::string v(PACKAGE_VERSION);
    // Expected when a state of the same version has a different hash for agent.md, and also when
    // it has no entry while the file differs from the packaged text. A missing entry for a missing
    // file is no conflict: plan.md is simply created.
    const std::string conflict_agent = "Agent prompt defaults conflict for Brackwen version " + v +
                                       " file=agent.md: the recorded packaged hash differs from this binary; "
                                       "refusing an ambiguous same-version replacement";
    // A correct hash short of its last digit, so that only the length check can reject it.
    const std::string hash63 = packaged_hash("agent.md").substr(0, 63);
    // The schema number is judged before anything else. 4294967296 is 2^32, which would turn into
    // 0 if cut to 32 bits and be reported as unsupported schema 0; the row expects an invalid
    // schema instead. 2.0 is refused as well, since only an integer counts. With the number
    // accepted, field types, missing fields, hashes and the package version have messages of their
    // own.
    return {
        {"missing", std::nullopt, {}, false, "", "", "", {"agent.md", "plan.md"}},
        {"not_json",
         "{\"schemaVersion\": 2,",
         {},
         false,
         "Invalid Agent prompt defaults state backed up path=",
         " error=",
         "corrupt",
         {"agent.md", "plan.md"}},
        {"no_schema",
         "{\"packageVersion\":\"0.6.1\",\"appliedDefaults\":{}}",
         {},
         false,
         "Invalid Agent prompt defaults schema backed up path=",
         "",
         "corrupt",
         {"agent.md", "plan.md"}},
        {"not_an_object",
         "[2]",
         {},
         false,
         "Invalid Agent prompt defaults schema backed up path=",
         "",
         "corrupt",
         {"agent.md", "plan.md"}},
        {"schema_2_pow_32",
         "{\"schemaVersion\":4294967296,\"packageVersion\":\"0.6.1\",\"appliedDefaults\":{}}",
         {},
         false,
         "Invalid Agent prompt defaults schema backed up path=",
         "",
         "corrupt",
         {"agent.md", "plan.md"}},
        {"schema_float",
         "{\"schemaVersion\":2.0,\"packageVersion\":\"0.6.1\",\"appliedDefaults\":{}}",
         {},
         false,
         "Invalid Agent prompt defaults schema backed up path=",
         "",
         "corrupt",
         {"agent.md", "plan.md"}},
        {"schema_1",
         "{\"schemaVersion\":1,\"hashes\":{}}",
         {},
         false,
         "Unsupported Agent prompt defaults state backed up path=",
         " schema=1",
         "unsupported",
         {"agent.md", "plan.md"}},
        {"schema_0",
         "{\"schemaVersion\":0}",
         {},
         false,
         "Unsupported Agent prompt defaults state backed up path=",
         " schema=0",
         "unsupported",
         {"agent.md", "plan.md"}},
        {"schema_3",
         "{\"schemaVersion\":3,\"packageVersion\":\"9.0.0\"}",
         "Agent prompt defaults state schema 3 is newer than supported schema 2",
         true,
         "",
         "",
         "",
         {}},
        {"wrong_type",
         "{\"schemaVersion\":2,\"packageVersion\":5,\"appliedDefaults\":{}}",
         {},
         false,
         "Invalid Agent prompt defaults state backed up path=",
         " error=invalid type for `packageVersion`: expected a string, found number",
         "corrupt",
         {"agent.md", "plan.md"}},
        {"missing_key",
         "{\"schemaVersion\":2,\"packageVersion\":\"0.6.1\"}",
         {},
         false,
         "Invalid Agent prompt defaults state backed up path=",
         " error=missing field `appliedDefaults`",
         "corrupt",
         {"agent.md", "plan.md"}},
        {"hash_63",
         state_json("0.6.1", entry("agent.md", hash63)),
         {},
         false,
         "Invalid Agent prompt defaults hashes backed up path=",
         "",
         "corrupt",
         {"agent.md", "plan.md"}},
        {"hash_not_hex",
         state_json("0.6.1", entry("agent.md", std::string(63, 'a') + "g")),
         {},
         false,
         "Invalid Agent prompt defaults hashes backed up path=",
         "",
         "corrupt",
         {"agent.md", "plan.md"}},
        // Upper-case hex is a valid record: the edit of the current default is kept.
        {"upper_case_hex",
         state_json("0.6.1", entry("agent.md", upper(packaged_hash("agent.md")))),
         {},
         false,
         "",
         "",
         "",
         {"plan.md"}},
        {"version_x_y",
         state_json("x.y", ""),
         {},
         false,
         "Invalid Agent prompt defaults package version backed up path=",
         " error=unexpected character 'x' while parsing major version number",
         "corrupt",
         {"agent.md", "plan.md"}},
        {"version_0_7_0",
         state_json("0.7.0", ""),
         "Agent prompt defaults were applied by newer Brackwen version 0.7.0; current version " + v +
             " will not replace them",
         true,
         "",
         "",
         "",
         {}},
        {"same_version_differing_entry",
         state_json(v, entry("agent.md", std::string(64, '0'))),
         conflict_agent,
         true,
         "",
         "",
         "",
         {}},
        {"same_version_no_entry_file_differs", state_json(v, ""), conflict_agent, true, "", "", "", {}},
        {"same_version_no_entry_no_file",
         state_json(v, entry("agent.md", packaged_hash("agent.md")) + "," +
                           entry("ask.md", packaged_hash("ask.md"))),
         {},
         false,
         "",
         "",
         "",
         {"plan.md"}},
        // An older release's state: the edited agent.md has an outdated record and is replaced.
        {"older_version",
         state_json("0.6.1", entry("agent.md", std::string(64, 'e'))),
         {},
         false,
         "",
         "",
         "",
         {"agent.md", "plan.md"}},
    };
}

// Combines the temporary user directory with one row per test, so each row starts from an empty
// home.
class StateTable : public PromptDefaultsTest, public ::testing::WithParamInterface<Row> {};

TEST_P(StateTable, HandlesTheStateFile) {
    const Row& row = GetParam();
    // agent.md always starts as an edit, so whether it survives shows how the run judged the
    // state.
    put(agents() / "agent.md", EDITED_AGENT);
    // Already equal to the packaged text, so no row lists it as changed.
    put(agents() / "ask.md", builtin("ask.md"));
    if (row.state) put(state_path(), *row.state);
    // plan.md does not exist yet. Its creation still counts as a change, because the bytes read
    // afterwards differ from this first reading.
    std::map<std::string, std::string> before;
    for (const auto* n : {"agent.md", "ask.md", "plan.md"})
        before[n] = read_bytes(agents() / n);

    // Called directly on the folder, without the locking wrapper, to get the full result.
    auto result = sync_agent_prompt_defaults(agents());

    if (row.failure) {
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message, *row.failure);
        EXPECT_EQ(result.error().use_embedded_defaults, row.use_embedded);
        // The next line dereferences the state, so a failure row without one has to stop here.
        ASSERT_TRUE(row.state);
        EXPECT_EQ(read_bytes(state_path()), *row.state) << "the state must stay untouched";
        // The refusal must come before any backup is made, not after.
        EXPECT_FALSE(fs::exists(agents() / "backups"));
    } else {
        ASSERT_TRUE(result.ok()) << result.error().message;
        // Each success ends in the same bytes, whatever state it began with. Even the
        // upper_case_hex row finishes with the hash spelled as packaged_hash returns it.
        EXPECT_EQ(read_bytes(state_path()), current_state_text());
    }

    // This phrase occurs in the warning of every row that has one, so an unexpected warning of
    // another sort is caught too.
    auto warns = lines_with("WARN", "Agent prompt defaults");
    if (row.warn.empty()) {
        EXPECT_TRUE(warns.empty()) << log();
    } else {
        // The full name of the backup is not known in advance. It is looked up by kind and then
        // placed between the two halves of the expected warning.
        auto state_backups = backups_of_kind(agents(), row.kind);
        ASSERT_EQ(state_backups.size(), 1u) << row.kind;
        // The backup must hold the original bytes, even if they were not valid JSON.
        EXPECT_EQ(read_bytes(state_backups[0]), *row.state);
        EXPECT_TRUE(state_backups[0].filename().string().starts_with(".defaults-state.json."));
        ASSERT_EQ(warns.size(), 1u) << log();
        EXPECT_NE(warns[0].find(row.warn + state_backups[0].string() + row.warn_tail), std::string::npos)
            << warns[0];
    }
    // Rows without a state backup have an empty kind, so both kinds are checked for them.
    for (const auto* kind : {"corrupt", "unsupported"}) {
        if (row.kind != kind) {
            EXPECT_TRUE(backups_of_kind(agents(), kind).empty()) << kind;
        }
    }

    std::set<std::string> changed;
    for (const auto* n : {"agent.md", "ask.md", "plan.md"}) {
        auto now = read_bytes(agents() / n);
        if (now != before[n]) changed.insert(n);
        // Being different is not enough: a changed file must hold exactly the packaged text.
        if (row.changed.count(n)) {
            EXPECT_EQ(now, builtin(n)) << n;
        }
    }
    // Compares in both directions, so a file that changed unexpectedly fails just like one that
    // should have changed and did not.
    EXPECT_EQ(changed, row.changed);
    // A replaced agent.md keeps its old bytes in exactly one "bak" backup.
    auto baks = backups_of_kind(agents(), "bak");
    // Only agent.md can need a backup here; creating plan.md overwrites nothing.
    if (row.changed.count("agent.md")) {
        ASSERT_EQ(baks.size(), 1u);
        EXPECT_EQ(read_bytes(baks[0]), EDITED_AGENT);
    } else {
        EXPECT_TRUE(baks.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, StateTable, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             // Names each test after its row instead of its index, so a failure
                             // points straight at the row.
                             return std::string(info.param.name);
                         });

TEST_F(PromptDefaultsTest, UnreadableStateFailsWithoutTouchingAnything) {
    fs::create_directories(state_path());  // a folder where the state file belongs
    auto result = sync_agent_prompt_defaults(agents());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message,
              "Unable to read agent prompt defaults state: Is a directory (os error 21)");
    EXPECT_FALSE(result.error().use_embedded_defaults);
    // The folder still holds nothing else: no prompt file, no backups folder and no lock file.
    EXPECT_EQ(list(agents()), std::vector<std::string>{".defaults-state.json"});
}

TEST_F(PromptDefaultsTest, FailedStateBackupEndsTheRun) {
    put(state_path(), "not json");
    // "not json" has to be backed up before the run can continue, and a plain file at this path
    // makes creating the folder fail with EEXIST.
    put(agents() / "backups", "a file where the backups folder belongs");
    auto result = sync_agent_prompt_defaults(agents());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message,
              "Unable to create agent prompt backup directory: File exists (os error 17)");
    EXPECT_FALSE(result.error().use_embedded_defaults);
    // Without a backup the broken state must not be overwritten, and no prompt file may be created
    // either.
    EXPECT_EQ(read_bytes(state_path()), "not json");
    EXPECT_FALSE(fs::exists(agents() / "agent.md"));
}

TEST_F(PromptDefaultsTest, UnknownAppliedNamesAreKeptAndOtherKeysDropped) {
    const std::string extra(64, 'c');
    // "zeta" is an unknown key at the top level and disappears when the state is rewritten.
    // "Agent.md" and "zz.md" are unknown names inside appliedDefaults and survive; names are
    // case-sensitive, so "Agent.md" does not stand for "agent.md".
    put(state_path(),
        "{\"zeta\":1,\"schemaVersion\":2,\"packageVersion\":\"0.5.0\",\"appliedDefaults\":{\"zz.md\":\"" +
            extra + "\",\"Agent.md\":\"" + extra + "\"}}");
    auto result = sync_agent_prompt_defaults(agents());
    ASSERT_TRUE(result.ok()) << result.error().message;
    // Byte order puts "Agent.md" before "agent.md" and "zz.md" last.
    const std::string expected =
        "{\n  \"schemaVersion\": 2,\n  \"packageVersion\": \"" + std::string(PACKAGE_VERSION) +
        "\",\n  \"appliedDefaults\": {\n    \"Agent.md\": \"" + extra + "\",\n    \"agent.md\": \"" +
        packaged_hash("agent.md") + "\",\n    \"ask.md\": \"" + packaged_hash("ask.md") +
        "\",\n    \"plan.md\": \"" + packaged_hash("plan.md") + "\",\n    \"zz.md\": \"" + extra +
        "\"\n  }\n}\n";
    EXPECT_EQ(read_bytes(state_path()), expected);
}

}  // namespace
}  // namespace brackwen::prompt_defaults::test
