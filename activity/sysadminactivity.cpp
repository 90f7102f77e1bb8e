/*
 * Runs one administration pass that announces itself, frees the set lock and reports back, without
 * touching stored data. Run brackets its work with two calls to the report interface, one at the
 * start and one at the end, both asking for the next start. The lock goes before the second call,
 * so whatever that call starts does not find it still held here.
 */
#include "activity/sysadminactivity.h"

#include <utility>

#include "ombrixapi/records/monitorrecords.h"
#include "qvlocale/localizedstring.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/backupsetlocks.h"

CQvSysAdmin::CQvSysAdmin(int64_t nAccountId, int64_t nBoxId, int64_t nSetId, int64_t nFlags,
                         std::shared_ptr<CBackupSetLock> pLock, const std::string& sClientNumber,
                         ISysAdminReport* pReport)
    : CGenericSystemActivity(kActivityType), m_nAccountId(nAccountId), m_nBoxId(nBoxId), m_nSetId(nSetId),
      m_nFlags(nFlags), m_pLock(std::move(pLock)), m_pReport(pReport)
{
    SetActivityType(kActivityType);
    m_sClientNumber = sClientNumber;
    m_nOwnerId = kSystemOwnerId;
    // For -1, the whole client, no set is given to the base class.
    if (nSetId > 0)
        SetBackupSet(nSetId);
    SetDescription(sClientNumber.c_str());
}

void CQvSysAdmin::Run()
{
    if (m_pReport != nullptr)
        m_pReport->UpdateClientAdminState(kModeStarted, m_nFlags, m_nBoxId, m_nSetId, true);
    if ((m_nFlags & kOptionScheduled) != 0)
        SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_ACTIVITY_SCHEDULED"));
    if ((m_nFlags & kOptionNoScan) == 0)
        SetStatusText(kMonitorKindStatus,
                      CTranslatedLocalizedString((m_nFlags & kOptionFullScan) != 0
                                                     ? "RODOZIRIZ_SYSTEM_ADMIN_FULL_SCAN"
                                                     : "RODOZIRIZ_SYSTEM_ADMIN_REGULAR_SCAN"));
    // The set is free for the next activity once this one is over.
    m_pLock.reset();
    // Decided once, here: a user's stop that comes later is still reported as mode 4.
    const bool bStoppedByUser = IsStopRequested() && GetStopReasonCode() == kStopReasonUser;
    ReportStopReason(g_ResourceReader.getActivityName(kActivityKey).c_str());
    SetResultCode(0);
    if (m_pReport == nullptr)
        return;
    // The flags sent back are what a later start still has to do. For example 0xC0001 (scheduled,
    // full scan, one work bit) is returned as 0x40001, so the full scan stays owed. After a user's
    // stop the flags go back unchanged.
    if (bStoppedByUser)
        m_pReport->UpdateClientAdminState(kModeStoppedByUser, m_nFlags, m_nBoxId, m_nSetId, true);
    else
        m_pReport->UpdateClientAdminState(kModeEndedWithWork, m_nFlags & ~(kOptionScheduled | kOptionNoScan),
                                          m_nBoxId, m_nSetId, true);
}
