// The manager of the browse views (g_BackupSetViewManager), through which
// operators look into a backup set.  A run clears the views when it starts;
// a stop asks the manager to stop, and the end of the run waits for it.
//
// Today no view can be built, so there are no views and no builder to wait
// for: the manager keeps its stop flag.  The view builders (started on
// demand, each leaving at the stop flag) and the views they hold come with
// the browse-view subsystem; Stop then waits for the builders and frees the
// views.
#pragma once

#include <mutex>

class CBSViewManager {
public:
    // Frees every view and clears the stop flag (at the start of a run).
    void Clear();
    // Sets the stop flag, so builders leave their work; any thread, at once.
    void RequestStop();
    // RequestStop, then waits until no view is being built and frees the
    // views.  Not from a builder.
    void Stop();
    bool IsStopRequested() const;

private:
    mutable std::mutex m_Lock; // a leaf
    bool m_bStop = false;
};

// The process's browse-view manager.
extern CBSViewManager g_BackupSetViewManager;
