// Injected file-operation faults, for tests: while a CFSFaultInjector exists,
// the file API (platformfs.h) asks it before every open, write, rename,
// file deletion and directory listing, and an armed kind fails its n-th operation once with the
// chosen errno.  Without an injector the file API asks nothing
// (g_FSFaultInject is null).
//
//   platformfs::CFSFaultInjector faults;
//   faults.Arm(FSFaultKind::Rename, 2, EIO);   // the second rename from now fails
//   ... code under test ...
//   EXPECT_TRUE(faults.Fired(FSFaultKind::Rename));
#pragma once

#include <mutex>

#include "platform/platformfs.h"

namespace platformfs {

class CFSFaultInjector {
public:
    // Installs this injector as g_FSFaultInject, nothing armed.  One injector
    // at a time: the constructor aborts when another one is installed.
    // Install it before the threads under test start and let them end before
    // it is destroyed.
    CFSFaultInjector();
    // Uninstalls it (g_FSFaultInject null again).
    ~CFSFaultInjector();
    CFSFaultInjector(const CFSFaultInjector&) = delete;
    CFSFaultInjector& operator=(const CFSFaultInjector&) = delete;

    // Arms the kind: counting its operations from now, the nCall-th (1 = the
    // next one) fails with nErrno (non-zero); the ones before and after it
    // run.  Arming a kind again restarts its count and replaces its fault;
    // the other kinds are not affected.  nCall 0 disarms the kind.
    void Arm(FSFaultKind eKind, unsigned nCall, int nErrno);
    // Operations of the kind seen since it was last armed (or since the
    // injector was installed), the failed one included.
    unsigned Count(FSFaultKind eKind) const;
    // Whether the kind's armed fault has been delivered.
    bool Fired(FSFaultKind eKind) const;

private:
    struct Slot {
        unsigned nCount = 0;
        unsigned nFailAt = 0;  // 0: not armed
        int nErrno = 0;
        bool bFired = false;
    };

    static int Inject(FSFaultKind eKind);
    int Next(FSFaultKind eKind);

    mutable std::mutex m_mux;
    Slot m_Slots[kFSFaultKinds];
};

}  // namespace platformfs
