#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace brackwen::platform {

// A picture read from the clipboard: width × height pixels of four bytes,
// red, green, blue, alpha, row after row from the top, no padding.
struct ClipboardImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string rgba;
};

// One read of the clipboard: a value, the distinct outcome that the
// clipboard holds nothing of that kind, or another error with its
// description.
template <typename T>
struct ClipboardRead {
    enum class Outcome { value, none, error };
    Outcome outcome = Outcome::none;
    T value{};
    std::string error;

    static ClipboardRead of(T v) { return {Outcome::value, std::move(v), {}}; }
    static ClipboardRead empty() { return {Outcome::none, T{}, {}}; }
    static ClipboardRead failed(std::string why) { return {Outcome::error, T{}, std::move(why)}; }
};

// The system clipboard. Each read answers exactly once through its callback,
// which may run later (the desktop's reads finish on its main thread).
class ClipboardFacility {
  public:
    virtual ~ClipboardFacility() = default;
    virtual void read_text(std::function<void(ClipboardRead<std::string>)> done) = 0;
    virtual void read_image(std::function<void(ClipboardRead<ClipboardImage>)> done) = 0;
};

// The description of a clipboard read where no display exists.
inline constexpr const char* kNoDisplayText = "no display is available";

// The process's clipboard; a program without one (the console program, a
// host without a display) reads none and its reads fail with
// kNoDisplayText.
void set_clipboard_facility(std::shared_ptr<ClipboardFacility> facility);
std::shared_ptr<ClipboardFacility> clipboard_facility();

// A clipboard held in memory, answering at once: the test host's stand-in.
class MemoryClipboard : public ClipboardFacility {
  public:
    struct Contents {
        std::optional<std::string> text;
        std::optional<ClipboardImage> image;
        std::optional<std::string> text_error;
        std::optional<std::string> image_error;
    };
    void set(Contents contents);
    void read_text(std::function<void(ClipboardRead<std::string>)> done) override;
    void read_image(std::function<void(ClipboardRead<ClipboardImage>)> done) override;

  private:
    std::mutex mutex_;
    Contents contents_;
};

}  // namespace brackwen::platform
