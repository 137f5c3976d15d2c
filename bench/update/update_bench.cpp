// bench_update verify <archive> <minisig> <pubkey file> <version>
// bench_update unpack <archive> <into>
// One package operation of the updater, as run.sh times it beside the
// reference tools: the digest and signature check, or the checked unpack.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "app/update/install_layout.h"
#include "app/update/minisign.h"
#include "base/base64.h"

namespace {

std::string read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int fail(const std::string& what) {
    std::fprintf(stderr, "bench_update: %s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace brackwen::app::update;
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "verify" && argc == 6) {
        auto key = parse_public_key(brackwen::encode_base64(read_whole(argv[4])));
        if (!key) return fail(key.message());
        auto digest = digest_file(argv[2]);
        if (!digest) return fail(digest.message());
        const std::string signature = brackwen::encode_base64(read_whole(argv[3]));
        if (auto ok = verify_package(*key, signature, *digest, argv[5], "linux-x86_64"); !ok)
            return fail(ok.message());
        return 0;
    }
    if (mode == "unpack" && argc == 4) {
        if (auto ok = unpack_package(argv[2], argv[3]); !ok) return fail(ok.message());
        return 0;
    }
    std::fprintf(stderr, "usage: bench_update verify ARCHIVE MINISIG PUBKEY VERSION | unpack ARCHIVE INTO\n");
    return 2;
}
