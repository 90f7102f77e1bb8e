// The director's way to the activities that hold backup-set locks: a
// request that displaces a lock asks the holding activity of this process's
// activity manager to stop.  The server attaches one over its activity
// manager at start-up (InstallServerHooks).
#pragma once

#include <cstdint>
#include <string>

#include "qvsystem/director/backupsetlocks.h"

class CActivityManager;

class CLockHolderActivities : public ILockHolderActivities {
public:
    // The manager must outlive every call.
    explicit CLockHolderActivities(CActivityManager& manager) : m_Manager(manager) {}

    // Finds the activity; when it runs and is not asked to stop yet, aborts
    // it (stop reason 18, the requester's name as text, not interrupted)
    // and, with bRecordConflict, hands it the warning
    // "QVERR_ACT_STOP_CONFLICT" (type 0x201, {0} the name of its activity
    // type) with the requester's name added.
    void StopForConflict(int64_t nActivityId, const std::string& sRequesterName, bool bRecordConflict) override;

private:
    CActivityManager& m_Manager;
};
