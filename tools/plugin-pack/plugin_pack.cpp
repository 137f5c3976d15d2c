// Packs plugin folders into .bwex packages that are identical byte for byte
// from one build to the next, and fills the digests of a catalogue template.
//
//   brackwen_plugin_pack TEMPLATE HEADER PACKAGE_DIR TIMESTAMP FOLDER...
//
// Each FOLDER (holding extension.json) becomes PACKAGE_DIR/<id>-<version>.bwex:
// regular files only, sorted by their path, each stamped with TIMESTAMP
// ("YYYY-MM-DDTHH:MM:SSZ"), mode 0644, deflated at level 9, no extra fields.
// Every "@SHA256:<id>@" in TEMPLATE is replaced by the lower-case SHA-256 of
// that package, and the text is written to HEADER as a string constant.
#include <openssl/evp.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& message) {
    std::cerr << "brackwen_plugin_pack: " << message << "\n";
    std::exit(1);
}

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read " + path.string());
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) fail("cannot write " + path.string());
}

std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) fail("SHA-256 failed");
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(kDigits[digest[i] >> 4]);
        out.push_back(kDigits[digest[i] & 0x0F]);
    }
    return out;
}

std::time_t parse_timestamp(const std::string& text) {
    std::tm tm{};
    if (!strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm)) fail("bad timestamp " + text);
    return timegm(&tm);
}

// The files of a folder as paths relative to it with "/" separators, sorted
// byte by byte.
std::vector<std::string> sorted_files(const fs::path& folder) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), folder).generic_string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

void pack(const fs::path& folder, const fs::path& package, std::time_t stamp) {
    fs::remove(package);
    int error = 0;
    zip_t* archive = zip_open(package.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) fail("cannot create " + package.string());
    // Buffers must outlive zip_close, which is when libzip reads them.
    std::vector<std::string> contents;
    const auto names = sorted_files(folder);
    contents.reserve(names.size());
    for (const auto& name : names) {
        contents.push_back(read_bytes(folder / name));
        zip_source_t* source = zip_source_buffer(archive, contents.back().data(), contents.back().size(), 0);
        if (!source) fail("cannot add " + name);
        const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            fail("cannot add " + name + ": " + zip_strerror(archive));
        }
        const auto at = static_cast<zip_uint64_t>(index);
        if (zip_set_file_compression(archive, at, ZIP_CM_DEFLATE, 9) != 0 ||
            zip_file_set_mtime(archive, at, stamp, 0) != 0 ||
            zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, 0100644u << 16) != 0)
            fail("cannot set the attributes of " + name + ": " + zip_strerror(archive));
    }
    if (zip_close(archive) != 0) fail("cannot write " + package.string() + ": " + zip_strerror(archive));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) fail("usage: TEMPLATE HEADER PACKAGE_DIR TIMESTAMP FOLDER...");
    // ZIP times are local times: pin the zone so every build writes the same.
    setenv("TZ", "UTC0", 1);
    tzset();
    const fs::path template_path = argv[1];
    const fs::path header = argv[2];
    const fs::path package_dir = argv[3];
    const std::time_t stamp = parse_timestamp(argv[4]);
    fs::create_directories(package_dir);

    std::string text = read_bytes(template_path);
    for (int i = 5; i < argc; ++i) {
        const fs::path folder = argv[i];
        const auto manifest = nlohmann::json::parse(read_bytes(folder / "extension.json"));
        const std::string id = manifest.at("id").get<std::string>();
        const std::string version = manifest.at("version").get<std::string>();
        const fs::path package = package_dir / (id + "-" + version + ".bwex");
        pack(folder, package, stamp);
        const std::string token = "@SHA256:" + id + "@";
        const std::string digest = sha256_hex(read_bytes(package));
        for (auto at = text.find(token); at != std::string::npos; at = text.find(token))
            text.replace(at, token.size(), digest);
    }
    if (text.find("@SHA256:") != std::string::npos) fail("a digest in the template has no package");

    std::string out =
        "// Generated by brackwen_plugin_pack from " + template_path.filename().string() + "; do not edit.\n"
        "#pragma once\n\n#include <string_view>\n\nnamespace brackwen::core::plugin_catalog {\n\n"
        "inline constexpr std::string_view kBuiltinPluginCatalogText = R\"brackwen_catalog(" +
        text + ")brackwen_catalog\";\n\n}  // namespace brackwen::core::plugin_catalog\n";
    // An unchanged text leaves the header alone, so nothing recompiles.
    if (!fs::exists(header) || read_bytes(header) != out) {
        fs::create_directories(header.parent_path());
        write_bytes(header, out);
    }
    return 0;
}
