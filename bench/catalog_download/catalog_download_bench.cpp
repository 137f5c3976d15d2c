// Downloads one catalogue package the way an installation does (streamed,
// hashed piece by piece, written to a file, digest compared) and prints the
// milliseconds it took. One download per process compares with one
// `curl -o F URL && sha256sum F` run.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "core/plugin_catalog/plugin_catalog.h"

int main(int argc, char** argv) {
    using namespace brackwen;
    if (argc != 4) {
        std::fprintf(stderr, "usage: catalog_download_bench PACKAGE_URL SHA256 OUTPUT_FILE\n");
        return 2;
    }
    auto package = url::parse_url(argv[1]);
    if (!package) {
        std::fprintf(stderr, "bad URL: %s\n", package.message().c_str());
        return 2;
    }
    const int fd = ::open(argv[3], O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::perror(argv[3]);
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    // The package's own address stands as the base: same origin.
    const Status status = core::plugin_catalog::download_catalog_package(*package, *package, fd, argv[2]);
    const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
    ::close(fd);
    if (!status) {
        std::fprintf(stderr, "%s\n", status.message().c_str());
        return 1;
    }
    std::printf("%.3f\n", elapsed.count());
    return 0;
}
