/*
 * Receives the dump files of a client's own database and stores them, one request at a time.
 * HandleClientMessage queues requests from the connection's threads; Run takes them through
 * TakeNext, has ServeFile process them and sends an answer when that returns true. A file goes
 * through FirstPart, further data and LastPart on the writer picked by the status word, and
 * FinishFile closes it. Interrupt and OnStop end the wait from other threads. After the loop Run
 * detaches from the connection, asks for replication and releases the database lock.
 */
#include "activity/clientdb/clntdbbackupactivity.h"

#include <chrono>
#include <utility>

#include "activity/common/backupfilewire.h"
#include "api/apimessagebase.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/filetransferrecords.h"
#include "ombrixapi/records/monitorrecords.h"
#include "qvdelta/clientdatafile.h"
#include "qvdelta/fileheaderinterpret.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/backupsetlocks.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/storagegroup.h"
#include "system/stores/clntdbbackuplist.h"

namespace {

using backupfilewire::BlockData;
using backupfilewire::FileSize;
using backupfilewire::RequestFlags;
using backupfilewire::WireCount;

constexpr int kDbUploadCompleteId = 260;
constexpr int kDbUploadCompleteVersion = 5;
constexpr int kDbUploadFileId = 480;
constexpr int kDbUploadFileVersion = 4;
constexpr int32_t kDbUploadErrorType = 0x301;
constexpr uint32_t kDbUploadLastPart = 0x80000000u;
// The replication kind of changed data.
constexpr int32_t kDbUploadReplicateChanged = 0;

enum DbUploadOperation {
    kDbOpData = 0,
    kDbOpFirstPart = 2,
    kDbOpAbandon = 4,
    kDbOpLastPart = 5,
};

}  // namespace

CClntDBBackupActivity::CClntDBBackupActivity(const std::string& sName, const ClntDBBackupOwner& owner,
                                             std::shared_ptr<Api_Manager> pConnection,
                                             std::shared_ptr<CBackupSetLock> pLock)
    : CClientActivity(owner.nClientKind),
      m_Owner(owner),
      m_sActivityName(sName),
      m_pLock(std::move(pLock)),
      m_pConnection(std::move(pConnection))
{
    SetActivityType(owner.nClientKind);
    SetDescription(sName.c_str());
    SetOwner(kSystemOwnerId, owner.sLoginName.c_str());
    // The set key and the backup-set id stay 0, in line with the set id 0 that FirstPart puts into
    // the file key. The set number -2 is used for the replication request at the end of Run.
    m_nClientKey = owner.nClientId;
    m_nSetKey = 0;
    m_nBackupSetId = 0;
}

CClntDBBackupActivity::~CClntDBBackupActivity()
{
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        m_bInterrupted = false;
        m_QueueChanged.notify_all();
    }
    DrainQueue();
    // The writers were made with a pointer to this activity, so they go while it is still whole,
    // and before the lock, which covers the database until they are done.
    DropWriters();
    m_pLock.reset();
}

// The return value settles who owns the messages. With 0x600 the queue has taken both; with -1
// neither was touched and they remain the caller's, which is why every refusal comes before the
// entry is filled.
int CClntDBBackupActivity::HandleClientMessage(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                                               int nOperation)
{
    if (pRequest == nullptr)
        return -1;
    const int nId = pRequest->m_nMessageId;
    const int nVersion = pRequest->m_nVersion;
    if (nId == kDbUploadCompleteId && nVersion == kDbUploadCompleteVersion)
        return LogClientEvent(pRequest, pResponse, nOperation);
    if (nId != kDbUploadFileId || nVersion != kDbUploadFileVersion || pResponse == nullptr)
        return -1;
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    // Run clears m_pConnection when it ends. Refusing from then on keeps messages out of a queue
    // that nobody would serve.
    if (!m_pConnection)
        return -1;
    QueuedMessage& entry = m_Queue.emplace_back();
    entry.pRequest.reset(pRequest);
    entry.pResponse.reset(pResponse);
    entry.nOperation = nOperation;
    // Counted under the mutex together with the entry, though CanAcceptData reads it without. The
    // limit is not enforced here: a request that arrives with 128 already waiting is still queued
    // and makes it 129.
    ++m_nQueuedCount;
    m_QueueChanged.notify_all();
    return 0x600;
}

void CClntDBBackupActivity::WakeIO()
{
    // With the mutex held for the notify, a waiting TakeNext either sleeps already or has yet to
    // test its conditions, so a wake cannot fall between its test and its sleep.
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    m_QueueChanged.notify_all();
}

void CClntDBBackupActivity::OnStop()
{
    WakeIO();
}

void CClntDBBackupActivity::Interrupt()
{
    std::shared_ptr<Api_Manager> pConnection;
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        pConnection = m_pConnection;
    }
    // Closed on a copy of the pointer, outside m_QueueMutex: the mutex is not recursive, and a
    // call back into WakeIO or HandleClientMessage while it was held would deadlock.
    if (pConnection)
        pConnection->Close(false);
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        // The flag ends a wait on an empty queue. It does not make TakeNext refuse entries already
        // queued; the closed connection does that.
        m_bInterrupted = true;
        m_QueueChanged.notify_all();
    }
    { std::lock_guard<std::mutex> wait(m_RunMutex); }
    // Run has let go of m_RunMutex by now, so this frees what it left behind. Called on Run's own
    // thread, the wait before it would never end.
    DrainQueue();
    // A body that ended by an exception left its writers behind.
    if (GetStopReasonCode() == kStopReasonException) {
        std::lock_guard<std::mutex> item(m_ItemMutex);
        DropWriters();
    }
}

// Gives a shared reference, or null once the connection is detached or down. The reference keeps
// the object alive, not the link: it can go down right after the test, so callers ask again for
// each use.
std::shared_ptr<Api_Manager> CClntDBBackupActivity::OpenConnection()
{
    std::shared_ptr<Api_Manager> pConnection;
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        pConnection = m_pConnection;
    }
    if (pConnection && !pConnection->IsConnected())
        pConnection.reset();
    return pConnection;
}

bool CClntDBBackupActivity::TakeNext(QueuedMessage& out)
{
    std::unique_lock<std::mutex> lock(m_QueueMutex);
    // Reads m_pConnection, so it may be called only with m_QueueMutex held, as it is both in the
    // loop and after it.
    auto bEnded = [this] { return IsStopRequested() || !m_pConnection || !m_pConnection->IsConnected(); };
    // The connection's end is told by Interrupt; a second's poll also sees
    // a connection that went down without it.
    while (!bEnded() && !m_bInterrupted && m_Queue.empty())
        m_QueueChanged.wait_for(lock, std::chrono::seconds(1));
    // The end is tested before the queue: after a stop or a lost connection, waiting requests are
    // not served but left for DrainQueue.
    if (bEnded() || m_Queue.empty())
        return false;
    out = std::move(m_Queue.front());
    m_Queue.pop_front();
    // Keeps the count from before the removal, so that exactly one removal sees the step from 128
    // to 127.
    const int64_t nBefore = m_nQueuedCount.fetch_sub(1);
    // Must come before OpenConnection, which locks the same non-recursive mutex.
    lock.unlock();
    // Reading stopped at the limit goes on once the queue is below it.
    if (nBefore == kReceiveLimit) {
        if (std::shared_ptr<Api_Manager> pConnection = OpenConnection())
            pConnection->ReceiveGateOpened();
    }
    return true;
}

void CClntDBBackupActivity::Run()
{
    // Held until Run returns, which is what Interrupt waits for.
    std::lock_guard<std::mutex> run(m_RunMutex);
    GetQvDirector().SetActivityOwnership(GetActivityId(), m_pLock);
    m_nStorageGroup = g_StorageGroup.GetClientGroup(m_Owner.nClientId);
    // Kept for the whole run, so the gate is cleared on the very connection it was set on, even
    // when OpenConnection has begun to return null.
    std::shared_ptr<Api_Manager> pGateConnection = OpenConnection();
    if (pGateConnection)
        pGateConnection->SetReceiveGate(this);

    for (;;) {
        if (!OpenConnection() || IsStopRequested())
            break;
        // Taken anew on each pass and held through the wait in TakeNext as well as the processing,
        // because both work on m_Current. It comes before m_QueueMutex in the lock order.
        std::unique_lock<std::mutex> item(m_ItemMutex);
        if (!TakeNext(m_Current))
            break;
        if (ServeFile(m_Current)) {
            // release() hands the response to the connection. When the connection is gone, the
            // response stays in m_Current and is freed with it.
            if (std::shared_ptr<Api_Manager> pConnection = OpenConnection())
                pConnection->SendResponse(m_Current.pResponse.release(), m_Current.pRequest->m_nSequence,
                                          m_Current.nOperation);
        }
        // Frees the request, and a response that was not sent, before the next wait instead of
        // keeping them until another request arrives.
        m_Current = QueuedMessage();
    }

    // The gate is a plain pointer to this activity, so it must be gone before the activity can be
    // destroyed.
    if (pGateConnection)
        pGateConnection->ClearReceiveGate(this);
    CopyCountersToMonitor();
    {
        std::lock_guard<std::mutex> item(m_ItemMutex);
        // Files whose last part never came end here, before the dumps are listed and pruned.
        DropWriters();
    }
    // A stopped run closes once the answers it queued (the one of the last
    // file served among them) have left.
    if (IsStopRequested()) {
        if (std::shared_ptr<Api_Manager> pConnection = OpenConnection())
            pConnection->CloseAfterAnswers();
    } else {
        // Done after the writers are gone and while the database lock is still held. A stopped run
        // skips it, and Pruned stays false.
        CClntDBBackupList dumps;
        dumps.Load(m_Owner.nAccountId, m_Owner.nClientId);
        dumps.Prune();
        m_bPruned.store(true);
    }
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        // Detached before the drain: a request arriving in between is refused by
        // HandleClientMessage, so the queue stays empty afterwards.
        m_pConnection.reset();
    }
    DrainQueue();
    ReportStopReason(m_sActivityName.c_str());
    // The client's Complete gave the session its result; a session the
    // client never completed counts by its errors and warnings.
    if (GetCompletionCode() == kCompletionNotSet)
        SetResultCode(0);
    // Requested after every kind of end, a stop included, and before the lock is released.
    GetQvDirector().ReplicationAddBackupset(m_Owner.nAccountId, m_Owner.nClientId, kClientDatabaseSet,
                                            kDbUploadReplicateChanged);
    // The client's database may be locked again once the upload is over.
    m_pLock.reset();
}

// Returns whether the client gets an answer. Plain data gets none, so its failures show up with
// the last part; a wrong message type or an unknown operation is answered with an error.
bool CClntDBBackupActivity::ServeFile(QueuedMessage& message)
{
    auto* pRequest = dynamic_cast<BackupFileW_Request_Msg*>(message.pRequest.get());
    Abstract_Api_Structure* pResponse = message.pResponse.get();
    if (pRequest == nullptr) {
        SetKeyError(pResponse->m_Error, kDbUploadErrorType, "QVERR_INVALID_OPERATION");
        return true;
    }
    CClientDataFile& writer = Writer(pRequest->m_nStatus);
    switch (message.nOperation) {
    case kDbOpFirstPart:
        return FirstPart(message, writer);
    case kDbOpData:
        for (const BackupFileWList& block : pRequest->m_Items) {
            // A writer that failed refuses the data without a new error; the
            // client hears of it with the file's last part.
            writer.Write(BlockData(block), block.m_nDataLength, RequestFlags(pRequest->m_Header), false,
                         FileSize(pRequest->m_Header), nullptr);
            // Counts what arrived, whether or not the write succeeded, because LastPart compares
            // it with what the client says it sent.
            writer.AddReceived(block.m_nDataLength);
            m_nBytesTransferred += block.m_nDataLength;
        }
        CopyCountersToMonitor();
        return false;
    case kDbOpLastPart:
        LastPart(message, writer);
        CopyCountersToMonitor();
        return true;
    case kDbOpAbandon:
        writer.Abort();
        return true;
    default:
        SetKeyError(pResponse->m_Error, kDbUploadErrorType, "QVERR_INVALID_OPERATION");
        return true;
    }
}

bool CClntDBBackupActivity::FirstPart(QueuedMessage& message, CClientDataFile& writer)
{
    auto& request = static_cast<BackupFileW_Request_Msg&>(*message.pRequest);
    Abstract_Api_Structure& response = *message.pResponse;
    const BackupFileWReq& header = request.m_Header;
    const uint32_t nFlags = RequestFlags(header);
    const bool bLast = (nFlags & kDbUploadLastPart) != 0;
    // The header and the source name are read from this one block. A list of 0 or 2 blocks is
    // refused with its count, before the writer is touched.
    if (request.m_Items.size() != 1) {
        SetKeyError(response.m_Error, kDbUploadErrorType, "QVERR_MISSING_LIST_BUFFER",
                    static_cast<int64_t>(request.m_Items.size()));
        AddError(response.m_Error);
        return true;
    }
    BackupFileWList& block = request.m_Items[0];
    const int64_t nSize = FileSize(header);
    extendfs::CDataHeader stored;
    std::string sName;
    // Fills stored and sName from the start of the block. On failure nothing is opened, and the
    // error goes both to the client and to the activity.
    if (!InterpretFileHeader(reinterpret_cast<unsigned char*>(block.m_Data), block.m_nDataLength, stored, sName,
                             response.m_Error, nFlags, nSize)) {
        AddError(response.m_Error);
        return true;
    }
    StoredFileKey key;
    key.nAccountId = m_Owner.nAccountId;
    key.nBoxId = m_Owner.nClientId;
    key.nSetId = 0;
    key.nApplicationId = header.m_nAppId;
    key.nDirectoryId = header.m_nDirId;
    key.nFileId = kClientRootFileId;
    // The backup time from the stored header tells apart two dumps of the same source name.
    key.nGeneration = stored.backupTime;
    if (!m_bClientFolderMade) {
        // A client that has no set yet has no folder either.
        CSimpleErrorHolder failures;
        std::string sFolder;
        g_sPathManager.GetSetPath(sFolder, m_Owner.nAccountId, m_Owner.nClientId);
        // A failure is recorded but does not end the file. The flag stays false, so the first part
        // of the next file tries again; after a success no further file asks.
        if (g_sPathManager.GetExtendFS()->CreateDirectory(sFolder.c_str(), &failures,
                                                          static_cast<long>(m_nStorageGroup), 0, false))
            m_bClientFolderMade = true;
        else
            for (const CApiError& failure : failures.m_Errors)
                AddError(failure);
    }
    // A refused open (a name that is not one component, a storage failure)
    // is an error of the activity already; its writes and its close fail,
    // so the file's answer carries it.
    // A dump counts as stored only once it lasts a crash: the answer
    // follows the close, which forces the file and its directory to disk.
    writer.Open(key, sName, nFlags, header.m_nField7, CClientDataFile::kOpenDurable, m_nStorageGroup, false);
    SetStatusText(kMonitorKindStatus, CTranslatedLocalizedString("MON_MSG_BACKING_UP"));
    SetStatusText(kMonitorKindDetail, CFixedLocalizedString(sName));
    // The whole block is written, stored header and name included. With bit 31 set it is marked as
    // the last one, and FinishFile closes the file without an operation 5.
    writer.Write(BlockData(block), block.m_nDataLength, nFlags, bLast, nSize, nullptr);
    writer.AddReceived(block.m_nDataLength);
    m_nBytesTransferred += block.m_nDataLength;
    if (bLast)
        FinishFile(message, writer);
    CopyCountersToMonitor();
    // A first part that others follow is answered just when it put an error into the response;
    // otherwise the answer waits for the last part.
    return bLast || response.m_Error.m_nNumber != 0;
}

void CClntDBBackupActivity::LastPart(QueuedMessage& message, CClientDataFile& writer)
{
    auto& request = static_cast<BackupFileW_Request_Msg&>(*message.pRequest);
    Abstract_Api_Structure& response = *message.pResponse;
    const BackupFileWReq& header = request.m_Header;
    const uint32_t nFlags = RequestFlags(header);
    const int64_t nSize = FileSize(header);
    if (request.m_Items.empty()) {
        // The writer still has to see a last block, so an empty list becomes a write of no bytes
        // with the last mark set.
        writer.Write(nullptr, 0, nFlags, true, nSize, nullptr);
    } else {
        const size_t nCount = request.m_Items.size();
        for (size_t n = 0; n < nCount; ++n) {
            const BackupFileWList& block = request.m_Items[n];
            // Of three blocks, n = 0 and n = 1 are written as ordinary data and n = 2, where n + 1
            // equals 3, as the last.
            writer.Write(BlockData(block), block.m_nDataLength, nFlags, n + 1 == nCount, nSize, nullptr);
            writer.AddReceived(block.m_nDataLength);
            m_nBytesTransferred += block.m_nDataLength;
        }
    }
    writer.SetFileSize(nSize, nFlags);
    const int64_t nTransmitted = WireCount(header.m_dField11);
    // Both sides count transferred block bytes, not the file size. With 5096 bytes received and
    // 5000 in the header, the file is abandoned and not counted as stored; with 5096 in both it
    // goes on to FinishFile.
    if (nTransmitted != writer.GetReceived()) {
        SetKeyError(response.m_Error, kDbUploadErrorType, "RODOZIRIZ_FILE_SIZE_NOT_MATCH_ERR",
                    static_cast<int32_t>(nTransmitted), static_cast<int32_t>(writer.GetReceived()));
        response.m_Error.AddErrorText("<client_db_dmp>");
        AddError(response.m_Error);
        writer.Abort();
        return;
    }
    FinishFile(message, writer);
}

void CClntDBBackupActivity::FinishFile(QueuedMessage& message, CClientDataFile& writer)
{
    auto& request = static_cast<BackupFileW_Request_Msg&>(*message.pRequest);
    const auto* pBlock = reinterpret_cast<const unsigned char*>(request.m_Header.m_Field6);
    // The file counts as stored only if the close succeeds. The size added is the one the request
    // header gives, so BytesStored can differ from BytesTransferred, which sums the blocks.
    if (writer.Close(pBlock)) {
        ++m_nFilesStored;
        m_nBytesStored += FileSize(request.m_Header);
    } else {
        // The writer has reported its error to the activity already.
        writer.GetLastError(message.pResponse->m_Error);
    }
}

// The map lookup creates an empty entry for a new status word, filled at once. The writer then
// serves later files with the same word until DropWriters, and the reference stays valid while
// other words are added.
CClientDataFile& CClntDBBackupActivity::Writer(int64_t nStatusWord)
{
    std::unique_ptr<CClientDataFile>& pWriter = m_Writers[nStatusWord];
    if (!pWriter)
        pWriter = std::make_unique<CClientDataFile>(this, CClientDataFile::kOwnerNoLibrary);
    return *pWriter;
}

void CClntDBBackupActivity::CopyCountersToMonitor()
{
    // Sets the running totals instead of adding to them, so calling this after every part counts
    // nothing twice.
    m_nFiles = m_nFilesStored.load();
    m_dOnlineSize = static_cast<double>(m_nBytesStored.load());
    m_dTransmitSize = static_cast<double>(m_nBytesTransferred.load());
    SetStatus(kMonitorKindProgress);
}

void CClntDBBackupActivity::DrainQueue()
{
    std::deque<QueuedMessage> dropped;
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        // Swapped out so that the messages are destroyed after the mutex is released, without
        // holding up the connection's threads. The count is reset under the same lock, to match
        // the empty queue.
        dropped.swap(m_Queue);
        m_nQueuedCount.store(0);
    }
}

// Run and Interrupt call this with m_ItemMutex held, so no request is using a writer. The
// destructor calls it without.
void CClntDBBackupActivity::DropWriters()
{
    // Each writer's destructor keeps or discards its unfinished file.
    m_Writers.clear();
}
