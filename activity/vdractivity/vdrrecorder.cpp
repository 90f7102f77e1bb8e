#include "activity/vdractivity/vdrrecorder.h"

#include <atomic>

namespace {

std::atomic<IVDRRestoreRecorder*> g_pVDRRecorder{nullptr};

}  // namespace

void SetVDRRestoreRecorder(IVDRRestoreRecorder* pRecorder)
{
    g_pVDRRecorder.store(pRecorder);
}

IVDRRestoreRecorder* GetVDRRestoreRecorder()
{
    return g_pVDRRecorder.load();
}
