// The parallel search against the single-threaded one: the same records, in
// the same order, with the same truncation, for the agent's search_text and
// the editor's workspace search; and a search that is stopped or cancelled
// leaves no searcher thread behind.
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "agent/tools/tool_executor.h"
#include "base/cancel.h"
#include "tools_fixture.h"
#include "workspace/ordered_search.h"
#include "workspace/text_search.h"

namespace brackwen::tools {
namespace {

using nlohmann::json;
using testing::ToolsFixture;

// The number of threads of this process.
size_t thread_count() {
    size_t count = 0;
    DIR* dir = ::opendir("/proc/self/task");
    if (dir == nullptr) return 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
    return count;
}

// Puts the thread setting back when a test ends.
struct ThreadsGuard {
    ~ThreadsGuard() { workspace::set_search_threads(0); }
};

// A generated tree: a wide folder of many small files, a deep chain of
// folders, files whose matches come early, late or never, files with more
// matches than the smaller caps, upper-case and non-ASCII text, GBK bytes,
// and the names the walk drops.
void build_tree(brackwen::testing::WorkspaceBuilder& w) {
    for (int i = 0; i < 240; ++i) {
        std::string text;
        const int lines = 1 + (i * 7) % 40;
        for (int line = 0; line < lines; ++line) {
            if ((i % 5 == 0 && line % 3 == 0) || (i % 11 == 0 && line == lines - 1))
                text += "  hit alpha_" + std::to_string(line) + " Alpha ALPHA\n";
            else if (i % 13 == 0 && line % 4 == 1)
                text += "İstanbul ALPHA_upper " + std::to_string(i) + "\r\n";
            else
                text += "plain line " + std::to_string(line) + "\n";
        }
        w.file("wide/f" + std::to_string(i) + ".txt", text);
    }
    std::string deep = "deep";
    for (int level = 0; level < 24; ++level) {
        deep += "/d" + std::to_string(level);
        std::string text;
        for (int line = 0; line < 30; ++line)
            text += line == 29 ? "tail omega_" + std::to_string(level) + " alpha\n" : "filler text\n";
        w.file(deep + "/level.txt", text);
        w.file(deep + "/crowded.txt", std::string(120, 'x') + "\n" + [&] {
            std::string many;
            for (int k = 0; k < 70; ++k)
                many += "alpha " + std::to_string(k) + "\n";
            return many;
        }());
    }
    w.file("early/a.txt", "alpha first\n");
    w.file("zh/gbk.txt", "\xD6\xD0\xCE\xC4 alpha\n");
    w.file("zh/utf8.txt", "中文 ALPHA 中文\n");
    w.file("bin/utf16.txt", std::string("\xFF\xFE\x61\x00", 4));
    w.file("node_modules/m/alpha.txt", "alpha\n");
    w.file("dist/alpha.txt", "alpha\n");
    w.file("mixed/huge.txt", std::string(200000, 'y') + "\nalpha at the end\n");
}

class SearchParallel : public ::testing::Test {
  protected:
    ToolsFixture f;
    ThreadsGuard guard;

    void SetUp() override { build_tree(f.w); }

    json tool(const json& arguments, unsigned threads, const CancellationToken* cancel = nullptr) {
        workspace::set_search_threads(threads);
        const PathPolicy policy = f.policy(FileAccessMode::workspaceLimited);
        const ToolRun run{f.context, policy, nullptr, cancel};
        auto outcome = run_workspace_tool(run, "search_text", arguments);
        if (auto* success = std::get_if<ToolSuccess>(&outcome))
            return json{{"result", success->result}, {"summary", success->text}};
        return std::get<ToolFailure>(outcome).error;
    }

    std::string editor(const std::string& query, bool exact, std::uint64_t limit, unsigned threads) {
        workspace::set_search_threads(threads);
        auto hits = workspace::search_text(f.W.string(), query, exact, limit);
        if (!hits) return "failed: " + hits.message();
        std::string out;
        for (const auto& hit : *hits)
            out += workspace::to_json_text(hit) + "\n";
        return out;
    }
};

TEST_F(SearchParallel, ToolMatchesSingleThreadedSearch) {
    struct Query {
        json arguments;
    };
    const std::vector<Query> queries = {
        {{{"query", "alpha"}}},                                                  // early, many files
        {{{"query", "alpha"}, {"caseSensitive", true}}},                        // case-sensitive
        {{{"query", "ALPHA_upper"}}},                                            // İ in the line: full lower-casing
        {{{"query", "omega_23"}, {"caseSensitive", true}}},                      // late: the deepest file only
        {{{"query", "zzz absent"}}},                                             // never
        {{{"query", "alp?ha_[0-9]+"}, {"regex", true}}},                        // regex, case-insensitive
        {{{"query", "^tail omega_[0-9]+"}, {"regex", true}, {"caseSensitive", true}}},  // anchored regex
        {{{"query", "中文"}, {"contextLines", 2}}},                              // non-ASCII needle, context
        {{{"query", "alpha"}, {"include", "**/d1*/**"}, {"contextLines", 1}}},   // include glob
    };
    for (const auto& query : queries) {
        for (const int cap : {1, 2, 50, 500}) {
            json arguments = query.arguments;
            arguments["maxResults"] = cap;
            const json single = tool(arguments, 1);
            ASSERT_TRUE(single.is_object()) << single;
            for (const unsigned threads : {2u, 3u, 8u, 16u}) {
                EXPECT_EQ(tool(arguments, threads), single) << arguments << " with " << threads << " threads";
            }
        }
    }
    // The caps do cut: the common word is truncated at 1, 2 and 50.
    const json cut = tool({{"query", "alpha"}, {"maxResults", 50}}, 8);
    EXPECT_TRUE(cut["result"]["truncated"].get<bool>());
    EXPECT_EQ(cut["result"]["results"].size(), 50u);
    const json never = tool({{"query", "zzz absent"}}, 8);
    EXPECT_FALSE(never["result"]["truncated"].get<bool>());
}

TEST_F(SearchParallel, EditorSearchMatchesSingleThreadedSearch) {
    struct Query {
        std::string text;
        bool exact;
    };
    for (const auto& query : {Query{"alpha", false}, Query{"ALPHA", true}, Query{"alpha_upper", false},
                              Query{"omega_23", true}, Query{"zzz absent", false}, Query{"中文", false}}) {
        for (const std::uint64_t limit : {1, 2, 50, 500}) {
            const std::string single = editor(query.text, query.exact, limit, 1);
            for (const unsigned threads : {2u, 8u, 16u})
                EXPECT_EQ(editor(query.text, query.exact, limit, threads), single)
                    << query.text << " limit " << limit << " with " << threads << " threads";
        }
    }
    // The limit stops mid-file: a file of 70 hits gives exactly the limit.
    const std::string two = editor("alpha", false, 2, 8);
    EXPECT_EQ(std::count(two.begin(), two.end(), '\n'), 2);
}

// Counts searched and released files of a direct engine run.
struct EngineRun {
    std::atomic<size_t> searched{0};
    size_t released = 0;
};

TEST_F(SearchParallel, EarlyStopBoundsTheWorkInFlight) {
    for (int i = 0; i < 600; ++i)
        f.w.file("many/m" + std::to_string(i) + ".txt", "x\n");
    const size_t before = thread_count();
    for (const unsigned threads : {2u, 8u}) {
        EngineRun run;
        const auto end = workspace::search_walk_in_order<int>(
            f.W.string(), threads, [](const workspace::WalkEntry& e) { return e.kind == workspace::WalkKind::regular; },
            [&](unsigned, const std::string&, int&) { ++run.searched; },
            [&](int&) { return ++run.released == 3; });
        EXPECT_EQ(end, workspace::SearchWalkEnd::stopped);
        EXPECT_EQ(run.released, 3u);
        // No more than the window ahead of the merger was ever handed out.
        EXPECT_LE(run.searched.load(), 3 + workspace::search_window(threads));
        EXPECT_EQ(thread_count(), before);
    }
}

TEST_F(SearchParallel, CancellationMidSearchLeavesNoThreadRunning) {
    for (int i = 0; i < 600; ++i)
        f.w.file("many/m" + std::to_string(i) + ".txt", "x\n");
    const size_t before = thread_count();
    ASSERT_GT(before, 0u);
    for (const unsigned threads : {1u, 4u, 8u}) {
        const CancellationToken token;
        EngineRun run;
        size_t peak = 0;
        const auto end = workspace::search_walk_in_order<int>(
            f.W.string(), threads, [](const workspace::WalkEntry& e) { return e.kind == workspace::WalkKind::regular; },
            [&](unsigned, const std::string&, int&) {
                // Cancelled from a searcher while the others are busy.
                if (++run.searched == 40) {
                    token.cancel();
                    peak = thread_count();
                }
            },
            [&](int&) {
                ++run.released;
                return false;
            },
            &token);
        EXPECT_EQ(end, workspace::SearchWalkEnd::cancelled) << threads;
        // Searchers take no new file once the token is set: only those
        // already taken by the others finish.
        EXPECT_LE(run.searched.load(), 40 + threads - 1);
        if (threads > 1) {
            EXPECT_GT(peak, before) << "the search ran on searcher threads";
        }
        EXPECT_EQ(thread_count(), before) << threads;
    }
    // The tool reports the cancellation instead of a partial result.
    const CancellationToken cancelled;
    cancelled.cancel();
    EXPECT_EQ(tool({{"query", "alpha"}}, 8, &cancelled), json("AI generation cancelled"));
    EXPECT_EQ(thread_count(), before);
}

}  // namespace
}  // namespace brackwen::tools
