/*
 * Runs the model list, connection test and model test commands against a local mock HTTP server,
 * checking both the returned result and the requests the mock recorded. A test queues answers for
 * a route first and then calls a command, which takes them in its own blocking call. The fixture
 * points the user directory at a temporary one and switches proxies off, so neither the machine's
 * settings nor its network decide the outcome. Tests that make several calls reset the mock in
 * between wherever they read request 0 or a request count of the latest call.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "agent/provider/provider_commands.h"
#include "mock_provider/mock_provider.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace brackwen::provider {
namespace {

using namespace std::chrono_literals;
using brackwen::testing::EnvGuard;
using brackwen::testing::TempDir;
namespace mock = brackwen::testing::mock;

// Members are destroyed in reverse order: the mock first, then the environment guard, then the
// directory. So the directory still exists for as long as the guard that points BRACKWEN_HOME at
// it.
class CommandsTest : public ::testing::Test {
  protected:
    // The value * makes the HTTP client bypass a proxy for every host. Both spellings are set
    // because either may be read; a proxy from the developer's shell would otherwise receive the
    // requests meant for the mock.
    CommandsTest() { env_.set("BRACKWEN_HOME", home_.str()).set("no_proxy", "*").set("NO_PROXY", "*"); }

    // Queues exactly one answer, so a test that calls a command twice calls this twice. The body
    // is sent as a single piece.
    void answer_models(int status, std::string body) {
        mock::RawAction a;
        a.status = status;
        a.pieces = {{std::move(body), {}}};
        mock_.enqueue(mock::Route::Models, a);
    }
    // A missing log file gives an empty text and not a failure, because a stream that did not open
    // has nothing to copy.
    std::string debug_log() const {
        std::ifstream in(home_ / "logs" / "debug.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Gives a config that is complete for a request to the mock; tests then spoil one field at a
    // time. The key is a recognisable text, so that a search for it in messages and logs shows
    // whether it leaked.
    protocol::AiProviderConfig config(std::string mode = "user_key") const {
        protocol::AiProviderConfig c;
        c.mode = std::move(mode);
        c.base_url = mock_.base_url();
        c.api_key = "sk-secret-1";
        c.model = "mock-model";
        return c;
    }

    TempDir home_;
    EnvGuard env_;
    mock::MockProvider mock_;
};

TEST_F(CommandsTest, ModelListShapes) {
    struct Case {
        const char* name;
        std::string body;
        // The loop chooses its branch by the failure text and not by this list.
        std::vector<std::string> ids;  // empty: the failure below
        std::string failure;
    };
    const std::string no_ids = "Provider /models response did not include model ids";
    // In the data objects row, m1 is kept, the id 7 is skipped as no string, the object without an
    // id is skipped, the bare m2 is taken and the second m1 is dropped, which leaves m1 and m2 in
    // order of first appearance. The first row shows that ids are trimmed before they are compared
    // and stored.
    const std::vector<Case> cases = {
        {"bare strings", R"(["a"," b ","a",""])", {"a", "b"}, ""},
        {"data objects", R"({"data":[{"id":"m1"},{"id":7},{"name":"x"},"m2",{"id":"m1"}]})", {"m1", "m2"}, ""},
        {"models when data is no array", R"({"data":{},"models":[{"id":"x"}]})", {"x"}, ""},
        {"empty data wins over models", R"({"data":[],"models":["x"]})", {}, no_ids},
        {"numbers only", R"([1,2,3])", {}, no_ids},
        {"object without list", R"({"object":"list"})", {}, no_ids},
        {"not json", "<html>", {}, "Provider /models response is not valid JSON: "},
    };
    for (const auto& c : cases) {
        mock_.reset();
        answer_models(200, c.body);
        // The URL gets outer spaces and a trailing slash and the key gets outer spaces. The checks
        // below expect the plain forms back, so both arguments must be cleaned before use.
        const auto r = fetch_provider_models(" " + mock_.base_url() + "/ ", " sk-secret-1 ");
        if (c.failure.empty()) {
            ASSERT_TRUE(r.ok()) << c.name << ": " << r.message();
            std::vector<std::string> ids;
            for (const auto& m : r->models) ids.push_back(m.id);
            EXPECT_EQ(ids, c.ids) << c.name;
            EXPECT_EQ(r->normalized_base_url, mock_.base_url());
        } else {
            ASSERT_FALSE(r.ok()) << c.name;
            // Only the start is compared, because the JSON row goes on with the parser's own
            // detail.
            EXPECT_TRUE(r.message().starts_with(c.failure)) << c.name << ": " << r.message();
        }
        // A list that cannot be used is still one request: the command does not ask again.
        const auto recorded = mock_.requests();
        ASSERT_EQ(recorded.size(), 1u);
        EXPECT_EQ(recorded[0].header("Authorization"), std::optional<std::string>("Bearer sk-secret-1"));
        EXPECT_EQ(recorded[0].header("Accept"), std::optional<std::string>("application/json"));
    }
}

TEST_F(CommandsTest, ModelListFailures) {
    answer_models(404, "");
    auto r = fetch_provider_models(mock_.base_url(), "sk-secret-1");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), "Provider returned HTTP 404: ");

    // The body is trimmed, the configured key is replaced wherever it stands, and a token after
    // Bearer is replaced although it is not the configured key.
    answer_models(500, "  oops sk-secret-1 and Bearer other-token " + std::string(600, 'z'));
    r = fetch_provider_models(mock_.base_url(), "sk-secret-1");
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.message().starts_with("Provider returned HTTP 500: oops [redacted] and Bearer [redacted] zzz"))
        << r.message();
    EXPECT_EQ(r.message().find("sk-secret-1"), std::string::npos);

    // Text made of spaces alone counts as missing for both arguments. No answer is queued here,
    // since these calls must fail on their arguments.
    EXPECT_EQ(fetch_provider_models("  ", "k").message(), "Base URL is required");
    EXPECT_EQ(fetch_provider_models("http://h", " ").message(), "API key is required");
    EXPECT_EQ(fetch_provider_models("http://h/v1?x=1", "k").message(), "Base URL cannot contain query or fragment");
    // Port 1 on the loopback address normally has no listener, so the connection is refused at
    // once without touching an outside network.
    const auto refused = fetch_provider_models("http://127.0.0.1:1", "k");
    EXPECT_TRUE(refused.message().starts_with("Unable to connect to provider: ")) << refused.message();
}

TEST_F(CommandsTest, ConnectionTest) {
    answer_models(200, "[]");
    // A mode that nothing knows still leads to a request here, whereas the model test refuses an
    // unknown mode.
    auto c = config("anything at all");
    c.api_key = "  sk-secret-1 ";
    auto r = test_provider_connection(c);
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.message, "Connection test passed with HTTP 200");
    EXPECT_EQ(r.normalized_base_url, std::optional<std::string>(mock_.base_url()));
    // The stored key as it is.
    EXPECT_EQ(mock_.requests()[0].header("Authorization"), std::optional<std::string>("Bearer   sk-secret-1 "));

    mock_.reset();
    answer_models(401, "no");
    // Without a key the request is still made, only with no Authorization header. The message then
    // gives the status and leaves out the body.
    c.api_key.reset();
    r = test_provider_connection(c);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Connection test returned HTTP 401");
    EXPECT_FALSE(mock_.requests()[0].header("Authorization"));

    // A URL that is refused has no normal form, so the result carries none. With a valid URL it is
    // filled in even when the server answers 401 or stays silent.
    c.base_url = " ";
    r = test_provider_connection(c);
    EXPECT_EQ(r.message, "Base URL is required");
    EXPECT_FALSE(r.normalized_base_url);
    c.base_url = "http://h?q";
    EXPECT_EQ(test_provider_connection(c).message, "Base URL cannot contain query or fragment");
}

TEST_F(CommandsTest, ConnectionTestGivesUpOnASilentServer) {
    mock::RawAction silent;
    silent.stall_before_head = true;
    mock_.enqueue(mock::Route::Models, silent);
    ProviderCommandOptions options;
    // The short limit keeps the test quick: the mock accepts the request and sends no response
    // head, so only this timeout ends the call.
    options.connection_timeout = 1000ms;
    const auto r = test_provider_connection(config(), options);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.message.starts_with("Unable to connect to provider: ")) << r.message;
    EXPECT_EQ(r.normalized_base_url, std::optional<std::string>(mock_.base_url()));
}

TEST_F(CommandsTest, ConnectionTestDefaultModeMakesNoRequest) {
    EnvGuard env;
    env.set("BRACKWEN_AI_BASE_URL", "").set("BRACKWEN_AI_MODEL", "m").set("BRACKWEN_AI_API_KEY", "k");
    auto r = test_provider_connection(config("default"));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.message, "Default AI service configuration is present");
    EXPECT_FALSE(r.normalized_base_url);
    // Removing the key alone turns the result around, although the config still holds the mock's
    // URL and a key of its own. In this mode the environment decides, not the config's fields.
    env.unset("BRACKWEN_AI_API_KEY");
    r = test_provider_connection(config("default"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Default AI service is not configured on this machine");
    EXPECT_EQ(mock_.request_count(), 0u);
}

TEST_F(CommandsTest, ModelTestPerDialect) {
    struct Case {
        const char* type;
        mock::Route route;
        std::string body;
        std::vector<std::string> auth;
    };
    // Bodies are compared as exact text, so a row must keep the sent form: keys in alphabetical
    // order and no spaces between tokens. Only the Anthropic row carries max_tokens.
    const std::vector<Case> cases = {
        {"openai", mock::Route::Chat,
         R"({"messages":[{"content":"Reply with OK only.","role":"user"}],"model":"mock-model","stream":false})",
         {"Authorization: Bearer sk-secret-1"}},
        {"openai-responses", mock::Route::Responses,
         R"({"input":"Reply with OK only.","model":"mock-model","stream":false})", {"Authorization: Bearer sk-secret-1"}},
        {"anthropic", mock::Route::Messages,
         R"({"max_tokens":8,"messages":[{"content":"Reply with OK only.","role":"user"}],"model":"mock-model","stream":false})",
         {"anthropic-version: 2023-06-01", "x-api-key: sk-secret-1"}},
    };
    for (const auto& c : cases) {
        mock_.reset();
        mock::RawAction ok;
        // An error object under status 200 still passes: the verdict rests on the status and not
        // on the body.
        ok.pieces = {{R"({"error":"but 200"})", {}}};
        mock_.enqueue(c.route, ok);
        auto cfg = config("local");
        // The model test trims the key before sending it, while the connection test sends it with
        // its spaces.
        cfg.api_key = "  sk-secret-1  ";
        // The type of this single provider entry decides the route, the body shape and the key
        // header. The mode and the other fields stay the same for each row.
        cfg.providers = {protocol::AiConfiguredProviderConfig{"p", c.type, std::nullopt, {}}};
        const auto r = test_provider_model(cfg);
        EXPECT_TRUE(r.ok) << c.type << ": " << r.message;
        EXPECT_EQ(r.message, "Model test passed with HTTP 200");
        const auto recorded = mock_.requests();
        ASSERT_EQ(recorded.size(), 1u);
        EXPECT_EQ(recorded[0].body, c.body);
        for (const auto& line : c.auth) {
            // Splits at the first colon and space: x-api-key: sk-secret-1 gives the name x-api-key
            // and, two characters further on, the value sk-secret-1.
            const auto colon = line.find(": ");
            EXPECT_EQ(recorded[0].header(line.substr(0, colon)), std::optional<std::string>(line.substr(colon + 2)))
                << c.type;
        }
    }
}

TEST_F(CommandsTest, ModelTestRefusedWithALongBody) {
    mock::RawAction refused;
    refused.status = 401;
    refused.pieces = {{"  sk-secret-1 " + std::string(5000, 'e') + "  ", {}}};
    mock_.enqueue(mock::Route::Chat, refused);
    const auto r = test_provider_model(config());
    EXPECT_FALSE(r.ok);
    // The trimmed body starts with the 11 characters of the key and a space, 12 in all, so a cut
    // at 2000 characters keeps 1988 of the letter e. The shorter replacement then makes the
    // preview 1999 characters long, which shows that the cut counts the text before redaction.
    const std::string expected_preview = "[redacted] " + std::string(2000 - 12, 'e');
    EXPECT_EQ(r.message, "Model test returned HTTP 401: " + expected_preview);
    EXPECT_EQ(r.normalized_base_url, std::optional<std::string>(mock_.base_url()));
    EXPECT_EQ(debug_log().find("sk-secret-1"), std::string::npos);
}

TEST_F(CommandsTest, ModelTestSettingsFailures) {
    auto c = config("user_key");
    // In this mode a missing key ends the test before the URL is reported, so even a valid base
    // URL does not come back in the result.
    c.api_key.reset();
    auto r = test_provider_model(c);
    EXPECT_EQ(r.message, "API key is required");
    EXPECT_FALSE(r.normalized_base_url);
    c = config("nope");
    EXPECT_EQ(test_provider_model(c).message, "Unknown provider mode. Check AI settings.");
    c = config();
    c.base_url = "http://h?x";
    EXPECT_EQ(test_provider_model(c).message, "Base URL cannot contain query or fragment");
    c = config();
    // A line feed inside a header value would begin a new header line. The call must fail before
    // sending, and its message must not repeat the value.
    c.api_key = "sk\nInjected: 1";
    r = test_provider_model(c);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message.find("Injected"), std::string::npos);
    // The mock was not reset in this test, so the zero covers all the calls above.
    EXPECT_EQ(mock_.request_count(), 0u);
}

TEST_F(CommandsTest, OversizedModelListIsCut) {
    mock::RawAction huge;
    // One MiB more than the 64 MiB limit named in the message. The mock is given a byte count, so
    // the test need not build the text itself.
    huge.generated_bytes = 65ULL * 1024 * 1024;
    mock_.enqueue(mock::Route::Models, huge);
    const auto r = fetch_provider_models(mock_.base_url(), "k");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), "Unable to read provider response: Provider response exceeded 64 MiB and was not read to the end");
}

}  // namespace
}  // namespace brackwen::provider
