// brackwen-reveal-probe PATH: reveals PATH in the file manager and prints
// "ok" or the failure text.
#include <cstdio>

#include "workspace/file_tree.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: brackwen-reveal-probe PATH\n");
        return 2;
    }
    const auto revealed = brackwen::workspace::reveal_path_in_file_explorer(argv[1]);
    std::printf("%s\n", revealed ? "ok" : revealed.message().c_str());
    return 0;
}
