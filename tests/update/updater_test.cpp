// The updater against the scripted HTTP server: manifest rules, version
// precedence, fetch limits, download with progress, cancel and install, and
// the operation rows.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "app/update/updater.h"
#include "app/update/updater_rows.h"
#include "scripted_http/scripted_http_server.h"
#include "support/deadline_bound.h"
#include "temp_dir.h"
#include "update_support.h"

namespace brackwen::app::update {
namespace {

namespace fs = std::filesystem;
namespace t = brackwen::testing::update;
namespace s = brackwen::testing::scripted;
using brackwen::testing::TempDir;
using nlohmann::json;

constexpr const char* kManifest = "/updates/linux-x86_64/latest.json";

// Gives each test an installed 0.6.2, a signed 0.6.3 package and a server that holds it. No
// manifest is served until the test calls serve() or offer_package_at(), or registers its own on a
// second server, because the manifest is what the tests vary.
class UpdaterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = dir / "root";
        fs::create_directories(root / "versions/0.6.2/bin");
        std::ofstream(root / "versions/0.6.2/bin/brackwen") << "old";
        // The link target is relative, and the tests compare what read_symlink returns with this
        // exact text: versions/0.6.2 before an install, versions/0.6.3 after it.
        fs::create_directory_symlink("versions/0.6.2", root / "current");
        // The order counts: the signature needs the key and the finished archive, and the server's
        // answer is built from the archive's bytes, so a package made again after this point would
        // no longer match either.
        key = t::make_key_pair(dir.path(), "good");
        archive = dir / "brackwen-0.6.3-linux-x86_64.tar.gz";
        t::make_package(archive, "good");
        signature = t::sign(key, archive, t::release_comment("0.6.3"));
        server.on("GET", "/pkg", s::text_answer(200, t::read_file(archive), "application/gzip"));
    }

    UpdaterConfig config() {
        UpdaterConfig c;
        c.endpoint = server.origin();
        c.public_key = key.public_base64;
        c.install_root = root;
        c.executable = root / "versions/0.6.2/bin/brackwen";
        c.current_version = "0.6.2";
        return c;
    }

    // `sig` is a parameter so that a test can offer the good package with a wrong signature. The
    // spaces and the newline around the notes are there to show that the check reply hands the
    // text on untrimmed.
    json manifest(const std::string& version, const std::string& sig) {
        return {{"version", version},
                {"notes", "  Faster search.\n"},
                {"pub_date", "2026-12-01T00:00:00Z"},
                {"platforms", {{"linux-x86_64", {{"url", server.url("/pkg")}, {"signature", sig}}}}}};
    }

    void serve(const json& body) { server.on("GET", kManifest, s::json_answer(200, body)); }

    // `feed` offers 0.6.3 with its package at `path` of the same server.
    void offer_package_at(s::ScriptedHttpServer& feed, const std::string& path) {
        json m = manifest("0.6.3", signature);
        m["platforms"]["linux-x86_64"]["url"] = feed.url(path);
        feed.on("GET", kManifest, s::json_answer(200, m));
    }

    TempDir dir{"brackwen-updater"};
    s::ScriptedHttpServer server;
    fs::path root, archive;
    t::KeyPair key;
    std::string signature;
};

TEST_F(UpdaterTest, UnconfiguredBuildsRefuseToCheck) {
    // The unary plus turns each lambda into a plain function pointer. Without it the two would
    // have different closure types, and the braced list could not be deduced.
    for (auto change : {+[](UpdaterConfig& c) { c.endpoint.clear(); }, +[](UpdaterConfig& c) { c.public_key.clear(); }}) {
        UpdaterConfig c = config();
        change(c);
        auto result = Updater(c).check(std::chrono::milliseconds(2000));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, "Updates are not configured for this build");
    }
    // The refusal comes before the network: the endpoint is still set in the second case, yet the
    // server sees no request.
    EXPECT_EQ(server.request_count(), 0u);
}

// Versions are ordered by semantic versioning, not as text. Build metadata does not count, so
// 0.6.2+b1 equals 0.6.2; a pre-release comes before its release, so 0.6.2-rc.9 is older while
// 0.6.3-rc.1 is newer; and numbers compare as numbers, so 0.6.10 is above 0.6.2 although its text
// sorts below it.
TEST_F(UpdaterTest, OnlyANewerVersionIsAnUpdate) {
    const struct {
        const char* version;
        bool update;
    } cases[] = {{"0.6.2", false}, {"0.6.2+b1", false}, {"0.6.1", false}, {"0.6.2-rc.9", false},
                 {"0.6.3-rc.1", true}, {"0.6.10", true},  {"1.0.0", true}};
    for (const auto& c : cases) {
        s::ScriptedHttpServer feed;
        feed.on("GET", kManifest, s::json_answer(200, manifest(c.version, signature)));
        UpdaterConfig cfg = config();
        cfg.endpoint = feed.origin();
        auto result = Updater(cfg).check(std::chrono::milliseconds(5000));
        ASSERT_TRUE(result) << c.version << ": " << result.error().message;
        // Finding nothing newer is a success with a null value, not an error, so callers have to
        // test both.
        EXPECT_EQ(!result->is_null(), c.update) << c.version;
    }
}

TEST_F(UpdaterTest, CheckReplyNamesBothVersionsAndTheHandle) {
    serve(manifest("0.6.3", signature));
    Updater updater(config());
    auto first = updater.check(std::chrono::milliseconds(5000));
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ((*first)["version"], "0.6.3");
    EXPECT_EQ((*first)["currentVersion"], "0.6.2");
    EXPECT_EQ((*first)["notes"], "  Faster search.\n");
    EXPECT_EQ((*first)["date"], "2026-12-01T00:00:00Z");
    EXPECT_EQ((*first)["installable"], true);
    // A newer check releases the earlier handle.
    auto second = updater.check(std::chrono::milliseconds(5000));
    ASSERT_TRUE(second);
    EXPECT_NE((*second)["rid"], (*first)["rid"]);
    const auto old_rid = (*first)["rid"].get<std::uint64_t>();
    // The old handle is refused by its number, and the refusal leaves the new one alone, which the
    // close below confirms.
    EXPECT_EQ(updater.close(old_rid).error().message,
              "Update handle " + std::to_string(old_rid) + " is not available");
    EXPECT_TRUE(updater.close((*second)["rid"].get<std::uint64_t>()));
}

TEST_F(UpdaterTest, ManifestShapes) {
    const std::string url = "http://127.0.0.1:9/pkg";
    const struct {
        const char* name;
        json body;
        const char* error;  // empty: parsed
    } cases[] = {
        {"top-level fields", {{"version", "0.6.3"}, {"url", url}, {"signature", "x"}}, ""},
        {"no linux entry",
         {{"version", "0.6.3"}, {"platforms", {{"windows-x86_64", {{"url", url}, {"signature", "x"}}}}}},
         "Update manifest has no entry for linux-x86_64"},
        {"plain http elsewhere", {{"version", "0.6.3"}, {"url", "http://example.com/p"}, {"signature", "x"}},
         "Update manifest is invalid: `url` must be an https address"},
        {"file scheme", {{"version", "0.6.3"}, {"url", "file:///etc/passwd"}, {"signature", "x"}},
         "Update manifest is invalid: `url` must be an https address"},
        {"loose version", {{"version", "v0.6.3"}, {"url", url}, {"signature", "x"}}, "Update manifest is invalid: `version`: "},
        {"notes not text", {{"version", "0.6.3"}, {"notes", 3}, {"url", url}, {"signature", "x"}},
         "Update manifest is invalid: `notes` is not text"},
        {"no signature", {{"version", "0.6.3"}, {"url", url}}, "Update manifest is invalid: `signature` is missing"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_manifest(c.body.dump());
        if (*c.error == '\0') {
            ASSERT_TRUE(parsed) << c.name << ": " << parsed.error().message;
            EXPECT_EQ(parsed->url, url);
        } else {
            ASSERT_FALSE(parsed) << c.name;
            EXPECT_EQ(parsed.error().message.rfind(c.error, 0), 0u) << c.name << ": " << parsed.error().message;
        }
    }
    EXPECT_FALSE(parse_manifest("{not json"));
}

// Each answer ends the manifest fetch in a different way, and the whole message is compared. The
// 65 KiB body is 66560 bytes, 1024 over the cap of 65536, and it is told as too large rather than
// as bad JSON.
TEST_F(UpdaterTest, FetchLimitsEndWithTheirMessages) {
    const struct {
        const char* name;
        s::RawAction answer;
        const char* error;
    } cases[] = {
        {"redirect to a remote http host", s::redirect_answer(302, "http://updates.example.com/latest.json"),
         "Update request was redirected to an address that is not allowed"},
        {"65 KiB manifest", s::text_answer(200, std::string(65 * 1024, ' ')),
         "Update manifest is larger than 65536 bytes"},
        {"stalled", [] {
             s::RawAction a;
             a.stall_before_head = true;
             return a;
         }(),
         "Update request timed out"},
        {"server error", s::text_answer(503, "down"), "Update server answered HTTP status 503 Service Unavailable"},
    };
    for (const auto& c : cases) {
        s::ScriptedHttpServer feed;
        feed.on("GET", kManifest, c.answer);
        UpdaterConfig cfg = config();
        cfg.endpoint = feed.origin();
        auto result = Updater(cfg).check(std::chrono::milliseconds(400));
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().message, c.error) << c.name;
    }
}

TEST_F(UpdaterTest, DownloadReportsProgressAndInstallPointsCurrentAtIt) {
    serve(manifest("0.6.3", signature));
    Updater updater(config());
    auto offer = updater.check(std::chrono::milliseconds(5000));
    ASSERT_TRUE(offer && !offer->is_null());
    const auto rid = (*offer)["rid"].get<std::uint64_t>();
    std::vector<Progress> events;
    ASSERT_TRUE(updater.download(rid, [&](const Progress& p) { events.push_back(p); }));
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().kind, Progress::Kind::started);
    EXPECT_EQ(events.front().length, fs::file_size(archive));
    EXPECT_EQ(events.back().kind, Progress::Kind::finished);
    std::uint64_t sum = 0;
    // A progress event carries the size of its own piece, not a running total, so the pieces have
    // to add up to the length that the started event announced.
    for (const auto& e : events)
        if (e.kind == Progress::Kind::progress) sum += *e.length;
    EXPECT_EQ(sum, fs::file_size(archive));
    // The downloaded package waits in one .download- folder between the two calls. install() uses
    // it up, and the count is 0 afterwards.
    ASSERT_EQ(t::count_entries(root / "versions", ".download-"), 1);

    ASSERT_TRUE(updater.install(rid));
    EXPECT_EQ(fs::read_symlink(root / "current"), "versions/0.6.3");
    EXPECT_EQ(restart_executable(), root / "current/bin/brackwen");
    EXPECT_EQ(t::count_entries(root / "versions", ".download-"), 0);
    // The restart path is kept outside the updater, so it is cleared here for the tests that
    // follow in this process. Once cleared, it falls back to the running program.
    set_restart_executable({});
    EXPECT_EQ(restart_executable(), "/proc/self/exe");
}

// Each signature is well formed but wrong in one respect: the key, the minisign format, or the
// version in the signed comment. The last one has the right key and the right bytes, which shows
// that the comment is checked against the offered version too.
TEST_F(UpdaterTest, BadSignaturesFailTheDownloadAndNeverStage) {
    const auto other = t::make_key_pair(dir.path(), "other");
    const struct {
        const char* name;
        // Kept as text because each t::sign() call here replaces the same .minisig file beside the
        // archive.
        std::string signature;
    } cases[] = {
        {"another key", t::sign(other, archive, t::release_comment("0.6.3"))},
        {"legacy", t::sign(key, archive, t::release_comment("0.6.3"), true)},
        {"names 0.6.1", t::sign(key, archive, t::release_comment("0.6.1"))},
    };
    for (const auto& c : cases) {
        s::ScriptedHttpServer feed;
        feed.on("GET", kManifest, s::json_answer(200, manifest("0.6.3", c.signature)));
        feed.on("GET", "/pkg", s::text_answer(200, t::read_file(archive), "application/gzip"));
        UpdaterConfig cfg = config();
        cfg.endpoint = feed.origin();
        Updater updater(cfg);
        auto offer = updater.check(std::chrono::milliseconds(5000));
        // The check still offers the update: the signature is judged by the download, not by the
        // check.
        ASSERT_TRUE(offer && !offer->is_null()) << c.name;
        const auto rid = (*offer)["rid"].get<std::uint64_t>();
        bool finished = false;
        auto done = updater.download(rid, [&](const Progress& p) { finished |= p.kind == Progress::Kind::finished; });
        ASSERT_FALSE(done) << c.name;
        EXPECT_EQ(done.error().message.rfind("Update signature is invalid: ", 0), 0u) << c.name;
        EXPECT_FALSE(finished) << c.name;
        // The handle outlives the failed download, so install() answers that nothing was
        // downloaded rather than that the handle is unknown.
        EXPECT_EQ(updater.install(rid).error().message,
                  "Unable to install update: the update has not been downloaded");
        EXPECT_EQ(t::count_entries(root / "versions", ".staging-"), 0) << c.name;
        EXPECT_EQ(t::count_entries(root / "versions", ".download-"), 0) << c.name;
        EXPECT_EQ(fs::read_symlink(root / "current"), "versions/0.6.2") << c.name;
    }
}

TEST_F(UpdaterTest, APackageOverTheCapIsRefused) {
    s::ScriptedHttpServer feed;
    offer_package_at(feed, "/big");
    // 536870913 bytes, one more than the cap of 512 MiB, so the test sits on the edge. These bytes
    // do not fit the signature either; the size is what gets reported.
    feed.on("GET", "/big", s::generated_answer((512ull << 20) + 1));
    UpdaterConfig cfg = config();
    cfg.endpoint = feed.origin();
    Updater updater(cfg);
    auto offer = updater.check(std::chrono::milliseconds(5000));
    ASSERT_TRUE(offer && !offer->is_null());
    auto done = updater.download((*offer)["rid"].get<std::uint64_t>(), [](const Progress&) {});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, "Update package is larger than 536870912 bytes");
    EXPECT_EQ(t::count_entries(root / "versions", ".download-"), 0);
}

// A package server that drips a piece every 2 s (for 10 s; a read waits
// 30 s) meets the download's deadline: 1 s plus 200 declared bytes at 100
// bytes a second. The download gives up at that deadline, neither at the
// floor alone nor at the drip's end.
TEST_F(UpdaterTest, ADrippingPackageServerMeetsTheDownloadDeadline) {
    s::ScriptedHttpServer feed;
    offer_package_at(feed, "/drip");
    // The content length tells the client about all 200 bytes (5 pieces of 40) before the body
    // starts, and the deadline is worked out from that declared length.
    feed.on("GET", "/drip",
            s::trickle_answer(5, std::string(40, 'x'), std::chrono::milliseconds(2000), s::Framing::ContentLength));
    UpdaterConfig cfg = config();
    cfg.endpoint = feed.origin();
    cfg.download_floor = std::chrono::milliseconds(1000);
    // 200 bytes at this rate take 2000 ms; with the floor of 1000 ms that makes the 3000 ms
    // checked below.
    cfg.slowest_download_rate = 100;
    Updater updater(cfg);
    auto offer = updater.check(std::chrono::milliseconds(5000));
    ASSERT_TRUE(offer && !offer->is_null());
    const auto started = std::chrono::steady_clock::now();
    auto done = updater.download((*offer)["rid"].get<std::uint64_t>(), [](const Progress&) {});
    ASSERT_FALSE(done);
    EXPECT_TRUE(brackwen::testing::ended_at_deadline(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(3000)));
    EXPECT_EQ(done.error().message, "Update request timed out");
    EXPECT_EQ(t::count_entries(root / "versions", ".download-"), 0);
}

TEST_F(UpdaterTest, ClosingDuringADownloadStopsItAndRemovesItsFolder) {
    s::ScriptedHttpServer feed;
    offer_package_at(feed, "/slow");
    // 600 pieces at 50 ms apart last about 30 s, so the close lands well inside the download.
    feed.on("GET", "/slow", s::trickle_answer(600, std::string(1024, 'x'), std::chrono::milliseconds(50)));
    UpdaterConfig cfg = config();
    cfg.endpoint = feed.origin();
    // No pause between progress events, so that the loop below sees pieces as they arrive.
    cfg.progress_interval = std::chrono::milliseconds(0);
    Updater updater(cfg);
    auto offer = updater.check(std::chrono::milliseconds(5000));
    ASSERT_TRUE(offer && !offer->is_null());
    const auto rid = (*offer)["rid"].get<std::uint64_t>();
    std::atomic<int> pieces{0};
    // Written by the worker and read here only after join(), so it needs no lock; `pieces` is read
    // while the worker runs and has to be atomic.
    Status done;
    std::thread worker([&] {
        done = updater.download(rid, [&](const Progress& p) {
            if (p.kind == Progress::Kind::progress) ++pieces;
        });
    });
    // Two pieces show that the body is being received, so the folder must exist and the close
    // interrupts a running download instead of coming before it.
    while (pieces.load() < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(t::count_entries(root / "versions", ".download-"), 1);
    EXPECT_TRUE(updater.close(rid));
    worker.join();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, "Update download was cancelled");
    EXPECT_EQ(t::count_entries(root / "versions", ".download-"), 0);
    EXPECT_EQ(updater.close(rid).error().message, "Update handle " + std::to_string(rid) + " is not available");
}

// Emits of the rows, as the calling window would receive them.
struct RecordingApp : AppHandle {
    // Broadcasts are dropped, so a row that emitted to all windows instead of the calling one
    // would leave `seen` empty and fail the test.
    void emit(std::string_view, std::string) override {}
    void emit_to(std::string_view label, std::string_view event, std::string payload) override {
        std::lock_guard lock(mutex);
        seen.push_back(std::string(label) + " " + std::string(event) + " " + payload);
    }
    std::mutex mutex;
    std::vector<std::string> seen;
};

// One call through the dispatcher, as the window with label "main" makes it.
commands::Reply call(const commands::CommandTable& table, AppHandle& app, const std::string& name, json args) {
    // The promise carries the reply back even if the sink is called after the dispatch returns or
    // from another thread. It is captured by reference, which holds because get() keeps this
    // function waiting until the reply has come.
    std::promise<commands::Reply> promise;
    commands::CommandCall c{name, std::move(args), "main", nullptr,
                            commands::ReplySink([&](commands::Reply r) { promise.set_value(std::move(r)); })};
    commands::DispatchEnv env;
    env.app = &app;
    // A call the dispatcher does not take returns at once instead of waiting in get() for a reply.
    if (!commands::dispatch_command(table, c, env)) return commands::Reply::error("not found");
    return promise.get_future().get();
}

TEST_F(UpdaterTest, RowsAnswerAndEmitProgressToTheCallingWindow) {
    serve(manifest("0.6.3", signature));
    commands::CommandTable table;
    bind_updater_rows(table, std::make_shared<Updater>(config()));
    RecordingApp app;
    const auto offer = call(table, app, "updater.check", {{"timeout", 5000}});
    ASSERT_TRUE(offer.ok()) << offer.data;
    const json reply = json::parse(offer.data);
    const auto rid = reply["rid"].get<std::uint64_t>();

    const auto downloaded = call(table, app, "updater.download_and_install", {{"rid", rid}});
    ASSERT_TRUE(downloaded.ok()) << downloaded.data;
    EXPECT_EQ(downloaded.data, "null");
    EXPECT_EQ(fs::read_symlink(root / "current"), "versions/0.6.3");
    set_restart_executable({});
    {
        std::lock_guard lock(app.mutex);
        ASSERT_GE(app.seen.size(), 3u);
        // The payload is compared as text, which works because nlohmann::json writes object keys
        // in sorted order: data, event, rid.
        EXPECT_EQ(app.seen.front(), "main brackwen://updater/progress {\"data\":{\"contentLength\":" +
                                        std::to_string(fs::file_size(archive)) + "},\"event\":\"Started\",\"rid\":" +
                                        std::to_string(rid) + "}");
        EXPECT_NE(app.seen.back().find("\"event\":\"Finished\""), std::string::npos);
    }

    // A handle that is not known and a missing one get different messages, so an absent `rid` is
    // not taken for some default number.
    const struct {
        const char* name;
        json args;
        const char* error;
    } failures[] = {
        {"resources.close", {{"rid", 999}}, "Update handle 999 is not available"},
        {"updater.install", {{"rid", 999}}, "Update handle 999 is not available"},
        {"updater.download", json::object(), "Update handle is missing"},
    };
    for (const auto& f : failures) {
        const auto r = call(table, app, f.name, f.args);
        EXPECT_FALSE(r.ok()) << f.name;
        EXPECT_EQ(r.data, f.error) << f.name;
    }
}

}  // namespace
}  // namespace brackwen::app::update
