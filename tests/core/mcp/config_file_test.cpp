// The MCP server configuration file: the strict read with its content rules,
// the address rule, and the atomic pretty write, on a temporary home.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/mcp/mcp_commands.h"
#include "core/mcp/mcp_config.h"
#include "mcp_home.h"

namespace brackwen::core::mcp {
namespace {

using nlohmann::json;
using testing::McpHome;

// Feeds prepared texts and states to the configuration reader, the writer and the URL check, and
// compares the values or messages that come back. server_json builds a valid entry that the cases
// then alter, and state_text wraps entries in the root object to make a file's text. Tests that
// touch the disk use an McpHome, which points the user directory at a temporary folder, so the
// list and add commands reach the same file as the direct reads and writes. Writes are checked
// both as exact bytes and by reading them back.
json server_json(const std::string& name, const std::string& url = "https://example.com/mcp") {
    return {{"name", name},      {"title", name},     {"version", "1.0.0"},
            {"description", ""}, {"url", url},        {"transport", "streamable-http"},
            {"enabled", true},   {"source", "manual"}};
}

// The explicit json conversion makes the vector an array, so an empty vector still gives a list.
std::string state_text(const std::vector<json>& servers) {
    return json{{"schemaVersion", 1}, {"servers", json(servers)}}.dump();
}

// A row expects either a stored address or a message. A non-empty `stored` selects the accepting
// branch, and `message` is then ignored.
struct UrlCase {
    const char* input;
    const char* stored;  // the href kept, or empty when refused
    const char* message;
};

TEST(McpServerUrlRule, AcceptsAndNormalisesOrRefusesWithItsMessage) {
    const std::string https = "MCP server URL must use HTTPS, except for localhost HTTP endpoints";
    const std::string credentials = "MCP server URL must not contain embedded credentials";
    const std::string query = "MCP server URL must not contain credential query parameters";
    // Query names are percent-decoded and compared without regard to case, so `%61pi-key` counts
    // as `api-key`. The whole name must match: `keys`, `api-keys` and `tokens` pass. Values and
    // the fragment are not examined, so `x=token` and `#token=abc` pass as well.
    const UrlCase cases[] = {
        {"http://localhost:3000/mcp", "http://localhost:3000/mcp", ""},
        {"http://127.0.0.1/mcp", "http://127.0.0.1/mcp", ""},
        {"http://[::1]:8080/mcp", "http://[::1]:8080/mcp", ""},
        {"HTTPS://LOCALHOST:443/mcp", "https://localhost/mcp", ""},
        {"http://127.1/mcp", "http://127.0.0.1/mcp", ""},
        {"http://LocalHost/mcp", "http://localhost/mcp", ""},
        {"  https://example.com/mcp \t", "https://example.com/mcp", ""},
        {"https://@example.com/mcp", "https://example.com/mcp", ""},
        {"https://example.com", "https://example.com/", ""},
        {"https://example.com/mcp?keys=1&api-keys=2&tokens",
         "https://example.com/mcp?keys=1&api-keys=2&tokens", ""},
        {"https://example.com/mcp#token=abc", "https://example.com/mcp#token=abc", ""},
        {"http://localhost./", "", https.c_str()},
        {"http://example.com/mcp", "", https.c_str()},
        {"http://127.0.0.2/mcp", "", https.c_str()},
        {"ws://localhost/mcp", "", https.c_str()},
        {"ftp://example.com/", "", https.c_str()},
        {"https://user@example.com/", "", credentials.c_str()},
        {"https://:secret@example.com/", "", credentials.c_str()},
        {"https://%61pi-key@h/", "", credentials.c_str()},
        {"https://h/?%61pi-key=1", "", query.c_str()},
        {"https://h/?API-Key=1", "", query.c_str()},
        {"https://h/?a=1&Access-Token=x", "", query.c_str()},
        {"https://h/?apiKey=1", "", query.c_str()},
        {"https://h/?token", "", query.c_str()},
        {"https://h/?bearer=", "", query.c_str()},
        {"https://h/?AUTHORIZATION=x", "", query.c_str()},
        {"https://h/?key=1", "", query.c_str()},
        {"https://h/?api+key=1&api_key=2", "", query.c_str()},
        {"https://h/?x=token", "https://h/?x=token", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto result = validate_mcp_server_url(c.input);
        if (*c.stored) {
            ASSERT_TRUE(result) << result.message();
            EXPECT_EQ(result->href(), c.stored);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.message(), c.message);
        }
    }
}

TEST(McpServerUrlRule, UnparsableTextNamesTheParserFault) {
    for (const char* input : {"", "   ", "not a url", "https://exa mple.com/"}) {
        auto result = validate_mcp_server_url(input);
        ASSERT_FALSE(result) << input;
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test. The parser's own wording after the prefix is left open.
        EXPECT_EQ(result.message().rfind("MCP server URL is invalid: ", 0), 0u) << result.message();
    }
}

struct ReadCase {
    std::string name;
    std::string text;
    std::string message;  // empty: reads
    // Compared only in rows that read successfully; the default lets the refused rows leave it
    // out.
    std::size_t servers = 0;
};

// A wrong schema number has its own message, while null, negative and fractional values fail as
// malformed input. Names are compared exactly, so `a` and `A` may stand side by side but two `a`
// entries may not. White space after the root object is accepted, other characters are not.
TEST(McpServerFileRead, ContentRulesAndTheirMessages) {
    json no_description = server_json("a");
    no_description.erase("description");
    json extra_key = server_json("a");
    extra_key["extra"] = 1;
    json blank_title = server_json("a");
    // U+3000 is an ideographic space, so the blank check must go beyond ASCII white space.
    blank_title["title"] = " \u3000 ";
    // Both fields are blank but the expected message speaks of the name, which fixes the order of
    // the checks.
    json blank_name_and_url = server_json(" ", " ");
    json object_enums = server_json("a");
    // The one-key object form, such as `{"streamable-http": null}`, is accepted in place of the
    // plain string.
    object_enums["transport"] = {{"streamable-http", nullptr}};
    object_enums["source"] = {{"officialRegistry", nullptr}};
    json bad_enum = server_json("a");
    // The capital M alone makes the value unknown, since enumeration spelling is case-sensitive.
    bad_enum["source"] = "Manual";
    json null_key = server_json("a");
    // A null description is refused just like a missing one, whereas the empty string from
    // server_json is accepted.
    null_key["description"] = nullptr;
    // Doubles as a marker: rows whose message equals this text are compared by prefix, because the
    // parser's detail follows it.
    const std::string invalid = "MCP server configuration is invalid: ";
    const ReadCase cases[] = {
        {"empty object", "{}", "", 0},
        {"only servers", R"({"servers": []})", "", 0},
        {"one server", state_text({server_json("a")}), "", 1},
        {"enumerations as one-key objects", state_text({object_enums}), "", 1},
        {"a and A both", state_text({server_json("a"), server_json("A")}), "", 2},
        {"schema version 2", R"({"schemaVersion": 2})",
         "MCP server configuration schemaVersion must be 1, found 2"},
        {"schema version null", R"({"schemaVersion": null})", invalid},
        {"negative schema version", R"({"schemaVersion": -1})", invalid},
        {"fractional schema version", R"({"schemaVersion": 1.5})", invalid},
        {"servers null", R"({"servers": null})", invalid},
        {"unknown root key", R"({"servers": [], "x": 1})", invalid},
        {"repeated root key", R"({"servers": [], "servers": []})", invalid},
        {"missing description", state_text({no_description}), invalid},
        {"additional server key", state_text({extra_key}), invalid},
        {"null description", state_text({null_key}), invalid},
        {"enumeration spelled otherwise", state_text({bad_enum}), invalid},
        {"byte-order mark", "\xEF\xBB\xBF{}", invalid},
        {"trailing characters", "{} x", invalid},
        {"trailing white space", "{}\n\n  ", "", 0},
        {"blank title", state_text({blank_title}), "MCP server configuration title is required"},
        {"blank name and url", state_text({blank_name_and_url}), "MCP server configuration name is required"},
        {"duplicate name", state_text({server_json("a"), server_json("a")}),
         "MCP server configuration contains duplicate name `a`"},
        {"http address on another host", state_text({server_json("a", "http://example.com/")}),
         "MCP server URL must use HTTPS, except for localhost HTTP endpoints"},
        {"invalid UTF-8", "{\"servers\": [\"\xff\"]}",
         "Unable to read MCP server configuration: stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh home for each row, so no file from an earlier row can affect the result.
        McpHome home;
        home.place(c.text);
        auto state = read_mcp_server_state(home.file());
        if (c.message.empty()) {
            ASSERT_TRUE(state) << state.message();
            // Holds for `{}` too, so an absent schemaVersion is taken as 1.
            EXPECT_EQ(state->schema_version, 1u);
            EXPECT_EQ(state->servers.size(), c.servers);
        } else if (c.message == invalid) {
            ASSERT_FALSE(state);
            EXPECT_EQ(state.message().rfind(invalid, 0), 0u) << state.message();
            // Malformed content must also tell the user where the fault lies.
            EXPECT_NE(state.message().find(" at line "), std::string::npos) << state.message();
        } else {
            ASSERT_FALSE(state);
            EXPECT_EQ(state.message(), c.message);
        }
    }
}

TEST(McpServerFileRead, ReadsObjectFormEnumerationsIntoTheirValues) {
    McpHome home;
    json s = server_json("a");
    s["source"] = {{"officialRegistry", nullptr}};
    // The opposite of the helper's value, so a reader that ignored the field would fail here.
    s["enabled"] = false;
    home.place(state_text({s}));
    auto state = read_mcp_server_state(home.file());
    ASSERT_TRUE(state) << state.message();
    EXPECT_EQ(state->servers[0].source, McpServerSource::official_registry);
    EXPECT_FALSE(state->servers[0].enabled);
}

TEST(McpServerFileRead, NoRegularFileReadsAsEmptyAndCreatesNothing) {
    McpHome home;
    auto missing = read_mcp_server_state(home.file());
    ASSERT_TRUE(missing) << missing.message();
    EXPECT_TRUE(missing->servers.empty());
    // Reading must leave the disk alone: not even the config folder appears.
    EXPECT_FALSE(std::filesystem::exists(home.file().parent_path()));

    // A folder and a FIFO in the file's place: empty, and the FIFO (which
    // has no writer) must not hold the read.
    std::filesystem::create_directories(home.file());
    EXPECT_TRUE(read_mcp_server_state(home.file()));
    // Works because the folder is empty. The parent stays, and mkfifo needs it.
    std::filesystem::remove(home.file());
    ASSERT_EQ(::mkfifo(home.file().c_str(), 0600), 0);
    auto fifo = read_mcp_server_state(home.file());
    ASSERT_TRUE(fifo) << fifo.message();
    EXPECT_TRUE(fifo->servers.empty());
}

TEST(McpServerFileRead, AFileOverFourMiBIsRefusedAndTheCommandsKeepIt) {
    McpHome home;
    const std::string valid = state_text({server_json("a")});
    // Sparse files: the 4 MiB one is read (its zero bytes are no JSON), one
    // byte more is refused before any JSON is looked at.
    const std::uintmax_t limit = 4 * 1024 * 1024;
    home.place(valid);
    // Extends the valid text with zero bytes to exactly 4194304. The message about invalid content
    // then shows that the size check let the file through.
    std::filesystem::resize_file(home.file(), limit);
    auto at_limit = read_mcp_server_state(home.file());
    ASSERT_FALSE(at_limit);
    EXPECT_EQ(at_limit.message().rfind("MCP server configuration is invalid: ", 0), 0u) << at_limit.message();

    std::filesystem::resize_file(home.file(), limit + 1);
    const std::string too_large = "Unable to read MCP server configuration: mcp_servers.json exceeds 4 MiB";
    EXPECT_EQ(read_mcp_server_state(home.file()).message(), too_large);
    // The commands take no path; they find this file through the home variable that McpHome sets.
    EXPECT_EQ(list_mcp_servers().message(), too_large);
    EXPECT_EQ(add_custom_mcp_server("b", "https://b.example/").message(), too_large);
    // The refused add must not have replaced the file with a list holding only its own entry.
    EXPECT_EQ(std::filesystem::file_size(home.file()), limit + 1);

    // The file put right reads again.
    home.place(valid);
    // The same command that failed above now succeeds, so the earlier failure is not remembered.
    auto mended = list_mcp_servers();
    ASSERT_TRUE(mended) << mended.message();
    ASSERT_EQ(mended->size(), 1u);
    EXPECT_EQ((*mended)[0].name, "a");
}

TEST(McpServerFileWrite, WritesPrettyTextWithModeAndOneFinalLineFeed) {
    McpHome home;
    McpServerState state;
    // Description, transport and enabled are left unset, so the expected text also fixes their
    // defaults: an empty string, `streamable-http` and true.
    McpServerConfig server;
    server.name = "a";
    server.title = "A \"quoted\"";
    server.version = "custom";
    server.url = "https://example.com/mcp";
    server.source = McpServerSource::official_registry;
    state.servers.push_back(server);
    ASSERT_TRUE(write_mcp_server_state(home.file(), state));
    // Keys follow a fixed order, not the alphabet: `version` comes before `description`. The line
    // break before the closing delimiter is the single final line feed.
    const std::string expected = R"({
  "schemaVersion": 1,
  "servers": [
    {
      "name": "a",
      "title": "A \"quoted\"",
      "version": "custom",
      "description": "",
      "url": "https://example.com/mcp",
      "transport": "streamable-http",
      "enabled": true,
      "source": "officialRegistry"
    }
  ]
}
)";
    EXPECT_EQ(home.contents(), expected);
    struct stat st {};
    ASSERT_EQ(::stat(home.file().c_str(), &st), 0);
    // The mask 07777 takes in the special mode bits as well as the permissions, so the file must
    // be readable and writable by its owner and nothing more.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    auto back = read_mcp_server_state(home.file());
    ASSERT_TRUE(back) << back.message();
    EXPECT_EQ(back->servers, state.servers);

    state.servers.clear();
    ASSERT_TRUE(write_mcp_server_state(home.file(), state));
    // An empty list stays on one line as `[]` even in the indented form.
    EXPECT_EQ(home.contents(), "{\n  \"schemaVersion\": 1,\n  \"servers\": []\n}\n");
}

// Looks for `.tmp` anywhere in a name, directly in the folder and not below it. The folder must
// exist, because directory_iterator throws otherwise.
bool has_temporary_file(const std::filesystem::path& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().find(".tmp") != std::string::npos) return true;
    }
    return false;
}

TEST(McpServerFileWrite, FailuresKeepTheirOwnMessagesAndLeaveNoTemporaryFile) {
    McpHome home;
    // A folder in the file's place cannot be replaced.
    std::filesystem::create_directories(home.file() / "inner");
    auto replaced = write_mcp_server_state(home.file(), McpServerState{});
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.message().rfind("Unable to replace MCP server configuration: ", 0), 0u)
        << replaced.message();
    // The parent folder is searched, so a temporary file left beside the target after the failed
    // replace would show up.
    EXPECT_FALSE(has_temporary_file(home.file().parent_path()));
    EXPECT_TRUE(std::filesystem::is_directory(home.file() / "inner"));

    // A file where the config folder belongs.
    McpHome blocked;
    // Used only to create the config folder's parents; the file and the folder are then removed to
    // free the folder's name.
    blocked.place("");
    std::filesystem::remove(blocked.file());
    std::filesystem::remove(blocked.file().parent_path());
    {
        // A regular file now holds the folder's name, so creating the directory must fail.
        FILE* f = std::fopen(blocked.file().parent_path().c_str(), "w");
        std::fclose(f);
    }
    auto created = write_mcp_server_state(blocked.file(), McpServerState{});
    ASSERT_FALSE(created);
    EXPECT_EQ(created.message().rfind("Unable to create MCP configuration directory: ", 0), 0u)
        << created.message();

    // A bare file name has an empty parent path, so there is no folder to create, and the message
    // is complete without a system error.
    auto no_parent = write_mcp_server_state("mcp_servers.json", McpServerState{});
    ASSERT_FALSE(no_parent);
    EXPECT_EQ(no_parent.message(), "MCP server configuration path has no parent directory");
}

TEST(McpServerFileWrite, AFifoInTheFilesPlaceIsReplacedNotWrittenThrough) {
    McpHome home;
    std::filesystem::create_directories(home.file().parent_path());
    ASSERT_EQ(::mkfifo(home.file().c_str(), 0600), 0);
    // Opening a FIFO for writing waits for a reader, and there is none here. The call can finish
    // because the new file takes over the name instead.
    ASSERT_TRUE(write_mcp_server_state(home.file(), McpServerState{}));
    EXPECT_TRUE(std::filesystem::is_regular_file(home.file()));
    EXPECT_FALSE(has_temporary_file(home.file().parent_path()));
}

TEST(McpServerFilePath, FollowsTheUserDirectory) {
    McpHome home;
    auto path = mcp_servers_path();
    ASSERT_TRUE(path) << path.message();
    // The variable's folder is used as it stands, with only `config` and the file name added.
    EXPECT_EQ(*path, home.home() / "config" / "mcp_servers.json");
    // All three variables are cleared, which leaves the lookup no user directory to work from.
    home.env().unset("BRACKWEN_HOME").unset("USERPROFILE").unset("HOME");
    auto none = mcp_servers_path();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.message(), kUserDirectoryUnresolved);
}

}  // namespace
}  // namespace brackwen::core::mcp
