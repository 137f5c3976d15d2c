#pragma once

// A temporary user directory, built-in plugin root and temporary folder for
// the catalogue tests, a scripted catalogue server, and the catalogue address
// pointed at it.

#include <filesystem>
#include <string>
#include <vector>

#include "catalog_routes.h"
#include "core/plugin_catalog/plugin_catalog.h"
#include "plugin_home.h"
#include "support/temp_dir.h"

namespace brackwen::testing {

class CatalogHome {
  public:
    CatalogHome() {
        for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
            plugins_.env().unset(name);
        plugins_.env().set("TMPDIR", tmp_.str());
        plugins_.env().set("BRACKWEN_PLUGIN_CATALOG_URL", server_.url(catalog::kDocumentPath));
    }

    PluginHome& plugins() { return plugins_; }
    scripted::ScriptedHttpServer& server() { return server_; }
    EnvGuard& env() { return plugins_.env(); }
    std::filesystem::path tmp() const { return tmp_.path(); }

    // The names left in the temporary folder.
    std::vector<std::string> tmp_entries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(tmp_.path()))
            names.push_back(entry.path().filename().string());
        return names;
    }

  private:
    TempDir tmp_{"brackwen-catalog-tmp"};
    PluginHome plugins_;
    scripted::ScriptedHttpServer server_;
};

}  // namespace brackwen::testing
