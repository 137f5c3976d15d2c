/*
 * Builds complete system prompts under controlled user directories, modes, tool contexts and web
 * search settings, and compares most of them with stored golden texts. The fixture sets
 * BRACKWEN_HOME, build() turns the settings into one call of build_agent_system_prompt, and
 * expect_golden either compares the result or rewrites the stored file. The rule tests put their
 * own directory over the fixture's, because the rules folder is found through the same variable.
 * The last test takes the Git recipes offered as text and runs each through the command policy.
 */
#include "agent/context/system_prompt.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "agent/tools/command_policy.h"
#include "support/env_guard.h"
#include "support/golden_file.h"
#include "support/temp_dir.h"
#include "support/workspace_builder.h"

namespace brackwen::context {
namespace {

namespace fs = std::filesystem;
using core::WebSearchBrokerFallbackMode;
using testing::EnvGuard;
using testing::TempDir;
using testing::WorkspaceBuilder;

const fs::path kGoldenDir = fs::path(BRACKWEN_SOURCE_DIR) / "tests/agent/context/golden/system_prompt";

// Binary mode keeps line ends as stored, so the comparison is byte for byte. A file that cannot be
// opened gives an empty string, which then fails against any non-empty prompt.
std::string read_golden(const std::string& name) {
    std::ifstream in(kGoldenDir / (name + ".txt"), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Compares with tests/agent/context/golden/system_prompt/<name>.txt, or
// rewrites it (see support/golden_file.h).
void expect_golden(const std::string& name, const std::string& actual) {
    // A run that rewrites the file compares nothing, so its success says nothing about the prompt.
    if (testing::rewrite_golden_if_requested(kGoldenDir / (name + ".txt"), actual)) return;
    EXPECT_EQ(actual, read_golden(name)) << "golden " << name;
}

// A fresh user directory for each prompt, so the mode prompts are the
// built-in ones and the rules are only what the test writes.
class SystemPromptTest : public ::testing::Test {
  protected:
    void SetUp() override { env_.set("BRACKWEN_HOME", home_.str()); }

    // A null context means a prompt without workspace tools. Apart from the fallback mode the
    // provider configuration keeps its defaults, and a failed Result is handed to the caller
    // unchanged, so tests check ok() before they use the text.
    Result<std::string> build(protocol::AgentMode mode, const tools::WorkspaceToolContext* context, bool native_search,
                              WebSearchBrokerFallbackMode provider_mode =
                                  WebSearchBrokerFallbackMode::WhenProviderSearchUnavailable) {
        provider::ResolvedProviderConfig provider;
        provider.web_search_broker.fallback_mode = provider_mode;
        return build_agent_system_prompt(mode, context, provider, native_search);
    }

    static tools::WorkspaceToolContext tool_context(protocol::AgentMode mode, tools::FileAccessMode access) {
        tools::WorkspaceToolContext context;
        // A fixed path rather than a temporary one, so that the golden texts cannot vary with the
        // machine or the run.
        context.workspace_root = "/work/project";
        // True for Agent only; Ask and Plan both give false.
        context.agent_mode = mode == protocol::AgentMode::Agent;
        context.english = true;
        context.file_access_mode = access;
        return context;
    }

    TempDir home_;
    EnvGuard env_;
};

TEST_F(SystemPromptTest, FixedTextLengths) {
    // Sizes are in bytes. Any edit that changes the length of these texts has to change the
    // numbers here as well.
    EXPECT_EQ(scenario_rule_routing_text().size(), 509u);
    EXPECT_EQ(runtime_history_facts_text().size(), 577u);
}

TEST_F(SystemPromptTest, ModesWithoutAndWithToolContext) {
    struct Case {
        const char* name;
        protocol::AgentMode mode;
        int access;  // -1: no tool context
    };
    const Case cases[] = {
        {"ask_plain", protocol::AgentMode::Ask, -1},      {"agent_plain", protocol::AgentMode::Agent, -1},
        {"plan_plain", protocol::AgentMode::Plan, -1},    {"ask_tools_1", protocol::AgentMode::Ask, 1},
        {"plan_tools_1", protocol::AgentMode::Plan, 1},   {"agent_tools_0", protocol::AgentMode::Agent, 0},
        {"agent_tools_1", protocol::AgentMode::Agent, 1}, {"agent_tools_2", protocol::AgentMode::Agent, 2},
    };
    for (const auto& c : cases) {
        // Declared inside the loop, so each case starts without a context, and the pointer passed
        // to build() stays valid for that call. For "plan_tools_1" the access value 1 fills it
        // with agent_mode false; for "plan_plain" the value -1 leaves it empty and build() gets
        // null.
        std::optional<tools::WorkspaceToolContext> context;
        if (c.access >= 0) context = tool_context(c.mode, static_cast<tools::FileAccessMode>(c.access));
        auto prompt = build(c.mode, context ? &*context : nullptr, false);
        ASSERT_TRUE(prompt.ok()) << prompt.message();
        // Pins the opening on its own: the built-in mode prompt, an empty line, then the history
        // facts. This still checks something when the golden files are being rewritten.
        EXPECT_TRUE(prompt->starts_with(std::string(prompt_defaults::embedded_agent_mode_prompt(c.mode)) + "\n\n" +
                                        std::string(runtime_history_facts_text())))
            << c.name;
        expect_golden(c.name, *prompt);
    }
}

TEST_F(SystemPromptTest, BrokerRowsWithAndWithoutProviderSearch) {
    struct Case {
        const char* name;
        bool ready;
        bool login;
        WebSearchBrokerFallbackMode mode;
    };
    const Case cases[] = {
        {"broker_ready_always", true, false, WebSearchBrokerFallbackMode::AlwaysForWebSearchRequests},
        {"broker_ready_when_unavailable", true, false,
         WebSearchBrokerFallbackMode::WhenProviderSearchUnavailable},
        {"broker_ready_never", true, false, WebSearchBrokerFallbackMode::Never},
        {"broker_login_always", false, true, WebSearchBrokerFallbackMode::AlwaysForWebSearchRequests},
        {"broker_login_when_unavailable", false, true,
         WebSearchBrokerFallbackMode::WhenProviderSearchUnavailable},
        {"broker_off", false, false, WebSearchBrokerFallbackMode::WhenProviderSearchUnavailable},
    };
    for (const auto& c : cases) {
        // Each case runs without and with provider search, so the six rows need twelve golden
        // files, such as "broker_off" and "broker_off_native".
        for (const bool native : {false, true}) {
            auto context = tool_context(protocol::AgentMode::Agent, tools::FileAccessMode::workspaceLimited);
            context.web_search_broker.enabled = c.ready;
            context.web_search_broker.login_required = c.login;
            context.web_search_broker.fallback_mode = c.mode;
            // The fallback mode goes into both the tool context and the provider configuration, so
            // the two never disagree in these cases.
            auto prompt = build(protocol::AgentMode::Agent, &context, native, c.mode);
            ASSERT_TRUE(prompt.ok()) << prompt.message();
            expect_golden(std::string(c.name) + (native ? "_native" : ""), *prompt);
        }
    }
}

TEST_F(SystemPromptTest, ProviderSearchParagraphWithoutToolContext) {
    // Uses the default mode, WhenProviderSearchUnavailable. Because ends_with starts at the
    // history facts, nothing may stand between them and the search paragraph, nor after it.
    auto with = build(protocol::AgentMode::Ask, nullptr, true);
    ASSERT_TRUE(with.ok());
    EXPECT_TRUE(
        with->ends_with(std::string(runtime_history_facts_text()) +
                        "\n\nProvider-native web search is available for requests that need current, "
                        "public, or external web information. When the user asks to search the web, look "
                        "up current facts, verify online, confirm with web access, find latest "
                        "information, or answer facts that depend on external sources, use provider-native "
                        "web search before answering."));
    // Only the fallback mode differs from the call above, yet the search paragraph is gone and the
    // prompt ends with the history facts.
    auto always =
        build(protocol::AgentMode::Ask, nullptr, true, WebSearchBrokerFallbackMode::AlwaysForWebSearchRequests);
    ASSERT_TRUE(always.ok());
    EXPECT_TRUE(always->ends_with(runtime_history_facts_text()));
}

TEST_F(SystemPromptTest, RuleChannels) {
    struct Case {
        const char* name;
        const char* global;
        std::vector<std::pair<const char*, const char*>> files;
    };
    // The rows vary blank text, surrounding white space, the case of the extension and a file that
    // is not Markdown; the golden files hold what each becomes in the prompt.
    const Case cases[] = {
        {"rules_none", "  \n\t", {}},
        {"rules_global_only", "\n  Answer briefly.\n\n", {}},
        {"rules_files_only", "", {{"testing.md", "  Run ctest.\n"}, {"Build.MD", "Use ninja."}}},
        {"rules_both",
         "Global one.",
         {{"docs.md", "Write docs."}, {"empty.md", "  \n"}, {"notes.txt", "skip"}}},
    };
    for (const auto& c : cases) {
        // A new directory for each row, since files left from an earlier row would otherwise be
        // read as rules of the next. The inner guard overrides the value set in SetUp.
        TempDir home;
        EnvGuard env;
        env.set("BRACKWEN_HOME", home.str());
        WorkspaceBuilder rules(home / "rules");
        // Written for every row, even with empty text, so the global file always exists before the
        // prompt is built.
        rules.file("global_rules.md", c.global);
        for (const auto& [name, text] : c.files)
            rules.file(name, text);
        auto prompt = build(protocol::AgentMode::Plan, nullptr, false);
        ASSERT_TRUE(prompt.ok()) << prompt.message();
        expect_golden(c.name, *prompt);
    }
}

// Each block makes one step fail and has its own scope, so its guard and directory are gone before
// the next block starts. Where the message ends in a variable part, only its beginning is
// compared.
TEST_F(SystemPromptTest, RuleReadingFailures) {
    {
        TempDir home;
        EnvGuard env;
        env.set("BRACKWEN_HOME", home.str());
        WorkspaceBuilder(home.path()).file("rules", "a file where the folder belongs");
        auto prompt = build(protocol::AgentMode::Agent, nullptr, false);
        ASSERT_FALSE(prompt.ok());
        // global_rules.md lives in the rules folder and is read first.
        EXPECT_TRUE(prompt.message().starts_with("Unable to create global_rules.md directory: ")) << prompt.message();
    }
    {
        TempDir home;
        EnvGuard env;
        env.set("BRACKWEN_HOME", home.str());
        // The rules folder itself is usable this time, but a directory stands in place of the
        // global file, so the failure moves from creating the folder to reading the file.
        WorkspaceBuilder(home.path()).dir("rules/global_rules.md/");
        auto prompt = build(protocol::AgentMode::Agent, nullptr, false);
        ASSERT_FALSE(prompt.ok());
        EXPECT_TRUE(prompt.message().starts_with("Unable to read global_rules.md: ")) << prompt.message();
    }
    {
        EnvGuard env;
        // All three have to go, as the expected message names each of them as a source of the user
        // directory. This also hides the value set by the fixture.
        env.unset("BRACKWEN_HOME").unset("USERPROFILE").unset("HOME");
        auto prompt = build(protocol::AgentMode::Agent, nullptr, false);
        ASSERT_FALSE(prompt.ok());
        EXPECT_EQ(prompt.message(),
                  "Unable to resolve Brackwen user directory: BRACKWEN_HOME, USERPROFILE or HOME "
                  "is not set");
    }
    {
        TempDir home;
        EnvGuard env;
        env.set("BRACKWEN_HOME", home.str());
        // The readable global file lets the build get as far as bad.md. The byte 0xFF occurs in no
        // valid UTF-8 text, so that file cannot be decoded as such.
        WorkspaceBuilder(home.path()).file("rules/global_rules.md", "x").file("rules/bad.md", "\xFF\xFF");
        auto prompt = build(protocol::AgentMode::Agent, nullptr, false);
        ASSERT_FALSE(prompt.ok());
        EXPECT_TRUE(prompt.message().starts_with("Unable to read rule file ")) << prompt.message();
    }
}

// Every Git recipe the prompt offers, with its placeholders filled, passes
// the command policy of run_command.
TEST_F(SystemPromptTest, GitRecipesPassTheCommandPolicy) {
    TempDir workspace;
    const std::string recipes(tools::approved_git_recipes_text());
    std::istringstream lines(recipes);
    std::string line;
    // Takes the heading off first, so the loop below sees recipe lines only.
    std::getline(lines, line);
    EXPECT_EQ(line, "Approved Git run_command recipes:");
    int count = 0;
    while (std::getline(lines, line)) {
        // The prefix is six characters long, which is why substr(6) below leaves just the
        // arguments: "- git status" would give "status". The program name goes to the policy
        // separately. An empty line fails here too.
        ASSERT_TRUE(line.starts_with("- git ")) << line;
        std::vector<std::string> args;
        std::string rest = line.substr(6);
        // The commit message is one argument, quotes removed.
        if (const auto quote = rest.find('"'); quote != std::string::npos) {
            std::istringstream words(rest.substr(0, quote));
            for (std::string w; words >> w;)
                args.push_back(w);
            args.push_back("Update the docs");
        } else {
            std::istringstream words(rest);
            for (std::string w; words >> w;) {
                if (w == "<workspace-relative-path>") {
                    args.push_back("src/main.cpp");
                } else if (w == "<workspace-relative-path>...") {
                    args.push_back("src/main.cpp");
                    args.push_back("docs/readme.md");
                } else {
                    args.push_back(w);
                }
            }
        }
        // The workspace is an empty directory, so the verdict must not depend on the named files
        // being there.
        const Status verdict = tools::check_command_policy(workspace.path(), workspace.path(), "git", args);
        EXPECT_TRUE(verdict.ok()) << line << ": " << verdict.message();
        ++count;
    }
    // Without the count, a text holding nothing but the heading would pass, as the loop would
    // never run. Adding or removing a recipe means changing this number.
    EXPECT_EQ(count, 14);
}

}  // namespace
}  // namespace brackwen::context
