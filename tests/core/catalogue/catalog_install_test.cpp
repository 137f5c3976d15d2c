// The verified installation from the catalogue: the download's origin,
// status, size and digest rules, the temporary file removed on every path,
// the installer's identity check, the two command rows through the
// dispatcher, and the packages the build makes of the bundled plugins.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <future>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "base/file_io.h"
#include "catalog_home.h"
#include "commands/plugin_catalog.h"
#include "commands/table_call.h"
#include "support/deadline_bound.h"
#include "support/process_runner.h"

namespace brackwen::core::plugin_catalog {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::CatalogHome;
using testing::scripted::Framing;
using testing::scripted::RawAction;
using testing::scripted::redirect_answer;
using testing::raw::Ending;
using testing::raw::Piece;
namespace catalog = testing::catalog;
namespace fs = std::filesystem;

// Only the first three limits are set here; the package deadline's floor and package_rate, which
// the dripping test sets itself, stay at the type's defaults. The slow download below takes about
// 3 s and still has to pass with these values, so they bound single waits and not the whole
// transfer.
const PluginCatalogTimeouts kOneSecond{1000ms, 1000ms, 1000ms};

// Searching backwards from position 0 can match only at index 0, so the rest of the text is not
// scanned. An empty prefix matches any text.
bool starts_with(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

// A failed reply is recorded as a test failure that shows its text, and null JSON comes back
// instead of a parse of that text, which would throw when it is not JSON. The calling test goes
// on, so its own size or pointer checks have to catch the null.
json ok_json(const commands::Reply& reply) {
    EXPECT_TRUE(reply.ok()) << reply.data;
    return !reply.ok() ? json() : json::parse(reply.data);
}

// The pointer leads into the array passed in, so the caller must keep that array in a variable for
// as long as it uses the result. Each item must have an "id" key, because a lookup on const JSON
// does not add a missing one.
const json* find_id(const json& items, const std::string& id) {
    for (const auto& item : items) {
        if (item["id"] == id) return &item;
    }
    return nullptr;
}

// The snapshot of a folder: relative paths and contents.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> out;
    // A missing folder counts as an empty one; without this return the iterator below would throw.
    if (!fs::exists(folder)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // Only regular files enter the map, so an empty folder that appears or vanishes does not
        // change the snapshot. A file that cannot be read is stored with empty contents.
        if (entry.is_regular_file())
            out[fs::relative(entry.path(), folder).string()] = read_file_bytes(entry.path()).value_or("");
    }
    return out;
}

// Runs one plugin through its states as the search row reports them: notInstalled, installed at
// 1.0.0, updateAvailable once 1.1.0 is offered, then installed at 1.1.0. The steps build on each
// other, so their order matters.
TEST(CatalogInstall, ThroughTheDispatcherInstallsUpdatesAndKeepsDisabled) {
    CatalogHome home;
    auto& server = home.server();
    const std::string v100 = catalog::plugin_package("demo.tools", "1.0.0", "helper");
    // The count 3 matches the three catalogue commands that run before the offer changes (search,
    // install, search), and the 1 given for the package matches the single download among them.
    catalog::serve_document(server, catalog::document(json::array(
                                        {catalog::record("demo.tools", "1.0.0", sha256_hex(v100))})),
                            3);
    catalog::serve_package(server, "demo.tools", v100, 1);

    // The capitals and the trailing blank are deliberate: the search has to trim the query and
    // ignore case to find demo.tools.
    const json before = ok_json(testing::call_bound("search_plugin_catalog", {{"query", "DEMO "}}));
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0]["state"], "notInstalled");

    // Blanks around the id are trimmed before the lookup. Case still counts for an id, as the "id
    // in another case" row of the failure test shows.
    const json list = ok_json(testing::call_bound("install_catalog_plugin", {{"pluginId", " demo.tools "}}));
    const json* installed = find_id(list, "demo.tools");
    ASSERT_NE(installed, nullptr) << list;
    EXPECT_EQ((*installed)["version"], "1.0.0");
    // The installed skill's folder joins "plugin.", the plugin id, two underscores and the skill's
    // own name, so helper of demo.tools becomes plugin.demo.tools__helper.
    EXPECT_TRUE(fs::exists(home.plugins().skills() / "plugin.demo.tools__helper" / "SKILL.md"));
    // The download file has to be gone after a success too, not just after a failure.
    EXPECT_TRUE(home.tmp_entries().empty());
    const json next = ok_json(testing::call_bound("search_plugin_catalog", {{"query", "demo"}}));
    EXPECT_EQ(next[0]["state"], "installed");
    EXPECT_EQ(next[0]["installedVersion"], "1.0.0");

    // The server now offers 1.1.0.
    const std::string v110 = catalog::plugin_package("demo.tools", "1.1.0", "helper");
    catalog::serve_document(server, catalog::document(json::array(
                                        {catalog::record("demo.tools", "1.1.0", sha256_hex(v110))})));
    catalog::serve_package(server, "demo.tools", v110);
    // An empty query filters nothing out, so the single record is at index 0. Its state comes from
    // comparing the installed 1.0.0 with the offered 1.1.0.
    EXPECT_EQ(ok_json(testing::call_bound("search_plugin_catalog", {{"query", ""}}))[0]["state"], "updateAvailable");

    // Installing again over a disabled plugin keeps it disabled.
    ok_json(testing::call_bound("set_plugin_enabled", {{"pluginId", "demo.tools"}, {"enabled", false}}));
    const json again = ok_json(testing::call_bound("install_catalog_plugin", {{"pluginId", "demo.tools"}}));
    const json* updated = find_id(again, "demo.tools");
    ASSERT_NE(updated, nullptr);
    EXPECT_EQ((*updated)["version"], "1.1.0");
    EXPECT_EQ((*updated)["enabled"], false);
    const json after = ok_json(testing::call_bound("search_plugin_catalog", {{"query", "demo"}}));
    EXPECT_EQ(after[0]["state"], "installed");
    EXPECT_EQ(after[0]["installedVersion"], "1.1.0");
    EXPECT_TRUE(home.tmp_entries().empty());
}

// Each case serves one catalogue and one package answer, installs "p" over an
// installed 1.0.0 and checks the message, the package requests, the
// temporary folder and the installed folder.
TEST(CatalogInstall, FailuresLeaveNoDownloadAndTheInstalledPluginUnchanged) {
    const std::string good = catalog::plugin_package("p", "1.1.0");
    // The digest published in every case whose patch leaves sha256 alone. The oversized bodies do
    // not match it either, yet their expected message is about the size, so the size rule has to
    // act before the digest is compared.
    const std::string good_digest = sha256_hex(good);
    const std::uint64_t kLimit = kPluginPackageSizeLimit;
    struct Case {
        std::string name;
        // Merged into the valid record for p 1.1.0; null leaves that record as it is.
        json record_patch;
        // Takes the case's home because the redirect case needs an address derived from its
        // server, and that server exists only once the loop has built the home.
        std::function<RawAction(CatalogHome&)> package;  // null: no package route
        std::string message;                             // a prefix
        // 0 means the id or the record alone must be enough to refuse, before any download. 1
        // means the package was asked for once and the failure was not retried.
        std::size_t package_requests;
    };
    // Captures the bytes by value, since the returned function is called long after this call's
    // argument is gone.
    const auto body = [](std::string bytes) {
        return [bytes](CatalogHome&) { return testing::scripted::text_answer(200, bytes, "application/zip"); };
    };
    const auto generated = [](std::uint64_t size, Framing framing) {
        return [size, framing](CatalogHome&) { return testing::scripted::generated_answer(size, framing); };
    };
    // The first four rows are refused before the download, the others during or after it. For the
    // size limit, each framing gets a body one byte over; the limit itself, sent with a declared
    // length and chunked, must get through to the installer.
    const std::vector<Case> cases = {
        {"blank id", nullptr, nullptr, "Plugin id is required", 0},
        {"id in another case", {{"id", "P"}}, body(good), "Plugin `p` was not found in the official catalog", 0},
        {"incompatible", {{"enginesBrackwen", ">=99.0.0"}}, body(good), "Plugin requires Brackwen", 0},
        {"package elsewhere", {{"downloadUrl", "https://other.example/p.bwex"}}, body(good),
         "Plugin package must use the official catalog origin", 0},
        {"digest differs", {{"sha256", std::string(64, '0')}}, body(good),
         "Plugin package checksum mismatch: expected " + std::string(64, '0') + ", found " + good_digest, 1},
        {"404", nullptr, [](CatalogHome&) { return testing::scripted::text_answer(404, "no"); },
         "Unable to download plugin package: HTTP status 404 Not Found", 1},
        {"redirect away", nullptr,
         [](CatalogHome& h) { return redirect_answer(302, catalog::other_origin_url(h.server(), "/plugins/packages/p.bwex")); },
         "Plugin package redirect is not allowed", 1},
        {"declared one byte over", nullptr, generated(kLimit + 1, Framing::ContentLength),
         "Plugin package exceeds the archive size limit", 1},
        {"one byte over, chunked", nullptr, generated(kLimit + 1, Framing::Chunked),
         "Plugin package exceeds the archive size limit", 1},
        {"one byte over, to the close", nullptr, generated(kLimit + 1, Framing::Close),
         "Plugin package exceeds the archive size limit", 1},
        // The limit itself passes the size and digest rules and reaches the
        // installer, which finds no archive in the filler.
        {"exactly the limit", {{"sha256", catalog::generated_body_sha256(kLimit)}},
         generated(kLimit, Framing::ContentLength), "Plugin package is not a valid archive: ", 1},
        {"exactly the limit, chunked", {{"sha256", catalog::generated_body_sha256(kLimit)}},
         generated(kLimit, Framing::Chunked), "Plugin package is not a valid archive: ", 1},
        {"another version inside", {{"sha256", sha256_hex(catalog::plugin_package("p", "1.0.1"))}},
         body(catalog::plugin_package("p", "1.0.1")),
         "Plugin package identity mismatch: expected p 1.1.0, found p 1.0.1", 1},
        {"cut short", nullptr,
         [good](CatalogHome&) {
             // Sends 10 bytes while declaring the full length and then resets the connection. The
             // client can therefore tell that the body is incomplete and reports a read error
             // rather than a checksum mismatch.
             RawAction a = testing::scripted::text_answer(200, good.substr(0, 10), "application/zip");
             a.declared_length = good.size();
             a.ending = Ending::Reset;
             return a;
         },
         "Unable to read plugin download: ", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new home for each case keeps routes, request counts and installed files from carrying
        // over into the next one.
        CatalogHome home;
        auto& server = home.server();
        // The installed plugin is written straight into the user folder, so this setup sends no
        // request that the counts below would include.
        testing::PluginHome::put_manifest(home.plugins().user() / "p", testing::plugin_manifest("p"));
        // Taken after the old plugin is in place and before the installation, so the comparison at
        // the end covers just what the failed attempt did.
        const auto installed_before = snapshot(home.plugins().user());
        json record = catalog::record("p", "1.1.0", good_digest);
        // A merge patch that is not an object replaces its whole target, so merging a null patch
        // would turn the record into null.
        if (!c.record_patch.is_null()) record.merge_patch(c.record_patch);
        catalog::serve_document(server, catalog::document(json::array({record})));
        // The path is a pattern, hence the escaped dot.
        if (c.package) server.on("GET", "/plugins/packages/p\\.bwex", c.package(home));

        // The blank id is made of a space and a tab rather than being empty, so it is refused only
        // if the id is trimmed before the check.
        auto result = install_catalog_plugin(c.name == "blank id" ? " \t" : "p", kOneSecond);
        // A fatal assertion returns from the whole test, so an unexpected success here also skips
        // the remaining cases.
        ASSERT_FALSE(result);
        EXPECT_TRUE(starts_with(result.message(), c.message)) << result.message();
        EXPECT_EQ(catalog::requests_under(server, "/plugins/packages/"), c.package_requests);
        if (c.name == "blank id") {
            // Not even the catalogue may be fetched for a blank id.
            EXPECT_EQ(server.request_count(), 0u);
        }
        EXPECT_TRUE(home.tmp_entries().empty());
        EXPECT_EQ(snapshot(home.plugins().user()), installed_before);
    }
}

TEST(CatalogInstall, PublishedDigestMatchesInEitherCaseAndInstallsAgain) {
    CatalogHome home;
    auto& server = home.server();
    const std::string package = catalog::plugin_package("p", "1.0.0");
    std::string upper = sha256_hex(package);
    // Only the letters a to f change; the digits of the digest stay as they are.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char ch) { return std::toupper(ch); });
    catalog::serve_document(server, catalog::document(json::array({catalog::record("p", "1.0.0", upper)})));
    catalog::serve_package(server, "p", package);
    // The second round installs the version that is already there. It must download again instead
    // of stopping early, which is why two package requests are expected after the loop.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto list = install_catalog_plugin("p", kOneSecond);
        ASSERT_TRUE(list) << list.message();
        EXPECT_TRUE(std::any_of(list->begin(), list->end(), [](const auto& item) { return item.id == "p"; }));
        EXPECT_TRUE(home.tmp_entries().empty());
    }
    EXPECT_EQ(catalog::requests_under(server, "/plugins/packages/"), 2u);
}

// Calls the download step directly with its own file, so the outcome depends on the transfer rules
// alone and no catalogue or installer takes part.
TEST(CatalogInstall, DownloadTimeLimitsAndOrigin) {
    CatalogHome home;
    auto& server = home.server();
    const std::string package = catalog::plugin_package("p", "1.0.0");
    RawAction stalled = testing::scripted::text_answer(200, package.substr(0, 10), "application/zip");
    // With the full length declared, the client has to wait for the rest after the first 10 bytes.
    // That rest comes after 2 s, beyond the 1 s limit, so the read fails.
    stalled.declared_length = package.size();
    stalled.pieces.push_back(Piece{package.substr(10), 2000ms});
    server.on("GET", "/plugins/stalled.bwex", stalled);
    RawAction slow;
    slow.content_type = "application/zip";
    slow.declared_length = package.size();
    // One byte per piece, the first six 500 ms apart: 6 x 500 ms is 3 s in all, yet no single wait
    // reaches 1 s. The download must succeed, because progress keeps it alive.
    for (std::size_t i = 0; i < package.size(); ++i)
        slow.pieces.push_back(Piece{package.substr(i, 1), i < 6 ? 500ms : 0ms});
    server.on("GET", "/plugins/slow.bwex", slow);
    // The relative target resolves to /plugins/slow.bwex on the same origin, so this redirect is
    // followed, unlike the one to another origin in the failure test.
    server.on("GET", "/plugins/hop.bwex", redirect_answer(302, "slow.bwex"));

    // The catalogue's address serves only as the origin that package answers are held to; the
    // catalogue itself is not fetched in this test.
    auto base = url::parse_url(server.url(catalog::kDocumentPath));
    ASSERT_TRUE(base);
    struct Case {
        const char* path;
        const char* failure;
    };
    const Case cases[] = {
        {"/plugins/stalled.bwex", "Unable to read plugin download: "},
        {"/plugins/slow.bwex", ""},
        {"/plugins/hop.bwex", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto target = url::parse_url(server.url(c.path));
        ASSERT_TRUE(target);
        testing::TempDir dir("brackwen-catalog-download");
        const int fd = ::open((dir / "p.bwex").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        // The descriptor stays the caller's: the download writes to it, and the test closes it
        // whatever the status is.
        const Status status = download_catalog_package(*base, *target, fd, sha256_hex(package), kOneSecond);
        ::close(fd);
        // An empty failure text marks a case that must succeed and leave exactly the package's
        // bytes in the file.
        if (*c.failure) {
            ASSERT_FALSE(status);
            EXPECT_TRUE(starts_with(status.message(), c.failure)) << status.message();
        } else {
            ASSERT_TRUE(status) << status.message();
            EXPECT_EQ(read_file_bytes(dir / "p.bwex").value_or(""), package);
        }
    }
    // A base on another origin than the package: the answer's origin is refused.
    auto other = url::parse_url(catalog::other_origin_url(server, catalog::kDocumentPath));
    auto target = url::parse_url(server.url("/plugins/slow.bwex"));
    testing::TempDir dir("brackwen-catalog-download");
    const int fd = ::open((dir / "p.bwex").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // Installing would refuse such a package from its record, with a different message. Calling
    // the download directly gets past that step, so the check on the answer's origin is the one
    // that has to refuse.
    const Status refused = download_catalog_package(*other, *target, fd, sha256_hex(package), kOneSecond);
    ::close(fd);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.message(), "Plugin package redirect must use the official catalog origin");
}

// A package server that drips a piece each 2 s (for 10 s; a read waits 5 s)
// meets the deadline, which grows with the declared size: 1 s plus 200 bytes
// at 100 bytes a second; undeclared, the package limit stands in for the
// size. The download gives up at that deadline, neither at the floor alone
// nor at the drip's end.
TEST(CatalogInstall, ADrippingPackageServerMeetsItsSizedDeadline) {
    CatalogHome home;
    auto& server = home.server();
    // 5 pieces of 40 bytes make the 200 declared bytes, so at 100 bytes a second the deadline is 1
    // s + 2 s = 3 s.
    RawAction declared = testing::scripted::trickle_answer(5, std::string(40, 'x'), 2000ms, Framing::ContentLength);
    declared.content_type = "application/zip";
    server.on("GET", "/plugins/declared.bwex", declared);
    server.on("GET", "/plugins/undeclared.bwex",
              testing::scripted::trickle_answer(5, std::string(40, 'x'), 2000ms, Framing::Chunked));
    auto base = url::parse_url(server.url(catalog::kDocumentPath));
    ASSERT_TRUE(base);
    // The third value is the 5 s read wait, long enough for the 2 s gaps not to end the transfer;
    // the fourth is the 1 s floor of the deadline. That leaves the sized deadline as the limit
    // that strikes.
    PluginCatalogTimeouts timeouts{1000ms, 1000ms, 5000ms, 1000ms};
    timeouts.package_rate = 100;
    struct Case {
        const char* path;
        std::uint64_t rate;
        const char* message;
    };
    const Case cases[] = {
        {"/plugins/declared.bwex", 100,
         "Unable to read plugin download: Operation timed out: the exchange did not finish within 3000 ms"},
        // 64 MiB at 32 MiB a second: two seconds beyond the floor.
        {"/plugins/undeclared.bwex", 32 * 1024 * 1024,
         "Unable to read plugin download: Operation timed out: the exchange did not finish within 3000 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Replaces the rate set above, since each case needs its own to arrive at the same 3 s.
        timeouts.package_rate = c.rate;
        auto target = url::parse_url(server.url(c.path));
        ASSERT_TRUE(target);
        testing::TempDir dir("brackwen-catalog-download");
        const int fd = ::open((dir / "p.bwex").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const auto started = std::chrono::steady_clock::now();
        // The digest is a filler: the deadline ends the transfer before there is a whole body to
        // compare it with.
        const Status status = download_catalog_package(*base, *target, fd, std::string(64, 'a'), timeouts);
        ::close(fd);
        ASSERT_FALSE(status);
        EXPECT_TRUE(testing::ended_at_deadline(std::chrono::steady_clock::now() - started, 3000ms));
        EXPECT_EQ(status.message(), c.message);
    }
}

// The piece that crosses the limit is refused before it is written: the file
// holds at most the limit, and nothing short of the last piece is lost.
TEST(CatalogInstall, ThePieceCrossingTheLimitIsNotWritten) {
    CatalogHome home;
    auto& server = home.server();
    for (const Framing framing : {Framing::ContentLength, Framing::Chunked}) {
        SCOPED_TRACE(static_cast<int>(framing));
        server.clear_requests();
        RawAction over = testing::scripted::generated_answer(kPluginPackageSizeLimit + 1, framing);
        // Without a declared length the size cannot be refused from the headers, so the limit has
        // to be noticed while the body arrives.
        over.declared_length.reset();
        // Content-Length framing makes no sense without a length, so this round ends the body by
        // closing the connection. The loop thus covers a body that runs to the close and a chunked
        // one.
        if (framing == Framing::ContentLength) over.framing = Framing::Close;
        // Served for one request, as each round sets up its own answer on the same path.
        server.on("GET", "/plugins/over.bwex", over, 1);
        auto base = url::parse_url(server.url(catalog::kDocumentPath));
        auto target = url::parse_url(server.url("/plugins/over.bwex"));
        testing::TempDir dir("brackwen-catalog-download");
        const int fd = ::open((dir / "p.bwex").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        // The digest belongs to a one-byte body and cannot match; the expected message shows that
        // the size is refused first.
        const Status status =
            download_catalog_package(*base, *target, fd, catalog::generated_body_sha256(1), kOneSecond);
        ::close(fd);
        ASSERT_FALSE(status);
        EXPECT_EQ(status.message(), "Plugin package exceeds the archive size limit");
        const auto written = fs::file_size(dir / "p.bwex");
        EXPECT_LE(written, kPluginPackageSizeLimit);
        // The body is one byte over, so the file holds the limit + 1 minus the refused last piece.
        // Even for a piece of the full kMaxSinkPiece that is still one byte above this bound; a
        // smaller file would mean that an earlier piece was lost.
        EXPECT_GT(written, kPluginPackageSizeLimit - http::kMaxSinkPiece);
    }
}

// A full disk: the download file cannot take the package.
TEST(CatalogInstall, AWriteThatFailsIsReported) {
    CatalogHome home;
    auto& server = home.server();
    const std::string package = catalog::plugin_package("p", "1.0.0");
    catalog::serve_package(server, "p", package);
    auto base = url::parse_url(server.url(catalog::kDocumentPath));
    auto target = url::parse_url(server.url("/plugins/packages/p.bwex"));
    // On Linux this device opens normally and fails each write with "no space left", which gives a
    // full disk without filling one.
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const Status status = download_catalog_package(*base, *target, fd, sha256_hex(package), kOneSecond);
    ::close(fd);
    ASSERT_FALSE(status);
    EXPECT_TRUE(starts_with(status.message(), "Unable to save plugin download: ")) << status.message();
}

// A temporary folder that is a file: the download file cannot be created.
TEST(CatalogInstall, DownloadFileThatCannotBeCreated) {
    CatalogHome home;
    const std::string package = catalog::plugin_package("p", "1.0.0");
    catalog::serve_document(home.server(),
                            catalog::document(json::array({catalog::record("p", "1.0.0", sha256_hex(package))})));
    catalog::serve_package(home.server(), "p", package);
    testing::write_file(home.tmp() / "not-a-folder", "x");
    // Overrides the folder that CatalogHome put in TMPDIR, so it must come after the home is built
    // and before the installation looks for a place for its file.
    home.env().set("TMPDIR", (home.tmp() / "not-a-folder").string());
    auto result = install_catalog_plugin("p", kOneSecond);
    ASSERT_FALSE(result);
    EXPECT_TRUE(starts_with(result.message(), "Unable to create plugin download file: ")) << result.message();
    // The download file is created before the package is requested, so this failure costs no
    // package request.
    EXPECT_EQ(catalog::requests_under(home.server(), "/plugins/packages/"), 0u);
}

// ---- the command rows -----------------------------------------------------------

commands::Reply call_on(const commands::CommandTable& table, const std::string& name, json args) {
    // The sink refers to this local promise, which is sound because the function waits for the
    // reply before it returns. A row that did not answer would block the test here.
    std::promise<commands::Reply> promise;
    commands::CommandCall c{name, std::move(args), "main", nullptr,
                            commands::ReplySink([&](commands::Reply r) { promise.set_value(std::move(r)); })};
    EXPECT_TRUE(commands::dispatch_command(table, c, commands::DispatchEnv{}));
    return promise.get_future().get();
}

TEST(CatalogRows, ABodyThatThrowsAnswersWithTheRowsPrefixAndOthersGoOn) {
    CatalogHome home;
    catalog::serve_document(home.server(), catalog::document(json::array()));
    commands::CommandTable table;
    // The real search body is kept so that the wrapper below can hand ordinary queries on to it.
    commands::PluginCatalogBodies bodies = commands::default_plugin_catalog_bodies();
    commands::bind_plugin_catalog_commands_with(
        table, {[search = bodies.search](const std::string& query) -> Result<std::vector<PluginCatalogItem>> {
                    // Only this one query throws, which lets a failing and a working search run
                    // through the same table.
                    if (query == "throw") throw std::runtime_error("search broke");
                    return search(query);
                },
                [](const std::string&) -> Result<std::vector<plugins::PluginListItem>> {
                    throw std::runtime_error("install broke");
                }});
    // The async policy forces a thread for each call; with the default policy both could be
    // deferred and run one after the other in get(). Each call_on has its own promise, and the two
    // share just the table.
    auto thrown = std::async(std::launch::async, [&] { return call_on(table, "search_plugin_catalog", {{"query", "throw"}}); });
    auto plain = std::async(std::launch::async, [&] { return call_on(table, "search_plugin_catalog", {{"query", ""}}); });
    const commands::Reply search = thrown.get();
    ASSERT_FALSE(search.ok());
    // The exception becomes an error reply made of the row's prefix and the exception's text. The
    // install row below has a prefix of its own.
    EXPECT_EQ(search.data, "Plugin catalog task failed: search broke");
    // The catalogue served here has no records, so the search that did not throw answers with an
    // empty array and not with an error.
    EXPECT_EQ(ok_json(plain.get()), json::array());
    const commands::Reply install = call_on(table, "install_catalog_plugin", {{"pluginId", "x"}});
    ASSERT_FALSE(install.ok());
    EXPECT_EQ(install.data, "Plugin installation task failed: install broke");
}

// ---- the packages of the bundled plugins ------------------------------------------

const char* const kPackedPlugins[] = {"brackwen.qt-qmake-cmake", "brackwen.keil-build"};

TEST(CatalogPackages, BuiltInDigestsAreThoseOfTheBuiltPackages) {
    auto base = url::parse_url(default_plugin_catalog_url());
    ASSERT_TRUE(base);
    // The built-in text goes through the catalogue validation with the default address as its
    // base, so a record that breaks those rules fails here, before any digest is compared.
    auto builtin = validate_plugin_catalog(builtin_plugin_catalog_text(), *base);
    ASSERT_TRUE(builtin) << builtin.message();
    ASSERT_EQ(builtin->records.size(), 2u);
    for (const auto& record : builtin->records) {
        SCOPED_TRACE(record.id);
        // The version is part of the file name and is fixed here, so a version change of a bundled
        // plugin has to be made in these tests as well.
        const fs::path package = fs::path(BRACKWEN_PLUGIN_PACKAGE_DIR) / (record.id + "-1.1.0.bwex");
        auto bytes = read_file_bytes(package);
        ASSERT_TRUE(bytes) << package;
        EXPECT_EQ(record.sha256, sha256_hex(*bytes));
        EXPECT_EQ(record.download_url, "packages/" + record.id + "-1.1.0.bwex");
    }
}

TEST(CatalogPackages, PackingTwiceGivesTheSameBytesAndEachPackageInstalls) {
    testing::TempDir out("brackwen-catalog-pack");
    for (const char* round : {"one", "two"}) {
        testing::ProcessSpec spec;
        spec.program = BRACKWEN_PLUGIN_PACK_TOOL;
        // The arguments are positional: the source catalogue, the header to write, the folder for
        // the packages, a time, then the plugin folders. The time is the same in both rounds, so
        // that the clock cannot make their output differ.
        spec.args = {std::string(BRACKWEN_SOURCE_DIR) + "/src/core/plugin_catalog/builtin_catalog.json",
                     (out / round / "catalog.h").string(), (out / round).string(), "2026-07-28T07:17:25Z"};
        for (const char* id : kPackedPlugins)
            spec.args.push_back(std::string(BRACKWEN_SOURCE_DIR) + "/extensions/" + id);
        const auto outcome = testing::run_process(spec);
        ASSERT_EQ(outcome.exit_code, 0) << outcome.err << outcome.spawn_error;
    }
    // A file that cannot be read yields a marker text, so comparing it with a real file fails and
    // the marker shows in the message.
    const auto bytes_of = [](const fs::path& path) { return read_file_bytes(path).value_or("<missing>"); };
    EXPECT_EQ(bytes_of(out / "one" / "catalog.h"), bytes_of(out / "two" / "catalog.h"));
    for (const char* id : kPackedPlugins) {
        SCOPED_TRACE(id);
        const std::string name = std::string(id) + "-1.1.0.bwex";
        const std::string first = bytes_of(out / "one" / name);
        EXPECT_EQ(first, bytes_of(out / "two" / name));
        // Ties the fresh packages to those of the build, whose digests the previous test compares
        // with the built-in catalogue.
        EXPECT_EQ(first, bytes_of(fs::path(BRACKWEN_PLUGIN_PACKAGE_DIR) / name));

        // Each package goes into an empty home of its own, so the result does not depend on the
        // plugin installed before it.
        testing::PluginHome home;
        auto list = plugins::install_plugin((out / "one" / name).string());
        ASSERT_TRUE(list) << list.message();
        const auto it = std::find_if(list->begin(), list->end(), [&](const auto& item) { return item.id == id; });
        ASSERT_NE(it, list->end());
        EXPECT_EQ(it->source, "user");
        EXPECT_EQ(it->version, "1.1.0");
        // The message is evaluated only when the expectation fails, that is when there is an error
        // to read, so the dereference does not touch an empty value.
        EXPECT_FALSE(it->validation_error) << *it->validation_error;
    }
}

}  // namespace
}  // namespace brackwen::core::plugin_catalog
