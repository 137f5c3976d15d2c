#include "app/host.h"

int main(int argc, char** argv) {
    brackwen::app::HostOptions options;
    options.argv.assign(argv, argv + argc);
    return brackwen::app::run_desktop_app(std::move(options));
}
