// IAccessLocker: what keeps one backup set readable while an activity reads
// it for a long time (the archiving activities), and through which path
// manager it is read: the live storage (CDummyLocker, CPersistentLocker), a
// snapshot an outside agent made (CSnapshotLocker) or an array snapshot the
// server made itself (CPITCLocker).
//
// Calling order for an owner: construct; Lock (or, when resuming an
// archive request whose snapshot exists, CSnapshotLocker::LoadResponse);
// GetPathManager; read the set through it; Unlock; destroy.  Stop may come
// at any time, from another thread.  Lock, Unlock and GetPathManager run on
// the owner's thread.
#pragma once

class CApiError;
class CBasicPathManager;

class IAccessLocker {
public:
    virtual ~IAccessLocker() = default;

    // True when the set can now be read through GetPathManager; false with
    // the error otherwise.
    virtual bool Lock(CApiError& error) = 0;
    // Gives up what Lock (or the creator) took; false with the error when a
    // file it must remove could not be removed.
    virtual bool Unlock(CApiError& error) = 0;
    // Abandons a wait in progress (any thread; a later Lock fails too).
    virtual void Stop() = 0;
    // The path manager to read the set through (never null on success; not
    // owned by the caller, valid while the locker lives).
    virtual bool GetPathManager(CBasicPathManager*& pOut, CApiError& error) = 0;
};
