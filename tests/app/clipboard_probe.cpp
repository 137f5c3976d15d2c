// brackwen-clipboard-probe COMMAND...: dispatches the commands (no
// arguments) through the real command table on a GTK main loop, the
// desktop's clipboard in place, and prints "COMMAND<TAB>reply" for each as
// it answers; exits once all have answered.
#include <gtk/gtk.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/gtk_clipboard.h"
#include "commands/bindings.h"
#include "platform/clipboard.h"

namespace {

namespace cmd = brackwen::commands;

struct Probe {
    cmd::CommandTable table = cmd::build_command_table();
    std::vector<std::string> names;
    int pending = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "no display\n");
        return 2;
    }
    brackwen::platform::set_clipboard_facility(brackwen::app::make_gtk_clipboard());
    static Probe probe;
    probe.names.assign(argv + 1, argv + argc);
    probe.pending = static_cast<int>(probe.names.size());
    g_idle_add(
        [](gpointer) -> gboolean {
            for (const auto& name : probe.names) {
                cmd::CommandCall call{name, nlohmann::json::object(), "main", nullptr,
                                      cmd::ReplySink([name](cmd::Reply reply) {
                                          // Replies from pool threads come back to the loop to print.
                                          auto* line = new std::string(name + "\t" + reply.data);
                                          g_idle_add(
                                              [](gpointer data) -> gboolean {
                                                  auto* text = static_cast<std::string*>(data);
                                                  std::printf("%s\n", text->c_str());
                                                  std::fflush(stdout);
                                                  delete text;
                                                  if (--probe.pending == 0) gtk_main_quit();
                                                  return G_SOURCE_REMOVE;
                                              },
                                              line);
                                      })};
                if (!cmd::dispatch_command(probe.table, call, cmd::DispatchEnv{})) {
                    std::printf("%s\tnot found\n", name.c_str());
                    if (--probe.pending == 0) gtk_main_quit();
                }
            }
            return G_SOURCE_REMOVE;
        },
        nullptr);
    if (probe.pending > 0) gtk_main();
    return 0;
}
