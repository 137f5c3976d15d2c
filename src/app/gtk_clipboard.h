#pragma once

#include <memory>

#include "platform/clipboard.h"

namespace brackwen::app {

// The desktop's clipboard through GTK 3 on the main thread: every read is an
// asynchronous request whose callback answers, never a nested main loop
// (which would re-enter the bridge). Each read has its own guard: an owner
// that does not answer within kClipboardReadTimeoutMs fails the read with
// "timed out waiting for the clipboard owner". Without a display every read
// fails with "no display is available". Must be called after gtk_init.
std::shared_ptr<platform::ClipboardFacility> make_gtk_clipboard();

inline constexpr unsigned kClipboardReadTimeoutMs = 5000;

}  // namespace brackwen::app
