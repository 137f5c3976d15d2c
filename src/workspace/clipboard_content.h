#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/clipboard.h"

// The clipboard commands' bodies over a clipboard facility: plain text, and
// text with at most one picture for the agent's prompt.
namespace brackwen::workspace {

struct ClipboardImageRecord {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string name;
    std::string mime_type;
    std::string rgba_base64;
};

struct ClipboardContent {
    std::string text;
    std::vector<ClipboardImageRecord> images;
};

// Each answers once through `done`, when the facility's reads have finished.
// A null facility fails as a clipboard without a display.
void read_clipboard_text(const std::shared_ptr<platform::ClipboardFacility>& facility,
                         std::function<void(Result<std::string>)> done);
void read_clipboard_text_and_images(const std::shared_ptr<platform::ClipboardFacility>& facility,
                                    std::function<void(Result<ClipboardContent>)> done);

std::string to_json_text(const ClipboardContent& content);

}  // namespace brackwen::workspace
