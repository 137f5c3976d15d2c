// brackwen-qt-cmake-bench WORKSPACE
// Inspects the workspace's qmake project the way the Qt panel does (project
// search, every subproject loaded, targets built) and prints how many
// targets and warnings it found.
#include <cstdio>
#include <optional>
#include <string>

#include "core/qt_cmake/qmake/qmake_project.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: brackwen-qt-cmake-bench WORKSPACE\n");
        return 2;
    }
    const auto inspection = brackwen::core::qt_cmake::qmake::inspect_qmake_project(argv[1], std::nullopt);
    if (!inspection) {
        std::fprintf(stderr, "%s\n", inspection.message().c_str());
        return 1;
    }
    std::printf("%zu targets, %zu warnings\n", inspection->targets.size(), inspection->warnings.size());
    return 0;
}
