#include "platform/platformfsfaults.h"

#include <cstdio>
#include <cstdlib>

namespace platformfs {

namespace {

CFSFaultInjector* g_pInstalled = nullptr;

}  // namespace

CFSFaultInjector::CFSFaultInjector()
{
    if (g_pInstalled != nullptr) {
        std::fputs("CFSFaultInjector: an injector is installed already\n", stderr);
        std::abort();
    }
    g_pInstalled = this;
    g_FSFaultInject = &CFSFaultInjector::Inject;
}

CFSFaultInjector::~CFSFaultInjector()
{
    g_FSFaultInject = nullptr;
    g_pInstalled = nullptr;
}

void CFSFaultInjector::Arm(FSFaultKind eKind, unsigned nCall, int nErrno)
{
    std::lock_guard<std::mutex> lock(m_mux);
    Slot& slot = m_Slots[static_cast<int>(eKind)];
    slot = Slot();
    slot.nFailAt = nErrno != 0 ? nCall : 0;
    slot.nErrno = nErrno;
}

unsigned CFSFaultInjector::Count(FSFaultKind eKind) const
{
    std::lock_guard<std::mutex> lock(m_mux);
    return m_Slots[static_cast<int>(eKind)].nCount;
}

bool CFSFaultInjector::Fired(FSFaultKind eKind) const
{
    std::lock_guard<std::mutex> lock(m_mux);
    return m_Slots[static_cast<int>(eKind)].bFired;
}

int CFSFaultInjector::Inject(FSFaultKind eKind)
{
    return g_pInstalled != nullptr ? g_pInstalled->Next(eKind) : 0;
}

int CFSFaultInjector::Next(FSFaultKind eKind)
{
    std::lock_guard<std::mutex> lock(m_mux);
    Slot& slot = m_Slots[static_cast<int>(eKind)];
    ++slot.nCount;
    if (slot.nFailAt == 0 || slot.nCount != slot.nFailAt)
        return 0;
    slot.bFired = true;
    return slot.nErrno;
}

}  // namespace platformfs
