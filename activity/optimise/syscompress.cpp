// CSysCompression: the walk, the workers and the start of a recompression.
#include "activity/optimise/syscompress.h"

#include <chrono>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

#include "activity/common/escrowedkeys.h"
#include "activity/optimise/storedrecompress.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/iditerator.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "platform/threadstart.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/storagegroup.h"
#include "sysrecords/backupsets.h"

namespace syscompress {

constexpr int32_t kErrorType = 0x301;
// An exception that escaped a thread body.
constexpr int32_t kExceptionType = 0x305;
constexpr const char* kSource = "../../activity/csyscompress";
constexpr const char* kActivityKey = "SYS_COMPRESS";
constexpr uint64_t kLibraryBits = 0xE0000;
constexpr uint64_t kDeltaBit = 0x4000;
constexpr auto kQueueWait = std::chrono::seconds(120);

bool IsKeyType(int32_t nType)
{
    return nType >= 1 && nType <= 8;
}

}  // namespace syscompress

CSysCompression::CSysCompression(Target target, int32_t nAccountKeyType, const unsigned char* pAccountKey,
                                 size_t nAccountKey, int32_t nClientKeyType, const unsigned char* pClientKey,
                                 size_t nClientKey, std::shared_ptr<CBackupSetLock> pLock)
    : CClientActivity(kActivityType), m_Target(std::move(target)), m_pLock(std::move(pLock))
{
    SetActivityType(kActivityType);
    SetDescription(m_Target.sSetName.c_str());
    SetOwner(m_Target.nClientId, m_Target.sClientNumber.c_str());
    if (syscompress::IsKeyType(nAccountKeyType) && pAccountKey != nullptr)
        m_Keys.SetAccountKey(nAccountKeyType, pAccountKey, nAccountKey);
    if (pClientKey != nullptr)
        m_Keys.SetClientKey(nClientKeyType, pClientKey, nClientKey);
    m_nGroup = static_cast<long>(g_StorageGroup.GetClientGroup(m_Target.nClientId));
    m_Sizes.SetBackupSet(m_Target.nClientId, m_Target.nSetId);
}

CSysCompression::~CSysCompression()
{
    std::lock_guard<std::mutex> run(m_RunMutex);
}

int64_t CSysCompression::GetQueuedItemCount()
{
    return m_Queue.Size();
}

void CSysCompression::OnStop()
{
    WakeIO();
}

void CSysCompression::WakeIO()
{
    m_Queue.Wake();
}

void CSysCompression::Interrupt()
{
    std::lock_guard<std::mutex> run(m_RunMutex);
}

CSysCompression::Counters CSysCompression::GetCounters()
{
    std::lock_guard<std::mutex> lock(m_StatsMutex);
    return m_Counters;
}

std::string CSysCompression::FilePath(const FileKey& key)
{
    std::string sPath;
    g_sPathManager.GetSetPath(sPath, m_Target.nAccountId, m_Target.nClientId, m_Target.nSetId, key.nApplicationId,
                              key.nDirectoryId, key.nFileId, key.nGeneration);
    return sPath;
}

void CSysCompression::Run()
{
    std::lock_guard<std::mutex> run(m_RunMutex);
    {
        int64_t nSetId = 0;
        CApiError error;
        if (::GetBackupSetId(m_Target.nAccountId, m_Target.nClientId, m_Target.nSetId, nSetId, error)) {
            SetBackupSet(nSetId);
        } else {
            AddCheckpointText(error, syscompress::kSource, 1);
            AddError(error);
        }
    }

    CThreadGroup threads;
    try {
        try {
            StartGroupThread(threads, [this] { PrepareItems(); }, __FILE__, __LINE__);
        } catch (...) {
            // Without a producer nothing more comes.
            m_Queue.Finish();
            throw;
        }
        for (int32_t i = 0; i < m_Target.nExtraWorkers; ++i)
            StartGroupThread(threads, [this] { ProcessItems(); }, __FILE__, __LINE__);
    } catch (const std::exception& e) {
        ReportException(e.what(), 2);
    }
    ProcessItems();
    threads.JoinAll();

    {
        std::lock_guard<std::mutex> lock(m_StatsMutex);
        m_Sizes.Flush();
    }
    PublishCounters();
    m_pLock.reset();
    ReportStopReason(g_ResourceReader.getActivityName(syscompress::kActivityKey).c_str());
    SetResultCode(0);
}

void CSysCompression::ReportException(const char* pszWhat, int nPoint)
{
    CApiError error;
    error.m_nType = syscompress::kExceptionType;
    error.m_nNumber = -1;
    error.m_sText = pszWhat != nullptr ? pszWhat : "";
    AddCheckpointText(error, syscompress::kSource, nPoint);
    AddError(error);
    StopWithReason(kStopReasonException, error.m_sText.c_str());
}

// ---- producer ----

void CSysCompression::PrepareItems()
{
    try {
        ScanSet();
    } catch (const std::exception& e) {
        ReportException(e.what(), 10);
    } catch (...) {
        ReportException("unknown exception", 11);
    }
    m_Queue.Finish();
}

void CSysCompression::ScanSet()
{
    std::unique_ptr<extendfs::CIDIterator> pApplications =
        g_sPathManager.NewDirectoryIterator(this, m_Target.nAccountId, m_Target.nClientId, m_Target.nSetId);
    if (!pApplications)
        return;
    std::vector<int64_t> applications;
    int64_t nId = 0;
    while (!IsStopRequested() && pApplications->Next(&nId, nullptr))
        applications.push_back(nId);
    pApplications.reset();
    for (int64_t nApplicationId : applications) {
        if (IsStopRequested())
            return;
        ScanApplication(nApplicationId);
    }
}

void CSysCompression::ScanApplication(int64_t nApplicationId)
{
    std::unique_ptr<extendfs::CIDIterator> pDirectories = g_sPathManager.NewDirectoryIterator(
        this, m_Target.nAccountId, m_Target.nClientId, m_Target.nSetId, nApplicationId);
    if (!pDirectories)
        return;
    std::vector<int64_t> directories;
    int64_t nId = 0;
    while (!IsStopRequested() && pDirectories->Next(&nId, nullptr))
        directories.push_back(nId);
    pDirectories.reset();
    for (int64_t nDirectoryId : directories) {
        if (IsStopRequested())
            return;
        ScanDirectory(nApplicationId, nDirectoryId);
    }
}

void CSysCompression::ScanDirectory(int64_t nApplicationId, int64_t nDirectoryId)
{
    const time_t tNow = std::time(nullptr);
    if (tNow != m_tLastWalkStatus) {
        m_tLastWalkStatus = tNow;
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, m_Target.nAccountId, m_Target.nClientId, m_Target.nSetId, nApplicationId,
                                  nDirectoryId);
        SetStatusText(kMonitorKindDetail, CFixedLocalizedString(sPath));
    }
    std::unique_ptr<extendfs::CIDIterator> pEntries = g_sPathManager.NewDirectoryIterator(
        this, m_Target.nAccountId, m_Target.nClientId, m_Target.nSetId, nApplicationId, nDirectoryId);
    if (!pEntries)
        return;
    extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS();
    FileKey key;
    key.nApplicationId = nApplicationId;
    key.nDirectoryId = nDirectoryId;
    while (!IsStopRequested() && pEntries->Next(&key.nFileId, &key.nGeneration)) {
        // Names without a generation, and recycled (negative) generations,
        // are not looked at.
        if (key.nGeneration < 1)
            continue;
        extendfs::CExtendFSManager::EntryStat stat;
        CApiError ignored;
        if (!pFS->GetFileStat(FilePath(key).c_str(), stat, ignored, pEntries->GetCurrentLocation()))
            continue;
        if (!stat.bIsDirectory && stat.nSize > kSmallFileLimit)
            m_Queue.Push(key);
    }
}

// ---- consumers ----

void CSysCompression::ProcessItems()
{
    std::unique_ptr<CStoredFileRecompressor> pRecompressor;
    try {
        pRecompressor = std::make_unique<CStoredFileRecompressor>(this, g_sPathManager.GetExtendFS(), m_Keys, m_nGroup);
    } catch (const std::bad_alloc&) {
        CApiError error;
        SetKeyError(error, syscompress::kErrorType, "QVERR_NOT_ENOUGH_MEMORY", 65536);
        AddCheckpointText(error, syscompress::kSource, 20);
        AddError(error);
        StopWithReason(kStopReasonErrors, error.m_sText.c_str());
        return;
    }
    pRecompressor->SetProgress(
        [this](const std::string& sText) { SetStatusText(kMonitorKindStatus, CFixedLocalizedString(sText)); });
    time_t tLastStatus = 0;
    try {
        FileKey key;
        while (m_Queue.Next(key, [this] { return IsStopRequested(); }, syscompress::kQueueWait)) {
            const std::string sPath = FilePath(key);
            const time_t tNow = std::time(nullptr);
            if (tNow != tLastStatus) {
                tLastStatus = tNow;
                SetStatusText(kMonitorKindStatus,
                              CTranslatedLocalizedString("MON_MSG_FILE_IN_PROCESS", CFormattableData(sPath)));
            }
            SRecompressResult result;
            CApiError error;
            if (!pRecompressor->RecompressFile(sPath, result, error)) {
                error.AddErrorText(sPath.c_str());
                AddError(error);
                continue;
            }
            if (result.bRewritten)
                CountRecompressedFile(result);
        }
    } catch (const std::bad_alloc&) {
        CApiError error;
        SetKeyError(error, syscompress::kErrorType, "QVERR_NOT_ENOUGH_MEMORY", 65536);
        AddCheckpointText(error, syscompress::kSource, 21);
        AddError(error);
        StopWithReason(kStopReasonErrors, error.m_sText.c_str());
    } catch (const std::exception& e) {
        ReportException(e.what(), 22);
    }
}

void CSysCompression::CountRecompressedFile(const SRecompressResult& result)
{
    {
        std::lock_guard<std::mutex> lock(m_StatsMutex);
        const int64_t nProtected = static_cast<int64_t>(result.nProtectedSize);
        if ((result.nFlags & syscompress::kLibraryBits) != 0) {
            ++m_Counters.nLibraryFiles;
            m_Counters.nLibrarySize += nProtected;
        } else if ((result.nFlags & syscompress::kDeltaBit) != 0) {
            ++m_Counters.nDeltaFiles;
            m_Counters.nDeltaSize += nProtected;
        } else {
            ++m_Counters.nRegularFiles;
            m_Counters.nRegularSize += nProtected;
        }
        m_Counters.nOldStoredSize += result.nOldSize;
        m_Counters.nNewStoredSize += result.nNewSize;
        // The session's totals: the file, its old stored size, and the
        // change of stored size (negative when space was saved).
        ++m_nFiles;
        m_dOnlineSize += static_cast<double>(result.nOldSize);
        m_dOnlineDelta += static_cast<double>(result.nNewSize - result.nOldSize);
        m_Sizes.AddSize(result.nNewSize - result.nOldSize, 0);
    }
    PublishCounters();
}

void CSysCompression::PublishCounters()
{
    {
        std::lock_guard<std::mutex> stats(m_StatsMutex);
        std::lock_guard<std::mutex> status(m_StatusMutex);
        SysMonitorLogList& monitor = *m_pMonitor;
        monitor.m_nValue1 = m_Counters.nRegularFiles;
        monitor.m_nValue2 = m_Counters.nDeltaFiles;
        monitor.m_nValue3 = m_Counters.nLibraryFiles;
        monitor.m_nValue4 = 0;
        monitor.m_nValue5 = 0;
        monitor.m_dCounter1 = static_cast<double>(m_Counters.nRegularSize);
        monitor.m_dCounter2 = static_cast<double>(m_Counters.nDeltaSize);
        monitor.m_dCounter3 = static_cast<double>(m_Counters.nLibrarySize);
        monitor.m_dCounter4 = static_cast<double>(m_Counters.nOldStoredSize);
        monitor.m_dCounter5 = 0;
        monitor.m_dCounter6 = 0;
    }
    // Publishing takes the status mutex itself.
    SetStatus(kMonitorKindProgress);
}

// ---- start ----

namespace syscompress {

void AppendText(CApiError& error, const std::string& sText)
{
    error.AddErrorText(sText.c_str());
}

// The client's account id and number; false with the database's error or,
// for a client without a row, "QVERR_FAILED_GET_ACC_CLN_NUMBER".
bool ReadClient(int64_t nClientId, int64_t& nAccountId, std::string& sClientNumber, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT c.account_id, q.qvbox_snum FROM qvbox q JOIN customer c ON c.account_num = q.account_num "
                   "WHERE q.box_id = :BoxID";
    query.SetLong(":BoxID", nClientId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;
    if (rows->Next() != 0) {
        SetKeyError(error, kErrorType, "QVERR_FAILED_GET_ACC_CLN_NUMBER");
        return false;
    }
    nAccountId = sysdb::ColumnLong(*rows, 0);
    sClientNumber = sysdb::ColumnText(*rows, 1);
    return true;
}

}  // namespace syscompress

bool StartSysCompressionActivity(CActivityManager& manager, const SSysCompressionRequest& request, CApiError& error,
                                 std::shared_ptr<CSysCompression>* pOut)
{
    CSysCompression::Target target;
    target.nClientId = request.nClientId;
    target.nSetId = request.nSetId;
    target.sSetName = request.sSetName;
    target.nExtraWorkers = request.nExtraWorkers;
    if (!syscompress::ReadClient(request.nClientId, target.nAccountId, target.sClientNumber, error))
        return false;
    // The ids of the request decide which stored data is rewritten with
    // which keys: a client of another account is refused.
    if (target.nAccountId != request.nAccountId) {
        SetKeyError(error, syscompress::kErrorType, "QVERR_SYS_COMPRESS_OTHER_ACCOUNT", request.nClientId,
                    request.nAccountId);
        return false;
    }

    SEscrowedKeys keys;
    switch (ReadEscrowedKeys(request.nClientId, keys, error)) {
    case EEscrowedKeysResult::Decoded:
        break;
    case EEscrowedKeysResult::NoClientKey:
        syscompress::AppendText(error, target.sClientNumber);
        return false;
    case EEscrowedKeysResult::Failed:
        return false;
    }

    std::shared_ptr<CBackupSetLock> pLock;
    if (!GetQvDirector().LockBackupSet(target.nAccountId, target.nClientId, target.nSetId, kLockModeReadWrite,
                                       CSysCompression::kLockType,
                                       g_ResourceReader.getActivityName(syscompress::kActivityKey), pLock, error)) {
        syscompress::AppendText(error, target.sSetName);
        return false;
    }
    const std::string sSetName = target.sSetName;
    auto pActivity = std::make_shared<CSysCompression>(
        std::move(target), keys.nAccountType, keys.account, keys.nAccountLength, keys.nClientType, keys.client,
        keys.nClientLength, pLock);
    if (!manager.StartActivity(pActivity, error)) {
        if (error.m_nNumber == 0)
            SetKeyError(error, syscompress::kErrorType, "QVERR_SYS_COMPRESS_NOT_STARTED");
        syscompress::AppendText(error, sSetName);
        return false;
    }
    GetQvDirector().SetActivityOwnership(pActivity->GetActivityId(), pLock);
    if (pOut != nullptr)
        *pOut = std::move(pActivity);
    return true;
}
