// The bounded fetch against the scripted HTTP server, with 1 s limits.
#include "base/http/fetch.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "fetch_limits.h"
#include "scripted_http/scripted_http_server.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace brackwen::http {
namespace {

using namespace std::chrono_literals;
using testing::scripted::Framing;
using testing::scripted::generated_answer;
using testing::scripted::RawAction;
using testing::scripted::redirect_answer;
using testing::scripted::ScriptedHttpServer;
using testing::scripted::text_answer;
using testing::scripted::trickle_answer;

// Runs fetch end to end against a server that answers from a script, and checks both what the
// caller gets back and what the server saw. A test registers answers by method and path pattern,
// adjusts these options, fetches, and then reads the result or the server's request log. The
// options switch proxies off, so the requests go straight to the scripted server. The fixture is
// built anew for each test, so request counts start at zero. The tests keep three outcomes apart:
// a response, a classified failure, and an error without a class, such as one returned by the head
// callback.
FetchOptions one_second() {
    FetchOptions o = one_second_limits();
    o.use_proxy = false;
    return o;
}

FetchRequest get(const std::string& url) {
    FetchRequest r;
    r.url = url;
    return r;
}

// A success and an unclassified error both give nullopt, so a test that expects nullopt has to
// check r.ok() or the message as well.
std::optional<FetchFailure> failure_of(const Result<FetchResponse>& r) {
    if (r.ok()) return std::nullopt;
    return fetch_failure(r.error());
}

// The parse result of start is dereferenced unchecked, so start must be a valid URL.
bool same_origin_as(const std::string& start, const url::Url& to) {
    return url::same_url_origin(*url::parse_url(start), to);
}

class FetchTest : public ::testing::Test {
  protected:
    ScriptedHttpServer server;
};

TEST_F(FetchTest, FollowsThreeRedirectsAndReturnsTheFourthAsItsAnswer) {
    // Lays out a chain in which /r0 to /r3 each point to the next path and /r4 ends it. With a
    // limit of three, the hops from /r0, /r1 and /r2 are taken and the 302 of /r3 is handed back
    // as the answer: four requests, three redirects.
    for (int i = 0; i < 4; ++i)
        server.on("GET", "/r" + std::to_string(i), redirect_answer(302, "/r" + std::to_string(i + 1)));
    server.on("GET", "/r4", text_answer(200, "end"));
    auto options = one_second();
    options.redirects.max_redirects = 3;
    const auto r = fetch(get(server.url("/r0")), options);
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(r->head.status, 302u);
    EXPECT_EQ(r->url, server.url("/r3"));
    EXPECT_EQ(r->redirects_followed, 3u);
    EXPECT_EQ(r->head.header("location"), "/r4");
    EXPECT_EQ(server.request_count(), 4u);

    // Starting one step later, the same limit is just enough: /r1, /r2 and /r3 are followed and
    // /r4 answers. A redirect at the limit is thus still followed, and only the next one is
    // returned.
    server.clear_requests();
    const auto three = fetch(get(server.url("/r1")), options);
    ASSERT_TRUE(three.ok()) << three.message();
    EXPECT_EQ(three->head.status, 200u);
    EXPECT_EQ(three->body, "end");
    EXPECT_EQ(three->url, server.url("/r4"));
}

TEST_F(FetchTest, NoRedirectIsFollowedByDefault) {
    server.on("GET", "/r", redirect_answer(301, "/elsewhere"));
    const auto r = fetch(get(server.url("/r")), one_second());
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(r->head.status, 301u);
    EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(FetchTest, AHopToAnotherOriginIsNotFollowedUnderASameOriginPolicy) {
    // Two servers listening at the same time differ in host or port, so a URL of one is a foreign
    // origin to the other.
    ScriptedHttpServer other;
    other.on("GET", ".*", text_answer(200, "other"));
    server.on("GET", "/r", redirect_answer(302, other.url("/x")));
    auto options = one_second();
    const std::string start = server.url("/r");
    // The predicate ignores its first argument and compares the target with the captured start
    // URL, so a chain is held to the origin it began at. The capture is by value, so the options
    // hold their own copy.
    options.redirects = {3,
                         [start](const url::Url&, const url::Url& to) { return same_origin_as(start, to); }};
    const auto r = fetch(get(start), options);
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(r->head.status, 302u);
    EXPECT_EQ(other.request_count(), 0u);

    // Without the predicate the same hop is taken.
    options.redirects.allow = nullptr;
    const auto followed = fetch(get(start), options);
    ASSERT_TRUE(followed.ok()) << followed.message();
    EXPECT_EQ(followed->body, "other");
    EXPECT_EQ(other.request_count(), 1u);
}

TEST_F(FetchTest, ARelativeLocationIsResolvedAgainstTheCurrentUrl) {
    // Resolved against /a/z, the ".." leaves /a/, the "." vanishes, and the path becomes /b/c. The
    // query stays, while the fragment is dropped because it is not part of a request target.
    server.on("GET", "/a/z", redirect_answer(302, "../b/./c?x=1#frag"));
    server.on("GET", "/b/c", text_answer(200, "c"));
    auto options = one_second();
    options.redirects.max_redirects = 1;
    const auto r = fetch(get(server.url("/a/z")), options);
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(r->body, "c");
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].target, "/b/c?x=1");
}

TEST_F(FetchTest, AnUnparsableLocationIsARefusedRedirect) {
    // The bracket of the IPv6 address is never closed, so no target can be built. As one redirect
    // is allowed, this is a failure and not a 302 handed back as the answer.
    server.on("GET", "/r", redirect_answer(302, "http://[::1/"));
    auto options = one_second();
    options.redirects.max_redirects = 1;
    EXPECT_EQ(failure_of(fetch(get(server.url("/r")), options)), FetchFailure::redirect_refused);
}

TEST_F(FetchTest, APostIsRedirectedOnlyBy307Or308WithItsBodySentAgain) {
    server.on("POST", "/302", redirect_answer(302, "/target"));
    server.on("POST", "/307", redirect_answer(307, "/target"));
    server.on("POST", "/308", redirect_answer(308, "/target"));
    server.on("POST", "/target", text_answer(200, "posted"));
    auto options = one_second();
    options.redirects.max_redirects = 2;
    FetchRequest post;
    post.method = "POST";
    post.body = R"({"q":1})";
    post.headers = {{"Content-Type", "application/json"}};

    post.url = server.url("/302");
    // The 302 is returned although two redirects are allowed, so the POST is neither repeated nor
    // turned into a GET.
    const auto not_followed = fetch(post, options);
    ASSERT_TRUE(not_followed.ok()) << not_followed.message();
    EXPECT_EQ(not_followed->head.status, 302u);
    for (const char* path : {"/307", "/308"}) {
        server.clear_requests();
        post.url = server.url(path);
        const auto r = fetch(post, options);
        ASSERT_TRUE(r.ok()) << r.message();
        EXPECT_EQ(r->body, "posted") << path;
        // The log was cleared before the fetch, so entry 0 is the redirecting request and entry 1
        // the repeated one, which must carry the same method and body.
        const auto seen = server.requests();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[1].method, "POST");
        EXPECT_EQ(seen[1].body, post.body);
    }
}

TEST_F(FetchTest, ADeclaredTenGibibyteBodyIsRefusedBeforeReading) {
    RawAction huge = text_answer(200, "x");
    // The ULL suffix is needed because 10 << 30 does not fit a 32-bit int. The server declares 10
    // GiB, sends one byte and then stalls, so a fetch that waited for the body would end as
    // timed_out and not as declared_too_large.
    huge.declared_length = 10ULL << 30;
    huge.ending = testing::scripted::Ending::Stall;
    server.on("GET", "/huge", huge);
    auto options = one_second();
    options.size_cap = 1 << 20;
    std::vector<unsigned> heads;
    options.on_head = [&heads](const ResponseHead& head) {
        heads.push_back(head.status);
        return Status{};
    };
    const auto r = fetch(get(server.url("/huge")), options);
    EXPECT_EQ(failure_of(r), FetchFailure::declared_too_large);
    // The callback has seen the head exactly once, although the fetch then fails on the size.
    EXPECT_EQ(heads, std::vector<unsigned>{200});
}

TEST_F(FetchTest, TheHeadCallbackJudgesBeforeTheDeclaredSize) {
    RawAction refused = text_answer(404, "x");
    // This answer is wrong in two ways, by its status and by its declared length. Getting the
    // callback's message shows which check comes first.
    refused.declared_length = 10ULL << 30;
    refused.ending = testing::scripted::Ending::Stall;
    server.on("GET", "/missing", refused);
    auto options = one_second();
    options.size_cap = 1024;
    options.on_head = [](const ResponseHead& head) -> Status {
        if (head.status != 200) return make_error(status_error_text(head));
        return {};
    };
    const auto r = fetch(get(server.url("/missing")), options);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), "HTTP status 404 Not Found");
    // An error made by the callback is passed on as it is, without a fetch failure class.
    EXPECT_EQ(fetch_failure(r.error()), std::nullopt);
}

TEST_F(FetchTest, TheSizeCapHoldsExactlyAndFailsOneByteAbove) {
    constexpr std::uint64_t cap = 100000;
    // How an oversized body is caught depends on the framing. A Content-Length of 100001 is
    // refused from the head, while chunked and close-delimited bodies announce no length and fail
    // only once the received bytes pass the cap.
    const struct {
        const char* path;
        std::uint64_t bytes;
        Framing framing;
        std::optional<FetchFailure> failure;
    } cases[] = {
        {"/len-exact", cap, Framing::ContentLength, std::nullopt},
        {"/len-over", cap + 1, Framing::ContentLength, FetchFailure::declared_too_large},
        {"/chunked-exact", cap, Framing::Chunked, std::nullopt},
        {"/chunked-over", cap + 1, Framing::Chunked, FetchFailure::received_too_large},
        {"/close-exact", cap, Framing::Close, std::nullopt},
        {"/close-over", cap + 1, Framing::Close, FetchFailure::received_too_large},
    };
    for (const auto& c : cases)
        server.on("GET", c.path, generated_answer(c.bytes, c.framing));
    for (const bool to_sink : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.path) + (to_sink ? " to a sink" : " to a buffer"));
            auto options = one_second();
            options.size_cap = cap;
            std::uint64_t sunk = 0;
            std::size_t largest = 0;
            if (to_sink) {
                // The sink counts through references to locals of this iteration, which works
                // because the fetch ends before they go out of scope.
                options.sink = [&](std::string_view piece) {
                    sunk += piece.size();
                    largest = std::max(largest, piece.size());
                    return Status{};
                };
            }
            const auto r = fetch(get(server.url(c.path)), options);
            EXPECT_EQ(failure_of(r), c.failure) << (r.ok() ? "" : r.message());
            if (c.failure) continue;
            ASSERT_TRUE(r.ok());
            EXPECT_EQ(r->body_bytes, c.bytes);
            EXPECT_EQ(to_sink ? sunk : r->body.size(), c.bytes);
            if (to_sink) {
                // With a sink the body is not buffered as well: body stays empty, and body_bytes
                // alone tells the length.
                EXPECT_TRUE(r->body.empty());
                EXPECT_LE(largest, kMaxSinkPiece);
            }
        }
    }
}

TEST_F(FetchTest, ASinkErrorEndsTheFetchWithThatError) {
    server.on("GET", "/big", generated_answer(1 << 20));
    auto options = one_second();
    // Refuses the first piece it is given, so the fetch has to stop with most of the mebibyte
    // still to come.
    options.sink = [](std::string_view) -> Status { return make_error("disk full"); };
    const auto r = fetch(get(server.url("/big")), options);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), "disk full");
}

TEST_F(FetchTest, ATricklingBodyPassesAPerReadLimitAndFailsAWholeBodyLimit) {
    // Eight pieces at 250 ms intervals take about two seconds in all, yet each silence is only a
    // quarter of the one-second limit. A limit that restarts with every read therefore passes, and
    // one that spans the whole body runs out.
    server.on("GET", "/trickle", trickle_answer(8, "piece ", 250ms));
    auto options = one_second();
    options.body_limit = BodyLimit::per_read;
    const auto passes = fetch(get(server.url("/trickle")), options);
    ASSERT_TRUE(passes.ok()) << passes.message();
    EXPECT_EQ(passes->body.size(), 8 * std::string("piece ").size());

    options.body_limit = BodyLimit::whole_body;
    const auto fails = fetch(get(server.url("/trickle")), options);
    EXPECT_EQ(failure_of(fails), FetchFailure::timed_out);
}

TEST_F(FetchTest, AStalledReadFails) {
    RawAction stalled = text_answer(200, "part");
    // Declares 100 bytes but sends four, so the client has to wait for more. The head has arrived
    // by then, which makes the body limit the one that fires; the second answer withholds the head
    // and meets the head limit instead. The messages tell the two apart.
    stalled.declared_length = 100;
    stalled.ending = testing::scripted::Ending::Stall;
    server.on("GET", "/stall", stalled);
    RawAction no_head;
    no_head.stall_before_head = true;
    server.on("GET", "/no-head", no_head);
    const auto body = fetch(get(server.url("/stall")), one_second());
    EXPECT_EQ(failure_of(body), FetchFailure::timed_out);
    EXPECT_NE(body.message().find("no data received for 1000 ms"), std::string::npos) << body.message();
    const auto head = fetch(get(server.url("/no-head")), one_second());
    EXPECT_EQ(failure_of(head), FetchFailure::timed_out);
    EXPECT_NE(head.message().find("no response head within 1000 ms"), std::string::npos) << head.message();
}

TEST_F(FetchTest, AnOverallDeadlineCoversHeadAndBody) {
    server.on("GET", "/trickle", trickle_answer(8, "p", 250ms));
    auto options = one_second();
    options.overall_deadline = 1000ms;
    // With the other two limits removed, only the overall deadline can end this exchange, and the
    // trickle would otherwise run for about two seconds.
    options.body_timeout.reset();
    options.response_deadline.reset();
    const auto r = fetch(get(server.url("/trickle")), options);
    EXPECT_EQ(failure_of(r), FetchFailure::timed_out);
    EXPECT_EQ(r.message(), "Operation timed out: the exchange did not finish within 1000 ms");
}

// With a slowest body rate the overall deadline grows, once the head is in,
// by the time the declared length (else the size cap) takes at that rate;
// a length over any sane time saturates instead of wrapping.
TEST_F(FetchTest, TheOverallDeadlineGrowsWithTheBodyItAwaits) {
    // A hundred pieces two seconds apart outlast every deadline in the table, while each pause
    // stays under the 5000 ms body timeout set below, so only the overall deadline can fire.
    RawAction declared = trickle_answer(100, "p", 2000ms, Framing::ContentLength);
    server.on("GET", "/declared", declared);
    server.on("GET", "/undeclared", trickle_answer(100, "p", 2000ms, Framing::Chunked));
    RawAction huge = trickle_answer(1, "p", 2000ms, Framing::ContentLength);
    huge.declared_length = std::uint64_t{1} << 62;
    huge.ending = testing::scripted::Ending::Close;
    server.on("GET", "/huge", huge);
    struct Case {
        const char* path;
        std::uint64_t rate;
        std::optional<std::uint64_t> cap;
        const char* message;
    };
    // The first row waits for 100 declared bytes at 200 bytes a second, which adds 500 ms to the
    // 1000 ms. The second has no declared length, so its cap of 1000 bytes at 1000 bytes a second
    // adds a full second.
    const Case cases[] = {
        {"/declared", 200, std::nullopt, "Operation timed out: the exchange did not finish within 1500 ms"},
        {"/undeclared", 1000, 1000, "Operation timed out: the exchange did not finish within 2000 ms"},
        // No length and no cap: nothing to scale by.
        {"/undeclared", 1000, std::nullopt, "Operation timed out: the exchange did not finish within 1000 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto options = one_second();
        options.overall_deadline = 1000ms;
        options.body_timeout = 5000ms;
        options.slowest_body_rate = c.rate;
        options.size_cap = c.cap;
        const auto r = fetch(get(server.url(c.path)), options);
        EXPECT_EQ(failure_of(r), FetchFailure::timed_out);
        EXPECT_EQ(r.message(), c.message);
    }
    // The deadline saturates far in the future: the body's own end comes first.
    auto options = one_second();
    options.overall_deadline = 1000ms;
    options.body_timeout = 5000ms;
    options.slowest_body_rate = 1;
    // At one byte a second, 2^62 bytes take 2^62 seconds, and that number in milliseconds no
    // longer fits 64 bits. A wrapped deadline could fire early as timed_out; read_failed shows
    // that the server's close, short of the declared length, came first.
    const auto cut = fetch(get(server.url("/huge")), options);
    EXPECT_EQ(failure_of(cut), FetchFailure::read_failed) << cut.message();
}

// The class depends on how far the exchange got: a connection lost after the head is read_failed,
// while one lost before the head, or never made, is no_response.
TEST_F(FetchTest, TransportFailuresAreTold) {
    RawAction reset = text_answer(200, "x");
    reset.declared_length = 100;
    reset.ending = testing::scripted::Ending::Reset;
    server.on("GET", "/reset", reset);
    RawAction closed;
    closed.close_before_head = true;
    server.on("GET", "/closed", closed);
    EXPECT_EQ(failure_of(fetch(get(server.url("/reset")), one_second())), FetchFailure::read_failed);
    EXPECT_EQ(failure_of(fetch(get(server.url("/closed")), one_second())), FetchFailure::no_response);
    // The port is noted before the server stops, so that the last fetch goes to an address where
    // it no longer listens.
    const int port = server.port();
    server.stop();
    const auto refused = fetch(get("http://127.0.0.1:" + std::to_string(port) + "/"), one_second());
    EXPECT_EQ(failure_of(refused), FetchFailure::no_response);
    EXPECT_FALSE(refused.message().empty());
}

TEST_F(FetchTest, AHeaderValueWithALineBreakNeverReachesTheServer) {
    server.on("GET", ".*", text_answer(200, "x"));
    // The third value is built with an explicit length, because a plain literal would end at its
    // NUL and leave a valid "a".
    for (const std::string& bad :
         {std::string("a\nInjected: 1"), std::string("a\rb"), std::string("a\0b", 3)}) {
        FetchRequest r = get(server.url("/"));
        r.headers = {{"X-Test", bad}};
        const auto plain = fetch(r, one_second());
        EXPECT_EQ(failure_of(plain), FetchFailure::cannot_create);
        // The message must not repeat the rejected value, which would carry its line break into
        // logs or output.
        EXPECT_EQ(plain.message().find(bad), std::string::npos);
        // The plain header is removed so that the second refusal can come only from the secret
        // one.
        r.headers.clear();
        r.secret_headers = {{"Authorization", bad}};
        EXPECT_EQ(failure_of(fetch(r, one_second())), FetchFailure::cannot_create);
    }
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(FetchTest, ASecretHeaderNeverCrossesOriginsNorReachesTheDebugLog) {
    testing::TempDir home;
    testing::EnvGuard env;
    // Set before the first fetch, so that the debug log is written under this fresh directory,
    // where the end of the test reads it.
    env.set("BRACKWEN_HOME", home.str());
    ScriptedHttpServer other;
    other.on("GET", ".*", text_answer(200, "other"));
    server.on("GET", "/cross", redirect_answer(302, other.url("/x")));
    server.on("GET", "/same", redirect_answer(302, "/final"));
    server.on("GET", "/final", text_answer(200, "final"));
    const std::string secret = "sk-secret-value-81729";
    auto options = one_second();
    options.redirects.max_redirects = 3;  // no predicate: any origin allowed
    FetchRequest r = get(server.url("/cross"));
    r.headers = {{"Accept", "text/plain"}};
    r.secret_headers = {{"Authorization", "Bearer " + secret}};
    const auto cross = fetch(r, options);
    ASSERT_TRUE(cross.ok()) << cross.message();
    // The redirect options would allow this hop; the secret header alone makes the fetch hand back
    // the 302 and leave the other server untouched.
    EXPECT_EQ(cross->head.status, 302u);
    EXPECT_EQ(other.request_count(), 0u);

    r.url = server.url("/same");
    const auto same = fetch(r, options);
    ASSERT_TRUE(same.ok()) << same.message();
    EXPECT_EQ(same->body, "final");
    const auto seen = server.requests();
    ASSERT_FALSE(seen.empty());
    // The last request seen is the one for /final, so within one origin the secret is sent again
    // after the redirect.
    EXPECT_EQ(seen.back().header("authorization"), "Bearer " + secret);

    std::ifstream log(home / "logs" / "debug.log");
    std::stringstream text;
    text << log.rdbuf();
    // The header's name has to be in the log. Without this check, a missing or empty log would
    // satisfy the next line too.
    EXPECT_NE(text.str().find("Authorization (secret)"), std::string::npos) << text.str();
    EXPECT_EQ(text.str().find(secret), std::string::npos);
}

TEST_F(FetchTest, CancellationEndsAStalledRead) {
    RawAction stalled = text_answer(200, "part");
    stalled.declared_length = 100;
    stalled.ending = testing::scripted::Ending::Stall;
    server.on("GET", "/stall", stalled);
    auto options = one_second();
    // Ten minutes of permitted silence leave cancellation as the only thing that can end the read
    // soon.
    options.body_timeout = std::chrono::minutes(10);
    CancellationToken cancel;
    options.cancel = cancel;
    std::thread canceller([&] {
        // Cancelling waits until the server has the request, then 100 ms more, so that the fetch
        // has time to reach the stalled body and is not cancelled before it starts.
        server.wait_for_requests(1, std::chrono::seconds(30));
        std::this_thread::sleep_for(100ms);
        cancel.cancel();
    });
    const auto r = fetch(get(server.url("/stall")), options);
    // Joined before any assertion, because a failed ASSERT returns from the test and destroying a
    // joinable thread ends the program.
    canceller.join();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(fetch_failure(r.error()), FetchFailure::cancelled);
    EXPECT_TRUE(r.error().is(ErrorKind::cancelled));
}

TEST_F(FetchTest, SendsTheUserAgentAndNoAcceptEncoding) {
    server.on("GET", ".*", text_answer(200, "x"));
    FetchRequest r = get(server.url("/ua?q=1"));
    r.user_agent = "Brackwen-Test/1";
    const auto out = fetch(r, one_second());
    ASSERT_TRUE(out.ok()) << out.message();
    EXPECT_EQ(out->http_major_version, 1);
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("user-agent"), "Brackwen-Test/1");
    // No compression is asked for.
    EXPECT_EQ(seen[0].header("accept-encoding"), std::nullopt);
    EXPECT_EQ(seen[0].query, "q=1");
}

TEST(FetchRequestChecks, RefusesUrlsItCannotFetch) {
    // One scheme that is not HTTP, one URL without a scheme and one that does not parse: all three
    // fail before any connection, so no server is needed.
    for (const char* url : {"ftp://127.0.0.1/", "relative/path", "http://[::1/"}) {
        EXPECT_EQ(failure_of(fetch(get(url), one_second())), FetchFailure::cannot_create) << url;
    }
}

TEST(StatusErrorText, UsesTheStatusLineOrTheStandardReason) {
    ResponseHead head;
    head.status = 503;
    EXPECT_EQ(status_error_text(head), "HTTP status 503 Service Unavailable");
    head.reason = "Busy Now";
    EXPECT_EQ(status_error_text(head), "HTTP status 503 Busy Now");
    // Resetting the head also drops the reason set above. 599 has no standard phrase, so the text
    // ends after the number, without a trailing space.
    head = {};
    head.status = 599;
    EXPECT_EQ(status_error_text(head), "HTTP status 599");
}

}  // namespace
}  // namespace brackwen::http
