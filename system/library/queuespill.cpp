// The spill of the library worker's queues to pub_resume and their reload.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ombrixapi/apidatabase.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "system/library/privatethread.h"
#include "system/library/resumerecord.h"
#include "system/library/resumerows.h"

namespace {
// The director's reload lock: all of the system, a set id of its own.
constexpr int64_t kReloadLockIds = -1;
constexpr int64_t kReloadLockSet = -3;
constexpr int32_t kReloadLockKind = 27;
// A row whose length does not fit its type: an error of the server's keys.
constexpr int32_t kDamagedRowType = 0x301;

constexpr char kInsertResume[] =
    "INSERT INTO pub_resume (resume_type, resume_len, resume_buff) VALUES (:Type, :Len, :Buff)";
constexpr char kSelectResume[] = "SELECT resume_type, resume_len, resume_buff, idx_id FROM pub_resume ";

bool InsertRow(ApiDatabase& database, int nQueue, const unsigned char* pBytes, size_t nBytes, CApiError& error)
{
    ApiPreparedStatement statement;
    statement.m_sSQL = kInsertResume;
    statement.SetLong(":Type", nQueue);
    statement.SetLong(":Len", static_cast<int64_t>(nBytes));
    statement.SetBinary(":Buff", pBytes, static_cast<int>(nBytes));
    return sysdb::Execute(database, statement, error);
}
} // namespace

void CPrivateThread::SpillQueue(ApiDatabase& database, CApiErrorHolder& errors, int nQueue)
{
    unsigned char packed[kPackedLibraryTaskBytes];
    CApiError error;
    if (nQueue == kCheckLinkQueue) {
        while (!m_CheckLink.empty()) {
            if (m_CheckLink.front().nResumeId > 0) {
                // Its row is there already: the task just leaves memory.
                ReleaseRowsLocked({m_CheckLink.front().nResumeId}, false);
                m_CheckLink.pop_front();
                continue;
            }
            PackResumeRecord(m_CheckLink.front(), packed);
            if (!InsertRow(database, nQueue, packed, kPackedCheckLinkBytes, error)) {
                errors.AddError(error);
                return;   // the task and those behind it stay for the next spill
            }
            m_CheckLink.pop_front();
        }
        return;
    }
    TaskQueue& queue = TaskQueueOf(nQueue);
    while (!queue.empty()) {
        if (queue.front().nResumeId > 0) {
            ReleaseRowsLocked({queue.front().nResumeId}, false);
            queue.pop_front();
            continue;
        }
        PackResumeRecord(queue.front(), packed);
        if (!InsertRow(database, nQueue, packed, kPackedLibraryTaskBytes, error)) {
            errors.AddError(error);
            return;
        }
        queue.pop_front();
    }
}

void CPrivateThread::SpillQueues(CApiErrorHolder& errors, int nQueue)
{
    DBManager::ProcessManagerUser user;
    CApiError error;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    const bool bAnyTask = !m_NewLibrary.empty() || !m_CheckLink.empty() || !m_LinkLibrary.empty() ||
                          !m_PrivateFiles.empty() || !m_LibFiles.empty();
    if (pDatabase == nullptr) {
        // The tasks stay queued; only a spill that had work to do fails.
        if (bAnyTask)
            errors.AddError(error);
        return;
    }
    for (int nEach = 1; nEach <= kQueueCount; ++nEach)
        if (nQueue == 0 || nQueue == nEach)
            SpillQueue(*pDatabase, errors, nEach);
}

void CPrivateThread::LoadSpilledTasks(CApiErrorHolder& errors, int nQueue, int64_t nCount)
{
    DBManager::ProcessManagerUser user;
    CApiError error;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr) {
        errors.AddError(error);
        return;
    }
    std::shared_ptr<CBackupSetLock> pLock;
    CApiError refusal;
    if (!GetQvDirector().LockBackupSet(kReloadLockIds, kReloadLockIds, kReloadLockSet, kLockModeReadWrite,
                                       kReloadLockKind, g_ResourceReader.getActivityName("SYSBACKUP"), pLock,
                                       refusal, GetActivityId()))
        return;   // the next pass tries again

    // From here until the rows are read, the rows that workers delete are
    // kept in m_DroppedRows: the query may still see them.
    size_t nHeld = 0;
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        m_bReloading = true;
        m_DroppedRows.clear();
        nHeld = m_HeldRows.size();
    }
    const auto endReload = [this] {
        m_bReloading = false;
        m_DroppedRows.clear();
    };
    std::string sQuery = kSelectResume;
    if (nQueue != 0)
        sQuery += "WHERE resume_type = " + std::to_string(nQueue) + " ";
    // Oldest first, so that reloaded tasks keep the order they were queued
    // in; the rows of held tasks come on top of the count, passed over.
    sQuery += "ORDER BY idx_id";
    pDatabase->ConstructLimitStatement(sQuery, static_cast<unsigned>((nCount > 0 ? nCount : 0) + nHeld));
    std::unique_ptr<ApiResultSet> rows(pDatabase->ExecuteQuery(sQuery.c_str()));
    if (!rows) {
        sysdb::SetDatabaseError(error, *pDatabase);
        errors.AddError(error);
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        endReload();
        return;
    }

    std::vector<int64_t> gone;
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        std::vector<unsigned char> buffer(kResumeRowMaxBytes);
        while (nCount > 0 && rows->Next() == 0) {
            const int64_t nType = sysdb::ColumnLong(*rows, 0);
            const int64_t nLength = sysdb::ColumnLong(*rows, 1);
            const int64_t nIndex = sysdb::ColumnLong(*rows, 3);
            if (m_HeldRows.count(nIndex) != 0 || m_DroppedRows.count(nIndex) != 0)
                continue;   // its task is in memory, or was worked meanwhile
            --nCount;
            if (nLength > static_cast<int64_t>(kResumeRowMaxBytes))
                continue;   // never loaded, never deleted
            rows->getBinary(2, reinterpret_cast<char*>(buffer.data()), static_cast<int>(kResumeRowMaxBytes));
            const size_t nNeeded = nType == kCheckLinkQueue ? kPackedCheckLinkBytes : kPackedLibraryTaskBytes;
            if (nType >= 1 && nType <= kQueueCount && nLength < static_cast<int64_t>(nNeeded)) {
                // Too short for its task: a damaged row, dropped with a report.
                CApiError damaged;
                SetKeyError(damaged, kDamagedRowType, "QVERR_LIBRARY_RESUME_ROW_DAMAGED", nIndex, nType, nLength);
                errors.AddError(damaged);
                gone.push_back(nIndex);
                continue;
            }
            if (nType < 1 || nType > kQueueCount) {
                gone.push_back(nIndex);   // no queue of that type: the row goes
                continue;
            }
            // The row stays until its task is worked.
            m_HeldRows.insert(nIndex);
            if (nType == kCheckLinkQueue) {
                CheckLinkTask task;
                UnpackResumeRecord(buffer.data(), task);
                task.nResumeId = nIndex;
                m_CheckLink.push_back(task);
                continue;
            }
            LibraryTask task;
            UnpackResumeRecord(buffer.data(), task);
            task.nResumeId = nIndex;
            switch (nType) {
            case kNewLibraryQueue:
                if (task.nPublicId < 0)
                    m_PrivateFiles.push_back(task);
                else if ((task.nFlags & kLibraryWantMask) != 0)
                    m_NewLibrary.push_back(task);
                else
                    m_LibFiles.push_back(task);
                break;
            case kLinkLibraryQueue:
            case kPrivateFilesQueue:
            case kLibFilesQueue:
                TaskQueueOf(static_cast<int>(nType)).push_back(task);
                break;
            default:
                break;
            }
        }
        endReload();
        m_WorkCond.notify_all();
    }
    rows.reset();

    // A row that failed to go is passed over again by a later reload.
    CApiError ignored;
    DeleteResumeRows(*pDatabase, gone, ignored);
}
