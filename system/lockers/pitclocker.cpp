/*
 * Reads a set through a storage snapshot if one could be taken, else through the live storage.
 * Prepare must come before Lock, because m_pManager, set only there, decides both what Lock
 * reports and which path manager is handed out. Unlock, the destructor and a repeated Prepare all
 * end in ReleaseSnapshot, which does nothing once the manager is gone. The owner must outlive the
 * locker, since even the destructor may add errors to it.
 */
#include "system/lockers/pitclocker.h"

#include <string>

#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/resourcereader.h"
#include "system/chain/genericactivity.h"
#include "system/snapshots/snapshotmanager.h"
#include "util/configids.h"
#include "util/settings.h"

namespace {

constexpr int32_t kSnapshotInfoType = 0x101;
constexpr int32_t kMainStorageWarningType = 0x201;
// The severity bits of a warning (the category stays the error's own).
constexpr int32_t kWarningSeverity = 0x200;
// The activity whose name the records carry.
constexpr const char* kArchivingActivityKey = "ZEKARCHIVING";

}  // namespace

CPITCLocker::CPITCLocker(CGenericActivity* pOwner) : m_pOwner(pOwner) {}

CPITCLocker::~CPITCLocker()
{
    ReleaseSnapshot();
}

bool CPITCLocker::Prepare(int, int64_t)
{
    if (!Settings().GetBool(configid::kSnapshotCopies))
        return false;
    // One held before is given back first, its failures to the owner.
    ReleaseSnapshot();
    m_pManager = std::make_shared<CSnapshotManager>();
    CApiError error;
    if (!m_pManager->Renew(error)) {
        if (m_pOwner) {
            // The owner goes on without this snapshot: a warning.
            error.m_nType = (error.m_nType & 0xFF) | kWarningSeverity;
            m_pOwner->AddError(error);
        }
        // Dropping the manager makes Lock and GetPathManager fall back to the live storage.
        m_pManager.reset();
    }
    return m_pManager != nullptr;
}

bool CPITCLocker::Lock(CApiError& error)
{
    if (m_pOwner) {
        const std::string sName = g_ResourceReader.getActivityName(kArchivingActivityKey);
        CApiError record;
        if (m_pManager)
            SetKeyError(record, kSnapshotInfoType, "QVERR_PERFORM_ON_SNAPSHOT_INFO", sName,
                        m_pManager->GetSnapshotName());
        else
            SetKeyError(record, kMainStorageWarningType, "QVERR_PERFORM_ON_MAIN_STORAGE_WARNING", sName);
        m_pOwner->AddError(record);
    }
    error.Clear();
    return true;
}

void CPITCLocker::ReleaseSnapshot()
{
    if (!m_pManager)
        return;
    CSimpleErrorHolder collected;
    // Release can leave several errors, so they are gathered first and passed on one by one;
    // without an owner they are dropped.
    m_pManager->Release(collected);
    m_pManager.reset();
    if (m_pOwner) {
        for (const CApiError& error : collected.m_Errors)
            m_pOwner->AddError(error);
    }
}

bool CPITCLocker::Unlock(CApiError&)
{
    ReleaseSnapshot();
    return true;
}

void CPITCLocker::Stop() {}

bool CPITCLocker::GetPathManager(CBasicPathManager*& pOut, CApiError&)
{
    // The pointer refers to the object m_pManager holds, so it must not be used after Unlock or
    // another Prepare.
    pOut = m_pManager ? static_cast<CBasicPathManager*>(m_pManager.get()) : &g_sPathManager;
    return true;
}
