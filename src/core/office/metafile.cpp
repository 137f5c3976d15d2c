/*
 * Turns EMF and WMF metafile bytes into PNG bytes, and recognises common picture types by their
 * leading bytes. The conversion stages the input in a private temporary folder, reads it back,
 * works out and limits the pixel size, then draws it at that size. EMF goes through SVG and cairo,
 * while both WMF forms go through libwmf. The PNG is written to the same folder and read back
 * under a size limit before it is returned. The size check has to come before drawing, because the
 * renderers cast the width and height to narrower types. The renderer libraries are opened at run
 * time, and the outcome of that first attempt is kept.
 */
#include "core/office/metafile.h"

#include <cairo.h>
#include <dlfcn.h>
#include <emf2svg.h>
#include <fcntl.h>
#include <librsvg/rsvg.h>
#include <libwmf/api.h>
#include <libwmf/gd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/file_io.h"
#include "base/os_error.h"
#include "core/office/bind_symbol.h"
#include "core/office/little_endian.h"

namespace brackwen::core::office {

namespace {

namespace fs = std::filesystem;

// The status numbers of the renderer's messages.
constexpr int kStatusGeneric = 1;
// Covers metafiles that a parser or renderer refuses, and a placeable header with zero units per
// inch.
constexpr int kStatusInvalidData = 2;
// Reported when libwmf gives no usable API object or cairo cannot create the surface.
constexpr int kStatusOutOfMemory = 3;
// Reported when the bytes match none of the signatures in detect().
constexpr int kStatusUnknownFormat = 13;

// The two WMF forms stay apart because they are measured differently, though both are drawn by
// libwmf.
enum class MetafileFormat { none, emf, wmf_placeable, wmf_standard };

// Reads the same four bytes as le32 and takes the top bit as the sign, since frame edges can be
// negative.
std::int32_t sle32(std::string_view b, std::size_t at) {
    return static_cast<std::int32_t>(le32(b, at));
}
// Signed form of le16: the bytes 9C FF read as 0xFF9C and become -100.
std::int16_t sle16(std::string_view b, std::size_t at) {
    return static_cast<std::int16_t>(le16(b, at));
}

// The size tests come first in each condition, so the fixed offsets read here and later in
// get_metafile_dimensions() lie inside the data. Input that is too short for a header falls
// through to none.
MetafileFormat detect(std::string_view b) {
    if (b.size() >= 88 && le32(b, 0) == 1 && b.substr(40, 4) == " EMF") return MetafileFormat::emf;
    if (b.size() >= 22 && b.substr(0, 4) == "\xD7\xCD\xC6\x9A") return MetafileFormat::wmf_placeable;
    // A plain WMF has no magic number, so three header fields must agree: the type, a header
    // length of 9 words (18 bytes) and the version. For example, 01 00 09 00 00 03 passes with
    // type 1 and version 0x0300.
    if (b.size() >= 18 && (le16(b, 0) == 1 || le16(b, 0) == 2) && le16(b, 2) == 9 &&
        (le16(b, 4) == 0x0100 || le16(b, 4) == 0x0300))
        return MetafileFormat::wmf_standard;
    return MetafileFormat::none;
}

// The renderers are loaded on the first metafile that needs them: most
// previews hold none, and a process that draws none never maps librsvg,
// cairo, GLib or libwmf (nor pays their start-up). Each set stays loaded for
// the life of the process; nullptr when a library or a symbol is missing.
struct EmfRenderer {
    // decltype takes the pointer type from the library's header without using the function itself,
    // so these fields create no link-time dependency.
    decltype(&::emf2svg) emf2svg = nullptr;
    decltype(&::rsvg_handle_new_from_data) rsvg_handle_new_from_data = nullptr;
    decltype(&::rsvg_handle_render_document) rsvg_handle_render_document = nullptr;
    decltype(&::g_object_unref) g_object_unref = nullptr;
    decltype(&::g_error_free) g_error_free = nullptr;
    decltype(&::cairo_image_surface_create) cairo_image_surface_create = nullptr;
    decltype(&::cairo_surface_status) cairo_surface_status = nullptr;
    decltype(&::cairo_surface_destroy) cairo_surface_destroy = nullptr;
    decltype(&::cairo_surface_flush) cairo_surface_flush = nullptr;
    decltype(&::cairo_surface_write_to_png_stream) cairo_surface_write_to_png_stream = nullptr;
    decltype(&::cairo_create) cairo_create = nullptr;
    decltype(&::cairo_destroy) cairo_destroy = nullptr;
};

// The function-local static runs the loader once, even when several threads arrive together. A
// failure is remembered as well, so a library installed later is not noticed until the process
// restarts.
const EmfRenderer* emf_renderer() {
    static const EmfRenderer* const loaded = []() -> const EmfRenderer* {
        void* emf = ::dlopen("libemf2svg.so.1", RTLD_NOW | RTLD_LOCAL);
        // librsvg's handle also resolves the cairo and GLib calls (its own
        // dependencies).
        void* svg = ::dlopen("librsvg-2.so.2", RTLD_NOW | RTLD_LOCAL);
        if (!emf || !svg) return nullptr;
        // Static because the returned pointer outlives the lambda. If one symbol is missing the &&
        // chain stops, and the partly filled table is not handed out.
        static EmfRenderer r;
        const bool bound =
            bind_symbol(emf, "emf2svg", r.emf2svg) &&
            bind_symbol(svg, "rsvg_handle_new_from_data", r.rsvg_handle_new_from_data) &&
            bind_symbol(svg, "rsvg_handle_render_document", r.rsvg_handle_render_document) &&
            bind_symbol(svg, "g_object_unref", r.g_object_unref) &&
            bind_symbol(svg, "g_error_free", r.g_error_free) &&
            bind_symbol(svg, "cairo_image_surface_create", r.cairo_image_surface_create) &&
            bind_symbol(svg, "cairo_surface_status", r.cairo_surface_status) &&
            bind_symbol(svg, "cairo_surface_destroy", r.cairo_surface_destroy) &&
            bind_symbol(svg, "cairo_surface_flush", r.cairo_surface_flush) &&
            bind_symbol(svg, "cairo_surface_write_to_png_stream", r.cairo_surface_write_to_png_stream) &&
            bind_symbol(svg, "cairo_create", r.cairo_create) &&
            bind_symbol(svg, "cairo_destroy", r.cairo_destroy);
        return bound ? &r : nullptr;
    }();
    return loaded;
}

// Function table for libwmf, typed from its headers in the same way as EmfRenderer.
struct WmfRenderer {
    decltype(&::wmf_api_create) wmf_api_create = nullptr;
    decltype(&::wmf_api_destroy) wmf_api_destroy = nullptr;
    decltype(&::wmf_gd_function) wmf_gd_function = nullptr;
    decltype(&::wmf_mem_open) wmf_mem_open = nullptr;
    decltype(&::wmf_mem_close) wmf_mem_close = nullptr;
    decltype(&::wmf_scan) wmf_scan = nullptr;
    decltype(&::wmf_play) wmf_play = nullptr;
    decltype(&::wmf_display_size) wmf_display_size = nullptr;
};

// Loads once and remembers success or failure, like emf_renderer(). Callers see nullptr if the
// library or one of its symbols is missing.
const WmfRenderer* wmf_renderer() {
    static const WmfRenderer* const loaded = []() -> const WmfRenderer* {
        // The player calls live in libwmflite, which libwmf's handle reaches.
        void* wmf = ::dlopen("libwmf-0.2.so.7", RTLD_NOW | RTLD_LOCAL);
        if (!wmf) return nullptr;
        static WmfRenderer r;
        const bool bound = bind_symbol(wmf, "wmf_api_create", r.wmf_api_create) &&
                           bind_symbol(wmf, "wmf_api_destroy", r.wmf_api_destroy) &&
                           bind_symbol(wmf, "wmf_gd_function", r.wmf_gd_function) &&
                           bind_symbol(wmf, "wmf_mem_open", r.wmf_mem_open) &&
                           bind_symbol(wmf, "wmf_mem_close", r.wmf_mem_close) &&
                           bind_symbol(wmf, "wmf_scan", r.wmf_scan) &&
                           bind_symbol(wmf, "wmf_play", r.wmf_play) &&
                           bind_symbol(wmf, "wmf_display_size", r.wmf_display_size);
        return bound ? &r : nullptr;
    }();
    return loaded;
}

// Rounds to the nearest pixel and caps the result, so that converting a huge double to an integer
// stays defined. The negated test also sends NaN to 0. For example, 95.6 gives 96, while 0.4 and
// -20 give 0, which the conversion then rejects.
std::uint64_t to_pixels(double span) {
    if (!(span > 0)) return 0;
    const double rounded = std::round(span);
    return rounded > 1e12 ? std::uint64_t{1'000'000'000'000} : static_cast<std::uint64_t>(rounded);
}

// libwmf over bytes in memory, released when it goes out of scope.
class WmfSession {
  public:
    // The constructor reports failure through its state, to be checked in this order: loaded(),
    // then api(), then scanned(). Each step needs the one before it, so an early return leaves the
    // later members at their defaults.
    explicit WmfSession(std::string_view bytes) : wmf_(wmf_renderer()) {
        if (!wmf_) return;
        wmfAPI_Options options{};
        // Selects the gd drawing device; WMF_OPT_FUNCTION in the flags tells libwmf to use this
        // field.
        options.function = wmf_->wmf_gd_function;
        const unsigned long flags =
            WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
        if (wmf_->wmf_api_create(&api_, flags, &options) != wmf_E_None) {
            // A failed create can still leave an object behind. It is released here and cleared,
            // so the destructor does not destroy it twice and api() reports the failure as null.
            if (api_) wmf_->wmf_api_destroy(api_);
            api_ = nullptr;
            return;
        }
        // libwmf wants a writable pointer and reads from this buffer during later calls, so the
        // session keeps its own copy instead of pointing into the caller's view.
        data_.assign(bytes);
        if (wmf_->wmf_mem_open(api_, reinterpret_cast<unsigned char*>(data_.data()),
                               static_cast<long>(data_.size())) != wmf_E_None)
            return;
        opened_ = true;
        // The scan fills bbox_, which drawing needs, so it runs before wmf_play or
        // wmf_display_size.
        scanned_ = wmf_->wmf_scan(api_, 0, &bbox_) == wmf_E_None;
    }
    // Closes the input before destroying the API object it belongs to. data_ is still alive here,
    // because members are destroyed after this body ends.
    ~WmfSession() {
        if (api_) {
            if (opened_) wmf_->wmf_mem_close(api_);
            wmf_->wmf_api_destroy(api_);
        }
    }
    // A copy would hold the same api_ and destroy it a second time.
    WmfSession(const WmfSession&) = delete;
    WmfSession& operator=(const WmfSession&) = delete;

    // False when libwmf could not be loaded.
    bool loaded() const { return wmf_ != nullptr; }
    bool scanned() const { return scanned_; }
    wmfAPI* api() const { return api_; }
    // Dereferences the table, so call it only after loaded() has returned true.
    const WmfRenderer& calls() const { return *wmf_; }
    // Holds the drawing's bounds once scanned() is true, and is empty before that. It is not const
    // because wmf_play takes a mutable pointer.
    wmfD_Rect& bbox() { return bbox_; }

  private:
    const WmfRenderer* wmf_;
    wmfAPI* api_ = nullptr;
    std::string data_;
    wmfD_Rect bbox_{};
    bool opened_ = false;
    bool scanned_ = false;
};

// Output callback for the gd device, with the target string as its context. Returning the full
// length tells the writer that nothing was left over.
int append_sink(void* context, char* buffer, int length) {
    if (length > 0) static_cast<std::string*>(context)->append(buffer, static_cast<std::size_t>(length));
    return length;
}

// Draws a WMF through libwmf's gd device into PNG bytes.
Result<std::string> render_wmf(std::string_view bytes, const MetafileSize& size, int* status) {
    WmfSession session(bytes);
    if (!session.loaded()) {
        *status = kStatusGeneric;
        return make_error("libwmf could not be loaded");
    }
    if (!session.api()) {
        *status = kStatusOutOfMemory;
        return make_error("libwmf could not start");
    }
    if (!session.scanned()) {
        *status = kStatusInvalidData;
        return make_error("libwmf rejected the metafile");
    }
    std::string png;
    // The device belongs to the session's API object, so it is set up here, before wmf_play, and
    // is not freed separately. The sink points at the local png string, which outlives the play
    // call.
    wmf_gd_t* device = WMF_GD_GetData(session.api());
    device->type = wmf_gd_png;
    device->flags |= WMF_GD_OUTPUT_MEMORY | WMF_GD_OWN_BUFFER;
    device->sink.context = &png;
    device->sink.function = append_sink;
    device->bbox = session.bbox();
    device->width = static_cast<unsigned int>(size.width);
    device->height = static_cast<unsigned int>(size.height);
    // An empty result counts as a failure too, since playing can succeed without the sink having
    // received any bytes.
    if (session.calls().wmf_play(session.api(), 0, &session.bbox()) != wmf_E_None || png.empty()) {
        *status = kStatusInvalidData;
        return make_error("libwmf could not draw the metafile");
    }
    return png;
}

// The deleter carries the function table because the destroy function's address is known only at
// run time.
struct SurfaceCloser {
    const EmfRenderer* r;
    void operator()(cairo_surface_t* s) const { r->cairo_surface_destroy(s); }
};
struct ContextCloser {
    const EmfRenderer* r;
    void operator()(cairo_t* c) const { r->cairo_destroy(c); }
};

// Cairo calls this repeatedly with pieces of the PNG, which are joined in order.
cairo_status_t append_png(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// Draws an EMF (EMF+ records included) as SVG and rasterises it with
// librsvg onto a surface of the checked size.
Result<std::string> render_emf(std::string_view bytes, const MetafileSize& size, int* status) {
    const EmfRenderer* r = emf_renderer();
    if (!r) {
        *status = kStatusGeneric;
        return make_error("the EMF renderer could not be loaded");
    }
    // emf2svg takes a mutable buffer, so it gets a copy and the caller's bytes stay unchanged.
    std::string input(bytes);
    char* svg = nullptr;
    std::size_t svg_length = 0;
    char name_space[] = "";
    generatorOptions options{};
    options.nameSpace = name_space;
    options.emfplus = true;
    options.svgDelimiter = true;
    options.imgWidth = static_cast<double>(size.width);
    options.imgHeight = static_cast<double>(size.height);
    const int converted = r->emf2svg(input.data(), input.size(), &svg, &svg_length, &options);
    // Takes ownership of the malloc'ed SVG before the result is checked, so it is also freed on
    // the failure path.
    std::unique_ptr<char, decltype(&std::free)> svg_owner(svg, &std::free);
    if (!converted || !svg) {
        *status = kStatusInvalidData;
        return make_error("the metafile's records were rejected");
    }
    GError* error = nullptr;
    // The handle has no owning wrapper, so each later path must call g_object_unref on it.
    RsvgHandle* handle =
        r->rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg), svg_length, &error);
    if (!handle) {
        if (error) r->g_error_free(error);
        *status = kStatusInvalidData;
        return make_error("the drawing was rejected");
    }
    // Cairo returns an error surface rather than null on failure, which is why the status is
    // tested instead of the pointer. A new ARGB32 surface starts transparent, so areas the drawing
    // does not touch stay transparent.
    std::unique_ptr<cairo_surface_t, SurfaceCloser> surface(
        r->cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(size.width),
                                      static_cast<int>(size.height)),
        SurfaceCloser{r});
    if (r->cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        r->g_object_unref(handle);
        *status = kStatusOutOfMemory;
        return make_error("no memory for the picture");
    }
    // Declared after the surface, so the context is destroyed first.
    std::unique_ptr<cairo_t, ContextCloser> cr(r->cairo_create(surface.get()), ContextCloser{r});
    // The drawing is fitted into this rectangle, which covers the whole surface.
    RsvgRectangle viewport{0, 0, static_cast<double>(size.width), static_cast<double>(size.height)};
    // error is still null here because loading succeeded; GLib requires that before a call that
    // may set it.
    const gboolean drawn = r->rsvg_handle_render_document(handle, cr.get(), &viewport, &error);
    r->g_object_unref(handle);
    if (error) r->g_error_free(error);
    if (!drawn) {
        *status = kStatusInvalidData;
        return make_error("the drawing could not be rendered");
    }
    // Finishes pending drawing before the pixels are read for encoding.
    r->cairo_surface_flush(surface.get());
    std::string png;
    if (r->cairo_surface_write_to_png_stream(surface.get(), append_png, &png) != CAIRO_STATUS_SUCCESS) {
        *status = kStatusGeneric;
        return make_error("the picture could not be encoded");
    }
    return png;
}

// The staging folder, removed with its contents when the conversion ends.
struct StagingDir {
    // Empty until the folder exists, which makes the destructor do nothing if creation failed.
    fs::path path;
    ~StagingDir() {
        if (path.empty()) return;
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of a destructor.
        fs::remove_all(path, ignored);
    }
};

// An empty TMPDIR counts as unset, so the folder is not created relative to the working directory.
fs::path temp_root() {
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? fs::path(dir) : fs::path("/tmp");
}

}  // namespace

// Compares leading bytes only, so a match does not prove that the rest of the picture can be
// decoded. The length tests matter because substr shortens at the end of the data and throws if
// its start lies beyond it.
std::optional<std::string_view> sniff_image_mime_type(std::string_view b) {
    const std::size_t n = b.size();
    if (n >= 8 && b.substr(0, 8) == "\x89PNG\r\n\x1A\n") return "image/png";
    if (n <= 1) return std::nullopt;
    // With two bytes, BM is the one signature that can still match.
    if (n == 2) return b == "BM" ? std::optional<std::string_view>("image/bmp") : std::nullopt;
    if (b.substr(0, 3) == "\xFF\xD8\xFF") return "image/jpeg";
    if (n >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) return "image/gif";
    if (n >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "image/webp";
    if (b.substr(0, 2) == "BM") return "image/bmp";
    if (n < 4) return std::nullopt;
    // The explicit length is needed because the signature contains zero bytes; a plain literal
    // would end at the first one.
    if (b.substr(0, 4) == std::string_view("\0\0\1\0", 4)) return "image/x-icon";
    return std::nullopt;
}

// Gives the size in pixels at 96 per inch. status is written on failure and left alone on success.
Result<MetafileSize> get_metafile_dimensions(std::string_view bytes, int* status) {
    switch (detect(bytes)) {
        case MetafileFormat::emf: {
            // The frame is in hundredths of a millimetre.
            const double width = (static_cast<double>(sle32(bytes, 32)) - sle32(bytes, 24)) / 2540.0 * 96.0;
            // Widening to double before subtracting avoids integer overflow on extreme edges. A
            // frame from 0 to 5080 is 2 inches, so it gives 192 pixels. Reversed edges give a
            // negative span, which to_pixels turns into 0.
            const double height = (static_cast<double>(sle32(bytes, 36)) - sle32(bytes, 28)) / 2540.0 * 96.0;
            return MetafileSize{to_pixels(width), to_pixels(height)};
        }
        case MetafileFormat::wmf_placeable: {
            // The box is stored in units whose number per inch is given here; zero must be refused
            // because it is the divisor below.
            const std::uint16_t inch = le16(bytes, 14);
            if (inch == 0) {
                *status = kStatusInvalidData;
                return make_error("placeable header has no units per inch");
            }
            // For example, edges 0 and 2880 at 1440 units per inch give 2880 * 96 / 1440 = 192
            // pixels.
            const double width = (static_cast<double>(sle16(bytes, 10)) - sle16(bytes, 6)) * 96.0 / inch;
            const double height = (static_cast<double>(sle16(bytes, 12)) - sle16(bytes, 8)) * 96.0 / inch;
            // The box may run right to left or bottom to top, so the size of the span is used
            // without its sign.
            return MetafileSize{to_pixels(std::fabs(width)), to_pixels(std::fabs(height))};
        }
        case MetafileFormat::wmf_standard: {
            // The plain header has no picture size, so libwmf has to scan the records to find one.
            WmfSession session(bytes);
            if (!session.loaded()) {
                *status = kStatusGeneric;
                return make_error("libwmf could not be loaded");
            }
            if (!session.api()) {
                *status = kStatusOutOfMemory;
                return make_error("libwmf could not start");
            }
            unsigned int width = 0, height = 0;
            if (!session.scanned() ||
                session.calls().wmf_display_size(session.api(), &width, &height, 96, 96) != wmf_E_None) {
                *status = kStatusInvalidData;
                return make_error("libwmf rejected the metafile");
            }
            return MetafileSize{width, height};
        }
        case MetafileFormat::none:
            break;
    }
    *status = kStatusUnknownFormat;
    return make_error("neither metafile signature");
}

// Reads the file with a size limit and accepts it only if it starts with the PNG signature. The
// limit is tested again after reading, because the file could change size after stat.
Result<std::string> read_converted_png(const std::filesystem::path& path) {
    struct stat meta {};
    if (::stat(path.c_str(), &meta) != 0)
        return make_error("Unable to inspect converted metafile preview: " + last_os_error_text());
    if (static_cast<std::uint64_t>(meta.st_size) > kConvertedPngLimit)
        return make_error("Converted metafile preview exceeds the 12 MiB limit");
    // O_NONBLOCK keeps open from waiting for a writer if the path turns out to be a FIFO.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return make_error("Unable to read converted metafile preview: " + last_os_error_text());
    // The extra byte lets the end of the file be seen without growing the buffer: a 100-byte file
    // gets 101 bytes, is read, and the next read returns 0.
    std::string data(static_cast<std::size_t>(meta.st_size) + 1, '\0');
    std::size_t filled = 0;
    for (;;) {
        if (filled == data.size()) {
            // The buffer may grow to one byte over the limit. Filling that last byte proves the
            // file is too large, so reading stops and the test after the loop rejects it.
            if (data.size() > kConvertedPngLimit) break;
            data.resize(std::min<std::size_t>(data.size() * 2, kConvertedPngLimit + 1));
        }
        const ssize_t n = ::read(fd, data.data() + filled, data.size() - filled);
        // A signal interrupted the read before any data arrived, so it is simply tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // The text is taken before close, which may overwrite errno.
            const std::string text = last_os_error_text();
            ::close(fd);
            return make_error("Unable to read converted metafile preview: " + text);
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (filled > kConvertedPngLimit) return make_error("Converted metafile preview exceeds the 12 MiB limit");
    // Drops the unused zero bytes at the end of the buffer.
    data.resize(filled);
    if (sniff_image_mime_type(data) != std::optional<std::string_view>("image/png"))
        return make_error("Converted metafile preview is not a PNG image");
    return data;
}

// kind is matched without regard to ASCII case and sets the staged file's extension. The renderer
// is chosen from the bytes, so EMF data passed as "wmf" is still drawn as EMF.
Result<std::string> convert_metafile_to_png(std::string_view bytes, std::string_view kind) {
    std::string lower(kind);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower != "emf" && lower != "wmf") return make_error("Metafile format is not supported");

    // Declared before any file is made, so every return below removes the folder and its contents.
    StagingDir staging;
    std::string pattern = (temp_root() / ".tmpXXXXXX").string();
    // mkdtemp replaces the six X characters in place, so pattern holds the real path afterwards.
    // The folder is created with access for its owner only.
    if (!::mkdtemp(pattern.data()))
        return make_error("Unable to create metafile preview directory: " + last_os_error_text());
    staging.path = pattern;
    const fs::path source = staging.path / ("source." + lower);
    const fs::path preview = staging.path / "preview.png";
    {
        // O_EXCL refuses a file that already exists, and 0600 limits access to the owner.
        const int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return make_error("Unable to stage metafile preview: " + last_os_error_text());
        // write_all's result is 0 on success and otherwise the error number used in the message,
        // so the close call in between cannot disturb it.
        const int failed = write_all(fd, bytes);
        ::close(fd);
        if (failed != 0) return make_error("Unable to stage metafile preview: " + os_error_text(failed));
    }

    // Load the staged picture back, as the renderer would from its file.
    auto staged = read_file_bytes(source);
    if (!staged) return make_error("GDI+ image load failed with status " + std::to_string(kStatusGeneric));
    int status = kStatusGeneric;
    auto size = get_metafile_dimensions(*staged, &status);
    if (!size) return make_error("GDI+ image load failed with status " + std::to_string(status));
    // Both sides are bounded before they are multiplied. to_pixels allows up to 10^12 per side,
    // and the product of two such values would not fit in 64 bits; the short-circuit order
    // prevents that.
    if (size->width < 1 || size->width > kMetafileSideLimit || size->height < 1 ||
        size->height > kMetafileSideLimit || size->width * size->height > kMetafilePixelLimit)
        return make_error("Metafile preview dimensions exceed the limit");
    // detect() cannot return none here, since the size lookup would have failed, so anything that
    // is not EMF is one of the WMF forms.
    const bool emf = detect(*staged) == MetafileFormat::emf;
    auto png = emf ? render_emf(*staged, *size, &status) : render_wmf(*staged, *size, &status);
    if (!png) return make_error("GDI+ PNG encoding failed with status " + std::to_string(status));
    {
        const int fd = ::open(preview.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return make_error("GDI+ PNG encoding failed with status " + std::to_string(kStatusGeneric));
        const int failed = write_all(fd, *png);
        ::close(fd);
        if (failed != 0)
            return make_error("GDI+ PNG encoding failed with status " + std::to_string(kStatusGeneric));
    }
    // The bytes are read into memory before staging is destroyed, so the result does not depend on
    // the folder that is about to be removed.
    return read_converted_png(preview);
}

}  // namespace brackwen::core::office
