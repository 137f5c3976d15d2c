#pragma once

#include <functional>
#include <memory>

#include "base/cancel.h"

namespace brackwen::cli {

// Console interrupts. Commands the agent runs lead sessions of their own, so
// a terminal's Ctrl-C never reaches them; the program stops them itself.
//
// The first SIGINT, SIGTERM or SIGHUP kills every live command session, sets
// the run's token, waits up to 2 s for the turn to return, writes the
// interrupted line and dies by the same signal. A second signal during that
// wait skips the wait. After an interrupt nothing more is written to
// standard output or to the events file.
class InterruptHandling {
  public:
    // Blocks the three signals and ignores SIGPIPE. Call first in main,
    // before any thread exists, so that every thread inherits the mask.
    static void block_signals();

    // Starts the thread that takes the signals.
    explicit InterruptHandling(CancellationToken token);
    ~InterruptHandling();
    InterruptHandling(const InterruptHandling&) = delete;
    InterruptHandling& operator=(const InterruptHandling&) = delete;

    // Hands `job` to the signal thread, which is otherwise idle until a
    // signal comes, and returns at once. For work that only prepares what
    // the program would otherwise make when it first needs it: the job is
    // dropped when the thread cannot take work, and a signal that comes
    // while it runs is taken when it is done.
    void run_beside(std::function<void()> job);
    // Waits until the work handed over so far has run, or the thread no
    // longer takes work, so that none is half done when the program ends.
    void wait_beside();

    void turn_started();
    void turn_finished();
    // False once a signal arrived; otherwise true, and from then on a signal
    // ends the process at once, since the run is already reporting.
    bool may_write();
    bool interrupted() const;

    // Waits for the signal thread to end the process.
    [[noreturn]] void wait_for_death();

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace brackwen::cli
