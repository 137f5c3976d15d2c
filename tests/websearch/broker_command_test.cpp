// The broker test command through the program's real command table: a whole
// provider configuration in, the health answer out in its key order.

#include <gtest/gtest.h>

#include "../commands/table_call.h"
#include "broker_fixture.h"

namespace brackwen::websearch_testing {
namespace {

// Calls ai_test_web_search_broker by name with a provider configuration as its argument and
// compares the text that comes back. The helpers wrap a broker entry in that configuration, and
// the scripted server from BrokerKit plays the broker. Two kinds of failure are kept apart: an
// unhealthy or absent broker still gives a successful reply whose JSON holds ok false, while an
// argument that is not a configuration makes the reply itself fail.
class BrokerCommand : public ::testing::Test, public BrokerKit {
  protected:
    nlohmann::json config_with(const nlohmann::json& broker) const {
        return {{"mode", "user_key"}, {"baseUrl", "http://127.0.0.1:1/v1"}, {"webSearchBroker", broker}};
    }
    nlohmann::json broker(const std::string& origin) const {
        return {{"enabled", true},
                {"baseUrl", origin + "/broker"},
                {"token", kToken},
                {"accountUsername", "ada"},
                {"accountDeviceId", "device-7"},
                {"accountDeviceTrustToken", kTrustToken}};
    }
};

TEST_F(BrokerCommand, AnswersEveryOutcomeAsARecord) {
    // Each answer is scripted for one request, so the first two cases, which share this origin,
    // get 204 and then 404. Their order in the table has to follow the order here.
    server.on("GET", "/broker/healthz", scripted::text_answer(204, ""), 1);
    server.on("GET", "/broker/healthz", scripted::text_answer(404, "missing"), 1);
    const std::string closed = closed_port_origin();
    const struct {
        const char* name;
        nlohmann::json config;
        std::string reply;  // the whole reply, or a prefix ending with ": "
    } cases[] = {
        {"204", config_with(broker(server.origin())),
         R"({"ok":true,"message":"Search Broker health check passed with HTTP 204"})"},
        {"404", config_with(broker(server.origin())),
         R"({"ok":false,"message":"Search Broker health check returned HTTP 404"})"},
        {"closed port", config_with(broker(closed)), R"({"ok":false,"message":"Unable to connect to Search Broker: )"},
        {"no broker", {{"mode", "user_key"}}, R"({"ok":false,"message":"Search Broker is not configured"})"},
        {"null broker", config_with(nullptr), R"({"ok":false,"message":"Search Broker is not configured"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const commands::Reply reply = brackwen::testing::call_bound("ai_test_web_search_broker", {{"config", c.config}});
        ASSERT_TRUE(reply.ok()) << reply.data;
        // What follows the colon depends on the connection failure, so only the part before it is
        // pinned.
        if (c.reply.ends_with(": "))
            EXPECT_TRUE(reply.data.starts_with(c.reply)) << reply.data;
        else
            EXPECT_EQ(reply.data, c.reply);
    }
    // Five cases make two requests: the closed port, the absent broker and the null broker do not
    // reach this server. The check is fatal because the next line indexes the first request.
    ASSERT_EQ(server.request_count(), 2U);
    EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer " + std::string(kToken));
}

TEST_F(BrokerCommand, AnArgumentThatIsNotAConfigurationIsRejected) {
    // A well-formed object with none of the configuration's usual keys; the second call leaves out
    // config altogether.
    const commands::Reply reply =
        brackwen::testing::call_bound("ai_test_web_search_broker", {{"config", {{"enabled", true}}}});
    EXPECT_FALSE(reply.ok());
    const commands::Reply missing = brackwen::testing::call_bound("ai_test_web_search_broker", nlohmann::json::object());
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(server.request_count(), 0U);
}

}  // namespace
}  // namespace brackwen::websearch_testing
