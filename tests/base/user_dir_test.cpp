/*
 * Checks how the user directory is picked from environment variables, which files and folders are
 * placed under it, how its folders are created on disk, and how a path becomes printable text. The
 * tests that depend on the environment change it through an EnvGuard and then call the resolving
 * function again, so a result remembered from an earlier call would fail. The test that touches
 * the disk works inside a TempDir.
 */
#include "base/user_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/path_text.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace brackwen {
namespace {

using testing::EnvGuard;
using testing::TempDir;

// A null pointer removes the variable while "" sets it to an empty value. The environment reports
// these two states differently, so the table covers both.
struct ResolveCase {
    const char* brackwen_home;  // nullptr: unset
    const char* userprofile;
    const char* home;
    const char* expected;  // nullptr: failure
};

TEST(UserDirectory, ResolvesInTheDocumentedOrder) {
    const ResolveCase cases[] = {
        {"/data/bw", "/profile", "/home/u", "/data/bw"},  // used as it stands, nothing appended
        {"D:\\data", nullptr, nullptr, "D:\\data"},
        {"", "/profile", "/home/u", "/profile/.brackwen"},  // empty counts as unset
        {nullptr, "/profile", "/home/u", "/profile/.brackwen"},
        {nullptr, "", "/home/u", "/home/u/.brackwen"},
        {nullptr, nullptr, "/home/u", "/home/u/.brackwen"},
        {"", "", "", nullptr},
        {nullptr, nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        EnvGuard env;
        auto put = [&](const char* name, const char* value) {
            if (value) {
                env.set(name, value);
            } else {
                env.unset(name);
            }
        };
        // All three variables are set or removed for every row, so neither the machine's own
        // values nor those of the previous row can decide the result.
        put("BRACKWEN_HOME", c.brackwen_home);
        put("USERPROFILE", c.userprofile);
        put("HOME", c.home);
        const auto dir = resolve_user_directory();
        if (c.expected) {
            ASSERT_TRUE(dir.ok()) << dir.message();
            EXPECT_EQ(dir->string(), c.expected);
        } else {
            ASSERT_FALSE(dir.ok());
            EXPECT_EQ(
                dir.message(),
                "Unable to resolve Brackwen user directory: BRACKWEN_HOME, USERPROFILE or HOME is not set");
        }
    }
}

TEST(UserDirectory, FollowsTheEnvironmentOnEveryCall) {
    EnvGuard env;
    env.set("BRACKWEN_HOME", "/first");
    EXPECT_EQ(resolve_user_directory()->string(), "/first");
    env.set("BRACKWEN_HOME", "/second");
    EXPECT_EQ(resolve_user_directory()->string(), "/second");
}

TEST(UserDirectory, NamesItsFolders) {
    // This folder need not exist, because only the joined paths are compared.
    const std::filesystem::path home = "/h";
    EXPECT_EQ(user_paths::providers_file(home), "/h/config/providers.json");
    EXPECT_EQ(user_paths::user_profile_file(home), "/h/config/user_profile.json");
    EXPECT_EQ(user_paths::global_rules_file(home), "/h/rules/global_rules.md");
    EXPECT_EQ(user_paths::debug_log_file(home), "/h/logs/debug.log");
    EXPECT_EQ(user_paths::session_logs_dir(home), "/h/logs/sessions");
    EXPECT_EQ(user_paths::tool_transports_file(home), "/h/capabilities/tool-transports.json");
    EXPECT_EQ(user_paths::sessions_dir(home), "/h/sessions");
}

TEST(UserDirectory, CreatesPrivateFoldersAndReportsTheCause) {
    TempDir tmp;
    const auto deep = tmp / "a" / "b" / "c";
    ASSERT_TRUE(create_private_directories(deep).ok());
    struct stat st {};
    ASSERT_EQ(::stat(deep.c_str(), &st), 0);
    // The mask drops the file type bits that stat also stores in st_mode.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The outermost new folder is checked as well, because creating a chain of folders could give
    // the parents a wider default mode than the last one.
    ASSERT_EQ(::stat((tmp / "a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(create_private_directories(deep).ok());  // existing folders are fine

    // A regular file in the middle of the path makes creation fail whatever the user's rights.
    // Only the start of the error suffix is compared, so the test does not depend on the error
    // number.
    std::ofstream(tmp / "file") << "x";
    const auto blocked = create_private_directories(tmp / "file" / "sub");
    ASSERT_FALSE(blocked.ok());
    EXPECT_NE(blocked.message().find("(os error "), std::string::npos) << blocked.message();
}

TEST(UserDirectory, LegacyFolderFollowsXdgOnlyWhenAbsolute) {
    EnvGuard env;
    env.set("HOME", "/home/u");
    env.set("XDG_CONFIG_HOME", "/xdg");
    EXPECT_EQ(legacy_app_config_directory()->string(), "/xdg/com.brackwen.app");
    // A relative value is passed over as if unset, and the result falls back to .config under
    // HOME.
    env.set("XDG_CONFIG_HOME", "relative/xdg");
    EXPECT_EQ(legacy_app_config_directory()->string(), "/home/u/.config/com.brackwen.app");
    env.unset("XDG_CONFIG_HOME");
    EXPECT_EQ(legacy_app_config_directory()->string(), "/home/u/.config/com.brackwen.app");
    env.unset("HOME");
    EXPECT_FALSE(legacy_app_config_directory().has_value());
}

TEST(UserDirectory, PathTextReplacesInvalidBytes) {
    EXPECT_EQ(path_to_text("/home/\xE4\xB8\xAD"), "/home/\xE4\xB8\xAD");
    // The literal is split after \xFF because b is a hex digit and would otherwise be read as part
    // of the escape.
    EXPECT_EQ(path_to_text("/home/a\xFF"
                           "b"),
              "/home/a\xEF\xBF\xBD"
              "b");
}

}  // namespace
}  // namespace brackwen
