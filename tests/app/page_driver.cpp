/*
 * Drives a WebKit page from outside: runs scripts in the view, repeats them until the page is
 * ready, and moves the real X pointer to page coordinates. The script builders only return text;
 * given to poll, it goes through eval_json and run_later until the script stops answering null.
 * Page answers arrive in callbacks on the GLib main loop, which must be running, while x_geometry
 * and spawn_output block that loop until their program ends. page_invoke keeps its outcome in
 * window.__r, one slot per page, so calls on the same page must not overlap.
 */
#include "page_driver.h"

#include <cairo.h>
#include <glib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

// Last: Xlib defines macros (such as Status) that clash with names above.
#include <gdk/gdkx.h>

namespace brackwen::smoke {

using nlohmann::json;

// `script` must be a single expression, since it becomes the argument of JSON.stringify;
// statements need a function called on the spot. The callback moves to the heap because the answer
// comes after this function has returned.
void eval_json(WebKitWebView* view, const std::string& script, std::function<void(std::string)> done) {
    auto* cb = new std::function<void(std::string)>(std::move(done));
    const std::string wrapped = "JSON.stringify(" + script + ")";
    webkit_web_view_evaluate_javascript(
        view, wrapped.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
            auto* f = static_cast<std::function<void(std::string)>*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, &error);
            std::string text;
            // JSON.stringify answers undefined, not a string, for undefined or a function, and a
            // script that throws gives no usable value. Both leave `text` empty, which poll reads
            // as null.
            if (value && jsc_value_is_string(value)) {
                gchar* s = jsc_value_to_string(value);
                text = s;
                g_free(s);
            }
            if (error) g_error_free(error);
            if (value) g_object_unref(value);
            (*f)(text);
            delete f;
        },
        cb);
}

void run_later(unsigned ms, std::function<void()> work) {
    g_timeout_add(
        ms,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            delete static_cast<std::function<void()>*>(p);
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)));
}

void poll(WebKitWebView* view, const std::string& script, int tries, std::function<void(json)> done) {
    eval_json(view, script, [=](std::string text) {
        // Malformed text becomes a discarded value instead of an exception and counts as not
        // ready, like null. Other values end the polling, false and 0 included.
        json v = json::parse(text.empty() ? "null" : text, nullptr, false);
        if (!v.is_discarded() && !v.is_null()) {
            done(v);
        } else if (tries <= 0) {
            // The script runs at most tries + 1 times: with tries = 2 it is evaluated at 2, 1 and
            // 0, then `done` gets null.
            done(nullptr);
        } else {
            run_later(100, [=] { poll(view, script, tries - 1, done); });
        }
    });
}

void page_invoke(WebKitWebView* view, const std::string& name, const json& args, std::function<void(json)> done) {
    // The comma expression clears the slot, starts the call and yields 0, so the promise itself is
    // never turned into JSON. An undefined result is stored as null, because JSON.stringify would
    // otherwise drop the key v.
    const std::string script = "(window.__r = undefined, window.__BRACKWEN__.invoke(" + json(name).dump() +
                               ", " + args.dump() +
                               ").then(v => window.__r = {ok: true, v: v === undefined ? null : v}, " +
                               "e => window.__r = {ok: false, e}), 0)";
    // Patient: a native dialog on a loaded machine can take long to answer.
    eval_json(view, script, [=](std::string) {
        // 1800 tries with 100 ms between them wait at least 180 seconds. A call still unsettled by
        // then gives an empty object, without `ok`.
        poll(view, "window.__r === undefined ? null : window.__r", 1800,
             [done](json r) { done(r.is_object() ? r : json::object()); });
    });
}

void Steps::run() {
    if (at >= list.size()) return finish();
    // `at` moves on before the step runs, so the next run takes the following one. A step must
    // call `next` exactly once: without it the sequence stops, and a second call starts another
    // run.
    auto& step = list[at++];
    step([this] {
        g_timeout_add(
            300,
            [](gpointer p) -> gboolean {
                // The timer holds a bare pointer, so the Steps object must stay alive and in place
                // until `finish` has run.
                static_cast<Steps*>(p)->run();
                return G_SOURCE_REMOVE;
            },
            this);
    });
}

unsigned long x_id(GtkWindow* window) {
    // A widget has its GdkWindow only once it is realized, and the X id exists only on GDK's X11
    // backend.
    return gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window)));
}

// The array doubles as the mark that the listener is installed, so running this again adds no
// second listener. It answers true so that poll can stop on it.
const char kRecordPolicyViolations[] =
    "(() => { if (!window.__smokeViolations) { window.__smokeViolations = [];"
    " document.addEventListener('securitypolicyviolation', (e) =>"
    " window.__smokeViolations.push(e.violatedDirective + ' ' + e.blockedURI)); } return true; })()";

Geometry x_geometry(GtkWindow* window) {
    Geometry g;
    const auto xid = x_id(window);
    gchar* out = nullptr;
    const std::string command = "xwininfo -id " + std::to_string(xid);
    if (!g_spawn_command_line_sync(command.c_str(), &out, nullptr, nullptr, nullptr)) return g;
    const std::string text = out ? out : "";
    g_free(out);
    // atoi skips the blanks after the label, so "Width:  800" gives 800. A label that is not found
    // gives -1 for that field alone.
    auto field = [&](const char* key) {
        const auto at = text.find(key);
        return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + std::strlen(key));
    };
    g.x = field("Absolute upper-left X:");
    g.y = field("Absolute upper-left Y:");
    g.width = field("Width:");
    g.height = field("Height:");
    return g;
}

namespace {

// The result borrows its pointers from `argv`, which must outlive it unchanged. GLib finds the end
// of the array by the null entry.
std::vector<gchar*> argv_of(const std::vector<std::string>& argv) {
    std::vector<gchar*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<gchar*>(a.c_str()));
    args.push_back(nullptr);
    return args;
}

}  // namespace

void spawn(const std::vector<std::string>& argv) {
    auto args = argv_of(argv);
    // Returns without waiting, and a failed start goes unreported. As no child pid is asked for,
    // GLib reaps the process itself.
    g_spawn_async(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr);
}

std::string spawn_output(const std::vector<std::string>& argv) {
    auto args = argv_of(argv);
    gchar* out = nullptr;
    const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL);
    // The exit status is not requested, so a program that ends with an error still hands over what
    // it printed.
    if (!g_spawn_sync(nullptr, args.data(), nullptr, flags, nullptr, nullptr, &out, nullptr, nullptr, nullptr))
        return "";
    std::string text = out ? out : "";
    g_free(out);
    return text;
}

bool write_text_file(const std::string& path, const std::string& text) {
    gchar* dir = g_path_get_dirname(path.c_str());
    const bool made = g_mkdir_with_parents(dir, 0700) == 0;
    g_free(dir);
    return made && g_file_set_contents(path.c_str(), text.c_str(), static_cast<gssize>(text.size()), nullptr);
}

// The user directory's provider settings point at the mock, whose model is
// recorded as able to call tools so that no probe request comes first (the
// record matches the model's API name, so that name is stated).
bool write_mock_user_files(const std::string& base_url) {
    const char* home = g_getenv("BRACKWEN_HOME");
    if (!home) return false;
    const json provider = {{"id", "provider-mock"}, {"name", "Mock"},
                           {"type", "openai-chat"}, {"baseUrl", base_url},
                           {"auth", "sk-smoke"},    {"models", json::array({{{"id", "mock-model"}, {"apiModel", "mock-model"}}})}};
    const json providers = {{"$schemaVersion", 1},
                            {"mode", "user_key"},
                            {"selectedProviderId", "provider-mock"},
                            {"selectedModelId", "mock-model"},
                            {"baseUrl", base_url},
                            {"apiKey", "sk-smoke"},
                            {"model", "mock-model"},
                            {"reasoningEffort", "high"},
                            {"fileAccessMode", "workspaceLimited"},
                            {"providers", json::array({provider})}};
    const json transports = {{"version", 1},
                             {"entries", json::array({{{"providerId", "provider-mock"},
                                                       {"modelId", "mock-model"},
                                                       {"apiKind", "openaiChat"},
                                                       {"model", "mock-model"},
                                                       {"capability", "nativeCertified"},
                                                       {"probedAtMs", 1}}})}};
    const std::string dir = home;
    // The second file is written only after the first succeeded, so true means that both are in
    // place.
    return write_text_file(dir + "/config/providers.json", providers.dump(2)) &&
           write_text_file(dir + "/capabilities/tool-transports.json", transports.dump(2));
}

std::string agent_send_script(const std::string& text, const std::string& before) {
    // Typing and sending take separate polls: one sets the text and answers null, a later one
    // finds it in place and clicks. The prototype's setter is used because React tracks the value
    // through the element's own property and would see no change otherwise.
    return "(() => {\n" + before + R"JS(
  const pane = document.querySelector('.agent-pane');
  const input = document.querySelector('.agent-message-input');
  if (window.__leaving || !pane || pane.getAttribute('data-session-state') !== 'ready' || !input) return null;
  const text = )JS" + nlohmann::json(text).dump() +
           R"JS(;
  if (input.value !== text) {
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(input, text);
    input.dispatchEvent(new Event('input', { bubbles: true }));
    return null;
  }
  const send = document.querySelector('.agent-send-button');
  if (!send || send.disabled) return null;
  send.click();
  return true;
})())JS";
}

std::string open_file_script(const std::string& path) {
    // The path is quoted twice: dump makes a JavaScript literal, and JSON.stringify in the page
    // makes the quoted attribute value of the selector. Spaces and quotes in a path therefore do
    // not end it early.
    const std::string quoted = json(path).dump();
    return "(() => { if (window.__leaving) return null;"
           " const tab = document.querySelector('.editor-tab.active[data-tab-id=' + JSON.stringify(" +
           quoted +
           ") + ']'); if (tab) return true;"
           " const row = document.querySelector('.tree-row[data-tree-path=' + JSON.stringify(" +
           quoted + ") + ']'); if (row) row.click(); return null; })()";
}

void save_view_png(WebKitWebView* view, const std::string& path, std::function<void(bool)> done) {
    struct Context {
        std::string path;
        std::function<void(bool)> done;
    };
    // The context outlives this call because the snapshot finishes later; the handler frees it
    // after `done`. A failed snapshot gives no surface and is reported as false.
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* context = static_cast<Context*>(data);
            cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            bool saved = false;
            if (surface) {
                saved = cairo_surface_write_to_png(surface, context->path.c_str()) == CAIRO_STATUS_SUCCESS;
                cairo_surface_destroy(surface);
            }
            context->done(saved);
            delete context;
        },
        new Context{path, std::move(done)});
}

// The centre of the element `selector` finds, in page pixels, once it is there.
std::string centre_script(const std::string& selector) {
    // An element 600 wide and 40 high at (10, 20) gives (210, 40): the width is capped at 200, the
    // height halved. Zero width counts as not there yet.
    return "(() => { const e = document.querySelector(" + json(selector).dump() +
           "); if (!e) return null; const r = e.getBoundingClientRect();"
           " return r.width > 0 ? {x: r.x + Math.min(r.width / 2, 200), y: r.y + Math.min(r.height / 2, 200)} : null; })()";
}

// The centre of the open context menu's item whose label matches `label` (a
// regular expression), once it is there and enabled.
std::string menu_item_script(const std::string& label) {
    return "(() => { const re = new RegExp(" + json(label).dump() +
           "); const item = [...document.querySelectorAll('.context-menu [role=menuitem]')]"
           ".find((b) => re.test(b.textContent.trim()) && !b.disabled); if (!item) return null;"
           " const r = item.getBoundingClientRect(); return {x: r.x + r.width / 2, y: r.y + r.height / 2}; })()";
}

// Clicks at a page point with the real pointer.
void click_at(GtkWindow* window, const json& at, int button) {
    const Geometry g = x_geometry(window);
    const double scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    // Page pixels are scaled to device pixels before the window's origin is added: origin 100,
    // scale 2 and x 50.5 give 201. This takes the page to start at the window's top left corner.
    const int x = g.x + static_cast<int>(at["x"].get<double>() * scale);
    const int y = g.y + static_cast<int>(at["y"].get<double>() * scale);
    spawn({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", std::to_string(button)});
}

Png read_png_head(const std::string& path) {
    Png png;
    gchar* data = nullptr;
    gsize size = 0;
    if (!g_file_get_contents(path.c_str(), &data, &size, nullptr)) return png;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    png.signature = size >= 8 && std::string(data, 8) == std::string("\x89PNG\r\n\x1a\n", 8);
    if (png.signature && size >= 24) {
        // Width and height are big-endian at bytes 16 and 20 of the header: 00 00 05 00 gives
        // 1280. The top byte is widened first, as shifting 0x80 or more by 24 would overflow an
        // int.
        png.width = (std::uint32_t{bytes[16]} << 24) | (bytes[17] << 16) | (bytes[18] << 8) | bytes[19];
        png.height = (std::uint32_t{bytes[20]} << 24) | (bytes[21] << 16) | (bytes[22] << 8) | bytes[23];
    }
    g_free(data);
    return png;
}

// Reads the clipboard's PNG into `path` with xclip, without blocking the main
// loop (this process owns the clipboard and must answer xclip), and hands
// over what it read once xclip is done. A fresh file each time: the previous
// copy cannot pass for this one.
void read_clipboard_png(const std::string& path, std::function<void(Png)> done) {
    const std::string finished = path + ".done";
    std::remove(path.c_str());
    // A marker left from an earlier read would end the wait at once.
    std::remove(finished.c_str());
    // The two paths arrive as $0 and $1, so they need no shell quoting. The marker is created
    // after xclip has ended, even if it failed, so its presence means that nothing more will be
    // written.
    spawn({"sh", "-c",
           "for i in $(seq 100); do timeout 10 xclip -selection clipboard -t TARGETS -o 2>/dev/null |"
           " grep -qx image/png && break; sleep 0.1; done;"
           " timeout 20 xclip -selection clipboard -t image/png -o > \"$0\" 2>/dev/null; : > \"$1\"",
           path, finished});
    // The closure holds a pointer to itself, which keeps it alive between timers; clearing it at
    // the end breaks that cycle.
    auto wait = std::make_shared<std::function<void(int)>>();
    *wait = [wait, path, finished, done](int left) {
        if (g_file_test(finished.c_str(), G_FILE_TEST_EXISTS) || left == 0) {
            done(read_png_head(path));
            *wait = nullptr;
            // The clearing above destroyed this closure's captures, so nothing captured may be
            // used from here on.
            return;
        }
        run_later(100, [wait, left] { (*wait)(left - 1); });
    };
    (*wait)(400);
}

// Records the message of every script dialog of the process's views,
// whoever answers it (the host shows them as its own dialog).
void record_script_dialogs(std::vector<std::string>* messages) {
    // The hook sees each emission without handling it, so the usual handlers still run. It is
    // never removed, so `messages` must live as long as dialogs can appear. GLib finds the signal
    // only once the web view class is loaded.
    g_signal_add_emission_hook(
        g_signal_lookup("script-dialog", WEBKIT_TYPE_WEB_VIEW), 0,
        [](GSignalInvocationHint*, guint count, const GValue* values, gpointer into) -> gboolean {
            // Value 0 is the view that emits, value 1 the dialog.
            auto* dialog = count > 1 ? static_cast<WebKitScriptDialog*>(g_value_get_boxed(&values[1])) : nullptr;
            if (dialog) static_cast<std::vector<std::string>*>(into)->emplace_back(webkit_script_dialog_get_message(dialog));
            return TRUE;
        },
        messages, nullptr);
}

}  // namespace brackwen::smoke
