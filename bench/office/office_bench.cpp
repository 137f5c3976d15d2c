// brackwen-office-bench MODE PATH
//   open PATH      the Markdown preview of an Office file, reply written as JSON
//   convert PATH   one metafile to PNG (the kind from the file's extension)
//   pair PATH      a tab's two calls for a workbook: the visual preview data
//                  alone first (nothing kept yet: the whole package parsed for
//                  its nesting, as before the Markdown preview's findings were
//                  kept), then open_office_file and the data call after it;
//                  prints "cold_ms open_ms data_ms parts_scanned_cold
//                  parts_scanned_after"
#include <chrono>
#include <cstdio>
#include <string>

#include "base/file_io.h"
#include "core/office/metafile.h"
#include "core/office/office_preview.h"
#include "core/office/package_parts.h"

using namespace brackwen::core::office;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: brackwen-office-bench open|convert|pair PATH\n");
        return 2;
    }
    const std::string mode = argv[1];
    const std::string path = argv[2];
    if (mode == "open") {
        auto document = open_office_file(path);
        if (!document) {
            std::fprintf(stderr, "%s\n", document.message().c_str());
            return 1;
        }
        const std::string json = to_json_text(*document);
        std::fwrite(json.data(), 1, json.size(), stdout);
        return 0;
    }
    if (mode == "pair") {
        using Clock = std::chrono::steady_clock;
        auto ms = [](Clock::time_point from) {
            return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
        };
        const auto kind = VisualPreviewKind::xlsx;
        const std::uint64_t scanned_start = package_nesting_parts_scanned();
        auto start = Clock::now();
        auto cold = read_visual_preview_data(path, kind);
        const double cold_ms = ms(start);
        const std::uint64_t scanned_cold = package_nesting_parts_scanned() - scanned_start;
        start = Clock::now();
        auto document = open_office_file(path);
        const double open_ms = ms(start);
        const std::uint64_t scanned_open = package_nesting_parts_scanned();
        start = Clock::now();
        auto data = read_visual_preview_data(path, kind);
        const double data_ms = ms(start);
        if (!cold || !document || !data) {
            std::fprintf(stderr, "%s\n", !cold ? cold.message().c_str() : !document ? document.message().c_str() : data.message().c_str());
            return 1;
        }
        std::printf("%.1f %.1f %.1f %llu %llu\n", cold_ms, open_ms, data_ms, static_cast<unsigned long long>(scanned_cold),
                    static_cast<unsigned long long>(package_nesting_parts_scanned() - scanned_open));
        return 0;
    }
    if (mode == "convert") {
        auto bytes = brackwen::read_file_bytes(path);
        if (!bytes) return 1;
        auto png = convert_metafile_to_png(*bytes, path.substr(path.size() - 3));
        if (!png) {
            std::fprintf(stderr, "%s\n", png.message().c_str());
            return 1;
        }
        std::fwrite(png->data(), 1, png->size(), stdout);
        return 0;
    }
    return 2;
}
