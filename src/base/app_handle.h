#pragma once

#include <string>
#include <string_view>

namespace brackwen {

// What a command body marked "app" receives: the way to push named events to
// the interface. Payloads are JSON text, already written in the key order the
// event's record declares. Safe to call from any thread; delivery order per
// web view is call order.
class AppHandle {
  public:
    virtual ~AppHandle() = default;
    // To every web view of every window.
    virtual void emit(std::string_view event, std::string payload_json) = 0;
    // To the web views of the window labelled `label` only.
    virtual void emit_to(std::string_view label, std::string_view event, std::string payload_json) = 0;
};

}  // namespace brackwen
