/*
 * Takes in a backup set that another group member replicates here, from the admission of the
 * request to the answer to the sender's last message. The transport thread hands each message to
 * HandleClientMessage, which queues it either to the shared check item or to the item of the file
 * it names. Worker threads and Run's own thread take items from one ready list; checks run in
 * parallel, while the blocks of one file are written in arrival order by one worker at a time. A
 * directory check compares the sender's list with what is held here, asks for what is missing and
 * queues what is left over for deletion. The complete message ends the workers once the ready list
 * is empty, after which FinishSet closes the files, clears the receiving bit when the run had no
 * errors, and answers.
 */
#include "activity/replication/replicationrecvactivity.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "activity/common/filekindcounts.h"
#include "activity/replication/replicationrecvadmit.h"
#include "activity/replication/replicationrecvdatafile.h"
#include "activity/replication/replicationresumerow.h"
#include "activity/replication/replicationrecvdeltalink.h"
#include "api/apimanager.h"
#include "api/receivegatebinding.h"
#include "extendfs/dirdesc.h"
#include "extendfs/pathmanager.h"
#include "group/groupsession.h"
#include "group/grplibrarycheck.h"
#include "ombrixapi/apierror.h"
#include "ombrixapi/records/grpcheckrecords.h"
#include "ombrixapi/records/grpdatarecords.h"
#include "ombrixapi/records/grpreplicationrecords.h"
#include "ombrixapi/records/grpwireids.h"
#include "ombrixapi/records/monitorrecords.h"
#include "platform/platformfs.h"
#include "process/apiservermanager.h"
#include "qvlocale/keyerror.h"
#include "qvlocale/localizedstring.h"
#include "qvlocale/resourcereader.h"
#include "qvsystem/director/director.h"
#include "qvsystem/director/directorservices.h"
#include "sysrecords/backupsets.h"
#include "system/chain/activitymanager.h"
#include "system/deltachain/deltachainchangelog.h"
#include "system/libraryservice/libraryqueues.h"
#include "activity/replication/replicationresume.h"
#include "system/stores/direntrycache.h"
#include "system/stores/dirstore.h"
#include "system/stores/filestorecache.h"
#include "system/stores/idcacheentry.h"
#include "system/stores/storedheaderreaders.h"
#include "system/stores/zekstub.h"
#include "util/configids.h"
#include "util/settings.h"

namespace {

constexpr const char* kRecvActivityKey = "REPLICATION_RECV";
constexpr int32_t kRecvKeyType = 0x301;
constexpr int32_t kRecvLockMode = 2;
constexpr int32_t kRecvLockKind = 22;
// Set in the set's description by the check of its root and cleared by FinishSet after a run
// without stop or errors. A run that ends otherwise leaves it set, which marks the replica as
// incomplete.
constexpr uint64_t kSetReceivingFlag = 0x40;
// Three flag bits; one of them is enough for AddFileReceived to count a file as a library file.
constexpr uint64_t kRecvLibraryFlags = 0xe0000;
constexpr int32_t kLibraryWarningType = 0x204;
constexpr int kGrpCheckDirId = 4422;
constexpr int kGrpFileDataId = 4428;
constexpr int kGrpCheckFileId = 4432;
constexpr int kGrpCheckLibId = 4434;
constexpr int kGrpCompleteId = 4436;
constexpr int kGrpResumeListId = 4442;
constexpr int kGrpResumeInfoId = 4444;
// The longest a worker sleeps before it looks at the flow control again. Stops, a lost link and
// new items do not depend on it: they wake the workers through m_Wake.
constexpr auto kRecvWait = std::chrono::seconds(120);

// Atomic because workers read it in QueueDeletion while SetReplicationRecvDeleter may replace it.
std::atomic<ReplicationRecvDeleter> g_pfnRecvDeleter{&DeleteReplicatedEntry};

// Directory ids as the set's stores and id cache key them.
bool FitsDirKey(int64_t nId)
{
    // Id 0, which stands for the set's root or an application's level, fails here, as do the
    // time-push file's negative id and 2147483648, so that none of them becomes a key of the id
    // cache.
    return nId >= 1 && nId <= INT32_MAX;
}

std::string ActivityName()
{
    return g_ResourceReader.getActivityName(kRecvActivityKey);
}

// Takes ownership of both raw pointers. Call it once a message is certain to be accepted:
// HandleClientMessage leaves the pointers untouched on the paths where it returns -1. The response
// may be null.
std::unique_ptr<ReplicationRecvEntry> MakeEntry(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                                                int nOperation)
{
    auto pEntry = std::make_unique<ReplicationRecvEntry>();
    pEntry->pRequest.reset(pRequest);
    pEntry->pResponse.reset(pResponse);
    pEntry->nOperation = nOperation;
    return pEntry;
}

}  // namespace

// Null restores the default deletion, so the stored pointer stays callable.
void SetReplicationRecvDeleter(ReplicationRecvDeleter pfnDeleter)
{
    g_pfnRecvDeleter.store(pfnDeleter != nullptr ? pfnDeleter : &DeleteReplicatedEntry);
}

// ---- the items --------------------------------------------------------------

// The item of one file: its queue in arrival order and its writer.  The
// scheduled flag is set while the item is on the ready list or worked, so
// that one worker at a time writes the file.
class ReplicationRecvActivity::CDataFileItem : public ReplicationRecvRequest {
public:
    explicit CDataFileItem(int64_t nStorage) : m_Writer(nStorage) {}

    // Queues the entry; true when the caller is to schedule the item.
    bool Queue(std::unique_ptr<ReplicationRecvEntry> pEntry)
    {
        // The push and the test of the flag share one hold of the lock. When three blocks reach an
        // idle item, the first call returns true and the other two false: the item stands on the
        // ready list once and the worker that takes it drains all three in order.
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Entries.push_back(std::move(pEntry));
        if (m_bScheduled)
            return false;
        m_bScheduled = true;
        return true;
    }
    // Takes the oldest queued entry; with none left the item is no longer
    // scheduled (false).
    bool PopEntry(std::unique_ptr<ReplicationRecvEntry>& pEntry)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Clearing the flag in the same hold that found the queue empty closes a gap: an entry
        // pushed between the two steps would see the item still scheduled, and no worker would
        // come for it.
        if (m_Entries.empty()) {
            m_bScheduled = false;
            return false;
        }
        pEntry = std::move(m_Entries.front());
        m_Entries.pop_front();
        return true;
    }
    // Works the item until its queue is empty. Each entry leaves the pending count before it is
    // handled, also when a stop is requested, where entries are taken out and freed without being
    // handled. An exception stops the whole activity, but the loop goes on so that the remaining
    // entries are counted out too.
    void Process(ReplicationRecvActivity& activity) override
    {
        for (;;) {
            std::unique_ptr<ReplicationRecvEntry> pEntry;
            if (!PopEntry(pEntry))
                return;
            activity.AdjustPending(-1);
            if (activity.IsStopRequested())
                continue;
            try {
                Handle(activity, *pEntry);
            } catch (const std::exception& e) {
                CApiError error;
                error.SetError(-1, e.what(), 0x305);
                activity.AddError(error);
                activity.StopWithReason(8, nullptr);
            }
        }
    }
    // True when nothing is queued or worked and no file is open: the item
    // may serve another file.
    bool Idle()
    {
        // The order of the tests matters: the writer is asked only when the item is not scheduled,
        // thus when no worker is inside it. An open file keeps the item bound to its file while
        // the queue is empty between two blocks. GetDataFileItem calls this with m_ReadyMutex
        // held, so that mutex must not be taken under the item's.
        std::lock_guard<std::mutex> lock(m_Mutex);
        return !m_bScheduled && m_Entries.empty() && !m_Writer.IsOpen();
    }
    // Called by FinishSet after the workers have been joined; the writer has no lock of its own to
    // rely on here.
    void Shutdown() { m_Writer.Shutdown(); }

private:
    void Handle(ReplicationRecvActivity& activity, ReplicationRecvEntry& entry)
    {
        // The message id decides the cast, so it must agree with the real type of the request.
        // Other ids are dropped without an answer.
        if (entry.pRequest->m_nMessageId == kGrpFileDataId)
            FileData(activity, static_cast<GrpFileData_Request_Msg&>(*entry.pRequest).m_Header, entry.nOperation);
        else if (entry.pRequest->m_nMessageId == kGrpCheckFileId)
            CheckFile(activity, entry);
    }
    // Handles one block of a file. The ids are checked first because the paths are built from
    // them; then a file that fits in one message may go to the file store; otherwise the writer is
    // opened, written, and committed or closed, as the operation says. The writer carries the
    // file's state from one call to the next, which is why blocks of a file must not run in
    // parallel.
    void FileData(ReplicationRecvActivity& activity, const GrpFileDataReq& block, int nOperation)
    {
        CApiError error;
        if (!CheckGrpFileIds(block, error)) {
            activity.AddError(error);
            return;
        }
        if (nOperation == kGrpFileDataLast && StoreWholeFile(activity, block))
            return;
        // A new file begins at sequence 0; a resumed one begins at a later block and is told by
        // its flag. Any other block goes to the writer as an earlier block left it. The failure
        // counter starts again here because a pooled item may have served another file before.
        if (block.m_nSeqId == 0 || (block.m_nDataFlags & kGrpFileDataResumed) != 0) {
            m_nFailedBlocks = 0;
            const ReplicationResumeIds ids = {activity.AccountId(), activity.ClientId(), activity.SetId(),
                                              block.m_nAppId,       block.m_nDirId,      block.m_nFileId,
                                              block.m_nGenId};
            if (!m_Writer.OpenFile(ids, error, block.m_nDataFlags, static_cast<int32_t>(block.m_nFileType),
                                   nOperation == kGrpFileDataLast)) {
                activity.AddError(error);
                return;
            }
        }
        const auto* pData = reinterpret_cast<const unsigned char*>(block.m_Data);
        const auto* pSignature = reinterpret_cast<const unsigned char*>(block.m_Signature);
        if (nOperation == kGrpFileDataBlock || nOperation == kGrpFileDataLast) {
            if (!m_Writer.WriteBlock(pData, block.m_nDataLength, block.m_nSeqId, pSignature, error)) {
                // Reports the first failing block and the last one, so that a broken file does not
                // flood the session with errors. With blocks 0 to 9 and failures from block 3 on,
                // block 3 finds the counter at 0 and is reported, 4 to 8 are silent, and 9 is
                // reported as the last.
                if (m_nFailedBlocks++ == 0 || nOperation == kGrpFileDataLast)
                    activity.AddError(error);
                // No block follows that could close the file, and an open writer would keep the
                // item from going idle. The write error has been added already, so a failure to
                // close is not reported as well.
                if (nOperation == kGrpFileDataLast) {
                    CApiError ignored;
                    m_Writer.CloseFile(ignored, false);
                }
                return;
            }
        }
        if (nOperation == kGrpFileDataCancel) {
            if (!m_Writer.CloseFile(error, false))
                activity.AddError(error);
        } else if (nOperation == kGrpFileDataLast) {
            // Taken before the commit, so that it does not depend on what the commit does to the
            // writer's counter. The header, the prefix and the logical path, on the other hand,
            // are read after it and have to survive CommitFile.
            const int64_t nWritten = m_Writer.BytesWritten();
            if (!m_Writer.CommitFile(error)) {
                activity.AddError(error);
                return;
            }
            // The time-push file is neither counted nor entered in the directory's cached ids nor
            // given to the library: HeldHere reads its time separately at each directory check.
            if (block.m_nFileId != kGrpTimePushFileId) {
                activity.AddFileReceived(m_Writer.Header().fileFlags, static_cast<int64_t>(m_Writer.Header().fileSize),
                                         nWritten, block.m_nFileType == 3);
                // Entered only after the commit succeeded, so that the id cache does not claim a
                // generation whose file failed. Otherwise the next check of the directory would
                // not ask the sender for it again.
                activity.AddDirEntry(block.m_nAppId, block.m_nDirId, block.m_nFileId, block.m_nGenId);
                HandToLibrary(activity, block);
            }
            if (IsDeltaKind(block.m_nFileType)) {
                const ReplicationResumeIds ids = {activity.AccountId(), activity.ClientId(), activity.SetId(),
                                                  block.m_nAppId,       block.m_nDirId,      block.m_nFileId,
                                                  block.m_nGenId};
                LinkReceivedDelta(activity, ids, m_Writer.Prefix(), m_Writer.LogicalPath());
            }
        }
    }
    // A whole small file of kind 0 in one message goes into its directory's
    // file store; false (nothing stored) when it is not such a file or the
    // store cannot take it: it is then stored as a file of its own.
    static bool StoreWholeFile(ReplicationRecvActivity& activity, const GrpFileDataReq& block)
    {
        // The file store keys its entries with 32-bit file and generation numbers, hence the upper
        // limits; a generation below 1 is refused too. A block with a sequence above 0 or a
        // resumed one is part of a larger file, although it may be the last.
        if (block.m_nFileType != 0 || block.m_nSeqId != 0 || (block.m_nDataFlags & kGrpFileDataResumed) != 0 ||
            block.m_nFileId == kGrpTimePushFileId || activity.FileStores() == nullptr ||
            block.m_nFileId > INT32_MAX || block.m_nGenId > INT32_MAX || block.m_nGenId < 1)
            return false;
        std::shared_ptr<CFileStore> pStore =
            activity.FileStores()->Get(block.m_nAppId, block.m_nDirId, CFileStore::MODE_READ_WRITE);
        CApiError error;
        // The error of a failed write stays local: the caller goes on and stores the same block as
        // a file of its own, which reports its own errors.
        if (!pStore || !pStore->IsOpen() ||
            !pStore->WriteEntry(block.m_nFileId, block.m_nGenId,
                                block.m_Data, block.m_nDataLength, error))
            return false;
        extendfs::CDataHeader header;
        extendfs::InitDataHeader(header);
        CApiError ignored;
        const auto* pData = reinterpret_cast<const unsigned char*>(block.m_Data);
        // The header is decoded for the statistics alone. When it cannot be decoded the file is
        // left out of the counters, but it is stored and is entered in the directory's ids below.
        if (extendfs::DecodeDataHeader(header, pData, static_cast<unsigned>(block.m_nDataLength), ignored) > 0)
            activity.AddFileReceived(header.fileFlags, static_cast<int64_t>(header.fileSize), block.m_nDataLength);
        activity.AddDirEntry(block.m_nAppId, block.m_nDirId, block.m_nFileId, block.m_nGenId);
        return true;
    }
    // The kinds whose files are deltas of a base named by their prefix.
    static bool IsDeltaKind(int64_t nType) { return nType == 2 || nType == 5 || nType == 8 || nType == 9; }
    // What the library worker is told of a committed file of kinds 3, 4 and
    // 6 to 9 (library links, library entries and candidates).
    void HandToLibrary(ReplicationRecvActivity& activity, const GrpFileDataReq& block)
    {
        // Of the delta kinds 2, 5, 8 and 9, the first two stop at the test below: 5 is less than 6
        // and neither 3 nor 4. Kinds 8 and 9 pass, so such a file is both a library candidate and
        // linked to its base.
        const int64_t nType = block.m_nFileType;
        if (nType != 3 && nType != 4 && (nType < 6 || nType > 9))
            return;
        // Without an installed library service nobody is told; the committed file is not affected.
        std::shared_ptr<ILibraryQueues> pQueues = InstalledLibraryQueues();
        if (!pQueues)
            return;
        const extendfs::CDataHeader& header = m_Writer.Header();
        StoredFileRecord record;
        // The order is the one the record expects: account, client, set, application, directory,
        // file, generation. The copy takes the size of the record's array, so both arrays must
        // keep the same seven values.
        const int64_t ids[7] = {activity.AccountId(), activity.ClientId(), activity.SetId(), block.m_nAppId,
                                block.m_nDirId,       block.m_nFileId,     block.m_nGenId};
        std::memcpy(record.ids, ids, sizeof record.ids);
        record.nSize = static_cast<int64_t>(header.fileSize);
        record.nBackupTime = header.backupTime;
        // The two prefix values, the second first; kind 4 has none.
        if (nType != 4) {
            std::memcpy(record.trailer, m_Writer.Prefix().second, sizeof record.trailer);
            std::memcpy(record.digest, m_Writer.Prefix().first, sizeof record.digest);
        }
        // The link id tells the three cases apart: 0 for kind 3, the header's own link for kind 4
        // and -1 for a candidate. For kind 3 the flags are tested in order, so fileFlags 0x1001
        // gives 0x1000000, 0x1 alone gives 0x2000000, and neither bit gives 0x4000000.
        if (nType == 3) {
            record.nLinkId = 0;
            record.nAttributeFlags = (header.fileFlags & 0x1000) != 0 ? 0x1000000u
                                     : (header.fileFlags & 0x1) != 0  ? 0x2000000u
                                                                      : 0x4000000u;
            pQueues->AddReceivedFile(record);
        } else if (nType == 4) {
            record.nLinkId = header.libraryLinkId;
            pQueues->AddReceivedFile(record);
        } else {
            record.nLinkId = -1;
            pQueues->AddLibraryCandidate(record);
        }
    }
    void CheckFile(ReplicationRecvActivity& activity, ReplicationRecvEntry& entry)
    {
        const GrpCheckFileReq& request = static_cast<GrpCheckFile_Request_Msg&>(*entry.pRequest).m_Header;
        // Operation 0 is queued by this side through the file's own item, so the deletion waits
        // its turn behind blocks of the same file that are already queued. Nothing is sent: the
        // response object goes with the entry.
        if (entry.nOperation == 0) {
            // A generation the sender no longer lists (QueueFileCheck).
            activity.QueueDeletion({request.m_nAppId, request.m_nDirId, request.m_nFileId, request.m_nGenId});
            return;
        }
        if (entry.nOperation != 1 || !entry.pResponse)
            return;
        auto& response = static_cast<GrpCheckFile_Response_Msg&>(*entry.pResponse);
        // Ids that fail the check and headers that cannot be read leave their error in the
        // response, which is sent in either case, so that the sender is not left waiting.
        if (CheckGrpFileIds(request, response.m_Error)) {
            std::string sPath;
            g_sPathManager.GetSetPath(sPath, activity.AccountId(), activity.ClientId(), activity.SetId(),
                                      request.m_nAppId, request.m_nDirId, request.m_nFileId, request.m_nGenId);
            // A generation kept in its directory's file store is read there.
            std::shared_ptr<CFileStore> pStore;
            if (activity.FileStores() != nullptr)
                pStore = activity.FileStores()->Get(request.m_nAppId, request.m_nDirId,
                                                    CFileStore::MODE_WRITE_EXISTING);
            extendfs::CDataHeader header;
            if (ReadGenerationHeader(pStore.get(), sPath, request.m_nFileId, request.m_nGenId, header,
                                     response.m_Error)) {
                response.m_Header.m_nFileFlags = static_cast<int64_t>(header.fileFlags);
                response.m_Header.m_nFileTime = header.backupTime;
            }
        }
        activity.SendResponse(std::move(entry.pResponse), entry.nOperation);
    }

    // The item's queue and flag; nothing but the writer's open test is
    // called under it.
    std::mutex m_Mutex;
    std::deque<std::unique_ptr<ReplicationRecvEntry>> m_Entries;
    bool m_bScheduled = false;
    ReplicationRecvDataFile m_Writer;  // worked only by the scheduled worker
    // Blocks of the current file that could not be written since it was opened. Like the writer,
    // it is touched only by the worker that has the item.
    int64_t m_nFailedBlocks = 0;
};

// The check item: one entry per scheduling, any worker, answered when done.
class ReplicationRecvActivity::ReplicationRecvCheck : public ReplicationRecvRequest {
public:
    // Unlike a file's item, this one has no scheduled flag: the caller puts it on the ready list
    // once per entry. Three checks put the same pointer there three times, and three workers may
    // each take one entry at the same moment, so the answers can leave in another order than the
    // requests came.
    void Queue(std::unique_ptr<ReplicationRecvEntry> pEntry)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Entries.push_back(std::move(pEntry));
    }
    void Process(ReplicationRecvActivity& activity) override
    {
        std::unique_ptr<ReplicationRecvEntry> pEntry;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            // A scheduling that finds no entry left is harmless; the count is lowered only for an
            // entry really taken.
            if (m_Entries.empty())
                return;
            pEntry = std::move(m_Entries.front());
            m_Entries.pop_front();
        }
        // The lock is released by now: a check may walk a whole directory, and the transport
        // thread must be able to queue further checks meanwhile.
        activity.AdjustPending(-1);
        try {
            Handle(activity, *pEntry);
        } catch (const std::exception& e) {
            CApiError error;
            error.SetError(-1, e.what(), 0x305);
            activity.AddError(error);
            activity.StopWithReason(8, nullptr);
            return;
        }
        // The handlers write their failures into the response, so a failed check is answered like
        // a good one. After an exception nothing is sent, since the activity is being stopped.
        if (pEntry->pResponse)
            activity.SendResponse(std::move(pEntry->pResponse), pEntry->nOperation);
    }
    void DropEntries()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Entries.clear();
    }

private:
    // Static, with all state reached through the activity, because several workers can be in here
    // at once. The four kinds dereference their response before Process tests it, so a check must
    // be queued with a response object of the type that belongs to its request.
    static void Handle(ReplicationRecvActivity& activity, ReplicationRecvEntry& entry)
    {
        switch (entry.pRequest->m_nMessageId) {
        case kGrpCheckDirId:
            CheckDirectory(activity, static_cast<GrpCheckDir_Request_Msg&>(*entry.pRequest),
                           static_cast<GrpCheckDir_Response_Msg&>(*entry.pResponse));
            break;
        case kGrpResumeListId:
            ListResumeRows(activity, static_cast<GrpResumeList_Response_Msg&>(*entry.pResponse));
            break;
        case kGrpResumeInfoId:
            GetResumeInfo(activity, static_cast<GrpResumeInfo_Request_Msg&>(*entry.pRequest).m_Header,
                          static_cast<GrpResumeInfo_Response_Msg&>(*entry.pResponse));
            break;
        case kGrpCheckLibId:
            CheckLibrary(activity, static_cast<GrpCheckLib_Request_Msg&>(*entry.pRequest).m_Header,
                         static_cast<GrpCheckLib_Response_Msg&>(*entry.pResponse));
            break;
        default:
            break;
        }
    }

    // Whether a library file of the signature and size is held here for the
    // set's client; a failed query is a warning of the session as well.
    static void CheckLibrary(ReplicationRecvActivity& activity, const GrpCheckLibReq& request,
                             GrpCheckLib_Response_Msg& response)
    {
        if (FindGrpLibraryFile(request, activity.AccountId(), activity.ClientId(), std::time(nullptr),
                               response.m_Header, response.m_Error))
            return;
        // The type is changed before the error is added, so that the sender's answer and the
        // session both carry it as a warning.
        response.m_Error.m_nType = kLibraryWarningType;
        activity.AddError(response.m_Error);
    }

    // The files of the set the sender may resume (the rows of the
    // activity's set; the request's ids are not used).
    static void ListResumeRows(ReplicationRecvActivity& activity, GrpResumeList_Response_Msg& response)
    {
        std::vector<GrpResumeListList> items;
        ListReplicationResumeRows(activity.AccountId(), activity.ClientId(), activity.SetId(), items,
                                  response.m_Error);
        for (const GrpResumeListList& item : items)
            response.m_Items.push_back(item);
    }

    static void GetResumeInfo(ReplicationRecvActivity& activity, const GrpResumeInfoReq& request,
                              GrpResumeInfo_Response_Msg& response)
    {
        GrpResumeInfoResp& answer = response.m_Header;
        // Not resumable is the starting answer: every early return below leaves it at 0, and the
        // sender can then send the file from its beginning.
        answer.m_nResumable = 0;
        // Ids that name no stored file have no resume row (the rows come
        // from checked file blocks): the answer of a file without one.
        CApiError unusable;
        if (!CheckGrpFileIds(request, unusable))
            return;
        ReplicationResumeRow row;
        const int64_t ids[7] = {activity.AccountId(), activity.ClientId(), activity.SetId(), request.m_nAppId,
                                request.m_nDirId,     request.m_nFileId,   request.m_nGenId};
        std::memcpy(row.ids, ids, sizeof row.ids);
        bool bFound = false;
        if (!SelectReplicationResumeRow(row, bFound, response.m_Error) || !bFound)
            return;
        answer.m_nFileType = row.nFileType;
        answer.m_nSeqId = row.nSeqId;
        std::memcpy(answer.m_Signature, row.signature, sizeof answer.m_Signature);
        // The answer's buffer is meant for the prefix of the file's kind, so the copy stops at
        // that size even if the row holds more; a shorter row gives fewer bytes, and the length
        // sent is the one really copied.
        const size_t nExtra = std::min(row.extra.size(), static_cast<size_t>(GrpBlockPrefixSize(row.nFileType)));
        if (nExtra > 0)
            std::memcpy(answer.m_ExtraData, row.extra.data(), nExtra);
        answer.m_nExtraDataLength = static_cast<int32_t>(nExtra);
        long long nSize = 0;
        // The row counts only when its temporary file still exists and holds at least the bytes
        // noted. With 5000000 bytes noted, a file of 4999999 is refused and one of 5000000 or more
        // is accepted, because continuing a shorter one would leave a hole.
        if (platformfs::FileSize(row.sTempName.c_str(), nSize, response.m_Error) && nSize >= row.nWritten)
            answer.m_nResumable = 1;
    }

    static void CheckDirectory(ReplicationRecvActivity& activity, GrpCheckDir_Request_Msg& request,
                               GrpCheckDir_Response_Msg& response)
    {
        // The ids in the header give the level: application 0 is the set's root, directory 0 an
        // application, anything else a directory. The order of the work matters: the folder must
        // exist before its description is saved, and the description gives the previous time under
        // which HeldHere looks for the cached ids.
        const GrpCheckDirReq& header = request.m_Header;
        std::vector<GrpCheckDirList> listed(request.m_Items.begin(), request.m_Items.end());
        if (!CheckGrpDirectoryIds(header, listed, response.m_Error)) {
            activity.AddError(response.m_Error);
            return;
        }
        extendfs::CExtendFSManager* pFS = g_sPathManager.GetExtendFS();
        std::string sPath;
        g_sPathManager.GetSetPath(sPath, activity.AccountId(), activity.ClientId(), activity.SetId(),
                                  header.m_nAppId, header.m_nDirId);
        CSimpleErrorHolder holder;
        extendfs::CStorageLocation* pLocation = nullptr;
        if (!pFS->CreateDirectory(sPath.c_str(), &holder, static_cast<long>(activity.ExtGroupId()), 0, false,
                                  &pLocation)) {
            // The session gets each single cause, the sender one error that names the path.
            for (const CApiError& failure : holder.m_Errors)
                activity.AddError(failure);
            SetKeyError(response.m_Error, kRecvKeyType, "QVERR_DIRECTORY_CREATION_FAILED");
            response.m_Error.AddErrorText(sPath.c_str());
            activity.AddError(response.m_Error);
            return;
        }
        // Where the folder was found or created; it is passed on to the file store and the
        // push-time read as a hint, and is 0 when no location was reported.
        const int64_t nLocationHint = pLocation != nullptr ? pLocation->GetId() : 0;
        int64_t nPreviousKey = 0;
        int64_t nKey = 0;
        if (!UpdateDescription(activity, header, sPath, nPreviousKey, nKey, response.m_Error)) {
            activity.AddError(response.m_Error);
            return;
        }
        activity.SetStatusText(kMonitorKindDetail, CFixedLocalizedString(sPath));
        std::set<std::pair<int64_t, int64_t>> held;
        const bool bKnown = HeldHere(activity, header, nPreviousKey, nKey, nLocationHint, held);
        bool bTimePushSent = false;
        for (const GrpCheckDirList& item : listed) {
            // Erasing does two things at once: it tells whether the item is held, and it leaves in
            // the set what the sender no longer lists. If a directory holds (7,100) and (8,100)
            // and the sender lists (7,100) and (7,200), the answer asks for (7,200) and (8,100)
            // remains. Above the directory level each listed element is answered, held or not.
            const bool bHeld = held.erase({item.m_nFileId, item.m_nGenId}) > 0;
            if (bHeld && header.m_nDirId != 0)
                continue;
            response.m_Items.push_back(item);
            bTimePushSent = bTimePushSent || item.m_nFileId == kGrpTimePushFileId;
        }
        // An empty list at the set's root or an application's level says
        // nothing about what the sender holds: nothing is deleted there.
        if (header.m_nDirId == 0 && listed.empty()) {
            if (!held.empty()) {
                CApiError warning;
                SetKeyError(warning, 0x201, "QVERR_REPLICATION_EMPTY_LEVEL_KEPT");
                warning.AddErrorText(sPath.c_str());
                activity.AddError(warning);
            }
            return;
        }
        // The walk could not start, so nothing may be concluded about what is surplus: no deletion
        // is queued. The items asked for above still go out with the answer.
        if (!bKnown)
            return;
        // Backwards through the ordered set: the highest file id first and, within a file, the
        // highest generation first, so (8,200) is queued before (8,100).
        for (auto it = held.rbegin(); it != held.rend(); ++it) {
            // The new time-push file has the same file id as the old one and has just been asked
            // for, so the old one is not queued for deletion.
            if (it->first == kGrpTimePushFileId && bTimePushSent)
                continue;
            ReplicationRecvDeletion entry;
            // The first value of a pair means something else at each level: an application at the
            // root, a directory in an application, a file in a directory. A leftover 5 at the root
            // becomes {5, 0, 0, 0}, which names the whole application; QueueFileCheck deletes such
            // an entry at once because its file id is 0.
            if (header.m_nAppId == 0) {
                entry = {it->first, 0, 0, 0};
            } else if (header.m_nDirId == 0) {
                entry = {header.m_nAppId, it->first, 0, 0};
            } else {
                entry = {header.m_nAppId, header.m_nDirId, it->first, it->second};
            }
            activity.QueueFileCheck(entry);
        }
    }

    // What the level holds here, as the sender lists it: the id walk (at the
    // root and an application every element, in a directory its stored
    // generations), a directory's file-store entries and its time-push file
    // (-1, push time).  A directory whose entry the set's id cache holds under
    // the description's previous time is taken from there instead of being
    // listed again; one listed afresh seeds its entry.  The entry ends keyed
    // by the description's time nKey.  False when the walk could not start:
    // what is held is unknown.
    static bool HeldHere(ReplicationRecvActivity& activity, const GrpCheckDirReq& header, int64_t nPreviousKey,
                         int64_t nKey, int64_t nLocationHint, std::set<std::pair<int64_t, int64_t>>& held)
    {
        const int64_t nApp = header.m_nAppId;
        const int64_t nDir = header.m_nDirId;
        // Only real directories with 32-bit ids have an entry in the id cache; the root and the
        // application levels are walked at each check.
        const bool bDirectory = FitsDirKey(nApp) && FitsDirKey(nDir);
        DirEntryCache* pCache = activity.DirEntries();
        std::shared_ptr<CBackupIDCacheDirEntry> pEntry;
        if (bDirectory && pCache != nullptr)
            pEntry = pCache->Get(nApp, nDir, nPreviousKey);
        bool bKnown = true;
        bool bListed = false;  // the entry was seeded by listing the directory
        // The time-push file is read unless the walk could not start.
        bool bReadPush = nDir > 0;
        if (pEntry) {
            // The pairs are copied under the entry's own lock, since other workers add and remove
            // pairs of the same entry while files arrive or go.
            std::lock_guard<std::mutex> lock(pEntry->m_mux);
            held.insert(pEntry->m_Pairs.begin(), pEntry->m_Pairs.end());
        } else {
            std::shared_ptr<CBackupIDCacheDirEntry> pNew;
            if (bDirectory)
                pNew = std::make_shared<CBackupIDCacheDirEntry>();
            std::unique_ptr<extendfs::CIDIterator> pIds = g_sPathManager.NewDirectoryIterator(
                &activity, activity.AccountId(), activity.ClientId(), activity.SetId(), nApp, nDir);
            bKnown = pIds != nullptr;
            if (pIds) {
                int64_t nId = 0;
                int64_t nValue = 0;
                // In a directory, values of 0 or less are no stored generations and are skipped.
                // At the two upper levels the id alone matters, so each element is taken.
                while (pIds->Next(&nId, &nValue))
                    if (nDir == 0 || nValue > 0)
                        AddHeld(held, pNew.get(), nId, nValue);
                pIds.reset();
                if (nDir > 0 && activity.FileStores() != nullptr) {
                    std::shared_ptr<CFileStore> pStore =
                        activity.FileStores()->Get(nApp, nDir, CFileStore::MODE_WRITE_EXISTING, nLocationHint);
                    std::vector<std::pair<int32_t, int32_t>> entries;
                    if (pStore && pStore->IsOpen())
                        pStore->ListEntries(entries);
                    // Generations kept in the file store are not files of their own, so they are
                    // added to those of the walk; one found in both places counts once, as held is
                    // a set.
                    for (const auto& [nFile, nGen] : entries)
                        AddHeld(held, pNew.get(), nFile, nGen);
                }
            }
            bListed = pNew != nullptr;
            pEntry = std::move(pNew);
            bReadPush = bReadPush && bKnown;
        }
        if (bReadPush) {
            CZekStub stub(&g_sPathManager);
            const uint32_t nPush = stub.ReadPushTime(activity.AccountId(), activity.ClientId(), activity.SetId(),
                                                     nApp, nDir, nLocationHint, extendfs::g_DefaultScanModeInfo);
            // The push time takes the place of the generation. A file here with an older time
            // therefore does not match the sender's pair, and the new one is asked for.
            if (nPush > 0)
                held.emplace(kGrpTimePushFileId, static_cast<int64_t>(nPush));
        }
        if (!pEntry)
            return bKnown;
        std::set<CBackupIDCacheDirEntry::Pair> listedHere;
        {
            std::lock_guard<std::mutex> lock(pEntry->m_mux);
            if (pEntry->m_nBackupTime != nKey) {
                pEntry->m_nBackupTime = nKey;
                pEntry->m_bChanged = true;
            }
            // Copied before the entry is registered: from then on other workers can change it. The
            // entry's lock is released before RegisterDirectory takes m_DirMapMutex, so the two
            // are not nested here.
            if (bListed)
                listedHere = pEntry->m_Pairs;
        }
        const std::shared_ptr<CBackupIDCacheDirEntry> pCached = activity.RegisterDirectory(nApp, nDir, nKey, pEntry);
        // Another entry of the directory was cached meanwhile: what was just
        // listed is what the directory holds.
        if (bListed && pCached && pCached != pEntry) {
            std::lock_guard<std::mutex> lock(pCached->m_mux);
            pCached->m_Pairs = std::move(listedHere);
            pCached->m_nBackupTime = nKey;
            pCached->m_bChanged = true;
        }
        return bKnown;
    }
    static void AddHeld(std::set<std::pair<int64_t, int64_t>>& held, CBackupIDCacheDirEntry* pEntry, int64_t nId,
                        int64_t nValue)
    {
        // held takes every pair in full 64-bit width. The cache entry takes those that fit 32
        // bits, and there is none at the upper levels, where pEntry is null.
        held.emplace(nId, nValue);
        if (pEntry != nullptr && nId <= INT32_MAX && nValue <= INT32_MAX)
            pEntry->AddEntry(nId, nValue);
    }

    // Brings the description here up to the sender's, read and saved through
    // the set's directory store; at the root also the set's row and its
    // receiving bit.  nPreviousKey: the description's time before, nKey
    // after.
    static bool UpdateDescription(ReplicationRecvActivity& activity, const GrpCheckDirReq& header,
                                  const std::string& sPath, int64_t& nPreviousKey, int64_t& nKey, CApiError& error)
    {
        CDirDesc desc(g_sPathManager.GetExtendFS());
        CApiError missing;
        CDirStore* pStore = activity.DirStore();
        const bool bFound = pStore != nullptr ? pStore->GetEntry(header.m_nAppId,
                                                                 header.m_nDirId, desc, missing)
                                              : desc.Load(sPath, missing);
        // A description that cannot be read is treated as a new one: it starts empty, the previous
        // time is that of an empty description, and it will be saved.
        if (!bFound)
            desc.Clear();
        // Decides whether a save is needed at all, which spares the store a write for each
        // unchanged directory. The type, the name and the time are compared; the remaining fields
        // are copied below and go along when a save takes place.
        bool bChanged = !bFound;
        if (!bChanged)
            bChanged = desc.headerValue3 != header.m_nDirType || desc.text1 != header.m_sDirName ||
                       desc.syncTime != header.m_nDirTime;
        // Must be read before the sender's time overwrites it: HeldHere finds the cached ids under
        // this old time.
        nPreviousKey = desc.syncTime;
        desc.headerValue3 = header.m_nDirType;
        desc.text1 = header.m_sDirName;
        desc.text2 = header.m_sDirText1;
        desc.text3 = header.m_sDirText2;
        desc.syncTime = header.m_nDirTime;
        nKey = desc.syncTime;
        // Equal counts as not newer: with headerValue2 at 500, a time of 500 sets the flag and
        // forces a save, while 501 leaves the flag as it was.
        if (desc.syncTime <= desc.headerValue2) {
            desc.flags |= 0x1;
            bChanged = true;
        }
        desc.trailerValues[0] = header.m_nDirValue1;
        desc.trailerValues[1] = header.m_nDirValue2;
        desc.trailerValues[2] = header.m_nDirValue3;
        desc.trailerValues[3] = header.m_nDirValue4;
        desc.trailerValues[4] = header.m_nDirValue5;
        // Three bits follow the sender and the others stay as they are here, among them the
        // receiving bit 0x40. With 0x51 here and 0xa0 sent, 0x10 is cleared (0x41), 0x20 is set
        // (0x61) and 0x80 is set (0xe1).
        for (uint64_t nBit : {uint64_t{0x10}, uint64_t{0x20}, uint64_t{0x80}})
            desc.flags = (static_cast<uint64_t>(header.m_nDirFlags) & nBit) != 0 ? desc.flags | nBit
                                                                                 : desc.flags & ~nBit;
        if (header.m_nAppId == 0) {
            // The row has to be written before its id can be read back. If either step fails, the
            // description is not saved, so the receiving bit is not written either.
            int64_t nSetRowId = 0;
            if (!UpsertBackupSet(activity.ClientId(), activity.SetId(), desc, error) ||
                !::GetBackupSetId(activity.AccountId(), activity.ClientId(), activity.SetId(), nSetRowId, error)) {
                error.AddErrorText(sPath.c_str());
                return false;
            }
            // The session's set is the row's, as its status and log know it.
            activity.SetBackupSet(nSetRowId);
            // The replica is checked against its sender by the healing.
            if (IDirectorServices* pServices = GetDirectorServices())
                pServices->AddHealingSet(activity.ClientId(), activity.SetId());
            // Saved at the start of the session, so that a run broken off at any later point
            // leaves a replica that can be told from a complete one.
            if ((desc.flags & kSetReceivingFlag) == 0) {
                desc.flags |= kSetReceivingFlag;
                bChanged = true;
            }
        }
        if (!bChanged)
            return true;
        const bool bSaved = pStore != nullptr ? pStore->Save(header.m_nAppId,
                                                             header.m_nDirId, desc, error)
                                              : desc.Save(sPath, error);
        if (!bSaved)
            return false;
        // After the save, so that operators who reload the set read the new description.
        if (header.m_nAppId == 0)
            GetQvDirector().ForceOperatorRefresh(9, static_cast<int32_t>(activity.AccountId()),
                                                 static_cast<int32_t>(activity.ClientId()), nullptr, nullptr);
        return true;
    }

    // A leaf: the queued checks (answered after it is released).
    std::mutex m_Mutex;
    std::deque<std::unique_ptr<ReplicationRecvEntry>> m_Entries;
};

// ---- the activity -------------------------------------------------------------

ReplicationRecvActivity::ReplicationRecvActivity(int64_t nAccId, int64_t nBoxId, int64_t nReqId,
                                                 const std::string& sDescription,
                                                 std::shared_ptr<Api_Server_Manager> pSession, int64_t nExtGroupId)
    : CClientActivity(kActivityType), m_nAccId(nAccId), m_nBoxId(nBoxId), m_nReqId(nReqId),
      m_nExtGroupId(nExtGroupId), m_pSession(std::move(pSession)), m_pCheck(std::make_unique<ReplicationRecvCheck>())
{
    SetActivityType(kActivityType);
    SetDescription(sDescription.c_str());
    // The client's delete lock is read once, when the activity is created.
    m_nDeleteLock = GetQvDirector().CheckDeleteLock(nAccId, nBoxId);
    if (nReqId > 0) {
        // One store for each receiving thread plus the writer limit, with at least one thread
        // counted: 4 threads and a limit of 16 give 20, 0 threads give 17. Without a set id no
        // cache is made, and the users of FileStores() have to test it for null.
        const long nStores = std::max(1L, Settings().GetLong(configid::kReplicationReceiveThreads)) +
                             Settings().GetLong(configid::kDataWriterLimit);
        m_pFileStores = std::make_unique<FileStoreCache>(this, nAccId, nBoxId, nReqId, static_cast<int>(nStores),
                                                         &g_sPathManager);
    }
}

ReplicationRecvActivity::~ReplicationRecvActivity()
{
    // The workers' function holds a bare pointer to this object, so none may still run when the
    // members go.
    m_Workers.JoinAll();
}

std::shared_ptr<Api_Manager> ReplicationRecvActivity::Connection()
{
    // Returns its own reference, taken under the lock: the connection stays valid for the caller
    // even if ReleaseSession lets the session go at that moment. After the release the result is
    // null.
    std::lock_guard<std::mutex> lock(m_SessionMutex);
    return m_pSession ? m_pSession->GetConnection() : nullptr;
}

bool ReplicationRecvActivity::IsConnected()
{
    if (m_bLinkLost.load())
        return false;
    std::shared_ptr<Api_Manager> pConnection = Connection();
    return pConnection && pConnection->IsConnected();
}

int64_t ReplicationRecvActivity::GetQueuedItemCount()
{
    std::lock_guard<std::mutex> lock(m_PendingMutex);
    return m_nPending;
}

// Asked as the receive gate of the connection. Whenever this turns from false to true, the
// transport has to be told, which AdjustPending does as the count falls below the limit.
bool ReplicationRecvActivity::CanAcceptData()
{
    return GetQueuedItemCount() < kStopReadingAt;
}

void ReplicationRecvActivity::OnStop()
{
    CClientActivity::OnStop();
    {
        // The empty hold is needed. A worker that has tested its conditions but does not sleep yet
        // still owns this mutex; passing through it makes sure that the worker either sees the
        // stop or is already waiting when the wake-up comes. Without it the worker could sleep
        // through its whole wait time.
        std::lock_guard<std::mutex> lock(m_ReadyMutex);
    }
    m_Wake.notify_all();
}

void ReplicationRecvActivity::WakeIO()
{
    // Called when the connection has ended: every wait sees it at once.
    m_bLinkLost.store(true);
    {
        std::lock_guard<std::mutex> lock(m_ReadyMutex);
    }
    m_Wake.notify_all();
}

void ReplicationRecvActivity::Interrupt()
{
    m_Wake.notify_all();
    // Run holds this mutex from start to end, so the call returns when Run has ended. It must not
    // be made on Run's own thread, which would wait for itself.
    std::lock_guard<std::mutex> lock(m_RunMutex);
}

int64_t ReplicationRecvActivity::FilesReceived()
{
    std::lock_guard<std::mutex> lock(m_CountersMutex);
    return m_nFilesReceived;
}

void ReplicationRecvActivity::SendFileQueue(int64_t nValue)
{
    // The session is copied under the lock and used outside it, so that a slow send does not hold
    // up Connection() and the threads that ask it.
    std::shared_ptr<Api_Server_Manager> pSession;
    {
        std::lock_guard<std::mutex> lock(m_SessionMutex);
        pSession = m_pSession;
    }
    if (IGroupSession* pGroup = pSession ? GroupSessionOf(pSession.get()) : nullptr)
        pGroup->SendFileQueue(nValue);
}

// Counts the queued messages and steers the sender by that count. Only the sign of nDelta matters:
// positive adds one, negative takes one away, and 0 is the repeat of an idle worker, which changes
// nothing but may send the last flow message again.
void ReplicationRecvActivity::AdjustPending(int nDelta)
{
    int64_t nSend = -1;
    bool bReadingResumes = false;
    {
        std::lock_guard<std::mutex> lock(m_PendingMutex);
        const time_t nNow = m_FlowClock ? m_FlowClock() : std::time(nullptr);
        const int64_t nBefore = m_nPending;
        m_nPending += nDelta > 0 ? 1 : nDelta < 0 ? -1 : 0;
        // True only on the step across the limit: from kStopReadingAt to one below it. The next
        // decrement starts below the limit and does not open the gate again.
        bReadingResumes = nBefore >= kStopReadingAt && m_nPending < kStopReadingAt;
        // The count before the change is compared. An added entry asks for a pause from kPauseAt
        // on, a removed one for a resume at kResumeAt or less; the repeat needs the count to be
        // strictly beyond these marks, so it stays silent exactly on them.
        const bool bPause = nDelta > 0 ? nBefore >= kPauseAt : nDelta == 0 && nBefore > kPauseAt;
        const bool bResume = nDelta < 0 ? nBefore <= kResumeAt : nDelta == 0 && nBefore < kResumeAt;
        // The same message goes out again only after kFlowRepeatSeconds have passed, while the
        // opposite one is free at once because its time is set to 0. After a pause sent at 1000, a
        // resume can leave at 1000, but a second pause has to wait.
        if (bPause && m_nNextPause < nNow) {
            m_nNextPause = nNow + kFlowRepeatSeconds;
            m_nNextResume = 0;
            nSend = 0;
        } else if (bResume && m_nNextResume < nNow) {
            m_nNextResume = nNow + kFlowRepeatSeconds;
            m_nNextPause = 0;
            nSend = 1;
        }
    }
    // Sent after m_PendingMutex is released; -1 means that there is nothing to send. The gate
    // below is opened outside the lock for a good reason too: the transport asks CanAcceptData,
    // which takes the same mutex.
    if (nSend >= 0)
        SendFileQueue(nSend);
    // The transport stopped reading at the limit: it goes on at once.
    if (bReadingResumes)
        if (std::shared_ptr<Api_Manager> pConnection = Connection())
            pConnection->ReceiveGateOpened();
}

void ReplicationRecvActivity::SendResponse(std::unique_ptr<Abstract_Api_Structure> pResponse, int nOperation)
{
    std::shared_ptr<Api_Manager> pConnection = Connection();
    if (!pConnection || !pResponse)
        return;
    // Read before release() hands the object over: within one call the order in which arguments
    // are evaluated is not fixed, so the pointer could already be empty. Without a connection the
    // response is freed here and nothing is sent.
    const uint64_t nSequence = pResponse->m_nSequence;
    pConnection->SendResponse(pResponse.release(), nSequence, nOperation);
}

// Adds one stored file to the totals, to the figures of its kind and to the monitor line, all in
// one hold of the counters' lock, so that the figures shown belong together. The status mutex is
// taken under it; that order has to be kept.
void ReplicationRecvActivity::AddFileReceived(uint64_t nFlags, int64_t nProtected, int64_t nStored, bool bFlush)
{
    {
        std::lock_guard<std::mutex> lock(m_CountersMutex);
        (void)nFlags;
        m_Sizes.AddSize(nStored, nProtected);
        if (bFlush)
            m_Sizes.Flush();
        ++m_nFilesReceived;
        m_nStoredBytes += nStored;
        ++m_nFiles;
        m_dTransmitSize += static_cast<double>(nStored);
        // The library bits are tested first, so a file that is both a library file and a delta is
        // counted once, as a library file.
        const FileKind eKind = (nFlags & kRecvLibraryFlags) != 0                   ? FileKind::kLibrary
                               : (nFlags & extendfs::kFileFlagDelta) != 0 ? FileKind::kDelta
                                                                                : FileKind::kRegular;
        ++m_nKindFiles[eKind];
        m_nKindProtected[eKind] += nProtected;
        if (eKind == FileKind::kLibrary)
            m_dLibrarySize += static_cast<double>(nProtected);
        else if (eKind == FileKind::kDelta)
            m_dDeltaSize += static_cast<double>(nProtected);
        else
            m_dOnlineSize += static_cast<double>(nProtected);
        {
            // The monitor line: sizes by kind and the stored bytes, then the
            // counts by kind (library, regular, delta), as the sending side
            // shows them.
            std::lock_guard<std::mutex> status(m_StatusMutex);
            FillLibraryFirstKindMonitor(
                *m_pMonitor,
                {m_nKindFiles[FileKind::kRegular], m_nKindFiles[FileKind::kDelta], m_nKindFiles[FileKind::kLibrary],
                 m_nKindProtected[FileKind::kRegular], m_nKindProtected[FileKind::kDelta],
                 m_nKindProtected[FileKind::kLibrary], m_nStoredBytes});
        }
    }
    // Published with no lock of the activity held.
    SetStatus(kMonitorKindProgress);
}

void ReplicationRecvActivity::QueueDeletion(const ReplicationRecvDeletion& entry)
{
    // Despite the name nothing is put aside: the deletion runs here, on the calling worker's
    // thread.
    if (ReplicationRecvDeleter pfnDeleter = g_pfnRecvDeleter.load())
        pfnDeleter(*this, entry);
}

void ReplicationRecvActivity::QueueFileCheck(const ReplicationRecvDeletion& entry)
{
    // An application, a directory (file id 0) and the time-push file (negative id) are deleted at
    // once. A generation of an ordinary file goes to that file's item as a check with operation 0,
    // so that it cannot run while a worker is writing the same file.
    if (entry.nFileId <= 0) {
        QueueDeletion(entry);
        return;
    }
    auto pRequest = std::make_unique<GrpCheckFile_Request_Msg>();
    pRequest->m_Header.m_nAppId = entry.nAppId;
    pRequest->m_Header.m_nDirId = entry.nDirId;
    pRequest->m_Header.m_nFileId = entry.nFileId;
    pRequest->m_Header.m_nGenId = entry.nGenId;
    QueueToDataFile(entry.nAppId, entry.nDirId, entry.nFileId, pRequest.release(), new GrpCheckFile_Response_Msg, 0);
}

// Notes the time under which the directory's entry can be found and puts the entry into the cache.
// The entry returned is the one in the cache, which may be another than the one given; the caller
// has to go on with the returned one.
std::shared_ptr<CBackupIDCacheDirEntry> ReplicationRecvActivity::RegisterDirectory(
    int64_t nAppId, int64_t nDirId, int64_t nKey, const std::shared_ptr<CBackupIDCacheDirEntry>& pEntry)
{
    if (!FitsDirKey(nAppId) || !FitsDirKey(nDirId))
        return pEntry;
    const auto key = std::make_pair(nAppId, nDirId);
    std::lock_guard<std::mutex> lock(m_DirMapMutex);
    m_DirKeys[key] = nKey;
    if (!m_pDirEntries)
        return pEntry;
    return m_pDirEntries->Insert(key.first, key.second, pEntry);
}

void ReplicationRecvActivity::AddDirEntry(int64_t nAppId, int64_t nDirId, int64_t a, int64_t b)
{
    ChangeDirEntry(nAppId, nDirId, a, b, true);
}

void ReplicationRecvActivity::RemoveDirEntry(int64_t nAppId, int64_t nDirId, int64_t a, int64_t b)
{
    ChangeDirEntry(nAppId, nDirId, a, b, false);
}

void ReplicationRecvActivity::ChangeDirEntry(int64_t nAppId, int64_t nDirId, int64_t a, int64_t b, bool bAdd)
{
    // The file and the generation must fit as well as the directory, so a time-push file or a
    // generation of 0 does not reach the cache.
    if (!FitsDirKey(a) || !FitsDirKey(b) || !FitsDirKey(nAppId) || !FitsDirKey(nDirId))
        return;
    const auto key = std::make_pair(nAppId, nDirId);
    std::lock_guard<std::mutex> lock(m_DirMapMutex);
    // Only directories that were checked in this session have a key. For others there is no entry
    // known to be current, and a change is left out instead of being applied to an outdated one.
    const auto found = m_DirKeys.find(key);
    if (!m_pDirEntries || found == m_DirKeys.end())
        return;
    std::shared_ptr<CBackupIDCacheDirEntry> pEntry = m_pDirEntries->Get(key.first, key.second, found->second);
    if (!pEntry)
        return;
    if (bAdd)
        pEntry->AddEntry(a, b);
    else
        pEntry->RemoveEntry(a, b);
}

void ReplicationRecvActivity::ScheduleWorkItem(ReplicationRecvRequest* pItem)
{
    {
        // The list holds bare pointers. The items stay owned by the file map, the pool and
        // m_pCheck, so an item must not be destroyed while it is listed; FinishSet empties the
        // list in the same hold in which it takes the items away.
        std::lock_guard<std::mutex> lock(m_ReadyMutex);
        m_Ready.push_back(pItem);
    }
    m_Wake.notify_all();
}

// The caller must hold m_ReadyMutex, which guards the map, the pool and the returned pointer until
// an entry is queued. Each call walks the files in work, so its cost grows with these and not with
// the size of the set.
ReplicationRecvActivity::CDataFileItem* ReplicationRecvActivity::GetDataFileItem(int64_t nAppId, int64_t nDirId,
                                                                                 int64_t nFileId)
{
    // Items that went idle go to the pool, so that the map holds only the
    // files in work however many files the set has.
    for (auto it = m_DataFiles.begin(); it != m_DataFiles.end();) {
        if (it->second->Idle()) {
            m_FilePool.push_back(std::move(it->second));
            it = m_DataFiles.erase(it);
        } else {
            ++it;
        }
    }
    // Creates an empty slot for a file not in work, which is filled from the pool when possible.
    // An item that has just gone idle may be reused at once, even for the same file: idle means
    // that its queue is empty and its writer closed.
    std::unique_ptr<CDataFileItem>& pItem = m_DataFiles[FileKey(nAppId, nDirId, nFileId)];
    if (!pItem) {
        if (!m_FilePool.empty()) {
            pItem = std::move(m_FilePool.front());
            m_FilePool.pop_front();
        } else {
            pItem = std::make_unique<CDataFileItem>(m_nExtGroupId);
        }
    }
    return pItem.get();
}

size_t ReplicationRecvActivity::DataFileItemsHeld()
{
    std::lock_guard<std::mutex> lock(m_ReadyMutex);
    return m_DataFiles.size() + m_FilePool.size();
}

int ReplicationRecvActivity::QueueToCheck(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                                          int nOperation)
{
    // The order counts. The pending count goes up first, so that a fast worker cannot lower it
    // before; the entry is queued before the item is scheduled, because a worker that found the
    // queue empty would return and leave the entry behind.
    AdjustPending(1);
    m_pCheck->Queue(MakeEntry(pRequest, pResponse, nOperation));
    ScheduleWorkItem(m_pCheck.get());
    return 0x600;
}

int ReplicationRecvActivity::QueueToDataFile(int64_t nAppId, int64_t nDirId, int64_t nFileId,
                                             Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                                             int nOperation)
{
    AdjustPending(1);
    std::unique_ptr<ReplicationRecvEntry> pEntry = MakeEntry(pRequest, pResponse, nOperation);
    CDataFileItem* pSchedule = nullptr;
    {
        // Found and queued in one hold: an idle item could otherwise go to
        // another file between the two.
        std::lock_guard<std::mutex> lock(m_ReadyMutex);
        CDataFileItem* pItem = GetDataFileItem(nAppId, nDirId, nFileId);
        if (pItem->Queue(std::move(pEntry)))
            pSchedule = pItem;
    }
    // Done after the hold, since ScheduleWorkItem takes m_ReadyMutex itself. The item cannot be
    // given to another file in between: its scheduled flag is already set.
    if (pSchedule != nullptr)
        ScheduleWorkItem(pSchedule);
    return 0x600;
}

int ReplicationRecvActivity::HandleClientMessage(Abstract_Api_Structure* pRequest, Abstract_Api_Structure* pResponse,
                                                 int nOperation)
{
    // The return value tells who owns the messages: 0x600 means they were taken and the request
    // will be worked later, -1 that both pointers still belong to the caller.
    if (IsStopRequested() || !IsConnected())
        return -1;
    const int nId = pRequest->m_nMessageId;
    // A session without a set id receives the client's databases: three kinds of message are
    // accepted and kept in arrival order in m_Messages, not on the ready list.
    if (m_nReqId < 1) {
        if (nId != kGrpCheckDirId && nId != kGrpFileDataId && nId != kGrpCompleteId)
            return -1;
        AdjustPending(1);
        {
            std::lock_guard<std::mutex> lock(m_ReadyMutex);
            m_Messages.push_back(MakeEntry(pRequest, pResponse, nOperation));
        }
        m_Wake.notify_all();
        return 0x600;
    }
    switch (nId) {
    case kGrpCheckDirId:
    case kGrpCheckLibId:
    case kGrpResumeListId:
    case kGrpResumeInfoId:
        return QueueToCheck(pRequest, pResponse, nOperation);
    case kGrpFileDataId:
    case kGrpCheckFileId: {
        int64_t nAppId = 0;
        int64_t nDirId = 0;
        int64_t nFileId = 0;
        if (nId == kGrpFileDataId) {
            const GrpFileDataReq& block = static_cast<GrpFileData_Request_Msg&>(*pRequest).m_Header;
            // The generation is not part of the key, so all generations of a file share one item
            // and are written one after another.
            std::tie(nAppId, nDirId, nFileId) = std::tie(block.m_nAppId, block.m_nDirId, block.m_nFileId);
        } else {
            const GrpCheckFileReq& check = static_cast<GrpCheckFile_Request_Msg&>(*pRequest).m_Header;
            std::tie(nAppId, nDirId, nFileId) = std::tie(check.m_nAppId, check.m_nDirId, check.m_nFileId);
        }
        return QueueToDataFile(nAppId, nDirId, nFileId, pRequest, pResponse, nOperation);
    }
    case kGrpCompleteId: {
        {
            std::lock_guard<std::mutex> lock(m_ReadyMutex);
            // Only the first complete message is taken. It is kept for FinishSet, which answers it
            // when everything else is done, and it is not part of the pending count.
            if (m_bComplete)
                return -1;
            m_pComplete = MakeEntry(pRequest, pResponse, nOperation);
            m_bComplete = true;
        }
        m_Wake.notify_all();
        return 0x600;
    }
    default:
        return -1;
    }
}

// The loop of each worker, also run by ReceiveSet on Run's thread. It ends at a stop, at a lost
// link, or when the complete message has come and the ready list is empty; with items still
// listed, the complete message alone does not end it.
void ReplicationRecvActivity::FileRecvThread()
{
    while (!IsStopRequested() && IsConnected()) {
        ReplicationRecvRequest* pItem = nullptr;
        {
            std::unique_lock<std::mutex> lock(m_ReadyMutex);
            while (!IsStopRequested() && !m_bLinkLost.load() && !m_bComplete && m_Ready.empty()) {
                if (m_Wake.wait_for(lock, kRecvWait) == std::cv_status::timeout) {
                    // The lock is released for the repeat because AdjustPending sends to the peer
                    // and IsConnected takes the session's mutex. The conditions are tested again
                    // after locking, since they may have changed meanwhile.
                    lock.unlock();
                    AdjustPending(0);
                    if (!IsConnected())
                        return;
                    lock.lock();
                }
            }
            if (IsStopRequested() || m_bLinkLost.load() || m_Ready.empty())
                return;
            pItem = m_Ready.front();
            m_Ready.pop_front();
        }
        pItem->Process(*this);
    }
}

void ReplicationRecvActivity::ReceiveSet()
{
    std::string sSetPath;
    g_sPathManager.GetSetPath(sSetPath, m_nAccId, m_nBoxId, m_nReqId);
    CSimpleErrorHolder holder;
    // A failure is reported and the run goes on; the error alone keeps the run from counting as
    // clean in FinishSet.
    if (!g_sPathManager.GetExtendFS()->CreateDirectory(sSetPath.c_str(), &holder, static_cast<long>(m_nExtGroupId),
                                                       0, false)) {
        for (const CApiError& error : holder.m_Errors)
            AddError(error);
    }
    // The set's directory store and directory entries; a store that does
    // not load leaves the descriptions to their own files.
    m_pDirStore = std::make_unique<CDirStore>(m_nAccId, m_nBoxId, m_nReqId, &g_sPathManager, 256);
    {
        CApiError error;
        if (!m_pDirStore->Load(error, CDirStore::MODE_READ_WRITE))
            AddError(error);
    }
    m_pDirEntries = std::make_unique<DirEntryCache>(
        this, m_nAccId, m_nBoxId, m_nReqId,
        CBackupIDCache::MODE_READ_WRITE, static_cast<int>(Settings().GetLong(configid::kDataWriterLimit)),
        &g_sPathManager);
    m_pChainLog = std::make_shared<CDeltaChainChangeLog>(m_nAccId, m_nBoxId, m_nReqId);
    {
        std::lock_guard<std::mutex> lock(m_CountersMutex);
        m_Sizes.SetBackupSet(m_nBoxId, m_nReqId);
    }
    // Run's thread works as well, so a setting of 4 gives five threads, and 0, raised to 1, gives
    // two.
    const long nWorkers = std::max(1L, Settings().GetLong(configid::kReplicationReceiveThreads));
    if (!IsStopRequested() && IsConnected())
        for (long n = 0; n < nWorkers; ++n)
            StartGroupThread(m_Workers, [this] { FileRecvThread(); }, __FILE__, __LINE__);
    SetStatusText(0, CTranslatedLocalizedString("MON_MSG_REPLICATION"));
    if (!IsStopRequested() && IsConnected())
        FileRecvThread();
    // Before the join: reading must not stay closed and the sender must not stay paused while the
    // last items are worked.
    EndIntake();
    SetStatusText(0, CTranslatedLocalizedString("RODOZIRIZ_ADMIN_WAIT_INF"));
    m_Workers.JoinAll();
    // Items scheduled after the workers left (a message that came with the
    // complete one): worked here.
    if (!IsStopRequested() && IsConnected())
        FileRecvThread();
    // What the workers changed in the directory entries goes to the id cache.
    m_pDirEntries->SaveChanged();
    std::unique_ptr<ReplicationRecvEntry> pComplete;
    {
        std::lock_guard<std::mutex> lock(m_ReadyMutex);
        pComplete = std::move(m_pComplete);
    }
    // The directory entries are still needed in here for the final flush, so they are released
    // only afterwards, under the lock that ChangeDirEntry uses to look them up.
    FinishSet(std::move(pComplete));
    {
        std::lock_guard<std::mutex> lock(m_DirMapMutex);
        m_DirKeys.clear();
        m_pDirEntries.reset();
    }
    m_pDirStore.reset();
}

void ReplicationRecvActivity::FinishSet(std::unique_ptr<ReplicationRecvEntry> pComplete)
{
    const bool bStopped = IsStopRequested();
    // -1 stands for a sender that sent no complete message. It fails the tests for 0 below, so a
    // run whose link was lost early is not taken for a clean one.
    int64_t nSenderStopped = -1;
    int64_t nSenderErrors = -1;
    if (pComplete) {
        const GrpCompleteReq& request = static_cast<GrpComplete_Request_Msg&>(*pComplete->pRequest).m_Header;
        nSenderStopped = request.m_nStopped;
        nSenderErrors = request.m_nErrorCount;
        if (nSenderErrors > 0) {
            CApiError warning;
            SetKeyError(warning, 0x201, "QVERR_REPLICATION_HAD_ERRORS",
                        g_ResourceReader.getActivityName("REPLICATION_SEND").c_str());
            AddError(warning);
        }
    }
    // The files still open keep what came (above 10 MiB) for a resume.
    std::map<FileKey, std::unique_ptr<CDataFileItem>> files;
    std::deque<std::unique_ptr<CDataFileItem>> pool;
    {
        std::lock_guard<std::mutex> lock(m_ReadyMutex);
        // Taken out under the lock and shut down outside it. The ready list goes in the same hold,
        // because its pointers lead to these items.
        files.swap(m_DataFiles);
        pool.swap(m_FilePool);
        m_Ready.clear();
    }
    for (auto& [key, pItem] : files)
        pItem->Shutdown();
    files.clear();
    pool.clear();
    if (m_pFileStores)
        m_pFileStores->Clear();
    m_pCheck->DropEntries();
    // Each of the conditions is needed: no stop here, none at the sender, no errors at the sender
    // and none here. Otherwise the receiving bit and the resume rows stay, so that a later run can
    // continue.
    const bool bClean = !bStopped && nSenderStopped == 0 && nSenderErrors == 0 && GetErrorCount() == 0;
    if (bClean) {
        std::string sSetPath;
        g_sPathManager.GetSetPath(sSetPath, m_nAccId, m_nBoxId, m_nReqId);
        CDirDesc desc(g_sPathManager.GetExtendFS());
        CApiError error;
        if (!desc.Load(sSetPath, error)) {
            AddError(error);
        } else {
            desc.flags &= ~kSetReceivingFlag;
            if (!desc.Save(sSetPath, error))
                AddError(error);
            GetQvDirector().ForceOperatorRefresh(9, m_nAccId, m_nBoxId, 0, 0);
        }
        // Removes the rows together with their temporary files. After a clean run there is nothing
        // left to resume.
        PurgeReplicationResumeRows(m_nAccId, m_nBoxId, m_nReqId, &RemoveResumeTempFile);
        if (m_pDirEntries)
            m_pDirEntries->FlushChanged(true);
    }
    {
        std::lock_guard<std::mutex> lock(m_CountersMutex);
        // Before UpdateBackupSize, so that the sizes still collected here are handed over by then.
        m_Sizes.Flush();
    }
    GetQvDirector().UpdateBackupSize();
    m_pChainLog.reset();
    if (pComplete && pComplete->pResponse) {
        auto& response = static_cast<GrpComplete_Response_Msg&>(*pComplete->pResponse);
        // A stop counts as one more error: with no errors but a stop the sender gets 1 and not 0,
        // and does not take the replica for complete.
        response.m_Header.m_nErrorCount = GetErrorCount() + (bStopped ? 1 : 0);
        SendResponse(std::move(pComplete->pResponse), pComplete->nOperation);
    }
    // After the answer was queued: once the session is released, Connection() is null and
    // SendResponse would drop it.
    ReleaseSession(bStopped);
    SetResultCode(nSenderErrors);
}

void ReplicationRecvActivity::EndIntake()
{
    if (std::shared_ptr<Api_Manager> pConnection = Connection())
        pConnection->ClearReceiveGate(this);
    // The value 1 is the resume message of AdjustPending; a sender that was paused goes on.
    SendFileQueue(1);
}

void ReplicationRecvActivity::ReleaseSession(bool bCloseChannel)
{
    std::shared_ptr<Api_Server_Manager> pSession;
    {
        std::lock_guard<std::mutex> lock(m_SessionMutex);
        // The swap makes the release happen once: a second call finds no session and returns. The
        // session's own methods are called after the lock is released.
        pSession.swap(m_pSession);
    }
    if (!pSession)
        return;
    // No transport thread asks this activity once the session is let go.
    if (std::shared_ptr<Api_Manager> pConnection = pSession->GetConnection())
        pConnection->ClearReceiveGate(this);
    // The GrpComplete answer just queued (its error count tells the sender
    // that the session was stopped) leaves before the close.
    if (bCloseChannel)
        if (std::shared_ptr<Api_Manager> pConnection = pSession->GetConnection())
            pConnection->CloseAfterAnswers();
    // Drops the session's hold on the set's lock, which StartReplicationRecv gave it.
    if (IGroupSession* pGroup = GroupSessionOf(pSession.get()))
        pGroup->SetHeldHandle(nullptr);
}

void ReplicationRecvActivity::Run()
{
    // Held to the end, which is what Interrupt waits for.
    std::lock_guard<std::mutex> lock(m_RunMutex);
    const std::string sName = ActivityName();
    SetStatusText(0, CTranslatedLocalizedString("MON_MSG_STARTING_ACTIVITY", CFormattableData(sName)));
    // The session's end removes the gate; the binding removes it however
    // the run ends.
    CReceiveGateBinding gate(Connection(), this);
    try {
        if (m_nReqId < 1)
            ReceiveClientDatabases();
        else
            ReceiveSet();
    } catch (const std::exception& e) {
        CApiError error;
        error.SetError(-1, e.what(), 773);
        AddError(error);
        StopWithReason(8, nullptr);
    }
    // Also reached after an exception, which was turned into an error and a stop above.
    ReportStopReason(sName.c_str());
}

// ---- the start ------------------------------------------------------------------

bool StartReplicationRecv(CActivityManager& activities, const GrpReplicationReq& request,
                          const std::shared_ptr<Api_Server_Manager>& pSession, CApiError& error,
                          std::shared_ptr<ReplicationRecvActivity>* ppStarted)
{
    // Admission comes first and the set's lock second, so a request that is refused does not
    // disturb other users of the set. From here on each failing return gives the lock back through
    // pLock.
    ReplicationRecvOwner owner;
    if (!AdmitReplicationRecv(request, owner, error))
        return false;
    std::shared_ptr<CBackupSetLock> pLock;
    if (!GetQvDirector().LockBackupSet(request.m_nAccId, request.m_nBoxId, request.m_nReqId, kRecvLockMode,
                                       kRecvLockKind, ActivityName(), pLock, error))
        return false;
    IGroupSession* pGroup = pSession ? GroupSessionOf(pSession.get()) : nullptr;
    std::shared_ptr<Api_Manager> pConnection = pSession ? pSession->GetConnection() : nullptr;
    if (pGroup == nullptr || !pConnection || !pConnection->IsConnected()) {
        SetKeyError(error, 0x301, "QVERR_N1_CONNECTION_NOT_VALID");
        return false;
    }
    auto pActivity = std::make_shared<ReplicationRecvActivity>(request.m_nAccId, request.m_nBoxId, request.m_nReqId,
                                                               request.m_sSetName, pSession, owner.nExtGroupId);
    pActivity->SetOwner(request.m_nBoxId, owner.sBoxSnum.c_str());
    // Bound before the start, so that no message of the sender that follows
    // the answer can pass it; unbound again when the start fails.
    pGroup->BindActivity(pActivity);
    if (!activities.StartActivity(pActivity, error)) {
        pGroup->BindActivity(nullptr);
        return false;
    }
    // The activity already runs at this point; until now pLock alone kept the set locked. The lock
    // is registered under the activity's id and also held by the session, until ReleaseSession
    // takes it from there.
    GetQvDirector().SetActivityOwnership(pActivity->GetActivityId(), pLock);
    pGroup->SetHeldHandle(pLock);
    if (ppStarted != nullptr)
        *ppStarted = pActivity;
    return true;
}
