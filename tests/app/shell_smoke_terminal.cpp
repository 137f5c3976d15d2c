// The smoke mode "terminal-shutdown": the desktop host started and closed
// twice in one process while terminal readers and waiters and the watcher
// emit into it. Each close runs the shutdown order (cancel, kill every
// terminal session, stop the watcher) at the window's close and again at the
// loop's exit; afterwards no session, child or background thread is left,
// and nothing emits into the destroyed host.
#include <gtk/gtk.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/host.h"
#include "platform/process.h"
#include "workspace/terminal.h"
#include "workspace/terminal_support.h"
#include "workspace/watcher.h"

namespace {

int g_terminal_failures = 0;

void expect(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    if (!ok) ++g_terminal_failures;
}

}  // namespace

int run_terminal_shutdown(const std::string& dir) {
    namespace ws = brackwen::workspace;
    std::filesystem::create_directories(dir);
    for (int round = 1; round <= 2; ++round) {
        const std::string tag = " (round " + std::to_string(round) + ")";
        std::atomic<bool> writing{true};
        std::thread writer;
        brackwen::app::HostOptions options;
        options.on_ready = [&](brackwen::app::DesktopHost& host) {
            // Two shells that print without pause, and a watcher with a
            // steady stream of changes: the workers emit until shutdown.
            for (int i = 0; i < 2; ++i) {
                auto spawned = ws::terminal_sessions().spawn(&host, {dir, 80, 24});
                expect(static_cast<bool>(spawned), "a terminal starts" + tag);
                if (spawned)
                    (void)ws::terminal_sessions().write(spawned->terminal_id,
                                                        "while :; do echo tick; sleep 0.01; done\n");
            }
            expect(ws::start_workspace_watcher(&host, dir).value_or(false), "the watcher starts" + tag);
            writer = std::thread([&writing, dir] {
                for (int i = 0; writing.load(); ++i)
                    std::ofstream(dir + "/f" + std::to_string(i % 200)) << i;
            });
            g_timeout_add(
                400,
                [](gpointer p) -> gboolean {
                    auto& h = *static_cast<brackwen::app::DesktopHost*>(p);
                    if (GtkWindow* main = h.window_of("main")) gtk_window_close(main);
                    return G_SOURCE_REMOVE;
                },
                &host);
        };
        const int rc = brackwen::app::run_desktop_app(std::move(options));
        writing = false;
        if (writer.joinable()) writer.join();
        expect(rc == 0, "the host returned 0" + tag);
        expect(ws::terminal_sessions().ids().empty(), "no terminal session is left" + tag);
        expect(ws::running_background_threads() == 0, "every background thread was joined" + tag);
        expect(brackwen::platform::live_child_process_count() == 0, "no shell is left unreaped" + tag);
        expect(!ws::stop_workspace_watcher().value_or(true), "no watcher is left" + tag);
    }
    return g_terminal_failures == 0 ? 0 : 1;
}
