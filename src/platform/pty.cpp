/*
 * Builds a pseudo-terminal pair and sets window sizes. open_pty prepares the master, opens the
 * slave by its name, sizes the pair through resize_pty and adjusts the slave's input mode. The
 * descriptors reach the caller only after the last step succeeds.
 */
#include "platform/pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace brackwen::platform {

int resize_pty(int master_fd, std::uint16_t rows, std::uint16_t cols) {
    winsize size{};
    size.ws_row = rows;
    size.ws_col = cols;
    if (::ioctl(master_fd, TIOCSWINSZ, &size) < 0) return errno;
    return 0;
}

int open_pty(std::uint16_t rows, std::uint16_t cols, PtyPair& out) {
    // Reset first, so a failed call leaves both descriptors at -1.
    out = {};
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return errno;
    // Reads errno before the closes, which may overwrite it; steps that return their error instead
    // must store it in errno first.
    auto fail = [&](int slave) {
        const int error = errno;
        if (slave >= 0) ::close(slave);
        ::close(master);
        return error;
    };
    char name[128];
    if (::grantpt(master) < 0 || ::unlockpt(master) < 0) return fail(-1);
    if (const int rc = ::ptsname_r(master, name, sizeof name); rc != 0) {
        errno = rc;
        return fail(-1);
    }
    // O_NOCTTY keeps this process from acquiring the terminal, which the child later claims with
    // TIOCSCTTY.
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) return fail(-1);
    // The size is set before the shell starts, so its first prompt already
    // fits; UTF-8 input lets line editing erase whole characters.
    if (const int rc = resize_pty(master, rows, cols); rc != 0) {
        errno = rc;
        return fail(slave);
    }
    termios modes{};
    if (::tcgetattr(slave, &modes) < 0) return fail(slave);
    modes.c_iflag |= IUTF8;
    if (::tcsetattr(slave, TCSANOW, &modes) < 0) return fail(slave);
    out.master = master;
    out.slave = slave;
    return 0;
}

}  // namespace brackwen::platform
