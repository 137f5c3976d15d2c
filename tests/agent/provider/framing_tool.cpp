// Reads a JSON list of cases {"body": text, "cuts": [offsets]} on standard
// input, feeds each body to the event-stream framing in the pieces the cuts
// give (the unterminated rest goes out as the last event, as the exchange
// does), and prints one JSON list of payload lists. Used by the differential
// check against another event-stream parser.
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "agent/provider/sse_framing.h"

namespace {

using namespace brackwen;
using namespace brackwen::provider;

std::vector<std::string> run(const std::string& body, const std::vector<std::size_t>& cuts) {
    std::vector<std::string> payloads;
    ProviderDialect codec;
    codec.decode_stream_event = [&](ProviderApiKind, std::string_view p,
                                    ReplyAccumulator*) -> Result<std::optional<StreamDelta>> {
        payloads.emplace_back(p);
        return std::optional<StreamDelta>{};
    };
    std::vector<std::string> deltas;
    SsePendingBuffer pending;
    std::size_t start = 0;
    auto feed = [&](std::size_t end) {
        pending.append(std::string_view(body).substr(start, end - start));
        start = end;
        (void)split_sse_events(pending, ProviderApiKind::OpenAiChat, nullptr, deltas, codec);
    };
    for (const auto c : cuts)
        feed(std::min(c, body.size()));
    feed(body.size());
    if (!pending.empty())
        (void)dispatch_sse_event(pending.view(), ProviderApiKind::OpenAiChat, nullptr, deltas, codec);
    return payloads;
}

}  // namespace

int main() {
    const std::string input((std::istreambuf_iterator<char>(std::cin)), {});
    const auto cases = nlohmann::json::parse(input);
    nlohmann::json out = nlohmann::json::array();
    for (const auto& c : cases) {
        out.push_back(run(c.at("body").get<std::string>(), c.value("cuts", std::vector<std::size_t>{})));
    }
    std::cout << out.dump() << "\n";
    return 0;
}
