// Usage: brackwen-diff-bench OLD NEW
// Writes the unified diff of the two files (labels a/NEW, b/NEW) to stdout.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "agent/edits/edit_diff.h"

namespace {

// Loads both files whole, diffs them in memory and reports the outcome in the exit status, as
// diff(1) does: 0 when the diff is empty, 1 when it has text, 2 for bad usage or an unreadable
// input.
bool read_all(const char* path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    out = std::move(text).str();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: brackwen-diff-bench OLD NEW\n");
        return 2;
    }
    std::string before;
    std::string after;
    if (!read_all(argv[1], before) || !read_all(argv[2], after)) {
        std::fprintf(stderr, "brackwen-diff-bench: cannot read the inputs\n");
        return 2;
    }
    const std::string diff = brackwen::edits::unified_edit_diff(argv[2], std::nullopt, before, after);
    // Written by length, so a NUL byte in the diff does not cut the output short.
    std::fwrite(diff.data(), 1, diff.size(), stdout);
    return diff.empty() ? 0 : 1;
}
