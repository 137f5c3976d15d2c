#include "agent/embedded_prompts.h"

#include <gtest/gtest.h>

namespace brackwen::agent {
namespace {

TEST(EmbeddedPrompts, AreAsciiWithOneFinalLineFeed) {
    ASSERT_EQ(EMBEDDED_PROMPT_DEFAULTS.size(), 3u);
    const char* names[] = {"agent.md", "ask.md", "plan.md"};
    const char* titles[] = {"# Brackwen Agent Mode\n\n", "# Brackwen Ask Mode\n\n",
                            "# Brackwen Plan Mode\n\n"};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& d = EMBEDDED_PROMPT_DEFAULTS[i];
        EXPECT_EQ(d.file_name, names[i]);
        EXPECT_TRUE(d.content.starts_with(titles[i])) << d.file_name;
        EXPECT_TRUE(d.content.ends_with("\n") && !d.content.ends_with("\n\n")) << d.file_name;
        for (char c : d.content) {
            ASSERT_NE(c, '\r') << d.file_name;
            ASSERT_TRUE(static_cast<unsigned char>(c) < 0x80) << d.file_name;
        }
    }
    EXPECT_EQ(agent_mode_prompt_file_name(AgentMode::Ask), "ask.md");
    EXPECT_EQ(embedded_agent_mode_prompt(AgentMode::Plan), EMBEDDED_PROMPT_DEFAULTS[2].content);
}

}  // namespace
}  // namespace brackwen::agent
