// The PDF export's rules without a window: the path checks, the one-shot
// completion under races, the written file's check and the row's shape.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/golden.h"
#include "app/pdf_export/export_rules.h"
#include "app/operations.h"
#include "app/pdf_export/print.h"
#include "base/worker_pool.h"

namespace brackwen::app::pdf_export {
namespace {

namespace fs = std::filesystem;

// A fresh folder for each instance, removed with its contents at the end of the scope, so tests
// cannot meet each other's files.
class TempDir {
  public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "brackwen-pdf-XXXXXX").string();
        // mkdtemp replaces the six X's in place, which is why the template is a writable string
        // and not a literal.
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        // With an error code, a failed removal is ignored instead of being thrown out of the
        // destructor.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

void write_file(const std::string& path, const std::string& bytes) {
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the caller goes on.
    std::ofstream(path, std::ios::binary) << bytes;
}

// The groups follow the order of the checks: absolute, extension, parent folder, not a directory.
// The order shows where a path breaks two rules: "" has no extension either but is refused as not
// absolute, and "/" is a directory but is refused for its name.
TEST(PdfExportPath, ChecksInOrder) {
    TempDir tmp;
    const std::string t = tmp.path();
    // A folder with a PDF's name reaches the last check, and the file `plain` stands where a
    // parent folder should be.
    fs::create_directory(t + "/x.pdf");
    fs::create_directory(t + "/a b 中文");
    write_file(t + "/plain", "not a folder");
    write_file(t + "/old.pdf", "%PDF");
    struct Case {
        std::string path;
        std::optional<std::string> error;  // none: accepted as given
    };
    const Case cases[] = {
        {"x.pdf", "PDF export path must be absolute"},
        {"docs/x.pdf", "PDF export path must be absolute"},
        {"C:\\x.pdf", "PDF export path must be absolute"},
        {"", "PDF export path must be absolute"},
        {t + "/note.pdf", std::nullopt},
        {t + "/NOTE.PDF", std::nullopt},
        {t + "/Note.Pdf", std::nullopt},
        {t + "/old.pdf", std::nullopt},  // an existing file is replaced
        {t + "/a b 中文/note.pdf", std::nullopt},
        {t + "/..pdf", std::nullopt},
        {t + "/a.pdfx", "Path is not a PDF file"},
        {t + "/a.pd", "Path is not a PDF file"},
        {t + "/.pdf", "Path is not a PDF file"},
        {t + "/pdf", "Path is not a PDF file"},
        {t + "/a.pdf.txt", "Path is not a PDF file"},
        {t + "/a.", "Path is not a PDF file"},
        {t + "/x.pdf/..", "Path is not a PDF file"},
        {"/", "Path is not a PDF file"},
        {t + "/missing/x.pdf", "Parent directory does not exist"},
        {t + "/plain/x.pdf", "Parent directory does not exist"},
        {t + "/x.pdf", "PDF export path is a directory"},
        {t + "/x.pdf/", "PDF export path is a directory"},
    };
    for (const auto& c : cases) {
        const auto got = validate_pdf_export_path(c.path);
        if (c.error) {
            ASSERT_FALSE(got) << c.path;
            EXPECT_EQ(got.message(), *c.error) << c.path;
        } else {
            ASSERT_TRUE(got) << c.path << ": " << got.message();
            // An accepted path comes back unchanged, with its letter case, spaces and non-ASCII
            // characters kept.
            EXPECT_EQ(*got, c.path);
        }
    }
}

TEST(PdfExportRequest, ReadsThePath) {
    // Unknown keys are ignored, and the array form below gives the path by position.
    const auto object = read_export_webview_pdf_request({{"path", "/tmp/a.pdf"}, {"extra", 1}});
    ASSERT_TRUE(object);
    EXPECT_EQ(object->path, "/tmp/a.pdf");
    const auto array = read_export_webview_pdf_request(nlohmann::json::array({"/tmp/b.pdf"}));
    ASSERT_TRUE(array);
    EXPECT_EQ(array->path, "/tmp/b.pdf");
    // Each of these lacks a path in its own way: the key is missing, its value is a number, or the
    // request is a bare string.
    for (const auto& bad : {nlohmann::json::object(), nlohmann::json{{"path", 5}}, nlohmann::json("x")}) {
        EXPECT_FALSE(read_export_webview_pdf_request(bad)) << bad.dump();
    }
}

// A completion whose outcomes are counted.
struct Recorder {
    // Raised under the lock after the outcome is stored, and atomic so that tests can read it
    // without the lock.
    std::atomic<int> count{0};
    std::vector<PdfExportOutcome> outcomes;
    std::mutex mutex;
    PdfExportCompletion::Sender sender() {
        // The sender keeps a bare pointer to the recorder, which must outlive the completion. The
        // tests declare it first for that reason, as locals are destroyed in reverse order.
        return [this](PdfExportOutcome o) {
            std::lock_guard lock(mutex);
            outcomes.push_back(std::move(o));
            ++count;
        };
    }
};

TEST(PdfExportCompletion, FirstOutcomeWins) {
    struct Case {
        const char* name;
        std::vector<PdfExportOutcome> given;
        PdfExportOutcome want;
    };
    // An empty outcome means success and a string is the error. The last case completes nothing:
    // the completion itself must then send an error when it is destroyed.
    const Case cases[] = {
        {"success", {std::nullopt}, std::nullopt},
        // GTK's order on failure: "failed", then "finished" with a file present.
        {"failed then finished", {std::string("WebView2 PDF export failed: Error opening file"), std::nullopt},
         std::string("WebView2 PDF export failed: Error opening file")},
        {"success then failure", {std::nullopt, std::string("late")}, std::nullopt},
        {"nothing", {}, std::string("PDF export ended before WebView2 responded")},
    };
    for (const auto& c : cases) {
        Recorder rec;
        {
            // The inner block ends the completion's life before the counts are read, so a reply
            // sent from its destructor is counted too.
            auto completion = std::make_shared<PdfExportCompletion>(rec.sender());
            bool first = true;
            for (const auto& o : c.given) {
                // The return value tells whether this outcome was the one taken: true for the
                // first, false for each later one.
                EXPECT_EQ(complete_pdf_export(*completion, o), first) << c.name;
                first = false;
            }
        }
        ASSERT_EQ(rec.count.load(), 1) << c.name;
        EXPECT_EQ(rec.outcomes[0], c.want) << c.name;
    }
}

TEST(PdfExportCompletion, SecondOutcomeFromAnotherThreadIgnored) {
    Recorder rec;
    auto completion = std::make_shared<PdfExportCompletion>(rec.sender());
    ASSERT_TRUE(complete_pdf_export(*completion, std::string("first")));
    // Starts as true, so that the false expected below can only come from the call in the thread.
    bool second = true;
    std::thread other([&, held = completion] { second = complete_pdf_export(*held, std::nullopt); });
    other.join();
    // Drops the last share, since the thread's own went with the thread. An answered completion
    // must not send a second reply as it is destroyed.
    completion.reset();
    EXPECT_FALSE(second);
    ASSERT_EQ(rec.count.load(), 1);
    EXPECT_EQ(rec.outcomes[0], PdfExportOutcome("first"));
}

TEST(PdfExportCompletion, ExactlyOneReplyUnderARace) {
    for (int round = 0; round < 200; ++round) {
        Recorder rec;
        auto completion = std::make_shared<PdfExportCompletion>(rec.sender());
        // Holds both threads back until each has been started, so that their calls fall close
        // together; 200 rounds give different orders a chance.
        std::atomic<bool> go{false};
        std::atomic<int> won{0};
        // Each thread copies `racer` and with it a share of the completion. The copy in this scope
        // keeps another share until the round ends.
        auto racer = [&, held = completion](PdfExportOutcome o) {
            while (!go.load()) std::this_thread::yield();
            if (complete_pdf_export(*held, std::move(o))) ++won;
        };
        std::thread a(racer, std::string("failed"));
        std::thread b(racer, std::nullopt);
        // The last holder may be either thread or this one.
        completion.reset();
        go = true;
        a.join();
        b.join();
        // One call must report that it won and one reply must arrive: the first alone would miss a
        // loser that also sends, the second a wrong return value.
        ASSERT_EQ(won.load(), 1) << round;
        ASSERT_EQ(rec.count.load(), 1) << round;
    }
}

TEST(PdfExportFile, InspectsTheWrittenFile) {
    TempDir tmp;
    const std::string full = tmp.path() + "/a.pdf";
    const std::string empty = tmp.path() + "/empty.pdf";
    const std::string old = tmp.path() + "/old.pdf";
    // The content is no PDF at all, yet the file is accepted below: the check looks at size and
    // time, not at the format.
    write_file(full, std::string(1234, 'x'));
    write_file(empty, "");
    write_file(old, "%PDF");
    // utimensat takes the access time first and the modification time second. The 987654321 ns are
    // cut to 987 ms, not rounded, hence 1700000000987 below.
    const struct timespec when[2] = {{1700000000, 987654321}, {1700000000, 987654321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, full.c_str(), when, 0), 0);
    // One day before the epoch, a negative time that the unsigned result cannot hold; it is
    // reported as 0.
    const struct timespec before_epoch[2] = {{-86400, 0}, {-86400, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), before_epoch, 0), 0);

    const auto got = inspect_exported_pdf(full);
    ASSERT_TRUE(got) << got.message();
    EXPECT_EQ(got->size, 1234u);
    EXPECT_EQ(got->modified_ms, 1700000000987u);
    // Compared as text, so the order of the keys and the lack of spaces count as well.
    EXPECT_EQ(to_json_text(*got), "{\"path\":\"" + full + "\",\"size\":1234,\"modified_ms\":1700000000987}");

    const auto pre = inspect_exported_pdf(old);
    ASSERT_TRUE(pre);
    EXPECT_EQ(pre->modified_ms, 0u);

    const auto none = inspect_exported_pdf(empty);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.message(), "Exported PDF file is empty");

    const auto missing = inspect_exported_pdf(tmp.path() + "/gone.pdf");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.message(), "Unable to inspect exported PDF file: No such file or directory (os error 2)");
}

TEST(PdfExportFile, ModifiedTimeInWholeMilliseconds) {
    // The nanoseconds count upwards even for negative seconds, so {-1, 999999999} is 1 ns before
    // the epoch and gives 0. {1, 1000000} is 1000 + 1 = 1001 ms. The last case has seconds beyond
    // a signed 32-bit range.
    const std::pair<struct timespec, std::uint64_t> cases[] = {
        {{0, 0}, 0u},
        {{0, 999999}, 0u},
        {{1, 1000000}, 1001u},
        {{-1, 999999999}, 0u},
        {{4102444800, 5}, 4102444800000u},
    };
    for (const auto& [ts, want] : cases)
        EXPECT_EQ(modified_ms_of(ts), want) << ts.tv_sec << "." << ts.tv_nsec;
}

// The row as the contract has it: asynchronous, no worker prefix, the
// calling web view and `request`; a bad path answers before any print.
TEST(PdfExportRow, MatchesItsContractAndRefusesBadPaths) {
    // A host with no windows open: every view handle is a closed view's.
    struct NoWindows final : WindowHost {
        // Counts the questions for the open windows, which shows whether a call got as far as
        // looking up its view.
        int asked = 0;
        void emit(std::string_view, std::string) override {}
        void emit_to(std::string_view, std::string_view, std::string) override {}
        // Work runs at once on the calling thread, so the test needs no main loop.
        void post(std::function<void()> work) override { work(); }
        bool on_main_thread() const override { return true; }
        GtkWindow* window_of(const std::string&) override { return nullptr; }
        WebKitWebView* view_of(const std::string&) override { return nullptr; }
        std::vector<std::string> window_labels() const override {
            ++const_cast<NoWindows*>(this)->asked;
            return {"main"};
        }
        void restart() override {}
    } host;
    commands::CommandTable table;
    bind_pdf_export(table, host);
    const auto entry = table.find("export_webview_pdf");
    ASSERT_TRUE(entry);
    const auto& row = testing::golden_row("export_webview_pdf");
    EXPECT_EQ(row.at("mode"), "async");
    EXPECT_EQ(entry->mode, commands::Mode::async);
    EXPECT_TRUE(row.at("prefix").is_null());
    EXPECT_EQ(entry->worker_prefix, "");
    ASSERT_EQ(entry->args.size(), 2u);
    EXPECT_EQ(entry->args[0].kind, commands::ArgKind::webview);
    EXPECT_EQ(row.at("handles"), nlohmann::json::array({"webview"}));
    // The contract lists handles apart from arguments, while the bound entry has the web view
    // first. Its argument 1 is therefore the contract's argument 0.
    EXPECT_EQ(entry->args[1].key, row.at("args")[0].at("key").get<std::string>());
    EXPECT_EQ(commands::arg_kind_name(entry->args[1].kind), row.at("args")[0].at("kind").get<std::string>());

    // The path is checked before the view; a view that closed before the
    // body ran is never touched.
    int closed_view = 0;
    struct Case {
        nlohmann::json args;
        commands::ViewHandle view;
        std::string want;
    };
    TempDir tmp;
    // With "/tmp" and a closed view both checks would fail, and the answer is the one about the
    // path. A null view means that no web view made the call, which has its own message.
    const Case cases[] = {
        {{{"request", {{"path", "x.pdf"}}}}, nullptr, "PDF export path must be absolute"},
        {{{"request", {{"path", tmp.path() + "/x.txt"}}}}, nullptr, "Path is not a PDF file"},
        {{{"request", {{"path", tmp.path() + "/x.pdf"}}}}, nullptr,
         "Unable to access the active WebView: no web view made this call"},
        {{{"request", {{"path", tmp.path() + "/x.pdf"}}}}, &closed_view,
         "Unable to access the active WebView: the web view was closed"},
        {{{"request", {{"path", "/tmp"}}}}, &closed_view, "Path is not a PDF file"},
        {{{"request", "x"}}, &closed_view,
         commands::invalid_args_text("export_webview_pdf", "request",
                                     read_export_webview_pdf_request("x").message())},
        {nlohmann::json::object(), &closed_view, commands::missing_key_text("export_webview_pdf", "request")},
    };
    for (const auto& c : cases) {
        std::vector<commands::Reply> replies;
        // The sink writes to `replies` by reference, so the vector is declared before the pool and
        // outlives its work.
        commands::CommandCall call{"export_webview_pdf", c.args, "main", c.view,
                                   commands::ReplySink([&](commands::Reply r) { replies.push_back(std::move(r)); })};
        commands::DispatchEnv env;
        env.main = &host;
        {
            // The pool's end runs its queued decode, so the reply is in.
            WorkerPool runtime({"pdf-test", 1, 1});
            // The pool lives only in this block, and its end makes the reply visible here without
            // a lock. `env` keeps a pointer to it and must not be used afterwards.
            env.runtime = &runtime;
            ASSERT_TRUE(commands::dispatch_command(table, call, env));
        }
        // Exactly one reply is required before its content is read, so a refusal that answers
        // twice fails too.
        ASSERT_EQ(replies.size(), 1u) << c.want;
        EXPECT_EQ(replies[0].kind, commands::Reply::Kind::error);
        EXPECT_EQ(replies[0].data, c.want);
    }
    // The host is shared by all the cases, so this is the total over the whole loop.
    EXPECT_EQ(host.asked, 1);  // only the call with a view that passed the path checks
}

}  // namespace
}  // namespace brackwen::app::pdf_export
