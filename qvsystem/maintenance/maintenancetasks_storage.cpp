// The storage checks of the maintenance tasks: the fill of the file systems
// that hold the storage locations (CheckStorageLevel) and the room inside
// the locations' own sizes (CheckStorageSpace).
#include "qvsystem/maintenance/maintenancetasks.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "qvlocale/keyerror.h"
#include "qvsystem/config/qvconfig.h"
#include "qvsystem/director/director.h"
#include "qvsystem/maintenance/maintenanceprobes.h"
#include "system/chain/activitymanager.h"
#include "system/notify/notifymanager.h"
#include "system/notify/snmpmanager.h"
#include "util/configids.h"

namespace {

// Error type of every storage report: class 2 (warning), category 1.
constexpr int32_t kStorageReportType = 0x201;
// Levels of the storage-level notification.
constexpr int kNoticeLevelWarning = 1;
constexpr int kNoticeLevelEmergency = 2;
constexpr int kNoticeLevelStop = 3;

// A level of qv_config (hundredths of a percent) in percent.
double StorageLevelPercent(int nId)
{
    return static_cast<double>(g_Configure.GetLong(nId)) / 100.0;
}

struct SStorageLevels {
    double dWarning = StorageLevelPercent(configid::kStorageWarningLevel);
    double dEmergency = StorageLevelPercent(configid::kStorageEmergencyLevel);
    double dStop = StorageLevelPercent(configid::kStorageStopLevel);
};

std::vector<extendfs::StorageLocationInfo> LiveStorageLocations()
{
    std::vector<extendfs::StorageLocationInfo> locations;
    g_sPathManager.GetExtendFS()->GetLocationList(locations);
    locations.erase(std::remove_if(locations.begin(), locations.end(),
                                   [](const extendfs::StorageLocationInfo& info) {
                                       return info.extGroupId == extendfs::CStorageLocation::kDeletedGroup;
                                   }),
                    locations.end());
    return locations;
}

} // namespace

void CMaintenanceTasks::CheckStorageLevel(int64_t nNow)
{
    double dTotalBytes = 0;
    double dUsedBytes = 0;
    double dSmallestFree = 0;
    std::string sFullestPath;
    bool bMeasured = false;
    for (const extendfs::StorageLocationInfo& info : LiveStorageLocations()) {
        // The used sizes count for every location, measured or not, so that
        // the director has a size even when no file system answers.
        dUsedBytes += static_cast<double>(info.usedSize);
        double dTotalKiB = 0;
        double dAvailableKiB = 0;
        if (!m_Probes.FileSystemSpace(info.path, dTotalKiB, dAvailableKiB) || dTotalKiB <= 0)
            continue;   // left out of the level
        dTotalBytes += dTotalKiB * 1024.0;
        const double dFree = dAvailableKiB * 100.0 / dTotalKiB;
        if (!bMeasured || dFree < dSmallestFree) {
            dSmallestFree = dFree;
            sFullestPath = info.path;
        }
        bMeasured = true;
    }
    GetQvDirector().setMaxStoredSize(static_cast<int64_t>(std::max(dTotalBytes, dUsedBytes)));
    if (!bMeasured)
        return;

    g_SnmpManager.SendTrap(kSnmpEventStorageLoad, static_cast<int64_t>(100.0 - dSmallestFree));
    const SStorageLevels levels;
    const double f = dSmallestFree;
    CApiError report;
    int nNoticeLevel = 0;
    const char* pszSubjectKey = nullptr;
    int64_t* pnLast = nullptr;
    int64_t nInterval = m_nEmergencyInterval.load();
    if (f <= levels.dStop) {
        SetKeyError(report, kStorageReportType, "QVERR_STORAGE_LEVEL_STOP", f, levels.dStop);
        nNoticeLevel = kNoticeLevelStop;
        pszSubjectKey = "QVERR_STORAGE_LEVEL_STOP_SUBJ";
        pnLast = &m_nLastLevelStop;
        m_bStorageAlarm = true;
    } else if (f <= levels.dEmergency) {
        SetKeyError(report, kStorageReportType, "QVERR_STORAGE_LEVEL_EMERGENCY", f, levels.dEmergency,
                    levels.dStop);
        nNoticeLevel = kNoticeLevelEmergency;
        pszSubjectKey = "QVERR_STORAGE_LEVEL_EMERGENCY_SUBJ";
        pnLast = &m_nLastLevelEmergency;
        m_bStorageAlarm = true;
    } else if (f <= levels.dWarning) {
        SetKeyError(report, kStorageReportType, "QVERR_STORAGE_LEVEL_WARNING", f, levels.dWarning);
        nNoticeLevel = kNoticeLevelWarning;
        pszSubjectKey = "QVERR_STORAGE_LEVEL_WARNING_SUBJ";
        pnLast = &m_nLastLevelWarning;
        nInterval = m_nWarningInterval;
        m_bStorageAlarm = false;
    } else {
        m_bStorageAlarm = false;
    }
    if (pszSubjectKey != nullptr) {
        report.AddErrorText(sFullestPath.c_str(), false);
        CApiError subject;
        SetKeyError(subject, kStorageReportType, pszSubjectKey, m_sHostName);
        // The notification manager decides whether this type and level are due.
        g_NotifyManager.SendNotification(CQvNotifyManager::kTypeStorageLevel, report.m_sText, subject.m_sText, nNoticeLevel);
        ReportOnce(report, nNow, *pnLast, nInterval);
    }

    g_Configure.SetActivityDisabled(kDiskFullEntry, m_bStorageAlarm);
    if (nNoticeLevel == kNoticeLevelStop)
        StopBackupActivities();
}

void CMaintenanceTasks::StopBackupActivities()
{
    CActivityManager& activities = Activities();
    std::vector<ActivityInfo> backups;
    activities.ListActivitiesOfType(backups, kBackupActivityType);
    for (const ActivityInfo& info : backups) {
        std::shared_ptr<CGenericActivity> pActivity = activities.FindActivity(info.m_nActivityId);
        if (pActivity && pActivity->IsLocal())
            static_cast<IStoppable&>(*pActivity).StopWithReason(kStopReasonStorageFull, nullptr);
    }
}

void CMaintenanceTasks::CheckStorageSpace(int64_t nNow)
{
    bool bFound = false;
    double dLargestFree = 0;
    for (const extendfs::StorageLocationInfo& info : LiveStorageLocations()) {
        // capacity is the location's size less its guard size.
        if (info.capacity <= 0)
            continue;
        const double dFree = static_cast<double>(std::max<int64_t>(0, info.capacity - info.usedSize)) * 100.0 /
                             static_cast<double>(info.capacity);
        dLargestFree = bFound ? std::max(dLargestFree, dFree) : dFree;
        bFound = true;
    }
    if (!bFound)
        return;   // entry 3 keeps its value

    const SStorageLevels levels;
    const double g = dLargestFree;
    CApiError report;
    if (g <= levels.dStop) {
        SetKeyError(report, kStorageReportType, "QVERR_STOP_SERVICE_STORAGE_SPACE", g, levels.dStop);
        ReportOnce(report, nNow, m_nLastSpaceStop, m_nEmergencyInterval.load());
        g_Configure.SetActivityDisabled(kStorageFullEntry, true);
        return;
    }
    if (g <= levels.dEmergency) {
        SetKeyError(report, kStorageReportType, "QVERR_EMERGENCY_STORAGE_SPACE", g, levels.dEmergency,
                    levels.dStop);
        ReportOnce(report, nNow, m_nLastSpaceEmergency, m_nEmergencyInterval.load());
    } else if (g <= levels.dWarning) {
        SetKeyError(report, kStorageReportType, "QVERR_WARNING_STORAGE_SPACE", g, levels.dWarning);
        ReportOnce(report, nNow, m_nLastSpaceWarning, m_nWarningInterval);
    }
    g_Configure.SetActivityDisabled(kStorageFullEntry, false);
}
