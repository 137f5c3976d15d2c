// Start-up probe of the desktop start benchmark: starts a program, watches
// the X server for its top-level window and reads the window's pixels each
// time the server reports new drawing in it, until a frame holds more than
// one colour; then, 10 s after the start, sums the PSS of the program's
// process tree and ends the tree. Prints one JSON line.
//
// usage: brackwen-start-probe [--pss] <label> <program> [arguments...]
//   without --pss the program is ended as soon as its first frame is seen
//
// The probe sleeps in the X connection between reports (the damage
// extension tells it when the window was drawn into), so it costs the
// measured program next to nothing while it starts.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::int64_t monotonic_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// What the probe knows of the window's pixels: one colour covers all of it
// (`uniform`), or two colours have been seen.
struct Pixels {
    bool known = false;  // nothing read yet
    unsigned long colour = 0;
    bool two = false;
};

// Reads the rectangle of the window and updates what is known: a rectangle
// that covers the whole window sets the colour anew; a part that holds a
// colour other than the one around it means two colours. Only the drawn
// rectangles are read, so that the probe stays cheap beside the program.
void read_rect(Display* display, Window window, const XRectangle& r, int width, int height, Pixels& px) {
    if (r.width == 0 || r.height == 0) return;
    XImage* image = XGetImage(display, window, r.x, r.y, r.width, r.height, AllPlanes, ZPixmap);
    if (!image) return;
    const unsigned long mask = image->red_mask | image->green_mask | image->blue_mask;
    const unsigned long first = XGetPixel(image, 0, 0) & mask;
    bool uniform = true;
    for (int y = 0; y < image->height && uniform; ++y) {
        if (image->bits_per_pixel == 32) {
            // The common case, read as words rather than pixel by pixel.
            const auto* row = reinterpret_cast<const std::uint32_t*>(image->data + y * image->bytes_per_line);
            for (int x = 0; x < image->width && uniform; ++x)
                uniform = (row[x] & mask) == first;
        } else {
            for (int x = 0; x < image->width && uniform; ++x)
                uniform = (XGetPixel(image, x, y) & mask) == first;
        }
    }
    XDestroyImage(image);
    const bool whole = r.x == 0 && r.y == 0 && r.width >= width && r.height >= height;
    if (!uniform || (px.known && !whole && first != px.colour)) {
        px.two = true;
    } else if (whole || !px.known) {
        px.known = true;
        px.colour = first;
    }
}

// The text of /proc/<pid>/stat, empty when the process is gone. The probe
// reads the status of every process on the machine, and one that exits
// between the open and the read fails the read (ESRCH), which the stream
// buffer reports by throwing: that must not end the probe, which would leave
// the program under test running.
std::string stat_text(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    try {
        return std::string((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        return {};
    }
}

// Parent of every process, from /proc.
std::map<int, int> parents() {
    std::map<int, int> out;
    FILE* list = popen("ls /proc", "r");
    if (!list) return out;
    char name[64];
    while (std::fscanf(list, "%63s", name) == 1) {
        const int pid = std::atoi(name);
        if (pid <= 0) continue;
        const std::string text = stat_text(pid);
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        char state = 0;
        int ppid = 0;
        rest >> state >> ppid;
        out[pid] = ppid;
    }
    pclose(list);
    return out;
}

std::vector<int> tree_of(int root) {
    const auto up = parents();
    std::vector<int> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i)
        for (const auto& [pid, ppid] : up)
            if (ppid == tree[i]) tree.push_back(pid);
    return tree;
}

std::string comm_of(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// CPU time of a process, all its threads, in milliseconds.
double cpu_ms(int pid) {
    const std::string text = stat_text(pid);
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Fields after the name: state is the first; utime and stime the 12th and 13th.
    for (int i = 1; i <= 13 && rest >> field; ++i) {
        if (i == 12) utime = std::stoull(field);
        if (i == 13) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long pss_kb(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Pss:", 0) == 0) return std::atol(line.c_str() + 4);
    return 0;
}

// Reports of windows that are created and mapped, and of drawing in them.
struct Watch {
    Display* display = nullptr;
    int damage_event = 0;
    Window window = 0;
    Damage damage = 0;
    XserverRegion parts = 0;
    int width = 0, height = 0;
    Pixels pixels;
};

// The first mapped top-level window that is not tiny (toolkits map nothing
// else at start, but a 1x1 helper would never hold two colours anyway).
bool adopt(Watch& w, Window candidate) {
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(w.display, candidate, &attrs)) return false;
    if (attrs.c_class != InputOutput || attrs.width < 50 || attrs.height < 50) return false;
    w.window = candidate;
    w.width = attrs.width;
    w.height = attrs.height;
    w.damage = XDamageCreate(w.display, candidate, XDamageReportNonEmpty);
    w.parts = XFixesCreateRegion(w.display, nullptr, 0);
    const XRectangle all{0, 0, static_cast<unsigned short>(attrs.width), static_cast<unsigned short>(attrs.height)};
    read_rect(w.display, candidate, all, w.width, w.height, w.pixels);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const bool with_pss = argc > 1 && std::strcmp(argv[1], "--pss") == 0;
    if (with_pss) {
        --argc;
        ++argv;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: brackwen-start-probe [--pss] <label> <program> [arguments...]\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "cannot open the display\n");
        return 2;
    }
    Watch w;
    w.display = display;
    int damage_error = 0;
    if (!XDamageQueryExtension(display, &w.damage_event, &damage_error)) {
        std::fprintf(stderr, "the X server has no damage extension\n");
        return 2;
    }
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);

    const std::int64_t t0 = monotonic_us();
    // The program may stamp its own milestones against the same clock.
    setenv("BRACKWEN_STARTUP_EXEC_US", std::to_string(t0).c_str(), 1);
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[2], argv + 2);
        std::perror("exec");
        _exit(127);
    }

    std::int64_t mapped_us = -1, frame_us = -1;
    const std::int64_t give_up = t0 + 30000000;
    const int fd = ConnectionNumber(display);
    while (frame_us < 0 && monotonic_us() < give_up) {
        if (!XPending(display)) {
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, 100);
            if (!XPending(display)) continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify && !w.window && event.xmap.event == root) {
            if (adopt(w, event.xmap.window)) {
                mapped_us = monotonic_us();
                if (w.pixels.two) frame_us = monotonic_us();
            }
        } else if (event.type == ConfigureNotify && event.xconfigure.window == w.window) {
            w.width = event.xconfigure.width;
            w.height = event.xconfigure.height;
        } else if (w.window && event.type == w.damage_event + XDamageNotify) {
            // Everything drawn so far is taken at once, then read part by part.
            while (XPending(display)) {
                XEvent more;
                XPeekEvent(display, &more);
                if (more.type != w.damage_event + XDamageNotify) break;
                XNextEvent(display, &more);
            }
            XDamageSubtract(display, w.damage, None, w.parts);
            int count = 0;
            XRectangle* rects = XFixesFetchRegion(display, w.parts, &count);
            for (int i = 0; i < count && !w.pixels.two; ++i)
                read_rect(display, w.window, rects[i], w.width, w.height, w.pixels);
            if (rects) XFree(rects);
            if (w.pixels.two) frame_us = monotonic_us();
        }
    }
    // The CPU the whole tree spent up to the first frame: less at the mercy of
    // other load on the machine than the wall time.
    double frame_cpu_ms = 0;
    if (frame_us >= 0)
        for (int pid : tree_of(child))
            frame_cpu_ms += cpu_ms(pid);

    // PSS of the whole tree (the sandboxed web processes sit below bwrap).
    const std::int64_t settle = t0 + 10000000 - monotonic_us();
    if (with_pss && settle > 0) usleep(static_cast<useconds_t>(settle));
    long total_kb = 0;
    std::string detail;
    const auto tree = tree_of(child);
    for (int pid : tree) {
        const long kb = with_pss ? pss_kb(pid) : 0;
        total_kb += kb;
        detail += (detail.empty() ? "\"" : ",\"") + comm_of(pid) + "\":" + std::to_string(kb);
    }

    // End the program, then whatever of its tree outlived it.
    kill(child, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        if (waitpid(child, nullptr, WNOHANG) == child) break;
        usleep(100000);
        if (i == 49) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
    }
    for (int pid : tree)
        if (pid != child) kill(pid, SIGKILL);

    std::printf("{\"side\":\"%s\",\"exec_us\":%lld,\"mapped_ms\":%.1f,\"first_frame_ms\":%.1f,\"first_frame_cpu_ms\":%.0f,\"pss_kb\":%ld,"
                "\"processes\":{%s}}\n",
                argv[1], static_cast<long long>(t0), mapped_us < 0 ? -1.0 : (mapped_us - t0) / 1000.0,
                frame_us < 0 ? -1.0 : (frame_us - t0) / 1000.0, frame_cpu_ms, total_kb, detail.c_str());
    XCloseDisplay(display);
    return frame_us < 0 ? 1 : 0;
}
