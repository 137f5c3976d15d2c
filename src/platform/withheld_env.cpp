/*
 * Moves the provider key from the process environment into a mutex-guarded map that lookups and
 * the restart environment then consult. A remembered value wins over a variable of the same name
 * that is set again later.
 */
#include "platform/withheld_env.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>

#include "platform/captured_run.h"
#include "platform/process.h"

namespace brackwen::platform {

namespace {

// The values taken out of the environment, by name.
struct Withheld {
    std::mutex mutex;
    std::map<std::string, std::string, std::less<>> values;
};

Withheld& withheld() {
    static Withheld store;
    return store;
}

}  // namespace

void withhold_secret_variables() {
    const std::string name(kProviderKeyVariable);
    Withheld& store = withheld();
    std::lock_guard lock(store.mutex);
    if (const char* value = std::getenv(name.c_str())) {
        // The value is copied before unsetenv, because getenv's pointer refers to the
        // environment's own storage. If the variable is absent, a value remembered earlier stays.
        store.values[name] = value;
        ::unsetenv(name.c_str());
    }
}

std::optional<std::string> environment_value(const char* name) {
    Withheld& store = withheld();
    {
        std::lock_guard lock(store.mutex);
        const auto it = store.values.find(std::string_view(name));
        if (it != store.values.end()) return it->second;
    }
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

std::vector<std::string> environment_with_withheld() {
    Withheld& store = withheld();
    std::lock_guard lock(store.mutex);
    std::vector<std::string> out;
    for (auto& entry : current_environment()) {
        // Skipping names held in the store keeps each withheld name from appearing twice when it
        // was set again; the remembered value is appended below.
        if (store.values.contains(std::string_view(entry).substr(0, entry.find('=')))) continue;
        out.push_back(std::move(entry));
    }
    for (const auto& [name, value] : store.values)
        out.push_back(name + "=" + value);
    return out;
}

}  // namespace brackwen::platform
