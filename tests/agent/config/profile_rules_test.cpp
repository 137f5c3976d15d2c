/*
 * Checks how the user profile, the global rules text and the folder of rule files are validated,
 * read and stored under the user directory. The fixture points BRACKWEN_HOME at a temporary
 * folder; a case puts raw bytes there with put, calls the config function, then compares the reply
 * with the bytes that slurp finds on disk. The two Profile tables pass plain text and use no
 * folder. The last case unsets the home variables and checks that reads and writes report the same
 * failure.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "agent/config/profile.h"
#include "agent/config/rules.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace brackwen::config {
namespace {

namespace fs = std::filesystem;
using testing::EnvGuard;
using testing::TempDir;

// Binary mode keeps line ends and encoding marks as stored. A file that can't be opened gives an
// empty string, so a caller that expects "" must check separately that the file exists.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void put(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file, so the next call already sees the bytes. Older content is replaced.
    std::ofstream(path, std::ios::binary) << bytes;
}

// A data URL whose data is `length` characters ending in `padding` "=".
std::string data_url(const std::string& media, size_t length, size_t padding = 0) {
    // The padding counts toward the length, so it must not exceed it, or the unsigned subtraction
    // wraps. For 699052 and 1 this gives 699051 letters and one "=", which decode to 699052 / 4 *
    // 3 - 1 = 524288 bytes, the largest size the table accepts.
    return "data:" + media + ";base64," + std::string(length - padding, 'A') + std::string(padding, '=');
}

class ProfileRules : public ::testing::Test {
  protected:
    void SetUp() override { env_.set("BRACKWEN_HOME", home_.str()); }
    fs::path profile() const { return home_ / "config" / "user_profile.json"; }
    fs::path rules() const { return home_ / "rules"; }
    fs::path global() const { return rules() / "global_rules.md"; }
    // Declared before env_ and therefore destroyed after it, as members go in reverse order: the
    // folder object outlives the guard of the variable that names it.
    TempDir home_;
    EnvGuard env_;
};

// Pins what is matched exactly. The media type may be in capitals, but "data:" and "base64" must
// be lower case, and a parameter between them is refused. Blanks are accepted around the URL but
// not inside the data. Missing padding passes if the length can be real: "QQ" leaves a remainder
// of 2, while the 1 left by "QUJDQ" can't hold a whole byte.
TEST(Profile, AvatarCheck) {
    const std::pair<std::string, bool> cases[] = {
        {"data:image/png;base64,iVBORw0KGgo=", true},
        {"  data:image/jpeg;base64,QUJD \n", true},
        {"data:IMAGE/PNG;base64,QQ==", true},
        {"data:image/webp;base64,", true},  // empty data passes
        {"data:image/gif;base64,QQ", true},
        {"data:image/svg+xml;base64,PHN2Zz4=", false},
        {"data:image/png,iVBORw0KGgo=", false},
        {"DATA:image/png;base64,QQ==", false},
        {"data:image/png;BASE64,QQ==", false},
        {"data:image/png;x=1;base64,QQ==", false},
        {"data:image/png;base64,QU JD", false},
        {"data:image/png;base64,QUJD\nQUJD", false},
        {"data:image/png;base64,QUJDQ", false},  // length leaves a remainder of 1
        {"data:image/png;base64,QQ==x", false},
        {"data:image/png;base64,Q===", false},
        {"data:image/png;base64,Q=Q=", false},
        {"data:image/png", false},
        {"   ", false},
        {data_url("image/png", 699052, 0), false},  // 524289 decoded bytes
        {data_url("image/png", 699052, 1), true},   // 524288
        {data_url("image/png", 699052, 2), true},
        {data_url("image/png", 699048, 0), true},  // 524286
    };
    // The size cases are about 700000 characters long, so a failure prints just the start of the
    // URL.
    for (const auto& [url, kept] : cases)
        EXPECT_EQ(is_acceptable_avatar(url), kept) << url.substr(0, 60);
}

// The normal form puts the avatar first, indents by two blanks and ends with a newline; other
// members such as name are dropped. An avatar that fails the check is left out without an error,
// and updatedAt becomes 0 when it is missing, negative or not a number.
TEST(Profile, NormalForm) {
    struct Case {
        const char* text;
        const char* normal;  // nullptr: failure with `error`
        const char* error;
    };
    // The time passes through a double and loses its fraction, so 1700000000123.9 is stored as
    // 1700000000123. At the top, 18446744073709551615 rounds to 2^64 as a double and is brought
    // back to 2^64 - 1, so 2^64 itself gives the same result. 1.9e19 lies beyond that and becomes
    // 0, not the maximum.
    const Case cases[] = {
        {R"({"avatarDataUrl": "data:image/png;base64,iVBORw0KGgo=", "updatedAt": 1700000000123.9})",
         "{\n  \"avatarDataUrl\": \"data:image/png;base64,iVBORw0KGgo=\",\n  \"updatedAt\": "
         "1700000000123\n}\n",
         nullptr},
        {R"({"updatedAt": 5, "avatarDataUrl": "data:image/svg+xml;base64,QQ==", "name": "x"})",
         "{\n  \"updatedAt\": 5\n}\n", nullptr},
        {R"({"avatarDataUrl": " data:IMAGE/PNG;base64,QQ== "})",
         "{\n  \"avatarDataUrl\": \"data:IMAGE/PNG;base64,QQ==\",\n  \"updatedAt\": 0\n}\n", nullptr},
        {R"({"updatedAt": -5})", "{\n  \"updatedAt\": 0\n}\n", nullptr},
        {R"({"updatedAt": "123"})", "{\n  \"updatedAt\": 0\n}\n", nullptr},
        {R"({"updatedAt": true})", "{\n  \"updatedAt\": 0\n}\n", nullptr},
        {R"({"updatedAt": null, "avatarDataUrl": 3})", "{\n  \"updatedAt\": 0\n}\n", nullptr},
        {R"({"updatedAt": 18446744073709551616})", "{\n  \"updatedAt\": 18446744073709551615\n}\n", nullptr},
        {R"({"updatedAt": 18446744073709551615})", "{\n  \"updatedAt\": 18446744073709551615\n}\n", nullptr},
        {R"({"updatedAt": 1.8446744073709552e19})", "{\n  \"updatedAt\": 18446744073709551615\n}\n", nullptr},
        {R"({"updatedAt": 1.9e19})", "{\n  \"updatedAt\": 0\n}\n", nullptr},
        // Precision is lost above 2^53, as the double conversion implies.
        {R"({"updatedAt": 9007199254740993})", "{\n  \"updatedAt\": 9007199254740992\n}\n", nullptr},
        {"[]", nullptr, "user_profile.json must contain a JSON object"},
        {"", nullptr, "Unable to parse user_profile.json: EOF while parsing a value at line 1 column 0"},
    };
    for (const auto& c : cases) {
        const auto normal = normalize_user_profile(c.text);
        if (c.normal) {
            ASSERT_TRUE(normal.ok()) << c.text << ": " << normal.message();
            EXPECT_EQ(*normal, c.normal) << c.text;
        } else {
            ASSERT_FALSE(normal.ok()) << c.text;
            EXPECT_EQ(normal.message(), c.error);
        }
    }
}

TEST_F(ProfileRules, ProfileReadCreatesNothingAndWriteStoresTheNormalForm) {
    const auto empty = read_user_profile();
    ASSERT_TRUE(empty.ok()) << empty.message();
    EXPECT_FALSE(empty->contents.has_value());
    // The path goes into the expected JSON unescaped, which holds as long as the temporary path
    // has no character that JSON must escape.
    EXPECT_EQ(to_json(*empty).dump(), "{\"path\":\"" + profile().string() + "\",\"contents\":null}");
    EXPECT_FALSE(fs::exists(home_ / "config"));

    const auto written = write_user_profile(R"({"updatedAt": 7, "name": "x"})");
    ASSERT_TRUE(written.ok()) << written.message();
    EXPECT_EQ(*written->contents, "{\n  \"updatedAt\": 7\n}\n");
    EXPECT_EQ(slurp(profile()), "{\n  \"updatedAt\": 7\n}\n");
    EXPECT_EQ(fs::status(profile()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // A stored file is read in normal form without being rewritten.
    put(profile(), "{\"updatedAt\":3,\"extra\":1}");
    EXPECT_EQ(*read_user_profile()->contents, "{\n  \"updatedAt\": 3\n}\n");
    EXPECT_EQ(slurp(profile()), "{\"updatedAt\":3,\"extra\":1}");
    put(profile(), "[1]");
    EXPECT_EQ(read_user_profile().message(), "user_profile.json must contain a JSON object");
    // The normal form would drop the member a, yet its bad byte still fails the read: the encoding
    // is checked before the members are looked at, and the message speaks of reading, not of
    // parsing.
    put(profile(), "{\"a\":\"\xFF\"}");
    EXPECT_EQ(read_user_profile().message(),
              "Unable to read user_profile.json: stream did not contain valid UTF-8");

    // A failing text writes nothing.
    put(profile(), "{\"updatedAt\":3}");
    EXPECT_FALSE(write_user_profile("{").ok());
    EXPECT_EQ(slurp(profile()), "{\"updatedAt\":3}");
}

TEST_F(ProfileRules, GlobalRulesStoreAndLoad) {
    // Reading a missing file creates it empty, as UTF-8.
    const auto first = read_global_rules_file();
    ASSERT_TRUE(first.ok()) << first.message();
    EXPECT_EQ(*first->contents, "");
    EXPECT_EQ(first->path, global().string());
    // slurp returns "" for a missing file too, so this check is what proves that the read created
    // the file.
    EXPECT_TRUE(fs::is_regular_file(global()));
    EXPECT_EQ(slurp(global()), "");

    const std::pair<const char*, const char*> cases[] = {
        {"Be brief", "Be brief\n"},
        {"Two\n", "Two\n"},
        {"", ""},
        {"  spaced  ", "  spaced  \n"},
    };
    // The rows share one file, so the "" row also shows that a save replaces the text left by the
    // row before. A line end is added when a text that isn't empty lacks one, and the reply holds
    // the stored form, not the text passed in.
    for (const auto& [in, stored] : cases) {
        const auto reply = write_global_rules_file(in);
        ASSERT_TRUE(reply.ok()) << reply.message();
        EXPECT_EQ(*reply->contents, stored);
        EXPECT_EQ(slurp(global()), stored);
        EXPECT_EQ(*load_global_rules(global()), stored);  // never trimmed
    }
}

// A save takes its encoding from the bytes already in the file, so each step first puts a file in
// the encoding it needs.
TEST_F(ProfileRules, GlobalRulesKeepTheirEncoding) {
    put(global(), "\xEF\xBB\xBFold");
    ASSERT_TRUE(store_global_rules(global(), "").ok());
    EXPECT_EQ(slurp(global()), "\xEF\xBB\xBF");  // only the mark is left

    put(global(), "\xD6\xD0\xCE\xC4\n");  // GBK
    // E4 B8 AD is one character in UTF-8, and GBK writes it as D6 D0.
    ASSERT_TRUE(store_global_rules(global(), "\xE4\xB8\xAD").ok());
    EXPECT_EQ(slurp(global()), "\xD6\xD0\n");
    const auto refused = store_global_rules(global(), "emoji \xF0\x9F\x98\x80");
    EXPECT_EQ(
        refused.message(),
        "Unable to write global_rules.md: Contents cannot be encoded as GBK without replacement characters");
    EXPECT_EQ(slurp(global()), "\xD6\xD0\n");

    put(global(), "\xFF\xFEx\0");
    // Even plain ASCII text can't be saved over UTF-16, because the old file's encoding is read
    // first. The save's message names that step with the word "encoding"; the load's message does
    // not.
    EXPECT_EQ(store_global_rules(global(), "x").message(),
              "Unable to read global_rules.md encoding: UTF-16 files are not supported in this milestone");
    EXPECT_EQ(load_global_rules(global()).message(),
              "Unable to read global_rules.md: UTF-16 files are not supported in this milestone");
}

TEST_F(ProfileRules, GlobalRulesLinkIsKept) {
    TempDir elsewhere;
    put(elsewhere / "mine.md", "old\n");
    fs::create_directories(rules());
    fs::create_symlink(elsewhere / "mine.md", global());
    // The save has to write through the link. Renaming a new file over global_rules.md would turn
    // the link into a plain file and leave mine.md with its old text.
    ASSERT_TRUE(store_global_rules(global(), "new").ok());
    EXPECT_TRUE(fs::is_symlink(global()));
    EXPECT_EQ(slurp(elsewhere / "mine.md"), "new\n");
}

TEST_F(ProfileRules, RuleFilesAreFilteredSortedAndTrimmed) {
    put(rules() / "B.md", "  second rule \n");
    put(rules() / "a.md", "first rule");
    put(rules() / "notes.txt", "not a rule");
    put(rules() / "Global_Rules.md", "global");
    put(rules() / "empty.md", " \n\t ");
    fs::create_directories(rules() / "x.md");
    put(rules() / "c.MD", "third");
    put(rules() / ".md", "no stem");
    put(rules() / "d.mdx", "wrong extension");
    put(rules() / "b.md", "lower b");
    // Lies outside the rules folder, so its text could appear just through link.md; a link is left
    // out even when it leads to a regular file.
    put(home_ / "target.md", "linked");
    fs::create_symlink(home_ / "target.md", rules() / "link.md");
    put(rules() / "gbk.md", "\xD6\xD0\xCE\xC4");

    const auto loaded = load_rule_files(rules());
    ASSERT_TRUE(loaded.ok()) << loaded.message();
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& r : *loaded)
        got.emplace_back(r.name, r.content);
    // The order ignores letter case between different names, so a.md precedes B.md, and B.md
    // precedes b.md where the names differ in case alone. Contents are trimmed and decoded to
    // UTF-8, a text that is blank after trimming is dropped, and the global rules file is skipped
    // in any letter case.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"a.md", "first rule"},
        {"B.md", "second rule"},
        {"b.md", "lower b"},
        {"c.MD", "third"},
        {"gbk.md", "\xE4\xB8\xAD\xE6\x96\x87"},
    };
    EXPECT_EQ(got, expected);
}

TEST_F(ProfileRules, RuleFilesFolderIsCreatedAndFailuresNameThePath) {
    const auto none = load_rule_files(rules());
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
    EXPECT_TRUE(fs::is_directory(rules()));

    put(rules() / "bad.md",
        "\xFF\xFE"
        "x");
    // One unreadable file fails the whole load instead of being skipped, and the full path tells
    // which one it was.
    EXPECT_EQ(load_rule_files(rules()).message(), "Unable to read rule file " +
                                                      (rules() / "bad.md").string() +
                                                      ": UTF-16 files are not supported in this milestone");
    put(home_ / "file", "x");
    // With position 0, rfind can match at the start alone, so this is a prefix test that leaves
    // the system's own wording open.
    EXPECT_EQ(load_rule_files(home_ / "file").message().rfind("Unable to read rules directory: ", 0), 0u);
}

TEST(ProfileRulesNoHome, ResolutionFailureIsTheError) {
    EnvGuard env;
    env.unset("BRACKWEN_HOME").unset("USERPROFILE").unset("HOME");
    const std::string message =
        "Unable to resolve Brackwen user directory: BRACKWEN_HOME, USERPROFILE or HOME is not set";
    EXPECT_EQ(read_user_profile().message(), message);
    EXPECT_EQ(write_user_profile("{}").message(), message);
    EXPECT_EQ(read_global_rules_file().message(), message);
    EXPECT_EQ(write_global_rules_file("x").message(), message);
}

}  // namespace
}  // namespace brackwen::config
