// `ai_list_slash_commands` through the program's real command table.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "table_call.h"

namespace brackwen::commands {
namespace {

using nlohmann::json;

// Asks for the slash command list with arguments absent, null or given, and checks the number of
// entries and the first label. The labels depend on the locale, and an absent or null locale gives
// the Chinese ones.
TEST(SlashCommandsCommand, AnswersWithOptionalArguments) {
    testing::TempDir home;
    testing::EnvGuard env;
    // The home variables lead to an empty folder, so skills on the host cannot change the counts.
    env.set("BRACKWEN_HOME", home.str()).set("HOME", home.str()).unset("USERPROFILE").unset("CODEX_HOME");
    // An empty skill folder is enough to add an entry: this workspace gives 6 where the others
    // give 5.
    std::filesystem::create_directories(home / "w/.ai/skills/release-notes");

    const struct {
        json args;
        const char* first_label;
        std::size_t count;
    } cases[] = {
        {json::object(), "联网搜索", 5},
        {{{"workspacePath", nullptr}, {"locale", "en"}}, "Web search", 5},
        {{{"workspacePath", (home / "w").string()}, {"locale", "en-US"}}, "Web search", 6},
        {{{"workspacePath", (home / "missing").string()}, {"locale", nullptr}}, "联网搜索", 5},
    };
    for (const auto& c : cases) {
        const Reply reply = testing::call_bound("ai_list_slash_commands", c.args);
        ASSERT_TRUE(reply.ok()) << c.args.dump() << ": " << reply.data;
        const auto body = json::parse(reply.data);
        ASSERT_EQ(body["commands"].size(), c.count) << c.args.dump();
        EXPECT_EQ(body["commands"][0]["label"], c.first_label) << c.args.dump();
    }
    // A locale of the wrong type is an error, unlike null, which counts as absent.
    EXPECT_EQ(
        testing::call_bound("ai_list_slash_commands", {{"locale", 1}}).data,
        "invalid args `locale` for command `ai_list_slash_commands`: invalid type: integer `1`, expected a "
        "string");
}

}  // namespace
}  // namespace brackwen::commands
