// The trash-emptying activity of one storage location ("EMPTY_TRASH", type
// 116), which the empty-trash manager starts once per location and run, on
// this node (StartEmptyTrashActivity) or, through another node's remote
// start, on that node (MakeRemoteEmptyTrash).  The schedule's para2 is the
// number of extra workers, its options the age in days.
//
// A trashed file carries, after the last '.' of its path, ".DEL_" and the
// local time of its deletion ("%Y%m%d%H%M%S", then a 3-digit counter).  The
// activity walks the location's trash directory with the directory work
// pool (directorypool.h) and deletes every such file whose deletion time is
// before the cut-off: the start (local midnight) of the day that held the
// current time less the days (below 0 counted as 0).  Each deletion leaves
// the location's trash figures at once (CStorageLocation::RemoveFromTrash);
// directories left empty are removed (a parent whose only contents were
// directories goes in the next run, or in this one when the workers
// emptied them before the parent's own listing ended).  On its own thread
// it first deletes the files directly in the location's temporary
// directory whose status
// change lies before the start of the day 30 days back and that no resume
// row names (ReadResumedTempNames, lefttmpfiles.h; none when the rows
// cannot be read), charged to the used figures.  Entries are examined with lstat: links are never followed nor
// deleted, and only regular files go.  Paths longer than 1023 bytes are left
// and reported.
//
// Locks: the run mutex (Run; Interrupt waits on it), the pool's mutexes, the
// progress mutex alone; the location's figures take its own mutex.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "activity/maintenance/directorypool.h"
#include "system/chain/systemactivity.h"

class CActivityManager;
class CApiError;
class CGenericActivity;

namespace extendfs {
class CStorageLocation;
}

class CEmptyTrash : public CGenericSystemActivity {
public:
    static constexpr int kActivityType = 116;
    // Files of the temporary directory older than this many days go.
    static constexpr int64_t kTempDays = 30;

    // The activity for the location (which outlives it); nPara2 extra
    // workers, files deleted more than nOptions days before today; sTrigger
    // says what started it and goes into the description
    // ("DESC_EMPTY_FILES_DESCRIPTION").  tNow: the current time the cut-offs
    // are taken from (0: the system clock).
    CEmptyTrash(extendfs::CStorageLocation* pLocation, int32_t nPara2, int32_t nOptions, const std::string& sTrigger,
                time_t tNow = 0);

    int64_t GetLocationId() const { return m_nLocationId; }
    int32_t GetPara2() const { return m_nPara2; }
    int32_t GetOptions() const { return m_nOptions; }
    const std::string& GetTrigger() const { return m_sTrigger; }
    // Trash files deleted before this time go; local midnight.
    time_t GetCutOff() const { return m_tCutOff; }
    // Temporary files whose status changed before this time go.
    time_t GetTempCutOff() const { return m_tTempCutOff; }
    // Files and bytes deleted so far.  Any thread.
    int64_t GetDeletedFiles();
    double GetDeletedBytes();

    void Run() override;
    int64_t GetQueuedItemCount() override;
    void OnStop() override;
    void Interrupt() override;

    // The deletion time a trash file's path records: true with it when the
    // text from the path's last '.', in the file's own name, reads ".DEL_"
    // and six numbers of at most 4, 2, 2, 2, 2 and 2 digits (local time,
    // year 1900 or later).
    static bool TrashTime(const std::string& sPath, time_t& tDeleted);

private:
    void ProcessTrashDirectory(const std::string& sPath);
    void CleanTempDirectory();
    void AddProgress(const std::string& sPath, int64_t nFiles, int64_t nBytes);
    // Reported and skipped when the path is too long.
    bool CheckLength(const std::string& sPath);
    // The walk's start: the trash path without a trailing separator.
    std::string TrashStart() const;

    extendfs::CStorageLocation* const m_pLocation;
    const int64_t m_nLocationId;
    const int32_t m_nPara2;
    const int32_t m_nOptions;
    const std::string m_sTrigger;
    const std::string m_sTmpPath;
    const std::string m_sTrashPath;
    time_t m_tCutOff = 0;
    time_t m_tTempCutOff = 0;
    // The run lock: held by Run throughout; Interrupt waits on it.
    std::mutex m_RunMutex;
    CDirectoryWorkPool m_Pool;
    // A leaf: the progress figures.
    std::mutex m_ProgressMutex;
    int64_t m_nDeletedFiles = 0;  // under m_ProgressMutex
    double m_dDeletedBytes = 0;   // under m_ProgressMutex
    time_t m_tLastReport = 0;     // under m_ProgressMutex
};

// The trigger text of a schedule's work: the localised
// "RODOZIRIZ_REPORT_ZEK_CERT_TRIGGERED_BY_SCHEDULE" with the schedule
// detail's id.  Both the starting node and a node asked to start use it.
std::string ScheduleTriggerText(int64_t nDetailId);

// Makes the activity for the storage location nLocationId of the live
// storage (g_sPathManager).  Null with "QVERR_INVALID_STORAGE_LOCATION_ID"
// when no location has that id.
std::shared_ptr<CEmptyTrash> MakeEmptyTrash(int64_t nLocationId, int32_t nPara2, int32_t nOptions,
                                            const std::string& sTrigger, CApiError& error);

// Makes and starts the activity through the manager.  False with the error
// of MakeEmptyTrash or of the manager's refusal; out, when not null, receives
// the started activity.  Any thread.
bool StartEmptyTrashActivity(CActivityManager& manager, int64_t nLocationId, int32_t nPara2, int32_t nOptions,
                             const std::string& sTrigger, CApiError& error, std::shared_ptr<CEmptyTrash>* pOut);

// Reads the parameter text of a remote start, "detail:location:para2:options"
// (decimal numbers, the first two 64-bit, the last two 32-bit, an optional
// '-' each, nothing else).  False for any other text.
bool ParseEmptyTrashParameters(const std::string& sText, int64_t& nDetailId, int64_t& nLocationId, int32_t& nPara2,
                               int32_t& nOptions);
// The same numbers as that text (printf "%ld:%ld:%ld:%ld").
std::string FormatEmptyTrashParameters(int64_t nDetailId, int64_t nLocationId, int32_t nPara2, int32_t nOptions);

// The remote-start maker of type 116 (cluster/remotestart.h): the activity
// for a text ParseEmptyTrashParameters reads and a location of this node,
// with the trigger text of the detail id; null (no start) otherwise.
std::shared_ptr<CGenericActivity> MakeRemoteEmptyTrash(const std::string& sParameters, CApiError& error);
