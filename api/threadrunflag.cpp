/*
 * Raises the running flag, then launches the run on a detached thread.
 */
#include "api/threadrunflag.h"

#include <utility>

#include "platform/threadstart.h"

void CThreadRunFlag::Start(std::atomic<bool>& bStop, std::function<void()> run, const char* pszFile,
                           int nLine)
{
    Set();
    bStop.store(false);
    try {
        StartDetachedThread(std::move(run), pszFile, nLine);
    } catch (...) {
        // Set before Clear, so woken waiters already see it.
        bStop.store(true);
        Clear();
        throw;
    }
}
