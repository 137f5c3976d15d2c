// The parallel search against the single-threaded one: the same records, in
// the same order, with the same truncation, for the agent's search_text and
// the editor's workspace search; and a search that is stopped or cancelled
// leaves no searcher thread behind.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/tools/tool_executor.h"
#include "base/cancel.h"
#include "support/thread_count.h"
#include "tools_fixture.h"
#include "workspace/ordered_search.h"
#include "workspace/text_search.h"
#include "workspace/walk.h"

namespace brackwen::tools {
namespace {

using brackwen::testing::thread_count;
using nlohmann::json;
using testing::ToolsFixture;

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
        w.file(
            deep + "/crowded.txt", std::string(120, 'x') + "\n" + [&] {
                std::string many;
                for (int k = 0; k < 70; ++k)
                    many += "alpha " + std::to_string(k) + "\n";
                return many;
            }());
    }
    w.file("early/a.txt", "alpha first\n");
    w.file("zh/gbk.txt", "\xD6\xD0\xCE\xC4 alpha\n");
    w.file("zh/utf8.txt", "中文 ALPHA 中文\n");
    w.file("zh/kelvin.txt", "200 \x81\x36\xBF\x32 alpha\n");  // GBK four-byte Kelvin sign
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
        {{{"query", "alpha"}}},                              // early, many files
        {{{"query", "alpha"}, {"caseSensitive", true}}},     // case-sensitive
        {{{"query", "ALPHA_upper"}}},                        // İ in the line: full lower-casing
        {{{"query", "omega_23"}, {"caseSensitive", true}}},  // late: the deepest file only
        {{{"query", "zzz absent"}}},                         // never
        {{{"query", "alp?ha_[0-9]+"}, {"regex", true}}},     // regex, case-insensitive
        {{{"query", "^tail omega_[0-9]+"}, {"regex", true}, {"caseSensitive", true}}},  // anchored regex
        {{{"query", "中文"}, {"contextLines", 2}}},                             // non-ASCII needle, context
        {{{"query", "alpha"}, {"include", "**/d1*/**"}, {"contextLines", 1}}},  // include glob
        {{{"query", "200 k"}}},  // matched through the decoded Kelvin sign only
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
    const json kelvin = tool({{"query", "200 k"}}, 8);
    ASSERT_EQ(kelvin["result"]["results"].size(), 1u) << kelvin;
    EXPECT_EQ(kelvin["result"]["results"][0]["path"], "zh/kelvin.txt");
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
            f.W.string(), threads,
            [](const workspace::WalkEntry& e) { return e.kind == workspace::WalkKind::regular; },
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
        std::atomic<size_t> searched_at_cancel{0};
        const auto caller = std::this_thread::get_id();
        const auto end = workspace::search_walk_in_order<int>(
            f.W.string(), threads,
            [](const workspace::WalkEntry& e) { return e.kind == workspace::WalkKind::regular; },
            [&](unsigned, const std::string&, int&) {
                // Cancelled from a searcher while the others are busy: from
                // the first file a helper thread searches (the calling thread
                // searches the first files alone, for a time that depends on
                // the machine), or at the 40th file on one thread. The
                // calling thread's files take a while, so that the helpers
                // find files left when they come.
                const size_t searched = ++run.searched;
                const bool helper = std::this_thread::get_id() != caller;
                if (!helper && threads > 1) std::this_thread::sleep_for(std::chrono::microseconds(200));
                size_t none = 0;
                if ((helper || (threads == 1 && searched == 40)) &&
                    searched_at_cancel.compare_exchange_strong(none, searched)) {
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
        ASSERT_GT(searched_at_cancel.load(), 0u) << "the search ran on searcher threads";
        EXPECT_LE(run.searched.load(), searched_at_cancel.load() + threads - 1);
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

// Makes a chain of `depth` folders with long names below `root`, each with a
// file in it, going below by descriptor: its deeper paths are longer than a
// path given to the system may be.
void build_long_chain(const std::string& root, int depth) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string name(200, 'n');
    for (int level = 0; level < depth; ++level) {
        const std::string folder = name + std::to_string(level);
        ASSERT_EQ(::mkdirat(fd, folder.c_str(), 0755), 0);
        const int file = ::openat(fd, "f.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(file, 0);
        ASSERT_EQ(::write(file, "alpha\n", 6), 6);
        ::close(file);
        const int next = ::openat(fd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
        ASSERT_GE(fd, 0);
    }
    ::close(fd);
}

// Removes the entry `name` of the open folder `parent_fd` with everything in
// it, going below by descriptor, so that paths too long for the system are
// removed as well.
void remove_below(int parent_fd, const char* name) {
    if (::unlinkat(parent_fd, name, 0) == 0) return;
    const int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    DIR* handle = ::fdopendir(fd);
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(handle)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    for (const auto& child : names)
        remove_below(::dirfd(handle), child.c_str());
    ::closedir(handle);
    ::unlinkat(parent_fd, name, AT_REMOVEDIR);
}

// The entries of the sequential walk: "kind path" lines.
std::vector<std::string> walked_entries(const std::string& root) {
    std::vector<std::string> entries;
    workspace::walk_tree(root, [&](const workspace::WalkEntry& entry) {
        entries.push_back(std::to_string(static_cast<int>(entry.kind)) + " " + entry.path);
        return false;
    });
    return entries;
}

// The same entries as the search engine releases them when it takes every
// entry as a file, stopped after `stop_after` of them (0: never).
std::vector<std::string> released_entries(const std::string& root, unsigned threads, size_t stop_after = 0) {
    // The kinds the walk gave, noted as the entries are accepted.
    std::mutex mutex;
    std::map<std::string, int> kinds;
    std::vector<std::string> entries;
    workspace::search_walk_in_order<std::string>(
        root, threads,
        [&](const workspace::WalkEntry& entry) {
            const std::lock_guard lock(mutex);
            EXPECT_TRUE(entry.path.ends_with(entry.name)) << entry.path;
            EXPECT_TRUE(kinds.emplace(entry.path, static_cast<int>(entry.kind)).second)
                << "twice: " << entry.path;
            return true;
        },
        [&](unsigned, const std::string& path, std::string& line) {
            const std::lock_guard lock(mutex);
            line = std::to_string(kinds.at(path)) + " " + path;
        },
        [&](std::string& line) {
            entries.push_back(line);
            return stop_after != 0 && entries.size() == stop_after;
        });
    return entries;
}

// Where two lists of entries part, shortly; empty when they are equal.
std::string difference(const std::vector<std::string>& got, const std::vector<std::string>& want) {
    const auto shorten = [](const std::string& text) {
        return text.size() <= 80 ? text : text.substr(0, 20) + "..." + text.substr(text.size() - 57);
    };
    for (size_t i = 0; i < std::max(got.size(), want.size()); ++i) {
        if (i >= got.size()) return "missing from " + std::to_string(i) + ": " + shorten(want[i]);
        if (i >= want.size()) return "extra from " + std::to_string(i) + ": " + shorten(got[i]);
        if (got[i] != want[i])
            return "at " + std::to_string(i) + ": " + shorten(got[i]) + " for " + shorten(want[i]);
    }
    return "";
}

// The parallel walk against the sequential one, entry by entry, on trees
// shaped to stress it: deep chains, a folder wider than the look-ahead, many
// small and empty folders, links of every sort, a FIFO and a socket, the
// dropped names, and folders whose paths are too long to open by name.
TEST(SearchParallelWalk, ReleasesEveryEntryInWalkOrder) {
    struct Shape {
        const char* name;
        std::function<void(brackwen::testing::WorkspaceBuilder&, const std::string&)> build;
    };
    const std::vector<Shape> shapes = {
        {"deep",
         [](auto& w, const std::string&) {
             std::string path = "d";
             for (int level = 0; level < 80; ++level) {
                 path += "/l" + std::to_string(level);
                 if (level % 3 == 0) w.file(path + "/x.txt", "x");
                 if (level % 7 == 0) w.dir(path + "/empty");
             }
         }},
        {"wide",
         [](auto& w, const std::string&) {
             for (int i = 0; i < 3000; ++i)
                 w.file("w/f" + std::to_string(i), "x");
             for (int i = 0; i < 400; ++i) {
                 const std::string folder = "w/sub" + std::to_string(i);
                 if (i % 4 == 0) w.dir(folder);
                 for (int k = 0; k < i % 4; ++k)
                     w.file(folder + "/g" + std::to_string(k), "x");
             }
         }},
        {"empty folders",
         [](auto& w, const std::string&) {
             for (int i = 0; i < 300; ++i)
                 w.dir("e/" + std::to_string(i % 10) + "/" + std::to_string(i));
         }},
        {"links and special entries",
         [](auto& w, const std::string& root) {
             w.file("real/a.txt", "a");
             w.file("real/inner/b.txt", "b");
             w.symlink("links/to_file", root + "/real/a.txt");
             w.symlink("links/to_folder", root + "/real");
             w.symlink("links/dangling", root + "/missing");
             w.symlink("links/loop", root + "/links/loop");
             w.dir("special");
             ASSERT_EQ(::mkfifo((root + "/special/fifo").c_str(), 0644), 0);
             const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             const std::string socket_path = root + "/special/sock";
             if (socket_path.size() < sizeof address.sun_path) {
                 std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
                 ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             }
             ::close(sock);
             for (const char* dropped : {"node_modules", "target", ".git", "dist"})
                 w.file(std::string("real/") + dropped + "/hidden.txt", "x");
         }},
        {"paths too long to open by name",
         [](auto& w, const std::string& root) {
             w.file("before.txt", "x");
             w.dir("long");
             build_long_chain(root + "/long", 25);
             w.file("zafter/after.txt", "x");
         }},
    };
    for (const auto& shape : shapes) {
        brackwen::testing::TempDir dir;
        brackwen::testing::WorkspaceBuilder w(dir.path());
        shape.build(w, dir.str());
        const std::vector<std::string> expected = walked_entries(dir.str());
        ASSERT_GT(expected.size(), 3u) << shape.name;
        for (const unsigned threads : {1u, 2u, 3u, 8u, 16u}) {
            EXPECT_EQ(difference(released_entries(dir.str(), threads), expected), "")
                << shape.name << " with " << threads;
            // A stop keeps exactly the prefix.
            for (const size_t stop : {size_t{1}, size_t{7}, expected.size() / 2}) {
                const std::vector<std::string> prefix(expected.begin(),
                                                      expected.begin() + static_cast<std::ptrdiff_t>(stop));
                EXPECT_EQ(difference(released_entries(dir.str(), threads, stop), prefix), "")
                    << shape.name << " stopped at " << stop << " with " << threads;
            }
        }
        remove_below(AT_FDCWD, dir.str().c_str());
    }
    // A root that cannot be opened as a folder gives nothing either way.
    brackwen::testing::TempDir dir;
    brackwen::testing::WorkspaceBuilder(dir.path()).file("plain.txt", "x");
    for (const unsigned threads : {1u, 8u})
        EXPECT_TRUE(released_entries(dir.str() + "/plain.txt", threads).empty());
}

}  // namespace
}  // namespace brackwen::tools
