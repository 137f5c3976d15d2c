/*
 * Checks the compiled-in prompt texts: their fixed order, their titles and line endings, and that
 * each stored digest matches its text. The other tests of the table's users depend on that order,
 * because the lookup by mode has to reach the same entries.
 */
#include "agent/prompt_defaults/embedded_prompts.h"

#include <gtest/gtest.h>

#include "base/hash.h"

namespace brackwen::context {
namespace {

TEST(EmbeddedPrompts, AreAsciiWithOneFinalLineFeed) {
    // Fatal, because the loop below indexes three entries.
    ASSERT_EQ(prompt_defaults::EMBEDDED_PROMPT_DEFAULTS.size(), 3u);
    const char* names[] = {"agent.md", "ask.md", "plan.md"};
    const char* titles[] = {"# Brackwen Agent Mode\n\n", "# Brackwen Ask Mode\n\n",
                            "# Brackwen Plan Mode\n\n"};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& d = prompt_defaults::EMBEDDED_PROMPT_DEFAULTS[i];
        EXPECT_EQ(d.file_name, names[i]);
        EXPECT_TRUE(d.content.starts_with(titles[i])) << d.file_name;
        EXPECT_TRUE(d.content.ends_with("\n") && !d.content.ends_with("\n\n")) << d.file_name;
        for (char c : d.content) {
            ASSERT_NE(c, '\r') << d.file_name;
            // The cast matters where char is signed: a byte from 0x80 up would be negative there
            // and pass the comparison.
            ASSERT_TRUE(static_cast<unsigned char>(c) < 0x80) << d.file_name;
        }
    }
    EXPECT_EQ(prompt_defaults::agent_mode_prompt_file_name(protocol::AgentMode::Ask), "ask.md");
    // Entry 2 is plan.md, as the name list above has just confirmed.
    EXPECT_EQ(prompt_defaults::embedded_agent_mode_prompt(protocol::AgentMode::Plan), prompt_defaults::EMBEDDED_PROMPT_DEFAULTS[2].content);
}

// The digests taken at build time are those of the compiled-in texts: the
// synchronisation recognises its defaults by them.
TEST(EmbeddedPrompts, CarryTheDigestsOfTheirTexts) {
    for (const auto& d : prompt_defaults::EMBEDDED_PROMPT_DEFAULTS)
        EXPECT_EQ(d.sha256, sha256_hex(d.content)) << d.file_name;
}

}  // namespace
}  // namespace brackwen::context
