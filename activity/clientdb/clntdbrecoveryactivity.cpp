#include "activity/clientdb/clntdbrecoveryactivity.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <utility>

#include "api/apimanager.h"
#include "api/apimessagebase.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/extfserror.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/clientlibraryrecords.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "process/apiservermanager.h"
#include "qvdelta/clntdbrecovery.h"
#include "qvdelta/restorer.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "system/chain/clientfilequeue.h"
#include "system/stores/clntdbbackuplist.h"

namespace {

constexpr int32_t kRefusalType = 0x301;
constexpr const char* kActivityKey = "CLNT_DB_RECOVERY";

}  // namespace

CClntDBRecoveryActivity::CClntDBRecoveryActivity(Start start)
    : CClientActivity(start.nClientKind),
      m_Start(std::move(start)),
      m_pPathManager(m_Start.pPathManager != nullptr ? m_Start.pPathManager : &g_sPathManager),
      m_Session(m_Start.pConnection, m_Start.pFileQueue, m_Start.pLock)
{
    SetActivityType(m_Start.nClientKind);
    SetDescription(m_Start.sName.c_str());
    SetOwner(kSystemOwnerId, m_Start.sLoginName.c_str());
}

CClntDBRecoveryActivity::~CClntDBRecoveryActivity()
{
    DropQueue();
}

void CClntDBRecoveryActivity::Delete(Entry& entry)
{
    delete entry.pRequest;
    delete entry.pResponse;
    entry = Entry();
}

void CClntDBRecoveryActivity::DropQueue()
{
    std::deque<Entry> dropped;
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        dropped.swap(m_Queue);
    }
    for (Entry& entry : dropped)
        Delete(entry);
}

int64_t CClntDBRecoveryActivity::GetQueuedItemCount()
{
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    return static_cast<int64_t>(m_Queue.size());
}

void CClntDBRecoveryActivity::WakeIO()
{
    // A waiter between its check and its wait holds the mutex: taking it
    // first means the wake-up cannot fall into that gap.
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
    }
    m_QueueCond.notify_all();
}

void CClntDBRecoveryActivity::OnStop()
{
    if (GetStopReasonCode() == kStopReasonException) {
        std::shared_ptr<Api_Manager> pConnection = m_Session.Connection();
        // The pieces already queued still reach the client; nothing more is
        // taken from the connection.
        if (pConnection)
            pConnection->CloseAfterAnswers();
        // After the request in progress: it ends at its next piece.
        std::lock_guard<std::mutex> item(m_ItemMutex);
        DropQueue();
    }
    WakeIO();
}

void CClntDBRecoveryActivity::Interrupt()
{
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        m_bInterrupted = true;
    }
    m_QueueCond.notify_all();
    std::lock_guard<std::mutex> run(m_RunMutex);
}

int CClntDBRecoveryActivity::HandleClientMessage(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                                                 int nOperation)
{
    if (pRequest == nullptr)
        return -1;
    const int nId = pRequest->m_nMessageId;
    if (nId != kRecoveryId && nId != kCompleteId)
        return -1;
    if (nId == kCompleteId)
        m_bCompleted.store(true);
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        m_Queue.push_back({pRequest, pResponse, nOperation});
    }
    m_QueueCond.notify_all();
    return Api_Server_Manager::kResultQueued;
}

bool CClntDBRecoveryActivity::ConnectionUp()
{
    return m_Session.ConnectionUp();
}

bool CClntDBRecoveryActivity::KeepSending()
{
    return ConnectionUp() && !IsStopRequested() && !m_bCompleted.load();
}

bool CClntDBRecoveryActivity::TakeEntry(Entry& out)
{
    std::unique_lock<std::mutex> lock(m_QueueMutex);
    for (;;) {
        if (IsStopRequested() || m_bInterrupted)
            return false;
        if (!m_Queue.empty()) {
            out = m_Queue.front();
            m_Queue.pop_front();
            return true;
        }
        // The connection's state is asked with the queue's mutex held: it
        // takes only the session mutex, a leaf.
        if (!ConnectionUp())
            return false;
        // The connection's end wakes this wait (WakeIO); the time bound only
        // guards against a close that nobody reported.
        m_QueueCond.wait_for(lock, std::chrono::seconds(1));
    }
}

void CClntDBRecoveryActivity::Run()
{
    std::lock_guard<std::mutex> run(m_RunMutex);
    const std::string sActivityName = g_ResourceReader.getActivityName(kActivityKey);
    GetQvDirector().SetActivityOwnership(GetActivityId(), m_Session.SetLock());
    m_bCompleted.store(false);
    {
        std::lock_guard<std::mutex> item(m_ItemMutex);
        m_pMessage = std::make_unique<BackupFileW_Request_Msg>();
        m_pMessage->m_Items.emplace_back();
        m_pBuffer.reset(new (std::nothrow) unsigned char[kBufferBytes]);
        if (!m_pBuffer) {
            CApiError error;
            SetKeyError(error, kRefusalType, "QVERR_NOT_ENOUGH_MEMORY", static_cast<int64_t>(kPieceBytes));
            AddError(error);
            std::shared_ptr<Api_Manager> pConnection = m_Session.Connection();
            if (pConnection)
                pConnection->Close(false);
        }
        m_pList = std::make_unique<CClntDBBackupList>(*m_pPathManager);
        m_pList->Load(m_Start.nAccountId, m_Start.nClientId);
        m_pRestorer = std::make_unique<CClntDBRecovery>(m_pPathManager);
    }

    while (m_pBuffer && ConnectionUp() && !IsStopRequested()) {
        std::lock_guard<std::mutex> item(m_ItemMutex);
        Entry entry;
        if (!TakeEntry(entry))
            break;
        Serve(entry);
        Delete(entry);
    }

    {
        std::lock_guard<std::mutex> item(m_ItemMutex);
        DropQueue();
        m_pRestorer.reset();
        m_pList.reset();
        m_pMessage.reset();
        m_pBuffer.reset();
    }
    // A stopped run closes once the answers it queued have left.
    m_Session.Release(IsStopRequested());
    {
        std::lock_guard<std::mutex> lock(m_StatusMutex);
        m_nFiles = m_nFilesSent.load();
        m_dTransmitSize = m_dBytesSent.load();
    }
    UpdateMonitorCounters();
    ReportStopReason(sActivityName.c_str());
}

void CClntDBRecoveryActivity::Serve(Entry& entry)
{
    switch (entry.pRequest->m_nMessageId) {
    case kRecoveryId:
        ServeRecovery(entry);
        break;
    case kCompleteId:
        ServeComplete(entry);
        break;
    default:
        break;
    }
}

void CClntDBRecoveryActivity::SendResponse(Entry& entry)
{
    std::shared_ptr<Api_Manager> pConnection = m_Session.Connection();
    if (!pConnection || entry.pResponse == nullptr)
        return;
    Abstract_Api_Structure* pResponse = entry.pResponse;
    entry.pResponse = nullptr;   // the connection's from here on
    pConnection->SendResponse(pResponse, pResponse->m_nSequence, entry.nOperation);
}

void CClntDBRecoveryActivity::ServeRecovery(Entry& entry)
{
    auto* pRecovery = dynamic_cast<Recovery_Request_Msg*>(entry.pRequest);
    if (pRecovery == nullptr)
        return;
    // The answer carries no error; after the client's Complete the loop
    // below sends no file.
    SendResponse(entry);
    const size_t nNames = pRecovery->m_Items.size();
    for (size_t n = 0; n < nNames && KeepSending(); ++n) {
        m_pMessage->m_Header.m_sFileName = pRecovery->m_Items[n].m_sFileName;
        SendFile(n == 0, n + 1 == nNames);
    }
}

void CClntDBRecoveryActivity::ServeComplete(Entry& entry)
{
    LogClientEvent(entry.pRequest, entry.pResponse, entry.nOperation);
    SendResponse(entry);
}

bool CClntDBRecoveryActivity::StoredNameOf(const std::string& sName, std::string& sStored) const
{
    if (m_pList->FindNewest(sName.c_str(), sStored))
        return true;
    // A stored name asked for as it is, but only one the list holds: a
    // name from the client never becomes a path of its own.
    std::vector<ClntDBBackupEntry> entries;
    m_pList->CopyEntries(entries);
    for (const ClntDBBackupEntry& entry : entries) {
        if (entry.sFileName == sName) {
            sStored = entry.sFileName;
            return true;
        }
    }
    return false;
}

bool CClntDBRecoveryActivity::Post(int nOperation)
{
    std::shared_ptr<IClientFileQueue> pQueue = m_Session.FileQueue();
    return pQueue && pQueue->QueueFileRequest(*m_pMessage, nOperation);
}

void CClntDBRecoveryActivity::SendError(const CApiError& error)
{
    BackupFileWReq& header = m_pMessage->m_Header;
    header.m_nFlagWord |= static_cast<int64_t>(error.m_nType);
    header.m_dErrorNumber = static_cast<double>(error.m_nNumber);
    header.m_sFileName = error.m_sText;
    m_pMessage->m_Items.front().m_nDataLength = 0;
    Post(kOperationError);
    AddError(error);
}

void CClntDBRecoveryActivity::SendFile(bool bFirst, bool bLast)
{
    BackupFileWReq& header = m_pMessage->m_Header;
    header.m_nFlagWord = bLast ? kLastNameOfRequest : 0;
    header.m_nFlags = bFirst ? 1 : 0;
    header.m_dErrorNumber = 0;
    header.m_nField7 = 0;
    header.m_nFileId = 0;
    header.m_nDirId = 0;
    header.m_nAppId = 0;
    BackupFileWList& piece = m_pMessage->m_Items.front();
    piece.m_nDataLength = 0;

    CApiError error;
    std::string sPath;
    m_pPathManager->GetSetPath(sPath, m_Start.nAccountId, m_Start.nClientId);
    std::string sStored;
    if (!StoredNameOf(header.m_sFileName, sStored)) {
        // Reported under the path it would have had; the file system is
        // never asked about a name the list does not hold.
        extendfs::SetSystemErrorNumber(error, ENOENT, (sPath + header.m_sFileName).c_str());
        SendError(error);
        return;
    }
    sPath += sStored;
    if (!m_pPathManager->GetExtendFS()->CheckExists(sPath.c_str(), error)) {
        SendError(error);
        return;
    }

    CClntDBRecovery& restorer = *m_pRestorer;
    restorer.SetFileName(sStored);
    StoredFileKey key;
    key.nAccountId = m_Start.nAccountId;
    key.nBoxId = m_Start.nClientId;
    key.nSetId = 0;
    if (!restorer.Open(key, kRestoreClientStream, error, nullptr, 0)) {
        SendError(error);
        return;
    }

    unsigned char* const pBuffer = m_pBuffer.get();
    double dFileBytes = 0;
    auto take = [&](int nLength) {
        std::memcpy(piece.m_Data, pBuffer, static_cast<size_t>(nLength));
        piece.m_nDataLength = nLength;
        dFileBytes += nLength;
    };
    auto finish = [&]() {
        header.m_nFlagWord |= kLastFileBlock;
        m_nFilesSent.fetch_add(1);
        m_dBytesSent.store(m_dBytesSent.load() + dFileBytes);
        Post(header.m_nField7 == 0 ? kOperationFirst : kOperationLast);
        ++header.m_nField7;
        restorer.Close();
    };
    auto fail = [&]() {
        restorer.Close();
        SendError(error);
    };

    bool bEof = false;
    int nRead = restorer.Read(pBuffer, kPieceBytes, bEof, error);
    if (nRead < 0) {
        fail();
        return;
    }
    for (;;) {
        take(nRead);
        if (bEof) {
            finish();
            return;
        }
        nRead = restorer.Read(pBuffer, kPieceBytes, bEof, error);
        if (nRead < 0) {
            fail();
            return;
        }
        if (nRead > 0 && bEof) {
            // The piece read is the final one: the one in hand goes first.
            Post(header.m_nField7 == 0 ? kOperationFirst : kOperationMore);
            ++header.m_nField7;
            take(nRead);
            finish();
            return;
        }
        if (bEof || nRead == 0) {
            finish();
            return;
        }
        Post(header.m_nField7 == 0 ? kOperationFirst : kOperationMore);
        ++header.m_nField7;
        if (!KeepSending()) {
            restorer.Close();
            return;
        }
    }
}
