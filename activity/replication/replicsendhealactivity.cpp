// The healing send: its start for GrpReplication 3, the requests of the
// healer's connection and the run that sends the files asked for.
#include "activity/replication/replicsendhealactivity.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "activity/common/filekindcounts.h"
#include "activity/healing/healingclientos.h"
#include "activity/healing/healinggeninfo.h"
#include "activity/healing/healingread.h"
#include "api/apimanager.h"
#include "extendfs/dataheader.h"
#include "extendfs/dirdesc.h"
#include "extendfs/extfserror.h"
#include "extendfs/pathmanager.h"
#include "extendfs/readerref.h"
#include "group/filesendcache.h"
#include "group/grouplinkcalls.h"
#include "group/groupsession.h"
#include "group/groupcookie.h"
#include "group/groupsharedclient.h"
#include "ombrixapi/apidatabase.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/dbmanager.h"
#include "ombrixapi/records/clientsessionrecords.h"
#include "ombrixapi/records/grpcheckrecords.h"
#include "ombrixapi/records/grpdatarecords.h"
#include "ombrixapi/records/grphealingrecords.h"
#include "ombrixapi/records/grpreplicationrecords.h"
#include "ombrixapi/records/grpwireids.h"
#include "ombrixapi/sysdbaccess.h"
#include "platform/threadstart.h"
#include "process/apiservermanager.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "sysrecords/backupsets.h"
#include "system/bandwidth/bandwidthmanager.h"
#include "system/chain/activitymanager.h"
#include "system/snapshots/snapshotmanager.h"
#include "system/stores/dirstore.h"
#include "system/stores/filestore.h"
#include "system/stores/filestorecache.h"
#include "system/stores/storedheaderreaders.h"
#include "system/stores/storedrecordio.h"
#include "util/configids.h"
#include "util/settings.h"

namespace hsend {

constexpr int32_t kKeyType = 0x301;
constexpr int32_t kWarningType = 0x201;
constexpr int32_t kInfoType = 0x101;
constexpr int32_t kExceptionType = 0x305;
// The severity bits of an error's type word, and those of a warning.
constexpr int32_t kSeverityBits = 0x700;
constexpr int32_t kWarningSeverity = 0x200;
constexpr uint64_t kLibraryBits = 0xE0000;
constexpr uint64_t kStoredDelta = 0x4000;
constexpr uint64_t kDeltaBits = 0xC000;
// Open flags of the first open of a requested file (read, shared).
constexpr int kFirstOpenFlags = 12;
// The stored-file check reads the header, the name and a delta's header,
// not its block index.
constexpr int64_t kHeaderCheckLevel = 1;
// The run loop's wait for a request, in slices.
constexpr std::chrono::seconds kWaitSlice(1);
// The three kinds of the monitor line.
enum { kRegular = 0, kDelta = 1, kLibrary = 2 };

std::string ActivityName()
{
    return g_ResourceReader.getActivityName(ReplicSendToHealingActivity::kActivityKey);
}

// The request against the rows, in their order; the first failure refuses.
// Cookies are compared, never written, and never reach an error text.
bool AdmitHealingSend(const GrpReplicationReq& request, GroupOwnerRow& owner, CApiError& error)
{
    DBManager::ProcessManagerUser user;
    ApiDatabase* pDatabase = sysdb::Connection(user.Get(), error);
    if (pDatabase == nullptr)
        return false;
    if (!ReadGroupOwnerRow(*pDatabase, request.m_nBoxId, owner, error))
        return false;
    if (!CheckRequestedOwner(owner.shared, request.m_sAccountNum, request.m_nAccId, request.m_sBoxSnum, error))
        return false;
    // Both compared before either answer, so the time does not tell which.
    const bool bAccount = SameGroupCookie(owner.accCookie, request.m_AccCookie);
    const bool bClient = SameGroupCookie(owner.boxCookie, request.m_BoxCookie);
    if (!bAccount) {
        SetKeyError(error, kKeyType, "QVERR_HANDSHAKE_ACC_ENC");
        error.AddErrorText(owner.shared.sBoxSnum.c_str());
        return false;
    }
    if (!bClient) {
        SetKeyError(error, kKeyType, "QVERR_HANDSHAKE_PRIV_ENC");
        error.AddErrorText(owner.shared.sBoxSnum.c_str());
        return false;
    }
    return true;
}

}  // namespace hsend

ReplicSendToHealingActivity::ReplicSendToHealingActivity(int64_t nAccountId, int64_t nClientId, int64_t nSetId,
                                                         const std::string& sDescription,
                                                         std::shared_ptr<Api_Server_Manager> pSession,
                                                         std::shared_ptr<CBackupSetLock> pLock)
    : CClientActivity(kActivityType),
      m_nAccountID(nAccountId),
      m_nClientID(nClientId),
      m_nSetId(nSetId),
      m_pSession(std::move(pSession)),
      m_pSetLock(std::move(pLock))
{
    SetActivityType(kActivityType);
    SetDescription(sDescription.c_str());
    if (m_nSetId > 0)
        m_pFileStores = std::make_unique<FileStoreCache>(this, m_nAccountID, m_nClientID, m_nSetId, 2, &g_sPathManager);
    std::shared_ptr<Api_Manager> pLink = m_pSession ? m_pSession->GetConnection() : nullptr;
    m_pSendCache = std::make_unique<CFileSendCacheHealing>(pLink);
}

ReplicSendToHealingActivity::~ReplicSendToHealingActivity()
{
    std::lock_guard<std::mutex> run(m_RunMutex);
    m_pDirStore.reset();
    m_pFileStores.reset();
    m_pSnapshot.reset();
    m_pSendCache.reset();
}

std::string ReplicSendToHealingActivity::SetPath(int64_t nAppId, int64_t nDirId, int64_t nFileId,
                                                 int64_t nGenId) const
{
    std::string s;
    g_sPathManager.GetSetPath(s, m_nAccountID, m_nClientID, m_nSetId, nAppId, nDirId, nFileId, nGenId);
    return s;
}

CBasicPathManager& ReplicSendToHealingActivity::PathManager()
{
    if (m_pSnapshot)
        return *m_pSnapshot;
    return g_sPathManager;
}

void ReplicSendToHealingActivity::OnStop()
{
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        m_bComplete = true;
    }
    m_QueueReady.notify_all();
    // A chunk held by the healer's FileQueue goes (or is dropped) at once.
    if (m_pSendCache)
        m_pSendCache->SetSendState(1);
    CClientActivity::OnStop();
}

void ReplicSendToHealingActivity::WakeIO()
{
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
    }
    m_QueueReady.notify_all();
}

void ReplicSendToHealingActivity::Interrupt()
{
    std::lock_guard<std::mutex> run(m_RunMutex);
}

int64_t ReplicSendToHealingActivity::GetQueuedItemCount()
{
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    return static_cast<int64_t>(m_Requests.size());
}

bool ReplicSendToHealingActivity::IsPartnerConnected()
{
    std::lock_guard<std::mutex> lock(m_SessionMutex);
    if (!m_pSession)
        return false;
    std::shared_ptr<Api_Manager> pLink = m_pSession->GetConnection();
    return pLink && pLink->IsConnected();
}

std::shared_ptr<Api_Manager> ReplicSendToHealingActivity::GetPartnerManager()
{
    std::lock_guard<std::mutex> lock(m_SessionMutex);
    return m_pSession ? m_pSession->GetConnection() : nullptr;
}

void ReplicSendToHealingActivity::ReportSendError(CApiError& error)
{
    CGenericSystemActivity::AddError(static_cast<const CApiError&>(error));
}

void ReplicSendToHealingActivity::AddSentFile(int32_t nFlags, int64_t nSize, int64_t nBytesSent)
{
    std::lock_guard<std::mutex> lock(m_CounterMutex);
    ++m_nFilesSent;
    m_nBytesSent += nBytesSent;
    ++m_nFiles;
    m_dTransmitSize += static_cast<double>(nBytesSent);
    const auto nBits = static_cast<uint32_t>(nFlags);
    const int nKind = (nBits & hsend::kLibraryBits) != 0 ? hsend::kLibrary : (nBits & hsend::kStoredDelta) != 0 ? hsend::kDelta : hsend::kRegular;
    ++m_nKindFiles[nKind];
    m_dKindSize[nKind] += static_cast<double>(nSize);
    if (nKind == hsend::kLibrary)
        m_dLibrarySize += static_cast<double>(nSize);
    else if (nKind == hsend::kDelta)
        m_dDeltaSize += static_cast<double>(nSize);
    else
        m_dOnlineSize += static_cast<double>(nSize);
    {
        std::lock_guard<std::mutex> status(m_StatusMutex);
        const auto bytes = [this](int nKind) { return static_cast<int64_t>(m_dKindSize[nKind]); };
        FillLibraryFirstKindMonitor(*m_pMonitor, {m_nKindFiles[hsend::kRegular], m_nKindFiles[hsend::kDelta],
                                                  m_nKindFiles[hsend::kLibrary], bytes(hsend::kRegular),
                                                  bytes(hsend::kDelta), bytes(hsend::kLibrary),
                                                  static_cast<int64_t>(m_nBytesSent)});
    }
    SetStatus(1);
}

int64_t ReplicSendToHealingActivity::FilesSent()
{
    std::lock_guard<std::mutex> lock(m_CounterMutex);
    return m_nFilesSent;
}

int64_t ReplicSendToHealingActivity::BytesSent()
{
    std::lock_guard<std::mutex> lock(m_CounterMutex);
    return m_nBytesSent;
}

bool ReplicSendToHealingActivity::HoldsSetLock()
{
    std::lock_guard<std::mutex> lock(m_SessionMutex);
    return m_pSetLock != nullptr;
}

void ReplicSendToHealingActivity::ReportException(const char* pszWhat)
{
    CApiError error;
    error.SetError(-1, pszWhat != nullptr ? pszWhat : "", hsend::kExceptionType);
    CGenericSystemActivity::AddError(error);
    StopWithReason(kStopReasonException, "");
}

int ReplicSendToHealingActivity::HandleClientMessage(Abstract_Api_Structure* pRequest,
                                                     Abstract_Api_Structure* pResponse, int)
{
    if (IsStopRequested() || !IsPartnerConnected())
        return -1;
    try {
        switch (pRequest->m_nMessageId) {
        case GrpCheckFile_Request_Msg::MESSAGE_ID: {
            const GrpCheckFileReq& ask = static_cast<GrpCheckFile_Request_Msg*>(pRequest)->m_Header;
            {
                std::lock_guard<std::mutex> lock(m_QueueMutex);
                m_Requests.push_back({ask.m_nAppId, ask.m_nDirId, ask.m_nFileId, ask.m_nGenId});
            }
            m_QueueReady.notify_all();
            static_cast<GrpCheckFile_Response_Msg*>(pResponse)->m_Header = GrpCheckFileResp();
            return 0;
        }
        case GrpComplete_Request_Msg::MESSAGE_ID: {
            {
                std::lock_guard<std::mutex> lock(m_QueueMutex);
                m_bComplete = true;
            }
            m_QueueReady.notify_all();
            static_cast<GrpComplete_Response_Msg*>(pResponse)->m_Header.m_nErrorCount = GetErrorCount();
            return 0;
        }
        case FileQueue_Request_Msg::MESSAGE_ID: {
            const FileQueueReq& queue = static_cast<FileQueue_Request_Msg*>(pRequest)->m_Header;
            if (m_pSendCache)
                m_pSendCache->SetSendState(queue.m_nFileQueue != 0 ? 1 : 0);
            return Api_Server_Manager::kResultNoSend;
        }
        default:
            return -1;
        }
    } catch (const std::exception& e) {
        LogException(e, "replicsendtohealing", __LINE__);
        ReportException(e.what());
        return -1;
    }
}

bool ReplicSendToHealingActivity::LoopShouldEnd()
{
    if (IsStopRequested() || !IsPartnerConnected())
        return true;
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    return m_bComplete;
}

void ReplicSendToHealingActivity::Run()
{
    std::lock_guard<std::mutex> run(m_RunMutex);
    const std::string sName = hsend::ActivityName();
    const std::string sSetPath = SetPath();
    try {
        IsWindowsClient(m_nClientID, m_bWindows);

        // The bandwidth of the healer's group member.
        int64_t nPeer = 0;
        {
            std::lock_guard<std::mutex> lock(m_SessionMutex);
            if (IGroupSession* pGroup = m_pSession ? GroupSessionOf(m_pSession.get()) : nullptr)
                nPeer = pGroup->PeerMemberId();
        }
        if (nPeer != 0) {
            GetQvDirector().CalculateQvSysGroupBandwidth(static_cast<int32_t>(nPeer));
            if (std::shared_ptr<Api_Manager> pLink = GetPartnerManager())
                pLink->SetBandwidthControl(g_BandWidthManager.GetGroupControl(nPeer, true));
        }

        CApiError error;
        CDirDesc root(g_sPathManager.GetExtendFS());
        if (!root.Load(sSetPath, error)) {
            CGenericSystemActivity::AddError(error);
            StopWithReason(kStopReasonErrors, "");
        }
        int64_t nSetRowId = 0;
        CApiError idError;
        if (!::GetBackupSetId(m_nAccountID, m_nClientID, m_nSetId, nSetRowId, idError)) {
            extendfs::AddPathText(idError, sSetPath.c_str());
            CGenericSystemActivity::AddError(idError);
            StopWithReason(kStopReasonErrors, "");
            nSetRowId = 0;
        }
        SetBackupSet(nSetRowId);

        if (Settings().GetBool(configid::kSnapshotCopies)) {
            m_pSnapshot = std::make_shared<CSnapshotManager>();
            CApiError snapshotError;
            if (!m_pSnapshot->Renew(snapshotError)) {
                extendfs::AddPathText(snapshotError, sSetPath.c_str());
                // A warning of the same kind: the severity bits only.
                snapshotError.m_nType = (snapshotError.m_nType & ~hsend::kSeverityBits) | hsend::kWarningSeverity;
                CGenericSystemActivity::AddError(snapshotError);
                m_pSnapshot.reset();
                CApiError warning;
                SetKeyError(warning, hsend::kWarningType, "QVERR_PERFORM_ON_MAIN_STORAGE_WARNING", sName.c_str());
                CGenericSystemActivity::AddError(warning);
            } else {
                {
                    std::lock_guard<std::mutex> lock(m_SessionMutex);
                    m_pSetLock.reset();
                }
                CApiError info;
                SetKeyError(info, hsend::kInfoType, "QVERR_PERFORM_ON_SNAPSHOT_INFO", sName.c_str(),
                            m_pSnapshot->GetSnapshotName().c_str());
                CGenericSystemActivity::AddError(info);
            }
        }
        CBasicPathManager* pPaths = &PathManager();
        m_pDirStore = std::make_unique<CDirStore>(m_nAccountID, m_nClientID, m_nSetId, pPaths, 256);
        CApiError storeError;
        if (!m_pDirStore->Open(storeError, CDirStore::MODE_READ))
            CGenericSystemActivity::AddError(storeError);
        const int nCacheLimit = static_cast<int>(std::max(1L, Settings().GetLong(configid::kDataWriterLimit)));
        m_pFileStores =
            std::make_unique<FileStoreCache>(this, m_nAccountID, m_nClientID, m_nSetId, nCacheLimit, pPaths);

        while (!LoopShouldEnd()) {
            SendNextFile();
            std::unique_lock<std::mutex> lock(m_QueueMutex);
            while (m_Requests.empty() && !m_bComplete && !IsStopRequested()) {
                lock.unlock();
                const bool bConnected = IsPartnerConnected();
                lock.lock();
                if (!bConnected || !m_Requests.empty() || m_bComplete)
                    break;
                m_QueueReady.wait_for(lock, hsend::kWaitSlice);
            }
        }
    } catch (const std::exception& e) {
        ReportException(e.what());
    } catch (...) {
        ReportException("unknown exception");
    }

    m_pDirStore.reset();
    if (m_pFileStores)
        m_pFileStores->Clear();
    if (m_pSnapshot) {
        m_pSnapshot->Release(*this);
        m_pSnapshot.reset();
    }
    std::shared_ptr<Api_Server_Manager> pSession;
    std::shared_ptr<CBackupSetLock> pLock;
    {
        std::lock_guard<std::mutex> lock(m_SessionMutex);
        pSession.swap(m_pSession);
        pLock.swap(m_pSetLock);
    }
    if (IsStopRequested() && pSession) {
        if (std::shared_ptr<Api_Manager> pLink = pSession->GetConnection())
            pLink->CloseAfterAnswers();
    }
    pSession.reset();
    pLock.reset();
    ReportStopReason(sName.c_str());
    SetResultCode(0);
}

void ReplicSendToHealingActivity::PostAbort(const HealingFileRequest& file)
{
    std::shared_ptr<Api_Manager> pLink = GetPartnerManager();
    if (!pLink || !pLink->IsConnected())
        return;
    auto* pAbort = new GrpFileData_Request_Msg();
    pAbort->m_Header.m_nAppId = file.nAppId;
    pAbort->m_Header.m_nDirId = file.nDirId;
    pAbort->m_Header.m_nFileId = file.nFileId;
    pAbort->m_Header.m_nGenId = file.nGenId;
    pLink->PostRequest(pAbort, kGrpFileDataCancel, 0);
}

void ReplicSendToHealingActivity::SendNextFile()
{
    HealingFileRequest file;
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        if (m_Requests.empty())
            return;
        file = m_Requests.front();
        m_Requests.pop_front();
    }
    std::unique_ptr<unsigned char[]> pBuffer(new (std::nothrow) unsigned char[kReplicSendBufferSize]);
    CApiError error;
    bool bSent = false;
    if (!pBuffer) {
        SetKeyError(error, hsend::kKeyType, "QVERR_NOT_ENOUGH_MEMORY", 32800);
        CGenericSystemActivity::AddError(error);
    } else {
        bSent = SendOneFile(file, pBuffer.get(), error);
        if (!bSent && error.m_nNumber != 0)
            CGenericSystemActivity::AddError(error);
    }
    if (!bSent)
        PostAbort(file);
}

bool ReplicSendToHealingActivity::AskHealerForBase(const HealingFileRequest& file, int64_t nBackupTime,
                                                   const unsigned char* pIv, int64_t& nBase, int64_t& nBaseTime)
{
    nBase = 0;
    nBaseTime = 0;
    std::shared_ptr<Api_Manager> pLink = GetPartnerManager();
    if (!pLink)
        return false;
    GrpHealingFileCheck_Request_Msg ask;
    ask.m_Header.m_nVersionRef = nBackupTime;
    std::memcpy(ask.m_Header.m_Signature, pIv, sizeof ask.m_Header.m_Signature);
    GrpHealingFileCheck_Response_Msg answer;
    CallGroupSession(*pLink, &ask, &answer, 0);
    if (answer.m_Error.m_nNumber != 0)
        return false;
    for (size_t i = answer.m_Items.size(); i-- > 0;) {
        const GrpHealingFileCheckList& item = answer.m_Items[i];
        if (item.m_nGenId == 0)
            continue;
        extendfs::CDataHeader header;
        CApiError ignored;
        const std::string sPath = SetPath(file.nAppId, file.nDirId, file.nFileId, item.m_nGenId);
        if (!LoadFileHeaderByPath(sPath, header, ignored, 0, nullptr))
            continue;
        if ((header.fileFlags & hsend::kDeltaBits) != 0 && header.backupTime == item.m_nVersionRef) {
            nBase = item.m_nGenId;
            nBaseTime = header.backupTime;
            return true;
        }
    }
    return false;
}

bool ReplicSendToHealingActivity::SendOneFile(const HealingFileRequest& file, unsigned char* pBuffer,
                                              CApiError& error)
{
    if (m_nSetId < 1)
        return false;
    // Only a stored generation of the set (no time-push entry, no hidden
    // generation) becomes a path.
    if (!CheckGrpStoredFileIds(file.nAppId, file.nDirId, file.nFileId, file.nGenId, error))
        return false;
    if (file.nFileId < 1) {
        SetKeyError(error, hsend::kKeyType, "QVERR_INVALID_DIR_LOCATION");
        return false;
    }
    std::shared_ptr<CFileStore> pStore;
    if (m_pFileStores)
        pStore = m_pFileStores->Get(file.nAppId, file.nDirId, CFileStore::MODE_READ);
    CFileStore* pOpenStore = pStore && pStore->IsOpen() ? pStore.get() : nullptr;

    // The first open and header read are the live storage's: the stored
    // file, else the entry of the directory's file store.
    const std::string sPath = SetPath(file.nAppId, file.nDirId, file.nFileId, file.nGenId);
    QvDataReaderHold reader;
    auto openFirst = [&]() {
        error.Clear();
        reader.Reset(storeditems::OpenStoredFile(sPath, hsend::kFirstOpenFlags, error));
        if (reader.Get() == nullptr && pOpenStore != nullptr && pOpenStore->HasEntry(file.nFileId, file.nGenId)) {
            error.Clear();
            reader.Reset(pOpenStore->OpenEntry(file.nFileId, file.nGenId, error).release());
        }
        if (reader.Get() == nullptr)
            extendfs::AddPathText(error, sPath.c_str());
        return reader.Get() != nullptr;
    };
    if (!openFirst())
        return false;
    // The stored-file check of the generation: its header's values (with
    // the corrections the check makes, noted on the activity) and, for a
    // file in delta-chain form, the generation it was made against.
    HealingGenInfo info;
    {
        QvDataReader* pOpen = reader.Get()->Get();
        bool bRetry = false;
        if (pOpen == nullptr ||
            !getFileInfo(*pOpen, sPath, hsend::kHeaderCheckLevel, m_bWindows, info, bRetry, this, error)) {
            if (pOpen == nullptr && error.m_nNumber == 0)
                SetKeyError(error, hsend::kKeyType, "RODOZIRIZ_OPEN_FILE_ERR", sPath.c_str());
            extendfs::AddPathText(error, sPath.c_str());
            return false;
        }
    }
    reader.Reset(nullptr);

    const uint64_t nFlags = info.m_nFlags;
    const int64_t nFileSize = info.m_nFileSize;
    const int64_t nStoredSize = info.m_nDiskSize;
    const int64_t nPreviousId = info.m_nPrevGenId;
    const int64_t nPreviousTime = info.m_nPrevBackupTime;
    CBasicPathManager& paths = PathManager();
    static const ReplicPrivateFileMap kNoTable;
    if ((nFlags & hsend::kLibraryBits) != 0)
        return SendLibraryFile(*this, pOpenStore, pBuffer, m_nAccountID, m_nClientID, m_nSetId, file.nAppId,
                               file.nDirId, file.nFileId, file.nGenId, info.m_nLinkId, *m_pSendCache, paths,
                               error, kReplicKindLibraryData, 0, nullptr, nullptr);
    if ((nFlags & hsend::kStoredDelta) != 0 && nPreviousId >= 1 &&
        CheckFileAtPeer(*this, file.nAppId, file.nDirId, file.nFileId, nPreviousId, nPreviousTime))
        return SendStoredFile(*this, pOpenStore, pBuffer, m_nAccountID, m_nClientID, m_nSetId, file.nAppId,
                              file.nDirId, file.nFileId, file.nGenId, *m_pSendCache, error, kNoTable, paths,
                              kReplicKindStoredDelta, 0, nullptr, 0, nPreviousId, nPreviousTime);
    if ((nFlags & hsend::kDeltaBits) == 0)
        return SendStoredFile(*this, pOpenStore, pBuffer, m_nAccountID, m_nClientID, m_nSetId, file.nAppId,
                              file.nDirId, file.nFileId, file.nGenId, *m_pSendCache, error, kNoTable, paths,
                              kReplicKindStored, 0, nullptr, 0, 0, 0);
    int64_t nBase = 0;
    int64_t nBaseTime = 0;
    if (nFileSize > kReplicBaseSearchMin || nStoredSize > kReplicBaseSearchMin)
        AskHealerForBase(file, info.m_nBackupTime, info.m_IV, nBase, nBaseTime);
    return SendRebuiltDelta(*this, m_nAccountID, m_nClientID, m_nSetId, file.nAppId, file.nDirId, file.nFileId,
                            file.nGenId, *m_pSendCache, error, kNoTable, paths, nBase, nBaseTime,
                            kReplicKindRebuiltWhole, 0, nullptr, 0);
}

bool StartReplicSendToHealing(CActivityManager& activities, const GrpReplicationReq& request,
                              const std::shared_ptr<Api_Server_Manager>& pSession, CApiError& error,
                              std::shared_ptr<ReplicSendToHealingActivity>* ppStarted)
{
    GroupOwnerRow owner;
    if (!hsend::AdmitHealingSend(request, owner, error))
        return false;
    std::shared_ptr<CBackupSetLock> pLock;
    if (!GetQvDirector().LockBackupSet(request.m_nAccId, request.m_nBoxId, request.m_nReqId,
                                       ReplicSendToHealingActivity::kLockMode, ReplicSendToHealingActivity::kLockKind,
                                       hsend::ActivityName(), pLock, error))
        return false;
    IGroupSession* pGroup = pSession ? GroupSessionOf(pSession.get()) : nullptr;
    std::shared_ptr<Api_Manager> pConnection = pSession ? pSession->GetConnection() : nullptr;
    if (pGroup == nullptr || !pConnection || !pConnection->IsConnected()) {
        SetKeyError(error, hsend::kKeyType, "QVERR_N1_CONNECTION_NOT_VALID");
        return false;
    }
    std::string sSetPath;
    g_sPathManager.GetSetPath(sSetPath, request.m_nAccId, request.m_nBoxId, request.m_nReqId);
    CDirDesc desc(g_sPathManager.GetExtendFS());
    if (!desc.Load(sSetPath, error))
        return false;
    auto pActivity = std::make_shared<ReplicSendToHealingActivity>(request.m_nAccId, request.m_nBoxId,
                                                                   request.m_nReqId, desc.text1, pSession, pLock);
    pActivity->SetOwner(request.m_nBoxId, owner.shared.sBoxSnum.c_str());
    // Bound before the start, so that no request the healer sends after the
    // answer can pass it; unbound again when the start fails.
    pGroup->BindActivity(pActivity);
    if (!activities.StartActivity(pActivity, error)) {
        pGroup->BindActivity(nullptr);
        return false;
    }
    GetQvDirector().SetActivityOwnership(pActivity->GetActivityId(), pLock);
    if (ppStarted != nullptr)
        *ppStarted = pActivity;
    return true;
}
