#pragma once

#include <memory>

#include "app/update/updater.h"
#include "commands/dispatcher.h"

namespace brackwen::app::update {

// The event a download's progress reaches the calling window with.
inline constexpr const char* kProgressEvent = "brackwen://updater/progress";

// Registers `updater.check`, `updater.download`, `updater.install`,
// `updater.download_and_install` and `resources.close` on the blocking pool.
void bind_updater_rows(commands::CommandTable& table, std::shared_ptr<Updater> updater);

}  // namespace brackwen::app::update
