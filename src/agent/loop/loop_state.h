#pragma once

// The state of one workspace tool loop run: created when the run starts,
// touched only by the run's thread, dropped when it ends.

#include <string>
#include <vector>

#include "agent/loop/loop_guard.h"
#include "agent/loop/trajectory.h"

namespace brackwen::loop {

struct LoopState {
    // The report of an interrupted earlier run, shown before the trajectory.
    std::string recovery_text;
    std::vector<RuntimeTrajectoryEntry> trajectory;
    LoopGuardState guard;
    TrajectoryRenderCache rendered;
};

}  // namespace brackwen::loop
