// Injected file-operation faults, for tests: while a CFSFaultInjector exists,
// the file API (platformfs.h) asks it before every open, read, write,
// rename, file deletion, directory listing and forcing to disk, and an
// armed kind fails its n-th operation once with the chosen errno.  Without
// an injector the file API asks nothing (g_FSFaultInject is null).
//
// Short reads and failed writes of a whole process (SetShortReadPaths,
// SetFailedWritePaths), for tests of the real server program: off unless a
// test turns them on.
//
//   platformfs::CFSFaultInjector faults;
//   faults.Arm(FSFaultKind::Rename, 2, EIO);   // the second rename from now fails
//   ... code under test ...
//   EXPECT_TRUE(faults.Fired(FSFaultKind::Rename));
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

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
    // Arms the kind to end the whole process: its nCall-th operation from
    // now (1 = the next one) sends the process SIGKILL before it runs, as a
    // kill -9 would at that point.  For a child process of a test
    // (tests/common/killpoint.h); nCall 0 disarms the kind.
    void ArmKill(FSFaultKind eKind, unsigned nCall);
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
        bool bKill = false;   // the fault is SIGKILL, not an errno
        bool bFired = false;
    };

    static int Inject(FSFaultKind eKind);
    int Next(FSFaultKind eKind);

    // Guards the slots; a leaf.
    mutable std::mutex m_mux;
    Slot m_Slots[kFSFaultKinds];
};

// Short reads: every FileRead of a file whose path (as the system names the
// open descriptor's file) contains one of the fragments returns at most half
// the bytes asked for, and none when one byte is asked, so that a reader
// that asks again for the rest ends on an early end.  After nLimit such
// short reads the files read whole again.  An empty list (the default)
// turns them off; empty fragments are left out.  Set once before the
// threads that read start (the server's start-up, qvsystem/app/testfaults.h)
// or while no other thread reads.
void SetShortReadPaths(const std::vector<std::string>& fragments, uint64_t nLimit = UINT64_MAX);
// The short reads given since the last SetShortReadPaths.
uint64_t ShortReadsGiven();

// The bytes a read of nSize from fd may return: nSize unless short reads
// are on and fd's file is one of theirs.  The file API's FileRead asks it.
unsigned ShortenedReadSize(int fd, unsigned nSize);

// Failed writes: once nPass writes to files whose path (as the system names
// the open descriptor's file) contains one of the fragments have gone
// through, every further write to such a file fails with EIO, as a disk
// that fails does.  An empty list (the default) turns them off; empty
// fragments are left out.  Set as SetShortReadPaths is.
void SetFailedWritePaths(const std::vector<std::string>& fragments, uint64_t nPass = 0);
// The writes failed since the last SetFailedWritePaths.
uint64_t FailedWritesGiven();

// Whether the write to fd is to fail: failed writes are on and fd's file is
// one of theirs, past the writes let through.  The file API's writes ask it.
bool WriteFailsForPath(int fd);

}  // namespace platformfs
