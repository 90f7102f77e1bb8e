// CPersistentLocker: the set is read from the live storage (g_sPathManager)
// while the director's persistent lock of the archive requests
// (kPersistentLockArchiveRequest, type 7), which the creator took, keeps
// other work away from it.  Unlock gives that lock back unless another
// request of the set remains (archiverequestlock.h).
#pragma once

#include <cstdint>

#include "system/lockers/accesslocker.h"

class CPersistentLocker : public IAccessLocker {
public:
    // nArchiveId: the archive request the set is read for (0: none).
    CPersistentLocker(int64_t nArchiveId, int64_t nAccountId, int64_t nClientId, int64_t nSetId);

    // True: the creator holds the lock already.
    bool Lock(CApiError& error) override;
    // Gives the persistent lock of type 7 on (account, client, set) back
    // (ReleaseArchiveRequestLock: not while another request of the set
    // remains); true, also when the director could not remove it (it
    // reports that itself).
    bool Unlock(CApiError& error) override;
    void Stop() override;
    bool GetPathManager(CBasicPathManager*& pOut, CApiError& error) override;

private:
    const int64_t m_nArchiveId;
    const int64_t m_nAccountId;
    const int64_t m_nClientId;
    const int64_t m_nSetId;
};
