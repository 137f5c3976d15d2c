// brackwen-office-bench MODE PATH
//   open PATH      the Markdown preview of an Office file, reply written as JSON
//   convert PATH   one metafile to PNG (the kind from the file's extension)
#include <cstdio>
#include <string>

#include "base/file_io.h"
#include "core/office/metafile.h"
#include "core/office/office_preview.h"

using namespace brackwen::core::office;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: brackwen-office-bench open|convert PATH\n");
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
