// Arguments nested far too deep fail cleanly instead of exhausting the stack.

#include <gtest/gtest.h>

#include "base/json/json_text.h"
#include "protocol/chat_request.h"
#include "record_dump.h"

namespace brackwen::protocol::testing {
namespace {

TEST(DeepNesting, HundredThousandLevelsFailCleanly) {
    std::string config;
    for (int i = 0; i < 100000; ++i)
        config += R"({"mode":"a","subagentConfig":)";
    // One closing brace follows for each opened object, so the text is well formed and its depth
    // is what parse_json_text has to refuse.
    config += "null";
    config += std::string(100000, '}');
    const std::string text = R"({"sessionId":"s","message":"m","context":{},"config":)" + config + "}";
    const auto parsed = json::parse_json_text(text);
    ASSERT_FALSE(parsed.ok());

    // The brackets balance here too, with no keys or objects involved, so the refusal has to cover
    // nested arrays as well as nested objects.
    const std::string arrays = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_FALSE(json::parse_json_text(arrays).ok());

    // Within the parser's cap, nested configurations read to every depth.
    std::string shallow;
    for (int i = 0; i < 200; ++i)
        shallow += R"({"mode":"a","subagentConfig":)";
    shallow += "null" + std::string(200, '}');
    const auto ok =
        json::parse_json_text(R"({"sessionId":"s","message":"m","context":{},"config":)" + shallow + "}");
    ASSERT_TRUE(ok.ok()) << ok.message();
    const auto request = read_chat_request_value(*ok);
    ASSERT_TRUE(request.ok()) << request.message();
    int depth = 0;
    for (const AiProviderConfig* c = &request->config; c->subagent_config; c = c->subagent_config.get())
        ++depth;
    // The first of the 200 objects is request->config itself and the innermost one holds null,
    // which leaves its pointer empty, so the walk follows 200 - 1 = 199 links.
    EXPECT_EQ(depth, 199);
}

}  // namespace
}  // namespace brackwen::protocol::testing
