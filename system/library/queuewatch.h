// What the library worker's main loop does with one queue in a pass, by the
// queue's length: nothing, spill it to pub_resume, or reload spilled tasks.
//
// Each queue keeps a mode (1 steady, 2 reloading, 3 spilled) and a count.
// A long queue (above kSpillAbove) is spilled unless reloads just ran: then
// it is left alone for as many passes as the count stood at.  A short one
// (kReloadAtMost or less) reloads count x 1000 tasks, the count growing by
// one per quiet pass up to 11.
#pragma once

#include <cstddef>
#include <cstdint>

class CQueueWatch {
public:
    static constexpr size_t kSpillAbove = 1000;
    static constexpr size_t kReloadAtMost = 199;
    static constexpr int64_t kReloadPortion = 1000;
    static constexpr int kLargestCount = 11;

    enum class Action { None, Spill, Reload };
    struct Step {
        Action action = Action::None;
        int64_t nReload = 0;   // tasks to reload at most (Reload)
    };

    // The step for a queue of nLength tasks; updates mode and count.
    Step Pass(size_t nLength);

    int GetMode() const { return m_nMode; }
    int GetCount() const { return m_nCount; }

private:
    int m_nMode = 1;
    int m_nCount = 0;
};
