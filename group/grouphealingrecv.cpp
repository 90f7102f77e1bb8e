/*
 * Takes in the chunks of a stored generation that a replication partner streams back and turns
 * them into a file in this server's storage. Link threads put messages into a queue with Enqueue;
 * the activity's thread drains it with ProcessQueue, which checks each chunk and writes it into
 * the directory's file store or a stored file of its own. A committed delta is then joined to its
 * chain, and some kinds are handed to the library queues. The queue and the flow counter have a
 * mutex each, but the state of the open file has none, so ProcessQueue and Reset must not overlap.
 * Errors and the end of a delivery reach the owner through IGroupHealingTarget.
 */
#include "group/grouphealingrecv.h"

#include <chrono>
#include <cstring>
#include <exception>

#include "api/apimanager.h"
#include "extendfs/extendfsmanager.h"
#include "extendfs/pathmanager.h"
#include "extendfs/storedfilewriter.h"
#include "group/groupconnection.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/clientsessionrecords.h"
#include "ombrixapi/records/grpcheckrecords.h"
#include "ombrixapi/records/grpdatarecords.h"
#include "ombrixapi/records/grpwireids.h"
#include "platform/threadstart.h"
#include "qvlocale/keyerror.h"
#include "system/deltachain/deltachainchangelog.h"
#include "system/libraryservice/libraryqueues.h"
#include "system/stores/filestore.h"
#include "system/stores/filestorecache.h"
#include "system/stores/headerpatch.h"

using extendfs::CStoredFileWriter;

namespace {

constexpr int32_t kHealingKeyType = 0x301;
constexpr int kHealChunkId = 4428;
constexpr int kHealAskFileId = 4432;
// Enqueue's answer for a message it took over, as opposed to -1 for one it refused.
constexpr int kHealQueuedResult = 0x600;
constexpr const char* kHealTimePushName = "_zek_timepush";

// Stored-header flags of a generation kept in delta-chain form.
constexpr int64_t kHealDeltaChainFlags = 0x4000 | 0x8000;

// The kinds made against a base generation this server holds.
bool IsHealDeltaKind(int64_t nKind)
{
    return nKind == 2 || nKind == 5 || nKind == 8 || nKind == 9;
}

// The bytes are widened to unsigned before the shift, so a top byte of 0x80 or more does not shift
// into a sign bit. Bytes 01 02 00 00 give 1 + 2 * 256 = 513.
int32_t HealReadLittle32(const unsigned char* p)
{
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// Whether the 16-byte check value is the digest of what the context holds
// (the context itself goes on).
bool HealDigestMatches(const Md5Context& running, const char* pCheck)
{
    // Finishing ends an MD5 context, so it is done on a copy; the next chunk is added to the
    // running one.
    Md5Context copy = running;
    unsigned char digest[16];
    Md5ContextFinish(digest, copy);
    return std::memcmp(digest, pCheck, sizeof digest) == 0;
}

// The ids are account, client, set, application, directory, file and generation, in that order.
// The time-push file has a fixed name in its directory, so its generation plays no part in the
// path.
std::string StoredPathOf(const int64_t (&ids)[7])
{
    std::string sPath;
    if (ids[5] == kGrpTimePushFileId) {
        g_sPathManager.GetSetPath(sPath, ids[0], ids[1], ids[2], ids[3], ids[4]);
        // The empty test comes first because back() on an empty string is undefined.
        if (sPath.empty() || sPath.back() != '/')
            sPath += '/';
        sPath += kHealTimePushName;
    } else {
        g_sPathManager.GetSetPath(sPath, ids[0], ids[1], ids[2], ids[3], ids[4], ids[5], ids[6]);
    }
    return sPath;
}

// Errors of the writer's close: the first one counts.
class CFirstErrorHolder : public CApiErrorHolder {
public:
    void AddError(const CApiError& error) override
    {
        if (!m_bHas) {
            m_First = error;
            m_bHas = true;
        }
    }
    bool m_bHas = false;
    CApiError m_First;
};

}  // namespace

GroupHealingRecvDataFile::GroupHealingRecvDataFile(Clock clock) : m_Clock(std::move(clock))
{
    extendfs::InitDataHeader(m_Header);
}

GroupHealingRecvDataFile::~GroupHealingRecvDataFile()
{
    Reset();
}

// Seconds, used for the pause and resume windows of AdjustFlow; the system clock serves when no
// clock was given.
int64_t GroupHealingRecvDataFile::Now() const
{
    if (m_Clock)
        return m_Clock();
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Called on the link's threads. With -1 the caller keeps both structures; otherwise the queue owns
// them and they are freed when the entry is processed or dropped.
int GroupHealingRecvDataFile::Enqueue(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                                      int nOperation)
{
    const int nId = pRequest->m_nMessageId;
    if (nId != kHealChunkId && nId != kHealAskFileId)
        return -1;
    // Counted before the entry can be seen in the queue, so that the consumer's -1 for it cannot
    // come before this +1. No mutex is held here, as the call may send on the link.
    AdjustFlow(+1);
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    m_Queue.push_back(Entry{std::unique_ptr<Abstract_Api_Structure>(pRequest),
                            std::unique_ptr<Abstract_Api_Structure>(pResponse), nOperation});
    return kHealQueuedResult;
}

bool GroupHealingRecvDataFile::HasWork()
{
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    return !m_Queue.empty();
}

// The entry is moved out under the lock and processed after it, so link threads can go on queueing
// while a file is being written.
bool GroupHealingRecvDataFile::TakeHead(Entry& entry)
{
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    if (m_Queue.empty())
        return false;
    entry = std::move(m_Queue.front());
    m_Queue.pop_front();
    return true;
}

void GroupHealingRecvDataFile::SetConnection(std::shared_ptr<CGroupConnection> pConnection)
{
    // The flow mutex guards the connection, because the flow messages are what use it.
    std::lock_guard<std::mutex> lock(m_FlowMutex);
    m_pConnection = std::move(pConnection);
}

int64_t GroupHealingRecvDataFile::QueuedCount()
{
    std::lock_guard<std::mutex> lock(m_FlowMutex);
    return m_nQueued;
}

// Counts the queue and tells the partner to pause (0) or resume (1). The test for +1 and -1 looks
// at the count before the change: with kPauseAbove entries waiting, one more asks for a pause. A
// delta of 0 changes nothing and judges the present count, with strict limits. The same message is
// not repeated until kFlowSeconds have passed, and sending one clears the other's window, so a
// change of direction goes out at once.
void GroupHealingRecvDataFile::AdjustFlow(int nDelta)
{
    int64_t nSend = -1;
    std::shared_ptr<CGroupConnection> pConnection;
    {
        std::lock_guard<std::mutex> lock(m_FlowMutex);
        const int64_t nBefore = m_nQueued;
        m_nQueued += nDelta;
        const int64_t tNow = Now();
        bool bPause = false;
        bool bResume = false;
        if (nDelta > 0)
            bPause = nBefore >= kPauseAbove && tNow > m_tPauseUntil;
        else if (nDelta < 0)
            bResume = nBefore <= kResumeAtOrBelow && tNow > m_tResumeUntil;
        else {
            bPause = m_nQueued > kPauseAbove && tNow > m_tPauseUntil;
            bResume = !bPause && m_nQueued < kResumeAtOrBelow && tNow > m_tResumeUntil;
        }
        if (bPause) {
            m_tPauseUntil = tNow + kFlowSeconds;
            m_tResumeUntil = 0;
            nSend = 0;
        } else if (bResume) {
            m_tResumeUntil = tNow + kFlowSeconds;
            m_tPauseUntil = 0;
            nSend = 1;
        }
        pConnection = m_pConnection;
    }
    // Sent after the block above has released m_FlowMutex: SendFileQueue locks the same mutex,
    // which is not recursive.
    if (nSend >= 0 && pConnection)
        SendFileQueue(nSend);
}

void GroupHealingRecvDataFile::SendFileQueue(int64_t nValue)
{
    std::shared_ptr<CGroupConnection> pConnection;
    {
        std::lock_guard<std::mutex> lock(m_FlowMutex);
        pConnection = m_pConnection;
    }
    if (!pConnection || !pConnection->IsConnected())
        return;
    auto* pRequest = new FileQueue_Request_Msg();
    pRequest->m_Header.m_nFileQueue = nValue;
    pConnection->Link()->PostRequest(pRequest, 0, API_FLAG_REQ_HEADER);
}

// Back to the state before a first chunk: an unfinished file is discarded and waiting entries are
// dropped. The connection and the pause and resume windows stay as they are.
void GroupHealingRecvDataFile::Reset()
{
    if (m_pWriter) {
        CApiError ignored;
        AbortFile(ignored);
    }
    // Declared outside the locked block, so that the dropped messages are freed after the queue
    // mutex is released.
    std::deque<Entry> dropped;
    {
        std::lock_guard<std::mutex> lock(m_QueueMutex);
        dropped.swap(m_Queue);
    }
    {
        std::lock_guard<std::mutex> lock(m_FlowMutex);
        // The dropped entries do not pass through AdjustFlow(-1), so their count is cleared here.
        m_nQueued = 0;
    }
    m_nFailures = 0;
    m_nKind = 0;
    m_nExpectedChunk = 0;
    m_nBytesWritten = 0;
    m_bDropping = false;
    m_bDamaged = false;
    std::memset(m_Prefix, 0, sizeof m_Prefix);
    m_nBaseGeneration = 0;
    m_nBaseBackupTime = 0;
}

// Runs until the queue is empty. An exception is logged and ends this pass; the entries behind the
// failing one stay queued for the next call.
void GroupHealingRecvDataFile::ProcessQueue(IGroupHealingTarget& target, bool& bWrittenToStore)
{
    Entry entry;
    while (TakeHead(entry)) {
        // Counted off before the work on the entry, so a resume can reach the partner while this
        // chunk is still being written.
        AdjustFlow(-1);
        try {
            if (entry.pRequest->m_nMessageId == kHealChunkId)
                ProcessChunk(entry, target, bWrittenToStore);
        } catch (const std::exception& e) {
            LogException(e, __FILE__, __LINE__);
            entry = Entry();
            return;
        }
        entry = Entry();   // no response is sent for a chunk
    }
}

// Tries to keep a file that came whole in one chunk as an entry of its directory's file store.
// False is no final failure: ProcessChunk then goes on to write a stored file of its own.
bool GroupHealingRecvDataFile::WriteIntoStore(const Entry& entry, IGroupHealingTarget& target)
{
    const GrpFileDataReq& chunk = static_cast<const GrpFileData_Request_Msg&>(*entry.pRequest).m_Header;
    FileStoreCache* pStores = target.HealingStores();
    if (pStores == nullptr)
        return false;
    // The entry must open with a stored-file header as any other copy does
    // and be what the partner sent; one that is not is left to the ordinary
    // path, which refuses it.
    {
        if (chunk.m_nDataLength <= 0)
            return false;
        // A fresh digest is enough, since the check value covers the file's data so far and here
        // that is this one chunk.
        Md5Context digest;
        Md5ContextStart(digest);
        Md5ContextAdd(digest, chunk.m_Data, static_cast<uint32_t>(chunk.m_nDataLength));
        if (!HealDigestMatches(digest, chunk.m_Signature))
            return false;
        extendfs::CDataHeader header{};
        CApiError ignored;
        if (extendfs::DecodeDataHeader(header, reinterpret_cast<const unsigned char*>(chunk.m_Data),
                                       static_cast<unsigned>(chunk.m_nDataLength), ignored) <= 0)
            return false;
    }
    std::shared_ptr<CFileStore> pStore = pStores->Get(chunk.m_nAppId, chunk.m_nDirId, CFileStore::MODE_READ_WRITE);
    if (!pStore || !pStore->IsOpen())
        return false;
    // The store's error is not reported, because the ordinary path gets its turn next and reports
    // its own.
    CApiError error;
    // What the copy adds to the set's stored size, as the store counts it
    // (an entry it replaced no longer counts).
    int64_t nStoredChange = 0;
    if (!pStore->WriteEntry(chunk.m_nFileId, chunk.m_nGenId, chunk.m_Data,
                            chunk.m_nDataLength, error, &nStoredChange))
        return false;
    m_nBytesWritten = nStoredChange;
    return true;
}

// Ends the delivery early: the file is discarded, the error reported once and the end announced.
// m_bDropping then silences the chunks still on their way, until a new chunk 0 or Reset clears it.
void GroupHealingRecvDataFile::GiveUp(IGroupHealingTarget& target, const CApiError& error)
{
    if (m_pWriter) {
        CApiError ignored;
        AbortFile(ignored);
    }
    target.HealingError(error);
    ++m_nFailures;
    m_bDropping = true;
    target.HealingEnded(false);
}

// One chunk's way: dropped if its file was given up, checked against the file asked for, then
// stored whole, or opened (chunk 0), written and, with the last one, committed. The operation
// tells a middle block, the last block and a cancel apart.
void GroupHealingRecvDataFile::ProcessChunk(Entry& entry, IGroupHealingTarget& target, bool& bWrittenToStore)
{
    const GrpFileDataReq& chunk = static_cast<const GrpFileData_Request_Msg&>(*entry.pRequest).m_Header;
    const int nOperation = entry.nOperation;
    // The rest of a file given up: nothing more is said about it.
    if (m_bDropping && chunk.m_nSeqId != 0)
        return;
    // Every chunk names the file asked for (or its directory's time-push
    // file), and a chunk after the first the file its chunk 0 opened.
    {
        // If application 7, directory 3, file 120, generation 5 was asked for, a chunk of
        // generation 4 is foreign, while the time-push file of 7/3 passes with whatever generation
        // it names.
        int64_t asked[4] = {};
        target.HealingAsked(asked);
        const bool bTimePush = chunk.m_nFileId == kGrpTimePushFileId;
        bool bNamed = chunk.m_nAppId == asked[0] && chunk.m_nDirId == asked[1] &&
                      (bTimePush || (chunk.m_nFileId == asked[2] && chunk.m_nGenId == asked[3]));
        // Compared while a file is open; with none open, WriteBlock refuses the chunk instead.
        if (bNamed && chunk.m_nSeqId != 0 && m_pWriter)
            bNamed = chunk.m_nFileId == m_Ids[5] && chunk.m_nGenId == m_Ids[6] && chunk.m_nFileType == m_nKind;
        if (!bNamed) {
            CApiError error;
            SetKeyError(error, kHealingKeyType, "QVERR_HEALING_FOREIGN_CHUNK", chunk.m_nAppId, chunk.m_nDirId,
                        chunk.m_nFileId, chunk.m_nGenId);
            // The partner is marked as failed first, because GiveUp already announces the end of
            // the delivery.
            target.HealingPartnerFault();
            GiveUp(target, error);
            return;
        }
    }
    if (chunk.m_nSeqId == 0) {
        m_bDropping = false;
        // The partner names the file: no level above the set's files and no
        // hidden generation.
        CApiError refused;
        // Must come before OpenFile, which builds a path from these ids. A file still open from an
        // earlier delivery is discarded on refusal.
        if (!CheckGrpFileIds(chunk, refused)) {
            if (m_pWriter) {
                CApiError ignored;
                AbortFile(ignored);
            }
            target.HealingError(refused);
            // With more chunks to follow, the end is left to the last one or a cancel; those in
            // between find no open file and fail in WriteBlock.
            if (nOperation != kGrpFileDataBlock)
                target.HealingEnded(false);
            return;
        }
    }
    if (chunk.m_nFileType == 0 && chunk.m_nSeqId == 0 && nOperation == kGrpFileDataLast &&
        chunk.m_nFileId != kGrpTimePushFileId) {
        if (WriteIntoStore(entry, target)) {
            bWrittenToStore = true;
            // AfterCommit is not needed here: kind 0 is neither handed to the library nor linked.
            target.HealingEnded(true);
            return;
        }
    }
    if (chunk.m_nSeqId == 0) {
        // Failures are counted per file, so the first error of this one will be reported again.
        m_nFailures = 0;
        int64_t ids[7] = {};
        target.HealingSet(ids[0], ids[1], ids[2]);
        ids[3] = chunk.m_nAppId;
        ids[4] = chunk.m_nDirId;
        ids[5] = chunk.m_nFileId;
        ids[6] = chunk.m_nGenId;
        CApiError error;
        // A file that cannot be made is reported; the failure count stays
        // as it is, so the next chunk's missing file is reported as well.
        if (nOperation != kGrpFileDataCancel && !OpenFile(ids, error, chunk.m_nFileType, nOperation == kGrpFileDataLast)) {
            target.HealingError(error);
            if (nOperation == kGrpFileDataLast)
                target.HealingEnded(false);
            return;
        }
    }
    if (nOperation == kGrpFileDataCancel) {
        CApiError error;
        // A cancel that comes as chunk 0 has opened nothing; AbortFile then has no writer and
        // succeeds.
        if (!AbortFile(error))
            target.HealingError(error);
        target.HealingEnded(false);
        return;
    }
    const auto* pData = reinterpret_cast<const unsigned char*>(chunk.m_Data);
    CApiError error;
    if (!WriteBlock(pData, chunk.m_nDataLength, chunk.m_nSeqId, chunk.m_Signature, error)) {
        // After a wrong check value the running digest holds the bad bytes, so later chunks could
        // not match either; the file is given up at once.
        if (m_bDamaged) {
            GiveUp(target, error);
            return;
        }
        // Reports the first failure and the one on the last chunk. If chunk 2 is lost, chunk 3 is
        // reported as out of sequence, chunk 4 fails silently, and a last chunk 5 is reported and
        // ends the delivery.
        if (nOperation == kGrpFileDataLast || m_nFailures == 0)
            target.HealingError(error);
        ++m_nFailures;
        if (nOperation == kGrpFileDataLast)
            target.HealingEnded(false);
        return;
    }
    if (nOperation != kGrpFileDataLast)
        return;
    if (!CloseFile(error)) {
        target.HealingError(error);
        ++m_nFailures;
        target.HealingEnded(false);
        return;
    }
    // The links are written before the end is announced, so the owner finds the chain already
    // updated.
    AfterCommit(target);
    target.HealingEnded(true);
}

// Works on a copy that is already committed: trouble in here is reported at most and does not undo
// the healing.
void GroupHealingRecvDataFile::AfterCommit(IGroupHealingTarget& target)
{
    if (m_Ids[5] == kGrpTimePushFileId)
        return;
    // Kinds 8 and 9 take both steps, kinds 2 and 5 are only linked, and kinds 3, 4, 6 and 7 only
    // go to the library.
    if (m_nKind == 3 || m_nKind == 4 || (m_nKind >= 6 && m_nKind <= 9))
        HandToLibrary();
    if (IsHealDeltaKind(m_nKind))
        LinkDelta(target);
}

// Without installed queues nothing is handed over and the healed file simply stays in storage.
void GroupHealingRecvDataFile::HandToLibrary()
{
    std::shared_ptr<ILibraryQueues> pQueues = InstalledLibraryQueues();
    if (!pQueues)
        return;
    StoredFileRecord record;
    std::memcpy(record.ids, m_Ids, sizeof record.ids);
    record.nSize = static_cast<int64_t>(m_Header.fileSize);
    record.nBackupTime = m_Header.backupTime;
    // Kind 4 is identified by the link id in its header, so its record takes nothing from the
    // prefix.
    if (m_nKind != 4) {
        // The second half (the first signature), then the first (the full
        // signature or the table entry's first half).
        std::memcpy(record.trailer, m_Prefix[1], sizeof record.trailer);
        std::memcpy(record.digest, m_Prefix[0], sizeof record.digest);
    }
    if (m_nKind == 3) {
        record.nLinkId = 0;
        // The first test wins when both bits are set: fileFlags 0x1001 gives 0x1000000, not
        // 0x2000000.
        record.nAttributeFlags = (m_Header.fileFlags & 0x1000) != 0 ? 0x1000000u
                                 : (m_Header.fileFlags & 0x1) != 0  ? 0x2000000u
                                                                    : 0x4000000u;
        pQueues->AddReceivedFile(record);
    } else if (m_nKind == 4) {
        record.nLinkId = m_Header.libraryLinkId;
        pQueues->AddReceivedFile(record);
    } else {
        record.nLinkId = -1;
        pQueues->AddLibraryCandidate(record);
    }
}

// Puts the healed generation back between its neighbours. With generation 5 healed on base 4, and
// 6 made against 5: header 4 gets the link 5 if it had none, then header 5 gets the link 6.
void GroupHealingRecvDataFile::LinkDelta(IGroupHealingTarget& target)
{
    // Logged ahead of the early returns, so the directory is noted even when the chain is not
    // joined in the end.
    if (std::shared_ptr<CDeltaChainChangeLog> pLog = target.HealingChainLog())
        pLog->LogChange(m_Ids[3], m_Ids[4]);
    const int64_t nGeneration = m_Ids[6];
    // This local list must outlive pBase, which points into it.
    const std::vector<ValidatedDeltaInfo> records = target.HealingRecords();
    auto report = [&](CApiError& error, const std::string& sOther) {
        error.AddErrorText(sOther.c_str());
        error.AddErrorText(m_sPath.c_str());
        target.HealingError(error);
    };
    const ValidatedDeltaInfo* pBase = nullptr;
    for (const ValidatedDeltaInfo& record : records)
        if (pBase == nullptr && record.nGeneration == m_nBaseGeneration)
            pBase = &record;
    if (pBase == nullptr) {
        // The copy stays and counts as healed; its chain is not joined.
        CApiError error;
        SetKeyError(error, kHealingKeyType, "QVERR_HEALING_REPLIC_INVALID_PREV_GEN", m_nBaseGeneration);
        Fail(error);
        target.HealingError(error);
        return;
    }
    // Either of the two flags is enough; a base with neither is not kept in chain form and gets no
    // link.
    if ((pBase->nFlags & kHealDeltaChainFlags) == 0)
        return;
    if (pBase->nNextLink == 0) {
        // The base had no successor: it leads to the healed generation now.
        std::string sBase;
        g_sPathManager.GetSetPath(sBase, m_Ids[0], m_Ids[1], m_Ids[2], m_Ids[3], m_Ids[4], m_Ids[5],
                                  m_nBaseGeneration);
        CApiError error;
        if (!SetHeaderLinkId(sBase, static_cast<int32_t>(nGeneration), m_nBaseBackupTime, error)) {
            report(error, sBase);
            return;
        }
        // The header on disk has changed, so the owner is told and can correct its own record of
        // the base.
        target.HealingLinkWritten(m_nBaseGeneration, nGeneration);
    } else if (pBase->nNextLink != nGeneration) {
        // The base already leads to another generation; that chain is left as it is.
        return;
    }
    // A later generation of this server made against the healed one: the
    // healed one leads to it.
    for (const ValidatedDeltaInfo& record : records) {
        if (record.nPreviousLink != nGeneration)
            continue;
        // The successor must be in chain form and newer than the healed copy. The first record
        // that names the healed generation decides: the loop ends with it even if it does not
        // qualify.
        if ((record.nFlags & kHealDeltaChainFlags) != 0 && record.nBackupTime > m_Header.backupTime) {
            CApiError error;
            if (!SetHeaderLinkId(m_sPath, static_cast<int32_t>(record.nGeneration), m_Header.backupTime, error)) {
                std::string sNext;
                g_sPathManager.GetSetPath(sNext, m_Ids[0], m_Ids[1], m_Ids[2], m_Ids[3], m_Ids[4], m_Ids[5],
                                          record.nGeneration);
                report(error, sNext);
            }
        }
        break;
    }
}

// Adds the file's path to the error; the constant false lets callers fail in one statement.
bool GroupHealingRecvDataFile::Fail(CApiError& error) const
{
    error.AddErrorText(m_sPath.c_str());
    return false;
}

// Starts a file at chunk 0 and resets what belonged to the one before, discarding a writer left
// open by an unfinished delivery. bCreate is true when chunk 0 is also the last.
bool GroupHealingRecvDataFile::OpenFile(const int64_t (&ids)[7], CApiError& error, int64_t nKind, bool bCreate)
{
    if (m_pWriter) {
        CApiError ignored;
        CloseWriter(CStoredFileWriter::CLOSE_DISCARD, ignored);
    }
    std::memcpy(m_Ids, ids, sizeof m_Ids);
    m_nKind = nKind;
    m_nExpectedChunk = 0;
    m_nBytesWritten = 0;
    std::memset(m_LastCheck, 0, sizeof m_LastCheck);
    Md5ContextStart(m_Digest);
    m_bDamaged = false;
    extendfs::InitDataHeader(m_Header);
    // Set before the file is created, so that a failure names the new path.
    m_sPath = StoredPathOf(ids);
    long nGroup = static_cast<long>(m_nStorageGroup.load());
    std::string sTempPath;
    CStoredFileWriter* pWriter = g_sPathManager.GetExtendFS()->CreateFile(m_sPath.c_str(), true, error, nGroup,
                                                                          sTempPath, nullptr, bCreate);
    if (pWriter == nullptr)
        return Fail(error);
    m_pWriter.reset(pWriter);
    return true;
}

// Checks come before the write, and m_nExpectedChunk moves on only after success. A chunk that
// fails therefore makes the following ones fail as out of sequence.
bool GroupHealingRecvDataFile::WriteBlock(const unsigned char* pData, int32_t nLength, int64_t nChunk,
                                          const char* pCheck, CApiError& error)
{
    if (!m_pWriter) {
        SetKeyError(error, kHealingKeyType, "QVERR_BUFFER_WITHOUT_OPEN_FILE");
        return Fail(error);
    }
    if (nChunk != m_nExpectedChunk) {
        SetKeyError(error, kHealingKeyType, "QVERR_GROUP_REPLICATION_SEQUENCE_MISMATCH", nChunk, m_nExpectedChunk);
        return Fail(error);
    }
    // Needed before the length is turned into an unsigned size below, where -1 would become
    // 4294967295. Zero passes this test.
    if (nLength < 0 || nLength > kGrpFileDataMax) {
        SetKeyError(error, kHealingKeyType, "QVERR_NOT_ENOUGH_DATA", 0, nLength);
        return Fail(error);
    }
    // What arrived must be what the partner sent: its check value is the
    // MD5 of the file's data so far, this chunk included.
    Md5ContextAdd(m_Digest, pData, static_cast<uint32_t>(nLength));
    if (!HealDigestMatches(m_Digest, pCheck)) {
        m_bDamaged = true;
        SetKeyError(error, kHealingKeyType, "QVERR_HEALING_CHECK_VALUE_MISMATCH", nChunk);
        return Fail(error);
    }
    int32_t nPrefix = 0;
    if (nChunk == 0) {
        // Some kinds carry extra bytes ahead of the stored file. They count in the check value but
        // are not written to the file.
        nPrefix = GrpBlockPrefixSize(m_nKind);
        if (nLength < nPrefix) {
            SetKeyError(error, kHealingKeyType, "QVERR_NOT_ENOUGH_DATA", nPrefix, nLength);
            return Fail(error);
        }
        // The base's generation and backup time are the last 8 bytes of the prefix: at offset 0 of
        // an 8-byte prefix, at offset 32 of a 40-byte one.
        if (nPrefix == 8 || nPrefix == 40) {
            const unsigned char* pBase = pData + nPrefix - 8;
            m_nBaseGeneration = HealReadLittle32(pBase);
            m_nBaseBackupTime = HealReadLittle32(pBase + 4);
        }
        if (nPrefix >= 32)
            std::memcpy(m_Prefix, pData, sizeof m_Prefix);
        if (m_Ids[5] != kGrpTimePushFileId) {
            // The stored-file header opens the data behind the prefix.
            const int32_t nRest = nLength - nPrefix;
            const int nHeader =
                extendfs::DecodeDataHeader(m_Header, pData + nPrefix, static_cast<unsigned>(nRest), error);
            // A negative result is the number of bytes missing: -20 with 100 bytes at hand reports
            // 120 needed and 100 present. For 0 the error stays as the decoder left it.
            if (nHeader < 0)
                SetKeyError(error, kHealingKeyType, "QVERR_NOT_ENOUGH_DATA", -nHeader + nRest, nRest);
            if (nHeader <= 0)
                return Fail(error);
        }
    }
    if (nLength > nPrefix) {
        if (!m_pWriter->Write(pData + nPrefix, nLength - nPrefix, error))
            return Fail(error);
        m_nBytesWritten += nLength - nPrefix;
    }
    std::memcpy(m_LastCheck, pCheck, sizeof m_LastCheck);
    ++m_nExpectedChunk;
    return true;
}
// Succeeds when no file is open, so aborting twice does no harm. The writer is gone afterwards
// even if closing failed, so a close cannot be repeated.
bool GroupHealingRecvDataFile::CloseWriter(int nMode, CApiError& error)
{
    if (!m_pWriter)
        return true;
    CFirstErrorHolder errors;
    const bool bClosed = m_pWriter->Close(nMode, &errors);
    m_pWriter.reset();
    if (bClosed)
        return true;
    // The writer may fail without having reported an error; the caller still gets one.
    if (errors.m_bHas)
        error = errors.m_First;
    else
        SetKeyError(error, kHealingKeyType, "QVERR_FILE_CLOSE_FAILED");
    return Fail(error);
}

// ProcessChunk gets here right after a successful WriteBlock, so a writer is open and true really
// means a committed file.
bool GroupHealingRecvDataFile::CloseFile(CApiError& error)
{
    return CloseWriter(CStoredFileWriter::CLOSE_COMMIT, error);
}

bool GroupHealingRecvDataFile::AbortFile(CApiError& error)
{
    return CloseWriter(CStoredFileWriter::CLOSE_DISCARD, error);
}
