/*
 * Turns the callback reads of a clipboard facility into a single Result and writes the combined
 * content as JSON text. The plain form makes one read; the other starts the picture read inside
 * the text read's callback and carries the text and any held error along in the closures, so calls
 * share no state. A null facility is answered at once, before the function returns.
 */
#include "workspace/clipboard_content.h"

#include <optional>

#include "base/base64.h"
#include "base/json/json_writer.h"

namespace brackwen::workspace {

namespace {

constexpr const char* kReadFailure = "Unable to read clipboard: ";

}  // namespace

void read_clipboard_text(const std::shared_ptr<platform::ClipboardFacility>& facility,
                         std::function<void(Result<std::string>)> done) {
    if (!facility) {
        done(make_error(std::string(kReadFailure) + platform::kNoDisplayText));
        return;
    }
    facility->read_text([done = std::move(done)](platform::ClipboardRead<std::string> read) {
        using Outcome = platform::ClipboardRead<std::string>::Outcome;
        if (read.outcome == Outcome::value) return done(std::move(read.value));
        // A clipboard without text is a success with an empty string, so callers see an error only
        // when the read itself failed.
        if (read.outcome == Outcome::none) return done(std::string());
        done(make_error(kReadFailure + read.error));
    });
}

void read_clipboard_text_and_images(const std::shared_ptr<platform::ClipboardFacility>& facility,
                                    std::function<void(Result<ClipboardContent>)> done) {
    // The facility is captured by the first callback because that callback still needs it to start
    // the second read.
    if (!facility) {
        done(make_error(std::string(kReadFailure) + platform::kNoDisplayText));
        return;
    }
    // The text first; a failure is held while the picture is read, since a
    // readable picture makes the call succeed without text.
    facility->read_text([facility, done = std::move(done)](platform::ClipboardRead<std::string> text_read) mutable {
        using TextOutcome = platform::ClipboardRead<std::string>::Outcome;
        std::string text;
        // Stays empty when the clipboard merely holds no text; only a real read error is held
        // here.
        std::optional<std::string> pending;
        if (text_read.outcome == TextOutcome::value) {
            text = std::move(text_read.value);
        } else if (text_read.outcome == TextOutcome::error) {
            pending = kReadFailure + text_read.error;
        }
        facility->read_image([text = std::move(text), pending = std::move(pending),
                              done = std::move(done)](platform::ClipboardRead<platform::ClipboardImage> image_read) mutable {
            using ImageOutcome = platform::ClipboardRead<platform::ClipboardImage>::Outcome;
            ClipboardContent content;
            content.text = std::move(text);
            if (image_read.outcome == ImageOutcome::value) {
                const auto& image = image_read.value;
                // The name and type are fixed labels. What is encoded is image.rgba as delivered,
                // so a reader needs the width and height beside it.
                content.images.push_back({image.width, image.height, "clipboard-image-1.png", "image/png",
                                          encode_base64(image.rgba)});
                return done(std::move(content));
            }
            // When both reads failed the text's cause is the one reported.
            if (image_read.outcome == ImageOutcome::error && !pending)
                pending = kReadFailure + image_read.error;
            // Any text outweighs a picture error: "abc" with a failed picture read succeeds with
            // no images. With no text, a held error from either read fails the call, while two
            // reads that found nothing give an empty success.
            if (content.text.empty() && pending) return done(make_error(std::move(*pending)));
            done(std::move(content));
        });
    });
}

std::string to_json_text(const ClipboardContent& content) {
    json::JsonWriter w;
    w.begin_object().field("text", content.text).key("images").begin_array();
    for (const auto& image : content.images) {
        w.begin_object()
            .field("width", static_cast<std::uint64_t>(image.width))
            .field("height", static_cast<std::uint64_t>(image.height))
            .field("name", image.name)
            .field("mimeType", image.mime_type)
            .field("rgbaBase64", image.rgba_base64)
            .end_object();
    }
    w.end_array().end_object();
    return std::move(w).text();
}

}  // namespace brackwen::workspace
