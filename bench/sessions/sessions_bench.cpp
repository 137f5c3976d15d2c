// Selecting and creating a session rewrite the workspace's whole session
// document on the event-loop thread. Each is timed on a 1 MB document and on
// a 20 MB one holding data-URL images, against `jq -S . doc > out` on the same
// file in the same run: jq parses, sorts and prints the same document, which
// is the least such a command has to do.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "agent/session_store/session_commands.h"
#include "agent/session_store/session_keys.h"

namespace {

namespace fs = std::filesystem;
using brackwen::session_store::Json;
// Writes a generated session document through the session store into a temporary home, then
// compares the median times of selecting and creating a session with that of a jq process on the
// resulting file. The home variable is set before the first store call, and the document is
// written before its size is read or anything is timed. Both cases use this one workspace key, so
// they work on the same file path in turn. The exit status is 0 when every ratio is within the
// target, 2 when one is over it and 1 when a step fails.
constexpr const char* kKey = "/home/u/bench-workspace";

// A conversation like the agent panel stores: text, tool events, runs; every
// `image_every`-th user message carries a data-URL picture of `image_bytes`.
Json build_document(std::size_t target_bytes, std::size_t image_bytes, int image_every) {
    Json doc = {{"version", 1},   {"workspaceKey", kKey},      {"activeSessionId", "session-0"},
                {"updatedAt", 1}, {"sessions", Json::array()}, {"runs", Json::array()}};
    const std::string image = "data:image/png;base64," + std::string(image_bytes, 'Q');
    std::size_t size = 0;
    // The size is a running estimate, so the file only comes near the target. A session without
    // images adds about 45 kB, which makes 24 sessions for 1 MiB. With a 900 KiB image on every
    // fourth message a session adds about 4.6 MB, so 20 MiB is reached in the fifth. Either way
    // session-0 and session-1 exist, which the select timing relies on.
    for (int s = 0; size < target_bytes; ++s) {
        const std::string id = "session-" + std::to_string(s);
        Json messages = Json::array();
        for (int m = 0; m < 20 && size < target_bytes; ++m) {
            const std::string text = "Please look at src/module_" + std::to_string(m) +
                                     ".cpp and explain the loop near line 120. " + std::string(400, 'x');
            Json user = {
                {"id", "user-" + std::to_string(m)}, {"role", "user"}, {"content", text}, {"createdAt", m}};
            // An image_every of 0 means no images, and testing it first also avoids a remainder by
            // zero. With 4, messages 0, 4, 8, 12 and 16 of a full session carry one.
            if (image_every > 0 && m % image_every == 0) {
                user["images"] = Json::array(
                    {{{"id", "img"}, {"name", "shot.png"}, {"mimeType", "image/png"}, {"dataUrl", image}}});
                size += image.size();
            }
            Json tool_events = Json::array();
            for (int t = 0; t < 4; ++t) {
                tool_events.push_back({{"id", "tool-" + std::to_string(t)},
                                       {"kind", "result"},
                                       {"text", "read_file src/module.cpp: 200 lines"},
                                       {"createdAt", t},
                                       {"toolName", "read_file"},
                                       {"ok", true}});
            }
            Json assistant = {{"id", "assistant-" + std::to_string(m)},
                              {"role", "assistant"},
                              {"content", "The loop walks the list twice. " + std::string(800, 'y')},
                              {"createdAt", m},
                              {"status", "done"},
                              {"toolEvents", tool_events}};
            messages.push_back(std::move(user));
            messages.push_back(std::move(assistant));
            // The flat 1800 stands in for the assistant's reply, the tool events and the keys,
            // which saves dumping the document to measure it. The text was copied into the
            // message, not moved, so its size is still valid here.
            size += text.size() + 1800;
        }
        doc["sessions"].push_back({{"id", id},
                                   {"title", "Session " + std::to_string(s)},
                                   {"createdAt", s},
                                   {"updatedAt", s},
                                   {"messages", std::move(messages)}});
        doc["runs"].push_back({{"id", id + ":a"},
                               {"sessionId", id},
                               {"messageId", "a"},
                               {"turnId", "t"},
                               {"createdAt", s},
                               {"updatedAt", s},
                               {"status", "done"},
                               {"events", Json::array()}});
    }
    return doc;
}

// Times each call separately and takes the middle one, so a single slow run doesn't shift the
// result. With 7 repetitions that is the fourth smallest; with an even number it is the upper of
// the two middle ones. There must be at least one repetition.
double median_seconds(int repetitions, const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < repetitions; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Ends the process at once, so callers may use a result right after the check without another
// branch.
void fail(const std::string& what) {
    std::fprintf(stderr, "bench failed: %s\n", what.c_str());
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::atoi(argv[1]) : 7;
    // mkdtemp writes the generated name over the X characters, so this must be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/brackwen-bench-sessions-XXXXXX";
    const fs::path home = ::mkdtemp(tmpl);
    ::setenv("BRACKWEN_HOME", home.c_str(), 1);
    // Has to name the same file that the store writes for kKey, because the size and the jq run
    // are taken from this path.
    const fs::path file = home / "sessions" / (brackwen::session_store::session_file_stem(kKey) + ".json");

    struct Case {
        const char* name;
        std::size_t bytes, image_bytes;
        int image_every;
    } cases[] = {{"1 MB", 1u << 20, 0, 0}, {"20 MB with images", 20u << 20, 900u << 10, 4}};
    bool all_ok = true;
    for (const Case& c : cases) {
        const Json doc = build_document(c.bytes, c.image_bytes, c.image_every);
        auto written = brackwen::session_store::ai_write_workspace_sessions(kKey, doc.dump());
        if (!written) fail(written.message());
        const double size_mb = static_cast<double>(fs::file_size(file)) / (1 << 20);

        int flip = 0;
        const double select = median_seconds(repetitions, [&] {
            // The document starts with session-0 active and the first call has flip at 1, so it
            // selects session-1 and each later call switches back or forth. No call selects the
            // session that is already active, and the timestamp rises by one each time.
            ++flip;
            auto r = brackwen::session_store::ai_select_workspace_session(
                kKey, flip % 2 ? "session-1" : "session-0", 1000 + flip);
            if (!r) fail(r.message());
        });
        const Json session = {{"id", "session-new"},
                              {"title", "New session"},
                              {"createdAt", 5},
                              {"updatedAt", 5},
                              {"messages", Json::array()}};
        const double create = median_seconds(repetitions, [&] {
            auto r = brackwen::session_store::ai_create_workspace_session(kKey, session, std::nullopt);
            if (!r) fail(r.message());
        });
        // The quotes keep the shell from splitting the paths. The output goes into the temporary
        // home and is removed with it.
        const std::string jq = "jq -S . '" + file.string() + "' > '" + (home / "jq.out").string() + "'";
        // This time includes starting a shell and jq, whereas the two store commands run inside
        // this process.
        const double peer = median_seconds(repetitions, [&] {
            if (std::system(jq.c_str()) != 0) fail("jq did not run");
        });
        // The slower of the two commands decides. If select takes 90 ms, create 120 ms and jq 100
        // ms, the ratio is 1.2 and the case passes.
        const double worst = std::max(select, create) / peer;
        // One miss keeps this false for good, yet the remaining cases still run and print their
        // line.
        all_ok = all_ok && worst <= 1.5;
        std::printf("%-18s %6.1f MB  select %7.1f ms  create %7.1f ms  jq -S %7.1f ms  ratio %.2f / %.2f%s\n",
                    c.name, size_mb, select * 1e3, create * 1e3, peer * 1e3, select / peer, create / peer,
                    worst <= 1.5 ? "" : "  (over the 1.5 target)");
    }
    fs::remove_all(home);
    return all_ok ? 0 : 2;
}
