// libFuzzer target over the chat request reader (through the depth-capped
// parse entry point) and the capability-cache entry reader (from text), with
// the writer's escaping checked against the DOM dump on every string seen.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json/json_text.h"
#include "base/json/json_writer.h"
#include "protocol/chat_request.h"
#include "protocol/tool_transport.h"

namespace {

// Recursion here is as deep as the value, which is acceptable because the value comes from the
// depth-capped parser.
void check_escaping(const nlohmann::json& value) {
    if (value.is_string()) {
        std::string ours;
        brackwen::json::append_escaped_string(ours, value.get_ref<const std::string&>());
        if (ours != brackwen::json::dump_compact(value)) std::abort();
    } else if (value.is_structured()) {
        for (const auto& item : value)
            check_escaping(item);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Has to come first: without a byte there is no selector to read, and size - 1 would wrap
    // around.
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    // The lowest bit of the first byte picks the reader, and the remaining bytes are its text: odd
    // means cache entries, even means a chat request.
    if (data[0] & 1) {
        brackwen::json::JsonPullReader reader(text);
        auto entries = brackwen::protocol::read_tool_transport_cache_entries(reader);
        if (entries) {
            for (const auto& entry : *entries) {
                // Each accepted entry is written out and read back; a refusal or a difference
                // means that the writer and the reader disagree.
                auto writer = brackwen::json::JsonWriter::pretty("  ");
                brackwen::protocol::write_tool_transport_cache_entry(writer, entry);
                brackwen::json::JsonPullReader again(writer.text());
                auto back = brackwen::protocol::read_tool_transport_cache_entry(again);
                if (!back || !(*back == entry)) std::abort();
            }
        }
        return 0;
    }
    auto parsed = brackwen::json::parse_json_text(text);
    if (!parsed) return 0;
    check_escaping(*parsed);
    auto request = brackwen::protocol::read_chat_request_value(*parsed);
    if (request) {
        // Reading the same value twice must give equal requests, which would fail if the first
        // read had altered its input.
        auto again = brackwen::protocol::read_chat_request_value(*parsed);
        if (!again || !(*again == *request)) std::abort();
    }
    return 0;
}
