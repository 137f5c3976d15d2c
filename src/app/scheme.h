#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/assets.h"
#include "app/bridge.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace brackwen::app {

// What the app scheme serves: single-use binary replies to the view that
// owns them, then a test's own pages, then the embedded assets.
struct AppSchemeSources {
    BytesStore* bytes = nullptr;
    std::function<std::optional<Asset>(std::string_view path)> extra_assets;
    // The page policy of every response (the host's served policy), asked
    // for each response so that a changed configuration applies at once.
    std::function<std::string()> policy;
};

// Registers "brackwen://" on `context` as a secure, CORS-enabled scheme
// served from `sources`, which must outlive the context. Every response
// carries the page policy; index.html also gets it as its first meta tag.
void register_app_scheme(WebKitWebContext* context, const AppSchemeSources* sources);

}  // namespace brackwen::app
