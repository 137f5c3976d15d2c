// brackwen-test-host: the real dispatcher, bindings and embedded assets on a
// loopback HTTP server, with the bridge over a WebSocket, so that a browser
// can drive the interface against the real backend. Never installed.
//
// usage: brackwen-test-host --user-dir D [--workspace W] [--website URL]
//                           [--fail-command NAME] [--notifications granted]
//   --website: the address the page commands open, as a release build has
//   one compiled in (tests point it at a scheme handled by a private
//   mimeapps.list).
//   --fail-command: the command NAME rejects every call (repeatable).
//   --update-endpoint URL, --update-pubkey BASE64, --install-root DIR: the
//   updater's feed, key and install layout; `process.restart` then logs
//   "RESTART <program>" instead of restarting.
//   --notifications granted: the notification operations grant permission
//   and accept `notification.notify` (logged as every operation is).
// First line on standard output: "READY http://127.0.0.1:<port>/ <token>".
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib-unix.h>
#include <libsoup/soup.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/assets.h"
#include "app/bridge.h"
#include "app/capability.h"
#include "app/envelope_check.h"
#include "app/page_settings.h"
#include "app/policy.h"
#include "app/save_name.h"
#include "app/update/updater_rows.h"
#include "base/base64.h"
#include "commands/bindings.h"
#include "commands/shell_bodies.h"
#include "commands/shutdown.h"
#include "completion_stand_ins.h"
#include "platform/clipboard.h"
#include "workspace/text_files.h"

namespace {

using brackwen::commands::Reply;
using nlohmann::json;
namespace app = brackwen::app;
namespace cmd = brackwen::commands;

template <typename F>
GCallback to_callback(F* f) {
    // GObject stores each handler as a plain GCallback and calls it with the signal's own
    // signature, so the function passed in must match that signal exactly; the compiler no longer
    // checks it after this cast.
    return reinterpret_cast<GCallback>(f);
}

// The largest reply test_bytes makes: a page must not make the host
// allocate whatever it names.
constexpr std::uint64_t kMaxTestBytes = 256u << 20;

// The values of `name` in a query text; a repeated one is refused by the
// caller, so no parser's choice between them matters.
std::vector<std::string> query_values(const char* query, std::string_view name) {
    std::vector<std::string> values;
    if (!query) return values;
    gchar** parts = g_strsplit(query, "&", -1);
    for (gchar** part = parts; *part; ++part) {
        std::string_view item(*part);
        const auto equals = item.find('=');
        // Without an equals sign find gives npos and substr takes the whole item, so "token" alone
        // counts as a match with an empty value. The query "token=a&x=1&token=b" yields {"a",
        // "b"}.
        if (item.substr(0, equals) != name) continue;
        const std::string raw(equals == std::string_view::npos ? std::string_view()
                                                               : item.substr(equals + 1));
        // The unescape needs a terminated string, which a view into the split part after the
        // equals sign would not state clearly, hence the copy in raw. It returns null for a
        // malformed escape; the value is then kept as an empty string, so the item still counts
        // towards the number of matches.
        gchar* value = g_uri_unescape_string(raw.c_str(), nullptr);
        values.emplace_back(value ? value : "");
        g_free(value);
    }
    g_strfreev(parts);
    return values;
}

// One connected page.
struct Page {
    // Holds a reference of its own, taken in on_socket and dropped by the "closed" handler, which
    // also sets this to null so that a drain still waiting on the main loop does not touch the
    // socket.
    SoupWebsocketConnection* conn = nullptr;  // main thread only
    std::shared_ptr<app::PageQueue> queue;
    // The long reply texts this page keeps, named in the order it receives them.
    std::mutex reply_mutex;
    // Touched only with reply_mutex held, since replies may be built on worker threads.
    app::KeptTexts kept;
    // Argument texts sent ahead of their calls in parts, as the desktop
    // window takes them; main thread only.
    app::ArgumentParts parts;
};

// Joins the command table to the page. The main loop serves HTTP and the bridge socket; each text
// message goes to handle(), which checks it and dispatches the command or answers the operation
// itself. Replies and events may come from other threads, so they are pushed to a page's queue,
// and the queue has post() drain it on the main loop, the one place that writes to the socket.
// mutex_ covers the page set and the queued dialog answers. Rows are bound before listen(), so no
// request meets a half-filled table.
class TestHost final : public brackwen::AppHandle, public cmd::MainExecutor {
  public:
    TestHost(std::string website, std::string workspace, bool notifications_granted)
        : notifications_granted_(notifications_granted) {
        // The table already holds the rows of build_command_table here, because the member
        // initialisers run before this body; the binds below add to it or put test versions in
        // place.
        brackwen::test_host::bind_completion_stand_ins(table_);
        if (!website.empty()) bind_website_pages(std::move(website));
        if (!workspace.empty()) bind_startup_workspace(std::move(workspace));
        cmd::bind<cmd::arg::Unsigned>(table_, {"test_bytes", cmd::Mode::async}, {"size"},
                                      [](std::uint64_t size) -> brackwen::Result<cmd::Bytes> {
                                          // The size comes from the page, so it is checked before
                                          // the string is allocated. Exactly 268435456 bytes still
                                          // pass.
                                          if (size > kMaxTestBytes)
                                              return brackwen::make_error("test_bytes size is too large");
                                          std::string data(size, '\0');
                                          for (std::uint64_t i = 0; i < size; ++i) {
                                              // A fixed pattern lets the page check the content as
                                              // well as the length: the bytes start 7, 138, 13,
                                              // the third being 269 reduced to its low eight bits.
                                              // As 131 is odd, the pattern repeats after 256
                                              // bytes.
                                              data[i] = static_cast<char>((i * 131 + 7) & 0xFF);
                                          }
                                          return cmd::Bytes{std::move(data)};
                                      });
        // Emits `count` events {streamId, seq} from a worker thread, then
        // replies: every event must reach the page before the reply.
        cmd::bind<cmd::arg::App, cmd::arg::Text, cmd::arg::Unsigned>(
            table_, {"test_emit", cmd::Mode::async}, {"", "streamId", "count"},
            [](brackwen::AppHandle* handle, std::string stream,
               std::uint64_t count) -> brackwen::Result<bool> {
                for (std::uint64_t i = 0; i < count; ++i) {
                    // With count 3 the page gets delta 0, delta 1 and done 2. With count 0 the
                    // loop does not run, so no "done" is sent and only the reply arrives.
                    json event = {{"streamId", stream},
                                  {"event", {{"type", i + 1 == count ? "done" : "delta"}, {"seq", i}}}};
                    handle->emit("brackwen-ai-stream", event.dump());
                    if (i % 16 == 0) std::this_thread::yield();
                }
                return true;
            });
        // Fills the in-memory clipboard the clipboard rows read here: text, a
        // PNG (decoded to its pixels), and the errors each read reports.
        brackwen::platform::set_clipboard_facility(clipboard_);
        // Each call replaces the whole contents: an argument left out clears that part instead of
        // keeping the value from an earlier call.
        cmd::bind<cmd::arg::OptionalText, cmd::arg::OptionalText, cmd::arg::OptionalText, cmd::arg::OptionalText>(
            table_, {"test_clipboard_set"}, {"text", "pngBase64", "textError", "imageError"},
            [this](std::optional<std::string> text, std::optional<std::string> png, std::optional<std::string> text_error,
                   std::optional<std::string> image_error) -> brackwen::Result<bool> {
                brackwen::platform::MemoryClipboard::Contents contents{std::move(text), std::nullopt,
                                                                        std::move(text_error), std::move(image_error)};
                if (png) {
                    // Decoded before set() is reached, so a bad PNG fails the call and leaves the
                    // previous clipboard contents as they were.
                    auto image = decode_png(*png);
                    if (!image) return std::move(image).error();
                    contents.image = std::move(*image);
                }
                clipboard_->set(std::move(contents));
                return true;
            });
        // The answers the next dialogs give (a path, a list, or null).
        cmd::bind<cmd::arg::JsonValue>(table_, {"test_queue_dialog_answer"}, {"answer"}, [this](json answer) {
            // Answers are added at the back here and taken from the front in operation(), so
            // dialogs get them in the order queued. The lock is the same one the taking side
            // holds.
            std::lock_guard lock(mutex_);
            dialog_answers_.push_back(std::move(answer));
            return true;
        });
        // Commands reach the main loop and the event sink through these two pointers, both to this
        // object, so it must outlive every call in progress; main() never deletes it.
        env_.main = this;
        env_.app = this;
    }

    // A PNG's pixels as unpadded RGBA rows, alpha 255 added when absent.
    static brackwen::Result<brackwen::platform::ClipboardImage> decode_png(const std::string& base64) {
        auto bytes = brackwen::decode_base64(base64);
        if (!bytes) return std::move(bytes).error();
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        GError* error = nullptr;
        // Writing feeds the decoder and closing makes it finish, so a truncated file may be
        // reported only by the close. The close is skipped when the write has already failed,
        // which keeps the first error in place.
        const bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()),
                                                bytes->size(), &error) &&
                        gdk_pixbuf_loader_close(loader, &error);
        if (!ok) {
            std::string message = error ? error->message : "not a PNG";
            if (error) g_error_free(error);
            g_object_unref(loader);
            return brackwen::make_error(message);
        }
        // The pixbuf belongs to the loader and no reference is taken, so the loader may be
        // released only after the pixels have been copied.
        GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        brackwen::platform::ClipboardImage image;
        image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf));
        image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf));
        const int channels = gdk_pixbuf_get_n_channels(pixbuf);
        const int stride = gdk_pixbuf_get_rowstride(pixbuf);
        const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
        for (std::uint32_t y = 0; y < image.height; ++y) {
            for (std::uint32_t x = 0; x < image.width; ++x) {
                // The stride can exceed width times channels because rows may be padded. With 3
                // channels, width 2 and stride 8, pixel x=1 of row y=1 starts at byte 8 + 3 = 11,
                // not at 9. The output has no padding: that 2 by 2 image gives 16 bytes.
                const guchar* px = pixels + y * stride + x * channels;
                image.rgba.append({static_cast<char>(px[0]), static_cast<char>(px[1]), static_cast<char>(px[2]),
                                   static_cast<char>(channels == 4 ? px[3] : 255)});
            }
        }
        g_object_unref(loader);
        return image;
    }

    // The page commands with the given address instead of the compiled one;
    // the same bodies open it.
    void bind_website_pages(std::string website) {
        // Static so that the captureless lambdas below can read it for as long as the table keeps
        // them. It is one value for the process, so a second host would change the address for the
        // first.
        static std::string address;
        address = std::move(website);
        cmd::bind<>(table_, {"open_portable_download_page"}, {},
                    [] { return cmd::open_website_page(address, ""); });
        cmd::bind<>(table_, {"open_user_guide_page"}, {},
                    [] { return cmd::open_website_page(address, "/guide.html"); });
        cmd::bind<>(table_, {"open_webview2_download_page"}, {},
                    [] { return cmd::open_website_page(address, "/guide.html#system-requirements"); });
    }

    // The workspace the interface opens at start, as the desktop program's
    // own command will answer it from its start-up arguments.
    void bind_startup_workspace(std::string workspace) {
        // The list takes a copy, and the lambda below then moves the string away, so this call has
        // to come first.
        brackwen::workspace::set_startup_arguments({workspace});
        cmd::bind<>(table_, {"startup_workspace_path"}, {},
                    [workspace = std::move(workspace)] { return std::optional<std::string>(workspace); });
    }

    // Starts the server and announces it. The port is known only after the listen call, and the
    // Host value, the origin and the policy are built from it, so they are set before the handlers
    // that use them are added. Returns false when no port could be opened.
    bool listen() {
        server_ = soup_server_new("server-header", "brackwen-test-host", nullptr);
        GError* error = nullptr;
        // Port 0 lets the system pick a free one, so several hosts can run side by side. With IPv4
        // only there is a single address to read back below.
        if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
            std::fprintf(stderr, "cannot listen: %s\n", error->message);
            return false;
        }
        GSList* uris = soup_server_get_uris(server_);
        port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        host_ = "127.0.0.1:" + std::to_string(port_);
        origin_ = "http://" + host_;
        policy_ = app::served_content_security_policy("ws://127.0.0.1:" + std::to_string(port_));
        // Upgrades from any other Origin are refused before they reach us.
        soup_server_add_websocket_handler(server_, "/__ipc", origin_.c_str(), nullptr, &TestHost::on_socket,
                                          this, nullptr);
        // A null path makes this the handler for whatever no more specific path takes, which is
        // how assets and unknown paths arrive.
        soup_server_add_handler(server_, nullptr, &TestHost::on_http, this, nullptr);
        // Longer paths than the socket's own, so the socket does not take them.
        soup_server_add_handler(server_, "/__ipc/bridge.js", &TestHost::on_http, this, nullptr);
        soup_server_add_handler(server_, "/__ipc/bytes", &TestHost::on_http, this, nullptr);
        // Printed last because a waiting test may connect as soon as it reads the line; by now the
        // socket is listening and the handlers are in place.
        std::printf("READY %s/ %s\n", origin_.c_str(), token_.c_str());
        // Standard output is fully buffered when it is a pipe, so without the flush the reader
        // could wait for a line that stays in this process.
        std::fflush(stdout);
        return true;
    }

    // May be called from a worker, as test_emit does. The message is built once before the lock
    // and the same text goes to every page. Pushing under mutex_ is possible because the queue's
    // wake-up only calls post(), which does not take that mutex.
    void emit(std::string_view event, std::string payload_json) override {
        const std::string message = app::event_message(event, payload_json);
        std::lock_guard lock(mutex_);
        for (auto& page : pages_)
            page->queue->push(message);
    }
    void emit_to(std::string_view, std::string_view event, std::string payload_json) override {
        emit(event, std::move(payload_json));  // every page here is "main"
    }
    // Hands work to the main loop from whichever thread calls. GLib carries a plain pointer, so
    // the function is moved to the heap; the destroy notify frees it after its one run, or if the
    // source is removed without running.
    void post(std::function<void()> work) override {
        auto* boxed = new std::function<void()>(std::move(work));
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer p) -> gboolean {
                (*static_cast<std::function<void()>*>(p))();
                return G_SOURCE_REMOVE;
            },
            boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    }

  private:
    static void on_http(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                        gpointer self_ptr) {
        auto* self = static_cast<TestHost*>(self_ptr);
        SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
        // Set ahead of the checks, so refusals and 404 answers carry both headers too.
        soup_message_headers_append(headers, "Content-Security-Policy", self->policy_.c_str());
        soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
        // The Host must equal the loopback address and port exactly: "localhost" with the right
        // port gets 421 as well.
        if (!self->own_host(msg)) {
            soup_server_message_set_status(msg, 421, nullptr);
            return;
        }
        const std::string method = soup_server_message_get_method(msg);
        if (method != "GET" && method != "HEAD") {
            soup_server_message_set_status(msg, 405, nullptr);
            return;
        }
        std::string p = path ? path : "/";
        // The start page has a single name from here on, so the asset lookup and the policy step
        // below both test "/index.html".
        if (p == "/") p = "/index.html";
        if (p == "/__ipc/bridge.js") {
            const std::string src = app::websocket_bridge_source();
            soup_server_message_set_status(msg, 200, nullptr);
            // The source is a local string that is gone when this handler returns, so libsoup must
            // take its own copy.
            soup_server_message_set_response(msg, "text/javascript; charset=utf-8", SOUP_MEMORY_COPY,
                                             src.data(), src.size());
            return;
        }
        if (p.rfind(app::kBytesPathPrefix, 0) == 0) {
            // The rest of the path is the name that put() returned when a reply's bytes were
            // stored; see the address built in handle(). An unknown name gives 404.
            auto bytes = self->bytes_.take(std::string_view(p).substr(app::kBytesPathPrefix.size()), nullptr);
            if (!bytes) {
                soup_server_message_set_status(msg, 404, nullptr);
                return;
            }
            soup_message_headers_append(headers, "Cache-Control", "no-store");
            // Hands the bytes over without copying them, which matters for results of up to 256
            // MiB. The string lives on the heap, the GBytes points into it, and the free function
            // deletes it when the last reference goes. The response body takes a reference, so the
            // local one is dropped below.
            auto* held = new std::string(std::move(*bytes));
            GBytes* body = g_bytes_new_with_free_func(
                held->data(), held->size(), [](gpointer d) { delete static_cast<std::string*>(d); }, held);
            soup_server_message_set_status(msg, 200, nullptr);
            soup_message_headers_set_content_type(headers, "application/octet-stream", nullptr);
            soup_message_body_append_bytes(soup_server_message_get_response_body(msg), body);
            g_bytes_unref(body);
            return;
        }
        auto asset = app::load_asset(p);
        if (!asset) {
            soup_server_message_set_status(msg, 404, nullptr);
            soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_STATIC, "Not found", 9);
            return;
        }
        // Only the start page gets the policy written into its markup; it is the same text as the
        // header, with this run's port in it.
        if (p == "/index.html") asset->bytes = app::index_with_policy_meta(asset->bytes, self->policy_);
        soup_server_message_set_status(msg, 200, nullptr);
        const std::string type(asset->content_type);
        soup_server_message_set_response(msg, type.c_str(), SOUP_MEMORY_COPY, asset->bytes.data(),
                                         asset->bytes.size());
    }

    // Runs once the upgrade is complete, so a refusal is a close frame and not an HTTP status. An
    // accepted socket gets a Page, a queue that drains on the main loop, and the two signal
    // handlers that end in handle() or in the clean-up.
    static void on_socket(SoupServer*, SoupServerMessage* msg, const char*, SoupWebsocketConnection* conn,
                          gpointer self_ptr) {
        auto* self = static_cast<TestHost*>(self_ptr);
        // Any page may open a loopback socket: the token is required too,
        // exactly once, and a name that resolves here by rebinding is no
        // way in.
        GUri* uri = soup_server_message_get_uri(msg);
        const auto tokens = query_values(g_uri_get_query(uri), "token");
        // Two tokens are refused even when both are right, and so is none. The size test must come
        // first, since front() on an empty list is undefined.
        if (tokens.size() != 1 || tokens.front() != self->token_ || !self->own_host(msg)) {
            self->warn("refused a bridge socket with a wrong token or Host");
            soup_websocket_connection_close(conn, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION, "token");
            return;
        }
        // libsoup closes a connection whose incoming message exceeds its limit, and its default is
        // small for calls that carry file contents. This allows 512 MiB.
        soup_websocket_connection_set_max_incoming_payload_size(conn, 512u << 20);
        auto page = std::make_shared<Page>();
        page->conn = SOUP_WEBSOCKET_CONNECTION(g_object_ref(conn));
        // The page owns the queue and the queue owns the callback, so a shared pointer captured
        // there would form a cycle and the page would never be freed.
        std::weak_ptr<Page> weak = page;
        page->queue = std::make_shared<app::PageQueue>([self, weak] {
            // The callback can run on the thread that pushed, while the socket belongs to the main
            // loop, so it sends nothing itself and only posts the drain.
            self->post([weak] {
                auto pg = weak.lock();
                if (!pg) return;
                for (;;) {
                    // Takes batches until none is left, so messages pushed while one is being sent
                    // go out in the same run. A batch taken when the socket is no longer open is
                    // dropped, and the loop still ends.
                    std::string batch = pg->queue->take_batch();
                    if (batch.empty()) return;
                    if (pg->conn &&
                        soup_websocket_connection_get_state(pg->conn) == SOUP_WEBSOCKET_STATE_OPEN) {
                        soup_websocket_connection_send_text(pg->conn, batch.c_str());
                    }
                }
            });
        });
        {
            std::lock_guard lock(self->mutex_);
            self->pages_.insert(page);
        }
        // One holder serves both signals. Only the "message" connection has a destroy notify, so
        // it is deleted once; the "closed" handler borrows it. Its shared pointer keeps the page
        // alive while the handlers are connected.
        auto* holder = new std::pair<TestHost*, std::shared_ptr<Page>>(self, page);
        g_signal_connect_data(
            conn, "message",
            to_callback(+[](SoupWebsocketConnection*, gint type, GBytes* message, gpointer p) {
                auto* h = static_cast<std::pair<TestHost*, std::shared_ptr<Page>>*>(p);
                // The bridge speaks JSON text; binary frames are ignored without an answer.
                if (type != SOUP_WEBSOCKET_DATA_TEXT) return;
                gsize size = 0;
                // The payload is not treated as a terminated string: its length is passed on, so a
                // zero byte inside it does not cut the message short.
                const char* data = static_cast<const char*>(g_bytes_get_data(message, &size));
                h->first->handle(h->second, std::string(data, size));
            }),
            holder,
            [](gpointer p, GClosure*) {
                delete static_cast<std::pair<TestHost*, std::shared_ptr<Page>>*>(p);
            },
            GConnectFlags(0));
        g_signal_connect(conn, "closed", to_callback(+[](SoupWebsocketConnection* c, gpointer p) {
                             auto* h = static_cast<std::pair<TestHost*, std::shared_ptr<Page>>*>(p);
                             // The queue is closed before the page leaves the set, so its end does
                             // not depend on who else still holds the page, such as a reply in
                             // progress.
                             h->second->queue->close();
                             {
                                 std::lock_guard lock(h->first->mutex_);
                                 h->first->pages_.erase(h->second);
                             }
                             h->second->conn = nullptr;
                             // Drops the reference taken in on_socket. The pointer in the page was
                             // cleared first, so it does not outlast that reference.
                             g_object_unref(c);
                         }),
                         holder);
    }

    // The request named this server by its own loopback address and port.
    bool own_host(SoupServerMessage* msg) const {
        const char* host = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Host");
        // A request without a Host header counts as foreign.
        return host && host_ == host;
    }

    void warn(std::string_view line) {
        // The limiter decides whether a line is printed, and the text it hands back is what
        // appears, so a page that repeats bad messages does not flood standard error.
        if (auto admitted = warn_limiter_.admit(line)) std::fprintf(stderr, "[WARN] %s\n", admitted->c_str());
    }

    // An error reply on the page's own socket.
    static void refuse(const std::shared_ptr<Page>& page, std::string_view id_json,
                       std::string_view message) {
        page->queue->push(app::refusal_reply(id_json, message));
    }

    // Takes one bridge message through its checks in order: readable envelope, token and label,
    // type, argument parts, then operation or command. A failed "invoke" is answered whenever its
    // id is known, because the page waits on that id; messages of other kinds have no waiting
    // caller and are only logged or ignored.
    void handle(const std::shared_ptr<Page>& page, const std::string& text) {
        auto reading = app::read_envelope(text);
        if (auto* refused = std::get_if<app::RefusedEnvelope>(&reading)) {
            // Answered when it names an id, so the caller's promise settles.
            if (refused->id_json) return refuse(page, *refused->id_json, refused->message);
            return warn("dropped a bridge message without a usable id");
        }
        auto envelope = std::get<app::Envelope>(std::move(reading));
        if (envelope.token != token_ || envelope.label != "main") {
            if (envelope.type == "invoke")
                return refuse(page, std::to_string(envelope.id),
                              "Invalid bridge message: wrong token or label");
            return warn("dropped a bridge message with a wrong token or label");
        }
        // A part carries no command. It is stored under its id until the "invoke" with its
        // arguments arrives, so the parts must be sent first.
        if (envelope.type == "part") return page->parts.add(envelope.id, envelope.text);
        if (envelope.type != "invoke") return;
        // Puts the stored parts into the envelope, so it must run before the arguments are read or
        // moved below.
        if (auto error = page->parts.fill(envelope)) return refuse(page, std::to_string(envelope.id), *error);
        std::weak_ptr<Page> weak = page;
        const std::uint64_t id = envelope.id;
        // The sink may be answered later and on another thread. It holds the page weakly, so a
        // reply to a page that has gone is dropped.
        cmd::ReplySink sink([this, weak, id](Reply reply) {
            auto pg = weak.lock();
            if (!pg) return;
            // Naming a long text and pushing the message that refers to it happen under one lock.
            // Otherwise two workers could take their names in one order and push in the other, and
            // the page would match texts to the wrong replies.
            std::lock_guard lock(pg->reply_mutex);
            pg->queue->push(app::reply_message(
                id, std::move(reply),
                [&](std::string bytes) {
                    // Raw bytes are stored here and the reply carries only their address, which
                    // the page fetches over HTTP and on_http serves.
                    return origin_ + std::string(app::kBytesPathPrefix) + bytes_.put(std::move(bytes), nullptr);
                },
                &pg->kept));
        });
        const std::string& name = envelope.command;
        // Operations with a row of their own (the updater's, the restart)
        // run through the table like commands; the rest get neutral answers.
        if (app::is_framework_operation(name)) {
            // Checked before the table, so an operation that is not allowed is refused even when
            // it has a row.
            if (!app::operation_allowed(name)) {
                sink.answer(Reply::error(app::not_allowed_text(name)));
                return;
            }
            if (!table_.find(name)) {
                operation(name, envelope.args, sink);
                return;
            }
        }
        // Only the arguments are moved out of the envelope; name still refers to its command,
        // which the not-found text needs. The sink moves into the call, so from here the answer
        // goes through call.reply. The page's address tells the command which page is calling.
        cmd::CommandCall call{name, std::move(envelope.args), "main", page.get(), std::move(sink)};
        // False means no row of that name was found, and nothing has answered yet.
        if (!cmd::dispatch_command(table_, call, env_))
            call.reply.answer(Reply::error(cmd::not_found_text(name)));
    }

    // Neutral answers for the window, logged so a test can read them.
    void operation(const std::string& name, const json& args, cmd::ReplySink& sink) {
        // Logged before any branch, so operations that end in an error show up as well.
        std::fprintf(stderr, "[op] %s %s\n", name.c_str(), args.dump().c_str());
        auto value = [&](const json& v) { sink.answer(Reply::json(v.dump())); };
        if (name == "dialog.open" || name == "dialog.save" || name == "dialog.message") {
            // The lock stays held while the answer is sent. That works because the sink takes the
            // page's reply_mutex and not this one; code reached from a reply must not take mutex_.
            std::lock_guard lock(mutex_);
            // With nothing queued the dialog counts as cancelled. Message dialogs draw on the same
            // queue, so a test must queue answers for them in turn too.
            if (dialog_answers_.empty()) return value(nullptr);
            json answer = std::move(dialog_answers_.front());
            dialog_answers_.pop_front();
            // A queued answer stands for what the user typed, read as the
            // desktop host reads a save chooser's choice.
            const auto proposed = args.find("defaultPath");
            // Only a save dialog with a proposed path and a text answer goes through the name
            // rule; a null answer stays a cancel, and lists pass unchanged.
            if (name == "dialog.save" && answer.is_string() && proposed != args.end() && proposed->is_string())
                answer = app::save_dialog_path(answer.get<std::string>(), proposed->get<std::string>());
            return value(answer);
        }
        if (name == "event.emit" || name == "event.emit_to") {
            const auto payload = args.find("payload");
            // A missing payload is sent as JSON null, so the page still gets a valid event.
            emit(args.value("event", ""), payload == args.end() ? "null" : payload->dump());
            return value(nullptr);
        }
        if (name == "window.inner_size" || name == "window.outer_size" || name == "webview.webview_size") {
            return value({{"width", 1280}, {"height", 760}});
        }
        if (name == "window.inner_position" || name == "window.outer_position" ||
            name == "window.cursor_position" || name == "webview.webview_position") {
            return value({{"x", 0}, {"y", 0}});
        }
        if (name == "window.scale_factor") return value(1);
        if (name == "window.is_focused" || name == "window.is_visible" || name == "window.is_resizable" ||
            name == "window.is_enabled" || name == "window.is_maximizable" ||
            name == "window.is_minimizable" || name == "window.is_closable" ||
            name == "app.supports_multiple_windows") {
            return value(true);
        }
        // Comes after the list of true answers, so it catches the remaining state questions:
        // "window.is_maximizable" is true above, while "window.is_maximized" ends here as false.
        if (name.rfind("window.is_", 0) == 0) return value(false);
        if (name == "window.title") return value("Brackwen");
        if (name == "window.get_all_windows" || name == "webview.get_all_webviews")
            return value(json::array({"main"}));
        if (name == "window.current_monitor" || name == "window.primary_monitor" ||
            name == "window.monitor_from_point" || name == "window.available_monitors") {
            json m = {{"name", "test"},
                      {"position", {{"x", 0}, {"y", 0}}},
                      {"size", {{"width", 1920}, {"height", 1080}}},
                      {"workArea",
                       {{"position", {{"x", 0}, {"y", 0}}}, {"size", {{"width", 1920}, {"height", 1080}}}}},
                      {"scaleFactor", 1}};
            // The same monitor answers all four; only the plural operation wraps it in a list.
            return value(name == "window.available_monitors" ? json::array({m}) : m);
        }
        if (name == "app.version") return value("0.6.2");
        if (name == "app.identifier") return value("com.brackwen.app");
        // When granted, the whole group is settled here, and operations such as
        // "notification.notify" get null. Without the grant only the permission questions below
        // are answered, and "notification.notify" falls through to the not-supported error.
        if (notifications_granted_ && name.rfind("notification.", 0) == 0) {
            if (name == "notification.is_permission_granted") return value(true);
            if (name == "notification.request_permission" || name == "notification.permission_state")
                return value("granted");
            return value(nullptr);
        }
        if (name == "notification.is_permission_granted") return value(false);
        if (name == "notification.request_permission" || name == "notification.permission_state") {
            return value("denied");
        }
        // Broad prefixes have to stay behind the specific names above, or those would get null
        // instead of their values.
        if (name.rfind("window.", 0) == 0 || name.rfind("event.", 0) == 0 || name.rfind("app.", 0) == 0 ||
            name == "webview.execute_editing_command" || name == "webview.internal_toggle_devtools") {
            return value(nullptr);
        }
        sink.answer(Reply::error(app::not_supported_text(name)));
    }

    cmd::CommandTable table_ = cmd::build_command_table();
    std::shared_ptr<brackwen::platform::MemoryClipboard> clipboard_ =
        std::make_shared<brackwen::platform::MemoryClipboard>();
    cmd::DispatchEnv env_{};
    app::BytesStore bytes_;
    SoupServer* server_ = nullptr;
    int port_ = 0;
    // Address and port without a scheme, in the form a Host header has for a port other than 80.
    std::string host_;
    std::string origin_;
    std::string policy_;
    app::LogLimiter warn_limiter_;
    // Made anew for each host and printed on the READY line. It is required twice: in the socket's
    // query when connecting, and in every envelope.
    std::string token_ = app::random_token();
    // Guards pages_ and dialog_answers_, which worker threads and the main loop both reach.
    std::mutex mutex_;
    std::set<std::shared_ptr<Page>> pages_;
    std::deque<json> dialog_answers_;
    bool notifications_granted_ = false;

  public:
    // Called after the constructor, so it also replaces rows that were bound there.
    void make_command_fail(const std::string& name) { brackwen::test_host::make_command_fail(table_, name); }
    // The updater rows on the given feed, key and install root, and a
    // restart that only logs the program it would start.
    void bind_updater(brackwen::app::update::UpdaterConfig config) {
        brackwen::app::update::bind_updater_rows(table_,
                                                 std::make_shared<brackwen::app::update::Updater>(std::move(config)));
        // Logs the program path and reports success, and the process keeps running, so a test can
        // go on reading its output.
        cmd::bind<>(table_, {"process.restart", cmd::Mode::sync}, {}, [] {
            std::fprintf(stderr, "RESTART %s\n", brackwen::app::update::restart_executable().c_str());
            return true;
        });
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::string user_dir, workspace, website;
    std::vector<std::string> failing;
    bool notifications_granted = false;
    brackwen::app::update::UpdaterConfig update_config = brackwen::app::update::config_from_build();
    // Options are read in pairs. An unknown key is skipped together with its value, and a last key
    // without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--user-dir") {
            user_dir = argv[i + 1];
        } else if (key == "--workspace") {
            workspace = argv[i + 1];
        } else if (key == "--website") {
            website = argv[i + 1];
        } else if (key == "--fail-command") {
            failing.emplace_back(argv[i + 1]);
        } else if (key == "--notifications") {
            // Any value other than "granted" leaves the permission denied.
            notifications_granted = std::string(argv[i + 1]) == "granted";
        } else if (key == "--update-endpoint") {
            update_config.endpoint = argv[i + 1];
        } else if (key == "--update-pubkey") {
            update_config.public_key = argv[i + 1];
        } else if (key == "--install-root") {
            update_config.install_root = argv[i + 1];
        }
    }
    // There is no default directory, so a run without the option stops here instead of using the
    // real user's data.
    if (user_dir.empty()) {
        std::fprintf(stderr, "usage: brackwen-test-host --user-dir D [--workspace W] [--website URL]\n");
        return 2;
    }
    // Set before the host is built and before any worker exists, since changing the environment
    // while other threads read it is not thread-safe.
    g_setenv("BRACKWEN_HOME", user_dir.c_str(), TRUE);

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    auto quit = +[](gpointer l) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
    };
    // GLib delivers the signal through the main loop, so the handler is ordinary code and can stop
    // the loop; the shutdown steps after it then run normally.
    g_unix_signal_add(SIGTERM, quit, loop);
    g_unix_signal_add(SIGINT, quit, loop);
    auto* host = new TestHost(website, workspace, notifications_granted);  // lives until the process ends
    for (const auto& name : failing)
        host->make_command_fail(name);
    // Takes the build's own settings with the command-line values laid over them, so an option
    // left out keeps the built-in value.
    host->bind_updater(std::move(update_config));
    if (!host->listen()) return 1;
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    // Terminal shells and the watcher end with the host, as in the program.
    brackwen::commands::run_shutdown_steps();
    brackwen::commands::finish_background_work();
    // Skips static destructors and exit handlers, which could otherwise destroy objects that a
    // worker is still using.
    std::_Exit(0);  // workers may still hold calls; nothing to flush
}
