// The search engine's parts below the two searches: the ordered pool's stop
// at a count of results, and the reader's piece-by-piece needle test.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/file_contents.h"
#include "support/temp_dir.h"
#include "support/thread_count.h"
#include "workspace/ordered_search.h"
#include "workspace/text_read.h"

namespace brackwen::workspace {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::thread_count;
using testing::write_file_contents;

bool is_file(const WalkEntry& entry) {
    return entry.kind == WalkKind::regular;
}

// The files of the sequential walk, in its order.
std::vector<std::string> walked_files(const std::string& root) {
    std::vector<std::string> files;
    walk_tree(root, [&](const WalkEntry& entry) {
        if (is_file(entry)) files.push_back(entry.path);
        return false;
    });
    return files;
}

// A search for a count of results, each file holding `per_file` of them
// (its path that many times). `stops` tells whether the release keeps its
// promise to stop at the count.
struct CountedRun {
    std::vector<std::string> released;
    std::atomic<size_t> searched{0};
};

void counted_search(const std::string& root, unsigned threads, std::uint64_t enough, size_t per_file,
                    bool stops, CountedRun& run, std::chrono::microseconds pause = {}) {
    search_walk_in_order_until<std::vector<std::string>>(
        root, threads, enough, is_file,
        [&](unsigned, const std::string& path, std::vector<std::string>& found) {
            ++run.searched;
            // A slow search keeps files taken while the others finish.
            if (pause.count() > 0) std::this_thread::sleep_for(pause);
            found.assign(per_file, path);
        },
        [&](std::vector<std::string>& found) {
            for (auto& path : found) {
                if (stops && run.released.size() >= enough) break;
                run.released.push_back(std::move(path));
            }
            return stops && run.released.size() >= enough;
        });
}

TEST(OrderedSearch, StopsAtACountOfResultsWithTheSequentialResult) {
    TempDir dir;
    for (int folder = 0; folder < 6; ++folder) {
        for (int i = 0; i < 100; ++i)
            write_file_contents(dir / ("d" + std::to_string(folder)) / ("f" + std::to_string(i)), "x");
    }
    const std::vector<std::string> files = walked_files(dir.str());
    ASSERT_EQ(files.size(), 600u);
    // Counted after a first search, which may start threads of the
    // process's own (a sanitizer's) that stay.
    {
        CountedRun first;
        counted_search(dir.str(), 8, 1, 0, false, first);  // the whole walk
    }
    const size_t before = thread_count();
    struct Case {
        std::uint64_t enough;
        size_t per_file;
    };
    for (const unsigned threads : {1u, 2u, 8u}) {
        for (const Case c : {Case{1, 1}, Case{3, 1}, Case{50, 2}, Case{500, 3}, Case{7, 0}}) {
            CountedRun run;
            counted_search(dir.str(), threads, c.enough, c.per_file, true, run);
            std::vector<std::string> want;
            for (const auto& path : files) {
                for (size_t i = 0; i < c.per_file && want.size() < c.enough; ++i)
                    want.push_back(path);
            }
            EXPECT_EQ(run.released, want) << threads << " threads, " << c.enough << " of " << c.per_file;
            EXPECT_EQ(thread_count(), before);
        }
    }
}

// How many results each file of a walk holds, by its place in the walk.
using Weights = std::function<size_t(size_t place)>;

// A search for `enough` results whose files hold them as `weights` says,
// each file taking `pause` to search: what it releases, and what the
// sequential search takes, in result order (each result is its file).
std::vector<std::string> weighted_search(const std::string& root, const std::vector<std::string>& files,
                                         unsigned threads, std::uint64_t enough, const Weights& weights,
                                         std::chrono::microseconds pause = {}) {
    std::map<std::string, size_t> place;
    for (size_t i = 0; i < files.size(); ++i)
        place.emplace(files[i], i);
    std::vector<std::string> released;
    search_walk_in_order_until<std::vector<std::string>>(
        root, threads, enough, is_file,
        [&](unsigned, const std::string& path, std::vector<std::string>& found) {
            if (pause.count() > 0) std::this_thread::sleep_for(pause);
            found.assign(weights(place.at(path)), path);
        },
        [&](std::vector<std::string>& found) {
            for (auto& path : found) {
                if (released.size() >= enough) break;
                released.push_back(std::move(path));
            }
            return released.size() >= enough;
        });
    return released;
}

// A search that stops at a count of results may stay on the calling thread
// while its results come fast, and take helpers once they slow down: the
// result is the sequential one wherever the count is reached, the first
// files searched alone, the file that ends that phase, the one after it, a
// burst after a long stretch without results, or a pace that falls off with
// the count nearly reached.
TEST(OrderedSearch, StopsWithTheSequentialResultWhereverTheSearchTakesHelpers) {
    TempDir dir;
    for (int folder = 0; folder < 4; ++folder) {
        for (int i = 0; i < 150; ++i)
            write_file_contents(dir / ("d" + std::to_string(folder)) / ("f" + std::to_string(i)), "x");
    }
    const std::vector<std::string> files = walked_files(dir.str());
    ASSERT_EQ(files.size(), 600u);
    {
        const std::vector<std::string> warm =
            weighted_search(dir.str(), files, 8, 1, [](size_t) { return 0; });
        EXPECT_TRUE(warm.empty());
    }
    const size_t before = thread_count();
    struct Case {
        const char* name;
        std::uint64_t enough;
        Weights weights;
        std::chrono::microseconds pause;
    };
    const auto one_each = [](size_t) { return size_t{1}; };
    const auto burst_at = [](size_t from, size_t count, size_t each) {
        return [=](size_t place) { return place >= from && place < from + count ? each : 0; };
    };
    const std::vector<Case> cases = {
        {"last file searched alone", 32, one_each, {}},
        {"just before it", 31, one_each, {}},
        {"just after it", 33, one_each, {}},
        {"beyond the file the count needs", 100, one_each, {}},
        {"all in the last solo file", 5, burst_at(31, 1, 5), {}},
        {"burst after a dry stretch", 50, burst_at(400, 10, 10), {}},
        {"burst after a slow dry stretch", 50, burst_at(300, 10, 10), std::chrono::microseconds(30)},
        // Fast at first, so the search stays alone, then nothing until the
        // last result, far away.
        {"pace that falls off", 41,
         [](size_t place) {
             if (place == 500) return size_t{3};
             return place < 40 ? size_t{1} : size_t{0};
         },
         std::chrono::microseconds(20)},
        {"count never reached", 1000, [](size_t place) { return place % 3 == 0 ? 1 : 0; }, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> want;
        for (size_t i = 0; i < files.size() && want.size() < c.enough; ++i) {
            for (size_t k = c.weights(i); k > 0 && want.size() < c.enough; --k)
                want.push_back(files[i]);
        }
        for (const unsigned threads : {1u, 2u, 8u}) {
            EXPECT_EQ(weighted_search(dir.str(), files, threads, c.enough, c.weights, c.pause), want)
                << c.name << " with " << threads << " threads";
            EXPECT_EQ(thread_count(), before) << c.name;
        }
    }
}

// A release that does not stop where it promised gets every file anyway, in
// walk order: files passed over as beyond the count are searched after all.
TEST(OrderedSearch, AReleasePastItsCountStillGetsEveryFileInOrder) {
    TempDir dir;
    for (int i = 0; i < 400; ++i)
        write_file_contents(dir / ("f" + std::to_string(i)), "x");
    const std::vector<std::string> files = walked_files(dir.str());
    for (const unsigned threads : {2u, 8u}) {
        CountedRun run;
        counted_search(dir.str(), threads, 5, 1, false, run, std::chrono::microseconds(100));
        EXPECT_EQ(run.released, files) << threads;
    }
}

// A needle, or a byte sequence that could decode to a character whose lower
// case is ASCII, that lies across the border of two pieces of a large file
// is found; a file without either gives an empty text.
TEST(TextRead, NeedleTestOfLargeFilesSeesAcrossPieceBorders) {
    TempDir dir;
    constexpr size_t kPiece = 128 * 1024;
    const std::string kelvin = "\xE2\x84\xAA";
    const std::string filler(3 * kPiece + 100, 'a');
    const auto with_at = [&](size_t at, const std::string& bytes) {
        std::string text = filler;
        text.replace(at, bytes.size(), bytes);
        return text;
    };
    struct Case {
        std::string name;
        std::string text;
        std::string needle;
        NeedleCase needle_case;
        bool may_hold;
    };
    const std::vector<Case> cases = {
        {"absent", filler, "needle", NeedleCase::exact, false},
        {"absent-folded", filler, "needle", NeedleCase::ignored, false},
        {"across-first", with_at(kPiece - 3, "needle"), "needle", NeedleCase::exact, true},
        {"across-second", with_at(2 * kPiece - 1, "needle"), "needle", NeedleCase::exact, true},
        {"folded-across", with_at(kPiece - 2, "NeEdLe"), "needle", NeedleCase::ignored, true},
        {"at-end", with_at(filler.size() - 6, "needle"), "needle", NeedleCase::exact, true},
        // U+0130 lower-cases to "i" and a combining dot: its bytes cut by
        // the border still let the file through.
        {"partner-across", with_at(kPiece - 1, "\xC4\xB0"), "zz", NeedleCase::ignored, true},
        // A GBK four-byte sequence (byte, digit, byte, digit) cut by it.
        {"gbk-four-across", with_at(kPiece - 2, "\x81\x30\x81\x30"), "zz", NeedleCase::ignored, true},
        {"exact-ignores-partner", with_at(kPiece - 1, "\xC4\xB0"), "zz", NeedleCase::exact, false},
        // Ignoring case, such a character only lets the file through when
        // the file also holds the longest stretch of the needle that no such
        // character can stand in for (of four characters or more): a match
        // through the Kelvin sign is still found, also where the sign lies
        // in one piece and the stretch ends in the next.
        {"sign-for-k", "x BRAC" + kelvin + "WEN y\n", "brackwen", NeedleCase::ignored, true},
        {"sign-without-stretch", "x " + kelvin + " wen y\n", "brackwen", NeedleCase::ignored, false},
        {"dotted-i-without-letter", "x \xC4\xB0 y\n", "needle", NeedleCase::ignored, false},
        {"sign-then-stretch-across", with_at(kPiece - 10, kelvin + "ABCDEFGH"), "kabcdefgh", NeedleCase::ignored,
         true},
        {"sign-without-whole-stretch", with_at(kPiece - 10, kelvin + "ABCDEFG"), "kabcdefgh", NeedleCase::ignored,
         false},
    };
    for (const auto& c : cases) {
        const fs::path path = dir / c.name;
        write_file_contents(path, c.text);
        ReadBuffer buffer;
        auto view = read_tool_text_view(path, "not a file", buffer, c.needle, c.needle_case);
        if (c.name == "gbk-four-across") {
            // The bytes are no valid text either way; what matters is that
            // the test did not pass the file over before decoding it.
            EXPECT_TRUE(!view || !view->text.empty()) << c.name;
            continue;
        }
        ASSERT_TRUE(view) << c.name << ": " << view.message();
        EXPECT_EQ(!view->text.empty(), c.may_hold) << c.name;
        if (c.may_hold) {
            EXPECT_EQ(view->text.size(), c.text.size()) << c.name;
        }
    }
}

}  // namespace
}  // namespace brackwen::workspace
