// brackwen-shell-smoke xlsx-window <workspace> <report json> texts|preview|engine [<second engine dir>]:
// the spreadsheet engine in the real window, from the app scheme under the
// page policy. The workspace holds formats.xlsx (a workbook of number, date,
// currency, text and formula cells saved by LibreOffice) and formats.csv
// (LibreOffice's export of the texts it shows), and for the two timed forms
// bench-5mb.xlsx (3 sheets of 30,000 rows by 5 columns).
//  - every form opens formats.xlsx in a preview tab, which also loads the
//    engine (the tab's opening to its grid is timed), and compares the
//    grid's texts and the engine's own reads of the same bytes with the CSV;
//  - "preview" then clicks bench-5mb.xlsx in the tree and times the click to
//    the preview's mounting (the tab is open: the backend has read the file)
//    and to the grid's first cells (in the document, and after the next frame);
//  - "engine" instead times the engine's own open of the same bytes: the
//    fetch from the app's origin, `OpenReader`, and the first cell read
//    (which parses the sheet);
//  - with a folder of the other engine's package, its module is imported
//    from the app's origin, makes and reads back a model of its own, and is
//    asked to open formats.xlsx;
//  - at the end no request has left the app's origin and the page policy
//    refused nothing.
// The web processes' memory (the descendants of this process named
// WebKitWebProcess) is read from /proc: resident size and proportional size
// before the timed step, and the peak during it (VmHWM after resetting it
// through clear_refs, and the largest resident size sampled every 20 ms).
// Everything measured goes to <report json>.
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/assets.h"
#include "app/host.h"
#include "commands/dispatcher.h"
#include "page_driver.h"
#include "smoke_modes.h"

namespace brackwen::smoke {

namespace {

using brackwen::app::DesktopHost;
using nlohmann::json;

std::optional<std::string> read_file(const std::string& path) {
    gchar* data = nullptr;
    gsize size = 0;
    if (!g_file_get_contents(path.c_str(), &data, &size, nullptr)) return std::nullopt;
    std::string text(data, size);
    g_free(data);
    return text;
}

// The web processes of this program: descendants named WebKitWebProcess (the
// kernel keeps 15 characters of a name). The sandbox puts a launcher between.
std::vector<int> web_processes() {
    std::map<int, int> parent;
    std::map<int, std::string> name;
    GDir* dir = g_dir_open("/proc", 0, nullptr);
    if (!dir) return {};
    while (const char* entry = g_dir_read_name(dir)) {
        if (!g_ascii_isdigit(entry[0])) continue;
        const auto stat = read_file(std::string("/proc/") + entry + "/stat");
        if (!stat) continue;
        const auto open = stat->find('(');
        const auto close = stat->rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 > stat->size()) continue;
        const int pid = std::atoi(entry);
        name[pid] = stat->substr(open + 1, close - open - 1);
        parent[pid] = std::atoi(stat->c_str() + close + 4);  // ") S <ppid>"
    }
    g_dir_close(dir);
    const int self = getpid();
    std::vector<int> found;
    for (const auto& [pid, up] : parent) {
        if (name[pid].rfind("WebKitWebProces", 0) != 0) continue;
        int at = up;
        for (int depth = 0; at > 1 && at != self && depth < 64; ++depth) {
            const auto next = parent.find(at);
            if (next == parent.end()) break;
            at = next->second;
        }
        if (at == self) found.push_back(pid);
    }
    return found;
}

// A "Name:   123 kB" field of a /proc text, in kB (-1 when missing).
long kb_field(const std::string& text, const std::string& key) {
    const auto at = text.find("\n" + key + ":");
    if (at == std::string::npos) return -1;
    return std::atol(text.c_str() + at + key.size() + 2);
}

struct Memory {
    long rss_kb = 0, hwm_kb = 0, pss_kb = 0;
    int processes = 0;
};

Memory web_memory(const std::vector<int>& pids, bool with_pss) {
    Memory memory;
    for (const int pid : pids) {
        const std::string base = "/proc/" + std::to_string(pid);
        const auto status = read_file(base + "/status");
        if (!status) continue;
        ++memory.processes;
        memory.rss_kb += std::max(0L, kb_field("\n" + *status, "VmRSS"));
        memory.hwm_kb += std::max(0L, kb_field("\n" + *status, "VmHWM"));
        if (with_pss) {
            const auto rollup = read_file(base + "/smaps_rollup");
            if (rollup) memory.pss_kb += std::max(0L, kb_field("\n" + *rollup, "Pss"));
        }
    }
    return memory;
}

// Resets the peak resident size of every web process; false if one refused.
bool reset_web_peaks(const std::vector<int>& pids) {
    bool all = !pids.empty();
    for (const int pid : pids) {
        std::ofstream out("/proc/" + std::to_string(pid) + "/clear_refs");
        out << "5";
        out.flush();
        all = all && out.good();
    }
    return all;
}

json memory_json(const Memory& memory) {
    return {{"processes", memory.processes},
            {"rssKb", memory.rss_kb},
            {"hwmKb", memory.hwm_kb},
            {"pssKb", memory.pss_kb}};
}

// Samples the web processes' resident size every 20 ms until stopped (the
// processes are found once: a scan of /proc that often would hold up this
// process, which serves the page's requests).
struct Sampler {
    std::vector<int> pids;
    long max_rss_kb = 0;
    bool stopped = false;
};

std::shared_ptr<Sampler> start_sampler(std::vector<int> pids) {
    auto sampler = std::make_shared<Sampler>();
    sampler->pids = std::move(pids);
    auto* held = new std::shared_ptr<Sampler>(sampler);
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 20,
        [](gpointer data) -> gboolean {
            auto& s = *static_cast<std::shared_ptr<Sampler>*>(data);
            if (s->stopped) return G_SOURCE_REMOVE;
            s->max_rss_kb = std::max(s->max_rss_kb, web_memory(s->pids, false).rss_kb);
            return G_SOURCE_CONTINUE;
        },
        held, [](gpointer data) { delete static_cast<std::shared_ptr<Sampler>*>(data); });
    return sampler;
}

json load_average() {
    const auto text = read_file("/proc/loadavg");
    if (!text) return nullptr;
    double one = 0, five = 0, fifteen = 0;
    if (std::sscanf(text->c_str(), "%lf %lf %lf", &one, &five, &fifteen) != 3) return nullptr;
    return json::array({one, five, fifteen});
}

// The test-only routes: /__xlsx/book/<name> serves a workbook of the
// workspace, /__xlsx/engine/<path> a file of the other engine's package.
std::optional<app::Asset> xlsx_asset(std::string_view path, const std::string& workspace, const std::string& package) {
    const auto serve = [](const std::string& file, std::string_view name) -> std::optional<app::Asset> {
        if (name.empty() || name.find("..") != std::string_view::npos) return std::nullopt;
        auto bytes = read_file(file);
        if (!bytes) return std::nullopt;
        return app::Asset{std::move(*bytes), app::asset_content_type(name)};
    };
    constexpr std::string_view kBook = "/__xlsx/book/";
    constexpr std::string_view kEngine = "/__xlsx/engine/";
    if (path.substr(0, kBook.size()) == kBook) {
        const std::string_view name = path.substr(kBook.size());
        if (name.find('/') != std::string_view::npos) return std::nullopt;
        return serve(workspace + "/" + std::string(name), name);
    }
    if (!package.empty() && path.substr(0, kEngine.size()) == kEngine) {
        const std::string_view name = path.substr(kEngine.size());
        return serve(package + "/" + std::string(name), name);
    }
    return std::nullopt;
}

// The pane of `path`'s tab.
std::string pane_of(const std::string& path) {
    return "document.querySelector('.editor-pane[data-tab-id=' + JSON.stringify(" + json(path).dump() + ") + ']')";
}

// True once the grid of `path` shows A1; a text when the preview fell back.
std::string grid_shown_script(const std::string& path) {
    return "(() => { const pane = " + pane_of(path) +
           "; if (!pane) return null;"
           " const failed = pane.querySelector('.xlsx-preview-fallback');"
           " if (failed) return 'failed: ' + ((failed.querySelector('.office-preview-banner') || {}).title || '');"
           " const a1 = pane.querySelector('.xlsx-grid [data-cell=\"A1\"] .xlsx-cell-text');"
           " return a1 && a1.textContent !== '' && globalThis.excelize ? true : null; })()";
}

const char kCsvParse[] =
    "const parseCsv = (text) => text.replace(/\\r/g, '').replace(/\\n$/, '').split('\\n').map((line) => {"
    " const out = []; let cell = '', quoted = false;"
    " for (let i = 0; i < line.length; i += 1) { const ch = line[i];"
    "  if (quoted) { if (ch === '\"' && line[i + 1] === '\"') { cell += '\"'; i += 1; } else if (ch === '\"') quoted = false; else cell += ch; }"
    "  else if (ch === '\"') quoted = true; else if (ch === ',') { out.push(cell); cell = ''; } else cell += ch; }"
    " out.push(cell); return out; });"
    "const cellName = (row, col) => { let name = ''; for (let n = col; n > 0; n = Math.floor((n - 1) / 26))"
    " name = String.fromCharCode(65 + ((n - 1) % 26)) + name; return name + row; };";

// Compares the grid's texts and the engine's reads with the CSV; the answer
// lands in window.__xlsxTexts.
std::string texts_script(const std::string& path, const std::string& csv) {
    return "(window.__xlsxTexts = null, (async () => { " + std::string(kCsvParse) +
           " const rows = parseCsv(" + json(csv).dump() + "); const pane = " + pane_of(path) +
           ";"
           " const bytes = new Uint8Array(await (await fetch('/__xlsx/book/formats.xlsx')).arrayBuffer());"
           " const book = globalThis.excelize.OpenReader(bytes); if (book.error) throw new Error(book.error);"
           " const sheet = book.GetSheetList().list[0]; const grid = [], engine = []; let cells = 0;"
           " rows.forEach((row, r) => row.forEach((want, c) => { const ref = cellName(r + 1, c + 1); cells += 1;"
           "  const shown = pane.querySelector('.xlsx-grid [data-cell=\"' + ref + '\"] .xlsx-cell-text');"
           "  const text = shown ? shown.textContent : '';"
           "  if (text !== want) grid.push({ ref, shown: text, libreoffice: want });"
           "  const read = book.GetCellValue(sheet, ref).value;"
           "  if (read !== want) engine.push({ ref, engine: read, libreoffice: want }); }));"
           " return { cells, grid, engine }; })()"
           ".then((v) => { window.__xlsxTexts = v; }, (e) => { window.__xlsxTexts = { error: String(e) }; }), true)";
}

// Clicks `path` in the tree and times the click to the grid's A1 reading
// `first`; the answer lands in window.__xlsxRun.
std::string preview_run_script(const std::string& path, const std::string& first) {
    return "(window.__xlsxRun = null, (() => {"
           " const row = document.querySelector('.tree-row[data-tree-path=' + JSON.stringify(" +
           json(path).dump() +
           ") + ']'); if (!row) return false;"
           " const done = () => { const pane = " +
           pane_of(path) +
           "; if (!pane) return null;"
           "  if (pane.querySelector('.xlsx-preview-fallback')) return 'fallback';"
           "  const a1 = pane.querySelector('.xlsx-grid [data-cell=\"A1\"] .xlsx-cell-text');"
           "  return a1 && a1.textContent === " +
           json(first).dump() +
           " ? 'grid' : null; };"
           " const start = performance.now(); let mounted = null;"
           " const observer = new MutationObserver(() => {"
           "  if (mounted === null) { const pane = " + pane_of(path) + ";"
           "   if (pane && pane.querySelector('.xlsx-preview')) mounted = performance.now() - start; }"
           "  const state = done(); if (!state) return;"
           "  observer.disconnect(); const dom = performance.now() - start;"
           "  if (state !== 'grid') { window.__xlsxRun = { error: state }; return; }"
           "  requestAnimationFrame(() => requestAnimationFrame(() => {"
           "   window.__xlsxRun = { previewMountedMs: mounted, firstCellsMs: dom, nextFrameMs: performance.now() - start }; })); });"
           " observer.observe(document.body, { subtree: true, childList: true, characterData: true });"
           " row.click(); return true; })())";
}

// The engine's own open of the same bytes: fetch, OpenReader, first read.
std::string engine_run_script(const std::string& name, const std::string& sheet, const std::string& first) {
    return "(window.__xlsxRun = null, (async () => {"
           " const start = performance.now();"
           " const bytes = new Uint8Array(await (await fetch('/__xlsx/book/' + " +
           json(name).dump() +
           ")).arrayBuffer());"
           " const fetched = performance.now();"
           " const book = globalThis.excelize.OpenReader(bytes); if (book.error) throw new Error(book.error);"
           " const opened = performance.now();"
           " const a1 = book.GetCellValue(" +
           json(sheet).dump() +
           ", 'A1').value; const read = performance.now();"
           " if (a1 !== " +
           json(first).dump() +
           ") throw new Error('A1 read ' + a1);"
           " return { bytes: bytes.length, fetchMs: fetched - start, openReaderMs: opened - fetched,"
           "  firstReadMs: read - opened, openAndReadMs: read - fetched }; })()"
           ".then((v) => { window.__xlsxRun = v; }, (e) => { window.__xlsxRun = { error: String(e) }; }), true)";
}

// The other engine from its package: start-up, a model of its own written
// and read back, and the XLSX workbook given to its only loading entry.
const char kSecondEngineScript[] =
    "(window.__xlsxSecond = null, (async () => {"
    " const start = performance.now();"
    " const engine = await import('/__xlsx/engine/wasm.js');"
    " await engine.default({ module_or_path: '/__xlsx/engine/wasm_bg.wasm' });"
    " const initMs = performance.now() - start;"
    " const own = new engine.Model('Sheet1', 'en', 'UTC', 'en');"
    " own.setUserInput(0, 1, 1, '=1+2'); own.evaluate();"
    " const computed = own.getFormattedCellValue(0, 1, 1);"
    " const readBack = engine.Model.from_bytes(own.toBytes(), 'en').getFormattedCellValue(0, 1, 1);"
    " const bytes = new Uint8Array(await (await fetch('/__xlsx/book/formats.xlsx')).arrayBuffer());"
    " let xlsx;"
    " try { engine.Model.from_bytes(bytes, 'en'); xlsx = 'opened'; }"
    " catch (e) { xlsx = String((e && e.message) || e); }"
    " return { initMs, computed, readBack, xlsx, exports: Object.keys(engine).sort(),"
    "  modelStatics: Object.getOwnPropertyNames(engine.Model).filter((n) => !['length', 'name', 'prototype'].includes(n)).sort() };"
    " })().then((v) => { window.__xlsxSecond = v; }, (e) => { window.__xlsxSecond = { error: String(e) }; }), true)";

const char kPageState[] =
    "(() => ({ violations: window.__smokeViolations || [],"
    " foreign: performance.getEntriesByType('resource').map((e) => e.name)"
    "   .filter((n) => !n.startsWith(location.origin) && !n.startsWith('data:') && !n.startsWith('blob:')) }))()";

struct Run {
    std::string report_path, side, package;
    json report = json::object();
    std::vector<std::string> foreign_loads;
    Memory before;
    std::shared_ptr<Sampler> sampler;
    bool peaks_reset = false;
};

}  // namespace

int run_xlsx_window(const PageKit& kit, const std::string& workspace, const std::string& report_path,
                    const std::string& side, const std::string& package) {
    if (side != "texts" && side != "preview" && side != "engine") {
        std::fprintf(stderr, "xlsx-window: the form is texts, preview or engine, not %s\n", side.c_str());
        return 2;
    }
    auto run = std::make_shared<Run>();
    run->report_path = report_path;
    run->side = side;
    run->package = package;
    run->report["side"] = side;
    run->report["loadAverageStart"] = load_average();
    const std::string formats = workspace + "/formats.xlsx";
    const std::string big = workspace + "/bench-5mb.xlsx";
    const auto csv = read_file(workspace + "/formats.csv");
    kit.check(csv.has_value() && g_file_test(formats.c_str(), G_FILE_TEST_IS_REGULAR),
              "the workspace holds formats.xlsx and formats.csv");
    if (side != "texts")
        kit.check(g_file_test(big.c_str(), G_FILE_TEST_IS_REGULAR), "the workspace holds bench-5mb.xlsx");
    // The compressed module the page fetches, from the embedded table.
    for (const auto& asset : app::embedded_assets()) {
        if (asset.path.find("/excelize.wasm") != std::string_view::npos && asset.path.ends_with(".gz"))
            run->report["engineModule"] = {{"path", std::string(asset.path)}, {"bytes", asset.size}};
    }

    brackwen::app::HostOptions options;
    options.extra_assets = [workspace, package](std::string_view path) { return xlsx_asset(path, workspace, package); };
    options.extra_commands = [workspace](commands::CommandTable& table) {
        commands::bind<>(table, {"startup_workspace_path"}, {},
                         [workspace] { return std::optional<std::string>(workspace); });
    };
    const std::string csv_text = csv.value_or("");
    options.on_ready = [&kit, run, formats, big, csv_text](DesktopHost& host) {
        WebKitWebView* view = host.view_of("main");
        GtkWindow* window = host.window_of("main");
        // Every load the view starts, whatever reports it in the page.
        g_signal_connect(view, "resource-load-started",
                         G_CALLBACK(+[](WebKitWebView*, WebKitWebResource*, WebKitURIRequest* request, gpointer data) {
                             const std::string uri = webkit_uri_request_get_uri(request);
                             if (uri.rfind("brackwen://app/", 0) != 0 && uri.rfind("data:", 0) != 0 &&
                                 uri.rfind("blob:", 0) != 0)
                                 static_cast<Run*>(data)->foreign_loads.push_back(uri);
                         }),
                         run.get());
        const auto finish = [&kit, run, view, window] {
            kit.poll(view, kPageState, 10, [&kit, run, window](const json& state) {
                run->report["pageState"] = state;
                run->report["foreignLoads"] = run->foreign_loads;
                run->report["loadAverageEnd"] = load_average();
                kit.check(state.is_object() && state["violations"] == json::array(), "the page policy refused nothing");
                kit.check(state.is_object() && state["foreign"] == json::array() && run->foreign_loads.empty(),
                          "no request left the app's origin");
                std::ofstream out(run->report_path);
                out << run->report.dump(2) << "\n";
                kit.check(out.good(), "report written to " + run->report_path);
                std::printf("report: %s\n", run->report.dump().c_str());
                kit.close_window(window);
            });
        };
        // The other engine's package, when given, after the timed step.
        const auto second_engine = [&kit, run, view, finish] {
            if (run->package.empty()) return finish();
            kit.poll(view, kSecondEngineScript, 1, [&kit, run, view, finish](const json&) {
                kit.poll(view, "window.__xlsxSecond", 1200, [&kit, run, finish](const json& second) {
                    run->report["secondEngine"] = second;
                    kit.check(second.is_object() && second.value("computed", "") == "3" &&
                                  second.value("readBack", "") == "3",
                              "the other engine runs in the page and reads back its own model: " + second.dump());
                    finish();
                });
            });
        };
        const auto timed = [&kit, run, view, big, second_engine] {
            if (run->side == "texts") return second_engine();
            const std::vector<int> pids = web_processes();
            run->before = web_memory(pids, true);
            run->peaks_reset = reset_web_peaks(pids);
            run->sampler = start_sampler(pids);
            const std::string script = run->side == "preview" ? preview_run_script(big, "item 1-0")
                                                              : engine_run_script("bench-5mb.xlsx", "Data 1", "item 1-0");
            kit.poll(view, script, 1, [&kit, run, view, second_engine](const json& started) {
                kit.check(started == json(true), "the timed step started");
                if (started != json(true)) return second_engine();
                kit.poll(view, "window.__xlsxRun", 6000, [&kit, run, second_engine](const json& result) {
                    run->sampler->stopped = true;
                    const Memory after = web_memory(run->sampler->pids, true);
                    run->report["run"] = result;
                    run->report["memory"] = {{"before", memory_json(run->before)},
                                             {"after", memory_json(after)},
                                             {"peakReset", run->peaks_reset},
                                             {"peakHwmKb", after.hwm_kb},
                                             {"peakSampledRssKb", std::max(run->sampler->max_rss_kb, after.rss_kb)}};
                    kit.check(result.is_object() && !result.contains("error"),
                              "the 5 MB workbook opened (" + run->side + "): " + result.dump());
                    second_engine();
                });
            });
        };
        kit.poll(view, "(" + std::string(kRecordPolicyViolations) + ", " + open_file_script(formats) + ")", 600,
                 [&kit, run, view, formats, csv_text, timed](const json& opened) {
            kit.check(opened == json(true), "formats.xlsx is open in a tab");
            if (opened != json(true)) return timed();
            // The first preview of the page also loads the engine (to within
            // the 100 ms of a poll).
            const gint64 tab_open = g_get_monotonic_time();
            kit.poll(view, grid_shown_script(formats), 1200,
                     [&kit, run, view, formats, csv_text, timed, tab_open](const json& shown) {
                run->report["firstPreviewMs"] = (g_get_monotonic_time() - tab_open) / 1000;
                kit.check(shown == json(true), "the grid of formats.xlsx shows its cells: " + shown.dump());
                if (shown != json(true)) return timed();
                kit.poll(view, texts_script(formats, csv_text), 1, [&kit, run, view, timed](const json&) {
                    kit.poll(view, "window.__xlsxTexts", 600, [&kit, run, timed](const json& texts) {
                        run->report["texts"] = texts;
                        const bool read = texts.is_object() && texts.contains("grid");
                        kit.check(read && texts["cells"].get<int>() > 0, "the texts were compared: " + texts.dump());
                        if (read)
                            kit.check(texts["grid"] == json::array(),
                                      "every text the grid shows equals LibreOffice's: " + texts["grid"].dump());
                        timed();
                    });
                });
            });
        });
    };
    brackwen::app::run_desktop_app(std::move(options));
    return kit.failures() == 0 ? 0 : 1;
}

}  // namespace brackwen::smoke
