// Reading a generated plugin manifest of about 1 MB (2,000 tasks and 2,000 Agent tools
// with input schemas) straight into records, beside nlohmann::json::parse of
// the same text. The target: the record read takes at most the parse's time.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/extension_registry/manifest/manifest.h"

namespace {

// Tool i names task i by id, and each task names the "gcc" matcher declared at the end of the
// manifest, so those references resolve within the text.
std::string make_manifest_text() {
    std::string tasks;
    std::string tools;
    for (int i = 0; i < 2000; ++i) {
        const std::string n = std::to_string(i);
        // The separator goes before every entry but the first: 2,000 entries get 1,999 commas and
        // no trailing one, which strict JSON forbids.
        if (i) {
            tasks += ",\n";
            tools += ",\n";
        }
        tasks +=
            R"(    {"id": "task-)" + n + R"(", "label": "Build )" + n +
            R"(", "command": {"program": "make", "args": ["-C", "${workspaceFolder}/module-)" + n +
            R"(", "-j8"], "env": {"TARGET": "t)" + n +
            R"("}}, "windows": {"program": "mingw32-make.exe"}, "problemMatchers": ["gcc"], "presentation": {"reveal": "silent"}})";
        tools +=
            R"(    {"id": "tool-)" + n + R"(", "title": "Build )" + n +
            R"(", "description": "Builds module )" + n + R"(.", "task": "task-)" + n +
            R"(", "inputSchema": {"type": "object", "properties": {"target": {"type": "string"}, "jobs": {"type": "integer", "minimum": 1, "maximum": 64, "default": 8}}, "required": ["target"], "additionalProperties": false}})";
    }
    // Raw literals end at a parenthesis followed by a quote; the $ closing the regexp keeps those
    // two apart. The doubled backslashes stay doubled here and become single when the JSON is
    // decoded.
    return R"({
  "id": "bench.plugin", "name": "Bench plugin", "version": "1.0.0", "publisher": "bench",
  "categories": ["build", "agent"], "engines": {"brackwen": "^0.6"},
  "permissions": {"process": {"execute": ["make", "mingw32-make.exe"]}},
  "contributes": {
  "tasks": [
)" + tasks +
           R"(
  ],
  "agentTools": [
)" + tools +
           R"(
  ],
  "problemMatchers": [{"id": "gcc", "pattern": {"regexp": "^(.*):(\\d+):(\\d+): (.*)$", "file": 1, "line": 2, "column": 3, "message": 4}}]
  }
}
)";
}

// Built on the first call and then shared, so both benchmarks read identical bytes. Callers fetch
// it before their timed loop to keep generation out of the measurement.
const std::string& manifest_text() {
    static const std::string text = make_manifest_text();
    return text;
}

void BM_NlohmannParse(benchmark::State& state) {
    const std::string& text = manifest_text();
    for (auto _ : state) {
        // The result is destroyed within each iteration, so the time includes freeing the tree as
        // well as building it.
        auto parsed = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(parsed);
    }
    // The total over all iterations: 10 passes over 1,000,000 bytes report 10,000,000.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.SetLabel(std::to_string(text.size() / 1000) + " kB of text");
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

void BM_ReadManifest(benchmark::State& state) {
    const std::string& text = manifest_text();
    for (auto _ : state) {
        auto manifest = brackwen::core::manifest::read_extension_manifest(text);
        // A failed read ends the run with its message instead of reporting the speed of an early
        // exit.
        if (!manifest) {
            state.SkipWithError(manifest.message().c_str());
            return;
        }
        benchmark::DoNotOptimize(manifest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadManifest)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
