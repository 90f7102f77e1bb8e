/*
 * Runs an activity that holds the read-write lock of one backup set while it takes file tasks from
 * a queue. MakeFileOptimizeActivity reads the client's number, takes the lock and gives it to the
 * new activity. The starter then feeds tasks with AddTask and ends with SetInputComplete, while
 * Run takes them and lets go of the lock afterwards. A remote start has no such feeder, so
 * MakeRemoteFileOptimize queues a single default task and closes the input itself.
 */
#include "activity/fileoptimizeactivity.h"

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <utility>

#include "activity/startparameters.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/director.h"

namespace {

constexpr int32_t kOptimizeErrorType = 0x301;

// The client's number; false with "QVERR_FAILED_GET_ACC_CLN_NUMBER" when
// the client has no row or the query fails.
bool ReadOptimizeClientNumber(int64_t nClientId, std::string& sClientNumber, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT qvbox_snum FROM qvbox WHERE box_id = :Box";
    query.SetLong(":Box", nClientId);
    // The database's own failure stays in this local. A failed query and a missing client both
    // reach the caller as the same key error with the client id.
    CApiError failure;
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, failure);
    if (!rows || rows->Next() != 0) {
        SetKeyError(error, kOptimizeErrorType, "QVERR_FAILED_GET_ACC_CLN_NUMBER", nClientId);
        return false;
    }
    sClientNumber = sysdb::ColumnText(*rows, 0);
    return true;
}

} // namespace

CFileOptimizeActivity::CFileOptimizeActivity(int64_t nAccountId, int64_t nClientId, int64_t nSetId, int32_t nMode,
                                             const std::string& sClientNumber,
                                             std::shared_ptr<CBackupSetLock> pLock)
    : CGenericSystemActivity(kActivityType), m_nAccountId(nAccountId), m_nClientId(nClientId), m_nSetId(nSetId),
      m_nMode(nMode), m_pLock(std::move(pLock))
{
    SetActivityType(kActivityType);
    SetOwner(nClientId, sClientNumber.c_str());
}

void CFileOptimizeActivity::AddTask(const FileOptimizeTask& task)
{
    m_Tasks.Add(task);
}

void CFileOptimizeActivity::SetInputComplete()
{
    m_Tasks.SetInputComplete();
}

void CFileOptimizeActivity::Run()
{
    // The activity can be built with a null lock; it then takes its tasks without registering any
    // ownership.
    if (m_pLock)
        GetQvDirector().SetActivityOwnership(GetActivityId(), m_pLock);
    // The stop request is seen only through this callback, which is why OnStop has to wake the
    // queue.
    m_Tasks.TakeAll([this] { return IsStopRequested(); });
    // The lock is moved out and dropped here, before the result is reported. Left in the member,
    // it would last as long as the activity object, which a caller of StartFileOptimizeActivity
    // may keep through pOut.
    std::shared_ptr<CBackupSetLock> pLock = std::move(m_pLock);
    pLock.reset();
    ReportStopReason(g_ResourceReader.getActivityName("FILE_OPTIMIZE").c_str());
    SetResultCode(0);
}

void CFileOptimizeActivity::OnStop()
{
    // Pairs with the stop check that Run hands to TakeAll: a wait for more tasks has to be
    // interrupted before the check can be made again.
    m_Tasks.Wake();
}

int64_t CFileOptimizeActivity::GetQueuedItemCount()
{
    return m_Tasks.Queued();
}

std::vector<FileOptimizeTask> CFileOptimizeActivity::TakenTasks() const
{
    return m_Tasks.Taken();
}

std::shared_ptr<CFileOptimizeActivity> MakeFileOptimizeActivity(int64_t nAccountId, int64_t nClientId,
                                                                int64_t nSetId, int32_t nMode, CApiError& error)
{
    std::string sClientNumber;
    // Read before the lock is taken, so an unknown client never locks a backup set.
    if (!ReadOptimizeClientNumber(nClientId, sClientNumber, error))
        return nullptr;
    std::shared_ptr<CBackupSetLock> pLock;
    if (!GetQvDirector().LockBackupSet(nAccountId, nClientId, nSetId, kLockModeReadWrite,
                                       CFileOptimizeActivity::kLockType,
                                       g_ResourceReader.getActivityName("FILE_OPTIMIZE"), pLock, error))
        return nullptr;
    // The lock moves into the activity. From here on its life is tied to the object, and dropping
    // an activity that never ran gives it up too.
    return std::make_shared<CFileOptimizeActivity>(nAccountId, nClientId, nSetId, nMode, sClientNumber,
                                                   std::move(pLock));
}

bool StartFileOptimizeActivity(CActivityManager& manager, int64_t nAccountId, int64_t nClientId, int64_t nSetId,
                               CApiError& error, std::shared_ptr<CFileOptimizeActivity>* pOut, int32_t nMode)
{
    std::shared_ptr<CFileOptimizeActivity> pActivity =
        MakeFileOptimizeActivity(nAccountId, nClientId, nSetId, nMode, error);
    if (!pActivity)
        return false;
    if (!manager.StartActivity(pActivity, error)) {
        // A refusal may come back with no error number. The general key error fills only that gap,
        // so a more exact error from the manager is kept.
        if (error.m_nNumber == 0)
            SetKeyError(error, kOptimizeErrorType, "QVERR_FILE_OPTIMIZE_NOT_STARTED");
        return false;
    }
    if (pOut != nullptr)
        *pOut = std::move(pActivity);
    return true;
}

std::string FileOptimizeStartText(int64_t nAccountId, int64_t nClientId, int64_t nSetId, int32_t nMode)
{
    // The longest text is three 64-bit numbers of 20 characters, a mode of 11, three colons and
    // the final zero, 75 in all.
    char szText[96];
    std::snprintf(szText, sizeof(szText), "%" PRId64 ":%" PRId64 ":%" PRId64 ":%d", nAccountId, nClientId, nSetId,
                  nMode);
    return szText;
}

std::shared_ptr<CGenericActivity> MakeRemoteFileOptimize(const std::string& sParameters, CApiError& error)
{
    std::vector<int64_t> numbers;
    // The parse must come first in this condition, as numbers[3] can be relied on only after it
    // succeeds. The range test keeps the cast to 32 bits below from changing the mode.
    if (!ParseStartParameters(sParameters, 4, numbers) || numbers[3] < INT_MIN || numbers[3] > INT_MAX)
        return nullptr;
    std::shared_ptr<CFileOptimizeActivity> pActivity =
        MakeFileOptimizeActivity(numbers[0], numbers[1], numbers[2], static_cast<int32_t>(numbers[3]), error);
    if (pActivity) {
        // The task goes in before the input is closed, and both happen before the activity is
        // returned, so whoever starts it finds a complete queue.
        pActivity->AddTask(FileOptimizeTask{});
        pActivity->SetInputComplete();
    }
    return pActivity;
}
