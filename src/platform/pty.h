#pragma once

#include <cstdint>

namespace brackwen::platform {

// A pseudo-terminal pair. Both descriptors are close-on-exec, so a child
// another thread starts at the same moment inherits neither; a terminal
// launch (ProcessLaunch::terminal_fd) puts the slave onto the child's 0-2.
struct PtyPair {
    int master = -1;
    int slave = -1;
};

// Opens a pair of `rows` by `cols` (pixel sizes 0) with UTF-8 input
// processing (IUTF8) set. Returns 0 or the errno of the failed step; on
// failure nothing stays open.
int open_pty(std::uint16_t rows, std::uint16_t cols, PtyPair& out);

// Sets the window size of the terminal behind `master_fd`; 0 or an errno.
int resize_pty(int master_fd, std::uint16_t rows, std::uint16_t cols);

}  // namespace brackwen::platform
