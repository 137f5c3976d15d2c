// The slash-command list: its replies byte for byte per locale, the sizes of
// the fixed prompts, and the records read back as the interface sends them.
#include "agent/context/slash_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "protocol/command_replies.h"
#include "support/env_guard.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"

namespace brackwen::context {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using protocol::AiSlashCommandDomain;
using protocol::AiSlashCommandSelection;
using testing::EnvGuard;
using testing::TempDir;

// A user directory with no skills anywhere, and no `CODEX_HOME`.
class NoUserSkills : public ::testing::Test {
  protected:
    // BRACKWEN_HOME names a folder bw that is not created here, so the user skill list is empty
    // until a test makes bw/skills below home_. USERPROFILE and CODEX_HOME are unset because the
    // machine's own values could add skills and change the list sizes.
    void SetUp() override {
        env_.set("BRACKWEN_HOME", (home_ / "bw").string())
            .set("HOME", home_.str())
            .unset("USERPROFILE")
            .unset("CODEX_HOME");
    }
    // Declared before env_, so it is destroyed after it: the folder outlives the guard for the
    // variables that point into it.
    TempDir home_;
    EnvGuard env_;
};

std::string reply_text(const std::optional<std::string>& locale) {
    return protocol::write_slash_command_list(ai_list_slash_commands(std::nullopt, locale));
}

// The expected reply: the shared vector's list under the key `commands`.
std::string golden_reply(const std::string& vector_file) {
    // ordered_json keeps the keys in file order, where plain json would sort them and break the
    // byte comparison. dump() without an indent gives the compact form, so the layout of the
    // vector file does not matter.
    const auto vector = ordered_json::parse(
        testing::read_file_contents(fs::path(BRACKWEN_SOURCE_DIR) / "tests/vectors" / vector_file));
    return ordered_json{{"commands", vector.at("commands")}}.dump();
}

// Counts the bytes that are not UTF-8 continuation bytes, which have the form 10xxxxxx. For "é",
// 0xC3 & 0xC0 is 0xC0 and counts, while 0xA9 & 0xC0 is 0x80 and does not, giving 1.
std::size_t code_points(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The last line has no line feed of its own, so one is added; this holds only for text that does
// not end in a line feed, which PromptSizes checks.
std::size_t lines(std::string_view text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

// Returns a reference into the list, so the caller has to keep the list alive while using it.
const AiSlashCommandSelection& by_name(const std::vector<AiSlashCommandSelection>& list,
                                       std::string_view name) {
    const auto it = std::find_if(list.begin(), list.end(), [&](const auto& c) { return c.name == name; });
    EXPECT_NE(it, list.end()) << name;
    return *it;
}

// Only the exact spellings "en" and "en-US" select English. Case matters and other English regions
// do not count, so "EN", "en-us" and "en-GB" get the Chinese list, as do an empty and an absent
// locale.
TEST_F(NoUserSkills, ReplyPerLocaleIsTheGoldenList) {
    const struct {
        std::optional<std::string> locale;
        const char* vector_file;
    } cases[] = {
        {"en", "slash_commands.en.json"},         {"en-US", "slash_commands.en.json"},
        {"EN", "slash_commands.zh.json"},         {"en-us", "slash_commands.zh.json"},
        {"en-GB", "slash_commands.zh.json"},      {"", "slash_commands.zh.json"},
        {std::nullopt, "slash_commands.zh.json"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reply_text(c.locale), golden_reply(c.vector_file)) << c.locale.value_or("(absent)");
    }
}

TEST_F(NoUserSkills, BuiltinsInOrderWithOnlyInitAllowingAnEmptyMessage) {
    for (const bool english : {true, false}) {
        const auto list = builtin_slash_commands(std::nullopt, english);
        std::vector<std::string> ids;
        for (const auto& c : list) {
            ids.push_back(c.id);
            EXPECT_EQ(c.domain, AiSlashCommandDomain::Internal);
            EXPECT_EQ(c.id, "internal:" + c.name);
            EXPECT_EQ(c.allow_empty_message, c.name == "init") << c.name;
        }
        // The order is part of the contract: other tests find the first skill at index 5, straight
        // after these.
        EXPECT_EQ(ids, (std::vector<std::string>{"internal:web-search", "internal:subagent", "internal:init",
                                                 "internal:compact", "internal:create-skill"}));
    }
}

TEST_F(NoUserSkills, PromptSizes) {
    const auto en = builtin_slash_commands(std::nullopt, true);
    const auto zh = builtin_slash_commands(std::nullopt, false);
    const struct {
        // References to the two lists above, which avoids a copy for each row.
        const std::vector<AiSlashCommandSelection>& list;
        std::string_view name;
        // Equal byte and character counts mean plain ASCII. The Chinese init prompt has 1529 bytes
        // but 593 characters, so 936 of its bytes are continuation bytes.
        std::size_t bytes;
        std::size_t characters;
        std::size_t line_count;
    } cases[] = {
        {en, "init", 1750, 1750, 41},      {zh, "init", 1529, 593, 39},   {en, "web-search", 316, 316, 1},
        {zh, "web-search", 275, 121, 1},   {en, "subagent", 313, 313, 1}, {en, "compact", 153, 153, 1},
        {en, "create-skill", 164, 164, 1},
    };
    for (const auto& c : cases) {
        const std::string& prompt = by_name(c.list, c.name).prompt;
        EXPECT_EQ(prompt.size(), c.bytes) << c.name;
        EXPECT_EQ(code_points(prompt), c.characters) << c.name;
        EXPECT_EQ(lines(prompt), c.line_count) << c.name;
        EXPECT_NE(prompt.back(), '\n') << c.name;
    }
    EXPECT_TRUE(by_name(en, "init").prompt.starts_with("Generate a file named AGENTS.md"));
    EXPECT_TRUE(by_name(zh, "init").prompt.starts_with("生成一个名为 AGENTS.md 的文件"));
}

TEST_F(NoUserSkills, SharedTextsAreTheSameInBothLanguages) {
    const auto en = builtin_slash_commands(std::nullopt, true);
    const auto zh = builtin_slash_commands(std::nullopt, false);
    for (const std::string_view name : {"subagent", "compact", "create-skill"}) {
        EXPECT_EQ(by_name(en, name).prompt, by_name(zh, name).prompt) << name;
    }
    // The whole record is equal here, label and description included, which is why "subagent" is
    // left out of the next loop.
    EXPECT_EQ(by_name(en, "subagent"), by_name(zh, "subagent"));
    for (const std::string_view name : {"web-search", "init", "compact", "create-skill"}) {
        EXPECT_NE(by_name(en, name).label, by_name(zh, name).label) << name;
        EXPECT_NE(by_name(en, name).description, by_name(zh, name).description) << name;
    }
}

// Workspace and user skills alike read back unchanged through the record
// reader, which is how the interface returns the picked ones.
TEST_F(NoUserSkills, RecordsReadBackUnchanged) {
    TempDir workspace;
    fs::create_directories(workspace / ".ai/skills/release-notes");
    // Below bw because that is the BRACKWEN_HOME the fixture sets.
    fs::create_directories(home_ / "bw/skills/review");
    for (const std::optional<std::string>& locale :
         {std::optional<std::string>("en"), std::optional<std::string>()}) {
        const auto list = ai_list_slash_commands(workspace.str(), locale);
        // Five built-ins, one workspace skill and one user skill.
        ASSERT_EQ(list.commands.size(), 7u);
        const auto reply = ordered_json::parse(protocol::write_slash_command_list(list));
        ASSERT_EQ(reply.size(), 1u);
        for (const auto& record : reply.at("commands")) {
            std::vector<std::string> keys;
            // ordered_json iterates in the order of the text, so this checks the sequence of the
            // keys as well as their names.
            for (const auto& item : record.items())
                keys.push_back(item.key());
            EXPECT_EQ(keys, (std::vector<std::string>{"id", "domain", "name", "label", "description",
                                                      "prompt", "allowEmptyMessage"}));
        }
        EXPECT_EQ(reply["commands"][5]["domain"], "workspaceSkill");
        EXPECT_EQ(reply["commands"][6]["domain"], "userSkill");
        // The text round trip turns the ordered value into a plain json one, whose keys are
        // sorted, so the reader is shown not to depend on key order.
        auto read = protocol::read_slash_commands(nlohmann::json::parse(reply["commands"].dump()));
        ASSERT_TRUE(read.ok()) << read.message();
        EXPECT_EQ(*read, list.commands);
    }
}

// Skill texts are English whatever the locale, with the name between grave
// accents.
TEST_F(NoUserSkills, SkillCommandTexts) {
    TempDir workspace;
    fs::create_directories(workspace / ".ai/skills/release-notes");
    // The same name in both places gives two records, not one; the id prefix and the domain tell
    // them apart.
    fs::create_directories(home_ / "bw/skills/release-notes");
    for (const bool english : {true, false}) {
        const auto list = builtin_slash_commands(workspace.str(), english);
        ASSERT_EQ(list.size(), 7u);
        EXPECT_EQ(list[5],
                  (AiSlashCommandSelection{
                      "workspace-skill:release-notes", AiSlashCommandDomain::WorkspaceSkill, "release-notes",
                      "release-notes", "AI skill",
                      "Use the workspace AI skill `release-notes` for this request. Read its SKILL.md "
                      "before acting and follow its workflow and checks.",
                      false}));
        // Unlike the workspace prompt, the user one says "when it applies". The final false in
        // both records means a skill cannot be sent with an empty message.
        EXPECT_EQ(list[6],
                  (AiSlashCommandSelection{
                      "user-skill:release-notes", AiSlashCommandDomain::UserSkill, "release-notes",
                      "release-notes", "AI skill",
                      "Use the user AI skill `release-notes` for this request when it applies. Read its "
                      "SKILL.md before acting and follow its workflow and checks.",
                      false}));
    }
}

}  // namespace
}  // namespace brackwen::context
