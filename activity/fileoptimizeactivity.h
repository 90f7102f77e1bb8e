// The master/delta file optimisation of one backup set ("FILE_OPTIMIZE",
// type 144): it is given tasks (share, directory, file, generation; all
// zero: the whole set) until its input is complete.
//
// Today the activity is in its least form: it holds the set's read/write
// lock (lock type 14) for its run and takes its tasks in order, recording
// them (TakenTasks), until the input is complete or it is asked to stop; it
// changes no stored data.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "activity/activitytaskqueue.h"
#include "qvsystem/director/backupsetlocks.h"
#include "system/activitymanager.h"
#include "system/systemactivity.h"

class CApiError;

// One optimisation task (32 bytes); every field 0 asks for the whole set.
struct FileOptimizeTask {
    int64_t nShare = 0;
    int64_t nDirectory = 0;
    int64_t nFile = 0;
    int64_t nGeneration = 0;
};

class CFileOptimizeActivity : public CGenericSystemActivity {
public:
    static constexpr int kActivityType = 144;
    // The director's lock type of an optimisation.
    static constexpr int32_t kLockType = 14;

    // pLock: the set's lock, held until Run ends (or, when Run never runs,
    // until the activity goes); may be null.
    CFileOptimizeActivity(int64_t nAccountId, int64_t nClientId, int64_t nSetId, int32_t nMode,
                          const std::string& sClientNumber, std::shared_ptr<CBackupSetLock> pLock);

    // Appends a task and wakes Run.  Any thread, before or while Run runs.
    void AddTask(const FileOptimizeTask& task);
    // No more tasks follow; wakes Run.
    void SetInputComplete();

    // Hands its lock to its own activity id in the director's table, then
    // takes the tasks in order until the input is complete and none is left,
    // or a stop is asked for; lets the lock go, reports how it ended and
    // sets its completion code.
    void Run() override;
    // Wakes Run.
    void OnStop() override;
    int64_t GetQueuedItemCount() override;

    // The tasks Run has taken, in order.  Any thread.
    std::vector<FileOptimizeTask> TakenTasks() const;
    int64_t GetAccountId() const { return m_nAccountId; }
    int64_t GetClientId() const { return m_nClientId; }
    int64_t GetSetId() const { return m_nSetId; }
    int32_t GetMode() const { return m_nMode; }

private:
    const int64_t m_nAccountId;
    const int64_t m_nClientId;
    const int64_t m_nSetId;
    const int32_t m_nMode;
    std::shared_ptr<CBackupSetLock> m_pLock;  // Run's only
    CActivityTaskQueue<FileOptimizeTask> m_Tasks;
};

// Makes an optimisation of the set without starting it: reads the client's
// number ("QVERR_FAILED_GET_ACC_CLN_NUMBER" with the client id when the
// client has no row or the query fails), then takes the set's read/write
// lock through the director (lock type 14, the display name of
// "FILE_OPTIMIZE"), keeping the director's refusal.  Null with the error on
// any failure.
std::shared_ptr<CFileOptimizeActivity> MakeFileOptimizeActivity(int64_t nAccountId, int64_t nClientId,
                                                                int64_t nSetId, int32_t nMode, CApiError& error);

// MakeFileOptimizeActivity, then the start through the manager (a refused
// start keeps the manager's error; the activity and its lock are dropped).
// out, when not null, receives the started activity, to which the caller
// adds its tasks and then SetInputComplete.
bool StartFileOptimizeActivity(CActivityManager& manager, int64_t nAccountId, int64_t nClientId, int64_t nSetId,
                               CApiError& error, std::shared_ptr<CFileOptimizeActivity>* pOut, int32_t nMode);

// The parameter text another node sends to start an optimisation here:
// account id, client id, set id, mode ("%ld:%ld:%ld:%d").
std::string FileOptimizeStartText(int64_t nAccountId, int64_t nClientId, int64_t nSetId, int32_t nMode);
// Makes the optimisation the text asks for, with one whole-set task and its
// input complete (not started: the caller starts it); null when the text is
// not exactly four numbers, when the mode does not fit an int, or when the
// making fails.  The remote-start maker of type 144.
std::shared_ptr<CGenericActivity> MakeRemoteFileOptimize(const std::string& sParameters, CApiError& error);
