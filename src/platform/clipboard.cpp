/*
 * Holds the process-wide clipboard and an in-memory implementation of it. Readers take the shared
 * facility and pass a callback, which MemoryClipboard runs before its read returns.
 */
#include "platform/clipboard.h"

namespace brackwen::platform {

namespace {

std::mutex g_facility_mutex;
std::shared_ptr<ClipboardFacility> g_facility;

}  // namespace

void set_clipboard_facility(std::shared_ptr<ClipboardFacility> facility) {
    const std::lock_guard lock(g_facility_mutex);
    g_facility = std::move(facility);
}

// Returns a shared owner, so a facility in use survives being replaced meanwhile.
std::shared_ptr<ClipboardFacility> clipboard_facility() {
    const std::lock_guard lock(g_facility_mutex);
    return g_facility;
}

void MemoryClipboard::set(Contents contents) {
    const std::lock_guard lock(mutex_);
    contents_ = std::move(contents);
}

void MemoryClipboard::read_text(std::function<void(ClipboardRead<std::string>)> done) {
    ClipboardRead<std::string> read;
    {
        const std::lock_guard lock(mutex_);
        // An error set for the text wins over a text; with neither, the read keeps its default
        // outcome, none.
        if (contents_.text_error) {
            read = ClipboardRead<std::string>::failed(*contents_.text_error);
        } else if (contents_.text) {
            read = ClipboardRead<std::string>::of(*contents_.text);
        }
    }
    // Called after the lock is released, so the callback may itself use this clipboard without a
    // deadlock.
    done(std::move(read));
}

void MemoryClipboard::read_image(std::function<void(ClipboardRead<ClipboardImage>)> done) {
    ClipboardRead<ClipboardImage> read;
    {
        const std::lock_guard lock(mutex_);
        if (contents_.image_error) {
            read = ClipboardRead<ClipboardImage>::failed(*contents_.image_error);
        } else if (contents_.image) {
            read = ClipboardRead<ClipboardImage>::of(*contents_.image);
        }
    }
    done(std::move(read));
}

}  // namespace brackwen::platform
