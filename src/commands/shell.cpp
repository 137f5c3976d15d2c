#include "commands/bindings.h"
#include "commands/shell_bodies.h"

namespace brackwen::commands {

// Portable package check and the pages of the website.
void bind_shell_commands(CommandTable& table) {
    bind<>(table, {"is_portable_distribution"}, {}, [] { return is_portable_distribution(); });
    bind<>(table, {"open_portable_download_page"}, {},
           [] { return open_website_page(website_address(), ""); });
    bind<>(table, {"open_user_guide_page"}, {},
           [] { return open_website_page(website_address(), "/guide.html"); });
    // The web view runtime needs no separate download here; the guide's
    // system requirements say what the desktop needs instead.
    bind<>(table, {"open_webview2_download_page"}, {},
           [] { return open_website_page(website_address(), "/guide.html#system-requirements"); });
}

}  // namespace brackwen::commands
