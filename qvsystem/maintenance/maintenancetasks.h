// The server's health watch while it runs (g_MaintenanceTasks): samples the
// load into table load_summary, warns when memory or the storage runs low,
// refuses new backups and stops running ones when the storage is full, mails
// the previous day's storage usage and reports the critical status.
//
// Called about every ten seconds by the application's scheduled-activities
// thread (the maintenance thread on a cluster leaf), through Run.  Run and
// the checks change the object without a lock: one thread calls them.
// SendCriticalStatusMail may also come from the critical status manager's
// thread; what it shares (the emergency interval, the last critical mail)
// is atomic.  The host name is fixed at construction.
//
// Levels are qv_config values in hundredths of a percent of free space or
// free memory, read at each use: ids 23 (storage warning), 24 (emergency),
// 25 (stop), 28 and 29 (memory warning and emergency); ids 26 and 27 give
// the warning and emergency repeat intervals in hours.  Each kind of report
// has its own last time and is written at most once per its interval.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

class CApiError;
class CActivityManager;
class IMaintenanceProbes;

class CMaintenanceTasks {
public:
    // Seconds between full checks, and while the storage alarm is set.
    static constexpr int64_t kFullCheckPeriod = 300;
    static constexpr int64_t kAlarmCheckPeriod = 20;
    // Seconds between two load_summary rows (at least).
    static constexpr int64_t kLoadSummaryPeriod = 300;
    // Disabled-activity entries of the configuration store set here: 2
    // while the storage file systems are at emergency or stop level ("Disk
    // Full"), 3 while the storage locations are at stop level ("Storage
    // Full").
    static constexpr int kDiskFullEntry = 2;
    static constexpr int kStorageFullEntry = 3;
    // Activity type of a backup: these are stopped with reason 19
    // (kStopReasonStorageFull) at the storage stop level.
    static constexpr int kBackupActivityType = 101;

    // Measures with the system's probes.
    CMaintenanceTasks();
    // Measures with the given probes (kept by reference: they must outlive
    // the object).  The host name, the times of the last full check and of
    // the last load summary are taken now.
    explicit CMaintenanceTasks(IMaintenanceProbes& probes);
    CMaintenanceTasks(const CMaintenanceTasks&) = delete;
    CMaintenanceTasks& operator=(const CMaintenanceTasks&) = delete;

    // One pass: SampleLoad and WriteLoadSummary every time; when more than
    // kFullCheckPeriod (kAlarmCheckPeriod while the storage alarm is set)
    // seconds have passed since the last full check, the repeat intervals
    // from ids 26 and 27, CheckMemoryUsage, CheckStorageLevel, on a serving
    // node SendStorageUsageMail and, while the status is critical,
    // SendCriticalStatusMail without force; then CheckStorageSpace.  Never
    // throws on a failed statement, probe or mail.
    void Run();
    // Passes run since the object was built.
    int64_t GetRunCount() const { return m_nRuns.load(); }

    // Reports the critical status (event log, operator notice, the mail of
    // notification type 15, SNMP event 0x1000000) when bForce is set or at
    // least the emergency repeat interval (qv_config id 27) has passed since
    // the last report; nNow in seconds since 1970.  Any thread (the critical
    // status manager calls it with bForce when the status turns critical);
    // the last-report time is atomic.
    void SendCriticalStatusMail(int64_t nNow, bool bForce);

    // ---- the checks of a pass (nNow: seconds since 1970) -------------------

    // Samples the CPU load, the memory use (also SNMP event 8), the number
    // of activities and the send and receive rates into the CPU average and
    // the maxima since the last summary.
    void SampleLoad(int64_t nNow);
    // More than kLoadSummaryPeriod seconds after the last summary: inserts a
    // load_summary row of the maxima and the CPU average; when the insert
    // works they start afresh (summary time nNow), otherwise the next pass
    // tries again.  True when a row was written.
    bool WriteLoadSummary(int64_t nNow);
    // Free memory at or under the emergency level (id 29): the emergency
    // report and mail once per emergency interval, never a warning; else at
    // or under the warning level (id 28): the warning once per warning
    // interval.
    void CheckMemoryUsage(int64_t nNow);
    // The fullest file system that holds a storage location (removed
    // locations and unmeasurable ones left out) against the levels: the
    // notice of its level (notification type 3), a report once per interval,
    // the storage alarm (emergency and stop) as disabled entry 2, and at the
    // stop level every backup stopped.  The director gets the larger of the
    // summed totals of the measured file systems and the summed used sizes
    // of all the (not removed) locations as its maximum stored size.
    void CheckStorageLevel(int64_t nNow);
    // The emptiest storage location (its size less its guard; removed and
    // sizeless ones left out) against the levels: a report once per
    // interval, disabled entry 3 set at the stop level and cleared above it;
    // no location: entry 3 as it was.
    void CheckStorageSpace(int64_t nNow);
    // The previous day's rows of storage_usage_history summed and handed to
    // the notification manager (type 11, level 0); nothing when the query
    // fails.  True when the notification was handed over.
    bool SendStorageUsageMail(int64_t nNow);
    // Writes the record to the event log (host name as extra text), the
    // operator consoles (when the operator listener exists) and the system
    // log (warning for class 2, information for class 1, else error).
    void ReportEvent(const CApiError& error);
    // Asks every registered backup activity to stop with reason 19.
    void StopBackupActivities();

    // ---- state, for the callers' checks --------------------------------------
    const std::string& GetHostName() const { return m_sHostName; }
    bool IsStorageAlarm() const { return m_bStorageAlarm; }
    // The CPU average since the last summary, -1 while there is no sample.
    int GetCpuAverage() const { return m_nCpuAverage; }
    // The activity manager whose activities are counted and stopped
    // (default: the application's).
    void SetActivityManager(CActivityManager* pActivities) { m_pActivities = pActivities; }

private:
    CActivityManager& Activities();
    // The memory use in percent, reported to SNMP as event 8; 0 when the
    // figures are not valid.
    double MemoryUsePercent();
    // ReportEvent unless nLast + nInterval is at or after nNow; then nLast
    // becomes nNow.
    void ReportOnce(const CApiError& error, int64_t nNow, int64_t& nLast, int64_t nInterval);

    IMaintenanceProbes& m_Probes;
    CActivityManager* m_pActivities = nullptr;
    std::atomic<int64_t> m_nRuns{0};

    const std::string m_sHostName;
    int64_t m_nLastFullCheck;
    int64_t m_nWarningInterval = 14400;
    std::atomic<int64_t> m_nEmergencyInterval{3600};
    int m_nCpuAverage = -1;
    int64_t m_nMaxMemoryUse = 0;
    uint64_t m_nMaxSendRate = 0;
    uint64_t m_nMaxRecvRate = 0;
    int64_t m_nMaxActivities = 0;
    int64_t m_nLastLoadSummary;
    int64_t m_nLastMemoryWarning = 0;
    int64_t m_nLastMemoryEmergency = 0;
    int64_t m_nLastLevelWarning = 0;
    int64_t m_nLastLevelEmergency = 0;
    int64_t m_nLastLevelStop = 0;
    bool m_bStorageAlarm = false;
    int64_t m_nLastSpaceWarning = 0;
    int64_t m_nLastSpaceEmergency = 0;
    int64_t m_nLastSpaceStop = 0;
    std::atomic<int64_t> m_nLastCriticalMail{0};
};

extern CMaintenanceTasks g_MaintenanceTasks;
