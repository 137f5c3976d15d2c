/*
 * Reads text or an image from the desktop clipboard in two asynchronous steps: ask the owner which
 * formats it offers, then ask for the content only if a fitting one is listed. A heap-allocated
 * PendingRead carries the caller's callback through both steps, and one timer started before the
 * first step limits their total time. Whichever of timer and owner comes first answers the caller;
 * the other only gives up its hold. The hold count is a plain int without locking, so everything
 * must run on the GTK main thread.
 */
#include "app/gtk_clipboard.h"

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <utility>

namespace brackwen::app {

namespace {

using platform::ClipboardImage;
using platform::ClipboardRead;

// One pending read: answered once, by the owner's callback or by the guard,
// whichever comes first. Held by both until each has run.
template <typename T>
struct PendingRead {
    std::function<void(ClipboardRead<T>)> done;
    // GLib source id of the timer; 0 once it has fired or been removed, which tells finish()
    // whether the timer's hold is still there to drop.
    guint guard = 0;
    int holders = 2;

    // The callback is moved out and cleared before it runs, so a later or re-entrant answer finds
    // it empty and is dropped.
    void answer(ClipboardRead<T> read) {
        if (!done) return;
        auto callback = std::move(done);
        done = nullptr;
        callback(std::move(read));
    }
    void release() {
        if (--holders == 0) delete this;
    }
};

template <typename T>
PendingRead<T>* start_guarded(std::function<void(ClipboardRead<T>)> done) {
    auto* pending = new PendingRead<T>{std::move(done)};
    pending->guard = g_timeout_add(
        kClipboardReadTimeoutMs,
        [](gpointer data) -> gboolean {
            auto* p = static_cast<PendingRead<T>*>(data);
            // Returning G_SOURCE_REMOVE destroys this source, so the id is cleared first: finish()
            // must neither remove it again nor drop this hold twice. After a timeout holders goes
            // from 2 to 1, and the owner's late reply takes it to 0.
            p->guard = 0;
            p->answer(ClipboardRead<T>::failed("timed out waiting for the clipboard owner"));
            p->release();
            return G_SOURCE_REMOVE;
        },
        pending);
    return pending;
}

// Called by the owner's answer: stops the guard (if it has not fired) and
// drops the guard's hold.
template <typename T>
void finish(PendingRead<T>* pending, ClipboardRead<T> read) {
    if (pending->guard != 0) {
        g_source_remove(pending->guard);
        pending->guard = 0;
        pending->release();  // the guard's hold
    }
    // If the timer was still pending, holders is 1 here, so the object outlives the callback and
    // the release below deletes it.
    pending->answer(std::move(read));
    pending->release();
}

// RGBA rows without padding; alpha 255 added for pictures without it.
ClipboardRead<ClipboardImage> pixels_of(GdkPixbuf* pixbuf) {
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    // The copy loop reads one byte per channel, three or four channels per pixel; any other layout
    // is refused.
    if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
        channels != (alpha ? 4 : 3)) {
        return ClipboardRead<ClipboardImage>::failed("Clipboard image data is invalid");
    }
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    ClipboardImage image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    image.rgba.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    char* out = image.rgba.data();
    for (int y = 0; y < height; ++y) {
        // Source rows can end in padding, so each row starts from the stride: an RGB picture 3
        // pixels wide has 9 bytes of pixels per row, perhaps with a stride of 12, and yields 12
        // bytes of RGBA. The cast keeps the offset from overflowing int in large pictures.
        const guchar* row = pixels + static_cast<ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            const guchar* px = row + x * channels;
            *out++ = static_cast<char>(px[0]);
            *out++ = static_cast<char>(px[1]);
            *out++ = static_cast<char>(px[2]);
            *out++ = static_cast<char>(alpha ? px[3] : 255);
        }
    }
    return ClipboardRead<ClipboardImage>::of(std::move(image));
}

class DesktopClipboard : public platform::ClipboardFacility {
  public:
    void read_text(std::function<void(ClipboardRead<std::string>)> done) override {
        DesktopClipboard::request<std::string>(std::move(done), [](DesktopClipboard* clipboard, PendingRead<std::string>* p,
                                                                 GdkAtom* targets, gint count) {
            // No targets, or none that is text, counts as an empty clipboard; an owner that offers
            // text and then delivers none is a failure.
            if (targets == nullptr || !gtk_targets_include_text(targets, count))
                return finish(p, ClipboardRead<std::string>::empty());
            gtk_clipboard_request_text(
                clipboard->gtk(),
                [](::GtkClipboard*, const gchar* text, gpointer data) {
                    auto* pending = static_cast<PendingRead<std::string>*>(data);
                    if (text == nullptr)
                        return finish(pending, ClipboardRead<std::string>::failed("the clipboard owner sent no text"));
                    finish(pending, ClipboardRead<std::string>::of(text));
                },
                p);
        });
    }

    void read_image(std::function<void(ClipboardRead<ClipboardImage>)> done) override {
        DesktopClipboard::request<ClipboardImage>(std::move(done), [](DesktopClipboard* clipboard,
                                                                  PendingRead<ClipboardImage>* p, GdkAtom* targets,
                                                                  gint count) {
            // FALSE also accepts image formats that GdkPixbuf can load but not write.
            if (targets == nullptr || !gtk_targets_include_image(targets, count, FALSE))
                return finish(p, ClipboardRead<ClipboardImage>::empty());
            gtk_clipboard_request_image(
                clipboard->gtk(),
                [](::GtkClipboard*, GdkPixbuf* pixbuf, gpointer data) {
                    auto* pending = static_cast<PendingRead<ClipboardImage>*>(data);
                    if (pixbuf == nullptr)
                        return finish(pending,
                                      ClipboardRead<ClipboardImage>::failed("the clipboard owner sent no image"));
                    finish(pending, pixels_of(pixbuf));
                },
                p);
        });
    }

  private:
    ::GtkClipboard* gtk() const { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

    // Asks for the clipboard's targets, then hands them to `next`.
    template <typename T>
    void request(std::function<void(ClipboardRead<T>)> done,
                 void (*next)(DesktopClipboard*, PendingRead<T>*, GdkAtom*, gint)) {
        // Without a display the callback runs before this function returns, and no PendingRead or
        // timer is created.
        if (gdk_display_get_default() == nullptr) {
            done(ClipboardRead<T>::failed(platform::kNoDisplayText));
            return;
        }
        auto* pending = start_guarded<T>(std::move(done));
        // GTK passes a single pointer to its callback, so the three values travel in one heap
        // object, deleted after `next` returns.
        struct Step {
            DesktopClipboard* self;
            PendingRead<T>* pending;
            void (*next)(DesktopClipboard*, PendingRead<T>*, GdkAtom*, gint);
        };
        gtk_clipboard_request_targets(
            gtk(),
            [](::GtkClipboard*, GdkAtom* atoms, gint count, gpointer data) {
                auto* step = static_cast<Step*>(data);
                // This runs even if the timer has already answered: `pending` is still held for
                // the owner, and each path through `next` must end in finish() exactly once to
                // free it.
                step->next(step->self, step->pending, atoms, count);
                delete step;
            },
            new Step{this, pending, next});
    }
};

}  // namespace

std::shared_ptr<platform::ClipboardFacility> make_gtk_clipboard() {
    return std::make_shared<DesktopClipboard>();
}

}  // namespace brackwen::app
