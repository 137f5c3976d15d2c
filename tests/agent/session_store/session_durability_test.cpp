/*
 * Stresses the session file in three ways: writers killed at varying moments, several threads
 * issuing commands at once, and a disk that fills up. The first test calls the atomic write
 * directly from a forked child, the second goes through the commands with the home folder set in
 * the environment, and the third runs a separate tool inside a private mount. Each then reads the
 * file back from disk. Where exact bytes matter, they are compared with text that went through the
 * same validation and formatting functions.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "agent/session_store/session_commands.h"
#include "agent/session_store/session_keys.h"
#include "agent/session_store/session_store.h"
#include "support/env_guard.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"
#include "support/workspace_builder.h"

namespace brackwen::session_store {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;

constexpr const char* kKey = "/home/u/proj";

// A document of about `bytes` bytes whose messages carry `fill`.
std::string big_document(std::size_t bytes, char fill) {
    Json doc = empty_session_document(kKey);
    const std::string chunk(64 * 1024, fill);
    Json messages = Json::array();
    // Rounds up to whole chunks of 64 KiB: 5 MiB gives 80 messages, while a request for 1000 bytes
    // still gives one full chunk.
    for (std::size_t n = 0; n * chunk.size() < bytes; ++n) {
        messages.push_back({{"id", "m" + std::to_string(n)}, {"role", "assistant"}, {"content", chunk}});
    }
    doc["sessions"].push_back({{"id", "s"}, {"messages", std::move(messages)}});
    return doc.dump();
}

// Gives the bytes expected on disk for a document. The text must be valid for kKey, because both
// results are unwrapped without a test.
std::string stored_form(const std::string& text) {
    return format_session_document(validate_session_document(text, kKey).value()).value();
}

// The whole file in one read (the kit's stream copy is slow on 5 MB under
// the sanitizers).
std::string read_file(const fs::path& path) {
    // Opening at the end makes tellg return the size, so the buffer is allocated once before
    // seeking back to the start.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    // An absent file reads as empty text, which the concurrent reader relies on before the first
    // create has finished.
    if (!in) return {};
    std::string text(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    return text;
}

std::size_t temp_files(const fs::path& folder) {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        n += entry.path().filename().string().find(".tmp-") != std::string::npos;
    return n;
}

fs::path session_file(const fs::path& home) {
    return home / "sessions" / (session_file_stem(kKey) + ".json");
}

TEST(SessionDurability, KilledWriterLeavesOneOfTheTwoVersions) {
    testing::TempDir home;
    const std::string want_a = stored_form(big_document(5 << 20, 'a'));
    const std::string want_b = stored_form(big_document(5 << 20, 'b'));
    const fs::path file = session_file(home.path());
    // Puts version A in place first, so a kill that lands before the child's first write still
    // finds a complete file.
    ASSERT_TRUE(write_session_file_atomically(file, want_a));

    // A forked child starts writing at once (an exec'd one would spend most
    // of the chosen moment starting up), so most kills land inside a write.
    std::mt19937 random(18);
    // The generator has a fixed seed, so the sequence of delays repeats from run to run, though
    // where each kill lands still depends on scheduling.
    std::uniform_int_distribution<int> moment(1, 400);
    int saw_a = 0, saw_b = 0;
    for (int kill = 0; kill < 50; ++kill) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Starts with B and alternates, so each write replaces the file with different
            // contents. On failure _exit leaves at once without running the parent's test cleanup
            // in the child, and the normal exit is then caught by the WIFSIGNALED check.
            for (unsigned long n = 0;; ++n) {
                if (!write_session_file_atomically(file, n % 2 ? want_a : want_b)) ::_exit(2);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        // Waiting before the read ensures the child is gone and can no longer replace the file.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself";
        const std::string text = read_file(file);
        // Equal to one of the two formatted versions, so it also parses.
        ASSERT_TRUE(text == want_a || text == want_b)
            << "kill " << kill << " left " << text.size() << " bytes";
        (text == want_a ? saw_a : saw_b)++;
    }
    // These numbers are printed, not asserted: which version survives depends on timing, and a
    // killed process gets no chance to remove its temporary file.
    std::cout << "after 50 kills: version A " << saw_a << " times, version B " << saw_b << " times, "
              << temp_files(file.parent_path()) << " temp files left by killed writes\n";
}

TEST(SessionDurability, ConcurrentCommandsLoseNothing) {
    testing::TempDir home;
    testing::EnvGuard env;
    // The commands take no folder argument, so the home is set through the environment, before any
    // thread starts.
    env.set("BRACKWEN_HOME", home.str());
    // 200 calls per thread: 100 creates, each followed by a select.
    constexpr int kThreads = 4;
    constexpr int kCalls = 100;

    std::atomic<bool> writers_done{false};
    std::atomic<int> failures{0}, partial_reads{0}, reads{0};
    // Each writer touches only its own slot, and the slots are read after the joins, so no lock is
    // needed.
    std::vector<std::string> errors(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value because the loop changes it. The other captures are
        // references to locals that outlive the joins.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                // Ids such as "t2-s7" are unique across threads, so an update overwritten by
                // another thread shows up as a missing id.
                const std::string id = "t" + std::to_string(t) + "-s" + std::to_string(i);
                const Json session = {{"id", id}, {"updatedAt", i}};
                const std::vector<Json> runs = {{{"id", id + ":m"}, {"sessionId", id}, {"updatedAt", i}}};
                auto created = ai_create_workspace_session(kKey, session, runs);
                auto selected = ai_select_workspace_session(kKey, id, 1000 + i);
                if (!created || !selected) {
                    ++failures;
                    errors[t] = created ? selected.message() : created.message();
                }
            }
        });
    }
    std::thread reader([&] {
        while (!writers_done) {
            auto read = ai_read_workspace_sessions(kKey);
            // Absent contents are accepted, as the reader may run before anything is stored. A
            // failed read counts as a partial one.
            if (!read || (read->contents && !Json::accept(*read->contents))) ++partial_reads;
            // A reader outside the lock sees the old or the new file, never half of one.
            const std::string raw = read_file(session_file(home.path()));
            if (!raw.empty() && !Json::accept(raw)) ++partial_reads;
            ++reads;
            // Leave the writers most of the lock.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    for (auto& t : threads)
        t.join();
    // Has to come after the writers' joins, so that reading overlaps all their work, and before
    // the reader's join, which would otherwise never return.
    writers_done = true;
    reader.join();

    // Names the four slots one by one, so this line has to change along with kThreads.
    EXPECT_EQ(failures, 0) << errors[0] << errors[1] << errors[2] << errors[3];
    EXPECT_EQ(partial_reads, 0);
    // Without at least one read, a count of zero partial reads would prove nothing.
    EXPECT_GT(reads, 0);
    const Json doc = Json::parse(read_bytes(session_file(home.path())));
    std::set<std::string> ids, run_sessions;
    for (const Json& s : doc["sessions"])
        ids.insert(s["id"]);
    for (const Json& r : doc["runs"])
        run_sessions.insert(r["sessionId"]);
    // 4 threads times 100 rounds gives 400 distinct ids. The array having the same length rules
    // out duplicates, and the equal sets show that no session lost its run.
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kThreads * kCalls));
    EXPECT_EQ(doc["sessions"].size(), static_cast<std::size_t>(kThreads * kCalls));
    EXPECT_EQ(run_sessions, ids);
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_TRUE(ids.count("t" + std::to_string(t) + "-s" + std::to_string(kCalls - 1)));
    }
}

TEST(SessionDurability, FullDiskKeepsTheOldFileAndNoTempFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    testing::TempDir dir;
    // One 64 KiB chunk fits on the 1 MiB tmpfs, whereas the big document of 2 MiB cannot.
    const std::string small = big_document(1000, 's');
    testing::WorkspaceBuilder(dir.path())
        .file("small.json", small)
        .file("big.json", big_document(2 << 20, 'x'))
        .dir("mnt/");
    // Everything that looks at the tmpfs runs inside the namespace that has it.
    const char* script = R"(
        mount -t tmpfs -o size=1m tmpfs "$1" || exit 77
        export BRACKWEN_HOME="$1"
        "$2" write "$3" "$4" || exit 3
        "$2" write "$3" "$5"
        cp "$1"/sessions/*.json "$6/after.json"
        ls -A "$1/sessions" > "$6/listing.txt"
    )";
    testing::ProcessSpec spec;
    spec.program = "unshare";
    // The second "sh" becomes $0 of the script, so the mount point is $1, the tool $2, the key $3,
    // the two documents $4 and $5, and the output folder $6. That folder lies outside the tmpfs,
    // because the mount vanishes with its namespace.
    spec.args = {"-m",
                 "sh",
                 "-c",
                 script,
                 "sh",
                 (dir / "mnt").string(),
                 SESSION_STORE_TOOL,
                 kKey,
                 (dir / "small.json").string(),
                 (dir / "big.json").string(),
                 dir.str()};
    const auto outcome = testing::run_process(spec);
    // 77 is the script's own code for a failed mount, and the "unshare:" prefix marks a namespace
    // that could not be created. Both skip the test, since neither says anything about the store.
    if (outcome.exit_code == 77 || outcome.err.find("unshare:") != std::string::npos) {
        GTEST_SKIP() << "no mount namespace here: " << outcome.err;
    }
    // The second write is expected to fail and has no exit clause, so the final status comes from
    // ls.
    ASSERT_EQ(outcome.exit_code, 0) << outcome.out << outcome.err;
    EXPECT_NE(outcome.out.find("ok\nUnable to write temporary AI session file: No space left on device"),
              std::string::npos)
        << outcome.out;
    EXPECT_EQ(read_bytes(dir / "after.json"), stored_form(small));
    // ls -A also shows names starting with a dot, so a single line proves that no hidden leftover
    // remains either.
    EXPECT_EQ(read_bytes(dir / "listing.txt"), session_file_stem(kKey) + ".json\n");
}

}  // namespace
}  // namespace brackwen::session_store
