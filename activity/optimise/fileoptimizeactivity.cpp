#include "activity/optimise/fileoptimizeactivity.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "activity/optimise/fileoptimizechains.h"
#include "activity/common/startparameters.h"
#include "extendfs/dataheader.h"
#include "extendfs/dirdesc.h"
#include "extendfs/dirdescsync.h"
#include "extendfs/extfserror.h"
#include "extendfs/iditerator.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/monitorrecords.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/sysdbaccess.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/director.h"
#include "sysrecords/backupsets.h"
#include "system/stores/dirstore.h"
#include "system/stores/storedheaderreaders.h"
#include "util/configids.h"
#include "util/settings.h"

namespace {

constexpr int32_t kOptimizeErrorType = 0x301;
constexpr const char* kOptimizeSource = "activity/fileoptimizeact";
// Bit 0 of a description's flags: changed since the last administration.
constexpr uint64_t kDirectoryChangedFlag = 0x1;

// The client's number; false with "QVERR_FAILED_GET_ACC_CLN_NUMBER" when
// the client has no row, with the database's error when the query fails.
bool ReadOptimizeClientNumber(int64_t nClientId, std::string& sClientNumber, CApiError& error)
{
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT qvbox_snum FROM qvbox WHERE box_id = :Box";
    query.SetLong(":Box", nClientId);
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return false;  // the database's error
    if (rows->Next() != 0) {
        SetKeyError(error, kOptimizeErrorType, "QVERR_FAILED_GET_ACC_CLN_NUMBER");
        return false;
    }
    sClientNumber = sysdb::ColumnText(*rows, 0);
    return true;
}

} // namespace

CFileOptimizeActivity::CFileOptimizeActivity(int64_t nAccountId, int64_t nClientId, int64_t nSetId,
                                             const std::string& sSetName, int32_t nMode,
                                             const std::string& sClientNumber,
                                             std::shared_ptr<CBackupSetLock> pLock)
    : CGenericSystemActivity(kActivityType), m_nAccountID(nAccountId), m_nClientID(nClientId), m_nSetId(nSetId),
      m_nMode(nMode), m_pLock(std::move(pLock))
{
    SetActivityType(kActivityType);
    SetOwner(nClientId, sClientNumber.c_str());
    if (nMode == 1 || nMode == 2) {
        m_bFix = true;
    } else if (nMode == 3) {
        m_bFix = true;
        m_bChangesOnly = true;
    } else {
        m_bFix = Settings().GetLong(configid::kFileOptimisation) != 0;
    }
    if (m_bFix)
        SetDescription(
            CTranslatedLocalizedString("QVERR_OPTIMIZE_WITH_DELTA_FIX", CFormattableData(sSetName)).m_sText.c_str());
    else
        SetDescription(sSetName.c_str());
}

CFileOptimizeActivity::~CFileOptimizeActivity() = default;

void CFileOptimizeActivity::AddTask(const FileOptimizeTask& task)
{
    m_Tasks.Add(task);
}

void CFileOptimizeActivity::SetInputComplete()
{
    m_Tasks.SetInputComplete();
}

void CFileOptimizeActivity::SetChainLimits(int64_t nLength, int64_t nInterval)
{
    m_nChainLength = nLength;
    m_nChainInterval = nInterval;
}

void CFileOptimizeActivity::Run()
{
    std::lock_guard<std::mutex> run(m_RunMutex);
    if (m_pLock)
        GetQvDirector().SetActivityOwnership(GetActivityId(), m_pLock);
    const std::string sName = g_ResourceReader.getActivityName("FILE_OPTIMIZE");

    int64_t nSetRowId = 0;
    CApiError setError;
    if (::GetBackupSetId(m_nAccountID, m_nClientID, m_nSetId, nSetRowId, setError))
        SetBackupSet(nSetRowId);
    else
        AddError(setError);
    m_pDirStore = std::make_unique<CDirStore>(m_nAccountID, m_nClientID, m_nSetId, &g_sPathManager, 256);
    CApiError storeError;
    if (!m_pDirStore->Load(storeError, CDirStore::MODE_READ_WRITE))
        AddError(storeError);
    m_pChains = std::make_unique<CFileChainOptimizer>(this, m_nAccountID, m_nClientID, m_nSetId);
    if (m_nChainLength > 0)
        m_pChains->SetLimits(FileChainLimits{m_nChainLength, m_nChainInterval});
    SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_STARTING_ACTIVITY", sName.c_str()));

    FileOptimizeTask task;
    while (m_Tasks.TakeNext(task, [this] { return IsStopRequested(); })) {
        RunTask(task);
        PublishCounts();
    }

    if (m_bSetChanged)
        MarkSetChanged();
    m_nFiles += m_pChains->OptimizedFiles();
    m_dOnlineSize += static_cast<double>(m_pChains->OptimizedBytes());
    CApiError closeError;
    m_pDirStore->Rebuild(closeError);
    m_pDirStore.reset();
    std::shared_ptr<CBackupSetLock> pLock = std::move(m_pLock);
    pLock.reset();
    ReportStopReason(sName.c_str());
    SetResultCode(0);
}

void CFileOptimizeActivity::RunTask(const FileOptimizeTask& task)
{
    if (task.nShare == 0) {
        ProcessBackupSet();
    } else if (task.nDirectory == 0) {
        ProcessShare(task.nShare);
    } else if (task.nFile == 0) {
        if (ProcessDirectory(task.nShare, task.nDirectory))
            MarkDirectoryChanged(task.nShare, task.nDirectory);
    } else {
        const bool bChanged =
            task.nGeneration == 0
                ? OptimizeFileGenerations(task.nShare, task.nDirectory, task.nFile)
                : OptimizeMasterGeneration(task.nShare, task.nDirectory, task.nFile, task.nGeneration);
        if (bChanged)
            MarkDirectoryChanged(task.nShare, task.nDirectory);
    }
}

void CFileOptimizeActivity::ProcessBackupSet()
{
    if (m_bFix)
        ReadChangeLog();
    if (m_bFix && m_bChangesOnly) {
        for (const auto& [nShare, directories] : m_ChangeLog) {
            for (int64_t nDirectory : directories) {
                if (IsStopRequested())
                    return;
                if (ProcessDirectory(nShare, nDirectory))
                    MarkDirectoryChanged(nShare, nDirectory);
                if (IsStopRequested())
                    return;
                DeleteChangeLogRow(nShare, nDirectory);
            }
        }
        SetLastDeltaFix();
        return;
    }
    for (int64_t nShare : ListLevel(0)) {
        if (IsStopRequested())
            return;
        ProcessShare(nShare);
    }
    if (m_bFix && !IsStopRequested()) {
        DeleteChangeLog();
        SetLastDeltaFix();
    }
}

void CFileOptimizeActivity::ProcessShare(int64_t nShare)
{
    SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_PROCESSING_SHARE"));
    for (int64_t nDirectory : ListLevel(nShare)) {
        if (IsStopRequested())
            return;
        if (ProcessDirectory(nShare, nDirectory))
            MarkDirectoryChanged(nShare, nDirectory);
        if (!m_bFix || IsStopRequested())
            continue;
        auto it = m_ChangeLog.find(nShare);
        if (it != m_ChangeLog.end() && it->second.count(nDirectory) != 0)
            DeleteChangeLogRow(nShare, nDirectory);
    }
}

std::vector<int64_t> CFileOptimizeActivity::ListLevel(int64_t nShare)
{
    std::vector<int64_t> ids;
    std::unique_ptr<extendfs::CIDIterator> it =
        g_sPathManager.NewDirectoryIterator(this, m_nAccountID, m_nClientID, m_nSetId, nShare);
    if (!it)
        return ids;
    int64_t nId = 0;
    int64_t nGeneration = 0;
    while (it->Next(&nId, &nGeneration))
        if (nId > 0)
            ids.push_back(nId);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

bool CFileOptimizeActivity::ProcessDirectory(int64_t nShare, int64_t nDirectory)
{
    SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_PROCESSING_DIR"));
    std::string sDirectoryPath;
    g_sPathManager.GetSetPath(sDirectoryPath, m_nAccountID, m_nClientID, m_nSetId, nShare, nDirectory);
    SetStatusText(kMonitorKindDetail, CFixedLocalizedString(sDirectoryPath));
    std::map<int64_t, std::vector<int64_t>> files;
    extendfs::CStorageLocation* pHint = nullptr;
    {
        std::unique_ptr<extendfs::CIDIterator> it =
            g_sPathManager.NewDirectoryIterator(this, m_nAccountID, m_nClientID, m_nSetId, nShare, nDirectory);
        if (!it)
            return false;
        int64_t nId = 0;
        int64_t nGeneration = 0;
        while (it->Next(&nId, &nGeneration)) {
            if (pHint == nullptr)
                pHint = it->GetCurrentLocation();
            if (nGeneration != 0)
                files[nId].push_back(nGeneration);
        }
    }
    bool bChanged = false;
    for (const auto& [nFile, generations] : files) {
        if (IsStopRequested())
            break;
        if (generations.size() < 2)
            continue;
        std::vector<_tag_file_gen_info> list;
        if (!m_pChains->ReadGenerationHeaders(nShare, nDirectory, nFile, generations, false, list))
            continue;
        if (list.size() > 1) {
            bool bFileChanged = false;
            m_pChains->OptimizeChains(nShare, nDirectory, nFile, list, m_bFix, bFileChanged, pHint);
            bChanged = bChanged || bFileChanged;
        }
    }
    return bChanged;
}

bool CFileOptimizeActivity::OptimizeFileGenerations(int64_t nShare, int64_t nDirectory, int64_t nFile)
{
    std::vector<_tag_file_gen_info> list;
    extendfs::CStorageLocation* pHint = nullptr;
    if (!m_pChains->ListFileGenerations(nShare, nDirectory, nFile, list, pHint))
        return false;
    bool bChanged = false;
    m_pChains->OptimizeChains(nShare, nDirectory, nFile, list, m_bFix, bChanged, pHint);
    return bChanged;
}

bool CFileOptimizeActivity::OptimizeMasterGeneration(int64_t nShare, int64_t nDirectory, int64_t nFile,
                                                     int64_t nGeneration)
{
    std::string sPath;
    g_sPathManager.GetSetPath(sPath, m_nAccountID, m_nClientID, m_nSetId, nShare, nDirectory, nFile, nGeneration);
    extendfs::CDataHeader header;
    if (!ReadFileHeaderByPath(sPath, header, 0, extendfs::g_DefaultScanModeInfo, this))
        return false;
    if ((header.fileFlags & extendfs::kFileFlagMasterDelta) == 0) {
        CApiError error;
        SetKeyError(error, kOptimizeErrorType, "QVERR_NOT_A_MASTER_FILE");
        AddCheckpointText(error, kOptimizeSource, __LINE__);
        extendfs::AddPathText(error, sPath.c_str());
        AddError(error);
        return false;
    }
    if (IsStopRequested())
        return false;
    std::array<unsigned char, 16> iv{};
    std::memcpy(iv.data(), header.encryptIv, iv.size());
    const int64_t nBase =
        m_pChains->ChooseMasterBase(nShare, nDirectory, nFile, nGeneration, header.backupTime, iv);
    if (IsStopRequested())
        return false;
    int64_t nSizeChange = 0;
    if (!m_pChains->OptimizeGeneration(nShare, nDirectory, nFile, nGeneration, nBase, nSizeChange))
        return false;
    GetQvDirector().AddBackupSize(m_nClientID, m_nSetId, nSizeChange, 0, kOptimizeSource, __LINE__);
    return true;
}

void CFileOptimizeActivity::PublishCounts()
{
    {
        std::lock_guard<std::mutex> lock(m_StatusMutex);
        m_StatusMonitor.m_nValue1 = m_pChains->MadeMasters();
        m_StatusMonitor.m_nValue2 = m_pChains->MadeDeltas();
    }
    SetStatus(kMonitorKindProgress);
}

void CFileOptimizeActivity::MarkDirectoryChanged(int64_t nShare, int64_t nDirectory)
{
    CDirDesc desc(g_sPathManager.GetExtendFS());
    CApiError error;
    if (!m_pDirStore->GetEntry(nShare, nDirectory, desc, error)) {
        AddError(error);
    } else {
        desc.flags |= kDirectoryChangedFlag;
        if (!m_pDirStore->Save(nShare, nDirectory, desc, error))
            AddError(error);
    }
    m_bSetChanged = true;
}

void CFileOptimizeActivity::MarkSetChanged()
{
    std::string sSet;
    g_sPathManager.GetSetPath(sSet, m_nAccountID, m_nClientID, m_nSetId);
    CDirDesc desc(g_sPathManager.GetExtendFS());
    CApiError error;
    if (!desc.Load(sSet, error)) {
        AddError(error);
        return;
    }
    desc.flags |= kDirectoryChangedFlag;
    if (!desc.Save(sSet, error))
        AddError(error);
}

void CFileOptimizeActivity::ReadChangeLog()
{
    m_ChangeLog.clear();
    ApiPreparedStatement query;
    query.m_sSQL = "SELECT appl_id, dir_id FROM deltachain_change_log WHERE account_id = :account_id AND "
                   "box_id = :box_id AND set_id = :set_id";
    query.SetLong(":account_id", m_nAccountID);
    query.SetLong(":box_id", m_nClientID);
    query.SetLong(":set_id", m_nSetId);
    CApiError error;
    std::unique_ptr<ApiResultSet> rows = sysdb::Query(query, error);
    if (!rows)
        return;  // an unreadable change log is an empty one
    while (rows->Next() == 0)
        m_ChangeLog[sysdb::ColumnLong(*rows, 0)].insert(sysdb::ColumnLong(*rows, 1));
}

void CFileOptimizeActivity::ExecuteReported(const char* pszSql, const std::map<std::string, int64_t>& values)
{
    CApiError error;
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase != nullptr) {
        ApiPreparedStatement statement;
        statement.m_sSQL = pszSql;
        for (const auto& [sName, nValue] : values)
            statement.SetLong(sName.c_str(), nValue);
        if (sysdb::Execute(*pDatabase, statement, error))
            return;
    }
    AddCheckpointText(error, kOptimizeSource, __LINE__);
    AddError(error);
}

void CFileOptimizeActivity::DeleteChangeLogRow(int64_t nShare, int64_t nDirectory)
{
    ExecuteReported("DELETE FROM deltachain_change_log WHERE account_id = :account_id AND box_id = :box_id AND "
                    "set_id = :set_id AND appl_id = :appl_id AND dir_id = :dir_id",
                    {{":account_id", m_nAccountID}, {":box_id", m_nClientID}, {":set_id", m_nSetId},
                     {":appl_id", nShare}, {":dir_id", nDirectory}});
}

void CFileOptimizeActivity::DeleteChangeLog()
{
    ExecuteReported("DELETE FROM deltachain_change_log WHERE account_id = :account_id AND box_id = :box_id AND "
                    "set_id = :set_id",
                    {{":account_id", m_nAccountID}, {":box_id", m_nClientID}, {":set_id", m_nSetId}});
}

void CFileOptimizeActivity::SetLastDeltaFix()
{
    ExecuteReported("UPDATE backup_sets SET last_delta_fix = :NOW WHERE box_id = :box_id AND req_id = :req_id",
                    {{":NOW", static_cast<int64_t>(std::time(nullptr))}, {":box_id", m_nClientID},
                     {":req_id", m_nSetId}});
}

void CFileOptimizeActivity::OnStop()
{
    m_Tasks.Wake();
}

void CFileOptimizeActivity::Interrupt()
{
    std::lock_guard<std::mutex> run(m_RunMutex);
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
    if (!ReadOptimizeClientNumber(nClientId, sClientNumber, error))
        return nullptr;
    std::shared_ptr<CBackupSetLock> pLock;
    if (!GetQvDirector().LockBackupSet(nAccountId, nClientId, nSetId, kLockModeReadWrite,
                                       CFileOptimizeActivity::kLockType,
                                       g_ResourceReader.getActivityName("FILE_OPTIMIZE"), pLock, error))
        return nullptr;
    std::string sSetPath;
    g_sPathManager.GetSetPath(sSetPath, nAccountId, nClientId, nSetId);
    CDirDesc desc(g_sPathManager.GetExtendFS());
    if (!desc.Load(sSetPath, error) || CheckInitialBackupImported(desc, error, true, sSetPath.c_str()))
        return nullptr;
    return std::make_shared<CFileOptimizeActivity>(nAccountId, nClientId, nSetId, desc.text1, nMode, sClientNumber,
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
    char szText[96];
    std::snprintf(szText, sizeof(szText), "%" PRId64 ":%" PRId64 ":%" PRId64 ":%d", nAccountId, nClientId, nSetId,
                  nMode);
    return szText;
}

std::shared_ptr<CGenericActivity> MakeRemoteFileOptimize(const std::string& sParameters, CApiError& error)
{
    std::vector<int64_t> numbers;
    if (!ParseStartParameters(sParameters, 4, numbers) || numbers[3] < INT_MIN || numbers[3] > INT_MAX)
        return nullptr;
    std::shared_ptr<CFileOptimizeActivity> pActivity =
        MakeFileOptimizeActivity(numbers[0], numbers[1], numbers[2], static_cast<int32_t>(numbers[3]), error);
    if (pActivity) {
        pActivity->AddTask(FileOptimizeTask{});
        pActivity->SetInputComplete();
    }
    return pActivity;
}
