/*
 * Tests the debug log through its files: each case writes lines with write_debug_log and reads
 * them back from the log folder. The fixture points BRACKWEN_HOME at a temporary folder, which
 * decides where debug.log and the per-session copies land. The cases cover line format, choice of
 * session file, permissions, a log that disappears between writes, and many writers at once. The
 * hint that names the log path is tested as well.
 */
#include "base/debug_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "spawn_child.h"
#include "support/env_guard.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"

namespace brackwen {
namespace {

namespace fs = std::filesystem;
using testing::EnvGuard;
using testing::TempDir;

std::string slurp(const fs::path& path) {
    return testing::read_file_contents(path);
}

std::vector<std::string> lines_of(const fs::path& path) {
    std::vector<std::string> lines;
    std::istringstream in(slurp(path));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Each case runs against its own user directory.
class DebugLog : public ::testing::Test {
  protected:
    void SetUp() override { env_.set("BRACKWEN_HOME", home_.str()); }
    fs::path log() const { return home_ / "logs" / "debug.log"; }
    fs::path session_log(const std::string& id) const { return home_ / "logs" / "sessions" / (id + ".log"); }
    // A missing sessions folder counts as no files, because directory_iterator would throw on it.
    std::vector<std::string> session_files() const {
        std::vector<std::string> names;
        if (!fs::exists(home_ / "logs" / "sessions")) return names;
        for (const auto& e : fs::directory_iterator(home_ / "logs" / "sessions")) {
            names.push_back(e.path().filename().string());
        }
        return names;
    }
    // Members are destroyed in reverse order, so env_ goes before the folder its variable points
    // to.
    TempDir home_;
    EnvGuard env_;
};

TEST_F(DebugLog, WritesTheLineFormat) {
    write_debug_log("WARN", "Agent prompt file unavailable; using embedded default file=a.md");
    const auto lines = lines_of(log());
    ASSERT_EQ(lines.size(), 1u);
    // regex_match must cover the whole line, so extra text at either end fails too.
    EXPECT_TRUE(std::regex_match(
        lines[0],
        std::regex(
            R"(\[WARN\] - [1-9][0-9]* Agent prompt file unavailable; using embedded default file=a\.md)")))
        << lines[0];
    // Checked on the raw text because getline returns the same last line with or without its
    // newline.
    EXPECT_EQ(slurp(log()).back(), '\n');
}

// Level names match exactly: another case, a trailing blank or a longer word such as "WARNING" all
// fall back to INFO.
TEST_F(DebugLog, NormalisesLevels) {
    const std::pair<const char*, const char*> cases[] = {
        {"DEBUG", "[DEBUG]"}, {"INFO", "[INFO]"},    {"WARN", "[WARN]"},
        {"ERROR", "[ERROR]"}, {"WARNING", "[INFO]"}, {"warn", "[INFO]"},
        {"info", "[INFO]"},   {"", "[INFO]"},        {"ERROR ", "[INFO]"},
    };
    for (const auto& [level, _] : cases)
        write_debug_log(level, "m");
    const auto lines = lines_of(log());
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < lines.size(); ++i) {
        // rfind from position 0 can match only at the start, which makes it a prefix test.
        EXPECT_EQ(lines[i].rfind(std::string(cases[i].second) + " - ", 0), 0u)
            << cases[i].first << ": " << lines[i];
    }
}

TEST_F(DebugLog, ReplacesEachLineBreakByOneBlank) {
    write_debug_log("INFO", "a\r\nb\nc\rd");
    const auto lines = lines_of(log());
    ASSERT_EQ(lines.size(), 1u);
    // "[INFO] - " takes up indexes 0 to 8, so the search from 9 finds the blank after the number
    // and the rest is the message. "\r\n" turns into two blanks, hence the double gap after "a".
    EXPECT_EQ(lines[0].substr(lines[0].find(' ', 9) + 1), "a  b c d");
}

TEST_F(DebugLog, CopiesSessionLines) {
    struct Case {
        const char* message;
        const char* session_file;  // nullptr: no copy
    };
    const Case cases[] = {
        {"request started session=session-ab-12 attempt=1", "session-ab-12.log"},
        {"x session=session-", nullptr},                           // exactly eight characters
        {"x session=cli-session-17", nullptr},                     // does not begin "session-"
        {"x session=session-x/../y", "session-x.log"},             // the id stops at "/"
        {"user=a session=first session=session-second", nullptr},  // only the first token counts
        {"a\u3000session=session-wide b", "session-wide.log"},     // any White_Space separates
        {"nosession=session-abcdef", nullptr},
    };
    for (const auto& c : cases) {
        // Each case gets its own home, overriding the fixture's, so the listing below holds only
        // this case's copies. It also requires the writer to notice the changed variable between
        // lines.
        TempDir home;
        EnvGuard env;
        env.set("BRACKWEN_HOME", home.str());
        write_debug_log("INFO", c.message);
        const auto main_lines = lines_of(home / "logs" / "debug.log");
        ASSERT_EQ(main_lines.size(), 1u) << c.message;
        std::vector<std::string> copies;
        if (fs::exists(home / "logs" / "sessions")) {
            for (const auto& e : fs::directory_iterator(home / "logs" / "sessions")) {
                copies.push_back(e.path().filename().string());
            }
        }
        if (c.session_file) {
            ASSERT_EQ(copies, std::vector<std::string>{c.session_file}) << c.message;
            // The session copy must equal the main log line in full, prefix included.
            EXPECT_EQ(lines_of(home / "logs" / "sessions" / c.session_file), main_lines);
        } else {
            EXPECT_TRUE(copies.empty()) << c.message;
        }
    }
}

TEST_F(DebugLog, NoSessionCopyWhenTheMainLogFails) {
    fs::create_directories(log());  // a folder where the log file should be
    // The message carries a usable session id; without one, the absence of a copy would prove
    // nothing.
    write_debug_log("ERROR", "boom session=session-abc123");
    EXPECT_TRUE(session_files().empty());
}

TEST_F(DebugLog, CreatesPrivateFilesAndAppendsWithoutRotation) {
    write_debug_log("INFO", "one");
    write_debug_log("INFO", "two");
    EXPECT_EQ(lines_of(log()).size(), 2u);
    // The mode must be exactly 0600 for the log and 0700 for its folder, with no access for group
    // or others.
    EXPECT_EQ(fs::status(log()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(home_ / "logs").permissions() & fs::perms::all, fs::perms::owner_all);
}

// The log stays open between lines, yet a line always goes to the file the
// path names when it is written: after the log was moved away, removed, or
// its folder removed, the next line starts a new file there.
TEST_F(DebugLog, FollowsTheLogPathWhenTheFileIsMovedOrRemoved) {
    const fs::path moved = home_ / "debug.log.1";
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"moved", [&] { fs::rename(log(), moved); }},
        {"removed", [&] { fs::remove(log()); }},
        {"folder removed", [&] { fs::remove_all(home_ / "logs"); }},
        {"replaced",
         [&] {
             fs::remove(log());
             std::ofstream(log()) << "other\n";
         }},
    };
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        std::error_code ec;
        // Clears what the previous case left, so that the line counts below belong to this case
        // alone.
        fs::remove_all(home_ / "logs", ec);
        fs::remove(moved, ec);
        write_debug_log("INFO", "before");
        change();
        write_debug_log("INFO", "after");
        const auto lines = lines_of(log());
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(lines.back().ends_with(" after")) << lines.back();
        // The replaced file already holds "other", so the new line is its second; in the other
        // cases the file starts empty.
        EXPECT_EQ(lines.size(), std::string_view(name) == "replaced" ? 2u : 1u);
        if (std::string_view(name) == "moved") {
            // The moved file keeps only "before", which shows that the second line did not follow
            // the old file to its new name.
            const auto old_lines = lines_of(moved);
            ASSERT_EQ(old_lines.size(), 1u);
            EXPECT_TRUE(old_lines[0].ends_with(" before"));
        }
        // In the replaced case the test itself created the file, so its mode says nothing about
        // the logger.
        if (std::string_view(name) != "replaced") {
            EXPECT_EQ(fs::status(log()).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write);
        }
    }
}

TEST(DebugLogWithoutHome, WritesNothingAndHintKeepsTheMessage) {
    TempDir cwd;
    EnvGuard env;
    // With all three variables unset there is no log path to name, so the hint must return the
    // message unchanged. This is a plain TEST because the fixture would set a home.
    env.unset("BRACKWEN_HOME").unset("USERPROFILE").unset("HOME");
    write_debug_log("INFO", "lost session=session-abcdef");
    EXPECT_EQ(with_debug_log_hint("Request failed"), "Request failed");
}

TEST_F(DebugLog, HintNamesTheLogWhetherOrNotItExists) {
    EXPECT_EQ(with_debug_log_hint("Request failed"), "Request failed\nDebug log: " + log().string());
    // Building the hint must not create the log as a side effect.
    EXPECT_FALSE(fs::exists(log()));
}

// Eight threads here and two other processes append at once; every line of
// debug.log and of the session log stays whole.
TEST_F(DebugLog, ConcurrentThreadsAndProcessesKeepEveryLineWhole) {
    constexpr int kThreads = 8;
    constexpr int kProcesses = 2;
    constexpr int kLines = 1000;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        // The children are named P and Q and start before the threads, so that their writes can
        // overlap.
        children.push_back(testing::spawn_userdir_child(
            {"log", std::string(1, static_cast<char>('P' + p)), std::to_string(kLines)}));
        ASSERT_GT(children.back(), 0);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // Each thread pads with its own letter and length, from 100 "a" for thread 0 to 170
            // "h" for thread 7, so a torn or mixed line cannot match.
            const std::string pad(100 + t * 10, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) {
                write_debug_log("INFO", "thread=" + std::to_string(t) + " line=" + std::to_string(i) +
                                            " session=session-concurrent " + pad);
            }
        });
    }
    // All writers must have finished before the files are read, or the counts would fall short.
    for (auto& th : threads)
        th.join();
    for (pid_t child : children)
        EXPECT_EQ(testing::wait_child(child), 0);

    const std::regex thread_line(
        R"(\[INFO\] - [0-9]+ thread=([0-9]) line=([0-9]+) session=session-concurrent ([a-z]+))");
    const std::regex process_line(
        R"(\[INFO\] - [0-9]+ process=([A-Z]) line=([0-9]+) session=session-concurrent ([A-Z]+))");
    for (const fs::path& file : {log(), session_log("session-concurrent")}) {
        const auto lines = lines_of(file);
        // Ten writers with 1000 lines each must give 10000 lines in both files, as every message
        // names the same session.
        ASSERT_EQ(lines.size(), static_cast<size_t>((kThreads + kProcesses) * kLines)) << file;
        std::set<std::pair<std::string, int>> seen;
        for (const auto& line : lines) {
            std::smatch m;
            if (std::regex_match(line, m, thread_line)) {
                const int t = std::stoi(m[1]);
                // For example, a line from thread 3 must end in exactly 130 "d".
                EXPECT_EQ(m[3].str(), std::string(100 + t * 10, static_cast<char>('a' + t)));
            } else {
                ASSERT_TRUE(std::regex_match(line, m, process_line)) << line.substr(0, 80);
                EXPECT_EQ(m[3].str(), std::string(150, m[1].str()[0]));
            }
            // Threads are keyed by digit and processes by letter, so their pairs cannot collide. A
            // full-sized set then means that no line was lost or written twice.
            seen.emplace(m[1].str(), std::stoi(m[2]));
        }
        EXPECT_EQ(seen.size(), static_cast<size_t>((kThreads + kProcesses) * kLines));
    }
}

}  // namespace
}  // namespace brackwen
