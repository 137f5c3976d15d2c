// Opens one text file in the real window, as a user does: the desktop host
// with its real page, a workspace holding the file, and a click on the
// file's row in the tree. The page times the click to the first frame drawn
// after the file's first line shows in the editor (two animation frames
// after it enters the document; the code editor's content or, for a file
// over the whole-read limit, the large-file viewer); a thread samples the PSS of the host and of
// each of its child processes (the web and network processes) every 10 ms.
// Prints one JSON line.
//
// usage: brackwen-open-file-bench <workspace> <file name> <first line>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/host.h"
#include "commands/dispatcher.h"

namespace {

using nlohmann::json;
namespace cmd = brackwen::commands;

// PSS in KiB of one process, from smaps_rollup; 0 when it is gone.
long pss_kib(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Pss:", 0) == 0) return std::stol(line.substr(4));
    }
    return 0;
}

// The process's command name and parent.
std::optional<std::pair<std::string, int>> stat_of(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return std::nullopt;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    int ppid = 0;
    rest >> state >> ppid;
    return std::make_pair(text.substr(open + 1, close - open - 1), ppid);
}

// Every process below `root` (children, grandchildren, ...), by name.
std::vector<std::pair<int, std::string>> descendants(int root) {
    std::map<int, std::pair<std::string, int>> all;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (auto s = stat_of(std::stoi(name))) all[std::stoi(name)] = *s;
    }
    std::vector<std::pair<int, std::string>> out;
    std::vector<int> frontier{root};
    while (!frontier.empty()) {
        const int parent = frontier.back();
        frontier.pop_back();
        for (const auto& [pid, s] : all) {
            if (s.second == parent) {
                out.emplace_back(pid, s.first);
                frontier.push_back(pid);
            }
        }
    }
    return out;
}

struct Sample {
    long host = 0;  // this process
    long web = 0;   // the web processes (their command name is cut at 15 characters)
    long other = 0; // every other child (network process, sandbox helpers)
};

Sample sample() {
    Sample s;
    s.host = pss_kib(getpid());
    for (const auto& [pid, name] : descendants(getpid())) {
        const long kib = pss_kib(pid);
        if (name.find("WebProces") != std::string::npos) s.web += kib;
        else s.other += kib;
    }
    return s;
}

class Sampler {
  public:
    void start() {
        started_ = std::chrono::steady_clock::now();
        thread_ = std::thread([this] {
            while (!stop_) {
                const Sample s = sample();
                const long at = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      std::chrono::steady_clock::now() - started_)
                                                      .count());
                {
                    std::lock_guard lock(mutex_);
                    peak_.host = std::max(peak_.host, s.host);
                    peak_.web = std::max(peak_.web, s.web);
                    peak_.other = std::max(peak_.other, s.other);
                    if (s.host + s.web + s.other > peak_total_) {
                        peak_total_ = s.host + s.web + s.other;
                        peak_at_ms_ = at;
                    }
                    // Every tenth sample (about 100 ms apart) for the series,
                    // or every one when asked for all.
                    if (count_++ % every_ == 0) series_.push_back({at, s.host, s.web, s.other});
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    Sample peak() {
        std::lock_guard lock(mutex_);
        return peak_;
    }
    long peak_total() {
        std::lock_guard lock(mutex_);
        return peak_total_;
    }
    // When the total peaked, in ms after sampling started (the click).
    long peak_at_ms() {
        std::lock_guard lock(mutex_);
        return peak_at_ms_;
    }
    // [ms, host, web, other] every ~100 ms, KiB.
    json series() {
        std::lock_guard lock(mutex_);
        json out = json::array();
        for (const auto& row : series_)
            out.push_back({row[0], row[1], row[2], row[3]});
        return out;
    }

  private:
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::chrono::steady_clock::time_point started_;
    Sample peak_;
    long peak_total_ = 0;
    long peak_at_ms_ = 0;
    long count_ = 0;
    std::vector<std::array<long, 4>> series_;
    const long every_ =
        std::getenv("BRACKWEN_OPEN_FILE_SERIES") && std::string_view(std::getenv("BRACKWEN_OPEN_FILE_SERIES")) == "all"
            ? 1
            : 10;
};

void eval(WebKitWebView* view, const std::string& script, std::function<void(json)> done) {
    auto* cb = new std::function<void(json)>(std::move(done));
    const std::string wrapped = "JSON.stringify(" + script + ")";
    webkit_web_view_evaluate_javascript(
        view, wrapped.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
            auto* f = static_cast<std::function<void(json)>*>(data);
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
            json v;
            if (value && jsc_value_is_string(value)) {
                gchar* s = jsc_value_to_string(value);
                v = json::parse(s, nullptr, false);
                g_free(s);
            }
            if (value) g_object_unref(value);
            (*f)(v.is_discarded() ? json() : v);
            delete f;
        },
        cb);
}

// A delete event, as the window manager sends when the user closes the window.
void close_window(GtkWindow* w) {
    GdkEvent* ev = gdk_event_new(GDK_DELETE);
    ev->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(w))));
    ev->any.send_event = TRUE;
    gtk_main_do_event(ev);
    gdk_event_free(ev);
}

void later(unsigned ms, std::function<void()> work) {
    g_timeout_add(
        ms,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            delete static_cast<std::function<void()>*>(p);
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)));
}

// Polls `script` every 10 ms until it yields a value other than null.
void poll(WebKitWebView* view, const std::string& script, int tries, std::function<void(json)> done) {
    eval(view, script, [=](json v) {
        if (!v.is_null() || tries <= 0) return done(v);
        later(10, [=] { poll(view, script, tries - 1, done); });
    });
}

// Clicks the file's row once the tree shows it, and timestamps the frame
// after the first line appears in the active editor. On the way it notes
// when the reply's bytes were first asked for and arrived, when the last
// part of the reply was read before the editor showed (a reply over the
// bridge's size for scripts is fetched, its long strings apart), how many
// fetches there were, and when the editor's content first held any text.
std::string click_script(const std::string& path, const std::string& first_line) {
    return "(() => { if (window.__bench) return true;"
           " const row = document.querySelector('.tree-row[data-tree-path=' + JSON.stringify(" +
           json(path).dump() +
           ") + ']'); if (!row) return null;"
           " const bench = window.__bench = { t0: performance.now() };"
           " const since = () => performance.now() - bench.t0;"
           " const plainFetch = window.fetch;"
           " window.fetch = function (url, init) {"
           "   if (String(url).indexOf('/__ipc/bytes/') < 0) return plainFetch.call(this, url, init);"
           "   const initial = bench.fetch_start === undefined;"
           "   if (initial) bench.fetch_start = since();"
           "   bench.fetches = (bench.fetches || 0) + 1;"
           "   return plainFetch.call(this, url, init).then((r) => {"
           "     if (initial) bench.response = since();"
           "     for (const name of ['json', 'text', 'arrayBuffer']) {"
           "       const read = r[name].bind(r);"
           "       r[name] = () => read().then((v) => { if (initial || bench.editor === undefined) bench.read = since(); return v; }); }"
           "     return r; }); };"
           // A text the host hands over without a fetch: when its first and
           // its last piece arrived.
           " document.addEventListener('brackwen:text', () => { if (bench.handed === undefined) bench.handed = since(); bench.handed_last = since(); });"
           " const first = " + json(first_line).dump() + ";"
           " const look = () => { const e = document.querySelector('.editor-group.active .cm-content, .editor-group.active .large-file-viewer');"
           "   if (e && bench.editor === undefined) bench.editor = since();"
           "   if (e && e.textContent.includes(first)) {"
           "     bench.shown = since();"
           "     window.fetch = plainFetch;"
           "     requestAnimationFrame(() => requestAnimationFrame(() => { bench.painted = since(); }));"
           "     return; }"
           "   requestAnimationFrame(look); };"
           " row.click(); requestAnimationFrame(look); return true; })()";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: brackwen-open-file-bench <workspace> <file name> <first line>\n");
        return 2;
    }
    const std::string workspace = argv[1];
    const std::string path = workspace + "/" + argv[2];
    const std::string first_line = argv[3];
    const auto file_size = std::filesystem::file_size(path);
    auto sampler = std::make_shared<Sampler>();
    auto result = std::make_shared<json>();

    brackwen::app::HostOptions options;
    options.argv = {argv[0]};
    options.extra_commands = [workspace](cmd::CommandTable& table) {
        cmd::bind<>(table, {"startup_workspace_path"}, {}, [workspace] { return std::optional<std::string>(workspace); });
    };
    options.on_ready = [=](brackwen::app::DesktopHost& host) {
        WebKitWebView* view = host.view_of("main");
        GtkWindow* window = host.window_of("main");
        const auto finish = [window] { close_window(window); };
        // The tree shows the workspace: settle for a second, take the
        // baseline, then click.
        poll(view, "document.querySelector('.tree-row[data-tree-path=' + JSON.stringify(" + json(path).dump() +
                       ") + ']') ? true : null",
             6000, [=](json shown) {
                 if (shown.is_null()) {
                     (*result)["error"] = "the file never showed in the tree";
                     return finish();
                 }
                 later(1000, [=] {
                     const Sample base = sample();
                     (*result)["baseline_kib"] = {{"host", base.host}, {"web", base.web}, {"other", base.other}};
                     sampler->start();
                     poll(view, click_script(path, first_line), 1000, [=](json clicked) {
                         if (clicked.is_null()) {
                             (*result)["error"] = "the row could not be clicked";
                             return finish();
                         }
                         poll(view, "window.__bench && window.__bench.painted !== undefined ? window.__bench : null", 12000,
                              [=](json bench) {
                                  if (bench.is_null()) (*result)["error"] = "the text never showed";
                                  else (*result)["page"] = bench;
                                  // Keep sampling a moment: the memory of a reply peaks as it is parsed and freed.
                                  later(1500, [=] {
                                      sampler->stop();
                                      const Sample peak = sampler->peak();
                                      (*result)["peak_kib"] = {{"host", peak.host}, {"web", peak.web}, {"other", peak.other},
                                                                {"total", sampler->peak_total()}};
                                      (*result)["peak_at_ms"] = sampler->peak_at_ms();
                                      if (std::getenv("BRACKWEN_OPEN_FILE_SERIES")) (*result)["series_kib"] = sampler->series();
                                      finish();
                                  });
                              });
                     });
                 });
             });
    };
    const int code = brackwen::app::run_desktop_app(std::move(options));
    sampler->stop();
    (*result)["file_bytes"] = file_size;
    std::printf("%s\n", result->dump().c_str());
    return code;
}
