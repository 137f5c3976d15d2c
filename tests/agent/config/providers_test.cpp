/*
 * Checks how providers.json is created, migrated, read and saved, and which texts are refused with
 * which message. bootstrap_providers_file returns an existing file as it stands, or first creates
 * it from a legacy models.json or the built-in text; write_models_config checks a text and stores
 * it sorted. The cases compare the contents in the replies with the bytes on disk. The settings
 * table runs the parse step and the field checks directly, without files.
 */
#include "agent/config/providers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "agent/config/build_defaults.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace brackwen::config {
namespace {

namespace fs = std::filesystem;
using testing::EnvGuard;
using testing::TempDir;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void put(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The search resumes after the inserted text, so a replacement that contains the searched text
// doesn't loop: "xx" with x replaced by xx gives "xxxx" and stops. The searched text must not be
// empty, since an empty one is found at each position and the loop would never end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string golden_default() {
    std::string text =
        slurp(fs::path(BRACKWEN_SOURCE_DIR) / "tests/agent/config/golden/providers.default.json");
    // The golden file holds marks where the build's own defaults go, so the comparison works for
    // whatever values are built in. They are inserted raw and therefore must need no JSON
    // escaping.
    text = replace_all(text, "@BASE_URL@", kDefaultAiBaseUrl);
    return replace_all(text, "@API_KEY@", kDefaultAiApiKey);
}

// Each case gets its own user directory.
class Providers : public ::testing::Test {
  protected:
    // The case must not depend on the developer's shell, so the home is set and XDG_CONFIG_HOME is
    // removed before each body runs.
    void SetUp() override { env_.set("BRACKWEN_HOME", home_.str()).unset("XDG_CONFIG_HOME"); }
    fs::path file() const { return home_ / "config" / "providers.json"; }
    TempDir home_;
    // A folder apart from home_, so models.json comes into play just in the cases that pass this
    // path.
    TempDir legacy_;
    EnvGuard env_;
};

TEST_F(Providers, FirstReadWritesTheBuiltInTextByteForByte) {
    const auto snapshot = bootstrap_providers_file(std::nullopt);
    ASSERT_TRUE(snapshot.ok()) << snapshot.message();
    EXPECT_EQ(snapshot->contents, golden_default());
    EXPECT_EQ(slurp(file()), golden_default());
    // The built-in text sets this mode itself; a file without the member would give "default".
    EXPECT_EQ(snapshot->settings.mode, "user_key");
    EXPECT_EQ(snapshot->path, file().string());
    EXPECT_EQ(snapshot->rules_path, (home_ / "rules").string());
    EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // The next read leaves it as it is.
    EXPECT_EQ(bootstrap_providers_file(std::nullopt)->contents, golden_default());
}

TEST(ProvidersHome, FirstReadUnderHomeCreatesDotBrackwen) {
    TempDir home;
    EnvGuard env;
    // With the other two variables gone, HOME decides, and .brackwen is added below it. A
    // BRACKWEN_HOME folder is used directly, as file() in the fixture shows.
    env.unset("BRACKWEN_HOME").unset("USERPROFILE").set("HOME", home.str());
    const auto snapshot = bootstrap_providers_file(std::nullopt);
    ASSERT_TRUE(snapshot.ok()) << snapshot.message();
    const auto file = home / ".brackwen" / "config" / "providers.json";
    EXPECT_EQ(slurp(file), golden_default());
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries, leaving the permissions: read
    // and write for the owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(bootstrap_providers_file(std::nullopt)->contents, golden_default());
}

TEST_F(Providers, MigratesALegacyModelsJsonSorted) {
    put(legacy_ / "models.json", "{\"mode\":\"local\",\"b\":1,\"a\":{\"d\":2,\"c\":3}}");
    const auto snapshot = bootstrap_providers_file(legacy_.path());
    ASSERT_TRUE(snapshot.ok()) << snapshot.message();
    // Migration sorts members at both levels, indents by two blanks and adds a final newline, so
    // the result differs from the legacy bytes although the values are the same.
    const std::string expected =
        "{\n  \"a\": {\n    \"c\": 3,\n    \"d\": 2\n  },\n  \"b\": 1,\n  \"mode\": \"local\"\n}\n";
    EXPECT_EQ(snapshot->contents, expected);
    EXPECT_EQ(slurp(file()), expected);
    EXPECT_EQ(snapshot->settings.mode, "local");
    // The legacy file is copied from, not moved or rewritten.
    EXPECT_EQ(slurp(legacy_ / "models.json"), "{\"mode\":\"local\",\"b\":1,\"a\":{\"d\":2,\"c\":3}}");
}

TEST_F(Providers, AnInvalidLegacyFileFailsEveryReadAndWritesNothing) {
    put(legacy_ / "models.json", "{oops");
    // The second round shows that the first failure leaves nothing behind that would let a later
    // read succeed.
    for (int i = 0; i < 2; ++i) {
        const auto snapshot = bootstrap_providers_file(legacy_.path());
        ASSERT_FALSE(snapshot.ok());
        // The message carries the name of the file being created, not models.json. Column 2 is the
        // "o" after the brace, where a quoted key should begin.
        EXPECT_EQ(snapshot.message(),
                  "providers.json is not valid JSON: key must be a string at line 1 column 2");
    }
    EXPECT_FALSE(fs::exists(file()));
    // The console program passes no legacy folder and gets the built-in text.
    EXPECT_EQ(bootstrap_providers_file(std::nullopt)->contents, golden_default());
}

TEST_F(Providers, ReadingKeepsTheFileBytesAndRefusesInvalidUtf8) {
    put(file(), "{\"mode\":   \"local\"}");
    // The three blanks survive: an existing file is checked but not brought into the sorted form
    // that a save produces.
    EXPECT_EQ(bootstrap_providers_file(std::nullopt)->contents, "{\"mode\":   \"local\"}");
    put(file(), "{\"model\": \"\xFF\"}");
    EXPECT_EQ(bootstrap_providers_file(std::nullopt).message(),
              "Unable to read providers.json: stream did not contain valid UTF-8");
}

// Several rows hold two faults to pin which is reported first: mode comes before apiKey, apiKey
// before reasoningEffort, and baseUrl before model. A null member counts as missing. An unknown
// fileAccessMode string falls back to the default, while an unknown mode or reasoningEffort is an
// error.
TEST(ProviderSettingsRules, ChecksInOrderWithExactMessages) {
    struct Case {
        const char* text;
        const char* error;  // nullptr: accepted
        ProviderSettings expected;
    };
    const Case cases[] = {
        {"{}", nullptr, {}},
        {"{\"mode\": \"User_Key\"}", "providers.json field `mode` is invalid", {}},
        {"{\"mode\": 1}", "providers.json field `mode` must be a string", {}},
        {"{\"mode\": null}", nullptr, {}},
        {"{\"reasoningEffort\": \"none\"}", "providers.json field `reasoningEffort` is invalid", {}},
        {"{\"fileAccessMode\": \"open\"}", nullptr, {}},
        {"{\"fileAccessMode\": 3}", "providers.json field `fileAccessMode` must be a string", {}},
        {"{\"apiKey\": false, \"mode\": \"x\"}", "providers.json field `mode` is invalid", {}},
        {"{\"apiKey\": false, \"reasoningEffort\": \"x\"}",
         "providers.json field `apiKey` must be a string",
         {}},
        {"{\"baseUrl\": [], \"model\": {}}", "providers.json field `baseUrl` must be a string", {}},
        {"[]", "providers.json must contain a JSON object", {}},
        {"\"text\"", "providers.json must contain a JSON object", {}},
        {" \n\t\n ", "providers.json cannot be empty", {}},
        {"", "providers.json cannot be empty", {}},
        {"{\"mode\": \"local\"",
         "providers.json is not valid JSON: EOF while parsing an object at line 1 column 16",
         {}},
        {"{\"mode\":\"default\",\"baseUrl\":\"u\",\"apiKey\":\"k\",\"model\":\"m\",\"reasoningEffort\":"
         "\"xhigh\","
         "\"fileAccessMode\":\"strictApproval\"}",
         nullptr,
         {"default", "u", "k", "m", "xhigh", "strictApproval"}},
    };
    for (const auto& c : cases) {
        auto parsed = parse_providers_json(c.text);
        // A parse error is carried over into a settings result, so the checks below treat both
        // steps alike and the field checks never run on a text that failed to parse.
        Result<ProviderSettings> settings =
            parsed ? read_provider_settings(*parsed) : Result<ProviderSettings>(parsed.error());
        if (c.error) {
            ASSERT_FALSE(settings.ok()) << c.text;
            EXPECT_EQ(settings.message(), c.error) << c.text;
        } else {
            ASSERT_TRUE(settings.ok()) << c.text << ": " << settings.message();
            // The settings are compared through their JSON text, so a mismatch shows the member
            // and its value.
            EXPECT_EQ(to_json(*settings).dump(), to_json(c.expected).dump()) << c.text;
        }
    }
    // Pins the defaults that the rows with an empty expected value rely on, along with the member
    // order of the JSON.
    EXPECT_EQ(to_json(ProviderSettings{}).dump(),
              "{\"mode\":\"default\",\"baseUrl\":\"http://127.0.0.1:11434/"
              "v1\",\"apiKey\":\"\",\"model\":\"glm-5.2\","
              "\"reasoningEffort\":\"medium\",\"fileAccessMode\":\"workspaceLimited\"}");
}

TEST_F(Providers, SavingSortsEveryLevelAndKeepsUnknownMembers) {
    const auto saved = write_models_config(
        "{\"b\": 5, \"a\": {\"d\": 1, \"c\": 2}, \"providers\": [{\"z\": \"\xE4\xB8\xAD\", "
        "\"customHeaders\": {}}]}");
    ASSERT_TRUE(saved.ok()) << saved.message();
    // Sorting reaches objects inside arrays too, so customHeaders moves before z. Text outside
    // ASCII is written as UTF-8, not as escapes, and an empty object stays on one line.
    const std::string expected =
        "{\n  \"a\": {\n    \"c\": 2,\n    \"d\": 1\n  },\n  \"b\": 5,\n  \"providers\": [\n    {\n"
        "      \"customHeaders\": {},\n      \"z\": \"\xE4\xB8\xAD\"\n    }\n  ]\n}\n";
    EXPECT_EQ(saved->contents, expected);
    EXPECT_EQ(slurp(file()), expected);
    // The reply is not sorted like the file: path comes first, though contents would precede it by
    // letter.
    EXPECT_EQ(to_json(*saved).begin().key(), "path");
}

TEST_F(Providers, ATextThatFailsACheckWritesNothing) {
    put(file(), "{\"mode\": \"local\"}\n");
    // One text for each way to fail: a bad field value, no text, a value that isn't an object, and
    // JSON that breaks off.
    for (const char* bad : {"{\"mode\": \"x\"}", "", "[1]", "{"}) {
        EXPECT_FALSE(write_models_config(bad).ok()) << bad;
        EXPECT_EQ(slurp(file()), "{\"mode\": \"local\"}\n");
    }
    EXPECT_EQ(fs::directory_iterator(home_ / "config")->path().filename(), "providers.json");
}

TEST_F(Providers, AFolderInTheWayIsReported) {
    // A plain file named config makes creating the folder fail, which has its own message, apart
    // from a failed write.
    put(home_ / "config", "not a folder");
    const auto saved = write_models_config("{}");
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.message().rfind("Unable to create providers.json directory: ", 0), 0u) << saved.message();
    // The plain file has to go first, or the next line couldn't create folders below that name.
    fs::remove(home_ / "config");
    fs::create_directories(file());
    const auto blocked = write_models_config("{}");
    EXPECT_EQ(blocked.message(), "Unable to write providers.json: Is a directory (os error 21)");
}

TEST(ProvidersNoHome, ResolutionFailureIsTheError) {
    EnvGuard env;
    env.unset("BRACKWEN_HOME").unset("USERPROFILE").unset("HOME");
    EXPECT_EQ(bootstrap_providers_file(std::nullopt).message(),
              "Unable to resolve Brackwen user directory: BRACKWEN_HOME, USERPROFILE or HOME is not set");
    EXPECT_EQ(write_models_config("{}").message(),
              "Unable to resolve Brackwen user directory: BRACKWEN_HOME, USERPROFILE or HOME is not set");
}

}  // namespace
}  // namespace brackwen::config
