// Bound commands through the real table: arguments in, the body's reply out.
#include <gtest/gtest.h>

#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "table_call.h"

namespace brackwen::commands {
namespace {

using table_call::call;

TEST(BoundCommands, ModelsConfigReadAndWrite) {
    testing::TempDir home;
    testing::EnvGuard env;
    // BRACKWEN_HOME decides the path checked below: "bw" under the temporary home gives
    // bw/config/providers.json.
    env.set("BRACKWEN_HOME", (home / "bw").string()).set("HOME", home.str()).unset("XDG_CONFIG_HOME");

    const Reply read = call("ai_read_models_config", nlohmann::json::object());
    ASSERT_TRUE(read.ok()) << read.data;
    // ordered_json keeps the keys as they arrive. Plain json sorts them, so "contents" would come
    // before "path" whatever the reply's order was.
    const auto snapshot = nlohmann::ordered_json::parse(read.data);
    EXPECT_EQ(snapshot.begin().key(), "path") << "keys in the record's order";
    EXPECT_EQ(snapshot.at("path"), (home / "bw/config/providers.json").string());

    // Blanks alone count as empty and are refused by the body, while a missing key is refused by
    // the argument check, with the command's name in the text.
    EXPECT_EQ(call("ai_write_models_config", {{"contents", "  "}}).data, "providers.json cannot be empty");
    EXPECT_EQ(call("ai_write_models_config", nlohmann::json::object()).data,
              "command ai_write_models_config missing required key contents");
    // The test has written no settings file, so this also shows that the contents a read offers
    // for a fresh home are accepted by a write.
    const Reply wrote =
        call("ai_write_models_config", {{"contents", snapshot.at("contents").get<std::string>()}});
    ASSERT_TRUE(wrote.ok()) << wrote.data;
}

TEST(BoundCommands, ProviderChecks) {
    testing::TempDir home;
    testing::EnvGuard env;
    // Model and key are set but the address is not, which is enough for the default service to
    // count as not configured.
    env.set("BRACKWEN_HOME", home.str())
        .unset("BRACKWEN_AI_BASE_URL")
        .set("BRACKWEN_AI_MODEL", "m")
        .set("BRACKWEN_AI_API_KEY", "k");
    // Each reply is the record in its declared key order; no request is made
    // for any of these.
    EXPECT_EQ(call("ai_test_connection", {{"config", {{"mode", "default"}}}}).data,
              R"({"ok":false,"message":"Default AI service is not configured on this machine","normalizedBaseUrl":null})");
    // The key in the environment does not stand in for a missing one in user_key mode.
    EXPECT_EQ(call("ai_test_model", {{"config", {{"mode", "user_key"}, {"baseUrl", "http://h/v1"}}}}).data,
              R"({"ok":false,"message":"API key is required","normalizedBaseUrl":null})");
    const Reply models = call("ai_fetch_provider_models", {{"baseUrl", "http://h/v1?x"}, {"apiKey", "k"}});
    EXPECT_FALSE(models.ok());
    EXPECT_EQ(models.data, "Base URL cannot contain query or fragment");
    // The body wants an object and gets a number. Only the start of the message is pinned.
    EXPECT_EQ(call("ai_test_connection", {{"config", 1}}).data.rfind("invalid args `config` for command", 0), 0u);
}

TEST(BoundCommands, UnboundNamesAreNotFound) {
    EXPECT_EQ(call("ai_generate_responses", nlohmann::json::object()).data,
              "Command ai_generate_responses not found");
    // A bound command for contrast: its reply is the JSON text of a boolean.
    EXPECT_EQ(call("is_portable_distribution", nlohmann::json::object()).data, "false");
}

}  // namespace
}  // namespace brackwen::commands
