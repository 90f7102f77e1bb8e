/*
 * Picks one action per pass from the queue's length, with mode and count carried from one pass to
 * the next.
 */
#include "system/library/queuewatch.h"

CQueueWatch::Step CQueueWatch::Pass(size_t nLength)
{
    Step step;
    if (nLength > kSpillAbove) {
        // With a count of 3, three long passes are skipped and the fourth spills.
        if (m_nMode == 2 && m_nCount > 0) {
            --m_nCount;
            return step;
        }
        if (m_nMode != 3) {
            m_nMode = 3;
            m_nCount = 0;
        }
        step.action = Action::Spill;
        return step;
    }
    if (nLength > kReloadAtMost) {
        if (m_nMode != 1) {
            m_nMode = 1;
            m_nCount = 0;
        }
        return step;
    }
    if (m_nMode != 2) {
        m_nMode = 2;
        m_nCount = 0;
    }
    // A count of 11 drops to 10 here and returns to 11 below, so one reload asks for 11000 tasks
    // at most.
    if (m_nCount > kLargestCount - 1)
        m_nCount = kLargestCount - 1;
    ++m_nCount;
    step.action = Action::Reload;
    step.nReload = m_nCount * kReloadPortion;
    return step;
}
