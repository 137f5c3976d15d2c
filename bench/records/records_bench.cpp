// Reading a 5 MB AiChatRequest (long history, data-URL images) from its parsed
// value, measured beside the DOM parse of the same text. The target is at most
// half the parse time.

#include <benchmark/benchmark.h>

#include <string>

#include "base/json/json_text.h"
#include "protocol/chat_request.h"

namespace {

// Builds one large chat request as text and times two steps on it: parsing the text into a JSON
// value, and reading the typed request from a value parsed beforehand. Both benchmarks use the
// same cached text, so their times compare directly. The bulk is 1500 messages of 2000 characters
// (3 MB), four images of 450,000 (1.8 MB), five history images of 20,000 and 40 references of
// 2000, which with the keys comes to about 5 MB.
std::string make_request_text() {
    nlohmann::json history = nlohmann::json::array();
    for (int i = 0; i < 1500; ++i) {
        nlohmann::json message = {{"role", i % 2 ? "assistant" : "user"},
                                  {"content", std::string(2000, static_cast<char>('a' + i % 26))}};
        if (i % 300 == 0) {
            message["images"] = {
                {{"mimeType", "image/png"}, {"dataUrl", "data:image/png;base64," + std::string(20000, 'Q')}}};
        }
        history.push_back(std::move(message));
    }
    nlohmann::json images = nlohmann::json::array();
    for (int i = 0; i < 4; ++i) {
        images.push_back({{"id", "img" + std::to_string(i)},
                          {"name", "shot.png"},
                          {"mimeType", "image/png"},
                          {"dataUrl", "data:image/png;base64," + std::string(450000, 'A' + i)}});
    }
    nlohmann::json references = nlohmann::json::array();
    for (int i = 0; i < 40; ++i) {
        references.push_back({{"kind", "file"},
                              {"label", "f" + std::to_string(i)},
                              {"path", "/w/src/f.cpp"},
                              {"text", std::string(2000, 'x')},
                              {"startLine", 1},
                              {"truncated", false}});
    }
    nlohmann::json request = {
        {"sessionId", "session-1"},
        {"messageId", "assistant-1"},
        {"streamId", "stream-1"},
        {"message", "Please refactor the parser."},
        {"images", images},
        {"history", history},
        {"mode", "agent"},
        {"config",
         {{"mode", "user_key"}, {"model", "m"}, {"providers", {{{"id", "p"}, {"models", {{{"id", "m"}}}}}}}}},
        {"context", {{"workspacePath", "/w"}, {"references", references}}},
        {"locale", "en-US"},
    };
    return request.dump();
}

// Built on the first call and kept, so both benchmarks see identical bytes. Each calls it before
// its timed loop, which keeps the building and dumping out of the figures.
const std::string& request_text() {
    static const std::string text = make_request_text();
    return text;
}

void BM_ParseDom(benchmark::State& state) {
    const std::string& text = request_text();
    for (auto _ : state) {
        auto parsed = brackwen::json::parse_json_text(text);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.SetLabel(std::to_string(text.size() / 1000) + " kB of text");
}
BENCHMARK(BM_ParseDom)->Unit(benchmark::kMillisecond);

void BM_ReadChatRequest(benchmark::State& state) {
    const std::string& text = request_text();
    // Parsed once outside the loop, so that only the reading is timed; the value stays alive and
    // constant through all iterations.
    const auto parsed = brackwen::json::parse_json_text(text);
    if (!parsed) {
        // After SkipWithError the function must return itself, as the call only marks the run as
        // failed.
        state.SkipWithError(parsed.message().c_str());
        return;
    }
    for (auto _ : state) {
        auto request = brackwen::protocol::read_chat_request_value(*parsed);
        benchmark::DoNotOptimize(request);
    }
    // The rate uses the size of the text although only the parsed value is read here. That makes
    // it comparable with the parse benchmark: half the time shows as twice the bytes per second.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadChatRequest)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
