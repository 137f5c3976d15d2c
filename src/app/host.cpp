// The desktop host: GTK windows with one WebKitGTK view each, the
// isolated-world bridge that routes the pages' calls into the command table,
// and the program's start-up and shutdown. The window operations, dialogs
// and the app scheme live in their own files.
#include "app/update/updater.h"
#include "app/update/updater_rows.h"
#include "app/host.h"

#include <gtk/gtk.h>
#include <malloc.h>
#include <spawn.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app/bridge.h"
#include "app/gtk_clipboard.h"
#include "app/capability.h"
#include "app/envelope_check.h"
#include "app/icon.h"
#include "app/operations.h"
#include "app/page_settings.h"
#include "app/pdf_export/print.h"
#include "app/policy.h"
#include "app/scheme.h"
#include "app/script_dialogs.h"
#include "app/startup_trace.h"
#include "app/view_recovery.h"
#include "app/webview_profile.h"
#include "app/window_chrome.h"
#include "app/x11_window.h"
#include "base/debug_log.h"
#include "base/encoding/utf8.h"
#include "base/user_dir.h"
#include "commands/bindings.h"
#include "commands/dispatcher.h"
#include "commands/shutdown.h"
#include "platform/allocator.h"
#include "platform/clipboard.h"
#include "platform/withheld_env.h"
#include "workspace/terminal_support.h"
#include "workspace/text_files.h"

extern char** environ;

namespace brackwen::app {

namespace {

using commands::Reply;
using nlohmann::json;

constexpr std::string_view kWorld = "brackwen";

// A captureless lambda as a signal handler.
template <typename F>
GCallback to_callback(F* f) {
    return reinterpret_cast<GCallback>(f);
}

void log_line(std::string_view level, std::string_view text) {
    if (level == "WARN") write_debug_log(level, text);
    std::fprintf(stderr, "[%.*s] %.*s\n", static_cast<int>(level.size()), level.data(),
                 static_cast<int>(text.size()), text.data());
}

// What follows the path of an address (its query and fragment): the app reads
// the kind of window from it.
std::string_view page_variant(std::string_view uri) {
    const auto at = uri.find_first_of("?#");
    return at == std::string_view::npos ? std::string_view() : uri.substr(at);
}

bool has_gpu_render_node() {
    GDir* dri = g_dir_open("/dev/dri", 0, nullptr);
    bool render_node = false;
    if (dri) {
        while (const char* name = g_dir_read_name(dri))
            render_node = render_node || g_str_has_prefix(name, "renderD");
        g_dir_close(dri);
    }
    return render_node;
}

// Without a GPU render node the GL that WebKit paints its tiles with is
// Mesa's software rasteriser: before the first frame the web process would
// compile a shader program on the CPU for each kind of drawing the page
// uses (hundreds of milliseconds for the workbench), then draw through it.
// Skia's own CPU painter draws the same pixels without that detour. A value
// the user set is kept. Returns whether the machine has no GPU.
bool paint_on_the_cpu_without_a_gpu() {
    if (has_gpu_render_node()) return false;
    g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
    return true;
}

// Set once before the first window: the main window's pages are composited
// through GL only where a GPU does the work (see open_window).
bool g_without_gpu = false;

double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// The per-view state shared with other threads through the page queue.
struct ViewState {
    std::string label;
    std::string token = random_token();
    WebKitWebView* view = nullptr;       // main thread only; null once destroyed
    bool ready = false;                  // the relay of the current page is listening
    std::atomic<std::uint64_t> page{0};  // bumps with every navigation
    std::shared_ptr<PageQueue> queue;
    // Held while a reply is made and queued, so that the texts the page
    // keeps are named in the order the page receives them.
    std::mutex reply_mutex;
    KeptTexts kept;  // of the current page
    RepeatedOpens opens;  // of the current page
    ArgumentParts parts;  // of the current page's calls to come; main thread only
    // Long reply texts to hand to the page before the batch that names them:
    // (address, text).
    std::vector<std::pair<std::string, std::string>> handed;
};

// Hands one long text of a reply to the page as a string argument of a call
// into the relay's world: the string crosses to the web process in one
// message, where a script literal would be parsed and a fetched body is read
// a few kilobytes at a time (seconds for a file of megabytes).
void hand_piece(WebKitWebView* view, const std::string& address, std::string text) {
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&arguments, "{sv}", "a", g_variant_new_string(address.c_str()));
    // The text's own buffer, with the terminating zero a string value needs.
    auto* held = new std::string(std::move(text));
    GBytes* bytes = g_bytes_new_with_free_func(
        held->c_str(), held->size() + 1, [](gpointer p) { delete static_cast<std::string*>(p); }, held);
    g_variant_builder_add(&arguments, "{sv}", "t", g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, bytes, TRUE));
    g_bytes_unref(bytes);
    GVariant* args = g_variant_ref_sink(g_variant_builder_end(&arguments));
    webkit_web_view_call_async_javascript_function(view, "__brackwenText(a, t);", -1, args, kWorld.data(), nullptr,
                                                   nullptr, nullptr, nullptr);
    g_variant_unref(args);
}

// A long text goes in pieces of a few megabytes, cut between characters,
// that the page joins: WebKit converts each argument whole, in copies of its
// own, so the host's memory grows by a few pieces rather than by the text
// several times over.
inline constexpr std::size_t kHandPieceBytes = std::size_t{1} << 20;
void hand_text(WebKitWebView* view, const std::string& address, std::string text) {
    if (text.size() <= kHandPieceBytes) return hand_piece(view, address, std::move(text));
    for (const std::string_view piece : utf8_pieces(text, kHandPieceBytes))
        hand_piece(view, address, std::string(piece));
}

// Whether a text can be handed over as a string value: one without zero
// bytes, in valid UTF-8 (anything else is fetched).
bool can_hand_over(std::string_view text) {
    return text.find('\0') == std::string_view::npos && utf8::is_valid(text);
}

struct HostWindow {
    std::string label;
    std::string page;  // the address the window was opened on
    GtkWindow* window = nullptr;
    GtkWidget* overlay = nullptr;
    std::vector<GtkWidget*> bands;
    std::shared_ptr<ViewState> state;
    int last_w = 0, last_h = 0, last_x = 0, last_y = 0;
};

class Host final : public DesktopHost {
  public:
    explicit Host(HostOptions options) : options_(std::move(options)) {}
    ~Host() override;

    int run();
    bool restart_requested() const { return restart_requested_; }

    // DesktopHost
    GtkWindow* open_window(const std::string& label, const std::string& page, int width, int height) override {
        return open_window(label, page, width, height, {});
    }
    GtkWindow* open_window(const std::string& label, const std::string& page, int width, int height,
                           const std::function<void(GtkWindow*, WebKitWebView*)>& prepare) override;
    WebKitWebView* view_of(const std::string& label) override;
    GtkWindow* window_of(const std::string& label) override;
    std::vector<std::string> window_labels() const override;
    void restart() override;
    void emit_event(std::string_view name, std::string payload_json) override {
        emit(name, std::move(payload_json));
    }

    // AppHandle
    void emit(std::string_view event, std::string payload_json) override;
    void emit_to(std::string_view label, std::string_view event, std::string payload_json) override;

    // MainExecutor
    void post(std::function<void()> work) override;
    bool on_main_thread() const override { return g_main_context_is_owner(g_main_context_default()); }

  private:
    static void on_script_message(WebKitUserContentManager* ucm, WebKitJavascriptResult* result,
                                  gpointer self);
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                          gpointer self);
    static gboolean on_delete_event(GtkWidget* widget, GdkEvent* event, gpointer self);
    static void on_destroy(GtkWidget* widget, gpointer self);
    static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer self);
    static gboolean on_focus_in(GtkWidget* widget, GdkEvent* event, gpointer self);
    static gboolean on_focus_out(GtkWidget* widget, GdkEvent* event, gpointer self);
    static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self);

    void build_context();
    void setup_app();
    void schedule_drain(std::weak_ptr<ViewState> weak);
    // Delivers what waits for the view; on the host's loop only.
    static void drain(ViewState& state);
    // Tells each page which of its kept reply texts it may drop.
    void forget_kept_texts();
    void handle_message(WebKitWebView* view, Envelope envelope);
    // A WARN line, at most a few a minute: a page cannot grow the debug log
    // without bound by sending bad messages.
    void warn(std::string_view line) {
        if (auto admitted = warn_limiter_.admit(line)) log_line("WARN", *admitted);
    }
    void shutdown_steps_for(const std::string& label);
    void quit_loop();
    HostWindow* find_window(GtkWidget* widget);
    HostWindow* find_window_by_view(WebKitWebView* view);
    static std::string physical(int v, int scale) { return std::to_string(v * scale); }

    HostOptions options_;
    WebKitWebContext* context_ = nullptr;
    commands::CommandTable table_ = commands::build_command_table();
    commands::DispatchEnv env_{};
    BytesStore bytes_;
    LogLimiter warn_limiter_;
    AppSchemeSources scheme_{&bytes_, options_.extra_assets, [] { return served_content_security_policy(); }};
    std::map<std::string, std::unique_ptr<HostWindow>> windows_;
    std::mutex views_mutex_;
    std::vector<std::shared_ptr<ViewState>> views_;  // for emit from any thread
    bool quit_called_ = false;
    bool restart_requested_ = false;
    double start_ms_ = now_ms();
    bool trace_ =
        g_getenv("BRACKWEN_STARTUP_TRACE") && std::string_view(g_getenv("BRACKWEN_STARTUP_TRACE")) == "1";
};

Host::~Host() {
    for (auto& [label, win] : windows_) {
        if (win->window) gtk_widget_destroy(GTK_WIDGET(win->window));
    }
    windows_.clear();
    if (context_) g_object_unref(context_);
}

void Host::post(std::function<void()> work) {
    auto* boxed = new std::function<void()>(std::move(work));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void Host::emit(std::string_view event, std::string payload_json) {
    const std::string message = event_message(event, payload_json);
    std::lock_guard lock(views_mutex_);
    for (auto& v : views_)
        v->queue->push(message);
}

void Host::emit_to(std::string_view label, std::string_view event, std::string payload_json) {
    const std::string message = event_message(event, payload_json);
    std::lock_guard lock(views_mutex_);
    for (auto& v : views_) {
        if (v->label == label) v->queue->push(message);
    }
}

void Host::schedule_drain(std::weak_ptr<ViewState> weak) {
    post([weak] {
        if (auto state = weak.lock()) drain(*state);
    });
}

void Host::drain(ViewState& state) {
    // Several entries per call: one evaluation per batch keeps order and
    // costs far less than one per message.
    if (!state.ready) return;  // the page announces itself, then drains
    for (;;) {
        const std::string script = state.queue->take_call("__brackwenDeliver");
        if (script.empty()) return;
        // The texts of the replies in this batch were listed before the
        // replies were queued: they go first.
        std::vector<std::pair<std::string, std::string>> texts;
        {
            std::lock_guard lock(state.reply_mutex);
            texts.swap(state.handed);
        }
        if (!state.view) continue;
        for (auto& [address, text] : texts)
            hand_text(state.view, address, std::move(text));
        // The texts were the largest blocks the host held (a file's text,
        // its pieces, the reply made from it). Freed, the allocator keeps
        // much of it for later allocations; hand that memory back now,
        // while the page builds its editor from the text.
        if (!texts.empty()) malloc_trim(0);
        webkit_web_view_evaluate_javascript(state.view, script.data(), static_cast<gssize>(script.size()),
                                            kWorld.data(), nullptr, nullptr, nullptr, nullptr);
    }
}

void Host::forget_kept_texts() {
    std::lock_guard views(views_mutex_);
    for (auto& state : views_) {
        std::lock_guard lock(state->reply_mutex);
        const auto keys = state->kept.take_forgotten();
        if (!keys.empty()) state->queue->push(forget_message(keys));
    }
}

void Host::build_context() {
    const auto [data_dir, cache_dir] = webview_folders([](std::string_view line) { log_line("WARN", line); });
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    startup_mark("web context created");
    // Remote pages live in frames of the page: their web process is confined.
    webkit_web_context_set_sandbox_enabled(context_, TRUE);
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    register_app_scheme(context_, &scheme_);
    if (startup_trace_on()) {
        g_signal_connect(context_, "initialize-web-process-extensions",
                         to_callback(+[](WebKitWebContext*, gpointer) { startup_mark("web process launch"); }),
                         nullptr);
    }

    // Web notifications: granted to the app origin, nobody else.
    WebKitSecurityOrigin* app_origin = webkit_security_origin_new_for_uri("brackwen://app/");
    GList* allowed = g_list_append(nullptr, app_origin);
    webkit_web_context_initialize_notification_permissions(context_, allowed, nullptr);
    g_list_free(allowed);
    webkit_security_origin_unref(app_origin);
}

gboolean Host::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer self_ptr) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            // Frames may show web pages; nothing navigates to local files or
            // other schemes, nor to about:blank (a subframe could blank the
            // whole window with it).
            auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            const std::string_view u = uri ? uri : "";
            const bool ok = is_app_uri(u) || u.rfind("http://", 0) == 0 || u.rfind("https://", 0) == 0 ||
                            u == "about:srcdoc";
            // App pages only of the window's own kind (its query): a framed
            // page cannot turn the window into another one by moving the
            // top frame.
            const HostWindow* win = static_cast<Host*>(self_ptr)->find_window_by_view(view);
            if (ok && is_app_uri(u) && win && page_variant(u) != page_variant(win->page)) {
                static_cast<Host*>(self_ptr)->warn("refused navigation to " + std::string(u));
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            if (!ok) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            return FALSE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            // The top frame stays on the app.
            auto* resp = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            if (webkit_response_policy_decision_is_main_frame_main_resource(resp)) {
                const char* uri =
                    webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(resp));
                if (!uri || !is_app_uri(uri)) {
                    static_cast<Host*>(self_ptr)->warn(std::string("refused top-frame navigation to ") +
                                                       (uri ? uri : "(none)"));
                    webkit_policy_decision_ignore(decision);
                    return TRUE;
                }
            }
            return FALSE;
        }
        default:
            return FALSE;
    }
}

gboolean Host::on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
    const char* uri = webkit_web_view_get_uri(view);
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request) && uri && is_app_uri(uri)) {
        webkit_permission_request_allow(request);
    } else {
        webkit_permission_request_deny(request);
    }
    return TRUE;
}

HostWindow* Host::find_window(GtkWidget* widget) {
    for (auto& [label, win] : windows_) {
        if (GTK_WIDGET(win->window) == widget) return win.get();
    }
    return nullptr;
}

HostWindow* Host::find_window_by_view(WebKitWebView* view) {
    for (auto& [label, win] : windows_) {
        if (win->state->view == view) return win.get();
    }
    return nullptr;
}

GtkWindow* Host::open_window(const std::string& label, const std::string& page, int width, int height,
                             const std::function<void(GtkWindow*, WebKitWebView*)>& prepare) {
    if (auto it = windows_.find(label); it != windows_.end()) return it->second->window;
    auto win = std::make_unique<HostWindow>();
    win->label = label;
    win->page = page;
    auto state = std::make_shared<ViewState>();
    state->label = label;
    std::weak_ptr<ViewState> weak = state;
    state->queue = std::make_shared<PageQueue>([this, weak] { schedule_drain(weak); });
    win->state = state;

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    const gchar* allow[] = {"brackwen://app/*", nullptr};
    const std::string main_script = main_world_script(label);
    const std::string relay = relay_script(state->token, label);
    WebKitUserScript* page_part =
        webkit_user_script_new(main_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    WebKitUserScript* relay_part = webkit_user_script_new_for_world(
        relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        kWorld.data(), allow, nullptr);
    // The relay runs first so that the page part finds it listening.
    webkit_user_content_manager_add_script(ucm, relay_part);
    webkit_user_content_manager_add_script(ucm, page_part);
    webkit_user_script_unref(relay_part);
    webkit_user_script_unref(page_part);
    g_signal_connect(ucm, "script-message-received::brackwen", G_CALLBACK(&Host::on_script_message), this);
    webkit_user_content_manager_register_script_message_handler_in_world(ucm, "brackwen", kWorld.data());

    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", ucm, nullptr));
    g_object_unref(ucm);
    state->view = view;
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
#ifndef NDEBUG
    webkit_settings_set_enable_developer_extras(settings, TRUE);
#else
    webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif
    if (g_without_gpu && label == "main") {
        // Composited through Mesa's software GL, the workbench costs the web
        // process and this one some 50 MB more (the rasteriser, its shader
        // programs, a texture per layer) and the first frame waits for the
        // GL set-up, for the same pixels that WebKit's CPU painter draws
        // straight into the view. The workbench's style sheets use no 3D
        // transforms, the one thing only the compositor draws. With a GPU
        // the default stands.
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    if (g_getenv("BRACKWEN_WEBVIEW_CONSOLE"))
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&Host::on_decide_policy), this);
    g_signal_connect(view, "permission-request", G_CALLBACK(&Host::on_permission_request), this);
    // A dead web process or a failed top-frame load would leave the window
    // blank for good: the app page is loaded again.
    recover_view_on_failure(view, page, label, [](std::string_view line) { log_line("WARN", line); });
    g_signal_connect(view, "load-changed",
                     to_callback(+[](WebKitWebView*, WebKitLoadEvent event, gpointer p) {
                         if (event != WEBKIT_LOAD_STARTED) return;
                         // A new document: replies of the old one are dropped
                         // and nothing is delivered until its relay is ready.
                         auto* st = static_cast<ViewState*>(p);
                         st->ready = false;
                         std::lock_guard lock(st->reply_mutex);
                         st->page.fetch_add(1);
                         st->queue->clear();
                         st->kept.clear();
                         st->opens.clear();
                         st->handed.clear();
                         st->parts.clear();
                     }),
                     state.get());

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    win->window = GTK_WINDOW(window);
    gtk_window_set_title(win->window, "Brackwen");
    gtk_window_set_decorated(win->window, FALSE);
    gtk_window_set_resizable(win->window, TRUE);
    gtk_window_set_default_size(win->window, width, height);
    if (label == "main") set_window_minimum_size(win->window, 980, 560);
    win->overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(win->overlay), GTK_WIDGET(view));
    win->bands = add_resize_bands(GTK_OVERLAY(win->overlay));
    gtk_container_add(GTK_CONTAINER(window), win->overlay);
    gtk_widget_add_events(window, GDK_STRUCTURE_MASK | GDK_FOCUS_CHANGE_MASK);
    g_signal_connect(window, "delete-event", G_CALLBACK(&Host::on_delete_event), this);
    g_signal_connect(window, "destroy", G_CALLBACK(&Host::on_destroy), this);
    g_signal_connect(window, "configure-event", G_CALLBACK(&Host::on_configure), this);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(&Host::on_focus_in), this);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(&Host::on_focus_out), this);
    g_signal_connect(window, "window-state-event", G_CALLBACK(&Host::on_window_state), this);
    add_drop_events(view, [this, label](std::string payload_json) {
        emit_to(label, "brackwen://webview/drag-drop", std::move(payload_json));
    });
    own_script_dialogs(view, win->window);

    {
        std::lock_guard lock(views_mutex_);
        views_.push_back(state);
    }
    HostWindow* raw = win.get();
    windows_[label] = std::move(win);
    if (prepare) prepare(raw->window, view);
    if (startup_trace_on() && label == "main") {
        g_signal_connect(view, "load-changed", to_callback(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                             if (event == WEBKIT_LOAD_COMMITTED) startup_mark("page committed");
                             if (event == WEBKIT_LOAD_FINISHED) startup_mark("page loaded");
                         }),
                         nullptr);
        g_signal_connect_after(view, "draw", to_callback(+[](GtkWidget*, cairo_t*, gpointer) -> gboolean {
                                   static int draws = 0;
                                   if (++draws <= 3) startup_mark("view drawn #" + std::to_string(draws));
                                   return FALSE;
                               }),
                               nullptr);
    }
    webkit_web_view_load_uri(view, page.c_str());
    gtk_widget_show_all(window);
    if (gtk_window_get_accept_focus(raw->window)) gtk_window_present(raw->window);
    if (label == "main") startup_mark("window shown");
    if (trace_) {
        // Tools that watch the start (benchmarks, window tests) find the
        // window by this id instead of guessing among the process's windows.
        if (auto xid = x11_window_id(raw->window)) {
            char id[32];
            std::snprintf(id, sizeof id, "0x%lx", *xid);
            log_line("TRACE", "window " + label + " is X window " + id);
        }
    }
    return raw->window;
}

WebKitWebView* Host::view_of(const std::string& label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second->state->view;
}

GtkWindow* Host::window_of(const std::string& label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second->window;
}

std::vector<std::string> Host::window_labels() const {
    std::vector<std::string> labels;
    for (const auto& [label, win] : windows_)
        labels.push_back(label);
    return labels;
}

void Host::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self_ptr) {
    auto* self = static_cast<Host*>(self_ptr);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    std::string message(text);
    g_free(text);
    // The 4.1 signal names neither view nor frame: the token and label in the
    // message say which relay sent it.
    auto reading = read_envelope(message);
    const auto* refused = std::get_if<RefusedEnvelope>(&reading);
    const std::string& label = refused ? refused->label.value_or("") : std::get<Envelope>(reading).label;
    const std::string& token = refused ? refused->token.value_or("") : std::get<Envelope>(reading).token;
    auto it = self->windows_.find(label);
    if (it == self->windows_.end() || it->second->state->token != token) {
        self->warn("dropped a bridge message with a wrong token or label");
        return;
    }
    if (refused) {
        // The relay's own page sent it: the call gets its error, so its
        // promise settles; a message without a usable id gets an error event.
        if (!refused->id_json) self->warn("refused a bridge message without a usable id: " + refused->message);
        ViewState& state = *it->second->state;
        state.queue->push_to_drain(refusal_answer(*refused));
        drain(state);
        return;
    }
    Envelope& envelope = std::get<Envelope>(reading);
    ViewState& state = *it->second->state;
    if (envelope.type == "part") {
        const char* uri = state.view ? webkit_web_view_get_uri(state.view) : nullptr;
        if (uri && is_app_uri(uri)) state.parts.add(envelope.id, envelope.text);
        return;
    }
    if (auto error = state.parts.fill(envelope)) {
        state.queue->push_to_drain(
            refusal_answer(RefusedEnvelope{*error, std::to_string(envelope.id), envelope.token, envelope.label}));
        drain(state);
        return;
    }
    // The envelope read above goes on as it is: a session save is megabytes,
    // and parsing it a second time held the window as long again.
    self->handle_message(state.view, std::move(envelope));
}

void Host::handle_message(WebKitWebView* view, Envelope envelope) {
    HostWindow* win = find_window_by_view(view);
    if (!win) return;
    const char* uri = webkit_web_view_get_uri(view);
    if (!uri || !is_app_uri(uri)) {
        warn(std::string("dropped a bridge message from ") + (uri ? uri : "(no page)"));
        return;
    }
    if (envelope.type == "ready") {
        if (win->label == "main") startup_mark("bridge ready");
        win->state->ready = true;
        schedule_drain(win->state);
        return;
    }
    if (envelope.type == "paint") {
        if (win->label == "main") startup_mark("first contentful paint (page)");
        if (trace_)
            log_line("TRACE", "first contentful paint after " + std::to_string(now_ms() - start_ms_) + " ms");
        return;
    }
    if (envelope.type != "invoke") return;
    if (startup_trace_on() && win->label == "main") {
        // What the page asks of the backend while it starts.
        static int calls = 0;
        if (++calls <= 40) startup_mark("call " + envelope.command);
    }

    std::weak_ptr<ViewState> weak = win->state;
    const std::uint64_t id = envelope.id;
    const std::uint64_t page = win->state->page.load();

    // The editor opens every open file again every few seconds to see whether
    // it changed outside. For a command whose reply is cached by its file,
    // the file is still read, in pieces; when its bytes and status are those
    // of the last reply to the same call and the page still holds that
    // reply's text, the reply goes out again as it was, without the whole
    // text in memory or encoded.
    std::shared_ptr<const std::pair<std::string, std::string>> open_call;  // (path, arguments)
    std::optional<FileStamp> before;
    const auto entry = table_.find(envelope.command);
    const std::string file_key = entry ? entry->cached_by_file : std::string();
    if (!file_key.empty() && envelope.args.is_object() && envelope.args.size() == 1 &&
        envelope.args.contains(file_key) && envelope.args[file_key].is_string()) {
        open_call = std::make_shared<const std::pair<std::string, std::string>>(
            envelope.args[file_key].get<std::string>(), envelope.args.dump());
        before = file_status(open_call->first);
    }
    if (before) {
        ViewState& state = *win->state;
        std::optional<FileStamp> known;
        {
            std::lock_guard lock(state.reply_mutex);
            if (state.page.load() == page) known = state.opens.candidate(open_call->second, *before);
        }
        if (known) {
            const auto now = stamp_file(open_call->first, workspace::kWholeTextFileLimit);
            bool answered = false;
            {
                // Queued under the lock, so that nothing telling the page to
                // forget the text can come between.
                std::lock_guard lock(state.reply_mutex);
                auto message = state.page.load() == page ? state.opens.repeat(id, open_call->second,
                                                                              now ? *now : FileStamp{}, state.kept)
                                                         : std::nullopt;
                if (message) {
                    state.queue->push_to_drain(std::move(*message));
                    answered = true;
                }
            }
            if (answered) {
                drain(state);
                return;
            }
        }
    }

    commands::ReplySink sink([this, weak, id, page, open_call, before](Reply reply) {
        auto state = weak.lock();
        if (!state) return;
        // A reply made on the loop (a synchronous command) goes out at once,
        // as the page's call returns, instead of a turn of the loop later.
        const bool on_loop = g_main_context_is_owner(g_main_context_default());
        NamedReply named;
        {
            std::lock_guard lock(state->reply_mutex);
            if (state->page.load() != page) return;  // that page is gone
            const void* owner = state->view;
            const auto bytes_url = [&](std::string bytes) {
                return std::string(kAppOrigin) + std::string(kBytesPathPrefix) + bytes_.put(std::move(bytes), owner);
            };
            const auto text_url = [&](std::string text) {
                if (!can_hand_over(text)) return bytes_url(std::move(text));
                std::string address = std::string(kAppOrigin) + "/__ipc/text/" + random_token();
                state->handed.emplace_back(address, std::move(text));
                return address;
            };
            std::string message =
                reply_message(id, std::move(reply), bytes_url, &state->kept, text_url, before ? &named : nullptr);
            if (on_loop) state->queue->push_to_drain(std::move(message));
            else state->queue->push(std::move(message));
        }
        if (on_loop) drain(*state);
        // Remembered only when the file's status did not move between the
        // open and this digest, so the digest is of the bytes that were sent.
        if (named.tail.empty()) return;
        auto stamp = stamp_file(open_call->first, workspace::kWholeTextFileLimit);
        if (!stamp || !stamp->same_status(*before)) return;
        std::lock_guard lock(state->reply_mutex);
        if (state->page.load() == page) state->opens.remember(open_call->second, std::move(*stamp), std::move(named));
    });

    commands::CommandCall call{envelope.command, std::move(envelope.args), win->label, view,
                               std::move(sink)};
    route_call(table_, call, env_);
}

// --- window events and lifecycle ---------------------------------------------

void Host::shutdown_steps_for(const std::string& label) {
    if (label == "main") commands::run_shutdown_steps();
}

gboolean Host::on_delete_event(GtkWidget* widget, GdkEvent*, gpointer self_ptr) {
    auto* self = static_cast<Host*>(self_ptr);
    if (HostWindow* win = self->find_window(widget)) self->shutdown_steps_for(win->label);
    return FALSE;  // the close is never prevented
}

void Host::on_destroy(GtkWidget* widget, gpointer self_ptr) {
    auto* self = static_cast<Host*>(self_ptr);
    HostWindow* win = self->find_window(widget);
    if (!win) return;
    const std::string label = win->label;
    self->shutdown_steps_for(label);
    {
        std::lock_guard lock(self->views_mutex_);
        std::erase(self->views_, win->state);
    }
    win->state->queue->close();
    self->bytes_.drop_owner(win->state->view);
    win->state->view = nullptr;
    win->window = nullptr;
    self->windows_.erase(label);
    if (self->windows_.empty()) self->quit_loop();
}

gboolean Host::on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer self_ptr) {
    auto* self = static_cast<Host*>(self_ptr);
    HostWindow* win = self->find_window(widget);
    if (!win) return FALSE;
    const int s = gtk_widget_get_scale_factor(widget);
    if (event->width != win->last_w || event->height != win->last_h) {
        win->last_w = event->width;
        win->last_h = event->height;
        self->emit_to(win->label, "brackwen://window/resized",
                      json{{"width", event->width * s}, {"height", event->height * s}}.dump());
    }
    if (event->x != win->last_x || event->y != win->last_y) {
        win->last_x = event->x;
        win->last_y = event->y;
        self->emit_to(win->label, "brackwen://window/moved",
                      json{{"x", event->x * s}, {"y", event->y * s}}.dump());
    }
    return FALSE;
}

gboolean Host::on_focus_in(GtkWidget* widget, GdkEvent*, gpointer self_ptr) {
    auto* self = static_cast<Host*>(self_ptr);
    if (HostWindow* win = self->find_window(widget))
        self->emit_to(win->label, "brackwen://window/focus", "true");
    return FALSE;
}

gboolean Host::on_focus_out(GtkWidget* widget, GdkEvent*, gpointer self_ptr) {
    auto* self = static_cast<Host*>(self_ptr);
    if (HostWindow* win = self->find_window(widget))
        self->emit_to(win->label, "brackwen://window/focus", "false");
    return FALSE;
}

gboolean Host::on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self_ptr) {
    auto* self = static_cast<Host*>(self_ptr);
    HostWindow* win = self->find_window(widget);
    if (!win) return FALSE;
    // No resize bands while maximized or full screen.
    const bool edges =
        !(event->new_window_state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN));
    for (GtkWidget* band : win->bands)
        gtk_widget_set_visible(band, edges);
    return FALSE;
}

void Host::quit_loop() {
    if (quit_called_) return;
    quit_called_ = true;
    gtk_main_quit();
}

void Host::restart() {
    restart_requested_ = true;
    std::vector<GtkWindow*> open;
    for (auto& [label, win] : windows_)
        open.push_back(win->window);
    for (GtkWindow* w : open)
        gtk_widget_destroy(GTK_WIDGET(w));
    quit_loop();
}

void Host::setup_app() {
    if (auto failure = commands::run_startup_prompt_sync()) {
        log_line("WARN", "Unable to synchronize Agent prompt defaults at startup: " + *failure);
    }
    GtkWindow* main = window_of("main");
    if (!main) return;
    GdkPixbuf* icon = window_icon_pixbuf();
    if (!icon) {
        std::fprintf(stderr, "Failed to setup app: the window icon image is invalid\n");
        std::exit(1);
    }
    gtk_window_set_icon(main, icon);
    g_object_unref(icon);
}

int Host::run() {
    startup_mark("host built");
    build_context();
    startup_mark("web context ready");
    bind_host_operations(table_, *this);
    bind_completion_toast_operations(table_, *this);
    pdf_export::bind_pdf_export(table_, *this);
    {
        auto updater = std::make_shared<update::Updater>(update::config_from_build());
        updater->clean_at_start();
        update::bind_updater_rows(table_, std::move(updater));
    }
    if (options_.extra_commands) options_.extra_commands(table_);
    env_.main = this;
    // Command bodies and their workers emit through a sink that the exit
    // handling closes before the host goes away.
    env_.app = workspace::background_sink(this).get();
    open_window("main", options_.main_page, 1280, 760);
    setup_app();
    startup_mark("setup done");
    if (options_.on_ready) options_.on_ready(*this);
    g_timeout_add_seconds(
        10,
        [](gpointer p) -> gboolean {
            auto* self = static_cast<Host*>(p);
            self->bytes_.expire();
            self->forget_kept_texts();
            return G_SOURCE_CONTINUE;
        },
        this);
    gtk_main();
    // The loop has ended with the last window: the exit handling, then the
    // background threads, before anything of the host goes away.
    commands::run_shutdown_steps();
    commands::finish_background_work();
    return 0;
}

}  // namespace

int run_desktop_app(HostOptions options) {
    startup_mark("host entered");
    // The provider key stays in memory: the web processes, the network
    // process and every program started from here are spawned without it.
    platform::withhold_secret_variables();
    // Client positions are ignored on Wayland; the window operations need them.
    g_setenv("GDK_BACKEND", "x11", FALSE);
    g_without_gpu = paint_on_the_cpu_without_a_gpu();
    platform::keep_freed_memory_for_reuse();
    const auto argv = options.argv;
    GError* error = nullptr;
    if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &error)) {
        // The toolkit's own text ("Cannot open display: ") leaves the name
        // empty: name the display, and say what to do, as a start without
        // any display does. Opening the display is all that can fail here.
        const char* variable = g_str_has_prefix(g_getenv("GDK_BACKEND") ? g_getenv("GDK_BACKEND") : "", "wayland")
                                   ? "WAYLAND_DISPLAY"
                                   : "DISPLAY";
        std::fprintf(stderr,
                     "failed to build Brackwen: cannot open the display \"%s\" named by %s.\n"
                     "Check that its display server is running and lets this user in (XAUTHORITY), or start\n"
                     "brackwen in a desktop session or under xvfb-run; brackwen-agent-cli runs an agent\n"
                     "request without a display. See brackwen --help.\n",
                     g_getenv(variable) ? g_getenv(variable) : "", variable);
        if (error) g_error_free(error);
        return 1;
    }
    startup_mark("display open");
    workspace::set_startup_arguments(argv.empty() ? std::vector<std::string>{}
                                                  : std::vector<std::string>(argv.begin() + 1, argv.end()));
    platform::set_clipboard_facility(make_gtk_clipboard());
    bool restart = false;
    {
        Host host(std::move(options));
        host.run();
        restart = host.restart_requested();
    }
    if (restart && !argv.empty()) {
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
        // The new instance reads the key from its environment again.
        std::vector<std::string> environment = platform::environment_with_withheld();
        std::vector<char*> envp;
        for (auto& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        pid_t pid = 0;
        // After an install the restart starts the newly installed version.
        const std::string executable = update::restart_executable().string();
        const int rc = posix_spawn(&pid, executable.c_str(), nullptr, &attr, args.data(), envp.data());
        posix_spawnattr_destroy(&attr);
        if (rc != 0) std::fprintf(stderr, "Unable to restart Brackwen: %s\n", g_strerror(rc));
    }
    return 0;
}

}  // namespace brackwen::app
