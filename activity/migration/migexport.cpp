// The export activity's body, its look-ups and the customer mark; the
// threads are in migexportthreads.cpp, the removal in migexportremoval.cpp.
#include "activity/migration/migexport.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "activity/migration/migcopy.h"
#include "activity/migration/migrationrun.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/catalogue.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/director.h"
#include "system/chain/activitymanager.h"
#include "system/sizes/backupsizecache.h"
#include "util/configids.h"
#include "util/settings.h"

namespace migexportbody {

// Tests empty() first because back() on an empty string is undefined. "/exp" becomes "/exp/", and
// "/exp/" comes back unchanged.
std::string WithSeparator(std::string s)
{
    if (s.empty() || s.back() != '/')
        s += '/';
    return s;
}

} // namespace migexportbody

// The base class is constructed before m_nFlags, so the type is chosen from the parameter nFlags;
// the rule must stay the same as in ActivityType(). A worker count of 0 or 101 falls back to 3,
// while 1 and 100 are kept.
CQvMigExport::CQvMigExport(std::string sAccountNumber, std::string sClientNumber, std::string sDirectory,
                           int32_t nFlags, int64_t nWorkers, std::shared_ptr<CBackupSetLock> pLock,
                           std::string sUser)
    : CGenericSystemActivity((nFlags & kOptionMove) != 0 ? 104 : 124),
      m_sAccountNumber(std::move(sAccountNumber)),
      m_sClientNumber(std::move(sClientNumber)),
      m_sDirectory(migexportbody::WithSeparator(std::move(sDirectory))),
      m_nFlags(nFlags),
      m_nWorkers(nWorkers >= 1 && nWorkers <= 100 ? nWorkers : 3),
      m_pLock(std::move(pLock)),
      m_sUser(std::move(sUser))
{
    SetActivityType(ActivityType());
    std::string sDescription;
    // A move carries no activity-name prefix; its description is only the text added below. With
    // the remove-only option that text is the bare client number, since no export directory is
    // involved.
    if ((m_nFlags & kOptionMove) == 0)
        sDescription = g_ResourceReader.getActivityName("MIGRATION_EXPORT") + " - ";
    if (IsClientExport()) {
        SetOwner(kSystemOwnerId, m_sClientNumber.c_str());
        if ((m_nFlags & kOptionRemoveOnly) != 0)
            sDescription += m_sClientNumber;
        else
            sDescription += CTranslatedLocalizedString("DESC_EXPORT_CLIENT", m_sClientNumber.c_str(),
                                                       m_sDirectory.c_str())
                                .m_sText;
    } else {
        SetOwner(kSystemOwnerId, "");
        sDescription += CTranslatedLocalizedString("DESC_EXPORT_CUSTOMER", m_sAccountNumber.c_str(),
                                                   m_sDirectory.c_str())
                            .m_sText;
    }
    SetDescription(sDescription.c_str());
}

CQvMigExport::~CQvMigExport() = default;

bool CQvMigExport::Start(CActivityManager& manager, const std::shared_ptr<CQvMigExport>& pExport, CApiError& error)
{
    return manager.StartActivity(pExport, error);
}

// Resolves the two numbers to the ids the rest of the run works with. Next() returning 0 means a
// row was found; without one the id keeps its initial 0, which the "< 1" tests turn into an error.
// The client is tested first, so when both numbers are unknown only the client's error is added.
bool CQvMigExport::ReadIds(ApiDatabase& database)
{
    CApiError error;
    {
        // The inner block destroys the statement and its result set before the client query starts
        // on the same connection.
        ApiPreparedStatement select;
        select.m_sSQL = "SELECT account_id, status FROM customer WHERE account_num = :AccNum";
        select.SetText(":AccNum", m_sAccountNumber);
        std::unique_ptr<ApiResultSet> rows(select.ExecuteQuery(&database));
        if (!rows) {
            sysdb::SetDatabaseError(error, database);
            AddError(error);
            return false;
        }
        if (rows->Next() == 0) {
            m_nAccountId = sysdb::ColumnLong(*rows, 0);
            // Kept for MarkCustomer, which adds its bit to this value at the end of the run.
            m_nCustomerStatus = sysdb::ColumnLong(*rows, 1);
        }
    }
    if (IsClientExport()) {
        ApiPreparedStatement select;
        // The client must be of this customer: a number of another
        // customer's client finds nothing.
        select.m_sSQL = "SELECT box_id FROM qvbox WHERE qvbox_snum = :BoxNum AND account_num = :AccNum";
        select.SetText(":BoxNum", m_sClientNumber);
        select.SetText(":AccNum", m_sAccountNumber);
        std::unique_ptr<ApiResultSet> rows(select.ExecuteQuery(&database));
        if (!rows) {
            sysdb::SetDatabaseError(error, database);
            AddError(error);
            return false;
        }
        if (rows->Next() == 0)
            m_nClientId = sysdb::ColumnLong(*rows, 0);
        if (m_nClientId < 1) {
            SetKeyError(error, 0x301, "QVERR_FAILED_TO_GET_QVBOX_INFO", m_sClientNumber);
            AddError(error);
            return false;
        }
    }
    if (m_nAccountId < 1) {
        SetKeyError(error, 0x301, "QVERR_FAILED_TO_GET_ACC_INFO", m_sAccountNumber);
        AddError(error);
        return false;
    }
    return true;
}

// True means the deletion must not go on, and the error has then already been added with the
// lock's value as its argument. Needs the ids from ReadIds, so it may only be called after that
// has succeeded.
bool CQvMigExport::DeletionLocked()
{
    // A deletion lock holds with and without the archive option: nothing
    // is archived or removed while it is set.
    const int32_t nLock = GetQvDirector().CheckDeleteLock(m_nAccountId, m_nClientId);
    if (nLock == 0)
        return false;
    CApiError error;
    SetKeyError(error, 0x301, "QVERR_DELETE_LOCKED_DENY_DELETION", static_cast<int64_t>(nLock));
    AddError(error);
    return true;
}

// Sets bit 0x10 on top of the status that ReadIds stored: a status of 1 is written as 0x11, and
// one that already has the bit is written unchanged. A failure is only added to the errors; what
// was exported stays as it is.
void CQvMigExport::MarkCustomer()
{
    CApiError error;
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr) {
        AddError(error);
        return;
    }
    ApiPreparedStatement update;
    update.m_sSQL = "UPDATE customer SET status = :Status WHERE account_num = :AccNum";
    update.SetLong(":Status", m_nCustomerStatus | 0x10);
    update.SetText(":AccNum", m_sAccountNumber);
    if (!sysdb::Execute(*pDatabase, update, error))
        AddError(error);
}

void CQvMigExport::Run()
{
    std::lock_guard<std::mutex> run(m_RunMutex);
    CMigrationRunMark mark;
    const bool bMove = (m_nFlags & kOptionMove) != 0;
    // The loop body runs once. It exists so that each break, whatever step failed or was stopped,
    // still reaches the result code and the stop report below.
    do {
        {
            // The database user lives only in this block, so it is not held through the archiving
            // and copying that follow, which can take long.
            CApiError error;
            DBManager::ProcessManagerUser user;
            ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
            if (pDatabase == nullptr) {
                AddError(error);
                break;
            }
            if (!ReadIds(*pDatabase))
                break;
        }
        if (bMove && m_nClientId > 0 && DeletionLocked())
            break;
        // The archive option archives a client's sets; a set that fails,
        // or a stop, leaves the client and its data as they are.
        if ((m_nFlags & kOptionZek) != 0 && m_nClientId > 0 && (!ArchiveClientToZek() || IsStopRequested()))
            break;
        // With the remove-only option the missed-files test is skipped along with the export, as
        // no copy is made that could be incomplete.
        if ((m_nFlags & kOptionRemoveOnly) == 0) {
            CApiError error;
            if (!ExportData(error)) {
                AddError(error);
                break;
            }
            // ExportData returns true for a stop as well, so its result alone does not prove a
            // finished export. Without this test a stopped move would go on to remove the client.
            if (IsStopRequested())
                break;
            // The kept copy must be whole before the client goes; a run
            // again copies what is missing and then removes it.
            if (bMove && m_nClientId > 0 && m_nMissedFiles.load() > 0) {
                CApiError missed;
                SetKeyError(missed, 0x301, "QVERR_MIG_DELETE_COPY_INCOMPLETE", m_nMissedFiles.load());
                AddError(missed);
                break;
            }
        }
        // Removal needs both the move option and a resolved client. An export of a whole customer
        // ends in the mark even with the move option set, because m_nClientId is then still 0.
        if (bMove && m_nClientId > 0)
            RemoveClient();
        else
            MarkCustomer();
    } while (false);
    SetResultCode(0);
    ReportStopReason(g_ResourceReader.getActivityName(bMove ? "CLIENT_DELETE" : "MIGRATION_EXPORT").c_str());
}

void CQvMigExport::OnStop()
{
    {
        // Notifying under the mutex closes the gap in which a thread has tested its wait condition
        // but is not yet waiting, and would miss the wake-up. The block releases the mutex before
        // WakeArchiveWait takes its own, so two locks are not held at once.
        std::lock_guard<std::mutex> queue(m_QueueMutex);
        m_QueueCondition.notify_all();
    }
    WakeArchiveWait();
}

void CQvMigExport::Interrupt()
{
    // Run holds this mutex for its whole length, so acquiring it means waiting for the body to
    // end; when nothing runs it returns at once. It must not be called from the body's own thread,
    // as the mutex is not recursive.
    std::lock_guard<std::mutex> run(m_RunMutex);
}

int64_t CQvMigExport::GetQueuedItemCount()
{
    std::lock_guard<std::mutex> queue(m_QueueMutex);
    return static_cast<int64_t>(m_Tasks.size());
}

// Both arguments are changes to the counts, not new values. ExportData adds 1 before it creates
// each thread, so ThreadsRunning cannot see a thread as ended before it has begun.
void CQvMigExport::CountThread(int nRunning, int nIdle)
{
    std::lock_guard<std::mutex> count(m_CountMutex);
    m_nRunning += nRunning;
    m_nIdle += nIdle;
}

// A count of zero is not enough: the scan must also have set its finished flag. The count mutex is
// released before the queue mutex is taken.
bool CQvMigExport::ThreadsRunning()
{
    {
        std::lock_guard<std::mutex> count(m_CountMutex);
        if (m_nRunning > 0)
            return true;
    }
    std::lock_guard<std::mutex> queue(m_QueueMutex);
    return !m_bScanFinished;
}

bool CQvMigExport::Drain(CApiError& error)
{
    std::vector<ExportItem> items;
    std::vector<MigLibraryFileRow> libraries;
    {
        std::lock_guard<std::mutex> lock(m_ItemMutex);
        // Swapping empties the shared queues in a moment, so the threads that fill them are not
        // held up by the size accounting and dump writes below.
        items.swap(m_Items);
        libraries.swap(m_Libraries);
    }
    if ((m_nFlags & kOptionMove) != 0) {
        // What was moved out no longer counts in the set's sizes.
        CBackupSizeCache sizes;
        const bool bKeepUnversioned = Settings().GetBool(configid::kSizeAccounting);
        for (const ExportItem& item : items) {
            if (item.m_nClientId != m_nClientId || item.m_nSetId < 1)
                continue;
            // Only a file with a generation has a protected share to take off; for generation 0
            // just the stored size is subtracted. Kind 105 with generation 0 is skipped entirely
            // while the setting is on.
            const int64_t nProtected = item.m_nGeneration > 0 ? item.m_nProtectedSize : 0;
            if (item.m_nKind == 102 || item.m_nKind == 103 || item.m_nKind == 104) {
                sizes.SetBackupSet(item.m_nClientId, item.m_nSetId);
                sizes.SubtractSize(item.m_nStoredSize, nProtected);
            } else if (item.m_nKind == 105 && (item.m_nGeneration > 0 || !bKeepUnversioned)) {
                sizes.SetBackupSet(item.m_nClientId, item.m_nSetId);
                sizes.SubtractSize(item.m_nStoredSize, nProtected);
            }
        }
    }
    // A failure adds the number of rows taken out, 3 items and 2 libraries giving 5, but at least
    // 1, so that even a failure with empty queues keeps m_nMissedFiles above 0 and blocks the
    // removal in Run.
    const bool bDrained = m_Dump.Drain(items, libraries, error);
    // What a failed drain took out of the queues may be missing from the
    // item list and the dump: a deletion must not take the copy for whole.
    if (!bDrained)
        m_nMissedFiles.fetch_add(std::max<int64_t>(1, static_cast<int64_t>(items.size() + libraries.size())));
    CApiError space;
    // Checked after a failed drain too. A storage reason brings its own error along; any other
    // reason only stops the activity.
    const int nReason = ExportSpaceStopReason(m_sDirectory, space);
    if (nReason != 0) {
        if (nReason == kStopReasonStorage)
            AddError(space);
        StopWithReason(nReason, nullptr);
    }
    return bDrained;
}

void CQvMigExport::ShowProgress()
{
    {
        std::lock_guard<std::mutex> lock(m_ItemMutex);
        m_nFiles = m_nCopiedFiles;
        m_dOnlineSize = static_cast<double>(m_nStoredBytes);
    }
    UpdateMonitorCounters();
    SetStatus(1);
}

// Opens the dump, copies its ledger into members, starts the threads, drains while they work,
// joins them, drains a last time and writes the closing part with Finish. An early return after
// Open is only possible before the first thread exists.
bool CQvMigExport::ExportData(CApiError& error)
{
    MigExportSubject subject;
    subject.m_nKind = migdump::KindOf(IsClientExport());
    subject.m_nAccountId = m_nAccountId;
    subject.m_sAccountNumber = m_sAccountNumber;
    subject.m_nClientId = m_nClientId;
    const bool bMove = (m_nFlags & kOptionMove) != 0;
    if (!m_Dump.Open(subject, m_sDirectory, DumpLanguageCode(getCurrentLanguage()), (m_nFlags & kOptionResume) != 0,
                     bMove, this, error))
        return false;
    // m_Dump belongs to the body thread, so what the other threads need from its ledger is copied
    // out here, before they are created.
    m_nScanState = m_Dump.ScanState();
    m_ExportedFiles = m_Dump.Ledger().ExportedFiles();
    m_ExportedLibraries = m_Dump.Ledger().ExportedLibraries();
    m_ExportedFolders = m_Dump.Ledger().ExportedFolders();
    m_ReferencedLibraries = m_Dump.Ledger().ReferencedLibraries();
    if (IsStopRequested())
        return true;
    const char* pszKey = IsClientExport() && (m_nFlags & kOptionMove) != 0 ? "MON_MSG_MOVING_ITEM"
                                                                          : "MON_MSG_EXPORTING_ITEM";
    SetStatusText(0, CTranslatedLocalizedString(pszKey, IsClientExport() ? m_sClientNumber.c_str()
                                                                         : m_sAccountNumber.c_str(),
                                                m_sDirectory.c_str()));

    std::vector<std::thread> threads;
    CountThread(1, 0);
    threads.emplace_back([this] { ScanThread(); });
    for (int64_t n = 0; n < m_nWorkers; ++n) {
        CountThread(1, 0);
        threads.emplace_back([this] { CopyThread(); });
    }
    // The first drain comes at once, later ones after 300 rounds of 200 ms, about 60 seconds.
    // Progress, a stop and the end of the threads are looked at in each round, so they are noticed
    // within about 200 ms. A failed drain does not end the loop.
    while (!IsStopRequested()) {
        CApiError drained;
        if (!Drain(drained))
            AddError(drained);
        bool bRunning = true;
        for (int n = 0; n < 300 && !IsStopRequested(); ++n) {
            ShowProgress();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            bRunning = ThreadsRunning();
            if (!bRunning)
                break;
        }
        if (!bRunning)
            break;
    }
    // Joining comes before the last drain, because only then can no thread add further items.
    // Leaving the function with an unjoined std::thread would also terminate the process.
    for (std::thread& thread : threads)
        thread.join();
    ShowProgress();
    CApiError drained;
    if (!Drain(drained))
        AddError(drained);
    // Tested after the last drain because the space watch in Drain can itself request a stop.
    // Finish is then skipped, and Run sees the stop through its own test.
    if (IsStopRequested())
        return true;
    return m_Dump.Finish(subject, error);
}
