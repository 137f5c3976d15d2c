// The "harden" mode of brackwen-shell-smoke: the desktop host under attack
// from its own page's frames, and the provider key kept from its children.
//
// usage: brackwen-shell-smoke harden <work dir>
//   The key is in BRACKWEN_AI_API_KEY when the program starts. Writes
//   <work dir>/pids.txt (the host's descendants, one "pid comm" a line) and
//   has the default handler of "brackwen-harden-env:" started once; the
//   script checks what that helper saw.
#include <dirent.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "app/asset_types.h"
#include "app/host.h"
#include "mock_provider/mock_provider.h"
#include "platform/shell_open.h"

namespace {

using brackwen::app::DesktopHost;
using nlohmann::json;
namespace mock = brackwen::testing::mock;

int g_harden_failures = 0;

void expect(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    std::fflush(stdout);
    if (!ok) ++g_harden_failures;
}

// Runs an async function body in the page's main world; `done` gets its
// result as JSON (null when the call failed, for instance because the web
// process died under it).
void call_page(WebKitWebView* view, const std::string& body, std::function<void(json)> done) {
    auto* held = new std::function<void(json)>(std::move(done));
    const std::string wrapped = "return JSON.stringify(await (async () => {" + body + "})());";
    webkit_web_view_call_async_javascript_function(
        view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(json)>> callback(
                static_cast<std::function<void(json)>*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                                    result, &error);
            json out = nullptr;
            if (value && jsc_value_is_string(value)) {
                gchar* text = jsc_value_to_string(value);
                out = json::parse(text, nullptr, false);
                if (out.is_discarded()) out = nullptr;
                g_free(text);
            }
            if (error) g_error_free(error);
            if (value) g_object_unref(value);
            (*callback)(std::move(out));
        },
        held);
}

// Runs `work` on the loop a tenth of a second from now.
void in_a_tenth(std::function<void()> work) {
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 100,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)),
        [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// Asks the page again every 100 ms until the answer is not null or `tries`
// ran out.
void ask_until(WebKitWebView* view, std::string body, int tries, std::function<void(json)> done) {
    call_page(view, body, [=](json answer) {
        if (!answer.is_null() || tries <= 0) return done(std::move(answer));
        in_a_tenth([=] { ask_until(view, body, tries - 1, done); });
    });
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every process below this one, by pid, with its command name.
std::map<int, std::string> descendants() {
    std::map<int, int> parent;
    std::map<int, std::string> name;
    if (DIR* proc = opendir("/proc")) {
        while (dirent* entry = readdir(proc)) {
            const int pid = std::atoi(entry->d_name);
            if (pid <= 0) continue;
            const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
            const auto open = stat.find('('), close = stat.rfind(')');
            if (open == std::string::npos || close == std::string::npos) continue;
            name[pid] = stat.substr(open + 1, close - open - 1);
            std::istringstream rest(stat.substr(close + 2));
            char state = 0;
            int ppid = 0;
            rest >> state >> ppid;
            parent[pid] = ppid;
        }
        closedir(proc);
    }
    std::map<int, std::string> out;
    std::set<int> known = {static_cast<int>(getpid())};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, ppid] : parent) {
            if (known.contains(ppid) && !known.contains(pid)) {
                known.insert(pid);
                out[pid] = name[pid];
                grew = true;
            }
        }
    }
    return out;
}

// The loopback site of the frames: a page that tries to move the top frame
// away, and an address that redirects to a local file.
std::string start_site() {
    SoupServer* server = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(
        server, nullptr,
        [](SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer) {
            const std::string p = path ? path : "";
            if (p == "/redirect-file") {
                soup_server_message_set_redirect(msg, 302, "file:///etc/hostname");
                return;
            }
            // /top-nav?<target>: the frame sets top.location to the target.
            static const char top_nav[] = R"(<!doctype html><script>
try { top.location.href = decodeURIComponent(location.search.slice(1)); } catch (e) {}
parent.postMessage('tried', '*');
</script>)";
            static const char elsewhere[] = "<!doctype html><p>elsewhere</p>";
            const bool nav = p == "/top-nav";
            soup_server_message_set_status(msg, 200, nullptr);
            soup_server_message_set_response(msg, "text/html", SOUP_MEMORY_STATIC, nav ? top_nav : elsewhere,
                                             nav ? sizeof top_nav - 1 : sizeof elsewhere - 1);
        },
        nullptr, nullptr);
    GError* error = nullptr;
    if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) return "";
    GSList* uris = soup_server_get_uris(server);
    gchar* text = g_uri_to_string(static_cast<GUri*>(uris->data));
    std::string origin = text;
    g_free(text);
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    if (!origin.empty() && origin.back() == '/') origin.pop_back();
    return origin;
}

constexpr const char* kReady =
    "return window.__BRACKWEN__ ? await window.__BRACKWEN__.invoke('is_portable_distribution') : null;";

struct Run {
    std::string work;
    std::string site;
    mock::MockProvider* provider = nullptr;
    DesktopHost* host = nullptr;
    WebKitWebView* view = nullptr;
    int terminations = 0;
};

void finish(Run& run) {
    gtk_window_close(run.host->window_of("main"));
}

// A web process killed by a framed redirect to a local file: the window
// loads the app page again and answers.
void check_recovery(Run& run) {
    const std::string frame = json(run.site + "/redirect-file").dump();
    call_page(
        run.view,
        "window.__marker = 'before'; const f = document.createElement('iframe'); f.src = " + frame +
            "; document.body.appendChild(f); return true;",
        [&run](json) {
            const auto started = std::chrono::steady_clock::now();
            ask_until(
                run.view,
                std::string("return window.__marker === undefined ? (") + "await (async () => {" + kReady +
                    "})()) : null;",
                600, [&run, started](json answer) {
                    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - started)
                                        .count();
                    expect(run.terminations >= 1, "the framed redirect to file:// ended the web process");
                    expect(answer == json(false),
                           "the app page is back and answers a command after " + std::to_string(ms) + " ms");
                    finish(run);
                });
        });
}

// Framed pages that set top.location to about:blank, to another http page
// and to the app page of another kind of window, one after the other: the
// app page stays, with its state.
void check_top_navigation(Run& run, std::size_t next = 0) {
    static const std::string targets[] = {"about:blank", "/elsewhere",
                                          "brackwen://app/__harden/index.html?window=settings"};
    if (next == std::size(targets)) return check_recovery(run);
    gchar* escaped = g_uri_escape_string(targets[next].c_str(), nullptr, TRUE);
    const std::string frame = json(run.site + "/top-nav?" + escaped).dump();
    g_free(escaped);
    call_page(run.view,
              "window.__marker = 'kept'; window.__tried = false; const f = document.createElement('iframe');"
              " f.src = " +
                  frame +
                  "; window.addEventListener('message', () => {"
                  " setTimeout(() => { f.remove(); window.__tried = true; }, 1000); }, { once: true });"
                  " document.body.appendChild(f); return true;",
              [&run, next](json) {
                  ask_until(run.view,
                            std::string("return window.__tried !== false ? { href: location.href, marker: "
                                        "window.__marker ?? null, answer: (await (async () => {") +
                                kReady + "})()) } : null;",
                            300, [&run, next](json state) {
                                expect(state.is_object() &&
                                           state.value("href", "") == "brackwen://app/__harden/index.html" &&
                                           state.value("marker", json()) == "kept" &&
                                           state.value("answer", json()) == json(false),
                                       "a subframe could not move the top frame to " + targets[next] + ": " +
                                           state.dump());
                                check_top_navigation(run, next + 1);
                            });
              });
}

// Goes on once the file exists (the script read the children's
// environments while they all lived), or after `tries` tenths of a second.
void wait_for_file(std::string path, int tries, std::function<void()> then) {
    if (tries <= 0 || g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) return then();
    in_a_tenth([=] { wait_for_file(path, tries - 1, then); });
}

// The key is in none of the host's children, and a turn in the "default"
// mode still sends it.
void check_secrets(Run& run) {
    mock::TurnScript reply;
    reply.text = {"hello from the mock"};
    run.provider->enqueue(mock::Route::Any, reply);
    const std::string request =
        json{{"sessionId", "harden-s"},   {"messageId", "harden-m"}, {"streamId", "harden-stream"},
             {"message", "hi"},           {"mode", "ask"},           {"config", {{"mode", "default"}}},
             {"context", json::object()}, {"locale", "en"}}
            .dump();
    call_page(run.view,
              "try { await window.__BRACKWEN__.invoke('ai_generate_response', { request: " + request +
                  " }); return 'done'; } catch (e) { return 'failed: ' + e; }",
              [&run](json outcome) {
                  const auto requests = run.provider->requests();
                  const auto auth =
                      requests.empty() ? std::nullopt : requests.front().header("Authorization");
                  const char* key = std::getenv("HARDEN_EXPECTED_KEY");
                  expect(key && auth && auth->find(key) != std::string::npos,
                         "a default-mode turn sent the key (" + outcome.dump() + ")");

                  std::ofstream pids(run.work + "/pids.txt");
                  bool web = false, network = false;
                  for (const auto& [pid, comm] : descendants()) {
                      pids << pid << " " << comm << "\n";
                      web = web || comm.starts_with("WebKitWebProces");
                      network = network || comm.starts_with("WebKitNetworkP");
                  }
                  expect(web && network, "the web and network processes are among the host's children");
                  pids.close();
                  const auto opened =
                      brackwen::platform::open_uri_with_default_handler("brackwen-harden-env:probe");
                  expect(!opened, "the helper was started: " + opened.value_or("ok"));
                  wait_for_file(run.work + "/pids-read", 300, [&run] { check_top_navigation(run); });
              });
}

}  // namespace

int run_harden(const std::string& work) {
    static Run run;
    run.work = work;
    run.site = start_site();
    expect(!run.site.empty(), "the frame site listens");
    static mock::MockProvider provider;
    run.provider = &provider;
    g_setenv("BRACKWEN_AI_BASE_URL", provider.base_url().c_str(), TRUE);
    g_setenv("BRACKWEN_AI_MODEL", "mock-model", TRUE);

    brackwen::app::HostOptions options;
    options.main_page = "brackwen://app/__harden/index.html";
    options.extra_assets = [](std::string_view path) -> std::optional<brackwen::app::Asset> {
        if (path != "/__harden/index.html") return std::nullopt;
        return brackwen::app::Asset{"<!doctype html><html><body><h1>harden</h1></body></html>",
                                    "text/html; charset=utf-8"};
    };
    options.on_ready = [](DesktopHost& host) {
        run.host = &host;
        run.view = host.view_of("main");
        g_signal_connect(run.view, "web-process-terminated",
                         G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer) {
                             ++run.terminations;
                         }),
                         nullptr);
        ask_until(run.view, kReady, 300, [](json answer) {
            expect(answer == json(false), "the app page answers");
            if (answer != json(false)) return finish(run);
            check_secrets(run);
        });
    };
    brackwen::app::run_desktop_app(std::move(options));
    return g_harden_failures == 0 ? 0 : 1;
}
