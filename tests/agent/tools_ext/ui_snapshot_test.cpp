#include "agent/tools/ui_snapshot.h"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "agent/tools/tool_executor.h"
#include "agent/tools/tools_fixture.h"
#include "base/cancel.h"
#include "outcome.h"
#include "scripted_http/scripted_http_server.h"
#include "support/env_guard.h"

namespace brackwen::tools {
namespace {

using nlohmann::json;
using testing::failure_text;
using testing::success_of;
using brackwen::testing::scripted::RawAction;
using brackwen::testing::scripted::redirect_answer;
using brackwen::testing::scripted::ScriptedHttpServer;
using brackwen::testing::scripted::text_answer;

// Its previews are known in full: the title collapses to `My App`, style and script vanish, and
// the text reads `My App Hello World`.
constexpr const char* kAppPage =
    "<html><head><title>  My\n  App  </title><style>p { color: red; }</style></head>"
    "<body><script>var x = 1;</script><p>Hello</p><p>World</p></body></html>";

RawAction html_answer(int status, std::string body) {
    return text_answer(status, std::move(body), "text/html; charset=utf-8");
}

// A server that may not be available on every machine (a second loopback
// address, IPv6), or nothing.
std::unique_ptr<ScriptedHttpServer> try_server(const std::string& address) {
    // A failed bind shows up as an exception. Callers must check for null before they use the
    // server.
    try {
        return std::make_unique<ScriptedHttpServer>(address);
    } catch (const std::exception&) {
        return nullptr;
    }
}

class UiSnapshotTest : public ::testing::Test, public testing::ToolsFixture {
  protected:
    void SetUp() override {
        page.on("GET", "/", html_answer(200, kAppPage));
        page.on("GET", "/missing", html_answer(404, "<title>Gone</title><p>Not here</p>"));
        // Longer than the largest budget of 50000, so the clamp and not the page sets the length
        // of the preview.
        page.on("GET", "/long", html_answer(200, std::string(60000, 'x')));
        elsewhere = try_server("127.0.0.2");
        // Answers any method and path, so a request that strays here succeeds visibly and is
        // counted.
        if (elsewhere) elsewhere->on("*", ".*", html_answer(200, "<title>Secret</title>"));
    }

    // Runs the tool directly, which lets a test pass its own fetch limits. The policy is a local
    // that lives until the call returns, while the token is a member, so another thread can cancel
    // a call in progress.
    WorkspaceToolOutcome call(const json& arguments, const UiSnapshotFetchLimits& limits = {}) {
        const PathPolicy p = policy(FileAccessMode::workspaceLimited);
        return ui_snapshot_tool(ToolRun{context, p, nullptr, &token}, arguments, limits);
    }

    std::string port() const { return std::to_string(page.port()); }
    // The fallback port merely keeps URL building possible without the second server; the tests
    // that would connect to it skip in that case.
    std::string other_port() const { return elsewhere ? std::to_string(elsewhere->port()) : "9"; }

    ScriptedHttpServer page;
    std::unique_ptr<ScriptedHttpServer> elsewhere;
    CancellationToken token;
};

TEST_F(UiSnapshotTest, RefusesBadArguments) {
    // The file exists so that a case with a bad `url` or `maxChars` beside a good `path` would
    // succeed if the bad argument were ignored.
    w.file("index.html", "<title>File</title>");
    // Null counts as absent, but an empty `url` is a given value and fails as a URL instead of
    // falling back to `path`. `localhost:3000` parses with `localhost` as its scheme, so it is
    // refused as a non-local URL and not as a relative one. Loopback addresses other than the
    // accepted spellings are refused too.
    const struct {
        const char* name;
        json arguments;
        const char* message;
    } cases[] = {
        {"array", json::array(), "Workspace tool arguments must be a JSON object"},
        {"negative maxChars", {{"url", "http://localhost/"}, {"maxChars", -1}},
         "Workspace tool argument `maxChars` must be a positive integer"},
        {"fractional maxChars", {{"path", "index.html"}, {"maxChars", 1.5}},
         "Workspace tool argument `maxChars` must be a positive integer"},
        {"text maxChars", {{"path", "index.html"}, {"maxChars", "5"}},
         "Workspace tool argument `maxChars` must be a positive integer"},
        {"url a number", {{"url", 5}, {"path", "index.html"}}, "Workspace tool argument `url` must be a string"},
        {"path a number", {{"path", 5}}, "Workspace tool argument `path` must be a string"},
        {"neither", json::object(), "ui_snapshot requires url or path"},
        {"both null", {{"url", nullptr}, {"path", nullptr}}, "ui_snapshot requires url or path"},
        {"empty url never falls back", {{"url", ""}, {"path", "index.html"}},
         "ui_snapshot url is invalid: relative URL without a base"},
        {"http without a host", {{"url", "http://"}}, "ui_snapshot url is invalid: empty host"},
        {"another host", {{"url", "http://example.com/"}}, "ui_snapshot only supports localhost URLs"},
        {"ftp to localhost", {{"url", "ftp://localhost/"}}, "ui_snapshot only supports localhost URLs"},
        {"file URL", {{"url", "file:///etc/passwd"}}, "ui_snapshot only supports localhost URLs"},
        {"any address", {{"url", "http://0.0.0.0:3000/"}}, "ui_snapshot only supports localhost URLs"},
        {"no scheme", {{"url", "localhost:3000"}}, "ui_snapshot only supports localhost URLs"},
        {"another loopback address", {{"url", "http://127.0.0.2/"}}, "ui_snapshot only supports localhost URLs"},
        {"a mapped address", {{"url", "http://[::ffff:127.0.0.1]/"}}, "ui_snapshot only supports localhost URLs"},
        {"a directory", {{"path", "."}}, "ui_snapshot path target is not a file"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure_text(call(c.arguments)), c.message) << c.name;
    // The refusals come before any traffic to the page server.
    EXPECT_EQ(page.request_count(), 0u);
}

TEST_F(UiSnapshotTest, FetchesLocalPages) {
    const struct {
        std::string url;
        std::string normalised;
        unsigned status;
    } cases[] = {
        {"http://LOCALHOST:" + port(), "http://localhost:" + port() + "/", 200},
        {"http://127.0.0.1:" + port(), "http://127.0.0.1:" + port() + "/", 200},
        {"  http://LocalHost:" + port() + "/?q=1 ", "http://localhost:" + port() + "/?q=1", 200},
        {"http://0x7f.1:" + port() + "/", "http://127.0.0.1:" + port() + "/", 200},
        {"http://2130706433:" + port() + "/", "http://127.0.0.1:" + port() + "/", 200},
    };
    for (const auto& c : cases) {
        const auto success = success_of(call({{"url", c.url}}));
        // Comparing the whole object also catches an extra key.
        EXPECT_EQ(success.result,
                  json({{"htmlPreview", kAppPage},
                        {"status", c.status},
                        {"textPreview", "My App Hello World"},
                        {"title", "My App"},
                        {"url", c.normalised}}))
            << c.url;
        // The message repeats the URL as the caller wrote it, blanks and case included, while the
        // result holds the normalised one.
        EXPECT_EQ(success.text,
                  "Workspace tool result: ui_snapshot fetched " + c.url + " with status " + std::to_string(c.status));
    }
}

TEST_F(UiSnapshotTest, AnErrorStatusIsAPageToo) {
    // With both given, `url` wins: `ignored.html` is never created, so reading it would fail.
    const auto success = success_of(call({{"url", page.url("/missing")}, {"path", "ignored.html"}}));
    EXPECT_EQ(success.result["status"], 404);
    EXPECT_EQ(success.result["title"], "Gone");
    EXPECT_EQ(success.result["textPreview"], "Gone Not here");
}

TEST_F(UiSnapshotTest, BudgetIsClamped) {
    const struct {
        json max_chars;
        std::size_t length;
    } cases[] = {{0, 1}, {7, 7}, {100000, 50000}, {nullptr, 12000}};
    // Values are pulled into the range 1 to 50000, so 0 becomes 1 and 100000 becomes 50000, and
    // null takes the default of 12000. The page is plain one-byte letters, so string size equals
    // characters and both previews have the same length.
    for (const auto& c : cases) {
        const auto success = success_of(call({{"url", page.url("/long")}, {"maxChars", c.max_chars}}));
        EXPECT_EQ(success.result["htmlPreview"].get<std::string>().size(), c.length) << c.max_chars;
        EXPECT_EQ(success.result["textPreview"].get<std::string>().size(), c.length) << c.max_chars;
    }
}

TEST_F(UiSnapshotTest, FetchesOverIpv6Loopback) {
    auto v6 = try_server("::1");
    if (!v6) GTEST_SKIP() << "::1 cannot be bound here";
    v6->on("GET", "/", html_answer(200, kAppPage));
    const std::string p = std::to_string(v6->port());
    // The long spelling must be reported in its short form, `[::1]`.
    for (const std::string& url : {"http://[::1]:" + p + "/", "http://[0:0:0:0:0:0:0:1]:" + p + "/"}) {
        const auto success = success_of(call({{"url", url}}));
        EXPECT_EQ(success.result["url"], "http://[::1]:" + p + "/") << url;
        EXPECT_EQ(success.result["title"], "My App") << url;
    }
}

TEST_F(UiSnapshotTest, FollowsLocalRedirectsUpToTen) {
    // Hops 0 to 10 each point to the next and 11 is the page. Starting at /hop/1 takes exactly ten
    // redirects and succeeds; starting at /hop/0 takes eleven and fails.
    for (int i = 0; i < 11; ++i)
        page.on("GET", "/hop/" + std::to_string(i), redirect_answer(302, "/hop/" + std::to_string(i + 1)));
    page.on("GET", "/hop/11", html_answer(200, "<title>End</title>"));
    // An absolute redirect may change the host name as long as the new one is local as well.
    page.on("GET", "/to-localhost", redirect_answer(307, "http://localhost:" + port() + "/"));

    EXPECT_EQ(success_of(call({{"url", page.url("/hop/1")}})).result["title"], "End");
    EXPECT_EQ(success_of(call({{"url", page.url("/to-localhost")}})).result["title"], "My App");
    EXPECT_EQ(failure_text(call({{"url", page.url("/hop/0")}})),
              "Unable to fetch UI snapshot URL: too many redirects (more than 10)");
}

TEST_F(UiSnapshotTest, ReadsWorkspaceFiles) {
    w.file("site/index.html", kAppPage);
    w.file("notes.txt", "plain <b>text</b>");
    // A one-pixel PNG.
    w.file("shot.PNG", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1\x08\x06\0\0\0\x1f\x15\xc4\x89"
                                   "\0\0\0\rIDATx\x9c" "c\xf8\x0f\0\0\x01\x01\0\x05\x18\xd8N\0\0\0\0IEND\xae" "B`\x82",
                                   67));
    // A null `url` lets the call go on to `path`, unlike the empty string refused above.
    const auto html = success_of(call({{"path", "site/index.html"}, {"url", nullptr}}));
    EXPECT_EQ(html.result, json({{"htmlPreview", kAppPage},
                                 {"path", "site/index.html"},
                                 {"textPreview", "My App Hello World"},
                                 {"title", "My App"}}));
    EXPECT_EQ(html.text, "Workspace tool result: ui_snapshot read HTML file");
    // A text file takes the same way as HTML: its tags are stripped and the message still says
    // HTML file.
    const auto text = success_of(call({{"path", "notes.txt"}}));
    EXPECT_EQ(text.result["textPreview"], "plain text");
    EXPECT_EQ(text.text, "Workspace tool result: ui_snapshot read HTML file");

    // An image skips the page preview and is returned as an attachment, even with its extension in
    // upper case.
    const auto image = success_of(call({{"path", "shot.PNG"}}));
    EXPECT_EQ(image.text, "Workspace tool result: read image shot.PNG");
    EXPECT_EQ(image.result["kind"], "image");
    EXPECT_EQ(image.result["mimeType"], "image/png");
    EXPECT_FALSE(image.result.contains("external"));
    EXPECT_FALSE(image.result.contains("size"));
    EXPECT_TRUE(image.result["__brackwenImageAttachment"]["dataUrl"].get<std::string>().starts_with(
        "data:image/png;base64,"));
}

// Goes through the dispatcher by tool name, with default limits and no token, to show that the
// tool is registered there.
TEST_F(UiSnapshotTest, TheExecutorRunsIt) {
    const PathPolicy p = policy(FileAccessMode::workspaceLimited);
    const auto outcome = run_workspace_tool(ToolRun{context, p}, "ui_snapshot", {{"url", page.url("/")}});
    EXPECT_EQ(success_of(outcome).result["title"], "My App");
}

// Every way a local page or a crafted URL could make the tool reach another
// address: none of them may leave a request at 127.0.0.2.
TEST_F(UiSnapshotTest, AttacksNeverReachAnotherAddress) {
    if (!elsewhere) GTEST_SKIP() << "127.0.0.2 cannot be bound here";
    const std::string other = other_port();
    // The refusal ends with the redirect target in brackets, in its normalised form. The mapped
    // address is therefore expected as `7f00:2`: 127.0 is 7f00 in hex and 0.2 is 2.
    const std::string refused = "Unable to fetch UI snapshot URL: redirect to a non-localhost URL was refused (";
    page.on("GET", "/r/direct", redirect_answer(302, "http://127.0.0.2:" + other + "/"));
    page.on("GET", "/r/mapped", redirect_answer(302, "http://[::ffff:127.0.0.2]:" + other + "/"));
    page.on("GET", "/r/metadata", redirect_answer(301, "http://169.254.169.254/latest/meta-data/"));
    page.on("GET", "/r/cloud", redirect_answer(308, "http://100.100.100.200/latest/"));
    page.on("GET", "/r/relative-host", redirect_answer(302, "//127.0.0.2:" + other + "/"));
    page.on("GET", "/r/scheme", redirect_answer(302, "ftp://localhost/"));

    // Apart from the last case, each starts at the allowed page server, so the first URL passes
    // and the redirect target is what gets judged. In the last case the address is mere user info
    // in front of an empty host. Its empty message means that the call must fail but the wording
    // is left open.
    const struct {
        const char* name;
        std::string url;
        std::string message;
    } cases[] = {
        {"redirect to 127.0.0.2", page.url("/r/direct"), refused + "http://127.0.0.2:" + other + "/)"},
        {"redirect to a mapped 127.0.0.2", page.url("/r/mapped"),
         refused + "http://[::ffff:7f00:2]:" + other + "/)"},
        {"redirect to cloud metadata", page.url("/r/metadata"),
         refused + "http://169.254.169.254/latest/meta-data/)"},
        {"redirect to another metadata service", page.url("/r/cloud"), refused + "http://100.100.100.200/latest/)"},
        {"scheme-relative redirect", page.url("/r/relative-host"), refused + "http://127.0.0.2:" + other + "/)"},
        {"redirect to another scheme", page.url("/r/scheme"), refused + "ftp://localhost/)"},
        {"user info before the other address", "http://127.0.0.2:" + other + "@/", ""},
    };
    for (const auto& c : cases) {
        const auto text = failure_text(call({{"url", c.url}}));
        if (!c.message.empty()) {
            EXPECT_EQ(text, c.message) << c.name;
        } else {
            // Here failure_text is expected to mark a call that went through with a text starting
            // with `(success`.
            EXPECT_FALSE(text.starts_with("(success")) << c.name << ": " << text;
        }
        // Checked after each case, so that a stray request is blamed on the URL that caused it.
        EXPECT_EQ(elsewhere->request_count(), 0u) << c.name;
    }

    // URL texts that only look as if they named 127.0.0.2: the parser puts
    // the host at localhost or 127.0.0.1 on the default port, where nothing
    // of this test listens.
    for (const std::string& url : {"http://localhost\\@127.0.0.2:" + other + "/", std::string("http://127.0.0.1#@127.0.0.2/")}) {
        const auto outcome = call({{"url", url}});
        // Either outcome is accepted, as some other program on the machine may answer on the
        // default port. If one does, the reported URL must still name a local host.
        if (const auto* success = std::get_if<ToolSuccess>(&outcome)) {
            const std::string fetched = success->result["url"];
            EXPECT_TRUE(fetched.starts_with("http://localhost/") || fetched.starts_with("http://127.0.0.1/")) << fetched;
        }
        EXPECT_EQ(elsewhere->request_count(), 0u) << url;
    }
}

TEST_F(UiSnapshotTest, JudgesTheConnectedPeerNotTheName) {
    if (!elsewhere) GTEST_SKIP() << "127.0.0.2 cannot be bound here";
    UiSnapshotFetchLimits limits;
    // Pins the name to an address in the form host:port:address, so `localhost` passes the URL
    // check but the connection goes to 127.0.0.2. This imitates a name that resolves to somewhere
    // unexpected.
    limits.resolve = {"localhost:" + other_port() + ":127.0.0.2"};
    EXPECT_EQ(failure_text(call({{"url", "http://localhost:" + other_port() + "/"}}, limits)),
              "Unable to fetch UI snapshot URL: connection to 127.0.0.2 is not a loopback connection");
    // The peer is checked before the request is sent, so the server has seen none even though it
    // was connected to.
    EXPECT_EQ(elsewhere->request_count(), 0u);
}

TEST_F(UiSnapshotTest, IgnoresProxySettings) {
    ScriptedHttpServer proxy;
    // The proxy would answer anything with its own title, so using it would show in the result as
    // well as in the counter.
    proxy.on("*", ".*", html_answer(200, "<title>Proxy</title>"));
    brackwen::testing::EnvGuard env;
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
        env.set(name, proxy.origin());
    // Emptied so that no exemption for local hosts can hide a tool that does read the proxy
    // variables.
    env.set("no_proxy", "");
    env.set("NO_PROXY", "");
    EXPECT_EQ(success_of(call({{"url", page.url("/")}})).result["title"], "My App");
    EXPECT_EQ(proxy.request_count(), 0u);
}

// Both bodies are one MiB over the limit. The first announces its length, so it can be refused by
// that alone; the chunked one announces none, so the limit has to hold while the body is being
// read.
TEST_F(UiSnapshotTest, CapsTheBody) {
    const std::uint64_t nine_mib = 9ull * 1024 * 1024;
    page.on("GET", "/declared", brackwen::testing::scripted::generated_answer(nine_mib));
    page.on("GET", "/chunked",
            brackwen::testing::scripted::generated_answer(nine_mib, brackwen::testing::scripted::Framing::Chunked));
    for (const char* path : {"/declared", "/chunked"}) {
        EXPECT_EQ(failure_text(call({{"url", page.url(path)}})),
                  "Unable to read UI snapshot response: response body exceeds 8 MiB (8388608 bytes)")
            << path;
    }
}

TEST_F(UiSnapshotTest, ABodyThatDripsPastTheLimitFails) {
    // Fifty pieces a tenth of a second apart against a limit of a fifth of a
    // second for the whole body: each piece alone would keep a per-read
    // time-out alive.
    page.on("GET", "/drip",
            brackwen::testing::scripted::trickle_answer(50, "<p>x</p>", std::chrono::milliseconds(100)));
    UiSnapshotFetchLimits limits;
    // The whole body would take about five seconds, so the limit passes after the first few
    // pieces. Just the start of the message is compared, which leaves the wording of the time-out
    // open.
    limits.body_timeout = std::chrono::milliseconds(200);
    const auto text = failure_text(call({{"url", page.url("/drip")}}, limits));
    EXPECT_TRUE(text.starts_with("Unable to read UI snapshot response: ")) << text;
}

TEST_F(UiSnapshotTest, StopEndsAStalledBody) {
    RawAction stalled = html_answer(200, "<p>start");
    // The body is 8 bytes long but promises 100000, so the reader keeps waiting for the rest until
    // the token is cancelled.
    stalled.declared_length = 100000;
    stalled.ending = brackwen::testing::scripted::Ending::Stall;
    page.on("GET", "/stall", stalled);
    // Waits until the server has seen the request, so the cancel arrives during the fetch and not
    // before it. After 30 seconds it cancels anyway, which keeps a lost request from hanging the
    // test.
    std::thread stopper([this] {
        page.wait_for_requests(1, std::chrono::seconds(30));
        token.cancel();
    });
    const auto outcome = call({{"url", page.url("/stall")}});
    // Joined before the check, as destroying a thread that is still joinable ends the process.
    stopper.join();
    EXPECT_EQ(failure_text(outcome), "AI generation cancelled");
}

}  // namespace
}  // namespace brackwen::tools
